#pragma once
// Helpers shared by the structure tests: a temporary directory, copies of read-only samples and
// a check that an engine error has the expected kind and text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "tests/support/samples_dir.h"

namespace orvanta::testing {

inline std::string SamplePath(const std::string& relative)
{
    std::string path = std::string(orvanta::test::SamplesDir()) + "/" + relative;
    if (!std::filesystem::exists(path)) ADD_FAILURE() << "sample missing: " << path;
    return path;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-structure-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Copies sample files (names relative to one sample folder) in, writable.
    void copySamples(const std::string& folder, const std::vector<std::string>& names) const
    {
        for (const auto& n : names) {
            std::filesystem::copy_file(SamplePath(folder + "/" + n), file(n),
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::permissions(file(n), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    }
    void touch(const std::string& name, const std::string& content = {}) const
    {
        std::ofstream(file(name), std::ios::binary) << content;
    }

private:
    std::string path_;
};

inline std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// Runs `action` and expects an EngineError of `kind` whose whole message is `message`.
inline void ExpectEngineError(const std::function<void()>& action, engine::ErrorKind kind, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no EngineError; expected: " << message;
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(kind)) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace orvanta::testing
