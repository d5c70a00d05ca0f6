#include "structure/table_structure.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"

namespace orvanta::structure {

namespace {

using engine::EngineError;
using engine::FieldType;

constexpr std::uint16_t T(FieldType t) { return static_cast<std::uint16_t>(t); }

// The locale's decimal separator. Numbers are formatted locale-free (to_chars) and the point is
// swapped afterwards, so LC_NUMERIC is the only global state these renderers read.
std::string DecimalSeparator()
{
    const std::lconv* lc = std::localeconv();
    if (lc == nullptr || lc->decimal_point == nullptr || lc->decimal_point[0] == '\0') return ".";
    return lc->decimal_point;
}

std::string WithSeparator(std::string text, const std::string& sep)
{
    if (sep == ".") return text;
    auto dot = text.find('.');
    if (dot != std::string::npos) text.replace(dot, 1, sep);
    return text;
}

std::string IntegerText(double v)
{
    // The integer family holds 32-bit values; anything else came from a damaged area.
    if (std::isnan(v)) return "0";
    double c = std::clamp(v, double(std::numeric_limits<std::int32_t>::min()),
                          double(std::numeric_limits<std::int32_t>::max()));
    return std::to_string(static_cast<std::int32_t>(c));
}

// Currency is a fixed-point amount with four decimals: round there, then drop trailing zeros.
// Going through a scaled integer keeps 0.1 + 0.2 style noise out of the text.
std::string CurrencyText(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e14) return engine::DoubleText(v, 15);
    long long scaled = std::llround(v * 10000.0);
    bool negative = scaled < 0;
    unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(scaled)
                                      : static_cast<unsigned long long>(scaled);
    std::string text = (negative ? "-" : "") + std::to_string(mag / 10000);
    unsigned frac = static_cast<unsigned>(mag % 10000);
    if (frac != 0) {
        std::string digits = std::to_string(frac);
        digits.insert(0, 4 - digits.size(), '0');
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text;
}


PrimaryKey PrimaryKeyTest(const engine::FieldDef& field, engine::Table& table)
{
    if (!field.keyField) return PrimaryKey::None;
    int pos = table.indexDefIndex("");
    if (pos < 0) return PrimaryKey::None;
    return (table.indexDefs()[static_cast<std::size_t>(pos)].options & engine::ixPrimary) ? PrimaryKey::Yes
                                                                                         : PrimaryKey::No;
}

void RequireField(std::uint16_t number, std::size_t fieldCount, const std::string& what, const std::string& path)
{
    if (number == 0 || number > fieldCount)
        throw EngineError::invalid(what + " names field number " + std::to_string(number) +
                                   ", outside the field list (" + std::to_string(fieldCount) + " fields): " + path);
}

// Closes a table object on every way out, so the other table never stays open.
struct CloseOnExit {
    engine::Table& table;
    ~CloseOnExit() { table.close(); }
};

}  // namespace

bool IsIntegerFamily(std::uint16_t type)
{
    return type == T(FieldType::Smallint) || type == T(FieldType::Integer) || type == T(FieldType::Word) ||
           type == T(FieldType::AutoInc);
}
bool IsCurrency(std::uint16_t type) { return type == T(FieldType::Currency); }
bool IsFloatFamily(std::uint16_t type) { return type == T(FieldType::Float) || type == T(FieldType::Currency); }
bool IsDateTimeFamily(std::uint16_t type)
{
    return type == T(FieldType::Date) || type == T(FieldType::Time) || type == T(FieldType::DateTime);
}

TableStructure ReadTableStructure(const std::string& databaseName, const std::string& tableName,
                                  engine::Table& table)
{
    table.close();
    table.setDatabaseName(databaseName);
    table.setTableName(tableName);
    table.refreshIndexDefs();
    table.open();

    TableStructure s;
    s.databaseName = databaseName;
    s.tableName = tableName;
    s.notices = table.takeRecoveryNotices();
    for (const auto& n : table.file().schema().notices) s.notices.push_back(n);

    const auto& defs = table.fieldDefs();
    const bool paradox = table.file().schema().format.rfind("Paradox", 0) == 0;
    s.fields.reserve(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const engine::FieldDef& d = defs[i];
        FieldInfo f;
        f.name = d.name;
        f.type = T(d.type);
        f.size = d.size;
        f.required = d.required;
        f.position = static_cast<int>(i);
        f.keyField = d.keyField;
        f.primaryKey = PrimaryKeyTest(d, table);
        f.minValue = table.fieldMinValue(i);
        f.maxValue = table.fieldMaxValue(i);
        if (!paradox && (d.physType == 'N' || d.physType == 'F')) {
            f.width = d.physSize;
            f.decimals = d.decimals;
        }
        s.fields.push_back(std::move(f));
    }

    for (const engine::IndexDef& d : table.indexDefs()) {
        IndexInfo x;
        x.name = d.name;
        x.fields = d.fields;
        x.options = d.options;
        if (d.options & engine::ixExpression) x.expression = d.expression;
        x.forClause = d.forExpression;
        s.indices.push_back(std::move(x));
    }

    const engine::CursorProps props = table.cursorProperties();
    const std::string path = table.file().path();

    for (std::uint16_t n = 1; n != 0 && n <= props.refIntegrity; ++n) {
        engine::RefIntDesc d = table.refIntDescriptor(n);
        RefIntInfo r;
        r.name = d.name;
        r.kind = d.kind;
        r.otherTablePath = d.otherTable;
        r.modifyRule = d.modifyRule;
        r.deleteRule = d.deleteRule;
        r.fieldCount = d.fieldCount;
        r.thisFields = d.thisFields;
        r.otherFields = d.otherFields;
        // Only this table's numbers can be checked here; the other table's are checked when it
        // is opened to name them. The first entry is always used, even with a count of 0.
        std::size_t used = std::clamp<std::size_t>(d.fieldCount, 1, r.thisFields.size());
        for (std::size_t k = 0; k < used; ++k)
            RequireField(r.thisFields[k], s.fields.size(), "Referential integrity constraint '" + r.name + "'", path);
        s.constraints.push_back(std::move(r));
    }

    for (std::uint16_t n = 1; n != 0 && n <= props.validityChecks; ++n) {
        engine::ValCheckDesc d = table.valCheckDescriptor(n);
        RequireField(d.fieldNumber, s.fields.size(), "Validity check " + std::to_string(n), path);
        ValCheckInfo c;
        c.fieldNumber = d.fieldNumber;
        c.required = d.required;
        c.hasMinimum = d.hasMin;
        c.hasMaximum = d.hasMax;
        c.hasDefault = d.hasDefault;
        c.minimum = d.minValue;
        c.maximum = d.maxValue;
        c.defaultValue = d.defaultValue;
        s.checks.push_back(c);
    }
    return s;
}

std::string FieldTypeName(std::uint16_t type)
{
    static const char* const names[22] = {
        "Unknown", "String", "Smallint", "Integer", "Word",     "Boolean",    "Float",    "Currency",
        "BCD",     "Date",   "Time",     "DateTime", "Bytes",   "VarBytes",   "AutoInc",  "Blob",
        "Memo",    "Graphic", "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary",
    };
    if (type < 22) return names[type];
    return "Type " + std::to_string(type);
}

std::string RefIntKindText(std::int32_t kind)
{
    switch (kind) {
    case engine::rintMaster: return "Master";
    case engine::rintDependent: return "Dependent";
    default: return {};
    }
}

std::string RefIntRuleText(std::int32_t rule)
{
    switch (rule) {
    case engine::rintRestrict: return "Restrict";
    case engine::rintCascade: return "Cascade";
    default: return {};
    }
}

std::string FirstFieldName(const std::array<std::uint16_t, 16>& fieldNumbers, engine::Table& openTable)
{
    const auto& defs = openTable.fieldDefs();
    RequireField(fieldNumbers[0], defs.size(), "Referential integrity constraint", openTable.file().path());
    return defs[fieldNumbers[0] - 1u].name;
}

std::string OtherFirstFieldName(const RefIntInfo& constraint, const std::string& databaseName, engine::Table& other)
{
    other.close();
    CloseOnExit closer{other};
    other.setDatabaseName(databaseName);
    other.setTableName(engine::FileNamePart(constraint.otherTablePath));
    other.open();
    return FirstFieldName(constraint.otherFields, other);
}

std::string ByteDumpText(const std::array<std::uint8_t, 256>& bytes)
{
    std::string text;
    text.reserve(256 * 4);
    for (std::uint8_t b : bytes) {
        text += ' ';
        text += std::to_string(b);
    }
    return text;
}

std::string LimitValueText(std::uint16_t type, double value, const std::string& decimalSeparator)
{
    if (IsIntegerFamily(type)) return IntegerText(value);
    if (IsCurrency(type)) return WithSeparator(CurrencyText(value), decimalSeparator);
    if (IsFloatFamily(type)) return WithSeparator(engine::DoubleText(value, 15), decimalSeparator);
    return {};
}

std::string MinValueText(const FieldInfo& field) { return LimitValueText(field.type, field.minValue, DecimalSeparator()); }
std::string MaxValueText(const FieldInfo& field) { return LimitValueText(field.type, field.maxValue, DecimalSeparator()); }

std::string DefaultValueText(engine::Table& openTable, int position, const std::string& dumpText)
{
    openTable.append();
    std::string text;
    try {
        if (position < 0) throw EngineError::invalid("Field number " + std::to_string(position) + " out of range");
        text = openTable.fieldText(static_cast<std::size_t>(position));
    } catch (...) {
        openTable.cancel();
        throw;
    }
    openTable.cancel();

    const std::uint16_t type = T(openTable.fieldDefs()[static_cast<std::size_t>(position)].type);
    if (IsDateTimeFamily(type)) {
        auto startsWith = [&](const char* prefix) { return dumpText.rfind(prefix, 0) == 0; };
        if (type == T(FieldType::Date) && startsWith(" 0 0 0 128")) return "TODAY";
        if (type == T(FieldType::Time) && startsWith(" 0 0 0 128")) return "NOW";
        if (type == T(FieldType::DateTime) && startsWith(" 0 0 0")) return "NOW";
    }
    return text;
}

std::string DeclaredSizeText(const FieldInfo& field)
{
    if (field.width == 0) return {};
    std::string text = std::to_string(field.width);
    if (field.decimals) text += "." + std::to_string(field.decimals);
    return text;
}

std::string IndexExpressionText(const IndexInfo& index)
{
    std::string text = index.expression;
    if (!index.forClause.empty()) text += (text.empty() ? "FOR " : " FOR ") + index.forClause;
    return text;
}

std::string IndexOptionText(std::uint16_t options, bool withExpression)
{
    std::string text;
    if (options & engine::ixPrimary) text += "Primary";
    if (options & engine::ixUnique) text += " Unique";
    if (options & engine::ixDescending) text += " Descending";
    if (options & engine::ixCaseInsensitive) text += " Case-Insensitive";
    if (withExpression && (options & engine::ixExpression)) text += " Expression";
    return text;
}

}  // namespace orvanta::structure
