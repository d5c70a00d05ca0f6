#pragma once
// Opening the read-only sample tables. A missing sample is a test failure naming its path, never
// a silent skip.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/storage/file_source.h"
#include "engine/paradox/paradox_table.h"
#include "tests/support/samples_dir.h"

namespace orvanta::engine::paradox::testing {

inline std::string SamplePath(const std::string& relative)
{
    return std::string(orvanta::test::SamplesDir()) + "/paradox/" + relative;
}

// "joins/C.DB" -> the table opened from the sample folder.
inline std::unique_ptr<TableFile> OpenSample(const std::string& relative)
{
    const std::string path = SamplePath(relative);
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("missing sample file: " + path);
    std::filesystem::path p(path);
    auto source = std::make_shared<DirectorySource>(p.parent_path().string());
    return OpenParadoxTable(source, p.filename().string());
}

// The bytes of every file of a sample folder whose name starts with `base.` (any case), for
// building damaged copies in memory.
inline std::shared_ptr<MemorySource> SampleCopy(const std::string& folder, const std::string& base)
{
    const std::string dir = SamplePath(folder);
    if (!std::filesystem::is_directory(dir)) throw std::runtime_error("missing sample folder: " + dir);
    DirectorySource disk(dir);
    auto mem = std::make_shared<MemorySource>();
    bool any = false;
    for (const auto& name : disk.names()) {
        if (AsciiLower(BaseName(name)) != AsciiLower(base)) continue;
        mem->put(name, disk.readAll(name));
        any = true;
    }
    if (!any) throw std::runtime_error("missing sample table: " + dir + "/" + base);
    return mem;
}

}  // namespace orvanta::engine::paradox::testing
