#pragma once
// Creating real table files from a definition: the writers behind the demo databases, the test
// fixtures and the benchmark generator. Output is deterministic: the same definitions and
// records give the same bytes (time stamps come from `timestamp`).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/model/table_file.h"

namespace orvanta::engine {

enum class TableFormat {
    Paradox7, Paradox5, Paradox4,  // header version bytes 12, 11, 9
    Paradox35, Paradox3,           // 4 and 3: the DOS levels, no BLObs, single-field indexes, no links
    DBase3, DBase4, DBase7,        // version bytes 0x03/0x83, 0x03/0x8B, 0x04/0x8C
};

inline bool IsParadoxFormat(TableFormat f)
{
    return f == TableFormat::Paradox7 || f == TableFormat::Paradox5 || f == TableFormat::Paradox4 ||
           f == TableFormat::Paradox35 || f == TableFormat::Paradox3;
}

struct FieldSpec {
    std::string name;
    // The type letter as the format stores it. Paradox: A N $ D S I L M B F O G T @ + # Y.
    // dBASE: C N F D L M B G I + O @.
    char type = 'A';
    std::uint16_t size = 0;    // Paradox: A/Y length, BLOb declared size (the leader: 1-240 for M, 0-240 for
                               // B F O G; the record adds a 10-byte pointer), # decimals; dBASE: width
    std::uint8_t decimals = 0; // dBASE N/F
};

struct IndexSpec {
    std::string name;                 // Paradox: "" + one field + case-sensitive -> .Xnn; else .XGn.
    std::vector<std::string> fields;  // dBASE: one field for a field tag
    std::string expression;           // dBASE: key expression of an expression tag (fields empty)
    bool unique = false;
    bool descending = false;
    bool caseInsensitive = false;     // Paradox only
    bool maintained = true;           // Paradox only (a keyed table's index)
    std::string forExpression;        // dBASE: the tag's FOR clause (records it holds); empty: all
};

struct CheckSpec {
    std::string field;
    bool required = false;
    std::optional<Value> minimum, maximum, defaultValue;
    bool defaultTodayNow = false;     // Date/Time/DateTime default "TODAY"/"NOW"
    std::string picture;              // Paradox only
    bool defaultBlank = false;        // a default that is there with no value (a number or logical left blank)
};

// A link in which the table being defined is the child (dependent).
struct RefIntSpec {
    std::string name;
    std::string masterTable;                // file name in the same directory ("primary.db")
    std::vector<std::string> childFields;
    std::vector<std::string> masterFields;  // empty: the master's key fields
    bool cascadeUpdate = false;
    bool cascadeDelete = false;             // dBASE only; Paradox stores no delete rule
};

// One end of a dBASE 7 link as the table's header holds it: the table at the other end and a tag
// of each table, whose keys are the linked fields.
struct IntegrityEntry {
    bool master = false;                    // this table is the link's master
    std::string name, otherTable, thisTag, otherTag;
    bool cascadeUpdate = false, cascadeDelete = false;
    std::uint16_t fieldCount = 0;
};

struct TableDefinition {
    TableFormat format = TableFormat::Paradox7;
    std::string tableName;                  // file name with extension ("ORDERS.DB", "items.dbf")
    std::vector<FieldSpec> fields;
    int keyFields = 0;                      // Paradox: the first N fields form the primary key
    std::vector<IndexSpec> indexes;         // secondary indexes / production MDX tags, in order
    std::vector<CheckSpec> checks;          // Paradox .VAL or dBASE level-7 properties
    std::vector<RefIntSpec> refInts;
    // dBASE 7: ends of links written as they are, before those `refInts` makes: a rewrite keeps
    // the links whose other table is not written with it. Each names a tag the table has.
    std::vector<IntegrityEntry> integrityEntries;
    std::string codePage = "CP1252";
    std::uint32_t timestamp = 1700000000;   // Unix time written into headers
    // Block sizes and sort order of an existing table that a rewrite keeps; left at zero / empty,
    // the writers' own: Paradox 2048-byte blocks and the code page's sort order, dBASE 512-byte
    // memo blocks and 1024-byte index blocks. Paradox takes 1-4 KiB blocks at every level and
    // 8, 16 or 32 KiB in Paradox 7 tables; dBASE memo blocks of 32 to 65535 bytes (IV and 7;
    // III always has 512) and index blocks of 1 to 64 pages of 512 bytes. A Paradox table whose
    // storage has a password checksum is written encrypted with it.
    StorageProperties storage;
};

struct TableData {
    TableDefinition definition;
    std::vector<Record> records;            // values in field order (Value::Kind per field type)
    // dBASE: records[i] is written marked deleted when deleted[i] (a record dBASE can still
    // recall); records past its end are live. The other formats have no such records.
    std::vector<bool> deleted = {};
    // When set, the records come from here instead, one at a time (true while it gave one), and
    // `records` is not used: the writers encode each as it comes, so the values of the whole
    // table are never in memory at once. Called once per write.
    std::function<bool(Record&)> source = nullptr;
    // With `source`, dBASE: whether the record it gave last is marked deleted; null: none is.
    std::function<bool()> sourceDeleted = nullptr;

    // Calls `take(record, deleted)` (or `take(record)`) for every record, from `source` or `records`.
    template <typename Take>
    void forEachRecord(Take&& take) const
    {
        auto give = [&](const Record& r, bool isDeleted) {
            if constexpr (std::is_invocable_v<Take&, const Record&, bool>) take(r, isDeleted);
            else take(r);
        };
        if (!source) {
            for (std::size_t i = 0; i < records.size(); ++i) give(records[i], i < deleted.size() && deleted[i]);
            return;
        }
        Record r;
        while (source(r)) give(static_cast<const Record&>(r), sourceDeleted && sourceDeleted());
    }
};

// What the writers would refuse in a table of `definition`, found before anything is written.
// Made by CheckTableWrite; check() takes the records one at a time, finish() looks at the table
// as a whole once they are all given.
struct RecordProblem {
    std::size_t field = 0;  // 0-based field of the value the writer refuses
    std::string message;    // the writer's own words
};
class RecordChecker {
public:
    virtual ~RecordChecker() = default;
    // The first value of `record` (values in field order) the writer would refuse; nullopt when
    // the record can be written.
    virtual std::optional<RecordProblem> check(const Record& record) = 0;
    // What the table cannot hold with the records given so far (more records than its files can
    // address, an autoincrement counter past its range); empty when it can.
    virtual std::string finish() = 0;
};

}  // namespace orvanta::engine
