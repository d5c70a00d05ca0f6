#include "compare/core/drift.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "structure/text_compare.h"

namespace orvanta::compare {

using structure::FoldCase;

const char* DriftWord(DriftCell cell)
{
    switch (cell) {
    case DriftCell::Same: return "same";
    case DriftCell::Differ: return "differ";
    case DriftCell::Missing: return "missing";
    case DriftCell::Extra: return "extra";
    case DriftCell::Error: return "error";
    case DriftCell::Absent: break;
    }
    return "";
}

DriftCounts DriftMatrix::counts(std::size_t column) const
{
    DriftCounts c;
    for (const auto& row : cells) {
        switch (row[column]) {
        case DriftCell::Same: ++c.same; break;
        case DriftCell::Differ: ++c.differ; break;
        case DriftCell::Missing: ++c.missing; break;
        case DriftCell::Extra: ++c.extra; break;
        case DriftCell::Error: ++c.error; break;
        case DriftCell::Absent: break;
        }
    }
    return c;
}

bool DriftMatrix::anyDrift() const
{
    for (const auto& row : cells)
        for (DriftCell c : row)
            if (c != DriftCell::Same && c != DriftCell::Absent) return true;
    return false;
}

bool DriftMatrix::anyError() const
{
    for (const auto& row : cells)
        for (DriftCell c : row)
            if (c == DriftCell::Error) return true;
    return false;
}

DriftRun::DriftRun(const std::string& referenceDatabaseName, const std::vector<std::string>& referenceTables,
                   const SignatureReader& reader, int concurrentReads, std::vector<std::string>* notices)
    : referenceName_(referenceDatabaseName), referenceRows_(referenceTables), reader_(reader),
      concurrentReads_(concurrentReads)
{
    structure::SortTextList(referenceRows_);
    for (std::size_t i = 0; i < referenceRows_.size(); ++i) referenceRowOf_.emplace(referenceRows_[i], i);

    // Every copy needs (nearly) every table of the reference, so all are read now, on a few
    // threads, each exactly once.
    std::vector<ReadTable> read(referenceRows_.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < read.size();) {
            try {
                reader_(referenceName_, referenceRows_[i], read[i].lists);
            } catch (...) {
                read[i].error = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        const std::size_t n = std::min<std::size_t>(std::max(concurrentReads_, 1), read.size());
        for (std::size_t t = 1; t < n; ++t) threads.emplace_back(work);
        work();
    }
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Said once here, not again by every comparison that uses the table.
        if (notices) notices->insert(notices->end(), read[i].lists.notices.begin(), read[i].lists.notices.end());
        read[i].lists.notices.clear();
        referenceRead_.emplace(FoldCase(referenceRows_[i]), std::move(read[i]));
    }
}

std::vector<std::size_t> DriftRun::add(const std::string& label, const std::string& databaseName,
                                       const std::vector<std::string>& tables, const RunHooks& hooks,
                                       std::vector<DriftTableError>* tableErrors)
{
    std::mutex failedMutex;
    std::unordered_map<std::string, std::string> failed;  // folded table name -> first message
    const SignatureReader read = [&](const std::string& db, const std::string& table, SignatureLists& lists) {
        try {
            const auto stored = db == referenceName_ ? referenceRead_.find(FoldCase(table)) : referenceRead_.end();
            if (stored == referenceRead_.end()) {
                reader_(db, table, lists);
            } else {
                if (stored->second.error) std::rethrow_exception(stored->second.error);
                lists = stored->second.lists;
            }
        } catch (const std::exception& e) {
            if (!keepGoing_) throw;
            lists.clear();
            std::lock_guard lock(failedMutex);
            failed.emplace(FoldCase(table), e.what());
        }
    };
    DatabaseComparison result;
    RunDatabaseComparison(referenceRows_, tables, referenceName_, databaseName, result, hooks, read,
                          concurrentReads_);

    Column column;
    column.label = label;
    column.referenceCells.assign(referenceRows_.size(), DriftCell::Absent);
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < result.inBoth.size(); ++i) {
        const std::string& name = result.inBoth[i];
        DriftCell cell = result.resultWords[i] == kWordSame ? DriftCell::Same : DriftCell::Differ;
        if (auto f = failed.find(FoldCase(name)); f != failed.end()) {
            cell = DriftCell::Error;
            if (tableErrors) tableErrors->push_back({name, f->second});
        }
        const std::size_t row = referenceRowOf_.at(name);
        column.referenceCells[row] = cell;
        if (cell == DriftCell::Differ) differing.push_back(row);
    }
    for (const auto& name : result.onlyInA) column.referenceCells[referenceRowOf_.at(name)] = DriftCell::Missing;
    for (const auto& name : result.onlyInB) {
        const auto [it, added] = extraRowOf_.emplace(FoldCase(name), extraNames_.size());
        if (added) extraNames_.push_back(name);
        column.otherCells.emplace_back(it->second, DriftCell::Extra);
    }
    columns_.push_back(std::move(column));
    return differing;
}

void DriftRun::addFailed(const std::string& label, const std::string& why)
{
    Column column;
    column.label = label;
    column.failure = why;
    column.referenceCells.assign(referenceRows_.size(), DriftCell::Error);
    columns_.push_back(std::move(column));
}

DriftMatrix DriftRun::matrix() const
{
    DriftMatrix m;
    std::vector<std::string> others = extraNames_;
    structure::SortTextList(others);
    std::vector<std::size_t> rowOfExtra(extraNames_.size());
    for (std::size_t i = 0; i < others.size(); ++i)
        rowOfExtra[extraRowOf_.at(FoldCase(others[i]))] = referenceRows_.size() + i;

    m.tables = referenceRows_;
    m.tables.insert(m.tables.end(), others.begin(), others.end());
    m.referenceTables = referenceRows_.size();
    m.cells.assign(m.tables.size(), std::vector<DriftCell>(columns_.size(), DriftCell::Absent));
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        m.databases.push_back(column.label);
        m.failures.push_back(column.failure);
        for (std::size_t r = 0; r < column.referenceCells.size(); ++r) m.cells[r][c] = column.referenceCells[r];
        for (const auto& [extra, cell] : column.otherCells) m.cells[rowOfExtra[extra]][c] = cell;
        // A database that could not be compared may have had tables of its own: unknown.
        if (!column.failure.empty())
            for (std::size_t r = referenceRows_.size(); r < m.tables.size(); ++r) m.cells[r][c] = DriftCell::Error;
    }
    return m;
}

}  // namespace orvanta::compare
