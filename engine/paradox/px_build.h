#pragma once
// Building blocks of the Paradox writer: field layouts, value encoders, file headers, data
// blocks and the B-trees of .PX / .Ynn / .YGn files. Data blocks and .MB blocks go to their file
// as they are filled; headers and trees (one entry per data block) are built in memory.
// paradox_writer.cpp decides what goes into which file. Offsets and their certainty are
// explained in formats/paradox.md; the comments below only add what the code cannot say.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/storage/output_file.h"
#include "engine/model/table_definition.h"

namespace orvanta::engine::paradox::build {

constexpr std::uint16_t kBlockSize = 2048;   // maxTableSize 2, unless the definition keeps another
constexpr std::uint16_t kHeaderUnit = 0x800;
constexpr std::size_t kBlockHeader = 6;

// One field as a Paradox file header describes it.
struct FileField {
    std::string name;           // UTF-8, for messages
    Bytes nameBytes;            // in the table's code page
    char letter = 'A';
    std::uint8_t code = 0;      // type code in fieldInfo
    std::uint8_t sizeByte = 0;  // size in fieldInfo (BCD: decimals)
    std::uint16_t storage = 0;  // bytes in the record
};

// Type code for a letter, 0 when the letter is no Paradox type.
std::uint8_t TypeCode(char letter);
bool IsBlobLetter(char letter);
// The first file version byte that offers the type (9 = Paradox 4, 11 = Paradox 5).
int MinimumVersionFor(char letter);
std::uint8_t VersionByte(TableFormat format);
std::string LevelName(TableFormat format);

// Code page number from an iconv name ("CP1252" -> 1252); 0 when it is not of that form.
std::uint16_t CodePageNumber(const std::string& codePage);
struct SortOrder {
    std::string id;
    std::uint8_t byte = 0;
};
SortOrder SortOrderFor(std::uint16_t codePage);
// Whether a table of file version `version` may have blocks of `blockSize` bytes: 1-4 KiB at
// every level; Paradox 7 tables also 8, 16 (seen in real files) or 32 KiB, as pxlib reads them.
bool BlockSizeAllowed(std::uint32_t blockSize, std::uint8_t version);
// The longest key (bytes) an index entry may have in blocks of `blockSize`: two entries per block.
std::size_t MaxKeyBytes(std::uint32_t blockSize);

// A BLOb value ready for the record: what goes into the leader and what goes to the .MB.
struct BlobPayload {
    Bytes stored;          // the bytes as the .MB holds them (Graphic: with its 8-byte prefix)
    Bytes leader;          // first bytes of the data for the record's leader
    bool inlineOnly = false;
    bool ownBlock = false;  // graphics: never sub-allocated
};
struct BlobPlacement {
    std::uint32_t pointer = 0;
    std::uint16_t modNumber = 0;
};

// Encodes one value into `out` (exactly field.storage bytes). Throws Invalid with `context`
// ("field \"ID\" of row 3: /dir/T.DB") when the value does not fit the field.
void EncodeValue(const FileField& field, const Value& value, const std::string& codePage, std::uint8_t* out,
                 const std::string& context);
// BLOb fields are encoded in two steps: the payload first, then the record bytes once the
// .MB has placed the payload.
BlobPayload BlobPayloadFor(const FileField& field, const Value& value, const std::string& codePage,
                           const std::string& context);
void EncodeBlob(const FileField& field, const BlobPayload& payload, const BlobPlacement& where, std::uint8_t* out);

// Parameters of a file header (.DB, .PX, .Xnn, .Ynn, .XGn, .YGn).
struct HeaderInfo {
    std::uint8_t fileType = 0;
    std::uint8_t version = 12;
    std::uint16_t recordSize = 0;
    std::uint32_t numRecords = 0;
    std::uint16_t fileBlocks = 0;
    std::uint16_t firstBlock = 0;
    std::uint16_t lastBlock = 0;
    std::vector<FileField> fields;
    std::int16_t keyFields = 0;          // 0x23
    std::uint8_t indexFieldNumber = 0;   // 0x15
    std::uint16_t indexRoot = 0;
    std::uint8_t indexLevels = 0;
    std::uint16_t codePage = 0;
    SortOrder sortOrder;
    std::uint8_t changeCount1 = 2;
    std::uint8_t changeCount2 = 1;
    std::uint32_t autoInc = 0;
    std::uint8_t options = 0;            // 0x55
    std::vector<std::uint16_t> fieldNumbers;
    std::string tableName;               // the file's own name
    std::optional<std::string> indexName;  // X files only
    std::uint32_t timestamp = 0;
    std::uint32_t blockSize = kBlockSize;
    std::uint32_t encryption = 0;        // password checksum, 0 = plain
};
// True for the file types that carry field names, and from level 4 on the 0x58-0x77 extension.
bool HasExtendedHeader(std::uint8_t fileType);
// The header, padded to its size (0x800, or a multiple of it when the fields need more; a
// Paradox 3.0 header is as long as its contents).
Bytes BuildHeader(const HeaderInfo& info);

// Records packed into chained data blocks written one at a time: block k (1-based) holds records
// (k-1)*perBlock onwards. Only the block being filled and the first key of each block are kept; a
// full block is written when the next record comes, or by finish() as the last one.
class BlockWriter {
public:
    // `keyLength` bytes of each block's first record are kept; with a password checksum
    // (`encryption`) every block is written scrambled with it.
    BlockWriter(OutputFile& out, std::uint16_t recordSize, std::uint32_t blockSize, std::size_t keyLength,
                std::uint32_t encryption = 0);
    void add(const std::uint8_t* record);
    // Writes the last block (call once every record was added).
    void finish();
    std::uint32_t perBlock() const { return perBlock_; }
    const std::vector<std::uint8_t>& firstKeys() const { return firstKeys_; }
    const std::vector<std::uint32_t>& counts() const { return counts_; }

private:
    void flushBlock(bool last);

    OutputFile& out_;
    std::uint16_t recordSize_;
    std::uint32_t perBlock_;
    std::size_t keyLength_;
    std::uint32_t encryption_;
    Bytes block_;
    std::uint64_t written_ = 0;   // blocks written
    std::uint32_t inBlock_ = 0;   // records in block_
    std::vector<std::uint8_t> firstKeys_;
    std::vector<std::uint32_t> counts_;
};

// The B-tree over a data file: level-1 entries name each data block with its first key
// (`firstKeys`: keyLength bytes per block) and its record count.
struct Tree {
    std::vector<Bytes> blocks;
    std::uint16_t root = 1;
    std::uint8_t levels = 0;
};
Tree BuildTree(const std::vector<std::uint8_t>& firstKeys, const std::vector<std::uint32_t>& counts,
               std::size_t keyLength, std::uint32_t blockSize);

// Big-endian integer with the sign bit flipped, as records and index entries store them.
void PutFlipped16(std::uint8_t* p, std::int32_t v);

// .MB builder: places payloads in sub-allocated or single blocks of `out`, keeping only the
// sub-allocated block being filled in memory. With a password checksum the blocks after the
// header are written scrambled with it.
class MbBuilder {
public:
    explicit MbBuilder(OutputFile& out, std::uint32_t encryption = 0);
    // `ownBlock` puts the value in a single block whatever its size (graphics).
    BlobPlacement add(const Bytes& stored, bool ownBlock = false);
    // Writes the sub-allocated block being filled (call once every value was added).
    void finish();

private:
    OutputFile& out_;
    std::uint32_t encryption_;
    std::uint16_t modNumber_ = 1;
    Bytes sub_;                    // the current sub-allocated block
    std::uint64_t subBlock_ = 0;   // its offset, 0 = none
    int nextSlot_ = -1;
    std::size_t nextData_ = 0;     // offset of the next free chunk inside it
};

}  // namespace orvanta::engine::paradox::build
