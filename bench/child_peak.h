#pragma once
// Memory benchmarks run their work in a child process, so that what the parent holds (and what
// an earlier run left in the allocator) does not count in the figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace orvanta::bench {

// Runs `work` in a child process; its peak resident size in MiB and its wall time in seconds
// (a peak of -1 when the work failed).
template <typename Work>
std::pair<double, double> InChild(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, seconds};
    return {usage.ru_maxrss / 1024.0, seconds};
}

}  // namespace orvanta::bench
