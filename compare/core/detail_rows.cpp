#include "compare/core/detail_rows.h"

#include "structure/text_compare.h"

namespace orvanta::compare {

using structure::Grid;

namespace {

enum : std::uint16_t { kPrimary = 1, kUnique = 2, kDescending = 4, kCaseInsensitive = 8, kExpression = 16 };

const std::vector<std::string> kFieldRows{"Field Name", "Data Type", "Size", "Required", "Primary Key",
                                          "Field Number"};
const std::vector<std::string> kIndexRows{"Index Name", "Fields", "Expression", "Options"};
const std::vector<std::string> kRefIntRows{"Type", "Other Table", "Modify", "Delete", "Fields", "Other Fields"};
const std::vector<std::string> kValCheckRows{"Field Number", "Required", "Min", "Max", "Default", "Picture"};

DetailColumn EmptyColumn(Category category) { return DetailColumn(DetailPropertyNames(category).size()); }

void PutColumn(Grid& grid, std::size_t col, const DetailColumn& values)
{
    for (std::size_t i = 0; i < values.size() && i + 1 < grid.rowCount(); ++i) grid.cell(col, i + 1) = values[i];
}

const char* SameWordOf(Category c) { return c == Category::Indices ? kIndexSameWord : kDetailSameWord; }
const char* DifferWordOf(Category c) { return c == Category::Indices ? kIndexDifferWord : kDetailDifferWord; }

}  // namespace

const std::vector<std::string>& DetailPropertyNames(Category category)
{
    switch (category) {
    case Category::Fields: return kFieldRows;
    case Category::Indices: return kIndexRows;
    case Category::RefIntegrity: return kRefIntRows;
    case Category::ValidityChecks: return kValCheckRows;
    }
    return kFieldRows;
}

Grid DetailGridSetUp(Category category, const std::string& aliasA, const std::string& aliasB)
{
    const auto& names = DetailPropertyNames(category);
    Grid grid;
    grid.resize(names.size() + 1, kDetailColumns);
    for (std::size_t i = 0; i < names.size(); ++i) grid.cell(0, i + 1) = names[i];
    grid.cell(kDetailColA, 0) = aliasA;
    grid.cell(kDetailColWord, 0) = kComparisonHeader;
    grid.cell(kDetailColB, 0) = aliasB;
    return grid;
}

void MarkRows(Grid& grid, const std::string& same, const std::string& differ)
{
    for (std::size_t r = 1; r < grid.rowCount(); ++r) {
        const std::string& a = grid.cell(kDetailColA, r);
        const std::string& b = grid.cell(kDetailColB, r);
        grid.cell(kDetailColWord, r) = a != b ? differ : (a.empty() ? std::string() : same);
    }
}

DetailColumn FieldDetailColumn(const structure::TableStructure& side, const std::string& itemKey)
{
    DetailColumn col = EmptyColumn(Category::Fields);
    for (const auto& f : side.fields) {
        if (!structure::SameTextIgnoreCase(f.name, itemKey)) continue;
        col[0] = f.name;
        col[1] = structure::FieldTypeName(f.type);
        if (f.size != 0) col[2] = std::to_string(f.size);
        if (f.size == 0 && f.width != 0) col[2] = structure::DeclaredSizeText(f);  // a dBASE number
        col[3] = f.required ? "Yes" : "No";
        if (f.primaryKey == structure::PrimaryKey::Yes) col[4] = "Yes";
        if (f.primaryKey == structure::PrimaryKey::No) col[4] = "No";
        col[5] = std::to_string(f.position);
        break;
    }
    return col;
}

const structure::IndexInfo* SelectIndex(const structure::TableStructure& side, const std::string& itemKey)
{
    const structure::IndexInfo* found = nullptr;
    for (const auto& i : side.indices)
        if (structure::SameTextIgnoreCase(i.name, itemKey)) {
            found = &i;
            break;
        }
    if (itemKey == kPrimaryKey) found = side.indices.empty() ? nullptr : &side.indices.front();
    return found;
}

std::string IndexDetailOptionText(std::uint16_t options)
{
    std::string text;
    if (options & kPrimary) text += "Primary";
    if (options & kUnique) text += " Unique";
    if (options & kDescending) text += " Descending";
    if (options & kExpression) text += " Expression";
    if (options & kCaseInsensitive) text += " Case-Insensitive";
    return text;
}

DetailColumn IndexDetailColumn(const structure::IndexInfo* index)
{
    DetailColumn col = EmptyColumn(Category::Indices);
    if (!index) return col;
    col[0] = index->name;
    col[1] = index->fields;
    col[2] = structure::IndexExpressionText(*index);  // dBASE tags; empty for Paradox indexes
    col[3] = IndexDetailOptionText(index->options);
    return col;
}

DetailColumn RefIntDetailColumn(const structure::TableStructure& side, const std::string& itemKey,
                                const OtherFieldNamer& otherFirstFieldName)
{
    DetailColumn col = EmptyColumn(Category::RefIntegrity);
    for (const auto& c : side.constraints) {
        if (c.name != itemKey) continue;
        col[0] = structure::RefIntKindText(c.kind);
        col[1] = FileNamePart(c.otherTablePath);
        col[2] = structure::RefIntRuleText(c.modifyRule);
        col[3] = structure::RefIntRuleText(c.deleteRule);
        // Only the first field of each list names a constraint over several fields.
        const std::uint16_t first = c.thisFields[0];
        if (first >= 1 && first <= side.fields.size()) col[4] = side.fields[first - 1].name;
        col[5] = otherFirstFieldName(c);
        break;
    }
    return col;
}

DetailColumn ValCheckDetailColumn(const structure::TableStructure& side, const std::string& itemKey,
                                  const DefaultTextReader& defaultText)
{
    DetailColumn col = EmptyColumn(Category::ValidityChecks);
    for (const auto& v : side.checks) {
        if (v.fieldNumber == 0 || v.fieldNumber > side.fields.size()) continue;
        const auto& field = side.fields[v.fieldNumber - 1];
        if (field.name != itemKey) continue;
        const int position = v.fieldNumber - 1;
        col[0] = std::to_string(position);
        col[1] = v.required ? "Yes" : "No";
        // Min and Max show the field's own limits, not the check's stored bytes.
        if (v.hasMinimum) col[2] = structure::MinValueText(field);
        if (v.hasMaximum) col[3] = structure::MaxValueText(field);
        if (v.hasDefault) col[4] = defaultText(position, structure::ByteDumpText(v.defaultValue));
        break;  // row 6, "Picture", is never written
    }
    return col;
}

std::string DetailTitle(Category category, const std::string& itemKey, const structure::IndexInfo* indexOfB)
{
    switch (category) {
    case Category::Fields: return "Field " + itemKey;
    case Category::Indices:
        return indexOfB && (indexOfB->options & kPrimary) ? std::string("Primary Index") : "Index " + itemKey;
    case Category::RefIntegrity: return "Ref Int Name: " + itemKey;
    case Category::ValidityChecks: return "Field Name: " + itemKey;
    }
    return itemKey;
}

Grid DetailGrid(Category category, const std::string& aliasA, const std::string& aliasB, const DetailColumn& a,
                const DetailColumn& b)
{
    Grid grid = DetailGridSetUp(category, aliasA, aliasB);
    PutColumn(grid, kDetailColA, a);
    PutColumn(grid, kDetailColB, b);
    MarkRows(grid, SameWordOf(category), DifferWordOf(category));
    return grid;
}

namespace {

structure::TableStructure ReadSide(const DetailRequest& r, const std::string& databaseName, engine::Table& tbl)
{
    return structure::ReadTableStructure(databaseName, r.tableName, tbl);
}

}  // namespace

DetailResult LoadFieldDetail(const DetailRequest& r, engine::Table& tbl)
{
    const std::string aliasA = AliasNameOf(r.databaseNameA), aliasB = AliasNameOf(r.databaseNameB);
    const DetailColumn a = FieldDetailColumn(ReadSide(r, r.databaseNameA, tbl), r.itemKey);
    const DetailColumn b = FieldDetailColumn(ReadSide(r, r.databaseNameB, tbl), r.itemKey);
    tbl.close();  // the field dialog holds no table open while it is shown
    return {DetailTitle(Category::Fields, r.itemKey), DetailGrid(Category::Fields, aliasA, aliasB, a, b)};
}

DetailResult LoadIndexDetail(const DetailRequest& r, engine::Table& tbl)
{
    const std::string aliasA = AliasNameOf(r.databaseNameA), aliasB = AliasNameOf(r.databaseNameB);
    const auto sideA = ReadSide(r, r.databaseNameA, tbl);
    const DetailColumn a = IndexDetailColumn(SelectIndex(sideA, r.itemKey));
    const auto sideB = ReadSide(r, r.databaseNameB, tbl);
    const structure::IndexInfo* indexB = SelectIndex(sideB, r.itemKey);
    const DetailColumn b = IndexDetailColumn(indexB);
    return {DetailTitle(Category::Indices, r.itemKey, indexB), DetailGrid(Category::Indices, aliasA, aliasB, a, b)};
}

DetailResult LoadRefIntDetail(const DetailRequest& r, engine::Table& tbl, engine::Table& tblOther)
{
    const std::string aliasA = AliasNameOf(r.databaseNameA), aliasB = AliasNameOf(r.databaseNameB);
    auto column = [&](const std::string& databaseName) {
        const auto side = ReadSide(r, databaseName, tbl);
        return RefIntDetailColumn(side, r.itemKey, [&](const structure::RefIntInfo& c) {
            return structure::OtherFirstFieldName(c, databaseName, tblOther);
        });
    };
    const DetailColumn a = column(r.databaseNameA);
    const DetailColumn b = column(r.databaseNameB);
    return {DetailTitle(Category::RefIntegrity, r.itemKey),
            DetailGrid(Category::RefIntegrity, aliasA, aliasB, a, b)};
}

DetailResult LoadValCheckDetail(const DetailRequest& r, engine::Table& tbl)
{
    const std::string aliasA = AliasNameOf(r.databaseNameA), aliasB = AliasNameOf(r.databaseNameB);
    auto column = [&](const std::string& databaseName) {
        const auto side = ReadSide(r, databaseName, tbl);
        return ValCheckDetailColumn(side, r.itemKey, [&](int position, const std::string& dump) {
            return structure::DefaultValueText(tbl, position, dump);
        });
    };
    const DetailColumn a = column(r.databaseNameA);
    const DetailColumn b = column(r.databaseNameB);
    return {DetailTitle(Category::ValidityChecks, r.itemKey),
            DetailGrid(Category::ValidityChecks, aliasA, aliasB, a, b)};
}

DetailResult LoadDetail(Category category, const DetailRequest& request, engine::Table& tbl)
{
    switch (category) {
    case Category::Fields: return LoadFieldDetail(request, tbl);
    case Category::Indices: return LoadIndexDetail(request, tbl);
    case Category::RefIntegrity: {
        engine::Table other;
        return LoadRefIntDetail(request, tbl, other);
    }
    case Category::ValidityChecks: return LoadValCheckDetail(request, tbl);
    }
    return {};
}

}  // namespace orvanta::compare
