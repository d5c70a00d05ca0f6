// Records of one table compared between two copies written by the engine's own writer: how
// records are matched, what counts as changed, and what the comparison refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "compare/core/database_compare.h"
#include "compare/data/data_compare.h"
#include "compare/data/data_report.h"
#include "compare/data/value_order.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/data_compare/pair_fixture.h"
#include "tests/support/samples_dir.h"

using namespace orvanta;
using namespace orvanta::engine;
using compare::data::CollectingSink;
using compare::data::CompareOptions;
using compare::data::DifferenceKind;

namespace {

Value I(std::int64_t v) { return Value::integer(v); }
Value S(const std::string& v) { return Value::string(v); }
Value D(double v) { return Value::dbl(v); }
Value N(const char* v) { return Value::decimal(v); }
Value Nil() { return Value::null(); }

std::unique_ptr<TableFile> Open(const std::string& dir, const std::string& name)
{
    return OpenTableFile(std::make_shared<DirectorySource>(dir), name);
}

// The whole outcome as lines: how records were matched, the counts, then every difference.
//   "- key | values" only in A, "+ key | values" only in B, "~ key | Field: a -> b; ..." changed,
//   "= key | A n, B m" duplicate key.
std::string Describe(const compare::data::CompareResult& r, const CollectingSink& sink)
{
    auto join = [](const std::vector<std::string>& v, const char* sep) {
        std::string s;
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
        return s;
    };
    std::ostringstream o;
    o << "by " << r.plan.basisText << "; only A " << r.counts.onlyInA << ", only B " << r.counts.onlyInB
      << ", changed " << r.counts.changed << ", same " << r.counts.same << ", duplicate "
      << r.counts.duplicateKeys << "\n";
    if (!r.plan.onlyInA.empty() || !r.plan.onlyInB.empty())
        o << "fields only in A: " << join(r.plan.onlyInA, ", ") << "; only in B: " << join(r.plan.onlyInB, ", ")
          << "\n";
    for (const auto& d : sink.of(DifferenceKind::OnlyInA)) o << "- " << join(d.key, ",") << " | " << join(d.valuesA, ", ") << "\n";
    for (const auto& d : sink.of(DifferenceKind::OnlyInB)) o << "+ " << join(d.key, ",") << " | " << join(d.valuesB, ", ") << "\n";
    for (const auto& d : sink.of(DifferenceKind::Changed)) {
        o << "~ " << join(d.key, ",") << " |";
        for (std::size_t p : d.changed)
            o << " " << r.plan.fields[p].nameA << ": " << d.valuesA[p] << " -> " << d.valuesB[p] << ";";
        o << "\n";
    }
    for (const auto& d : sink.of(DifferenceKind::DuplicateKey))
        o << "= " << join(d.key, ",") << " | A " << d.countA << ", B " << d.countB << "\n";
    return o.str();
}

TableData Px(const char* name, std::vector<FieldSpec> fields, int keyFields, std::vector<Record> records)
{
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = name;
    t.definition.fields = std::move(fields);
    t.definition.keyFields = keyFields;
    t.records = std::move(records);
    return t;
}

TableData Dbf(const char* name, std::vector<FieldSpec> fields, std::vector<IndexSpec> tags, std::vector<Record> records)
{
    TableData t;
    t.definition.format = TableFormat::DBase4;
    t.definition.tableName = name;
    t.definition.fields = std::move(fields);
    t.definition.indexes = std::move(tags);
    t.records = std::move(records);
    return t;
}

IndexSpec UniqueTag(const char* field)
{
    IndexSpec s;
    s.name = field;
    s.fields = {field};
    s.unique = true;
    return s;
}

Value Text(const std::string& s) { return Value::string(s); }
Value Bin(const std::string& s) { return Value::bytes(Bytes(s.begin(), s.end())); }

struct Case {
    const char* name;
    TableData a, b;
    std::vector<std::string> key;
    std::string expected;
};

std::vector<Case> Cases()
{
    const std::vector<FieldSpec> idNameQty = {{"ID", 'I'}, {"Name", 'A', 10}, {"Qty", 'S'}};
    const std::string longMemo(300, 'm');
    std::string otherMemo = longMemo;
    otherMemo[150] = 'M';
    return {
        {"keyed Paradox: by primary key, every kind of difference",
         Px("T.DB", idNameQty, 1, {{I(1), S("a"), I(1)}, {I(2), S("b"), I(2)}, {I(3), S("c"), I(3)}, {I(4), S("d"), I(4)}}),
         Px("T.DB", idNameQty, 1, {{I(5), S("e"), I(5)}, {I(4), S("d"), I(5)}, {I(2), S("B"), I(2)}, {I(1), S("a"), I(1)}}),
         {},
         "by primary key of A (ID); only A 1, only B 1, changed 2, same 1, duplicate 0\n"
         "- 3 | 3, c, 3\n"
         "+ 5 | 5, e, 5\n"
         "~ 2 | Name: b -> B;\n"
         "~ 4 | Qty: 4 -> 5;\n"},
        {"unkeyed Paradox: by position",
         Px("T.DB", {{"Name", 'A', 10}, {"Qty", 'S'}}, 0, {{S("x"), I(1)}, {S("y"), I(2)}, {S("z"), I(3)}}),
         Px("T.DB", {{"Name", 'A', 10}, {"Qty", 'S'}}, 0, {{S("x"), I(1)}, {S("y"), I(9)}}),
         {},
         "by position (record order); only A 1, only B 0, changed 1, same 1, duplicate 0\n"
         "- 3 | z, 3\n"
         "~ 2 | Qty: 2 -> 9;\n"},
        {"dBASE with a unique tag on both sides, stored out of key order",
         Dbf("T.DBF", {{"CODE", 'C', 5}, {"PRICE", 'N', 10, 2}}, {UniqueTag("CODE")},
             {{S("C"), N("3.00")}, {S("A"), N("1.00")}, {S("B"), N("2.00")}}),
         Dbf("T.DBF", {{"CODE", 'C', 5}, {"PRICE", 'N', 10, 2}}, {UniqueTag("CODE")},
             {{S("D"), N("4")}, {S("B"), N("2.5")}, {S("A"), N("1")}}),
         {},
         "by unique index CODE (CODE); only A 1, only B 1, changed 1, same 1, duplicate 0\n"
         "- C | C, 3\n"
         "+ D | D, 4\n"
         "~ B | PRICE: 2 -> 2.5;\n"},
        {"key given on unkeyed tables, B in another order",
         Px("T.DB", {{"Name", 'A', 10}, {"Qty", 'S'}}, 0, {{S("x"), I(1)}, {S("y"), I(2)}, {S("z"), I(3)}}),
         Px("T.DB", {{"Name", 'A', 10}, {"Qty", 'S'}}, 0, {{S("z"), I(3)}, {S("y"), I(7)}, {S("x"), I(1)}}),
         {"NAME"},
         "by key Name; only A 0, only B 0, changed 1, same 2, duplicate 0\n"
         "~ y | Qty: 2 -> 7;\n"},
        {"fields in another order, names in another letter case",
         Px("T.DB", idNameQty, 1, {{I(1), S("a"), I(1)}, {I(2), S("b"), I(2)}}),
         Px("T.DB", {{"id", 'I'}, {"QTY", 'S'}, {"name", 'A', 10}}, 1, {{I(1), I(1), S("a")}, {I(2), I(2), S("b")}}),
         {},
         "by primary key of A (ID); only A 0, only B 0, changed 0, same 2, duplicate 0\n"},
        {"a field on one side only is listed and left out",
         Px("T.DB", {{"ID", 'I'}, {"Extra", 'A', 5}}, 1, {{I(1), S("p")}, {I(2), S("q")}}),
         Px("T.DB", {{"ID", 'I'}, {"Other", 'S'}}, 1, {{I(1), I(10)}, {I(2), I(20)}}),
         {},
         "by primary key of A (ID); only A 0, only B 0, changed 0, same 2, duplicate 0\n"
         "fields only in A: Extra; only in B: Other\n"},
        {"BLObs compared by content: equal, same size but different, different size, empty",
         Px("T.DB", {{"ID", 'I'}, {"Notes", 'M', 11}, {"Data", 'B', 10}}, 1,
            {{I(1), Text(longMemo), Bin(std::string(200, 'b'))},
             {I(2), Text(longMemo), Bin("abc")},
             {I(3), Text("short"), Bin(std::string(200, 'b'))},
             {I(4), Nil(), Nil()}}),
         Px("T.DB", {{"ID", 'I'}, {"Notes", 'M', 11}, {"Data", 'B', 10}}, 1,
            {{I(1), Text(longMemo), Bin(std::string(200, 'b'))},
             {I(2), Text(otherMemo), Bin("abc")},
             {I(3), Text("short"), Bin(std::string(199, 'b') + "c")},
             {I(4), Nil(), Nil()}}),
         {},
         "by primary key of A (ID); only A 0, only B 0, changed 2, same 2, duplicate 0\n"
         "~ 2 | Notes: " + longMemo.substr(0, 80) + "… -> " + otherMemo.substr(0, 80) + "…;\n"
         "~ 3 | Data: (Blob, 200 bytes, #5d151cc5) -> (Blob, 200 bytes, #5c151b32);\n"},
        {"duplicate keys: records sharing a key are the same when both sides hold them, else reported",
         Px("T.DB", {{"Name", 'A', 10}, {"Qty", 'S'}}, 0,
            {{S("x"), I(1)}, {S("x"), I(2)}, {S("y"), I(1)}, {S("y"), I(2)}, {S("z"), I(1)}, {S("w"), I(1)}, {S("w"), I(1)}}),
         Px("T.DB", {{"Name", 'A', 10}, {"Qty", 'S'}}, 0,
            {{S("y"), I(2)}, {S("x"), I(1)}, {S("z"), I(1)}, {S("y"), I(1)}}),
         {"Name"},
         "by key Name; only A 0, only B 0, changed 0, same 3, duplicate 2\n"
         "= w | A 2, B 0\n"
         "= x | A 2, B 1\n"},
        {"Paradox against dBASE: numbers, dates and texts compare as values",
         Px("T.DB", {{"ID", 'I'}, {"Price", 'N'}, {"Born", 'D'}, {"Name", 'A', 10}}, 1,
            {{I(1), D(1.1), Value::date(DayNumber(2020, 2, 29)), S("Zoë")}, {I(2), D(-0.5), Nil(), S("b")}}),
         Dbf("T.DBF", {{"ID", 'N', 6}, {"PRICE", 'N', 10, 2}, {"BORN", 'D', 8}, {"NAME", 'C', 10}}, {},
             {{N("2"), N("-0.50"), Nil(), S("b")}, {N("1"), N("1.10"), Value::date(DayNumber(2020, 2, 29)), S("Zoë")}}),
         {},
         "by primary key of A (ID); only A 0, only B 0, changed 0, same 2, duplicate 0\n"},
    };
}

class Pair {
public:
    Pair(const TableData& a, const TableData& b)
    {
        WriteTables(dirs.a(), {a});
        WriteTables(dirs.b(), {b});
        fileA = Open(dirs.a(), a.definition.tableName);
        fileB = Open(dirs.b(), b.definition.tableName);
    }
    fixtures::PairDirs dirs;
    std::unique_ptr<TableFile> fileA, fileB;
};

}  // namespace

TEST(DataCompare, WriterBuiltPairs)
{
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        Pair p(c.a, c.b);
        CompareOptions options;
        options.keyFields = c.key;
        CollectingSink sink(0);
        const auto r = compare::data::CompareTableData(*p.fileA, *p.fileB, options, sink);
        EXPECT_EQ(Describe(r, sink), c.expected);
        EXPECT_EQ(r.counts.anyDifference(), c.expected.find("\n-") != std::string::npos ||
                                                c.expected.find("\n+") != std::string::npos ||
                                                c.expected.find("\n~") != std::string::npos ||
                                                c.expected.find("\n=") != std::string::npos);
    }
}

TEST(DataCompare, RefusesWhatCannotBeCompared)
{
    struct Refusal {
        const char* name;
        TableData a, b;
        std::vector<std::string> key;
        std::string message;  // with "<A>" and "<B>" for the two paths
    } cases[] = {
        {"primary key field missing in B",
         Px("T.DB", {{"ID", 'I'}, {"Name", 'A', 5}}, 1, {}), Px("T.DB", {{"Name", 'A', 5}}, 0, {}), {},
         "Key field \"ID\" is not in B's copy: <B>"},
        {"given key field missing in A", Px("T.DB", {{"Name", 'A', 5}}, 0, {}),
         Px("T.DB", {{"Code", 'I'}, {"Name", 'A', 5}}, 0, {}), {"code"}, "Key field \"code\" is not in A's copy: <A>"},
        {"given key field on neither side", Px("T.DB", {{"Name", 'A', 5}}, 0, {}), Px("T.DB", {{"Name", 'A', 5}}, 0, {}),
         {"Nope"}, "Key field \"Nope\" is not in either copy: <A> and <B>"},
        {"no field in common", Px("T.DB", {{"Name", 'A', 5}}, 0, {}), Px("T.DB", {{"Code", 'I'}}, 0, {}), {},
         "The two copies have no field in common: <A> and <B>"},
        {"a BLOb cannot be a key", Px("T.DB", {{"Notes", 'M', 11}}, 0, {}), Px("T.DB", {{"Notes", 'M', 11}}, 0, {}),
         {"Notes"}, "Key field \"Notes\" is a BLOb field and cannot identify records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(c.a, c.b);
        CompareOptions options;
        options.keyFields = c.key;
        CollectingSink sink;
        std::string expected = c.message;
        if (auto at = expected.find("<A>"); at != std::string::npos) expected.replace(at, 3, p.fileA->path());
        if (auto at = expected.find("<B>"); at != std::string::npos) expected.replace(at, 3, p.fileB->path());
        try {
            compare::data::CompareTableData(*p.fileA, *p.fileB, options, sink);
            ADD_FAILURE() << "compared";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

// Large enough that a small sort memory spills many runs; every 97th record of B changed, every
// 89th removed, and new ones added, with the records of both sides in scrambled physical order.
TEST(DataCompare, SortInRunsAndStoredOrderGiveTheSameAnswer)
{
    const int n = 6000;
    auto scrambled = [](int i, int count) { return (i * 2551) % count; };  // 2551 is prime to 6000
    std::vector<Record> a, b;
    for (int i = 0; i < n; ++i) {
        const int id = scrambled(i, n);
        a.push_back({I(id), S("name" + std::to_string(id)), I(id % 100)});
        if (id % 89 == 0) continue;
        b.push_back({I(id), S("name" + std::to_string(id)), I(id % 97 == 0 ? 1000 : id % 100)});
    }
    for (int id = n; id < n + 30; ++id) b.push_back({I(id), S("new"), I(0)});
    std::uint64_t removed = 0, changed = 0;
    for (int id = 0; id < n; ++id) {
        if (id % 89 == 0) ++removed;
        else if (id % 97 == 0 && id % 100 != 1000) ++changed;
    }
    const std::vector<FieldSpec> fields = {{"ID", 'I'}, {"Name", 'A', 12}, {"Qty", 'S'}};

    struct Variant {
        const char* name;
        int keyFields;             // keyed tables are stored in key order
        std::size_t sortMemory;
        bool sorted;
    } variants[] = {
        {"keyed: both read as stored", 1, 1 << 16, false},
        {"unkeyed: both sorted in many runs", 0, 1 << 16, true},
        {"unkeyed: both sorted in memory", 0, 64u << 20, true},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        Pair p(Px("T.DB", fields, v.keyFields, a), Px("T.DB", fields, v.keyFields, b));
        CompareOptions options;
        options.keyFields = {"ID"};
        options.sortMemory = v.sortMemory;
        options.tempDirectory = p.dirs.root();
        CollectingSink sink(0);
        std::uint64_t lastDone = 0, lastTotal = 0;
        const auto r = compare::data::CompareTableData(*p.fileA, *p.fileB, options, sink,
                                                       [&](std::uint64_t done, std::uint64_t total) {
                                                           lastDone = done;
                                                           lastTotal = total;
                                                           return true;
                                                       });
        EXPECT_EQ(r.sortedA, v.sorted);
        EXPECT_EQ(r.sortedB, v.sorted);
        EXPECT_EQ(r.counts.onlyInA, removed);
        EXPECT_EQ(r.counts.onlyInB, 30u);
        EXPECT_EQ(r.counts.changed, changed);
        EXPECT_EQ(r.counts.same, n - removed - changed);
        EXPECT_EQ(lastDone, lastTotal);
        // Differences arrive in key order, and nothing is left in the temporary directory.
        const auto& ch = sink.of(DifferenceKind::Changed);
        for (std::size_t i = 1; i < ch.size(); ++i) EXPECT_LT(std::stoi(ch[i - 1].key[0]), std::stoi(ch[i].key[0]));
        std::size_t leftovers = 0;
        for (const auto& e : std::filesystem::directory_iterator(p.dirs.root()))
            leftovers += e.path().filename().string().rfind("orvanta-sort", 0) == 0;
        EXPECT_EQ(leftovers, 0u);
    }
}

// A dBASE table kept in its tag's order is read as it lies; one that is not is sorted instead,
// and the answer is the same.
TEST(DataCompare, DbaseStoredOrderIsCheckedAndSortedWhenWrong)
{
    const std::vector<FieldSpec> fields = {{"CODE", 'C', 6}, {"QTY", 'N', 5}};
    std::vector<Record> inOrder, shuffled;
    for (int i = 0; i < 500; ++i) inOrder.push_back({S("K" + std::to_string(1000 + i)), N(std::to_string(i).c_str())});
    for (int i = 0; i < 500; ++i) shuffled.push_back(inOrder[(i * 7) % 500]);
    shuffled[3][1] = N("9999");
    Pair p(Dbf("T.DBF", fields, {UniqueTag("CODE")}, inOrder), Dbf("T.DBF", fields, {UniqueTag("CODE")}, shuffled));
    CollectingSink sink(0);
    const auto r = compare::data::CompareTableData(*p.fileA, *p.fileB, CompareOptions{}, sink);
    EXPECT_FALSE(r.sortedA);
    EXPECT_TRUE(r.sortedB);
    EXPECT_EQ(r.counts.changed, 1u);
    EXPECT_EQ(r.counts.same, 499u);
    ASSERT_EQ(sink.of(DifferenceKind::Changed).size(), 1u);
    EXPECT_EQ(sink.of(DifferenceKind::Changed)[0].key, std::vector<std::string>{"K" + std::to_string(1000 + 21)});
}

TEST(DataCompare, ProgressCanCancel)
{
    std::vector<Record> rows;
    for (int i = 0; i < 5000; ++i) rows.push_back({I(i)});
    Pair p(Px("T.DB", {{"ID", 'I'}}, 1, rows), Px("T.DB", {{"ID", 'I'}}, 1, rows));
    CollectingSink sink;
    int calls = 0;
    EXPECT_THROW(compare::data::CompareTableData(*p.fileA, *p.fileB, CompareOptions{}, sink,
                                                 [&](std::uint64_t, std::uint64_t) { return ++calls < 1; }),
                 compare::ECancelled);
    EXPECT_EQ(calls, 1);
}

// Numbers of every kind meet in one order; equal values give equal bytes.
TEST(DataCompareValueOrder, ComparableFormsOrderAndEquateValues)
{
    auto form = [](const Value& v) {
        std::string s;
        compare::data::AppendComparable(s, v);
        return s;
    };
    const Value ascending[] = {Nil(), N("-1e3"), I(-12), D(-1.5), N("-1.25"), N("-0.2"), N("-0.19"), N("-0.12"),
                               N("-0.1"), N("-0.001"), I(0), N("0.001"), N("0.1"), N("0.12"), N("0.123"), N("0.19"),
                               N("0.2"), D(0.5), I(1), N("1.0000000000000000000001"), D(2), N("10"), I(11), I(19),
                               I(20), I(99), I(100), I(101), I(109), I(110), N("1.2E2"), I(1234567), I(1234568)};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(form(ascending[i - 1]), form(ascending[i]));
    }
    const std::pair<Value, Value> equal[] = {
        {D(1.1), N("1.10")}, {I(5), N("5.000")}, {D(-0.0), I(0)}, {N("-0"), N("0.00")}, {N("1e2"), I(100)},
        {Value::date(700000), Value::dateTime(700000 * kMsPerDay)},
    };
    for (const auto& [x, y] : equal) EXPECT_EQ(form(x), form(y));
    EXPECT_NE(form(D(0.1 + 0.2)), form(D(0.3)));  // a Float keeps its stored precision
    EXPECT_NE(form(S("1")), form(I(1)));
    // Texts in byte order, a prefix first, a NUL inside a text sorting like any low byte.
    EXPECT_LT(form(S("ab")), form(S("abc")));
    EXPECT_LT(form(S(std::string("a\0z", 3))), form(S("a\x01")));
    EXPECT_LT(form(S("Z")), form(S("a")));
}

// Real sample tables against copies changed through the engine's own edit path.
TEST(DataCompare, SampleTablesAgainstChangedCopies)
{
    namespace fs = std::filesystem;
    struct SampleCase {
        const char* name;
        const char* folder;                     // under the samples directory
        const char* table;
        std::vector<const char*> files;         // the table's files to copy
        std::vector<std::string> key;
        std::function<void(Table&)> edit;       // changes made to B's copy
        std::string expected;
    } cases[] = {
        {"keyed Paradox: a value changed, a record removed, one added",
         "paradox/fields", "long.db", {"long.db", "long.px"}, {},
         [](Table& t) {
             Record r = t.file().readRow(0);
             r[1] = I(424242);
             t.updateRow(0, r);
             t.deleteRow(1);
             t.insertRow({I(100), I(-7)});
         },
         "by primary key of A (Id); only A 1, only B 1, changed 1, same 1, duplicate 0\n"
         "- 2 | 2, 2\n"
         "+ 100 | 100, -7\n"
         "~ 1 | LONG: 1 -> 424242;\n"},
        {"keyed Paradox with memos in the .MB: a memo rewritten",
         "paradox/fields", "memo.db", {"memo.db", "memo.mb", "memo.px"}, {},
         [](Table& t) {
             Record r = t.file().readRow(0);
             r[1] = Text("a new memo text");
             t.updateRow(0, r);
         },
         "by primary key of A (Id); only A 0, only B 0, changed 1, same 1, duplicate 0\n"
         "~ 1 | MEMO: 01234567890012345678900123456789001234567890012345678900123456789001234567890012… -> "
         "a new memo text;\n"},
        {"dBASE with memos, matched by a key given",
         "dbase/tdbf", "TDBF_DEMO.DBF", {"TDBF_DEMO.DBF", "TDBF_DEMO.dbt", "tdbf_demo.mdx"}, {"ID"},
         [](Table& t) {
             Record r = t.file().readRow(2);
             r[1] = S("Changed title");
             t.updateRow(2, r);
             t.deleteRow(5);
             t.insertRow({S("ZZZ"), S("Added"), Nil(), S("new")});
         },
         "by key ID; only A 1, only B 1, changed 1, same 15, duplicate 0\n"
         "- f5 | f5, Memo fields *, {\\rtf1\\ansi\\ansicpg1252\\deff0\\deftab720{\\fonttbl{\\f0\\fswiss MS Sans "
         "Serif;}{\\f1\\…, memo\n"
         "+ ZZZ | ZZZ, Added, , new\n"
         "~ d5 | TITLE: How to sort data * -> Changed title;\n"},
        {"dBASE matched by position: one price changed in place",
         "dbase/tdbf", "disco.DBF", {"disco.DBF", "disco.mdx"}, {},
         [](Table& t) {
             Record r = t.file().readRow(10);
             r[5] = N("99.99");
             t.updateRow(10, r);
         },
         "by position (record order); only A 0, only B 0, changed 1, same 1559, duplicate 0\n"
         "~ 11 | PRICE: 15 -> 99.99;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::PairDirs dirs;
        for (const char* f : c.files) {
            const fs::path from = fs::path(orvanta::test::SamplesDir()) / c.folder / f;
            ASSERT_TRUE(fs::exists(from)) << "missing sample " << from;
            fs::copy_file(from, fs::path(dirs.a()) / f);
            fs::copy_file(from, fs::path(dirs.b()) / f);
        }
        {
            Table t;
            t.setDatabaseName(dirs.b());
            t.setTableName(c.table);
            t.open();
            ASSERT_EQ(t.editRefusal(), "");
            c.edit(t);
        }
        auto a = Open(dirs.a(), c.table);
        auto b = Open(dirs.b(), c.table);
        CompareOptions options;
        options.keyFields = c.key;
        CollectingSink sink(0);
        const auto r = compare::data::CompareTableData(*a, *b, options, sink);
        EXPECT_EQ(Describe(r, sink), c.expected);
    }
}

// The report is one self-contained page; every name and value from the tables is escaped.
TEST(DataCompareReport, HtmlEscapesNamesAndValuesAndBalancesItsTables)
{
    Pair p(Px("T.DB", {{"ID", 'I'}, {"<Name&>", 'A', 12}}, 1, {{I(1), S("a<b")}, {I(2), S("\"q\" & 'r'")}}),
           Px("T.DB", {{"ID", 'I'}, {"<Name&>", 'A', 12}}, 1, {{I(1), S("a<c")}, {I(3), S("<script>")}}));
    CollectingSink sink(0);
    const auto r = compare::data::CompareTableData(*p.fileA, *p.fileB, CompareOptions{}, sink);
    compare::data::DataReport report;
    report.tableName = "T<1>.DB";
    report.sideA = "DEV (/data/a&b)";
    report.sideB = "/data/c";
    report.date = "2026-12-15 10:00";
    report.result = &r;
    report.records = &sink;
    const std::string html = compare::data::DataReportHtml(report);
    for (const char* expected : {"<title>Data comparison: T&lt;1&gt;.DB</title>", "<td>DEV (/data/a&amp;b)</td>",
                                 "<th>&lt;Name&amp;&gt;</th>", "<td>&quot;q&quot; &amp; &#39;r&#39;</td>",
                                 "<td>&lt;script&gt;</td>",
                                 "<td class=\"changed\"><span class=\"a\">a&lt;b</span> / <span class=\"b\">a&lt;c</span></td>"})
        EXPECT_NE(html.find(expected), std::string::npos) << expected;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("http"), std::string::npos);  // nothing fetched from elsewhere
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        for (auto at = html.find(s); at != std::string::npos; at = html.find(s, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<table>"), count("</table>"));
    EXPECT_EQ(count("<tr"), count("</tr>"));
    EXPECT_EQ(count("<td"), count("</td>"));

    // The window's grid: a changed cell holds both values, one-sided rows the side's values.
    const auto g = compare::data::DifferenceGrid(r, sink);
    const std::vector<std::vector<std::string>> rows = {
        {"Record", "ID", "<Name&>"}, {"only in A", "2", "\"q\" & 'r'"}, {"only in B", "3", "<script>"},
        {"changed", "1", "a<b \u2192 a<c"}};
    EXPECT_EQ(g.grid.rows, rows);
    EXPECT_EQ(g.changedCells[2], (std::vector<bool>{false, false, true}));
}

// The CLI lists differences from temporary files: they read back as added, within the limit,
// and a restarted run forgets what it had spooled.
TEST(DataCompareSpool, ReadsBackWhatWasAddedWithinTheLimit)
{
    fixtures::PairDirs dirs;
    compare::data::SpoolingSink sink(2, dirs.root());
    compare::data::Difference d;
    d.kind = DifferenceKind::Changed;
    d.key = {"k\t1", ""};
    d.valuesA = {"a", std::string("b\0c", 3)};
    d.valuesB = {"x", "y"};
    d.changed = {0, 1};
    sink.add(d);
    sink.restart();
    EXPECT_EQ(sink.kept(DifferenceKind::Changed), 0u);
    for (int i = 0; i < 3; ++i) {
        d.countA = i;
        sink.add(d);
    }
    compare::data::Difference dup;
    dup.kind = DifferenceKind::DuplicateKey;
    dup.key = {"7"};
    dup.countA = 2;
    sink.add(dup);
    EXPECT_EQ(sink.kept(DifferenceKind::Changed), 2u);
    std::vector<compare::data::Difference> back;
    sink.forEach(DifferenceKind::Changed, [&](const compare::data::Difference& x) { back.push_back(x); });
    sink.forEach(DifferenceKind::DuplicateKey, [&](const compare::data::Difference& x) { back.push_back(x); });
    ASSERT_EQ(back.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].key, d.key);
        EXPECT_EQ(back[i].valuesA, d.valuesA);
        EXPECT_EQ(back[i].valuesB, d.valuesB);
        EXPECT_EQ(back[i].changed, d.changed);
        EXPECT_EQ(back[i].countA, std::uint64_t(i));
    }
    EXPECT_EQ(back[2].kind, DifferenceKind::DuplicateKey);
    EXPECT_EQ(back[2].key, std::vector<std::string>{"7"});
    EXPECT_EQ(back[2].countA, 2u);
    EXPECT_TRUE(std::filesystem::is_empty(dirs.root() + "/a"));  // nothing left behind by name
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dirs.root())) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
}
