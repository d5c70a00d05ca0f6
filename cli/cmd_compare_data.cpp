#include <unistd.h>

#include <charconv>
#include <chrono>
#include <iostream>

#include "cli/commands.h"
#include "cli/output.h"
#include "compare/data/data_compare.h"
#include "engine/access/session.h"

namespace orvanta::cli {
namespace {

using compare::data::DifferenceKind;

// "Comparing records: 42%" on a terminal's stderr once the run is worth watching.
class TerminalProgress {
public:
    TerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    ~TerminalProgress()
    {
        if (drawn_) std::cerr << "\r\033[K" << std::flush;
    }
    bool report(std::uint64_t done, std::uint64_t total)
    {
        if (!enabled_ || total == 0) return true;
        const auto now = Clock::now();
        if (now - start_ < std::chrono::milliseconds(500) || now - lastDraw_ < std::chrono::milliseconds(100))
            return true;
        lastDraw_ = now;
        drawn_ = true;
        std::cerr << "\rComparing records: " << done * 100 / total << '%' << std::flush;
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_ = Clock::now(), lastDraw_{};
};

std::vector<std::string> KeyOption(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name.empty()) throw UsageError("option '--key' needs field names separated by commas");
        names.push_back(name);
        if (comma == std::string::npos) return names;
        start = comma + 1;
    }
}

std::size_t LimitOption(const std::string& text)
{
    std::size_t n = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw UsageError("option '--limit' needs a whole number (0 for all), not '" + text + "'");
    return n;
}

const char* BasisWord(compare::data::MatchBasis basis)
{
    switch (basis) {
    case compare::data::MatchBasis::PrimaryKey: return "primaryKey";
    case compare::data::MatchBasis::GivenKey: return "key";
    case compare::data::MatchBasis::UniqueIndex: return "uniqueIndex";
    case compare::data::MatchBasis::Position: return "position";
    }
    return "";
}

void JsonStrings(JsonWriter& j, const std::vector<std::string>& texts)
{
    j.beginArray();
    for (const auto& t : texts) j.value(t);
    j.endArray();
}

void WriteJson(std::ostream& out, const std::string& tableName, const compare::data::CompareResult& r,
               const compare::data::SpoolingSink& sink)
{
    const auto& plan = r.plan;
    JsonWriter j(out);
    j.beginObject();
    j.key("table");
    j.value(tableName);
    j.key("matchedBy");
    j.value(plan.basisText);
    j.key("basis");
    j.value(BasisWord(plan.basis));
    j.key("key");
    JsonStrings(j, plan.keyNames);
    j.key("fields");
    j.beginArray();
    for (const auto& f : plan.fields) j.value(f.nameA);
    j.endArray();
    j.key("fieldsOnlyInA");
    JsonStrings(j, plan.onlyInA);
    j.key("fieldsOnlyInB");
    JsonStrings(j, plan.onlyInB);
    j.key("counts");
    j.beginObject();
    j.key("onlyInA");
    j.value(r.counts.onlyInA);
    j.key("onlyInB");
    j.value(r.counts.onlyInB);
    j.key("changed");
    j.value(r.counts.changed);
    j.key("same");
    j.value(r.counts.same);
    j.key("duplicateKeys");
    j.value(r.counts.duplicateKeys);
    j.endObject();
    for (DifferenceKind kind : {DifferenceKind::OnlyInA, DifferenceKind::OnlyInB}) {
        j.key(kind == DifferenceKind::OnlyInA ? "onlyInA" : "onlyInB");
        j.beginArray();
        sink.forEach(kind, [&](const compare::data::Difference& d) {
            j.beginObject();
            j.key("key");
            JsonStrings(j, d.key);
            j.key("values");
            JsonStrings(j, kind == DifferenceKind::OnlyInA ? d.valuesA : d.valuesB);
            j.endObject();
        });
        j.endArray();
    }
    j.key("changed");
    j.beginArray();
    sink.forEach(DifferenceKind::Changed, [&](const compare::data::Difference& d) {
        j.beginObject();
        j.key("key");
        JsonStrings(j, d.key);
        j.key("fields");
        j.beginArray();
        for (std::size_t p : d.changed) {
            j.beginObject();
            j.key("field");
            j.value(plan.fields[p].nameA);
            j.key("a");
            j.value(d.valuesA[p]);
            j.key("b");
            j.value(d.valuesB[p]);
            j.endObject();
        }
        j.endArray();
        j.endObject();
    });
    j.endArray();
    j.key("duplicateKeys");
    j.beginArray();
    sink.forEach(DifferenceKind::DuplicateKey, [&](const compare::data::Difference& d) {
        j.beginObject();
        j.key("key");
        JsonStrings(j, d.key);
        j.key("recordsInA");
        j.value(d.countA);
        j.key("recordsInB");
        j.value(d.countB);
        j.endObject();
    });
    j.endArray();
    j.endObject();
}

// One line of cells joined by tabs; tabs and line breaks inside a cell become blanks.
void Line(std::ostream& out, const std::vector<std::string>& cells)
{
    structure::Grid g;
    g.rows.push_back(cells);
    WriteTabRows(out, g);
}

void WriteText(std::ostream& out, const std::string& tableName, const compare::data::CompareResult& r,
               const compare::data::SpoolingSink& sink)
{
    const auto& plan = r.plan;
    auto joined = [](const std::vector<std::string>& names) {
        std::string s;
        for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
        return s;
    };
    Line(out, {"Table", tableName});
    Line(out, {"Matched by", plan.basisText});
    Line(out, {"Fields only in A", joined(plan.onlyInA)});
    Line(out, {"Fields only in B", joined(plan.onlyInB)});
    Line(out, {"Only in A", std::to_string(r.counts.onlyInA)});
    Line(out, {"Only in B", std::to_string(r.counts.onlyInB)});
    Line(out, {"Changed", std::to_string(r.counts.changed)});
    Line(out, {"Same", std::to_string(r.counts.same)});
    Line(out, {"Duplicate keys", std::to_string(r.counts.duplicateKeys)});

    std::vector<std::string> fieldNames;
    for (const auto& f : plan.fields) fieldNames.push_back(f.nameA);
    for (DifferenceKind kind : {DifferenceKind::OnlyInA, DifferenceKind::OnlyInB}) {
        if (sink.kept(kind) == 0) continue;
        out << '\n' << (kind == DifferenceKind::OnlyInA ? "Only in A" : "Only in B") << '\n';
        Line(out, fieldNames);
        sink.forEach(kind, [&](const compare::data::Difference& d) {
            Line(out, kind == DifferenceKind::OnlyInA ? d.valuesA : d.valuesB);
        });
    }
    if (sink.kept(DifferenceKind::Changed) > 0) {
        out << "\nChanged\n";
        std::vector<std::string> header = plan.keyNames;
        header.insert(header.end(), {"Field", "A", "B"});
        Line(out, header);
        sink.forEach(DifferenceKind::Changed, [&](const compare::data::Difference& d) {
            for (std::size_t p : d.changed) {
                std::vector<std::string> cells = d.key;
                cells.insert(cells.end(), {plan.fields[p].nameA, d.valuesA[p], d.valuesB[p]});
                Line(out, cells);
            }
        });
    }
    if (sink.kept(DifferenceKind::DuplicateKey) > 0) {
        out << "\nDuplicate keys\n";
        std::vector<std::string> header = plan.keyNames;
        header.insert(header.end(), {"Records in A", "Records in B"});
        Line(out, header);
        sink.forEach(DifferenceKind::DuplicateKey, [&](const compare::data::Difference& d) {
            std::vector<std::string> cells = d.key;
            cells.insert(cells.end(), {std::to_string(d.countA), std::to_string(d.countB)});
            Line(out, cells);
        });
    }
}

int CompareData(const Invocation& in, std::ostream& out)
{
    compare::data::CompareOptions options;
    if (in.has("key")) options.keyFields = KeyOption(in.value("key"));
    const std::size_t limit = in.has("limit") ? LimitOption(in.value("limit")) : 100;

    engine::Database db1("DB1"), db2("DB2");
    ConnectDatabase(db1, in.args[0], in);
    ConnectDatabase(db2, in.args[1], in);
    const std::string& tableName = in.args[2];

    // Listed differences wait in temporary files until the counts are printed before them.
    compare::data::SpoolingSink sink(limit);
    TerminalProgress progress;
    const auto result = compare::data::CompareTableData(
        db1.databaseName(), db2.databaseName(), tableName, options, sink,
        [&](std::uint64_t done, std::uint64_t total) { return progress.report(done, total); });

    if (in.has("json"))
        WriteJson(out, tableName, result, sink);
    else
        WriteText(out, tableName, result, sink);
    if (result.counts.duplicateKeys > 0)
        std::cerr << "orvanta-cli: " << result.counts.duplicateKeys
                  << (result.counts.duplicateKeys == 1 ? " key is" : " keys are")
                  << " held by more than one record on a side; those records were not compared (--key can name "
                     "fields that tell them apart)\n";
    return result.counts.anyDifference() ? kExitDifferences : kExitOk;
}

CommandRegistrar registrar({
    .name = "compare-data",
    .summary = "Compare the records of one table between two databases: which are only in A, only in B, "
               "changed, or the same. Exit 0 when every record is the same, 1 when any differs, 2 when the "
               "comparison cannot be made.",
    .arguments = "DATABASE_A DATABASE_B TABLE",
    .minArgs = 3,
    .maxArgs = 3,
    .options =
        {
            {"key", 0, "FIELD,...",
             "Match records by these fields (names as either side spells them, letter case ignored). Without "
             "it: the primary key of a keyed Paradox copy, else a unique index or tag both copies have on the "
             "same fields, else the record's position."},
            {"limit", 0, "N", "Print at most N records of each kind (default 100; 0 prints all)."},
            {"json", 0, nullptr,
             "Print one JSON document: {\"table\", \"matchedBy\", \"basis\", \"key\", \"fields\", "
             "\"fieldsOnlyInA\", \"fieldsOnlyInB\", \"counts\": {\"onlyInA\", \"onlyInB\", \"changed\", "
             "\"same\", \"duplicateKeys\"}, \"onlyInA\"/\"onlyInB\": [{\"key\", \"values\"}], "
             "\"changed\": [{\"key\", \"fields\": [{\"field\", \"a\", \"b\"}]}], \"duplicateKeys\": "
             "[{\"key\", \"recordsInA\", \"recordsInB\"}]} (see the manual page)."},
            CodePageOption(),
        },
    .run = CompareData,
    .firstTableArg = 2,
});

}  // namespace
}  // namespace orvanta::cli
