#pragma once
// What the four detail dialogs show: one field, index, referential integrity constraint or
// validity check of one table in A (column 1) and B (column 3), one property per row, each row
// marked in column 2. The dialogs, the CLI and the tests all build their grids here.
#include <functional>
#include <string>
#include <vector>

#include "compare/core/table_compare.h"
#include "engine/access/table.h"
#include "structure/grid.h"
#include "structure/table_structure.h"

namespace orvanta::compare {

// Comparison words of the field, referential integrity and validity check dialogs ...
inline constexpr const char* kDetailSameWord = "<-- same -->";
inline constexpr const char* kDetailDifferWord = "<-- differ -->";
// ... and of the index dialog.
inline constexpr const char* kIndexSameWord = "<--Same-->";
inline constexpr const char* kIndexDifferWord = "<-different->";

inline constexpr std::size_t kDetailColumns = 4;
inline constexpr std::size_t kDetailColA = 1, kDetailColWord = 2, kDetailColB = 3;

// The property names of each dialog, rows 1 onwards.
const std::vector<std::string>& DetailPropertyNames(Category category);

// The grid set-up shared by the dialogs: one row per property plus the header row, 4 columns,
// property names in column 0, header cells alias A / "Comparison" / alias B.
structure::Grid DetailGridSetUp(Category category, const std::string& aliasA, const std::string& aliasB);

// Marks every row from 1 on: `differ` where columns 1 and 3 differ byte for byte, `same` where
// they are equal and not empty, nothing where both are empty.
void MarkRows(structure::Grid& grid, const std::string& same, const std::string& differ);

// One side's values for rows 1 onwards; all empty when the item is not found on that side.
using DetailColumn = std::vector<std::string>;

// Field: the first field whose name equals itemKey ignoring case.
DetailColumn FieldDetailColumn(const structure::TableStructure& side, const std::string& itemKey);

// Index: the first index whose name equals itemKey ignoring case; for itemKey "<primary>"
// (exactly) the first index of the list, whatever its name. nullptr when none.
const structure::IndexInfo* SelectIndex(const structure::TableStructure& side, const std::string& itemKey);
// The index dialog's own order of option words: " Expression" comes before " Case-Insensitive".
std::string IndexDetailOptionText(std::uint16_t options);
DetailColumn IndexDetailColumn(const structure::IndexInfo* index);

// Referential integrity: the first constraint whose name equals itemKey exactly. Naming the first
// field of the other table needs that table opened, which `otherFirstFieldName` does.
using OtherFieldNamer = std::function<std::string(const structure::RefIntInfo&)>;
DetailColumn RefIntDetailColumn(const structure::TableStructure& side, const std::string& itemKey,
                                const OtherFieldNamer& otherFirstFieldName);

// Validity check: the first check whose field's name equals itemKey exactly. The default value's
// text comes from the open table (a blank record), which `defaultText` reads.
using DefaultTextReader = std::function<std::string(int position, const std::string& dumpText)>;
DetailColumn ValCheckDetailColumn(const structure::TableStructure& side, const std::string& itemKey,
                                  const DefaultTextReader& defaultText);

// The title labels: "Field NAME", "Index NAME" (or "Primary Index" when B's index is primary),
// "Ref Int Name: NAME", "Field Name: NAME".
std::string DetailTitle(Category category, const std::string& itemKey, const structure::IndexInfo* indexOfB = nullptr);

// Setup + both columns + MarkRows with the category's words.
structure::Grid DetailGrid(Category category, const std::string& aliasA, const std::string& aliasB,
                           const DetailColumn& a, const DetailColumn& b);

// The inputs every detail dialog receives from the comparison window.
struct DetailRequest {
    std::string tableName;
    std::string databaseNameA = "DB1";
    std::string databaseNameB = "DB2";
    std::string itemKey;
};

struct DetailResult {
    std::string title;
    structure::Grid grid;
};

// Reads the item afresh from both databases, A first. `tbl` is left open on B's copy (the field
// dialog closes its own afterwards); `tblOther` serves the constraint's other table and is left
// closed. Engine failures propagate.
DetailResult LoadFieldDetail(const DetailRequest& request, engine::Table& tbl);
DetailResult LoadIndexDetail(const DetailRequest& request, engine::Table& tbl);
DetailResult LoadRefIntDetail(const DetailRequest& request, engine::Table& tbl, engine::Table& tblOther);
DetailResult LoadValCheckDetail(const DetailRequest& request, engine::Table& tbl);
// Dispatches on the category (a scratch table serves as `tblOther`).
DetailResult LoadDetail(Category category, const DetailRequest& request, engine::Table& tbl);

}  // namespace orvanta::compare
