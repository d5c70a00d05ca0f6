#pragma once
// The driver interface: one open table file with its companions. The Paradox and dBASE drivers
// implement it; Table (table.h) is the caller-facing cursor on top of it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/file_source.h"
#include "engine/model/table_schema.h"

namespace orvanta::engine {

using Record = std::vector<Value>;
class Pager;
class RecordEditor;

// Where one record is stored: the stored name of the file holding it and its bytes' range.
struct RecordLocation {
    std::string fileName;
    std::uint64_t offset = 0;
    std::size_t length = 0;
};

// How a table is stored beyond its structure: what a rewrite of the table keeps so the files stay
// as their owner made them. Zero or empty where the format has no such property or the file does
// not say; the writers then make their own choice.
struct SortOrderSpec {
    std::string id;         // Paradox sortOrderID ("ascii", "ANSII850", "DBWINUS0", ...)
    std::uint8_t byte = 0;  // the header's collation byte (0x29), which several ids share
    bool operator==(const SortOrderSpec&) const = default;
};
struct StorageProperties {
    std::uint32_t blockSize = 0;             // Paradox: bytes per block of the table file
    std::optional<SortOrderSpec> sortOrder;  // Paradox (3.x tables have the byte only, no id)
    // Paradox: the password checksum an encrypted table's blocks are scrambled with (0 = plain).
    // It is the table's key, not its password: reading and writing need nothing else. Kept only
    // so that a rewrite stays encrypted; never shown.
    std::uint32_t encryption = 0;
    // dBASE: the language driver byte (29) as the file holds it, 0 where it names none; a rewrite
    // writes it back, whatever the code page's usual driver is, at any level.
    std::optional<std::uint8_t> languageDriver;
    std::string languageDriverName;          // dBASE 7: the header's driver name (empty: none)
    // Paradox: the header names no code page (3.x tables, or 0 at 0x6A): a rewrite at a later
    // level leaves it unnamed, so the code page it is read in stays the one the user gives.
    bool codePageUnnamed = false;
    std::uint32_t memoBlockSize = 0;         // dBASE IV and 7: bytes per .DBT block
    std::uint32_t indexBlockSize = 0;        // dBASE: bytes per .MDX block (a multiple of 512)
    bool operator==(const StorageProperties&) const = default;
};

class TableFile {
public:
    virtual ~TableFile() = default;

    virtual const TableSchema& schema() const = 0;
    // The record count the table reports (the header's count).
    virtual std::uint64_t recordCount() const = 0;
    // Number of rows a cursor visits: recordCount() for Paradox; live (not deleted) records for
    // dBASE. Drivers may compute it lazily.
    virtual std::uint64_t rowCount() = 0;
    // Row `row` (0-based, cursor order: key order for keyed Paradox tables, physical order of
    // live records for dBASE). Throws Damaged/Invalid on a bad row.
    virtual Record readRow(std::uint64_t row) = 0;
    // Rows [first, first + count) cut at rowCount(); drivers may read them in one pass.
    virtual std::vector<Record> readRows(std::uint64_t first, std::size_t count);
    // Every record the file holds, those marked deleted too (dBASE keeps them, recallable, until
    // the table is packed): how many, and records [first, first + count) in file order, with
    // `deleted` set for each. Formats without deleted records give their rows.
    virtual std::uint64_t storedRecordCount() { return rowCount(); }
    virtual std::vector<Record> readStoredRecords(std::uint64_t first, std::size_t count, std::vector<bool>& deleted);
    // The whole data of a BLOb value of field `field` (bytes as stored; for Graphic the image
    // without its prefix). Throws NotFound when the memo file is missing.
    virtual Bytes blobData(std::size_t field, const Value& value) = 0;
    // A Memo / FmtMemo value as UTF-8 text (converted from the table's code page).
    virtual std::string memoText(std::size_t field, const Value& value);

    // Changing a record where it lies (see table_edit.h). A driver that does not offer these
    // returns nullopt, and every change rebuilds the table's files.
    // Where row `row` (as in readRow) is stored; nullopt when the record cannot be written in place.
    virtual std::optional<RecordLocation> rowLocation(std::uint64_t row);
    // `current` (a record's stored bytes) with the fields numbered in `fields` (0-based) encoded
    // from `values` in the file's own encoding; every other byte stays as it is. Throws Invalid
    // for a value its field cannot hold; nullopt when a field cannot be encoded on its own
    // (BLOb fields point into the memo file).
    virtual std::optional<Bytes> encodeRecord(ByteSpan current, const Record& values,
                                              const std::vector<std::size_t>& fields);
    // An editor that changes this table's records in place through `pager` (record_editor.h);
    // nullptr when the driver has none (every change then rebuilds the table's files). Throws
    // what Pager::attach throws (Locked when another change holds the table).
    virtual std::unique_ptr<RecordEditor> editor(Pager& pager);
    // The number the header keeps for the next new record's autoincrement field `field` (0-based);
    // nullopt when the table keeps none for it.
    virtual std::optional<std::int64_t> nextAutoIncrement(std::size_t field);
    // How the table is stored (block sizes, sort order); read from its files when asked. Throws
    // what reading a companion file throws.
    virtual StorageProperties storageProperties();
    // The stored file name of the table ("ORDERS.DB") and its full path.
    virtual std::string fileName() const = 0;
    // False for a table known only by its structure (a snapshot's): it has no records to read,
    // and rowCount() 0 does not mean an empty table.
    virtual bool holdsRecords() const { return true; }
    virtual std::string path() const = 0;
};

}  // namespace orvanta::engine
