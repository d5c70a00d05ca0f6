#pragma once
// One table compared between databases A and B in four categories. Each side's items are reduced
// to a list of keys and a parallel list of signatures; B's items are matched to A's by key (letter
// case ignored) and marked by comparing signatures exactly. The window, the CLI and the tests all
// build their grids here.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/table.h"
#include "structure/grid.h"
#include "structure/table_structure.h"

namespace orvanta::compare {

enum class Category { Fields, Indices, RefIntegrity, ValidityChecks };
inline constexpr std::array<Category, 4> kCategories{Category::Fields, Category::Indices, Category::RefIntegrity,
                                                     Category::ValidityChecks};

// The page a category is shown on: "Fields", "Indices", "Ref Integrity", "Validity Checks".
const char* PageName(Category category);

inline constexpr const char* kNoMatchWord = "<-no match->";
inline constexpr const char* kSameWord = "<--same-->";
inline constexpr const char* kDifferWord = "<-differ->";
inline constexpr const char* kComparisonHeader = "Comparison";
// The index key standing for an unnamed primary index.
inline constexpr const char* kPrimaryKey = "<primary>";

// Grid columns while filling; the two signature columns are dropped when the fill ends.
inline constexpr std::size_t kColKeyA = 0, kColWord = 1, kColKeyB = 2, kColSigA = 3, kColSigB = 4;
inline constexpr std::size_t kFillColumns = 5, kVisibleColumns = 3;

// One category of one side: keys[i] belongs to signatures[i].
struct KeyedItems {
    std::vector<std::string> keys;
    std::vector<std::string> signatures;
};

struct SideLists {
    KeyedItems fields, indices, refInts, valChecks;
    std::vector<std::string> notices;  // the side's TableStructure::notices

    KeyedItems& of(Category category);
    const KeyedItems& of(Category category) const;
};

std::string FieldKey(const structure::FieldInfo& field);
std::string FieldSignature(const structure::FieldInfo& field);
std::string IndexKey(const structure::IndexInfo& index);
std::string IndexSignature(const structure::IndexInfo& index);
std::string RefIntKey(const structure::RefIntInfo& constraint);
// Field names are looked up in `own`, the side's structure (its field list matches the open table's).
std::string RefIntSignature(const structure::RefIntInfo& constraint, const structure::TableStructure& own);
std::string ValCheckKey(const structure::ValCheckInfo& check, const structure::TableStructure& own);
std::string ValCheckSignature(const structure::ValCheckInfo& check, const structure::TableStructure& own);

// The text after the last backslash or colon of a constraint's other table path.
std::string FileNamePart(const std::string& path);

SideLists CollectSideLists(const structure::TableStructure& side);
// Reads the copy of `tableName` in `databaseName` through `tbl` (left open on it) and collects it.
SideLists CollectSideLists(const std::string& databaseName, const std::string& tableName, engine::Table& tbl);

// The header row and the column count of a freshly prepared grid (2 rows, 5 columns).
structure::Grid PrepareComparisonGrid(const std::string& aliasA, const std::string& aliasB);

// Fills a prepared grid from the two sides' lists and leaves it with 5 columns (the signatures
// still in columns 3 and 4). For Fields and Indices an A side without items cuts the grid to
// its header line; for the other two the grid then keeps one empty row under the header.
// `redraw`, when given, sees the grid after A's rows are written and again after each B item, so
// that a visible window can paint as it fills.
void FillComparisonGrid(structure::Grid& grid, Category category, const KeyedItems& a, const KeyedItems& b,
                        const std::function<void(const structure::Grid&)>& redraw = {});
// Whether the header line stays a fixed row after the fill: a Fields or Indices grid whose A side
// has no item loses it, so the header line becomes an ordinary, selectable row.
bool HeaderStaysFixed(Category category, const KeyedItems& a);
// Prepare + fill + drop the signature columns: the grid as the window finally shows it.
structure::Grid ComparisonGrid(Category category, const std::string& aliasA, const std::string& aliasB,
                               const KeyedItems& a, const KeyedItems& b);
// Keeps the first three columns.
void DropSignatureColumns(structure::Grid& grid);

// True when the comparison word in column 1 of `row` marks a difference.
bool IsDifferenceWord(const std::string& word);

// The test every Details handler makes on the current row: columns 0 and 2 equal byte for byte.
bool KeysMatch(const structure::Grid& grid, std::size_t row);
// The message shown when they do not: "No match" for indices, "No matching field" otherwise.
const char* NoMatchMessage(Category category);

struct TableComparison {
    std::string tableName;
    std::array<structure::Grid, 4> grids;  // by Category, three visible columns each
    std::vector<std::string> notices;      // A's, then B's
    // By Category: whether the header line stays a fixed row (HeaderStaysFixed). When it does
    // not, the window can select it and open a detail dialog from it like any row.
    std::array<bool, 4> headerFixed{true, true, true, true};

    // The rows of a category's grid the window's Details opens a dialog for: the selectable rows
    // whose keys match (KeysMatch), empty keys included.
    std::vector<std::size_t> detailRows(Category category) const;

    const structure::Grid& grid(Category category) const { return grids[static_cast<std::size_t>(category)]; }
    bool anyDifference() const;
};

// The alias name of the connection registered under `databaseName` in the default session; empty
// for a connection set up by directory or for a name no connection carries.
std::string AliasNameOf(const std::string& databaseName);

// The whole comparison of one table without a window, reading through `tbl` (left open on B's copy).
TableComparison CompareTable(const std::string& tableName, const std::string& databaseNameA,
                             const std::string& databaseNameB, const std::string& aliasA, const std::string& aliasB,
                             engine::Table& tbl);

}  // namespace orvanta::compare
