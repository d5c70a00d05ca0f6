// orvanta-cli sync on writer-built Paradox pairs with a referential integrity link between a
// master CUST.DB and its dependent ORDERS.DB: links added, removed and changed from either end,
// records that break A's link, masters missing in B. After an accepted sync, compare-table finds
// both tables of A and B the same, both tables' records read back unchanged through the engine
// and pxlib, and the backup holds every file the sync changed as it was. After a refused one
// (and after a dry run) every file of B is byte for byte as it was. On copies of the real sample
// tables, a dependent loses its link and gets it back, and its master's .VAL, listing five
// dependents of four tables, is rewritten with its other entries as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/dbase/dbf_file.h"
#include "engine/dbase/properties.h"
#include "engine/storage/file_source.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/sync/sync_run.h"
#include "engine/dbase/dbf_patch.h"
#include "engine/sync/sync_plan.h"
#include "engine/access/table_edit.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/process.h"
#include "tests/support/pxlib_rows.h"
#include "tests/support/samples_dir.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

orvanta::testing::ProcessResult Cli(const std::vector<std::string>& args)
{
    return orvanta::testing::RunProcess(ORVANTA_CLI, args, {{"ORVANTA_ENGINE_CONFIG", "/nonexistent"}});
}

struct Pair {
    TableData cust, orders;
    bool withCust = true;
};

// CUST (ID key, NAME) with IDs 1-3; ORDERS (ONO key, CUST, ALT, NOTE) with a maintained index
// over CUST and one over ALT, whose CUST and ALT values all name customers (one CUST blank).
Pair Base()
{
    Pair p;
    p.cust.definition.format = TableFormat::Paradox7;
    p.cust.definition.tableName = "CUST.DB";
    p.cust.definition.fields = {{"ID", 'I', 0, 0}, {"NAME", 'A', 20, 0}};
    p.cust.definition.keyFields = 1;
    CheckSpec blankName;  // a default that is there with no value: kept by every rewrite of the .VAL
    blankName.field = "NAME";
    blankName.defaultBlank = true;
    p.cust.definition.checks = {blankName};
    p.cust.records = {{Value::integer(1), Value::string("Ann")},
                      {Value::integer(2), Value::string("Bob")},
                      {Value::integer(3), Value::string("Cy")}};
    p.orders.definition.format = TableFormat::Paradox7;
    p.orders.definition.tableName = "ORDERS.DB";
    p.orders.definition.fields = {{"ONO", 'I', 0, 0}, {"CUST", 'I', 0, 0}, {"ALT", 'I', 0, 0}, {"NOTE", 'A', 10, 0}};
    p.orders.definition.keyFields = 1;
    IndexSpec byCust, byAlt;
    byCust.fields = {"CUST"};
    byAlt.fields = {"ALT"};
    p.orders.definition.indexes = {byCust, byAlt};
    p.orders.records = {{Value::integer(10), Value::integer(1), Value::integer(2), Value::string("a")},
                        {Value::integer(11), Value::integer(2), Value::integer(3), Value::string("b")},
                        {Value::integer(12), Value::null(), Value::integer(1), Value::string("c")}};
    return p;
}

RefIntSpec Link(const std::string& field = "CUST", bool cascade = false)
{
    RefIntSpec r;
    r.name = "ordcust";
    r.masterTable = "CUST.DB";
    r.childFields = {field};
    r.cascadeUpdate = cascade;
    return r;
}

void Write(const fs::path& dir, const Pair& p)
{
    std::vector<TableData> tables{p.orders};
    if (p.withCust) tables.push_back(p.cust);
    WriteTables(dir.string(), tables);
}

using Rows = std::vector<std::vector<std::string>>;

Rows EngineRows(const fs::path& dir, const std::string& table)
{
    Table t;
    t.setDatabaseName(dir.string());
    t.setTableName(table);
    t.open();
    Rows out;
    const std::size_t n = t.file().schema().fields.size();
    for (t.first(); !t.eof(); t.next()) {
        std::vector<std::string> r;
        for (std::size_t i = 0; i < n; ++i) r.push_back(t.fieldText(i));
        out.push_back(r);
    }
    return out;
}

// Every record through pxlib: integers and alpha fields (all these tables have).
Rows PxlibRows(const fs::path& path)
{
    Rows out;
    orvanta::test::ForEachPxlibRecord(path.string(), [&](pxdoc_t* doc, char* data) {
        std::vector<std::string> row;
        for (int i = 0; i < PX_get_num_fields(doc); ++i) {
            pxfield_t* f = PX_get_field(doc, i);
            long l = 0;
            if (f->px_ftype == pxfAlpha)
                row.push_back(orvanta::test::PxlibAlpha(doc, data, f->px_flen));
            else if ((f->px_ftype == pxfLong || f->px_ftype == pxfAutoInc) && PX_get_data_long(doc, data, f->px_flen, &l) > 0 && l != -2147483648L)
                row.push_back(std::to_string(l));  // pxlib gives a blank long integer as the smallest one
            else if (short sh = 0; f->px_ftype == pxfShort && PX_get_data_short(doc, data, f->px_flen, &sh) > 0)
                row.push_back(std::to_string(sh));
            else
                row.push_back("");
            data += f->px_flen;
        }
        out.push_back(row);
    });
    return out;
}

struct Case {
    std::string name;
    std::function<void(Pair& a, Pair& b)> make;  // from Base() on both sides
    std::vector<std::string> args;               // tables and flags after A and B
    int exitCode = 0;
    std::vector<std::string> outputHas;          // lines (or parts of lines) the output must contain
};

std::vector<Case> Cases()
{
    auto linkInA = [](Pair& a, Pair&) { a.orders.definition.refInts = {Link()}; };
    auto orphan = [](Pair& a, Pair& b) {
        a.orders.definition.refInts = {Link()};
        b.orders.records[1][1] = Value::integer(99);
    };
    // A's link, where B's dependent lacks the index over its link field.
    auto lacksIndex = [](Pair& a, Pair& b) {
        a.orders.definition.refInts = {Link()};
        b.orders.definition.indexes.erase(b.orders.definition.indexes.begin());
    };
    const std::string added = "link added: ordcust: ORDERS.DB(CUST) -> CUST.DB(ID), update restrict";
    const std::string orphanLine = "ORDERS.DB\tONO = 11\tCUST\tlink ordcust: no master record in CUST.DB\t99";
    return {
        {"AddedBySyncOfTheDependent", linkInA, {"ORDERS.DB"}, 0, {added, "links of CUST.DB change with it"}},
        {"AddedBySyncOfTheMaster", linkInA, {"CUST.DB"}, 0,
         {"link added: ordcust: ORDERS.DB(CUST) -> CUST.DB(ID)", "links of ORDERS.DB change with it"}},
        {"DryRunShowsTheLinkAndWritesNothing", linkInA, {"ORDERS.DB", "--dry-run"}, 1, {added}},
        {"AddedWhereTheDependentLacksItsIndex",
         lacksIndex,
         // Named dependent first: the run takes the master first, which leaves the link to the
         // dependent's sync; that one writes both ends.
         {"ORDERS.DB", "CUST.DB"}, 0,
         {"link ordcust from ORDERS.DB: left for the synchronisation of ORDERS.DB (ORDERS.DB in B has no "
          "maintained index over CUST)",
          "CUST.DB: synchronised", "ORDERS.DB: synchronised"}},
        {"MasterAloneCannotWriteItWhereTheDependentLacksItsIndex",
         lacksIndex,
         {"CUST.DB"}, 2, {"CUST.DB: partly synchronised"}},
        {"DryRunOfTheMasterAloneForeseesThatEnd",
         lacksIndex,
         {"CUST.DB", "--dry-run"}, 2,
         {"CUST.DB: would be partly synchronised (links wait for the synchronisation of ORDERS.DB, which this run "
          "does not take: see the plan) [dry run: nothing written]"}},
        {"RemovedBySyncOfTheDependent", [](Pair&, Pair& b) { b.orders.definition.refInts = {Link()}; },
         {"ORDERS.DB"}, 0, {"link removed: ordcust: ORDERS.DB(CUST) -> CUST.DB(ID), update restrict"}},
        {"RemovedBySyncOfTheMaster", [](Pair&, Pair& b) { b.orders.definition.refInts = {Link()}; }, {"CUST.DB"}, 0,
         {"link removed: ordcust"}},
        {"RuleChanged",
         [](Pair& a, Pair& b) {
             a.orders.definition.refInts = {Link("CUST", true)};
             b.orders.definition.refInts = {Link("CUST", false)};
         },
         {"ORDERS.DB"}, 0,
         {"link changed: ordcust: ORDERS.DB(CUST) -> CUST.DB(ID), update restrict -> ordcust: ORDERS.DB(CUST) -> "
          "CUST.DB(ID), update cascade"}},
        {"FieldsChanged",
         [](Pair& a, Pair& b) {
             a.orders.definition.refInts = {Link("ALT")};
             b.orders.definition.refInts = {Link("CUST")};
         },
         {"CUST.DB"}, 0, {"link changed: ordcust: ORDERS.DB(CUST) -> CUST.DB(ID), update restrict -> ordcust: "
                          "ORDERS.DB(ALT) -> CUST.DB(ID)"}},
        {"LinkAndFieldMovesTogether",
         // A's ORDERS has its fields in another order: the link's field numbers change at both ends.
         [](Pair& a, Pair& b) {
             auto& f = a.orders.definition.fields;
             std::swap(f[1], f[3]);
             for (auto& r : a.orders.records) std::swap(r[1], r[3]);
             a.orders.definition.refInts = {Link()};
             b.orders.definition.refInts = {Link()};
         },
         {"ORDERS.DB"}, 0, {"fields reordered as in A", "links of CUST.DB change with it"}},
        {"DependentRecordWithoutMasterRefused", orphan, {"ORDERS.DB"}, 2,
         {orphanLine, "refused: 1 record(s) break A's rules"}},
        {"MasterSyncRefusedForTheDependentsRecord", orphan, {"CUST.DB"}, 2, {orphanLine}},
        {"MasterMissingInBRefusesTheDependent",
         [](Pair& a, Pair& b) {
             a.orders.definition.refInts = {Link()};
             b.withCust = false;
         },
         {"ORDERS.DB"}, 2, {"link ordcust needs its master CUST.DB in B: CUST.DB is not in B; synchronise CUST.DB first"}},
        {"DosTablesAreRaisedToHoldTheLink",
         // B's tables are Paradox 3.5, whose .VAL holds no links: each is raised to level 4 by its
         // own sync, and the second writes both ends.
         [](Pair& a, Pair& b) {
             for (Pair* p : {&a, &b})
                 for (TableData* t : {&p->cust, &p->orders}) {
                     t->definition.format = p == &b ? TableFormat::Paradox35 : TableFormat::Paradox4;
                     for (auto& f : t->definition.fields)
                         if (f.type == 'I') f.type = 'S';
                 }
             a.orders.definition.refInts = {Link()};
         },
         {"ORDERS.DB", "CUST.DB"}, 0,
         {"format level: Paradox 3.5 -> Paradox 4 (A's structure needs it)",
          "left for the synchronisation of ORDERS.DB (ORDERS.DB in B is a Paradox 3.5 table, which holds no links)",
          "CUST.DB: synchronised", "ORDERS.DB: synchronised"}},
        {"MasterOnlyInAIsCreatedFirst",
         [](Pair& a, Pair& b) {
             a.orders.definition.refInts = {Link()};
             b.withCust = false;
             for (auto& r : b.orders.records) r[1] = Value::null();  // a new master has no records
         },
         {"ORDERS.DB", "CUST.DB"}, 0, {"CUST.DB: created", "ORDERS.DB: "}},
    };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SyncLinks : public ::testing::TestWithParam<Case> {};

TEST_P(SyncLinks, BothEndsOnWriterBuiltPairs)
{
    const Case& c = GetParam();
    orvanta::test::TempDir root;
    const fs::path a = root.path / "A", b = root.path / "B", backup = root.path / "backup";
    Pair pa = Base(), pb = Base();
    c.make(pa, pb);
    Write(a, pa);
    Write(b, pb);
    const auto before = orvanta::test::DirectoryBytes(b);
    std::map<std::string, Rows> rowsBefore;
    for (const char* t : {"CUST.DB", "ORDERS.DB"})
        if (before.count(t)) rowsBefore[t] = EngineRows(b, t);

    std::vector<std::string> args{"sync", "--backup", backup.string(), a.string(), b.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Cli(args);
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    for (const auto& line : c.outputHas) EXPECT_NE(r.out.find(line), std::string::npos) << line;

    if (c.exitCode != 0) {
        if (c.name.find("MasterAlone") != std::string::npos) {
            // The master is written; the dependent, which could not take its end, is not.
            auto now = orvanta::test::DirectoryBytes(b);
            for (const auto& [name, bytes] : before)
                if (name.rfind("ORDERS.", 0) == 0) {
                    EXPECT_TRUE(now[name] == bytes) << name;
                }
            return;
        }
        EXPECT_TRUE(orvanta::test::DirectoryBytes(b) == before) << "B changed although nothing was to be written";
        return;
    }
    for (const char* t : {"CUST.DB", "ORDERS.DB"}) {
        SCOPED_TRACE(t);
        auto cmp = Cli({"compare-table", a.string(), b.string(), t});
        EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
        Rows engine = EngineRows(b, t);
        EXPECT_EQ(PxlibRows(b / t), engine);
        if (!rowsBefore.count(t)) {
            EXPECT_TRUE(engine.empty());
        } else if (c.name != "LinkAndFieldMovesTogether" || std::string(t) != "ORDERS.DB") {
            EXPECT_EQ(engine, rowsBefore[t]);
        } else {
            ASSERT_EQ(engine.size(), rowsBefore[t].size());
            for (std::size_t i = 0; i < engine.size(); ++i)
                EXPECT_EQ(engine[i], (std::vector<std::string>{rowsBefore[t][i][0], rowsBefore[t][i][3],
                                                               rowsBefore[t][i][2], rowsBefore[t][i][1]}));
        }
    }
    {
        Table cust;
        cust.setDatabaseName(b.string());
        cust.setTableName("CUST.DB");
        cust.open();
        const auto& checks = cust.file().schema().checks;
        ASSERT_EQ(checks.size(), 1u) << "CUST's own check";
        EXPECT_TRUE(checks[0].hasDefault) << "CUST's blank default";
    }
    // Every file the sync changed or removed is in the backup as it was.
    const auto after = orvanta::test::DirectoryBytes(b);
    for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        if (it != after.end() && it->second == bytes) continue;
        EXPECT_TRUE(orvanta::test::ReadFile(backup / name) == bytes) << name << " changed without a backup of it as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SyncLinks, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// A table's links as the engine reads them, in the order its .VAL stores them.
std::vector<std::string> LinksOf(const fs::path& dir, const std::string& table)
{
    Table t;
    t.setDatabaseName(dir.string());
    t.setTableName(table);
    t.open();
    std::vector<std::string> out;
    for (const auto& c : t.file().schema().constraints) {
        std::string line = c.name + (c.kind == rintDependent ? " -> " : " <- ") + FileNamePart(c.otherTable) +
                           (c.modifyRule == rintCascade ? " cascade" : " restrict");
        for (std::size_t k = 0; k < c.fieldCount; ++k)
            line += " " + std::to_string(c.thisFields[k]) + "/" + std::to_string(c.otherFields[k]);
        out.push_back(line);
    }
    return out;
}

// On copies of the sample joins: fk1 loses its link (A without fk1's .VAL), then gets it back (A
// the samples as they are). primary, the master of five links from four tables, loses its entry
// for fk1 and gets it back in its place, its other entries kept; no other file of B changes.
TEST(SyncLinksSamples, ADependentLosesAndRegainsItsLinkAndItsMasterKeepsItsOtherDependents)
{
    orvanta::test::TempDir root;
    const fs::path a = root.path / "A", drifted = root.path / "A2", b = root.path / "B";
    fs::copy(fs::path(orvanta::test::SamplesDir()) / "paradox" / "joins", a);
    fs::copy(a, b);
    fs::copy(a, drifted);
    fs::remove(drifted / "fk1.val");
    const auto before = orvanta::test::DirectoryBytes(b);
    const Rows fk1 = EngineRows(b, "fk1.db"), primary = EngineRows(b, "primary.db");
    const std::vector<std::string> primaryLinks = LinksOf(a, "primary.db");
    ASSERT_EQ(primaryLinks.size(), 5u);

    auto removed = Cli({"sync", "--backup", (root.path / "backup1").string(), drifted.string(), b.string(), "fk1.db"});
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_NE(removed.out.find("link removed: reference: fk1.db(FK) -> primary.db(ID), update cascade"),
              std::string::npos)
        << removed.out;
    EXPECT_NE(removed.out.find("links of primary.db change with it"), std::string::npos) << removed.out;
    std::vector<std::string> without = primaryLinks;
    without.erase(without.begin() + 3);  // the entry of fk1 (formats notes: the fourth)
    EXPECT_EQ(LinksOf(b, "primary.db"), without);
    EXPECT_TRUE(LinksOf(b, "fk1.db").empty());

    auto added = Cli({"sync", "--backup", (root.path / "backup2").string(), a.string(), b.string(), "fk1.db"});
    EXPECT_EQ(added.exitCode, 0) << added.out << added.err;
    EXPECT_NE(added.out.find("link added: reference: fk1.db(FK) -> primary.db(ID), update cascade"), std::string::npos)
        << added.out;
    EXPECT_EQ(LinksOf(b, "primary.db"), primaryLinks);
    EXPECT_EQ(LinksOf(b, "fk1.db"), LinksOf(a, "fk1.db"));
    // compare-table pairs links by name, so primary's three links named "reference" are left out.
    for (const char* t : {"fk1.db", "fk2.db", "fk3.db", "multiple.db"}) {
        auto cmp = Cli({"compare-table", a.string(), b.string(), t});
        EXPECT_EQ(cmp.exitCode, 0) << t << "\n" << cmp.out << cmp.err;
    }
    EXPECT_EQ(EngineRows(b, "fk1.db"), fk1);
    EXPECT_EQ(EngineRows(b, "primary.db"), primary);
    EXPECT_EQ(PxlibRows(b / "fk1.db"), fk1);
    EXPECT_EQ(PxlibRows(b / "primary.db"), primary);
    const auto after = orvanta::test::DirectoryBytes(b);
    for (const auto& [name, bytes] : before) {
        if (name.rfind("fk1.", 0) == 0 || name == "primary.val") continue;
        auto it = after.find(name);
        EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " changed";
    }
}

// dBASE 7 keeps a link as an entry in both tables' headers, naming the other table and a tag of
// each. A table gets A's entries; a link added, removed or changed also changes the entry in its
// other table's header, whose records, memos and index stay byte for byte. A dependent whose
// master in B cannot hold the link yet is refused; a master whose dependent cannot is written
// without it, and the dependent's sync writes both ends. A link that stays keeps its fields.
TEST(SyncLinksDbase, LevelSevenLinksInBothHeaders)
{
    struct Shape {
        bool link = true, custPhone = false, ordersNote = false, wideCust = false, tags = false, orphan = false,
             restrict = false;
    };
    auto make = [](const Shape& s) {
        TableData cust, orders;
        cust.definition.format = orders.definition.format = TableFormat::DBase7;
        cust.definition.tableName = "CUST.DBF";
        cust.definition.fields = {{"ID", 'N', std::uint16_t(s.wideCust ? 8 : 6), 0}, {"NAME", 'C', 20, 0}};
        if (s.custPhone) cust.definition.fields.push_back({"PHONE", 'C', 12, 0});
        CheckSpec blankName;  // a default there with no value, kept by every rewrite
        blankName.field = "NAME";
        blankName.defaultBlank = true;
        cust.definition.checks = {blankName};
        if (s.tags && !s.link) {
            // The tags a link would make, without the link.
            IndexSpec id, byCust;
            id.name = "ID";
            id.expression = "ID";
            byCust.name = "CUST";
            byCust.expression = "CUST";
            cust.definition.indexes = {id};
            orders.definition.indexes = {byCust};
        }
        for (int i = 1; i <= 3; ++i) {
            Record r{Value::integer(i), Value::string("cust " + std::to_string(i))};
            if (s.custPhone) r.push_back(Value::null());
            cust.records.push_back(r);
        }
        orders.definition.tableName = "ORDERS.DBF";
        orders.definition.fields = {{"ONO", 'N', 6, 0}, {"CUST", 'N', std::uint16_t(s.wideCust ? 8 : 6), 0}};
        if (s.ordersNote) orders.definition.fields.push_back({"NOTE", 'C', 10, 0});
        for (int i = 0; i < 4; ++i) {
            Record r{Value::integer(10 + i), Value::integer(s.orphan && i == 3 ? 9 : 1 + i % 3)};
            if (s.ordersNote) r.push_back(Value::null());
            orders.records.push_back(r);
        }
        if (s.link) {
            RefIntSpec r;
            r.name = "ordcust";
            r.masterTable = "CUST.DBF";
            r.childFields = {"CUST"};
            r.cascadeUpdate = !s.restrict;
            orders.definition.refInts = {r};
        }
        return std::vector<TableData>{cust, orders};
    };
    const Shape linked, unlinked{false}, unlinkedWithTags{false, false, false, false, true};
    struct Case {
        const char* what;
        Shape a, b;
        std::vector<std::string> tables;  // empty: every table that differs
        const char* refusal;              // nullptr: accepted
        const char* untouched;            // a table of B whose files stay byte for byte
        const char* headerOnly;           // a table of B of which only the header changes
        std::size_t ordersLinks;          // links of B's ORDERS after an accepted sync
    } cases[] = {
        {"the dependent gains a field", {true, false, true}, linked, {"ORDERS.DBF"}, nullptr, "CUST", nullptr, 1},
        {"the master gains a field", {true, true}, linked, {"CUST.DBF"}, nullptr, "ORDERS", nullptr, 1},
        {"a link added to the dependent, both tables have the tags", linked, unlinkedWithTags, {"ORDERS.DBF"}, nullptr,
         nullptr, "CUST", 1},
        {"a link added to the master, both tables have the tags", linked, unlinkedWithTags, {"CUST.DBF"}, nullptr,
         nullptr, "ORDERS", 1},
        {"a link added to both, masters first", linked, unlinked, {}, nullptr, nullptr, nullptr, 1},
        {"a link removed from the master", unlinked, linked, {"CUST.DBF"}, nullptr, nullptr, "ORDERS", 0},
        {"a link's rule changed, both ends", linked, {true, false, false, false, false, false, true}, {"ORDERS.DBF"},
         nullptr, nullptr, "CUST", 1},
        {"a link added to the dependent, the master lacks the tag", linked, unlinked, {"ORDERS.DBF"},
         "needs its master CUST.DBF in B: CUST.DBF in B has no tag ID like A's; synchronise CUST.DBF first"},
        {"a link added over an order without a customer", linked, {false, false, false, false, true, true},
         {"ORDERS.DBF"}, "\tCUST\tlink ordcust: no master record in CUST.DBF\t9"},
        {"a link field widened", {true, false, false, true}, linked, {"ORDERS.DBF"},
         "link ordcust uses the field CUST, which changes while the link does not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvanta::test::TempDir root;
        const fs::path a = root.path / "A", b = root.path / "B";
        WriteTables(a.string(), make(c.a));
        WriteTables(b.string(), make(c.b));
        const auto before = orvanta::test::DirectoryBytes(b);
        auto rowsOf = [&](const std::string& table, std::size_t fields) {
            auto t = OpenTableFile(std::make_shared<DirectorySource>(b.string()), table);
            std::vector<Record> rows = t->readRows(0, t->rowCount());
            for (Record& row : rows) row.resize(fields);
            return rows;
        };
        const auto custBefore = rowsOf("CUST.DBF", 2), ordersBefore = rowsOf("ORDERS.DBF", 2);
        std::vector<std::string> args{"sync", a.string(), b.string()};
        args.insert(args.end(), c.tables.begin(), c.tables.end());
        auto r = Cli(args);
        if (c.refusal) {
            EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
            EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
            EXPECT_TRUE(orvanta::test::DirectoryBytes(b) == before) << "B changed";
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const char* t : {"CUST.DBF", "ORDERS.DBF"}) {
            // A link removed leaves the dependent's tag, which A's table does not have.
            if (c.ordersLinks == 0 && std::string(t) == "ORDERS.DBF") continue;
            EXPECT_EQ(Cli({"compare-table", a.string(), b.string(), t}).exitCode, 0) << t;
        }
        for (const auto& [name, bytes] : before) {
            const std::string stem = fs::path(name).stem().string();
            const bool dbf = fs::path(name).extension() == ".DBF";
            if (c.untouched && stem == c.untouched) EXPECT_TRUE(orvanta::test::ReadFile(b / name) == bytes) << name;
            if (c.headerOnly && stem == c.headerOnly && !dbf)
                EXPECT_TRUE(orvanta::test::ReadFile(b / name) == bytes) << name;
            if (c.headerOnly && stem == c.headerOnly && dbf) {
                // The records and the end-of-file mark follow the new header as they were.
                const std::string now = orvanta::test::ReadFile(b / name);
                auto headerLength = [](const std::string& f) {
                    return std::size_t(std::uint8_t(f[8])) | std::size_t(std::uint8_t(f[9])) << 8;
                };
                EXPECT_EQ(now.substr(headerLength(now)), bytes.substr(headerLength(bytes))) << name;
            }
        }
        EXPECT_TRUE(rowsOf("CUST.DBF", 2) == custBefore);
        EXPECT_TRUE(rowsOf("ORDERS.DBF", 2) == ordersBefore);
        auto src = std::make_shared<DirectorySource>(b.string());
        auto orders = OpenTableFile(src, "ORDERS.DBF");
        auto cust = OpenTableFile(src, "CUST.DBF");
        ASSERT_EQ(cust->schema().checks.size(), 1u);
        EXPECT_TRUE(cust->schema().checks[0].hasDefault) << "CUST's blank default";
        ASSERT_EQ(orders->schema().constraints.size(), c.ordersLinks);
        ASSERT_EQ(cust->schema().constraints.size(), c.ordersLinks);
        if (c.ordersLinks) {
            EXPECT_EQ(orders->schema().constraints[0].modifyRule, rintCascade);
            EXPECT_EQ(cust->schema().constraints[0].kind, rintMaster);
        }
    }
}

// The other table's header is rebuilt with the new entries and its own properties as they were:
// on the real dBASE 7 sample whose header holds six custom properties in a padded 512-byte area,
// the block still fits, so not one byte outside the area moves, and the custom properties read
// back the same.
TEST(SyncLinksDbase, AHeaderRebuiltForItsLinksKeepsItsOtherPropertiesAndEveryRecordByte)
{
    orvanta::test::TempDir root;
    const fs::path dir = root.path / "B", staging = root.path / "staging";
    fs::create_directories(dir);
    fs::create_directories(staging);
    fs::copy_file(fs::path(orvanta::test::SamplesDir()) / "dbase" / "infused" / "dbase_8c.dbf", dir / "FISH.DBF");
    const std::string before = orvanta::test::ReadFile(dir / "FISH.DBF");

    using Custom = std::vector<std::pair<std::string, std::string>>;
    auto customOf = [](const std::string& file, std::size_t start) {
        auto u16 = [&](std::size_t at) { return std::size_t(std::uint8_t(file[at])) | std::size_t(std::uint8_t(file[at + 1])) << 8; };
        Custom out;
        for (std::size_t i = 0, n = u16(start + 4), at = start + u16(start + 6); i < n; ++i, at += 14)
            out.emplace_back(file.substr(start + u16(at + 6), u16(at + 8)), file.substr(start + u16(at + 10), u16(at + 12)));
        return out;
    };
    DirectorySource source(dir.string());
    const dbase::DbfHeader h = dbase::ReadDbfHeader(source, "FISH.DBF");
    const std::size_t start = h.propertiesOffset;
    ASSERT_GT(start, 0u);
    const Custom custom = customOf(before, start);
    ASSERT_EQ(custom.size(), 6u) << "the sample's custom properties";

    for (std::size_t n : {1u, 0u}) {
        SCOPED_TRACE(std::to_string(n) + " entries");
        SyncDbaseHeaderChange change;
        change.tableName = "FISH.DBF";
        if (n) {
            IntegrityEntry e;
            e.name = "fishkind";
            e.otherTable = "KINDS.DBF";
            e.thisTag = "KIND";
            e.otherTag = "ID";
            e.cascadeDelete = true;
            e.fieldCount = 1;
            change.entries = {e};
        }
        dbase::WriteWithIntegrityEntries(dir.string(), staging.string(), change.tableName, change.entries);
        const std::string now = orvanta::test::ReadFile(staging / "FISH.DBF");
        ASSERT_EQ(now.size(), before.size());
        EXPECT_EQ(now.substr(0, start), before.substr(0, start)) << "the header before the block";
        EXPECT_EQ(now.substr(h.headerLength), before.substr(h.headerLength)) << "the records";
        EXPECT_EQ(now[h.headerLength - 1], '\x1A') << "the padded area still ends in 0x1A";
        EXPECT_EQ(customOf(now, start), custom);
        const Bytes bytes(now.begin(), now.end());
        const dbase::FieldProperties p =
            dbase::ParseFieldProperties(ByteSpan(bytes).subspan(start, h.headerLength - start), start, h, "FISH.DBF");
        ASSERT_EQ(p.rules.size(), n);
        if (n) {
            EXPECT_EQ(p.rules[0].name, "fishkind");
            EXPECT_EQ(p.rules[0].kind, 0x08);
            EXPECT_EQ(p.rules[0].otherTable, "KINDS.DBF");
            EXPECT_EQ(p.rules[0].localTag, "KIND");
            EXPECT_EQ(p.rules[0].foreignTag, "ID");
            EXPECT_EQ(p.rules[0].behaviour, 0x01);
        }
    }
}

// A link within one table (a manager is an employee): both ends live in its own .VAL, and its
// records are checked against themselves after conversion.
TEST(SyncLinksWithinATable, BothEndsInOneTableAndItsOwnRecordsAsMasters)
{
    struct SelfCase {
        const char* name;
        std::int64_t managerOfThird;
        int exitCode;
        const char* outputHas;
    };
    for (const SelfCase& c : {SelfCase{"managers exist", 2, 0, "link added: boss: EMP.DB(MGR) -> EMP.DB(ID)"},
                              SelfCase{"a manager missing", 9, 2, "EMP.DB\tID = 3\tMGR\tlink boss: no master record in EMP.DB\t9"}}) {
        SCOPED_TRACE(c.name);
        orvanta::test::TempDir root;
        const fs::path a = root.path / "A", b = root.path / "B";
        auto make = [&](bool link) {
            TableData t;
            t.definition.format = TableFormat::Paradox7;
            t.definition.tableName = "EMP.DB";
            t.definition.fields = {{"ID", 'I', 0, 0}, {"MGR", 'I', 0, 0}, {"NAME", 'A', 10, 0}};
            t.definition.keyFields = 1;
            IndexSpec byMgr;
            byMgr.fields = {"MGR"};
            t.definition.indexes = {byMgr};
            t.records = {{Value::integer(1), Value::null(), Value::string("Ann")},
                         {Value::integer(2), Value::integer(1), Value::string("Bob")},
                         {Value::integer(3), Value::integer(c.managerOfThird), Value::string("Cy")}};
            if (link) {
                RefIntSpec r;
                r.name = "boss";
                r.masterTable = "EMP.DB";
                r.childFields = {"MGR"};
                t.definition.refInts = {r};
            }
            return t;
        };
        WriteTables(a.string(), {make(true)});
        WriteTables(b.string(), {make(false)});
        const auto before = orvanta::test::DirectoryBytes(b);
        const Rows rows = EngineRows(b, "EMP.DB");
        auto r = Cli({"sync", "--backup", (root.path / "backup").string(), a.string(), b.string(), "EMP.DB"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.out.find(c.outputHas), std::string::npos) << r.out;
        if (c.exitCode != 0) {
            EXPECT_TRUE(orvanta::test::DirectoryBytes(b) == before);
            continue;
        }
        // compare-table pairs links by name and the two ends share it: the links are compared here.
        EXPECT_EQ(LinksOf(b, "EMP.DB"), LinksOf(a, "EMP.DB"));
        EXPECT_EQ(LinksOf(b, "EMP.DB").size(), 2u);  // the dependent's end and the master's
        EXPECT_EQ(EngineRows(b, "EMP.DB"), rows);
        EXPECT_EQ(PxlibRows(b / "EMP.DB"), rows);
    }
}

// The other table of a link held by another program: the sync is refused whichever end it
// holds and whether the link comes or goes, naming the table and why; nothing is written.
TEST(SyncLinksLocked, ALockedOtherTableRefusesTheSync)
{
    struct LockCase {
        const char* name;
        bool linkInA, linkInB;
        const char* sync;
        const char* locked;
        const char* reason;
    };
    for (const LockCase& c :
         {LockCase{"master locked, link added", true, false, "ORDERS.DB", "CUST.DB",
                   "refused (link ordcust: CUST.DB in B cannot be changed: another program is using it)"},
          LockCase{"dependent locked, link added", true, false, "CUST.DB", "ORDERS.DB",
                   "refused (link ordcust: ORDERS.DB in B cannot be changed: another program is using it)"},
          LockCase{"master locked, link removed", false, true, "ORDERS.DB", "CUST.DB",
                   "refused (its links' other end: CUST.DB in B cannot be changed: another program is using it)"}}) {
        SCOPED_TRACE(c.name);
        orvanta::test::TempDir root;
        const fs::path a = root.path / "A", b = root.path / "B";
        Pair pa = Base(), pb = Base();
        if (c.linkInA) pa.orders.definition.refInts = {Link()};
        if (c.linkInB) pb.orders.definition.refInts = {Link()};
        Write(a, pa);
        Write(b, pb);
        const auto before = orvanta::test::DirectoryBytes(b);
        TableFileLock held((b / c.locked).string());
        auto r = Cli({"sync", a.string(), b.string(), c.sync});
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string(c.sync) + ": " + c.reason), std::string::npos) << r.out;
        EXPECT_TRUE(orvanta::test::DirectoryBytes(b) == before);
    }
}

}  // namespace

// The run the window and orvanta-cli both make: every table is planned first, masters before their
// dependents; a dependent planned while its master is only in A is refused for its link, and is
// planned again once the run has created its master (whose change gave the dependent its end of
// the link, so nothing is left to do). Cancel stops between tables.
TEST(SyncRunOfLinkedTables, ADependentWaitingForItsMasterIsPlannedAgainAfterIt)
{
    for (const bool cancelAfterFirst : {false, true}) {
        SCOPED_TRACE(cancelAfterFirst ? "cancelled after the first table" : "whole run");
        orvanta::test::TempDir root;
        const fs::path a = root.path / "A", b = root.path / "B";
        Pair pa = Base(), pb = Base();
        pa.orders.definition.refInts = {Link()};
        pb.withCust = false;
        for (auto& r : pb.orders.records) r[1] = Value::null();
        Write(a, pa);
        Write(b, pb);

        SyncRequest request;
        request.databaseA = a.string();
        request.databaseB = b.string();
        request.tables = {"ORDERS.DB", "CUST.DB"};
        request.tablesB = {"ORDERS.DB"};
        request.backup = (root.path / "backup").string();
        std::vector<std::string> steps;
        SyncCallbacks callbacks;
        callbacks.progress = [&](bool writing, std::size_t, std::size_t, const std::string& table) {
            steps.push_back((writing ? "write " : "plan ") + table);
        };
        callbacks.cancelled = [&] { return cancelAfterFirst && steps.size() == 3; };
        callbacks.sameStructure = [](const std::string&) { return true; };
        SyncRun run(request, callbacks);
        ASSERT_TRUE(run.plan());
        ASSERT_EQ(run.outcomes().size(), 2u);
        EXPECT_EQ(run.outcomes()[0].nameA, "CUST.DB") << "masters first";
        EXPECT_TRUE(run.outcomes()[1].plan.refused()) << "ORDERS.DB's master is not in B yet";
        EXPECT_EQ(run.apply(), !cancelAfterFirst);
        EXPECT_EQ(run.outcomes()[0].status, "created");
        if (cancelAfterFirst) {
            EXPECT_EQ(run.outcomes()[1].status, "") << "not reached";
            EXPECT_EQ(steps, (std::vector<std::string>{"plan CUST.DB", "plan ORDERS.DB", "write CUST.DB"}));
            continue;
        }
        EXPECT_EQ(run.outcomes()[1].status, "same, nothing to do") << run.outcomes()[1].reason;
        EXPECT_TRUE(run.outcomes()[1].replanned);
        EXPECT_EQ(steps,
                  (std::vector<std::string>{"plan CUST.DB", "plan ORDERS.DB", "write CUST.DB", "write ORDERS.DB"}));
        EXPECT_EQ(LinksOf(b, "ORDERS.DB"), LinksOf(a, "ORDERS.DB"));
    }
}
