#include "engine/model/schema_definition.h"

#include <cctype>
#include <ctime>

#include "engine/storage/file_source.h"

namespace orvanta::engine {

std::optional<TableFormat> WritableFormatOf(const TableSchema& s)
{
    const std::string& f = s.format;
    auto has = [&](const char* w) { return f.find(w) != std::string::npos; };
    if (has("Paradox")) {
        auto d = f.find_first_of("0123456789");
        if (d == std::string::npos) return std::nullopt;
        if (f.compare(d, 3, "3.0") == 0) return TableFormat::Paradox3;
        if (f.compare(d, 3, "3.5") == 0) return TableFormat::Paradox35;
        switch (f[d]) {
        case '7': case '8': case '9': return TableFormat::Paradox7;
        case '5': return TableFormat::Paradox5;
        case '4': return TableFormat::Paradox4;
        default:
            // "Paradox 10" and later write the 7 layout.
            if (f.compare(d, 2, "10") == 0) return TableFormat::Paradox7;
            return std::nullopt;
        }
    }
    if (has("dBASE")) {
        if (has("III")) return TableFormat::DBase3;
        if (has("IV") || has(" 5")) return TableFormat::DBase4;
        if (has(" 7") || has("VII")) return TableFormat::DBase7;
    }
    return std::nullopt;
}

TableDefinition StructureDefinitionOf(TableFile& file, TableFormat format)
{
    const TableSchema& s = file.schema();
    TableDefinition d;
    d.format = format;
    d.tableName = file.fileName();
    d.codePage = s.codePage;
    d.timestamp = static_cast<std::uint32_t>(::time(nullptr));
    d.storage = file.storageProperties();
    for (const auto& f : s.fields) {
        FieldSpec column;
        column.name = f.name;
        column.type = f.physType;
        column.decimals = f.decimals;
        // Paradox BCD keeps its decimals in the size and BLObs their declared size; everything
        // else its stored width.
        column.size = (IsParadoxFormat(format) && f.physType == '#') ? f.decimals : f.physSize;
        if (IsParadoxFormat(format) && IsBlobType(f.type)) column.size = f.size;
        d.fields.push_back(column);
        if (f.keyField) ++d.keyFields;
    }
    for (const auto& ix : s.indexes) {
        if (ix.options & ixPrimary) continue;
        IndexSpec index;
        index.name = ix.name;
        // The reader names a single-field .Xnn index after its field; the writer makes an .Xnn only
        // for an unnamed index, and a named one would come back as a composite .XGn.
        if (IsParadoxFormat(format)) {
            std::string ext = AsciiLower(Extension(ix.fileName));
            if (ext.size() == 3 && ext[0] == 'x' && std::isxdigit(static_cast<unsigned char>(ext[1])) &&
                std::isxdigit(static_cast<unsigned char>(ext[2])))
                index.name.clear();
        }
        if (ix.options & ixExpression) {
            index.expression = ix.expression;
        } else {
            index.fields = SplitIndexFields(ix.fields);
        }
        index.unique = ix.options & ixUnique;
        index.descending = ix.options & ixDescending;
        index.caseInsensitive = ix.options & ixCaseInsensitive;
        index.maintained = ix.maintained;
        index.forExpression = ix.forExpression;
        d.indexes.push_back(index);
    }
    return d;
}

std::vector<CheckSpec> CheckSpecsOf(const TableSchema& s)
{
    std::vector<CheckSpec> out;
    for (const auto& c : s.checks) {
        if (c.fieldNumber == 0 || c.fieldNumber > s.fields.size()) continue;
        const FieldDef& f = s.fields[c.fieldNumber - 1];
        CheckSpec check;
        check.field = f.name;
        check.required = c.required;
        if (c.hasMin) {
            Value v = ValueFromArea(c.minValue, f.type);
            if (!v.isNull()) check.minimum = v;
        }
        if (c.hasMax) {
            Value v = ValueFromArea(c.maxValue, f.type);
            if (!v.isNull()) check.maximum = v;
        }
        if (c.hasDefault) {
            if (AreaIsTodayNow(c.defaultValue, f.type)) {
                check.defaultTodayNow = true;
            } else if (!AreaIsBlank(c.defaultValue)) {
                Value v = ValueFromArea(c.defaultValue, f.type);
                if (!v.isNull()) check.defaultValue = v;
            }
            check.defaultBlank = !check.defaultTodayNow && !check.defaultValue;
        }
        check.picture = c.picture;
        out.push_back(check);
    }
    return out;
}

}  // namespace orvanta::engine
