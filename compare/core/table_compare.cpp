#include "compare/core/table_compare.h"

#include <stdexcept>

#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "structure/text_compare.h"

namespace orvanta::compare {

using structure::Grid;

namespace {

constexpr std::uint16_t kOptPrimary = 1;

const structure::FieldInfo& FieldAt(const structure::TableStructure& own, std::uint16_t fieldNumber)
{
    // ReadTableStructure already refuses such numbers; this guards structures built elsewhere.
    if (fieldNumber == 0 || fieldNumber > own.fields.size())
        throw engine::EngineError::invalid("Field number " + std::to_string(fieldNumber) +
                                           " lies outside the field list of " + own.tableName);
    return own.fields[fieldNumber - 1];
}

}  // namespace

const char* PageName(Category category)
{
    switch (category) {
    case Category::Fields: return "Fields";
    case Category::Indices: return "Indices";
    case Category::RefIntegrity: return "Ref Integrity";
    case Category::ValidityChecks: return "Validity Checks";
    }
    return "";
}

KeyedItems& SideLists::of(Category category)
{
    switch (category) {
    case Category::Fields: return fields;
    case Category::Indices: return indices;
    case Category::RefIntegrity: return refInts;
    case Category::ValidityChecks: return valChecks;
    }
    throw std::logic_error("unknown category");
}

const KeyedItems& SideLists::of(Category category) const { return const_cast<SideLists*>(this)->of(category); }

std::string FieldKey(const structure::FieldInfo& field) { return field.name; }

std::string FieldSignature(const structure::FieldInfo& field)
{
    std::string sig = field.name + ", " + structure::FieldTypeName(field.type) + ", " + std::to_string(field.size);
    // A dBASE number's width and decimals are part of its type there (N5 and N9.3 differ).
    if (field.width) sig += ", " + structure::DeclaredSizeText(field);
    if (field.required) sig += ", Required";
    return sig;
}

std::string IndexKey(const structure::IndexInfo& index)
{
    if (index.name.empty() && (index.options & kOptPrimary)) return kPrimaryKey;
    return index.name;
}

std::string IndexSignature(const structure::IndexInfo& index)
{
    // The expression option adds nothing here; only the index dialog shows it.
    // A dBASE tag's key expression and FOR clause decide what it holds, as its fields do.
    return index.name + index.fields + structure::IndexOptionText(index.options, false) +
           structure::IndexExpressionText(index);
}

std::string RefIntKey(const structure::RefIntInfo& constraint) { return constraint.name; }

std::string FileNamePart(const std::string& path)
{
    // Paths written on Windows use backslashes and drive colons; ones written here use slashes.
    const auto cut = path.find_last_of("\\:/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string RefIntSignature(const structure::RefIntInfo& constraint, const structure::TableStructure& own)
{
    // The name is the key, not part of the signature: two constraints named differently but
    // alike in every property compare as the same once their keys match.
    return structure::RefIntKindText(constraint.kind) + FileNamePart(constraint.otherTablePath) +
           structure::RefIntRuleText(constraint.modifyRule) + structure::RefIntRuleText(constraint.deleteRule) +
           FieldAt(own, constraint.thisFields[0]).name + std::to_string(constraint.otherFields[0]);
}

std::string ValCheckKey(const structure::ValCheckInfo& check, const structure::TableStructure& own)
{
    return FieldAt(own, check.fieldNumber).name;
}

std::string ValCheckSignature(const structure::ValCheckInfo& check, const structure::TableStructure& own)
{
    std::string sig = FieldAt(own, check.fieldNumber).name;
    if (check.required) sig += "Yes";
    if (check.hasMinimum) sig += structure::ByteDumpText(check.minimum);
    if (check.hasMaximum) sig += structure::ByteDumpText(check.maximum);
    if (check.hasDefault) sig += structure::ByteDumpText(check.defaultValue);
    return sig;
}

SideLists CollectSideLists(const structure::TableStructure& side)
{
    SideLists lists;
    lists.notices = side.notices;
    for (const auto& f : side.fields) {
        lists.fields.keys.push_back(FieldKey(f));
        lists.fields.signatures.push_back(FieldSignature(f));
    }
    for (const auto& i : side.indices) {
        lists.indices.keys.push_back(IndexKey(i));
        lists.indices.signatures.push_back(IndexSignature(i));
    }
    for (const auto& c : side.constraints) {
        lists.refInts.keys.push_back(RefIntKey(c));
        lists.refInts.signatures.push_back(RefIntSignature(c, side));
    }
    for (const auto& v : side.checks) {
        lists.valChecks.keys.push_back(ValCheckKey(v, side));
        lists.valChecks.signatures.push_back(ValCheckSignature(v, side));
    }
    return lists;
}

SideLists CollectSideLists(const std::string& databaseName, const std::string& tableName, engine::Table& tbl)
{
    return CollectSideLists(structure::ReadTableStructure(databaseName, tableName, tbl));
}

Grid PrepareComparisonGrid(const std::string& aliasA, const std::string& aliasB)
{
    Grid grid;
    grid.resize(2, kFillColumns);
    grid.cell(kColKeyA, 0) = aliasA;
    grid.cell(kColWord, 0) = kComparisonHeader;
    grid.cell(kColKeyB, 0) = aliasB;
    return grid;
}

bool HeaderStaysFixed(Category category, const KeyedItems& a)
{
    return !a.keys.empty() || category == Category::RefIntegrity || category == Category::ValidityChecks;
}

void FillComparisonGrid(Grid& grid, Category category, const KeyedItems& a, const KeyedItems& b,
                        const std::function<void(const Grid&)>& redraw)
{
    grid.resize(grid.rowCount(), kFillColumns);
    // The first two grids take A's row count even when it cuts them to the header line; the other
    // two keep their empty second row then.
    const bool cutWhenEmpty = category == Category::Fields || category == Category::Indices;
    if (cutWhenEmpty || !a.keys.empty()) grid.resize(a.keys.size() + 1, kFillColumns);

    for (std::size_t i = 0; i < a.keys.size(); ++i) {
        grid.cell(kColKeyA, i + 1) = a.keys[i];
        grid.cell(kColWord, i + 1) = kNoMatchWord;
        grid.cell(kColSigA, i + 1) = a.signatures[i];
    }
    if (redraw) redraw(grid);
    for (std::size_t j = 0; j < b.keys.size(); ++j) {
        // Only the first A key equal ignoring case can take B's item; a later B item with the
        // same key overwrites the earlier one's cells and mark.
        const int k = structure::IndexOfText(a.keys, b.keys[j]);
        if (k < 0) {
            grid.rows.emplace_back(kFillColumns);
            auto& row = grid.rows.back();
            row[kColWord] = kNoMatchWord;
            row[kColKeyB] = b.keys[j];
            row[kColSigB] = b.signatures[j];
        } else {
            auto& row = grid.rows[static_cast<std::size_t>(k) + 1];
            row[kColKeyB] = b.keys[j];
            row[kColSigB] = b.signatures[j];
            row[kColWord] = row[kColSigB] == row[kColSigA] ? kSameWord : kDifferWord;
        }
        if (redraw) redraw(grid);
    }
}

void DropSignatureColumns(Grid& grid) { grid.resize(grid.rowCount(), kVisibleColumns); }

Grid ComparisonGrid(Category category, const std::string& aliasA, const std::string& aliasB, const KeyedItems& a,
                    const KeyedItems& b)
{
    Grid grid = PrepareComparisonGrid(aliasA, aliasB);
    FillComparisonGrid(grid, category, a, b);
    DropSignatureColumns(grid);
    return grid;
}

bool IsDifferenceWord(const std::string& word) { return word == kNoMatchWord || word == kDifferWord; }

bool KeysMatch(const Grid& grid, std::size_t row) { return grid.cell(kColKeyA, row) == grid.cell(kColKeyB, row); }

const char* NoMatchMessage(Category category)
{
    return category == Category::Indices ? "No match" : "No matching field";
}

bool TableComparison::anyDifference() const
{
    for (const auto& grid : grids)
        for (std::size_t r = 1; r < grid.rowCount(); ++r)
            if (IsDifferenceWord(grid.cell(kColWord, r))) return true;
    return false;
}

std::string AliasNameOf(const std::string& databaseName)
{
    const engine::Database* db = engine::Session::defaultSession().findDatabase(databaseName);
    return db ? db->aliasName() : std::string();
}

TableComparison CompareTable(const std::string& tableName, const std::string& databaseNameA,
                             const std::string& databaseNameB, const std::string& aliasA, const std::string& aliasB,
                             engine::Table& tbl)
{
    const SideLists a = CollectSideLists(databaseNameA, tableName, tbl);
    const SideLists b = CollectSideLists(databaseNameB, tableName, tbl);
    TableComparison result;
    result.tableName = tableName;
    result.notices = a.notices;
    result.notices.insert(result.notices.end(), b.notices.begin(), b.notices.end());
    for (Category c : kCategories) {
        result.grids[static_cast<std::size_t>(c)] = ComparisonGrid(c, aliasA, aliasB, a.of(c), b.of(c));
        result.headerFixed[static_cast<std::size_t>(c)] = HeaderStaysFixed(c, a.of(c));
    }
    return result;
}

std::vector<std::size_t> TableComparison::detailRows(Category category) const
{
    const Grid& g = grid(category);
    std::vector<std::size_t> rows;
    for (std::size_t r = headerFixed[static_cast<std::size_t>(category)] ? 1 : 0; r < g.rowCount(); ++r)
        if (KeysMatch(g, r)) rows.push_back(r);
    return rows;
}

}  // namespace orvanta::compare
