// Header of the table-like Paradox files: .DB, and with the same fixed layout .PX and .Xnn/.XGn.
#include <algorithm>

#include "engine/base/byte_cursor.h"
#include "engine/base/engine_error.h"
#include "engine/paradox/layouts.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::paradox {

std::uint16_t FieldStorage(std::uint8_t code, std::uint8_t size)
{
    switch (code) {
    case 0x01: case 0x18: return size >= 1 ? size : 0;       // Alpha, Bytes
    case 0x02: case 0x04: case 0x14: case 0x16: return size == 4 ? 4 : 0;
    case 0x03: return size == 2 ? 2 : 0;
    case 0x05: case 0x06: case 0x15: return size == 8 ? 8 : 0;
    case 0x09: return size == 1 ? 1 : 0;
    case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: return size >= 10 ? size : 0;
    case kBcdCode: return size <= 32 ? kBcdStorage : 0;
    default: return 0;
    }
}

FieldType LogicalType(std::uint8_t code)
{
    switch (code) {
    case 0x01: return FieldType::String;
    case 0x02: return FieldType::Date;
    case 0x03: return FieldType::Smallint;
    case 0x04: return FieldType::Integer;
    case 0x05: return FieldType::Currency;
    case 0x06: return FieldType::Float;
    case 0x09: return FieldType::Boolean;
    case 0x0C: return FieldType::Memo;
    case 0x0D: return FieldType::Blob;
    case 0x0E: return FieldType::FmtMemo;
    case 0x0F: return FieldType::ParadoxOle;
    case 0x10: return FieldType::Graphic;
    case 0x14: return FieldType::Time;
    case 0x15: return FieldType::DateTime;
    case 0x16: return FieldType::AutoInc;
    case 0x17: return FieldType::BCD;
    case 0x18: return FieldType::Bytes;
    default: return FieldType::Unknown;
    }
}

char TypeLetter(std::uint8_t code)
{
    static constexpr struct { std::uint8_t code; char letter; } kLetters[] = {
        {0x01, 'A'}, {0x02, 'D'}, {0x03, 'S'}, {0x04, 'I'}, {0x05, '$'}, {0x06, 'N'}, {0x09, 'L'},
        {0x0C, 'M'}, {0x0D, 'B'}, {0x0E, 'F'}, {0x0F, 'O'}, {0x10, 'G'}, {0x14, 'T'}, {0x15, '@'},
        {0x16, '+'}, {0x17, '#'}, {0x18, 'Y'},
    };
    for (const auto& l : kLetters)
        if (l.code == code) return l.letter;
    return 0;
}

std::string FileHeader::textCodePage() const { return codePageName.empty() ? CodePageName(codePage) : codePageName; }

bool IsBlobCode(std::uint8_t code) { return code >= 0x0C && code <= 0x10; }

std::string FormatName(std::uint8_t version)
{
    if (version <= 3) return "Paradox 3.0";
    if (version == 4) return "Paradox 3.5";
    if (version <= 9) return "Paradox 4";
    if (version <= 11) return "Paradox 5";
    return "Paradox 7";
}

namespace {

const char* PartName(HeaderKind kind)
{
    switch (kind) {
    case HeaderKind::Table: return "table header";
    case HeaderKind::PrimaryIndex: return "primary index header";
    case HeaderKind::SecondaryIndex: return "index header";
    }
    return "header";
}

bool FileTypeFits(HeaderKind kind, std::uint8_t t)
{
    switch (kind) {
    case HeaderKind::Table: return t == kKeyedTable || t == kUnkeyedTable;
    case HeaderKind::PrimaryIndex: return t == kPrimaryIndex;
    case HeaderKind::SecondaryIndex:
        return t == kIndexNonMaintained || t == kIndexMaintained || t == kCompositeNonMaintained ||
               t == kCompositeMaintained;
    }
    return false;
}

}  // namespace

FileHeader ReadFileHeader(const FileSource& source, const std::string& storedName, HeaderKind kind)
{
    FileHeader h;
    h.storedName = storedName;
    h.path = source.pathOf(storedName);
    const std::string part = PartName(kind);
    auto damaged = [&](const std::string& detail) { return EngineError::damaged(part, detail, h.path); };

    const std::uint64_t fileSize = source.size(storedName);
    Bytes fixed = source.read(storedName, 0, kFixedHeaderSize);
    ByteCursor c(fixed, h.path, part);
    h.recordSize = c.u16le();
    h.headerSize = c.u16le();
    h.fileType = c.u8();
    h.maxTableSize = c.u8();
    h.numRecords = c.u32le();
    c.skip(2);
    h.fileBlocks = c.u16le();
    h.firstBlock = c.u16le();
    h.lastBlock = c.u16le();
    c.seek(0x15);
    h.indexFieldNumber = c.u8();
    c.seek(0x21);
    const std::int16_t numFields = c.i16le();
    const std::int16_t keyFields = c.i16le();
    const std::uint32_t encryption1 = c.u32le();
    h.sortOrder = c.u8();  // 0x29
    c.seek(0x2E);
    h.changeCount2 = c.u8();
    c.seek(0x39);
    h.version = c.u8();
    c.seek(0x49);
    h.autoInc = c.u32le();
    c.seek(0x55);
    h.flags55 = c.u8();
    c.need(kFixedHeaderSize - c.pos());

    if (!FileTypeFits(kind, h.fileType)) throw damaged("file type " + std::to_string(h.fileType));
    if (h.version < 3 || h.version > 15)
        throw EngineError::unsupported("Paradox file version " + std::to_string(h.version), h.path);
    if (h.recordSize == 0) throw damaged("record size 0");
    if (h.maxTableSize < 1 || h.maxTableSize > 32) throw damaged("block size " + std::to_string(h.maxTableSize) + " KiB");
    if (h.headerSize < kFixedHeaderSize) throw damaged("header size " + std::to_string(h.headerSize));
    if (h.headerSize > fileSize) throw damaged("header size " + std::to_string(h.headerSize) + " past the end of the file");
    if (numFields < 1 || numFields > 255) throw damaged("field count " + std::to_string(numFields));
    if (keyFields < 0 || keyFields > numFields) throw damaged("key field count " + std::to_string(keyFields));
    h.keyFields = static_cast<std::uint16_t>(keyFields);

    // The extended part 0x58-0x77 exists in 4.0+ tables and X files; .PX/.Y headers never have it.
    h.extended = kind != HeaderKind::PrimaryIndex && h.version >= 5;
    if (h.extended && h.headerSize < kExtendedHeaderEnd) throw damaged("header size " + std::to_string(h.headerSize));

    Bytes all = source.read(storedName, 0, h.headerSize);
    ByteCursor hc(all, h.path, part);
    hc.need(h.headerSize);
    h.encryption = encryption1;
    if (h.extended) {
        hc.seek(0x5C);
        const std::uint32_t encryption2 = hc.u32le();
        if (encryption1 == kEncryptionMovedMarker) h.encryption = encryption2;
        hc.seek(0x6A);
        h.codePage = hc.u16le();
        hc.seek(kExtendedHeaderEnd);
    } else {
        hc.seek(kFixedHeaderSize);
    }

    const std::size_t n = static_cast<std::size_t>(numFields);
    h.fields.resize(n);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        FieldSpec& f = h.fields[i];
        const std::size_t at = hc.fileOffset();
        f.code = hc.u8();
        f.sizeByte = hc.u8();
        f.storage = FieldStorage(f.code, f.sizeByte);
        if (f.storage == 0)
            throw EngineError::damagedAt(part,
                                         "field " + std::to_string(i + 1) + " has type 0x" + HexOffset(f.code).substr(2) +
                                             " with size " + std::to_string(f.sizeByte),
                                         at, h.path);
        f.offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF));
        offset += f.storage;
        f.number = static_cast<std::uint16_t>(i + 1);
    }
    const std::uint32_t expected = kind == HeaderKind::PrimaryIndex ? offset + 6 : offset;
    if (expected != h.recordSize)
        throw damaged("record size " + std::to_string(h.recordSize) + " but fields take " + std::to_string(expected));

    hc.skip(4);  // tableNamePtr
    if (kind != HeaderKind::PrimaryIndex) hc.skip(4 * n);
    h.tableName = hc.fixedString(h.version >= 12 ? 261 : 79);
    if (kind == HeaderKind::PrimaryIndex) return h;

    h.codePageName = h.codePage != 0 ? CodePageName(h.codePage) : source.codePageForUnmarkedTables();
    const std::string codePage = h.codePageName;
    for (auto& f : h.fields) {
        const std::size_t start = hc.pos();
        std::string raw = hc.cString(255);
        f.name = ToUtf8(ByteSpan(all).subspan(start, raw.size()), codePage);
    }
    if (h.extended) {
        h.hasFieldNumbers = true;
        for (auto& f : h.fields) f.number = hc.u16le();
        h.sortOrderId = hc.cString(255);
        if (kind == HeaderKind::SecondaryIndex) {
            const std::size_t start = hc.pos();
            std::string raw = hc.cString(255);
            h.indexName = ToUtf8(ByteSpan(all).subspan(start, raw.size()), codePage);
        }
    }
    return h;
}

}  // namespace orvanta::engine::paradox
