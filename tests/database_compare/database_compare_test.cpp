// The database comparison core: signature lines, line-set equality, name matching, result order,
// progress and cancel hooks, and the results grid. Tables are hand-built structures read through a
// fake reader, so every case states exactly the difference it is about.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "compare/core/database_compare.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/access/session.h"

using namespace orvanta;
using compare::DatabaseComparison;
using compare::SignatureLists;
using structure::TableStructure;
using testing::ElementsAre;

namespace {

const std::string kBlank10(10, ' ');

structure::FieldInfo Field(std::string name, std::uint16_t type, std::uint16_t size = 0)
{
    structure::FieldInfo f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    return f;
}

// ORDERS: ID Integer (key), NAME String 30, DUE Date; primary index, a secondary index on NAME,
// a dependent link on ID, a required check on NAME and a minimum check on ID.
TableStructure Orders()
{
    TableStructure t;
    t.tableName = "ORDERS.DB";
    t.fields = {Field("ID", 3), Field("NAME", 1, 30), Field("DUE", 9)};
    for (int i = 0; i < 3; ++i) t.fields[i].position = i;
    t.indices = {{"", "ID", 1 | 2}, {"ByName", "NAME", 8}};
    structure::RefIntInfo link;
    link.name = "toCustomer";
    link.kind = 1;
    link.otherTablePath = "/data/dev/CUSTOMER.DB";
    link.fieldCount = 1;
    link.thisFields[0] = 1;
    link.otherFields[0] = 1;
    t.constraints = {link};
    structure::ValCheckInfo check;
    check.fieldNumber = 2;
    check.required = true;
    structure::ValCheckInfo minimum;
    minimum.fieldNumber = 1;
    minimum.hasMinimum = true;
    minimum.minimum[0] = 1;
    t.fields[0].minValue = 1;
    t.checks = {check, minimum};
    return t;
}

compare::OpenTableTexts FakeTexts(const TableStructure& t)
{
    return {
        [&t](const std::array<std::uint16_t, 16>& n) { return t.fields.at(n[0] - 1).name; },
        [](int position, const std::string& dump) { return "default@" + std::to_string(position) + dump.substr(0, 10); },
    };
}

// Databases as maps of table name -> structure; lookups ignore ASCII case like the engine's. The
// reader may be called from several threads once the tables are added.
struct FakeDatabases {
    std::map<std::string, std::map<std::string, TableStructure>> tables;
    std::vector<std::string> reads;  // "DB1:name" in read order
    std::mutex mutex;

    void add(const std::string& db, const std::string& name, TableStructure t)
    {
        t.tableName = name;
        tables[db][engine::AsciiLower(name)] = std::move(t);
    }
    compare::SignatureReader reader()
    {
        return [this](const std::string& db, const std::string& name, SignatureLists& lists) {
            {
                std::lock_guard lock(mutex);
                reads.push_back(db + ":" + name);
            }
            const auto& side = tables.at(db);
            const auto it = side.find(engine::AsciiLower(name));
            if (it == side.end()) throw engine::EngineError::tableNotFound("/" + db + "/" + name);
            compare::SignatureLinesOf(it->second, FakeTexts(it->second), lists);
        };
    }
};

std::vector<std::vector<std::string>> Rows(const DatabaseComparison& c)
{
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < c.resultCount(); ++i)
        rows.push_back({c.resultNamesA[i], c.resultWords[i], c.resultNamesB[i]});
    return rows;
}

}  // namespace

TEST(SignatureLines, EachCategoryInItsExactForm)
{
    auto t = Orders();
    t.fields[0].minValue = 5;
    t.fields[0].maxValue = 900;
    structure::ValCheckInfo limits;
    limits.fieldNumber = 1;
    limits.hasMinimum = limits.hasMaximum = true;
    structure::ValCheckInfo withDefault;
    withDefault.fieldNumber = 3;
    withDefault.hasDefault = true;
    withDefault.defaultValue[3] = 128;
    t.checks = {Orders().checks[0], limits, withDefault};
    t.indices.push_back({"Expr", "", 16 | 4});

    SignatureLists lists;
    lists.fields = {"left over from another table"};
    compare::SignatureLinesOf(t, FakeTexts(t), lists);

    const std::string gap(40, ' ');
    EXPECT_THAT(lists.fields, ElementsAre("ID" + gap + "Integer0", "NAME" + gap + "String30", "DUE" + gap + "Date0"));
    // The expression bit adds no word; only the primary word comes without a leading blank.
    EXPECT_THAT(lists.indices, ElementsAre("IDPrimary Unique", "ByNameNAME Case-Insensitive", "Expr Descending"));
    // The other table's path is not part of the line; its first field number is.
    EXPECT_THAT(lists.refInts, ElementsAre("toCustomerDependentRestrictRestrictID1"));
    EXPECT_THAT(lists.checks, ElementsAre("NAMEReqd", "ID5900", "DUEdefault@2 0 0 0 128"));
}

TEST(SignatureLines, CheckOutsideTheFieldListIsAnError)
{
    auto t = Orders();
    t.checks[0].fieldNumber = 4;
    SignatureLists lists;
    try {
        compare::SignatureLinesOf(t, FakeTexts(t), lists);
        FAIL() << "no error";
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::Invalid);
        EXPECT_STREQ(e.what(), "Validity check on field number 4 outside the field list of ORDERS.DB");
    }
}

TEST(LineSetsEqual, ComparesSetsIgnoringCaseOrderAndRepetition)
{
    using L = std::vector<std::string>;
    struct Case {
        const char* name;
        L a, b;
        bool equal;
    } cases[] = {
        {"both empty", {}, {}, true},
        {"one empty", {"x"}, {}, false},
        {"other empty", {}, {"x"}, false},
        {"order", {"a", "b", "c"}, {"c", "a", "b"}, true},
        {"letter case", {"Name  String30"}, {"NAME  string30"}, true},
        {"repetition", {"a", "a", "b"}, {"B", "a"}, true},
        {"extra line in second", {"a"}, {"a", "b"}, false},
        {"extra line in first", {"a", "b"}, {"b"}, false},
        {"same count, other line", {"a", "b"}, {"a", "c"}, false},
        {"blanks count", {"a b"}, {"a  b"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare::LineSetsEqual(c.a, c.b), c.equal);
        EXPECT_EQ(compare::LineSetsEqual(c.b, c.a), c.equal);
    }
}

// One common table whose B copy differs from A's by one change.
TEST(RunDatabaseComparison, ClassifiesOneTableByWhatChanged)
{
    struct Case {
        const char* name;
        std::function<void(TableStructure&)> changeB;
        const char* word;
    } cases[] = {
        {"identical", [](TableStructure&) {}, compare::kWordSame},
        {"field order",
         [](TableStructure& t) {
             // Descriptors number fields by position, so they follow the move.
             std::swap(t.fields[0], t.fields[2]);
             t.constraints[0].thisFields[0] = 3;
             t.checks[1].fieldNumber = 3;
         },
         compare::kWordSame},
        {"field name letter case", [](TableStructure& t) { t.fields[1].name = "Name"; }, compare::kWordSame},
        {"index order", [](TableStructure& t) { std::swap(t.indices[0], t.indices[1]); }, compare::kWordSame},
        {"link to another table", [](TableStructure& t) { t.constraints[0].otherTablePath = "C:\\prod\\CLIENT.DB"; },
         compare::kWordSame},
        {"link field count beyond the first", [](TableStructure& t) { t.constraints[0].thisFields[1] = 3; },
         compare::kWordSame},
        {"stored check minimum only", [](TableStructure& t) { t.checks[1].minimum[0] = 7; }, compare::kWordSame},
        {"field's own minimum", [](TableStructure& t) { t.fields[0].minValue = 2; }, compare::kWordDiffer},
        {"field size", [](TableStructure& t) { t.fields[1].size = 31; }, compare::kWordDiffer},
        {"field type", [](TableStructure& t) { t.fields[2].type = 11; }, compare::kWordDiffer},
        {"extra field", [](TableStructure& t) { t.fields.push_back(Field("NOTE", 16)); }, compare::kWordDiffer},
        {"index options", [](TableStructure& t) { t.indices[1].options = 8 | 4; }, compare::kWordDiffer},
        {"link rule", [](TableStructure& t) { t.constraints[0].modifyRule = 1; }, compare::kWordDiffer},
        {"link's other field number", [](TableStructure& t) { t.constraints[0].otherFields[0] = 2; },
         compare::kWordDiffer},
        {"check on one side only", [](TableStructure& t) { t.checks.clear(); }, compare::kWordDiffer},
        {"check gains a default", [](TableStructure& t) { t.checks[0].hasDefault = true; }, compare::kWordDiffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDatabases dbs;
        dbs.add("DB1", "ORDERS.DB", Orders());
        auto b = Orders();
        c.changeB(b);
        dbs.add("DB2", "ORDERS.DB", b);
        DatabaseComparison result;
        compare::RunDatabaseComparison({"ORDERS.DB"}, {"ORDERS.DB"}, "DB1", "DB2", result, {}, dbs.reader());
        EXPECT_THAT(Rows(result), ElementsAre(ElementsAre("ORDERS.DB", c.word, "ORDERS.DB")));
        EXPECT_FALSE(result.allSame() && std::string(c.word) == compare::kWordDiffer);
    }
}

TEST(RunDatabaseComparison, MatchesNamesIgnoringCaseAndOrdersRows)
{
    struct Case {
        const char* name;
        std::vector<std::string> a, b;
        std::vector<std::vector<std::string>> rows;
        int maximum;
        std::vector<std::string> started;  // "name rowA rowB"
    } cases[] = {
        {"letter case differs; A's spelling on both sides",
         {"Orders.db"}, {"ORDERS.DB"}, {{"Orders.db", "<-- same -->", "Orders.db"}}, 0, {"Orders.db 0 0"}},
        {"paradox and dBASE tables of one base name do not match",
         {"items.db"}, {"items.dbf"},
         {{"items.db", "<-no match->", kBlank10}, {kBlank10, "<-no match->", "items.dbf"}}, 0, {}},
        {"no common name: A's sorted, then B's sorted",
         {"z.db", "B.db", "a.db"}, {"y.dbf", "C.db"},
         {{"a.db", "<-no match->", kBlank10}, {"B.db", "<-no match->", kBlank10}, {"z.db", "<-no match->", kBlank10},
          {kBlank10, "<-no match->", "C.db"}, {kBlank10, "<-no match->", "y.dbf"}},
         0, {}},
        {"common sorted first, then only in A, then only in B",
         {"b.db", "x.db", "C.db", "a.db"}, {"A.DB", "c.db", "y.dbf", "B.db", "w.db"},
         {{"a.db", "<-- same -->", "a.db"}, {"b.db", "<-- same -->", "b.db"}, {"C.db", "<-- same -->", "C.db"},
          {"x.db", "<-no match->", kBlank10}, {kBlank10, "<-no match->", "w.db"}, {kBlank10, "<-no match->", "y.dbf"}},
         2, {"a.db 3 0", "b.db 0 3", "C.db 2 1"}},
        {"empty B list", {"a.db"}, {}, {{"a.db", "<-no match->", kBlank10}}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDatabases dbs;
        for (const auto& n : c.a) dbs.add("DB1", n, Orders());
        for (const auto& n : c.b) dbs.add("DB2", n, Orders());
        std::vector<int> maxima;
        std::vector<std::string> started;
        compare::RunHooks hooks;
        hooks.started = [&](int m) { maxima.push_back(m); };
        hooks.tableStarted = [&](const std::string& n, int ra, int rb) {
            started.push_back(n + " " + std::to_string(ra) + " " + std::to_string(rb));
        };
        DatabaseComparison result;
        compare::RunDatabaseComparison(c.a, c.b, "DB1", "DB2", result, hooks, dbs.reader());
        EXPECT_EQ(Rows(result), c.rows);
        EXPECT_THAT(maxima, ElementsAre(c.maximum));
        EXPECT_EQ(started, c.started);
    }
}

TEST(RunDatabaseComparison, EntriesEqualButForCaseAreEachComparedAndSelectTheFirst)
{
    // A directory on a case-sensitive file system may hold both t.db and T.DB.
    FakeDatabases dbs;
    dbs.add("DB1", "t.db", Orders());
    dbs.add("DB2", "t.db", Orders());
    std::vector<std::string> started;
    compare::RunHooks hooks;
    hooks.tableStarted = [&](const std::string& n, int ra, int rb) {
        started.push_back(n + " " + std::to_string(ra) + " " + std::to_string(rb));
    };
    DatabaseComparison result;
    compare::RunDatabaseComparison({"t.db", "T.DB"}, {"x.db", "t.DB"}, "DB1", "DB2", result, hooks, dbs.reader());
    EXPECT_THAT(Rows(result), testing::UnorderedElementsAre(ElementsAre("t.db", "<-- same -->", "t.db"),
                                                            ElementsAre("T.DB", "<-- same -->", "T.DB"),
                                                            ElementsAre(kBlank10, "<-no match->", "x.db")));
    EXPECT_EQ(result.resultWords.back(), compare::kWordNoMatch);
    EXPECT_THAT(started, testing::UnorderedElementsAre("t.db 0 1", "T.DB 0 1"));
}

TEST(RunDatabaseComparison, ReadsEachCommonTableOnBothSidesUnderAsName)
{
    FakeDatabases dbs;
    dbs.add("DB1", "Parts.db", Orders());
    dbs.add("DB2", "PARTS.DB", Orders());
    dbs.add("DB1", "only.db", Orders());
    DatabaseComparison result;
    compare::RunDatabaseComparison({"Parts.db", "only.db"}, {"PARTS.DB"}, "DB1", "DB2", result, {}, dbs.reader());
    EXPECT_THAT(dbs.reads, ElementsAre("DB1:Parts.db", "DB2:Parts.db"));
    EXPECT_THAT(result.inBoth, ElementsAre("Parts.db"));
    EXPECT_THAT(result.onlyInA, ElementsAre("only.db"));
    EXPECT_TRUE(result.onlyInB.empty());
    EXPECT_FALSE(result.allSame());
}

TEST(RunDatabaseComparison, CancelEndsTheRunAfterTheTableInProgress)
{
    // Cancel is noticed only after the table during which it was pressed was finished and the
    // progress stepped; pressing it during the last common table still cancels.
    for (int pressedDuring : {0, 2}) {
        SCOPED_TRACE(pressedDuring);
        FakeDatabases dbs;
        const std::vector<std::string> names = {"a.db", "b.db", "c.db"};
        for (const auto& n : names) {
            dbs.add("DB1", n, Orders());
            dbs.add("DB2", n, Orders());
        }
        int tableIndex = -1, steps = 0;
        bool cancel = false;
        compare::RunHooks hooks;
        hooks.tableStarted = [&](const std::string&, int, int) { ++tableIndex; };
        hooks.tableFinished = [&] {
            ++steps;
            if (tableIndex == pressedDuring) cancel = true;  // as if Cancel's click arrived here
        };
        hooks.cancelRequested = [&] { return cancel; };
        DatabaseComparison result;
        auto a = names;
        a.push_back("onlyA.db");
        try {
            compare::RunDatabaseComparison(a, names, "DB1", "DB2", result, hooks, dbs.reader());
            FAIL() << "not cancelled";
        } catch (const compare::ECancelled& e) {
            EXPECT_STREQ(e.what(), "Process Cancelled");
        }
        EXPECT_EQ(steps, pressedDuring + 1);
        EXPECT_EQ(result.resultCount(), static_cast<std::size_t>(pressedDuring + 1));
        EXPECT_THAT(result.onlyInA, ElementsAre("onlyA.db"));
        EXPECT_EQ(std::count(result.resultNamesA.begin(), result.resultNamesA.end(), "onlyA.db"), 0);
    }
}

TEST(RunDatabaseComparison, EngineErrorStopsAtTheFailingTable)
{
    // b.db was listed for B but removed before the run reached it.
    FakeDatabases dbs;
    for (const auto* n : {"a.db", "b.db", "c.db"}) dbs.add("DB1", n, Orders());
    dbs.add("DB2", "a.db", Orders());
    dbs.add("DB2", "c.db", Orders());
    DatabaseComparison result;
    int finished = 0;
    compare::RunHooks hooks;
    hooks.tableFinished = [&] { ++finished; };
    try {
        compare::RunDatabaseComparison({"a.db", "b.db", "c.db"}, {"a.db", "b.db", "c.db"}, "DB1", "DB2", result,
                                       hooks, dbs.reader());
        FAIL() << "no error";
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::NotFound);
        EXPECT_STREQ(e.what(), "Table does not exist: /DB2/b.db");
    }
    EXPECT_EQ(finished, 1);
    EXPECT_THAT(Rows(result), ElementsAre(ElementsAre("a.db", "<-- same -->", "a.db")));
    EXPECT_THAT(dbs.reads, ElementsAre("DB1:a.db", "DB2:a.db", "DB1:b.db", "DB2:b.db"));
}

// Reading tables ahead on several threads changes nothing the run shows: the same rows in the same
// order, the hooks called in order on the calling thread, and a failure or a cancel ending the run
// at the same table as a run reading one table after another.
TEST(RunDatabaseComparison, ConcurrentReadsEndWhereOneReaderEnds)
{
    constexpr int kTables = 40;
    auto differing = Orders();
    differing.fields[1].size = 31;
    std::vector<std::string> names;
    FakeDatabases dbs;
    for (int i = 0; i < kTables; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%02d.db", i);
        names.push_back(name);
        dbs.add("DB1", name, Orders());
        if (i != 17) dbs.add("DB2", name, i % 3 ? Orders() : differing);
    }
    auto withoutFailure = names;
    withoutFailure.erase(withoutFailure.begin() + 17);
    const std::vector<std::string> a = [&] {
        auto v = withoutFailure;
        v.push_back("onlyA.db");
        return v;
    }();

    struct Outcome {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> started;
        int finished = 0;
        std::string error;
        bool operator==(const Outcome&) const = default;
    };
    auto run = [&](const std::vector<std::string>& listA, int cancelAfter, int threads) {
        Outcome out;
        const auto caller = std::this_thread::get_id();
        compare::RunHooks hooks;
        hooks.tableStarted = [&](const std::string& name, int, int) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            out.started.push_back(name);
        };
        hooks.tableFinished = [&] { ++out.finished; };
        hooks.cancelRequested = [&] { return out.finished == cancelAfter; };
        DatabaseComparison result;
        try {
            compare::RunDatabaseComparison(listA, names, "DB1", "DB2", result, hooks, dbs.reader(), threads);
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        out.rows = Rows(result);
        return out;
    };
    struct Case {
        const char* name;
        const std::vector<std::string>& listA;
        int cancelAfter;
        std::size_t rows;
        const char* error;
    } cases[] = {
        {"whole run", a, -1, kTables - 1 + 1 + 1, ""},
        {"table missing on B", names, -1, 17, "Table does not exist: /DB2/t17.db"},
        {"cancel during the tenth table", a, 10, 10, "Process Cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = run(c.listA, c.cancelAfter, 1);
        EXPECT_EQ(one.rows.size(), c.rows);
        EXPECT_EQ(one.error, c.error);
        for (int threads : {2, 16}) {
            SCOPED_TRACE(threads);
            EXPECT_TRUE(run(c.listA, c.cancelAfter, threads) == one);
        }
    }
}

TEST(ResultsGrid, ShowOptionsSelectRowsInResultOrder)
{
    DatabaseComparison c;
    c.resultNamesA = {"a.db", "b.db", "x.db", kBlank10};
    c.resultWords = {compare::kWordSame, compare::kWordDiffer, compare::kWordNoMatch, compare::kWordNoMatch};
    c.resultNamesB = {"a.db", "b.db", kBlank10, "y.db"};
    using R = std::vector<std::string>;
    const R same = {"a.db", "<-- same -->", "a.db"}, differ = {"b.db", "<-- differ -->", "b.db"},
            onlyA = {"x.db", "<-no match->", kBlank10}, onlyB = {kBlank10, "<-no match->", "y.db"}, empty = {"", "", ""};
    struct Case {
        const char* name;
        compare::ShowOptions show;
        std::vector<R> rows;  // below the header
    } cases[] = {
        {"all", {true, true, true}, {same, differ, onlyA, onlyB}},
        {"none", {false, false, false}, {empty, empty, empty, empty}},
        {"same only", {true, false, false}, {same, empty, empty, empty}},
        {"different only", {false, true, false}, {differ, empty, empty, empty}},
        {"unmatched only", {false, false, true}, {onlyA, onlyB, empty, empty}},
        {"same and unmatched", {true, false, true}, {same, onlyA, onlyB, empty}},
    };
    for (const auto& c2 : cases) {
        SCOPED_TRACE(c2.name);
        const auto t = compare::ResultsGrid(c, "DevAlias", "", c2.show);
        ASSERT_EQ(t.grid.rowCount(), 5u);
        EXPECT_EQ(t.grid.rows[0], (R{"DevAlias", "Comparison", ""}));
        EXPECT_EQ(std::vector<R>(t.grid.rows.begin() + 1, t.grid.rows.end()), c2.rows);
        std::size_t written = 0;
        for (const auto& r : c2.rows) written += r != empty;
        EXPECT_EQ(t.writtenRows, written);
    }
}

// A database on a network file system gets more reads in flight than one on a local disk.
TEST(RunDatabaseComparison, MoreReadsInFlightWhenADatabaseIsRemote)
{
    struct RemoteSource final : engine::MemorySource {
        bool remote() const override { return true; }
    };
    const std::string local = ::testing::TempDir();
    EXPECT_FALSE(engine::DirectorySource(local).remote());
    engine::Database a("READS_LOCAL"), b("READS_REMOTE");
    a.openOn(std::make_shared<engine::DirectorySource>(local));
    b.openOn(std::make_shared<RemoteSource>());
    EXPECT_EQ(compare::ConcurrentTableReads("READS_LOCAL", "READS_LOCAL"), compare::kConcurrentTableReads);
    EXPECT_EQ(compare::ConcurrentTableReads("READS_LOCAL", "READS_REMOTE"), compare::kConcurrentRemoteTableReads);
    EXPECT_EQ(compare::ConcurrentTableReads("READS_REMOTE", "NO_SUCH_DATABASE"), compare::kConcurrentRemoteTableReads);
}
