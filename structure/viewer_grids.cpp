#include "structure/viewer_grids.h"

#include "engine/storage/file_source.h"
#include "structure/table_structure.h"

namespace orvanta::structure {

namespace {

void SetRow(Grid& grid, std::size_t row, std::initializer_list<const char*> cells)
{
    std::size_t col = 0;
    for (const char* c : cells) grid.cell(col++, row) = c;
}

}  // namespace

ViewerContent::ViewerContent()
{
    fields.resize(5, 5);
    indices.resize(5, 3);
    refIntegrity.resize(5, 5);
    validity.resize(5, 6);
}

void FillViewerGrids(const std::string& databaseName, const std::string& tableName, engine::Table& tbl,
                     engine::Table& tblOther, ViewerContent& out)
{
    out = ViewerContent();

    Grid& fld = out.fields;
    fld.resize(fld.rowCount(), 5);
    SetRow(fld, 0, {"Field", "Data Type", "Size", "Required", "Primary Key"});

    const TableStructure s = ReadTableStructure(databaseName, tableName, tbl);

    out.name = tbl.tableName();
    out.notices = s.notices;
    out.fieldCount = s.fields.size();
    out.recordCount = tbl.recordCount();
    out.fieldCountText = "No. of fields: " + std::to_string(out.fieldCount);
    out.recordCountText = "Number of Records: " + std::to_string(out.recordCount);

    fld.resize(s.fields.size() + 2, 5);
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        const FieldInfo& f = s.fields[i];
        const std::size_t row = i + 1;
        fld.cell(0, row) = f.name;
        fld.cell(1, row) = FieldTypeName(f.type);
        fld.cell(2, row) = f.size != 0 ? std::to_string(f.size) : "";
        fld.cell(3, row) = f.required ? "Yes" : "";
        fld.cell(4, row) = f.primaryKey == PrimaryKey::Yes ? "Yes" : "";
    }

    Grid& ix = out.indices;
    ix.resize(s.indices.size() + 2, 3);
    SetRow(ix, 0, {"Index Name", "Fields", "Options"});
    for (std::size_t i = 0; i < s.indices.size(); ++i) {
        const IndexInfo& x = s.indices[i];
        ix.cell(0, i + 1) = x.name;
        ix.cell(1, i + 1) = x.fields;
        ix.cell(2, i + 1) = IndexOptionText(x.options);
    }

    Grid& ri = out.refIntegrity;
    ri.resize(2, 7);
    SetRow(ri, 0, {"Name", "Type", "Other Table", "Modify", "Delete", "Fields", "Other Fields"});
    for (std::size_t n = 1; n <= s.constraints.size(); ++n) {
        const RefIntInfo& r = s.constraints[n - 1];
        ri.resize(n + 1, 7);
        ri.cell(0, n) = r.name;
        ri.cell(1, n) = RefIntKindText(r.kind);
        ri.cell(2, n) = engine::FileNamePart(r.otherTablePath);
        ri.cell(3, n) = RefIntRuleText(r.modifyRule);
        ri.cell(4, n) = RefIntRuleText(r.deleteRule);
        ri.cell(5, n) = FirstFieldName(r.thisFields, tbl);
        ri.cell(6, n) = OtherFirstFieldName(r, tbl.databaseName(), tblOther);
    }

    Grid& val = out.validity;
    val.resize(val.rowCount(), 6);
    SetRow(val, 0, {"Field Number", "Field Name", "Required", "Min", "Max", "Default"});
    if (s.checks.size() >= 2) val.resize(s.checks.size() + 1, 6);
    for (std::size_t n = 1; n <= s.checks.size(); ++n) {
        const ValCheckInfo& c = s.checks[n - 1];
        const std::size_t p = c.fieldNumber - 1u;  // ReadTableStructure checked the range
        const FieldInfo& f = s.fields[p];
        val.cell(0, n) = std::to_string(p);
        val.cell(1, n) = f.name;
        val.cell(2, n) = c.required ? "Yes" : "";
        val.cell(3, n) = c.hasMinimum ? MinValueText(f) : "";
        val.cell(4, n) = c.hasMaximum ? MaxValueText(f) : "";
        val.cell(5, n) = c.hasDefault ? DefaultValueText(tbl, static_cast<int>(p), ByteDumpText(c.defaultValue)) : "";
    }
}

}  // namespace orvanta::structure
