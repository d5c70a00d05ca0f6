#pragma once
// A fresh directory under /tmp for one test, removed with everything in it when the test ends
// (kept when ORVANTA_KEEP_TEMP is set, to look at after a failure), and whole-file reading for
// byte comparisons.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>

namespace orvanta::test {

struct TempDir {
    std::filesystem::path path;
    // `prefix` names the directory ("/tmp/<prefix>-XXXXXX") so that one left by a killed run
    // says which test made it.
    explicit TempDir(const std::string& prefix = "orvanta")
    {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir()
    {
        if (!std::getenv("ORVANTA_KEEP_TEMP")) std::filesystem::remove_all(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every entry of `dir` by name, with its bytes (a subdirectory counts, with none): a before and
// after of a directory compare as two of these.
inline std::map<std::string, std::string> DirectoryBytes(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out[e.path().filename().string()] = ReadFile(e.path());
    return out;
}

}  // namespace orvanta::test
