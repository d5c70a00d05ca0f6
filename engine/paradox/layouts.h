#pragma once
// The parsed forms of the Paradox file headers, shared by the readers of the .DB, .PX, .Xnn/.XGn,
// .VAL and .MB files. All offsets and rules come from the format notes (paradox.md).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/field_types.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine::paradox {

// fileType byte (0x04).
enum : std::uint8_t {
    kKeyedTable = 0, kPrimaryIndex = 1, kUnkeyedTable = 2, kIndexNonMaintained = 3, kIndexTree = 4,
    kIndexMaintained = 5, kCompositeNonMaintained = 6, kCompositeTree = 7, kCompositeMaintained = 8,
};

// Which kind of file a header is read as; decides the variable part and the wording of errors.
enum class HeaderKind { Table, PrimaryIndex, SecondaryIndex };

// Header fields that a change writes into a table it rebuilt.
namespace header {
constexpr std::size_t kChangeCount2 = 0x2E;  // must equal byte 0 of the .VAL
constexpr std::size_t kAutoIncrement = 0x49; // u32, the last autoincrement value given
}  // namespace header

constexpr std::size_t kFixedHeaderSize = 0x58;
constexpr std::size_t kExtendedHeaderEnd = 0x78;
constexpr std::size_t kBlockHeaderSize = 6;
constexpr std::size_t kBcdStorage = 17;
constexpr std::uint32_t kEncryptionMovedMarker = 0xFF00FF00u;  // 4.0+: the checksum lives at 0x5C

struct FieldSpec {
    std::uint8_t code = 0;      // type code of the header's fieldInfo (0x01 Alpha ... 0x18 Bytes)
    std::uint8_t sizeByte = 0;  // the size byte as stored (decimals for BCD)
    std::uint16_t storage = 0;  // bytes in the record
    std::uint16_t offset = 0;   // offset within the record
    std::uint16_t number = 0;   // persistent field number (1..n when the header has none)
    std::string name;           // UTF-8
};

struct FileHeader {
    std::string storedName;  // name in the file source
    std::string path;        // full path, for messages
    std::uint16_t recordSize = 0;
    std::uint16_t headerSize = 0;
    std::uint8_t fileType = 0;
    std::uint8_t maxTableSize = 0;  // block size in KiB
    std::uint32_t numRecords = 0;
    std::uint16_t fileBlocks = 0;
    std::uint16_t firstBlock = 0;
    std::uint16_t lastBlock = 0;
    std::uint8_t indexFieldNumber = 0;  // 0x15, index files only
    std::uint16_t keyFields = 0;        // 0x23
    std::uint8_t sortOrder = 0;         // 0x29 collation byte (the sortOrderID names it)
    std::uint8_t changeCount2 = 0;      // 0x2E, must equal byte 0 of the .VAL
    std::uint8_t version = 0;           // 0x39 fileVersionID
    std::uint32_t autoInc = 0;          // 0x49
    std::uint8_t flags55 = 0;           // 0x55: RI flag in tables, index options in X files
    std::uint32_t encryption = 0;       // password checksum, 0 = not encrypted
    std::uint16_t codePage = 0;         // 0 when the header has none
    // The iconv name its text is read in: the header's code page, else the database's code page
    // for tables that store none (FileSource::fallbackCodePage), else CP437. Empty in a header
    // built by hand: textCodePage() then uses codePage.
    std::string codePageName;
    std::string textCodePage() const;
    bool extended = false;              // the 0x58-0x77 part is present
    bool hasFieldNumbers = false;
    std::vector<FieldSpec> fields;
    std::string tableName;    // as stored (often a stale name)
    std::string sortOrderId;
    std::string indexName;    // X files only

    std::uint32_t blockSize() const { return std::uint32_t(maxTableSize) * 1024u; }
    bool keyed() const { return fileType == kKeyedTable && keyFields > 0; }
};

// Storage bytes of a field with this type code and size byte, or 0 when the pair is impossible.
std::uint16_t FieldStorage(std::uint8_t code, std::uint8_t sizeByte);
// The engine's logical type of a type code (Unknown for an unknown code).
FieldType LogicalType(std::uint8_t code);
// The letter Paradox shows for a type code ('A', 'N', '#', ...), 0 when unknown.
char TypeLetter(std::uint8_t code);
bool IsBlobCode(std::uint8_t code);
constexpr std::uint8_t kGraphicCode = 0x10;
// A BLOb field's size byte is its declared size (the in-record leader) plus this pointer to the .MB.
constexpr std::uint8_t kBlobPointerSize = 10;
constexpr std::uint8_t kBcdCode = 0x17;

// Reads the header of a .DB, .PX or .Xnn/.XGn file. Throws Damaged (naming the file) for a header
// that contradicts the format and Unsupported for a version the engine does not know.
FileHeader ReadFileHeader(const FileSource& source, const std::string& storedName, HeaderKind kind);

// "Paradox 3.0" ... "Paradox 7" for a fileVersionID.
std::string FormatName(std::uint8_t version);

}  // namespace orvanta::engine::paradox
