#pragma once
// The records of one table compared between databases A and B: which records are only in A, only
// in B, changed, or the same. Plain C++ used by `orvanta-cli compare-data` and the data
// comparison window.
//
// Records are matched by a key: the primary key of a keyed Paradox copy, else the fields the
// caller names, else a unique index or tag present on both sides, else the position of the
// record. Both sides are then read once, in key order, and merged: a copy already stored in key
// order (a keyed Paradox table, or a dBASE table kept in its tag's order) is read as it lies and
// checked on the way; any other copy is sorted first in runs of bounded size spilled to temporary
// files. Memory stays bounded whatever the table's size.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/table_file.h"

namespace orvanta::compare::data {

enum class MatchBasis { PrimaryKey, GivenKey, UniqueIndex, Position };

// One field compared: present on both sides under names equal without regard to letter case.
struct FieldPair {
    std::string nameA, nameB;
    std::size_t fieldA = 0, fieldB = 0;  // positions in each side's field list
    engine::FieldType typeA{}, typeB{};
};

// What the comparison is made of, fixed before any record is read.
struct ComparePlan {
    MatchBasis basis = MatchBasis::Position;
    // How records are matched, as the output says it: "primary key (ID)", "key ID, Name",
    // "unique index ByCode (Code)", "position (record order)".
    std::string basisText;
    std::vector<FieldPair> fields;              // compared, in A's field order
    std::vector<std::string> onlyInA, onlyInB;  // field names left out of the comparison
    std::vector<std::size_t> keyPairs;          // key fields, as positions in `fields`
    std::vector<std::string> keyNames;          // their names as A spells them ("Row" for position)
};

struct CompareOptions {
    std::vector<std::string> keyFields;  // fields named by the user (--key); empty: chosen as above
    // Bytes of records one side's sort keeps in memory before it spills a run to disk.
    std::size_t sortMemory = 24u << 20;
    std::string tempDirectory;  // where sort runs go; empty: $TMPDIR or /tmp
    // Read each side on a thread of its own (when no BLOb field is compared).
    bool readAhead = true;
};

// Builds the plan from the two schemas. Throws engine::EngineError (Invalid) when the comparison
// cannot be made: no field in common, a key field missing on one side or not usable as a key.
// `pathA`/`pathB` name the copies in messages.
ComparePlan MakePlan(const engine::TableSchema& a, const engine::TableSchema& b, const CompareOptions& options,
                     const std::string& pathA, const std::string& pathB);

enum class DifferenceKind { OnlyInA, OnlyInB, Changed, DuplicateKey };

// One record that is not the same on both sides, or a duplicate key: a key held by more than one
// record on a side, whose records are not the same records on both sides (records sharing a key
// cannot be told apart, so they are compared as a whole).
struct Difference {
    DifferenceKind kind = DifferenceKind::Changed;
    std::vector<std::string> key;  // texts of the key values (the 1-based row for position)
    // Texts of the compared fields (ComparePlan::fields order) on each side; empty for a side the
    // record is not on, and for a duplicate key.
    std::vector<std::string> valuesA, valuesB;
    std::vector<std::size_t> changed;  // positions in ComparePlan::fields whose values differ
    std::uint64_t countA = 0, countB = 0;  // duplicate key: records holding it on each side
};

struct CompareCounts {
    std::uint64_t onlyInA = 0, onlyInB = 0, changed = 0, same = 0;
    std::uint64_t duplicateKeys = 0;  // duplicate keys (see Difference)
    bool anyDifference() const { return onlyInA || onlyInB || changed || duplicateKeys; }
};

// Receives the differences in key order.
class DifferenceSink {
public:
    virtual ~DifferenceSink() = default;
    virtual void add(const Difference& difference) = 0;
    // The run starts over from the first record (a copy read in stored order turned out not to
    // be in key order and is sorted instead): forget what was added.
    virtual void restart() = 0;
};

// Keeps up to `limit` differences of each kind (0 = all) in memory.
class CollectingSink : public DifferenceSink {
public:
    explicit CollectingSink(std::size_t limit = 100) : limit_(limit) {}
    void add(const Difference& difference) override;
    void restart() override;
    const std::vector<Difference>& of(DifferenceKind kind) const { return kept_[static_cast<std::size_t>(kind)]; }

private:
    std::size_t limit_;
    std::vector<Difference> kept_[4];
};

// Keeps up to `limit` differences of each kind (0 = all) in unlinked temporary files in
// `tempDirectory` (empty: $TMPDIR or /tmp), so that listing every difference of two large tables
// takes no memory. Throws engine::EngineError when a file cannot be made or written.
class SpoolingSink : public DifferenceSink {
public:
    explicit SpoolingSink(std::size_t limit = 0, const std::string& tempDirectory = {});
    ~SpoolingSink() override;
    SpoolingSink(const SpoolingSink&) = delete;
    SpoolingSink& operator=(const SpoolingSink&) = delete;
    void add(const Difference& difference) override;
    void restart() override;
    std::uint64_t kept(DifferenceKind kind) const { return kept_[static_cast<std::size_t>(kind)]; }
    // The kept differences of one kind, in the order they were added.
    void forEach(DifferenceKind kind, const std::function<void(const Difference&)>& fn) const;

private:
    std::size_t limit_;
    std::string directory_;
    std::FILE* files_[4] = {};
    std::uint64_t kept_[4] = {};
};

// Asked every few thousand records with the work done and the work expected (both in records
// read, a sort's reading counted too); returning false stops the run with ECancelled.
using ProgressFn = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct CompareResult {
    ComparePlan plan;
    CompareCounts counts;
    // Whether each side was read as stored or sorted first (for the output and the benchmark).
    bool sortedA = false, sortedB = false;
};

// Compares every record of `a` with `b`. Throws engine::EngineError for unreadable copies or a
// plan that cannot be made, ECancelled when `progress` says stop.
CompareResult CompareTableData(engine::TableFile& a, engine::TableFile& b, const CompareOptions& options,
                               DifferenceSink& sink, const ProgressFn& progress = {});

// The same for `tableName` in the databases named `databaseA` and `databaseB` (engine database
// names, aliases or directories, as engine::Table takes them).
CompareResult CompareTableData(const std::string& databaseA, const std::string& databaseB,
                               const std::string& tableName, const CompareOptions& options, DifferenceSink& sink,
                               const ProgressFn& progress = {});

// "only in A", "only in B", "changed", "duplicate key".
const char* DifferenceKindText(DifferenceKind kind);

}  // namespace orvanta::compare::data
