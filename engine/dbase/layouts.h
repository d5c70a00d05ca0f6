#pragma once
// Byte offsets of the dBASE file kinds, one table per layout, so the readers say
// `layout.widthOffset` instead of a bare number. Sources: formats/dbase.md §1-§4.
#include <cstddef>
#include <cstdint>

namespace orvanta::engine::dbase {

// .DBF file header (both layouts share the first 32 bytes).
namespace dbf {
constexpr std::size_t kVersion = 0;
constexpr std::size_t kLastUpdate = 1;      // YY MM DD
constexpr std::size_t kRecordCount = 4;     // u32
constexpr std::size_t kHeaderLength = 8;    // u16, offset of the first record
constexpr std::size_t kRecordLength = 10;   // u16, including the deletion flag
constexpr std::size_t kTransaction = 14;
constexpr std::size_t kEncrypted = 15;
constexpr std::size_t kProductionMdx = 28;
constexpr std::size_t kLanguageDriver = 29;
constexpr std::size_t kDriverName = 32;     // level 7 only, 32 bytes
constexpr std::size_t kDriverNameLength = 32;
constexpr std::size_t kFirstDescriptor = 32; // the header of every level is at least this long
constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kDeleted = 0x2A;
}  // namespace dbf

struct DescriptorLayout {
    std::size_t fileHeader;      // bytes before the first field descriptor
    std::size_t descriptor;      // bytes per field descriptor
    std::size_t nameLength;      // NUL-padded name area
    std::size_t typeOffset;
    std::size_t widthOffset;
    std::size_t decimalsOffset;
    std::size_t mdxFlagOffset;
    std::size_t autoIncOffset;   // 0 when the layout has none
};

// dBASE III, IV and 5: 32-byte header and descriptors.
inline constexpr DescriptorLayout kLayoutIV{32, 32, 11, 11, 16, 17, 31, 0};
// Level 7: 68-byte header, 48-byte descriptors with 32-byte names. The next autoincrement value
// sits at 42 in real files although the format owner's page says 40 (formats/dbase.md §1.5 [file]).
inline constexpr DescriptorLayout kLayoutLevel7{68, 48, 32, 32, 33, 34, 37, 42};

// Level-7 field-properties block: offsets relative to its first byte.
namespace props {
constexpr std::size_t kHeader = 16;
constexpr std::size_t kStandardCount = 0, kStandardOffset = 2;
constexpr std::size_t kCustomCount = 4, kCustomOffset = 6;
constexpr std::size_t kRiCount = 8, kRiOffset = 10;
constexpr std::size_t kDataOffset = 12, kBlockSize = 14;  // u16 each
constexpr std::size_t kStandardSize = 15;
constexpr std::size_t kCustomSize = 14;
constexpr std::size_t kRiSize = 22;
// A standard property descriptor: its value's offset and size (u16 each).
constexpr std::size_t kStandardValue = 11;
// A custom property descriptor: its name's and its value's offset and size (u16 each).
constexpr std::size_t kCustomName = 6, kCustomValue = 10;
// An integrity entry: kind (0x07 master, 0x08 dependent), sequence (u16), the offsets and sizes
// (u16 each) of its name and other table, behaviour, field count (u16), the offsets and sizes of
// its tag and the other table's tag.
constexpr std::size_t kRiKind = 0, kRiSequence = 1, kRiName = 3, kRiOtherTable = 7, kRiBehaviour = 11;
constexpr std::size_t kRiFieldCount = 12, kRiTag = 14, kRiOtherTag = 18;
constexpr std::uint8_t kRiMaster = 0x07, kRiDependent = 0x08;
constexpr std::uint8_t kCascadeUpdate = 0x10, kCascadeDelete = 0x01;
// The largest block the writers make: the header that holds it is at most 64 KiB.
constexpr std::size_t kMaxBlock = 60000;
}  // namespace props

// .DBT memo file.
namespace dbt {
constexpr std::size_t kBlockSize = 20;          // u16, IV layout only
constexpr std::uint32_t kIIIBlockSize = 512;
constexpr std::size_t kIVBlockHeader = 8;       // FF FF 08 00 + u32 length including these 8 bytes
constexpr std::uint8_t kIIIEnd = 0x1A;
}  // namespace dbt

// .MDX production index.
namespace mdx {
constexpr std::size_t kPage = 512;
constexpr std::size_t kVersion = 0;
constexpr std::size_t kEntrySize = 26;
constexpr std::size_t kPagesPerBlock = 20;      // u16
constexpr std::size_t kMaxPagesPerBlock = 64;   // the most the engine reads and writes
constexpr std::size_t kTagCount = 28;           // u16
constexpr std::size_t kTagTable = 512;          // slot 0 is a sentinel; tags follow it
constexpr std::size_t kV2EntrySize = 32;
constexpr std::size_t kV2NameLength = 11;
// Version 3 entries: page(4) name(entry - 10) then six one-byte fields.
constexpr std::size_t kV3NonNameBytes = 10;
constexpr std::size_t kV3DefaultEntrySize = 43;
// Tag header, relative to its page.
constexpr std::size_t kKeyFormat = 8;
constexpr std::size_t kUniqueFlag = 23;
constexpr std::size_t kExpression = 24;
constexpr std::size_t kExpressionLength = 220;
constexpr std::size_t kHasFor = 245;
constexpr std::size_t kForExpression = 762;
constexpr std::size_t kTagHeaderBlock = 1024;   // read at most one default-size block
constexpr std::uint8_t kDescendingBit = 0x08;
constexpr std::uint8_t kUniqueBit = 0x40;
}  // namespace mdx

}  // namespace orvanta::engine::dbase
