/*
 * Starts a program with fork and execv, sending its standard output and error through two pipes,
 * and returns both with the exit code. The child inherits this process's environment, changed by
 * env. The parent polls both pipes so it can drain whichever has data, then waits for the child.
 * If 30 seconds pass with no activity, the child is killed.
 */
#pragma once
// Runs a program as a child process with extra environment variables and collects its standard
// output, standard error and exit code.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::testing {

struct ProcessResult {
    // Stays -1 when the child did not exit normally, for example when it was killed.
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env = {})
{
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child, fds 1 and 2 take the write ends; all four original descriptors are then
    // closed.
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        for (const auto& [k, v] : env) {
            // An empty value unsets the variable, which is how a test removes one the parent has
            // set.
            if (v.empty())
                ::unsetenv(k.c_str());
            else
                ::setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // argv must end with a null pointer. If execv returns, the child exits with 127.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProcessResult r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    // The parent closed its write ends, so a read returns 0 once the child's copies close.
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, 30000) <= 0) break;  // a hung child fails the test instead of hanging it
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            // A read of 0 or a failure closes that pipe and counts it done.
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // A pipe still open here means poll timed out or failed, so the child is killed before
    // waitpid.
    for (auto& f : fds)
        if (f.fd >= 0) {
            ::kill(pid, SIGKILL);
            ::close(f.fd);
        }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace orvanta::testing
