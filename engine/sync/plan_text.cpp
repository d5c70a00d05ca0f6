#include "engine/sync/plan_text.h"

namespace orvanta::engine {

std::string FieldText(const FieldSpec& f, bool paradox)
{
    std::string t(1, f.type);
    if (paradox) {
        if (f.type == 'A' || f.type == 'Y' || f.type == '#' || f.type == 'M' || f.type == 'F' ||
            ((f.type == 'B' || f.type == 'O' || f.type == 'G') && f.size))
            t += std::to_string(f.size);
    } else {
        if (f.type == 'C' || f.type == 'N' || f.type == 'F') {
            t += std::to_string(f.size);
            if (f.type != 'C' && f.decimals) t += "." + std::to_string(f.decimals);
        }
    }
    return t;
}

std::string IndexText(const IndexSpec& ix)
{
    std::string t;
    if (!ix.expression.empty()) {
        t = ix.expression;
    } else {
        for (std::size_t i = 0; i < ix.fields.size(); ++i) t += (i ? "; " : "") + ix.fields[i];
    }
    if (!ix.forExpression.empty()) t += ", for " + ix.forExpression;
    if (ix.unique) t += ", unique";
    if (ix.descending) t += ", descending";
    if (ix.caseInsensitive) t += ", case-insensitive";
    if (!ix.maintained) t += ", not maintained";
    return t;
}

std::string IndexName(const IndexSpec& ix)
{
    if (!ix.name.empty()) return ix.name;
    return ix.fields.empty() ? ix.expression : ix.fields[0];
}

std::string CheckText(const CheckSpec& c, FieldType type)
{
    std::vector<std::string> parts;
    if (c.required) parts.push_back("required");
    if (c.minimum) parts.push_back("minimum " + ValueText(*c.minimum, type));
    if (c.maximum) parts.push_back("maximum " + ValueText(*c.maximum, type));
    if (c.defaultValue) parts.push_back("default " + ValueText(*c.defaultValue, type));
    if (c.defaultTodayNow) parts.push_back("default today/now");
    if (!c.picture.empty()) parts.push_back("picture " + c.picture);
    std::string t;
    for (std::size_t i = 0; i < parts.size(); ++i) t += (i ? ", " : "") + parts[i];
    return t.empty() ? "none" : t;
}

std::string TableFormatName(TableFormat format)
{
    switch (format) {
    case TableFormat::Paradox7: return "Paradox 7";
    case TableFormat::Paradox5: return "Paradox 5";
    case TableFormat::Paradox4: return "Paradox 4";
    case TableFormat::Paradox35: return "Paradox 3.5";
    case TableFormat::Paradox3: return "Paradox 3.0";
    case TableFormat::DBase3: return "dBASE III";
    case TableFormat::DBase4: return "dBASE IV";
    case TableFormat::DBase7: return "dBASE 7";
    }
    return "?";
}

std::vector<std::string> SyncPlanLines(const TableSyncPlan& p)
{
    std::vector<std::string> out;
    for (const auto& c : p.changes) out.push_back("  " + c);
    if (!p.create && p.refusedWhy.empty())
        out.push_back("  records: " + std::to_string(p.records) +
                      (p.recordsDeleted ? ", " + std::to_string(p.recordsDeleted) + " marked deleted" : std::string()) +
                      " (" + std::to_string(p.recordsAffected) + " affected)");
    for (const auto& l : p.losses) out.push_back("  data loss: " + l);
    if (!p.refusedWhy.empty()) out.push_back("  refused: " + p.refusedWhy);
    if (p.refusalCount) {
        std::string head = "  refused: " + std::to_string(p.refusalCount) + " record(s) break A's rules";
        if (p.refusalCount > p.refusals.size())
            head += " (the first " + std::to_string(p.refusals.size()) + " listed)";
        out.push_back(head + ":");
        for (const auto& r : p.refusals)
            out.push_back("    " + r.table + '\t' + r.record + '\t' + r.field + '\t' + r.rule + '\t' + r.value);
    }
    return out;
}

}  // namespace orvanta::engine
