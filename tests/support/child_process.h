#pragma once
// Helper processes of the kill and read-back tests: a loop program started so that the test can
// kill it mid-change, and the output of independent command-line readers.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvanta::test {

// Starts `program` with `args` and returns once it has written its first output (the loop
// programs print a line when their table is open), or -1 when it could not be started.
inline pid_t StartLoop(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[16] = {};
    (void)!::read(out[0], buf, sizeof buf - 1);  // wait until the table is open
    ::close(out[0]);
    return pid;
}

// What a shell command writes to its standard output.
inline std::string Capture(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// True when a shell command runs and succeeds (an optional reader is installed).
inline bool Have(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace orvanta::test
