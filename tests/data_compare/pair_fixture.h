#pragma once
// A temporary directory holding the two databases of a data comparison, "a" and "b"; removed
// with everything in it when the fixture goes.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvanta::fixtures {

class PairDirs {
public:
    PairDirs()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-dc-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directory(a());
        std::filesystem::create_directory(b());
    }
    ~PairDirs()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    PairDirs(const PairDirs&) = delete;
    PairDirs& operator=(const PairDirs&) = delete;

    const std::string& root() const { return root_; }
    std::string a() const { return root_ + "/a"; }
    std::string b() const { return root_ + "/b"; }

private:
    std::string root_;
};

}  // namespace orvanta::fixtures
