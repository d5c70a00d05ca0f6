#include "engine/dbase/dbf_patch.h"

#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"
#include "engine/dbase/layouts.h"
#include "engine/dbase/properties.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_source.h"
#include "engine/storage/output_file.h"

namespace orvanta::engine::dbase {

void KeepOriginalHeader(const std::string& original, const std::string& folder, const std::string& name)
{
    const std::string rebuilt = folder + "/" + name;
    // Short files read as zeros, as a header read into a zeroed buffer would.
    auto head = [](const std::string& path, std::size_t n) {
        Bytes b = ReadFileBytes(path, 0, n);
        b.resize(n, 0);
        return b;
    };
    const Bytes newHead = head(rebuilt, dbf::kFirstDescriptor);
    auto u16 = [](const Bytes& h, std::size_t o) { return static_cast<std::size_t>(h[o] | (h[o + 1] << 8)); };
    const std::size_t oldLength = u16(head(original, dbf::kFirstDescriptor), dbf::kHeaderLength);
    const std::size_t newLength = u16(newHead, dbf::kHeaderLength);
    Bytes header = head(original, std::max(oldLength, dbf::kFirstDescriptor));
    std::copy(newHead.begin() + dbf::kLastUpdate, newHead.begin() + dbf::kHeaderLength,
              header.begin() + dbf::kLastUpdate);  // date and record count
    header[dbf::kProductionMdx] = newHead[dbf::kProductionMdx];
    const Bytes body = ReadFileTail(rebuilt, newLength);
    header.insert(header.end(), body.begin(), body.end());
    WriteWholeFile(folder, name, header);
}

namespace {

std::uint64_t AutoIncrementAt(std::size_t field)
{
    return kLayoutLevel7.fileHeader + kLayoutLevel7.descriptor * field + kLayoutLevel7.autoIncOffset;
}

}  // namespace

std::uint32_t AutoIncrementNextOf(const std::string& path, std::size_t field)
{
    const Bytes b = ReadFileBytes(path, AutoIncrementAt(field), 4);
    return b.size() == 4 ? GetU32le(b.data()) : 0;
}

void RaiseAutoIncrementNext(const std::string& rebuilt, std::size_t field, std::uint32_t value)
{
    if (value <= AutoIncrementNextOf(rebuilt, field)) return;
    Bytes b(4);
    PutU32le(b.data(), value);
    WriteFileBytes(rebuilt, AutoIncrementAt(field), b);
}

Bytes HeaderWithIntegrityEntries(const FileSource& source, const std::string& tableName,
                                 const std::vector<IntegrityEntry>& entries, DbfHeader& h)
{
    Bytes header;
    h = ReadDbfHeader(source, tableName, &header);
    const std::string path = source.pathOf(tableName);
    auto fail = [&](const std::string& why) -> void {
        throw EngineError::unsupported("rebuilding the field properties of the header (" + why + ")", path);
    };
    for (const IntegrityEntry& e : entries) RequireTableName(DbaseLinkedTableFile(e.otherTable));
    // The properties block starts after the descriptors' terminator.
    const std::size_t start = kLayoutLevel7.fileHeader + kLayoutLevel7.descriptor * h.fields.size() + 1;
    if (h.level != 7 || header.size() != h.headerLength || start > header.size() || header[start - 1] != dbf::kTerminator)
        fail("not a dBASE 7 header");
    const std::size_t area = header.size() - start;

    // The old block's standard and custom properties, with their values.
    std::vector<PropertyPart> standard, custom;
    std::size_t oldSize = 0;
    if (area >= props::kHeader) {
        const std::uint8_t* b = header.data() + start;
        const std::size_t ns = GetU16le(b + props::kStandardCount), stdOff = GetU16le(b + props::kStandardOffset);
        const std::size_t nc = GetU16le(b + props::kCustomCount), cusOff = GetU16le(b + props::kCustomOffset);
        oldSize = GetU16le(b + props::kBlockSize);
        if (ns || nc || GetU16le(b + props::kRiCount)) {
            if (oldSize > area || oldSize < props::kHeader) fail("its size is outside the header");
        } else {
            oldSize = std::min<std::size_t>(oldSize, area);
        }
        auto take = [&](std::vector<PropertyPart>& out, std::size_t count, std::size_t offset, std::size_t size,
                        std::vector<std::size_t> slots) {
            if (!count) return;
            if (offset < props::kHeader || offset + count * size > oldSize)
                fail("a descriptor array lies outside the block");
            for (std::size_t i = 0; i < count; ++i) {
                PropertyPart p;
                p.entry.assign(b + offset + i * size, b + offset + (i + 1) * size);
                for (std::size_t slot : slots) {
                    const std::size_t at = GetU16le(&p.entry[slot]), len = GetU16le(&p.entry[slot + 2]);
                    if (len && (at < props::kHeader || at + len > oldSize)) fail("a value lies outside the block");
                    p.values.emplace_back(b + at, b + at + (len ? len : 0));
                }
                p.slots = slots;
                out.push_back(std::move(p));
            }
        };
        take(standard, ns, stdOff, props::kStandardSize, {props::kStandardValue});
        take(custom, nc, cusOff, props::kCustomSize, {props::kCustomName, props::kCustomValue});
    }

    std::vector<IntegrityBytes> texts;
    for (const IntegrityEntry& e : entries)
        texts.push_back({e.master, FromUtf8(e.name, h.codePage), FromUtf8(e.otherTable, h.codePage),
                         FromUtf8(e.thisTag, h.codePage), FromUtf8(e.otherTag, h.codePage), e.cascadeUpdate,
                         e.cascadeDelete, e.fieldCount});
    const Bytes block = BuildPropertiesBlock(std::move(standard), std::move(custom), texts);
    if (block.size() > props::kMaxBlock) fail("the properties grow past what a header holds");

    // The area after the terminator: as long as before when the block fits it (the records do
    // not move), else as long as the block; dBASE pads it to 512-byte units ending in 0x1A, and a
    // padded area stays padded.
    const bool padded = area > oldSize && header.back() == 0x1A;
    std::size_t newArea = block.size() <= area ? area : block.size();
    if (padded && newArea == block.size()) newArea = (block.size() / 512 + 1) * 512;
    if (start + newArea > 0xFFFF) fail("the header grows past 64 KiB");
    Bytes out(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(start));
    out.resize(start + newArea, 0);
    std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    if (padded) out.back() = 0x1A;
    PutU16le(out.data() + dbf::kHeaderLength, static_cast<std::uint16_t>(out.size()));
    return out;
}

void WriteWithIntegrityEntries(const std::string& directory, const std::string& staging, const std::string& tableName,
                               const std::vector<IntegrityEntry>& entries)
{
    DirectorySource source(directory);
    DbfHeader h;
    const Bytes header = HeaderWithIntegrityEntries(source, tableName, entries, h);
    const std::string path = source.pathOf(tableName);

    // The records and what follows them, as they are.
    OutputFile out(staging, tableName);
    out.append(header);
    const std::uint64_t size = source.size(tableName);
    for (std::uint64_t at = h.headerLength; at < size;) {
        const Bytes chunk =
            source.read(tableName, at, static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 1u << 20)));
        if (chunk.empty()) throw EngineError::damagedAt("table", "the file ends early", at, path);
        out.append(chunk);
        at += chunk.size();
    }
    out.rename();
}

}  // namespace orvanta::engine::dbase
