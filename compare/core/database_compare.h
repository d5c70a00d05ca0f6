#pragma once
// Comparing two databases table by table: which file names both sides list, whether each common
// table has the same structure (as four sets of signature lines), and the result rows the results
// window and `orvanta-cli compare` show. Plain C++: the window only wires progress and cancel.
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "structure/grid.h"
#include "structure/table_structure.h"

namespace orvanta::compare {

// The program's own failure when the user stops a run.
class ECancelled : public std::runtime_error {
public:
    ECancelled() : std::runtime_error("Process Cancelled") {}
};

inline constexpr const char* kWordSame = "<-- same -->";
inline constexpr const char* kWordDiffer = "<-- differ -->";
inline constexpr const char* kWordNoMatch = "<-no match->";
// Stands in the name column of the side a one-sided table is missing from.
inline const std::string kMissingTableFiller(10, ' ');

// One table's structure on one side, reduced to four lists of lines.
struct SignatureLists {
    std::vector<std::string> fields, indices, refInts, checks;
    std::vector<std::string> notices;  // the table's notices (TableStructure::notices)
    void clear();
};

// What the line builder needs from the open table beyond its structure.
struct OpenTableTexts {
    std::function<std::string(const std::array<std::uint16_t, 16>&)> firstFieldName;
    std::function<std::string(int position, const std::string& dumpText)> defaultValueText;
};
OpenTableTexts TextsOfOpenTable(engine::Table& openTable);

// Clears `lists` and fills them with the signature lines of `table`.
void SignatureLinesOf(const structure::TableStructure& table, const OpenTableTexts& texts, SignatureLists& lists);

// Reads the named table through the engine and builds its signature lines. Engine errors propagate.
void BuildSignatureLists(const std::string& databaseName, const std::string& tableName, SignatureLists& lists);

// True when every line of each list occurs in the other, letter case ignored under the user's
// locale; order and repetition do not matter.
bool LineSetsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Whether `table` has the same fields, indexes, links and checks in both databases, as the
// comparison sees them (after a sync of B's table, whether B now has A's structure).
bool SameStructure(const std::string& databaseA, const std::string& databaseB, const std::string& table);

// The run's lists. After a failed run they hold what the run had reached.
struct DatabaseComparison {
    std::vector<std::string> onlyInA, onlyInB, inBoth;
    // Parallel: entry i of the three is result row i.
    std::vector<std::string> resultNamesA, resultWords, resultNamesB;

    std::size_t resultCount() const { return resultWords.size(); }
    // True when every result row is "<-- same -->" (no table differs or lacks a match).
    bool allSame() const;
};

// Hooks of a run; any of them may be empty.
struct RunHooks {
    // Once, before the first common table: the progress range is 0..maximum.
    std::function<void(int maximum)> started;
    // Before a common table is read; rowA / rowB are the first entries of A's and B's lists equal
    // to `name` ignoring case (where the lists' selection goes).
    std::function<void(const std::string& name, int rowA, int rowB)> tableStarted;
    // After a common table was compared: deliver pending messages, step the progress.
    std::function<void()> tableFinished;
    // Asked right after each tableFinished; true ends the run with ECancelled.
    std::function<bool()> cancelRequested;
    // A notice of a table read on either side (an out-of-date validity check file, ...), as soon
    // as the table was read.
    std::function<void(const std::string& text)> notice;
};

using SignatureReader =
    std::function<void(const std::string& databaseName, const std::string& tableName, SignatureLists& lists)>;

// How many common tables the window and the terminal read at once. Reading is a run's whole
// cost: on a local disk it keeps both cores busy, and on a file server, where every open and read
// waits a millisecond or more, the waits overlap.
inline constexpr int kConcurrentTableReads = 16;
// The same on a network file system, where the threads mostly wait: more waits overlap.
inline constexpr int kConcurrentRemoteTableReads = 48;
// kConcurrentRemoteTableReads when either database is on a network file system, else
// kConcurrentTableReads.
int ConcurrentTableReads(const std::string& databaseNameA, const std::string& databaseNameB);

// Classifies every name of the two table lists and compares the common tables. Rows stand in this
// order: common names sorted, then names only in A sorted, then names only in B sorted (sorting
// ignores case under the user's locale). Names match ignoring case; a common table's rows show
// the name as A's list writes it. Throws ECancelled or whatever `reader` throws.
//
// With `concurrentReads` above 1, that many threads read common tables ahead of the run, each
// table on both sides, so `reader` must be safe to call from several threads at once. The run
// itself, its hooks and its results are the same as with one: hooks are called on the calling
// thread in result order, and a failing read or a cancel ends the run exactly where a run reading
// one table after another would end (tables read ahead of that point are dropped).
void RunDatabaseComparison(const std::vector<std::string>& tablesA, const std::vector<std::string>& tablesB,
                           const std::string& databaseNameA, const std::string& databaseNameB,
                           DatabaseComparison& result, const RunHooks& hooks = {},
                           const SignatureReader& reader = BuildSignatureLists, int concurrentReads = 1);

struct ShowOptions {
    bool same = true, different = true, unmatched = true;
};

// The results grid: header row (A's alias, "Comparison", B's alias), then the rows the options
// select in result order, then empty rows up to one row per result.
struct ResultsTable {
    structure::Grid grid;
    std::size_t writtenRows = 0;  // rows 1..writtenRows hold results
};
ResultsTable ResultsGrid(const DatabaseComparison& comparison, const std::string& aliasA, const std::string& aliasB,
                         const ShowOptions& show);

}  // namespace orvanta::compare
