#include "engine/check/table_check.h"

#include <set>

#include "engine/base/engine_error.h"
#include "engine/base/value.h"
#include "engine/check/paradox_check.h"
#include "engine/opener/table_opener.h"

namespace orvanta::engine::check {
namespace {

constexpr std::size_t kRowsPerRead = 512;

// The values of a record's linking fields as one text, empty when every one is blank (a dependent
// with blank link fields has no master to find).
std::string LinkKey(const Record& r, const TableSchema& s, const std::array<std::uint16_t, 16>& fields, std::uint16_t count)
{
    std::string key;
    bool blank = true;
    for (std::uint16_t i = 0; i < count && i < fields.size(); ++i) {
        const std::size_t f = fields[i];
        if (f < 1 || f > r.size() || f > s.fields.size()) return {};
        const Value& v = r[f - 1];
        blank = blank && v.isNull();
        // Numbers compare by value whatever their width: an I4 link field against an S field.
        key += ValueText(v, s.fields[f - 1].type == FieldType::Smallint ? FieldType::Integer : s.fields[f - 1].type);
        key += '\x1F';
    }
    return blank ? std::string() : key;
}

// Dependents without a master record: for each link this table holds as the dependent, every
// record whose linking fields are not blank must match a record of the master.
void CheckLinks(const std::shared_ptr<const FileSource>& source, TableFile& table, ProblemList& out)
{
    const TableSchema& s = table.schema();
    for (const auto& link : s.constraints) {
        if (link.kind != rintDependent) continue;
        const std::string masterName = FileNamePart(link.otherTable);
        const std::string kind = "records without a master in " + table.fileName() + " (link \"" + link.name + "\")";
        std::unique_ptr<TableFile> master;
        try {
            master = OpenTableFile(source, masterName);
        } catch (const EngineError& e) {
            out.add(kind, Problem{masterName, "", "link \"" + link.name + "\": the master table cannot be read: " + e.what(),
                                  Mend::Never});
            continue;
        }
        std::set<std::string> keys;
        const TableSchema& ms = master->schema();
        try {
            const std::uint64_t rows = master->rowCount();
            for (std::uint64_t first = 0; first < rows; first += kRowsPerRead)
                for (const Record& r : master->readRows(first, kRowsPerRead))
                    if (std::string k = LinkKey(r, ms, link.otherFields, link.fieldCount); !k.empty()) keys.insert(std::move(k));
            const std::uint64_t own = table.rowCount();
            for (std::uint64_t first = 0; first < own; first += kRowsPerRead) {
                const std::vector<Record> rows = table.readRows(first, kRowsPerRead);
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const std::string k = LinkKey(rows[i], s, link.thisFields, link.fieldCount);
                    if (k.empty() || keys.count(k)) continue;
                    std::string shown;
                    for (std::uint16_t j = 0; j < link.fieldCount; ++j) {
                        const std::size_t f = link.thisFields[j];
                        if (j) shown += ", ";
                        shown += s.fields[f - 1].name + " = " + ValueText(rows[i][f - 1], s.fields[f - 1].type);
                    }
                    out.add(kind, Problem{table.fileName(), Place("record", first + i + 1),
                                          "link \"" + link.name + "\": no record of " + master->fileName() + " has " + shown,
                                          Mend::Never});
                }
            }
        } catch (const EngineError& e) {
            out.add(kind, Problem{table.fileName(), "", "link \"" + link.name + "\" could not be checked: " + e.what(),
                                  Mend::Never});
        }
    }
}

bool IsDbase(const std::string& name) { return EqualsIgnoreAsciiCase(Extension(name), "dbf"); }

}  // namespace

const char* StatusName(TableStatus status)
{
    switch (status) {
    case TableStatus::Ok: return "ok";
    case TableStatus::Problems: return "problems";
    case TableStatus::Unreadable: return "unreadable";
    }
    return "unreadable";
}

bool IsDamageReason(const std::string& reason)
{
    // The drivers' own words for files that contradict each other (paradox/px_editor.cpp,
    // dbase/dbase_table.cpp) and the engine's message for a damaged file.
    for (const char* word : {"is missing", "is damaged", "does not match the table", "shorter than its header",
                             "needing a rebuild", "Damaged "})
        if (reason.find(word) != std::string::npos) return true;
    return false;
}

TableReport CheckTable(const std::shared_ptr<const FileSource>& source, const std::string& storedName,
                       const std::string& spillDirectory)
{
    TableReport report;
    report.table = storedName;
    ProblemList problems;
    try {
        if (IsDbase(storedName)) CheckDbaseTable(source, storedName, spillDirectory, problems);
        else CheckParadoxTable(source, storedName, spillDirectory, problems);
    } catch (const EngineError& e) {
        // Only the table's own header stops the check: nothing else can be read without it.
        report.status = TableStatus::Unreadable;
        report.couldNotRun = e.kind() != ErrorKind::Damaged;
        report.problems.push_back(Problem{storedName, "header", e.what(), Mend::Never});
        return report;
    }
    // What the engine's own reader makes of the table: a table it refuses is never sound, whatever
    // the checks above made of its parts.
    try {
        std::unique_ptr<TableFile> table = OpenTableFile(source, storedName);
        CheckLinks(source, *table, problems);
    } catch (const EngineError& e) {
        if (problems.empty()) problems.add("reading " + storedName, Problem{storedName, "", e.what(), Mend::Never});
    }
    report.problems = problems.take();
    report.status = report.problems.empty() ? TableStatus::Ok : TableStatus::Problems;
    return report;
}

}  // namespace orvanta::engine::check
