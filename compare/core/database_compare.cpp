#include "compare/core/database_compare.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "structure/text_compare.h"

namespace orvanta::compare {

using structure::FoldCase;

void SignatureLists::clear()
{
    fields.clear();
    indices.clear();
    refInts.clear();
    checks.clear();
    notices.clear();
}

OpenTableTexts TextsOfOpenTable(engine::Table& openTable)
{
    return {
        [&openTable](const std::array<std::uint16_t, 16>& numbers) {
            return structure::FirstFieldName(numbers, openTable);
        },
        [&openTable](int position, const std::string& dumpText) {
            return structure::DefaultValueText(openTable, position, dumpText);
        },
    };
}

void SignatureLinesOf(const structure::TableStructure& table, const OpenTableTexts& texts, SignatureLists& lists)
{
    lists.clear();
    static const std::string kFieldGap(40, ' ');
    for (const auto& f : table.fields)
        lists.fields.push_back(f.name + kFieldGap + structure::FieldTypeName(f.type) + std::to_string(f.size) +
                               (f.width ? " " + structure::DeclaredSizeText(f) : std::string()));

    // The expression bit adds nothing: two indexes that differ only in being expression indexes
    // already differ in their (empty) fields text.
    constexpr std::uint16_t kSignatureOptions = 1 | 2 | 4 | 8;
    for (const auto& x : table.indices)
        lists.indices.push_back(x.name + x.fields + structure::IndexOptionText(x.options & kSignatureOptions) +
                                structure::IndexExpressionText(x));

    // The other table's path is left out on purpose: copies of a database live in different
    // directories, so a link to "the same" master table names a different path on each side.
    for (const auto& r : table.constraints)
        lists.refInts.push_back(r.name + structure::RefIntKindText(r.kind) + structure::RefIntRuleText(r.modifyRule) +
                                structure::RefIntRuleText(r.deleteRule) + texts.firstFieldName(r.thisFields) +
                                std::to_string(r.otherFields[0]));

    for (const auto& c : table.checks) {
        // ReadTableStructure refuses a check whose field lies outside the field list; a
        // hand-built structure that does the same is a programming error, reported alike.
        if (c.fieldNumber < 1 || c.fieldNumber > table.fields.size())
            throw engine::EngineError::invalid("Validity check on field number " + std::to_string(c.fieldNumber) +
                                               " outside the field list of " + table.tableName);
        const auto& field = table.fields[c.fieldNumber - 1];
        std::string line = field.name;
        if (c.required) line += "Reqd";
        if (c.hasMinimum) line += structure::MinValueText(field);
        if (c.hasMaximum) line += structure::MaxValueText(field);
        if (c.hasDefault)
            line += texts.defaultValueText(c.fieldNumber - 1, structure::ByteDumpText(c.defaultValue));
        lists.checks.push_back(std::move(line));
    }
}

void BuildSignatureLists(const std::string& databaseName, const std::string& tableName, SignatureLists& lists)
{
    lists.clear();
    engine::Table table;  // released (closed) on every way out
    const auto structure = structure::ReadTableStructure(databaseName, tableName, table);
    SignatureLinesOf(structure, TextsOfOpenTable(table), lists);
    lists.notices = structure.notices;
}

namespace {

std::unordered_set<std::string> FoldedSet(const std::vector<std::string>& lines)
{
    std::unordered_set<std::string> keys;
    keys.reserve(lines.size());
    for (const auto& l : lines) keys.insert(FoldCase(l));
    return keys;
}

bool AllIn(const std::unordered_set<std::string>& keys, const std::unordered_set<std::string>& other)
{
    for (const auto& k : keys)
        if (!other.count(k)) return false;
    return true;
}

// Folded name -> first row of the list holding it, so lookups keep the first match in list order.
std::unordered_map<std::string, int> FirstRows(const std::vector<std::string>& list)
{
    std::unordered_map<std::string, int> rows;
    rows.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) rows.emplace(FoldCase(list[i]), static_cast<int>(i));
    return rows;
}

}  // namespace

bool LineSetsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // Most tables of two copies of a database are alike line for line; that needs no folding.
    if (a == b) return true;
    const auto keysA = FoldedSet(a);
    const auto keysB = FoldedSet(b);
    return keysA.size() == keysB.size() && AllIn(keysA, keysB);
}

bool SameStructure(const std::string& databaseA, const std::string& databaseB, const std::string& table)
{
    SignatureLists a, b;
    BuildSignatureLists(databaseA, table, a);
    BuildSignatureLists(databaseB, table, b);
    return LineSetsEqual(a.fields, b.fields) && LineSetsEqual(a.indices, b.indices) &&
           LineSetsEqual(a.refInts, b.refInts) && LineSetsEqual(a.checks, b.checks);
}

bool DatabaseComparison::allSame() const
{
    for (const auto& w : resultWords)
        if (w != kWordSame) return false;
    return true;
}

namespace {

bool SameStructure(const SignatureLists& a, const SignatureLists& b)
{
    return LineSetsEqual(a.fields, b.fields) & LineSetsEqual(a.indices, b.indices) &
           LineSetsEqual(a.refInts, b.refInts) & LineSetsEqual(a.checks, b.checks);
}

// Reads the common tables ahead of the run on a few threads. verdict(i) waits for table i; a
// table's failure comes back from verdict(i) as the reader's exception. Tables are handed out
// in order, so the tables before a failing one have all been read.
class ReadAhead {
public:
    ReadAhead(const std::vector<std::string>& names, const std::string& dbA, const std::string& dbB,
              const SignatureReader& reader, int threads)
        : names_(names), dbA_(dbA), dbB_(dbB), reader_(reader), slots_(names.size())
    {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(threads), names.size());
        workers_.reserve(n);
        try {
            for (std::size_t t = 0; t < n; ++t) workers_.emplace_back([this] { work(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { stop(); }

    // `notices` receives the table's notices, A's then B's.
    bool verdict(std::size_t i, std::vector<std::string>& notices)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return slots_[i].done; });
        if (slots_[i].error) std::rethrow_exception(slots_[i].error);
        notices = std::move(slots_[i].notices);
        return slots_[i].same;
    }

    // Lets the threads finish the table they are reading and waits for them.
    void stop()
    {
        stopping_ = true;
        for (auto& w : workers_)
            if (w.joinable()) w.join();
        workers_.clear();
    }

private:
    struct Slot {
        bool done = false;
        bool same = false;
        std::exception_ptr error;
        std::vector<std::string> notices;
    };

    void work()
    {
        SignatureLists a, b;
        for (;;) {
            // Stopping is looked at before a table is taken, never after: every table taken
            // below the one the run waits for is finished.
            if (stopping_) return;
            const std::size_t i = next_.fetch_add(1);
            if (i >= names_.size()) return;
            Slot result;
            try {
                reader_(dbA_, names_[i], a);
                reader_(dbB_, names_[i], b);
                result.same = SameStructure(a, b);
                result.notices = a.notices;
                result.notices.insert(result.notices.end(), b.notices.begin(), b.notices.end());
            } catch (...) {
                result.error = std::current_exception();
            }
            result.done = true;
            const bool failed = result.error != nullptr;
            {
                std::lock_guard lock(mutex_);
                slots_[i] = std::move(result);
            }
            ready_.notify_all();
            // Nothing after a failing table is wanted: the run ends there.
            if (failed) stopping_ = true;
        }
    }

    const std::vector<std::string>& names_;
    const std::string& dbA_;
    const std::string& dbB_;
    const SignatureReader& reader_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Slot> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
};

}  // namespace

int ConcurrentTableReads(const std::string& databaseNameA, const std::string& databaseNameB)
{
    for (const std::string& name : {databaseNameA, databaseNameB}) {
        try {
            if (engine::Session::defaultSession().sourceFor(name)->remote()) return kConcurrentRemoteTableReads;
        } catch (const engine::EngineError&) {
            // The run reports a database it cannot reach.
        }
    }
    return kConcurrentTableReads;
}

void RunDatabaseComparison(const std::vector<std::string>& tablesA, const std::vector<std::string>& tablesB,
                           const std::string& databaseNameA, const std::string& databaseNameB,
                           DatabaseComparison& result, const RunHooks& hooks, const SignatureReader& reader,
                           int concurrentReads)
{
    result = {};
    const auto rowsA = FirstRows(tablesA);
    const auto rowsB = FirstRows(tablesB);
    for (const auto& name : tablesA) (rowsB.count(FoldCase(name)) ? result.inBoth : result.onlyInA).push_back(name);
    for (const auto& name : tablesB)
        if (!rowsA.count(FoldCase(name))) result.onlyInB.push_back(name);

    if (hooks.started) hooks.started(result.inBoth.empty() ? 0 : static_cast<int>(result.inBoth.size()) - 1);

    structure::SortTextList(result.inBoth);
    structure::SortTextList(result.onlyInA);
    structure::SortTextList(result.onlyInB);

    // Read ahead only when there is more than one table to overlap.
    std::unique_ptr<ReadAhead> ahead;
    if (concurrentReads > 1 && result.inBoth.size() > 1)
        ahead = std::make_unique<ReadAhead>(result.inBoth, databaseNameA, databaseNameB, reader, concurrentReads);

    SignatureLists a, b;
    for (std::size_t i = 0; i < result.inBoth.size(); ++i) {
        const auto& name = result.inBoth[i];
        if (hooks.tableStarted) {
            const auto key = FoldCase(name);
            hooks.tableStarted(name, rowsA.at(key), rowsB.at(key));
        }
        bool same = false;
        std::vector<std::string> notices;
        if (ahead) {
            same = ahead->verdict(i, notices);
        } else {
            reader(databaseNameA, name, a);
            reader(databaseNameB, name, b);
            same = SameStructure(a, b);
            notices = a.notices;
            notices.insert(notices.end(), b.notices.begin(), b.notices.end());
        }
        if (hooks.notice)
            for (const auto& text : notices) hooks.notice(text);
        result.resultNamesA.push_back(name);
        result.resultNamesB.push_back(name);
        result.resultWords.push_back(same ? kWordSame : kWordDiffer);
        if (hooks.tableFinished) hooks.tableFinished();
        if (hooks.cancelRequested && hooks.cancelRequested()) throw ECancelled();
    }
    ahead.reset();
    for (const auto& name : result.onlyInA) {
        result.resultNamesA.push_back(name);
        result.resultNamesB.push_back(kMissingTableFiller);
        result.resultWords.push_back(kWordNoMatch);
    }
    for (const auto& name : result.onlyInB) {
        result.resultNamesA.push_back(kMissingTableFiller);
        result.resultNamesB.push_back(name);
        result.resultWords.push_back(kWordNoMatch);
    }
}

ResultsTable ResultsGrid(const DatabaseComparison& comparison, const std::string& aliasA, const std::string& aliasB,
                         const ShowOptions& show)
{
    ResultsTable table;
    auto& grid = table.grid;
    grid.resize(comparison.resultCount() + 1, 3);
    grid.rows[0] = {aliasA, "Comparison", aliasB};
    std::size_t r = 0;
    for (std::size_t i = 0; i < comparison.resultCount(); ++i) {
        const auto& word = comparison.resultWords[i];
        // Exact substring tests, in this order; each word holds exactly one of the three texts.
        const bool wanted = (show.unmatched && word.find("no match") != std::string::npos) ||
                            (show.same && word.find("same") != std::string::npos) ||
                            (show.different && word.find("differ") != std::string::npos);
        if (!wanted) continue;
        grid.rows[++r] = {comparison.resultNamesA[i], word, comparison.resultNamesB[i]};
    }
    table.writtenRows = r;
    return table;
}

}  // namespace orvanta::compare
