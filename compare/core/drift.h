#pragma once
// Drift: one reference database compared with many copies of it, as one matrix of tables by
// databases. Each column is exactly a database comparison (RunDatabaseComparison) of the
// reference as A with that copy as B; only the reading of the reference is shared: its tables
// are read once, before the first copy, and served from memory to every comparison after.
// Plain C++: the terminal command and the window connect the databases and print the result.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "compare/core/database_compare.h"

namespace orvanta::compare {

enum class DriftCell : std::uint8_t {
    Absent,   // neither the reference nor this database has the table (another database has it)
    Same,     // the comparison's "<-- same -->"
    Differ,   // "<-- differ -->"
    Missing,  // "<-no match->", the table only in the reference
    Extra,    // "<-no match->", the table only in this database
    Error,    // the table (or the whole database) could not be read
};
// "same", "differ", "missing", "extra", "error"; "" for Absent.
const char* DriftWord(DriftCell cell);

struct DriftCounts {
    std::size_t same = 0, differ = 0, missing = 0, extra = 0, error = 0;
};

struct DriftMatrix {
    std::vector<std::string> databases;  // the columns, in the order added
    // Rows: the reference's tables sorted, then the tables only other databases have, sorted
    // (names ignore letter case; such a table shows the spelling of the first database that has it).
    std::vector<std::string> tables;
    std::size_t referenceTables = 0;            // rows 0..referenceTables-1 are the reference's
    std::vector<std::vector<DriftCell>> cells;  // cells[row][column]
    std::vector<std::string> failures;          // per column: why it could not be compared, or empty

    DriftCounts counts(std::size_t column) const;
    bool anyDrift() const;  // a cell other than same or absent
    bool anyError() const;
};

// A table that could not be read while a database was compared (with keepGoing).
struct DriftTableError {
    std::string table;
    std::string message;
};

class DriftRun {
public:
    // Reads every table of the reference (connected as `referenceDatabaseName`, listing
    // `referenceTables`) through `reader`, `concurrentReads` tables at once. A table that cannot
    // be read is kept with its failure, which comes back wherever a comparison needs the table,
    // as it would in a comparison of its own. `notices` receives the reference's notices.
    DriftRun(const std::string& referenceDatabaseName, const std::vector<std::string>& referenceTables,
             const SignatureReader& reader = BuildSignatureLists, int concurrentReads = kConcurrentTableReads,
             std::vector<std::string>* notices = nullptr);

    // With keepGoing, a table that cannot be read on either side becomes an error cell and the
    // comparison goes on; without it the comparison throws, as RunDatabaseComparison does.
    void setKeepGoing(bool keepGoing) { keepGoing_ = keepGoing; }

    // Compares the database connected as `databaseName`, listing `tables`, with the reference and
    // adds its column, named `label`. Returns the rows (of referenceRows()) of the tables found
    // to differ, for a report to show. `tableErrors` receives, with keepGoing, the tables that
    // could not be read, in row order. Throws what the comparison throws.
    std::vector<std::size_t> add(const std::string& label, const std::string& databaseName,
                                 const std::vector<std::string>& tables, const RunHooks& hooks = {},
                                 std::vector<DriftTableError>* tableErrors = nullptr);
    // Adds the column of a database that could not be compared at all: every row is an error.
    void addFailed(const std::string& label, const std::string& why);

    // The rows of the reference, sorted as the comparison sorts them (row i of the matrix).
    const std::vector<std::string>& referenceRows() const { return referenceRows_; }

    DriftMatrix matrix() const;

private:
    struct ReadTable {
        SignatureLists lists;
        std::exception_ptr error;
    };
    struct Column {
        std::string label, failure;
        std::vector<DriftCell> referenceCells;                           // by reference row
        std::vector<std::pair<std::size_t, DriftCell>> otherCells;       // (extra row, cell)
    };

    std::string referenceName_;
    std::vector<std::string> referenceRows_;
    std::unordered_map<std::string, std::size_t> referenceRowOf_;  // exact name -> row
    std::unordered_map<std::string, ReadTable> referenceRead_;     // folded name -> lists
    SignatureReader reader_;
    int concurrentReads_;
    bool keepGoing_ = false;
    std::vector<std::string> extraNames_;                           // first spelling seen
    std::unordered_map<std::string, std::size_t> extraRowOf_;      // folded name -> extra index
    std::vector<Column> columns_;
};

}  // namespace orvanta::compare
