#include "compare/core/database_compare.h"

#include <unordered_map>
#include <unordered_set>

#include "engine/engine_error.h"
#include "engine/table.h"
#include "structure/text_compare.h"

namespace orvanta::compare {

using structure::FoldCase;

void SignatureLists::clear()
{
    fields.clear();
    indices.clear();
    refInts.clear();
    checks.clear();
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
        lists.fields.push_back(f.name + kFieldGap + structure::FieldTypeName(f.type) + std::to_string(f.size));

    // The expression bit adds nothing: two indexes that differ only in being expression indexes
    // already differ in their (empty) fields text.
    constexpr std::uint16_t kSignatureOptions = 1 | 2 | 4 | 8;
    for (const auto& x : table.indices)
        lists.indices.push_back(x.name + x.fields + structure::IndexOptionText(x.options & kSignatureOptions));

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

bool DatabaseComparison::allSame() const
{
    for (const auto& w : resultWords)
        if (w != kWordSame) return false;
    return true;
}

void RunDatabaseComparison(const std::vector<std::string>& tablesA, const std::vector<std::string>& tablesB,
                           const std::string& databaseNameA, const std::string& databaseNameB,
                           DatabaseComparison& result, const RunHooks& hooks, const SignatureReader& reader)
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

    SignatureLists a, b;
    for (const auto& name : result.inBoth) {
        if (hooks.tableStarted) {
            const auto key = FoldCase(name);
            hooks.tableStarted(name, rowsA.at(key), rowsB.at(key));
        }
        reader(databaseNameA, name, a);
        reader(databaseNameB, name, b);
        const bool same = LineSetsEqual(a.fields, b.fields) & LineSetsEqual(a.indices, b.indices) &
                          LineSetsEqual(a.refInts, b.refInts) & LineSetsEqual(a.checks, b.checks);
        result.resultNamesA.push_back(name);
        result.resultNamesB.push_back(name);
        result.resultWords.push_back(same ? kWordSame : kWordDiffer);
        if (hooks.tableFinished) hooks.tableFinished();
        if (hooks.cancelRequested && hooks.cancelRequested()) throw ECancelled();
    }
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
