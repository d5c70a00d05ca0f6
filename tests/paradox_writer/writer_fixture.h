#pragma once
// Shared helpers of the Paradox writer tests: a temporary directory, whole-file reads and
// short ways to spell table definitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/paradox/paradox_writer.h"
#include "engine/model/table_definition.h"
#include "tests/support/samples_dir.h"

namespace pxtest {

using namespace orvanta::engine;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pxwriter-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// While it lives, every sort of the Paradox writer and checker holds at most `bytes` before it
// spills, so small tables take the paths of tables larger than memory.
class SmallSorts {
public:
    explicit SmallSorts(std::size_t bytes) : previous_(orvanta::engine::paradox::SetSortMemory(bytes)) {}
    ~SmallSorts() { orvanta::engine::paradox::SetSortMemory(previous_); }

private:
    std::size_t previous_;
};

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string SamplePath(const std::string& relative) { return std::string(orvanta::test::SamplesDir()) + "/paradox/" + relative; }

inline FieldSpec F(const std::string& name, char type, std::uint16_t size = 0) { return FieldSpec{name, type, size, 0}; }

inline TableDefinition Def(TableFormat format, const std::string& name, std::vector<FieldSpec> fields, int keyFields = 0)
{
    TableDefinition d;
    d.format = format;
    d.tableName = name;
    d.fields = std::move(fields);
    d.keyFields = keyFields;
    return d;
}

inline std::uint16_t U16(const Bytes& b, std::size_t at) { return std::uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
inline std::uint32_t U32(const Bytes& b, std::size_t at) { return U16(b, at) | (std::uint32_t(U16(b, at + 2)) << 16); }

// Runs `f` and checks that it throws an EngineError of `kind` with exactly `text`.
template <class Fn>
void ExpectEngineError(Fn&& f, ErrorKind kind, const std::string& text)
{
    try {
        f();
        ADD_FAILURE() << "no error; expected: " << text;
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_EQ(std::string(e.what()), text);
    }
}

}  // namespace pxtest
