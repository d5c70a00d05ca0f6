// The dBASE writer: tables it writes read back through the engine, through independent readers
// (python3-dbfread for .DBF/.DBT, Perl XBase's index_dump for .MDX), and match the layout of real
// files of the same shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/dbase/dbase_writer.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/model/table_definition.h"
#include "engine/model/table_file.h"
#include "engine/opener/table_opener.h"
#include "tests/support/samples_dir.h"

using namespace orvanta::engine;

// Definitions below are written as aggregates that leave the optional members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/dbase_writer_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Capture(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool HaveTool(const std::string& check) { return std::system((check + " >/dev/null 2>&1").c_str()) == 0; }

std::int64_t Day(int y, int m, int d) { return DayNumber(y, m, d); }
Value Memo(const std::string& s) { return Value::string(s); }

std::unique_ptr<TableFile> Open(const std::string& dir, const std::string& name)
{
    return OpenTableFile(std::make_shared<DirectorySource>(dir), name);
}

// What a read-back value looks like as text: memos by their content.
std::string Shown(TableFile& t, std::size_t field, const Value& v)
{
    if (v.kind == Value::Kind::Blob) {
        Bytes b = t.blobData(field, v);
        return "blob:" + std::string(b.begin(), b.end());
    }
    if (v.isNull()) return "null";
    // N and F values may come back exact (Decimal) or as doubles; compare them as numbers.
    if (v.kind == Value::Kind::Decimal) return DoubleText(std::strtod(v.text.c_str(), nullptr));
    if (v.kind == Value::Kind::Double) return DoubleText(v.d);
    return ValueText(v, t.schema().fields[field].type);
}

// ---- Round trips through the engine ----

struct FieldCase {
    FieldSpec column;
    FieldType type;    // what the engine reports
    std::uint16_t physSize;
    std::vector<Value> values;        // one per record
    std::vector<std::string> shown;   // read back
};

struct LevelCase {
    const char* name;
    TableFormat format;
    const char* tableName;
    const char* reportedFormat;
    std::vector<FieldCase> fields;
};

std::vector<LevelCase> LevelCases()
{
    const std::vector<FieldCase> common = {
        {{"NAME", 'C', 12}, FieldType::String, 12,
         {Value::string("Grüße"), Value::null(), Value::string("twelve chars")}, {"Grüße", "null", "twelve chars"}},
        {{"SMALL", 'N', 4}, FieldType::Smallint, 4, {Value::integer(-123), Value::integer(0), Value::null()},
         {"-123", "0", "null"}},
        {{"AMOUNT", 'N', 10, 2}, FieldType::Float, 10,
         {Value::decimal("12.5"), Value::dbl(-0.126), Value::decimal("1234567.999")},
         {"12.5", "-0.13", "1234568"}},
        {{"BORN", 'D', 8}, FieldType::Date, 8, {Value::date(Day(1999, 12, 31)), Value::null(), Value::date(Day(2024, 2, 29))},
         {"1999-12-31", "null", "2024-02-29"}},
        {{"OK", 'L', 1}, FieldType::Boolean, 1, {Value::boolean(true), Value::boolean(false), Value::null()},
         {"True", "False", "null"}},
        {{"NOTES", 'M', 10}, FieldType::Memo, 10,
         {Memo("first memo\r\n"), Value::null(), Memo(std::string(700, 'x') + "end")},
         {"blob:first memo\r\n", "null", "blob:" + std::string(700, 'x') + "end"}},
    };
    std::vector<FieldCase> four = common;
    four.push_back({{"RATE", 'F', 8, 3}, FieldType::Float, 8, {Value::dbl(1.5), Value::decimal("-2"), Value::null()},
                    {"1.5", "-2", "null"}});
    four.push_back({{"PICTURE", 'B', 10}, FieldType::TypedBinary, 10,
                    {Value::bytes({0, 1, 2, 0x1A, 0xFF}), Value::null(), Value::null()},
                    {std::string("blob:") + std::string("\0\1\2\x1A\xFF", 5), "null", "null"}});
    four.push_back({{"OLE", 'G', 10}, FieldType::DBaseOle, 10, {Value::null(), Value::bytes({'o', 'l', 'e'}), Value::null()},
                    {"null", "blob:ole", "null"}});
    std::vector<FieldCase> seven = four;
    seven[0].column.name = "Full Name";  // level 7 keeps case and blanks
    seven.push_back({{"ID", '+', 4}, FieldType::AutoInc, 4, {Value::integer(5), Value::null(), Value::integer(2)},
                     {"5", "6", "2"}});
    seven.push_back({{"COUNT", 'I', 4}, FieldType::Integer, 4,
                     {Value::integer(-2147483647), Value::integer(0), Value::integer(2147483647)},
                     {"-2147483647", "0", "2147483647"}});
    seven.push_back({{"WEIGHT", 'O', 8}, FieldType::Float, 8, {Value::dbl(-199.99), Value::dbl(0), Value::dbl(43.65)},
                     {"-199.99", "0", "43.65"}});
    seven.push_back({{"STAMP", '@', 8}, FieldType::DateTime, 8,
                     {Value::dateTime(Day(2020, 2, 20) * kMsPerDay + 73220000), Value::null(),
                      Value::dateTime(Day(1800, 1, 1) * kMsPerDay + 3661000)},
                     {"2020-02-20 20:20:20", "null", "1800-01-01 01:01:01"}});
    return {
        {"dBASE III", TableFormat::DBase3, "three.dbf", "dBASE III", common},
        {"dBASE IV", TableFormat::DBase4, "FOUR.DBF", "dBASE 5", four},
        {"dBASE 7", TableFormat::DBase7, "seven.dbf", "dBASE 7", seven},
    };
}

TableData MakeTable(const LevelCase& c)
{
    TableData t;
    t.definition.format = c.format;
    t.definition.tableName = c.tableName;
    for (const auto& f : c.fields) t.definition.fields.push_back(f.column);
    for (std::size_t r = 0; r < c.fields[0].values.size(); ++r) {
        Record rec;
        for (const auto& f : c.fields) rec.push_back(f.values[r]);
        t.records.push_back(rec);
    }
    return t;
}

TEST(DbaseWriterRoundTrip, EveryFieldTypeOfEachLevelReadsBack)
{
    for (const auto& c : LevelCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteTables(dir.path(), {MakeTable(c)});
        auto t = Open(dir.path(), c.tableName);
        const TableSchema& s = t->schema();
        EXPECT_EQ(s.format, c.reportedFormat);
        EXPECT_EQ(s.codePage, "CP1252");
        ASSERT_EQ(s.fields.size(), c.fields.size());
        ASSERT_EQ(t->rowCount(), c.fields[0].values.size());
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            SCOPED_TRACE(c.fields[i].column.name);
            EXPECT_EQ(s.fields[i].name, c.fields[i].column.name);
            EXPECT_EQ(s.fields[i].type, c.fields[i].type);
            EXPECT_EQ(s.fields[i].physType, c.fields[i].column.type);
            EXPECT_EQ(s.fields[i].physSize, c.fields[i].physSize);
            EXPECT_EQ(s.fields[i].decimals, c.fields[i].column.decimals);
        }
        for (std::size_t r = 0; r < t->rowCount(); ++r) {
            Record rec = t->readRow(r);
            for (std::size_t i = 0; i < c.fields.size(); ++i) {
                SCOPED_TRACE(c.fields[i].column.name + " row " + std::to_string(r));
                EXPECT_EQ(Shown(*t, i, rec[i]), c.fields[i].shown[r]);
            }
        }
    }
}

TEST(DbaseWriterRoundTrip, HeaderBytesAreDeterministicAndDatedFromTheTimestamp)
{
    auto c = LevelCases()[1];
    TableData t = MakeTable(c);
    t.definition.timestamp = 1718236800;  // 2024-06-13
    TempDir a, b;
    WriteTables(a.path(), {t});
    WriteTables(b.path(), {t});
    for (const char* name : {"FOUR.DBF", "FOUR.DBT"}) {
        SCOPED_TRACE(name);
        Bytes x = ReadBytes(a.path() + "/" + name), y = ReadBytes(b.path() + "/" + name);
        ASSERT_FALSE(x.empty());
        EXPECT_EQ(x, y);
    }
    Bytes dbf = ReadBytes(a.path() + "/FOUR.DBF");
    EXPECT_EQ(dbf[0], 0x8B);
    EXPECT_EQ(dbf[1], 124);
    EXPECT_EQ(dbf[2], 6);
    EXPECT_EQ(dbf[3], 13);
    EXPECT_EQ(dbf[29], 0x57);
    EXPECT_EQ(dbf.back(), 0x1A);
    // Numbers are right-aligned text with all their decimals; memo pointers are block numbers.
    const std::size_t record = GetU16le(dbf.data() + 8), amount = record + 1 + 12 + 4;
    EXPECT_EQ(std::string(dbf.begin() + amount, dbf.begin() + amount + 10), "     12.50");
    const std::size_t notes = amount + 10 + 8 + 1;
    EXPECT_EQ(std::string(dbf.begin() + notes, dbf.begin() + notes + 10), "         1");
}

// ---- Independent readers ----

const char* kDbfreadScript = R"PY(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252', raw=False)
for f in t.fields:
    print('F', f.name, f.type, f.length, f.decimal_count, sep='|')
for r in t:
    print('R', *[repr(v) for v in r.values()], sep='|')
)PY";

TEST(DbaseWriterIndependentReaders, DbfreadReadsLevelThreeAndFourTablesWithMemos)
{
    if (!HaveTool("/usr/bin/python3 -c 'import dbfread'")) GTEST_SKIP() << "python3-dbfread is not installed";
    struct Case {
        const char* name;
        TableFormat format;
        std::string expected;
    } cases[] = {
        {"dBASE III", TableFormat::DBase3,
         "F|NAME|C|12|0\nF|SMALL|N|4|0\nF|AMOUNT|N|10|2\nF|BORN|D|8|0\nF|OK|L|1|0\nF|NOTES|M|10|0\n"
         "R|'Grüße'|-123|12.5|datetime.date(1999, 12, 31)|True|'first memo\\r\\n'\n"
         "R|''|0|-0.13|None|False|None\n"
         "R|'twelve chars'|None|1234568.0|datetime.date(2024, 2, 29)|None|'" + std::string(700, 'x') + "end'\n"},
        {"dBASE IV", TableFormat::DBase4,
         "F|NAME|C|12|0\nF|SMALL|N|4|0\nF|AMOUNT|N|10|2\nF|BORN|D|8|0\nF|OK|L|1|0\nF|NOTES|M|10|0\nF|RATE|F|8|3\n"
         "R|'Grüße'|-123|12.5|datetime.date(1999, 12, 31)|True|'first memo\\r\\n'|1.5\n"
         "R|''|0|-0.13|None|False|None|-2.0\n"
         "R|'twelve chars'|None|1234568.0|datetime.date(2024, 2, 29)|None|'" + std::string(700, 'x') + "end'|None\n"},
    };
    const char* names[] = {"NAME", "SMALL", "AMOUNT", "BORN", "OK", "NOTES", "RATE"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LevelCase lc = LevelCases()[c.format == TableFormat::DBase3 ? 0 : 1];
        lc.fields.resize(c.format == TableFormat::DBase3 ? 6 : 7);
        for (std::size_t i = 0; i < lc.fields.size(); ++i) lc.fields[i].column.name = names[i];
        TempDir dir;
        std::ofstream(dir.path() + "/read.py") << kDbfreadScript;
        WriteTables(dir.path(), {MakeTable(lc)});
        std::string out = Capture("/usr/bin/python3 " + dir.path() + "/read.py " + dir.path() + "/" + lc.tableName + " 2>&1");
        EXPECT_EQ(out, c.expected);
    }
}

// ---- Production index ----

struct TagCase {
    const char* name;
    IndexSpec tag;
    std::string expression;      // as the engine reads it back
    std::uint16_t options;
    std::vector<int> order;      // record numbers in key order, as index_dump lists them
};

// Ten records: NAME (C10), QTY (N5), PRICE (N7.2), WHEN (D), CITY (C6). Expression keys are
// text, so STR() keys order blanks before '-' before digits, as in dBASE.
TableData TagTable(TableFormat format, std::vector<IndexSpec> indexes)
{
    TableData t;
    t.definition.format = format;
    t.definition.tableName = "tags.dbf";
    t.definition.fields = {{"NAME", 'C', 10}, {"QTY", 'N', 5}, {"PRICE", 'N', 7, 2}, {"WHEN", 'D', 8}, {"CITY", 'C', 6}};
    t.definition.indexes = std::move(indexes);
    struct Row {
        const char* name;
        int qty;
        const char* price;
        int y, m, d;
        const char* city;
    } rows[] = {
        {"delta", 40, "10.50", 2001, 5, 1, "Oslo"},    {"Alpha", -3, "-1.25", 1999, 1, 1, "Bern"},
        {"charlie", 40, "0.05", 2001, 5, 1, "Oslo"},   {"bravo", 0, "1000.00", 2030, 12, 31, "Rome"},
        {"Echo", 7, "10.5", 1970, 1, 1, "Bern"},       {"alpha", 12345, "-20.00", 1999, 1, 2, "Oslo"},
        {"foxtrot", -40, "3.14", 1850, 7, 4, "Rome"},  {"delta", 2, "10.49", 2001, 4, 30, "Bern"},
        {"golf", 1, "0.00", 2001, 5, 2, "Lima"},       {"Hotel", 999, "99.99", 2000, 2, 29, "Oslo"},
    };
    for (const auto& r : rows)
        t.records.push_back({Value::string(r.name), Value::integer(r.qty), Value::decimal(r.price),
                             Value::date(Day(r.y, r.m, r.d)), Value::string(r.city)});
    return t;
}

std::vector<TagCase> TagCases()
{
    IndexSpec byName{"BYNAME", {"NAME"}, ""};
    IndexSpec desc{"NAMEDESC", {"NAME"}, ""};
    desc.descending = true;
    IndexSpec uniq{"CITY", {"CITY"}, ""};
    uniq.unique = true;
    IndexSpec upper{"UNAME", {}, "UPPER(NAME)"};
    IndexSpec concat{"CITYNAME", {}, "CITY+NAME"};
    IndexSpec str{"PRICENAME", {}, "STR(PRICE, 7, 2)+NAME"};
    IndexSpec dtos{"WHENCITY", {}, "DTOS(WHEN)+CITY"};
    IndexSpec qtyDesc{"QTY", {"QTY"}, ""};
    qtyDesc.descending = true;
    IndexSpec uniqueDate{"WHEN", {"WHEN"}, ""};
    uniqueDate.unique = true;
    IndexSpec sum{"QTYPRICE", {}, "QTY + PRICE"};
    IndexSpec parts{"PARTS", {}, "SUBSTR(NAME,2,3)+LEFT(CITY,1)"};
    IndexSpec trimmed{"TRIMMED", {}, "TRIM(CITY)+NAME"};
    IndexSpec positive{"POSITIVE", {"NAME"}, ""};
    positive.forExpression = "QTY > 0";
    IndexSpec someCities{"CITY", {"CITY"}, ""};
    someCities.unique = true;
    someCities.forExpression = "QTY <> 40";
    IndexSpec late{"LATE", {}, "DTOC(WHEN)"};
    late.forExpression = "WHEN >= CTOD('01/01/2000') .AND. .NOT. DELETED()";
    return {
        {"C field", byName, "NAME", 0, {2, 5, 10, 6, 4, 3, 1, 8, 7, 9}},
        {"C field descending", desc, "NAME", ixDescending, {9, 7, 1, 8, 3, 4, 6, 10, 5, 2}},
        {"C field unique", uniq, "CITY", ixUnique, {2, 9, 1, 4}},
        {"UPPER()", upper, "UPPER(NAME)", ixExpression, {2, 6, 4, 3, 1, 8, 5, 7, 9, 10}},
        {"concatenation", concat, "CITY+NAME", ixExpression, {2, 5, 8, 9, 10, 6, 3, 1, 4, 7}},
        {"STR()", str, "STR(PRICE, 7, 2)+NAME", ixExpression, {9, 3, 7, 2, 8, 5, 1, 10, 6, 4}},
        {"DTOS()", dtos, "DTOS(WHEN)+CITY", ixExpression, {7, 5, 2, 6, 10, 8, 1, 3, 9, 4}},
        {"N field descending", qtyDesc, "QTY", ixDescending, {6, 10, 1, 3, 5, 8, 9, 4, 2, 7}},
        {"D field unique", uniqueDate, "WHEN", ixUnique, {7, 5, 2, 6, 10, 8, 1, 9, 4}},
        {"numeric expression", sum, "QTY + PRICE", ixExpression, {7, 2, 9, 8, 5, 3, 1, 4, 10, 6}},
        {"SUBSTR() and LEFT()", parts, "SUBSTR(NAME,2,3)+LEFT(CITY,1)", ixExpression, {5, 8, 1, 3, 2, 6, 9, 10, 7, 4}},
        {"TRIM()", trimmed, "TRIM(CITY)+NAME", ixExpression, {2, 5, 8, 9, 10, 6, 3, 1, 4, 7}},
        {"FOR clause", positive, "NAME", 0, {5, 10, 6, 3, 1, 8, 9}},
        {"unique with a FOR clause", someCities, "CITY", ixUnique, {2, 9, 6, 4}},  // Oslo: 6, not 1 or 3
        {"DTOC() for dates from 2000", late, "DTOC(WHEN)", ixExpression, {10, 8, 1, 3, 9, 4}},
    };
}

// index_dump prints "key recno" per line; the record numbers are the last word.
std::vector<int> DumpedOrder(const std::string& out)
{
    std::vector<int> order;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto sp = line.find_last_of(' ');
        order.push_back(std::atoi(line.substr(sp == std::string::npos ? 0 : sp + 1).c_str()));
    }
    return order;
}

TEST(DbaseWriterIndex, EachTagOptionReadsBackAndIndexDumpListsKeysInOrder)
{
    const bool haveDump = HaveTool("command -v index_dump");
    for (TableFormat format : {TableFormat::DBase4, TableFormat::DBase7}) {
        for (const auto& c : TagCases()) {
            SCOPED_TRACE(std::string(c.name) + (format == TableFormat::DBase7 ? " (level 7)" : " (IV)"));
            TempDir dir;
            WriteTables(dir.path(), {TagTable(format, {c.tag})});
            auto t = Open(dir.path(), "tags.dbf");
            ASSERT_EQ(t->schema().indexes.size(), 1u);
            const IndexDef& ix = t->schema().indexes[0];
            EXPECT_EQ(ix.name, c.tag.name);
            EXPECT_EQ(ix.expression, c.expression);
            EXPECT_EQ(ix.options, c.options);
            EXPECT_EQ(ix.fields, c.tag.fields.empty() ? "" : c.tag.fields[0]);
            EXPECT_EQ(ix.forExpression, c.tag.forExpression);
            EXPECT_EQ(t->schema().readOnlyReason, "");  // every tag can be maintained
            // The MDX is the same for both levels, so index_dump reads the level-7 one too.
            if (!haveDump) continue;
            EXPECT_EQ(Capture("index_dump " + dir.path() + "/tags.mdx"), c.tag.name + "\n");
            EXPECT_EQ(DumpedOrder(Capture("index_dump " + dir.path() + "/tags.mdx " + c.tag.name)), c.order);
        }
    }
}

TEST(DbaseWriterIndex, ManyTagsAndMultiLevelTreesStayReadable)
{
    if (!HaveTool("command -v index_dump")) GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
    // 3000 keys of 40 bytes need interior nodes two levels deep; the tag names arrive unsorted so
    // the name tree has left and right branches.
    TableData t;
    t.definition.format = TableFormat::DBase4;
    t.definition.tableName = "big.dbf";
    t.definition.fields = {{"KEY", 'C', 40}, {"N", 'N', 8}};
    const char* names[] = {"MIDDLE", "ALPHA", "ZULU", "BETA", "YANKEE", "KEY", "N"};
    for (const char* n : names) {
        IndexSpec s{n, {}, "UPPER(KEY)"};
        if (std::string(n) == "KEY") s = {"KEY", {"KEY"}, ""};
        if (std::string(n) == "N") s = {"N", {"N"}, ""};
        t.definition.indexes.push_back(s);
    }
    for (int i = 0; i < 3000; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "k%05d", (i * 7919) % 3000);
        t.records.push_back({Value::string(key), Value::integer(3000 - i)});
    }
    TempDir dir;
    WriteTables(dir.path(), {t});
    EXPECT_EQ(Capture("index_dump " + dir.path() + "/big.mdx"), "ALPHA\nBETA\nKEY\nMIDDLE\nN\nYANKEE\nZULU\n");
    // The tag slots are threaded into a search tree on the names: walking it in order from the
    // sentinel's ">" link visits every slot once, in name order, and each back link is the parent.
    Bytes mdx = ReadBytes(dir.path() + "/big.mdx");
    auto slot = [&](int i) { return mdx.data() + 512 + 32 * i; };
    std::vector<std::string> walked;
    std::function<void(int, int)> walk = [&](int i, int parent) {
        if (i == 0 || walked.size() > 7) return;
        EXPECT_EQ(slot(i)[18], parent == 0 ? 0 : parent);
        walk(slot(i)[16], i);
        walked.push_back(reinterpret_cast<const char*>(slot(i) + 4));
        walk(slot(i)[17], i);
    };
    walk(slot(0)[17], 0);
    EXPECT_EQ(walked, (std::vector<std::string>{"ALPHA", "BETA", "KEY", "MIDDLE", "N", "YANKEE", "ZULU"}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot(1) + 4)), "MIDDLE");  // slots keep tag order
    for (const char* tag : {"KEY", "ZULU", "BETA"}) {
        SCOPED_TRACE(tag);
        std::vector<int> order = DumpedOrder(Capture("index_dump " + dir.path() + "/big.mdx " + tag));
        ASSERT_EQ(order.size(), 3000u);
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            int a = order[i] - 1, b = order[i + 1] - 1;
            ASSERT_LT((a * 7919) % 3000, (b * 7919) % 3000) << "at position " << i;
        }
    }
    // A search descends through the interior keys: each must be the last key of its child.
    for (const char* start : {"k00000", "k00777", "k01500", "k02222", "k02999"}) {
        SCOPED_TRACE(start);
        std::string first = Capture("index_dump --start " + std::string(start) + " " + dir.path() + "/big.mdx KEY");
        EXPECT_EQ(first.substr(0, first.find(' ')), start);
    }
    std::vector<int> byN = DumpedOrder(Capture("index_dump " + dir.path() + "/big.mdx N"));
    ASSERT_EQ(byN.size(), 3000u);
    EXPECT_EQ(byN.front(), 3000);
    EXPECT_EQ(byN.back(), 1);
    auto file = Open(dir.path(), "big.dbf");
    EXPECT_EQ(file->schema().indexes.size(), 7u);
}

TEST(DbaseWriterIndex, EmptyTableGetsAnEmptyRootLeafPerTag)
{
    TableData t = TagTable(TableFormat::DBase4, {{"NAME", {"NAME"}, ""}, {"QTY", {"QTY"}, "", true, true}});
    t.records.clear();
    TempDir dir;
    WriteTables(dir.path(), {t});
    Bytes mdx = ReadBytes(dir.path() + "/tags.mdx");
    ASSERT_EQ(mdx.size(), (4u + 4u * 2u) * 512u);  // header pages, then header block + root per tag
    for (std::size_t tag = 0; tag < 2; ++tag) {
        SCOPED_TRACE(tag);
        const std::size_t header = GetU32le(mdx.data() + 544 + 32 * tag) * 512;
        EXPECT_EQ(mdx[header + 246], 0);  // no keys yet
        const std::size_t root = GetU32le(mdx.data() + header) * 512;
        EXPECT_EQ(GetU32le(mdx.data() + root), 0u);
    }
    EXPECT_EQ(Open(dir.path(), "tags.dbf")->schema().indexes.size(), 2u);
    if (HaveTool("command -v index_dump")) {
        EXPECT_EQ(Capture("index_dump " + dir.path() + "/tags.mdx QTY"), "");
    }
}

TEST(DbaseWriterIndex, KeysSpilledInManyRunsKeepIndexOrderAndTheSameBytes)
{
    // 1500 records come from a source; with 4 KiB for the keys of each tag, every tag spills
    // them in several sorted runs that are merged back. Keys repeat, so the merge must keep
    // equal keys in record order, a descending tag must reverse only the key order, and a
    // unique tag must keep the first record of each key.
    constexpr int kRecords = 1500;
    auto name = [](int i) {
        char b[16];
        std::snprintf(b, sizeof b, "%s%03d", i % 2 ? "n" : "N", (i * 37) % 200);
        return std::string(b);
    };
    auto qty = [](int i) { return (i * 53) % 101 - 50; };
    auto day = [](int i) { return Day(2000, 1, 1) + (i * 29) % 90; };
    TableData t;
    t.definition.format = TableFormat::DBase4;
    t.definition.tableName = "spill.dbf";
    t.definition.fields = {{"NAME", 'C', 8}, {"QTY", 'N', 6}, {"WHEN", 'D', 8}, {"NOTE", 'M', 10}};
    IndexSpec byName{"NAME", {"NAME"}, ""}, nameDown{"NAMEDOWN", {"NAME"}, ""}, qtyOnce{"QTYONCE", {"QTY"}, ""},
        whenDownOnce{"WHENDOWN1", {"WHEN"}, ""}, upper{"UNAME", {}, "UPPER(NAME)"};
    nameDown.descending = true;
    qtyOnce.unique = true;
    whenDownOnce.descending = whenDownOnce.unique = true;
    t.definition.indexes = {byName, nameDown, qtyOnce, whenDownOnce, upper};
    auto source = [&] {
        return [&, i = 0](Record& r) mutable {
            if (i == kRecords) return false;
            r = {Value::string(name(i)), Value::integer(qty(i)), Value::date(day(i)),
                 i % 3 == 0 ? Memo("memo " + std::to_string(i)) : Value::null()};
            ++i;
            return true;
        };
    };
    TempDir inMemory, spilled;
    t.source = source();
    WriteTables(inMemory.path(), {t});
    const std::size_t before = orvanta::engine::dbase::IndexSortMemory();
    orvanta::engine::dbase::SetIndexSortMemory(5 * 4096);
    t.source = source();
    try {
        WriteTables(spilled.path(), {t});
    } catch (...) {
        orvanta::engine::dbase::SetIndexSortMemory(before);
        throw;
    }
    orvanta::engine::dbase::SetIndexSortMemory(before);
    for (const char* file : {"spill.dbf", "spill.dbt", "spill.mdx"}) {
        SCOPED_TRACE(file);
        Bytes a = ReadBytes(inMemory.path() + "/" + file);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == ReadBytes(spilled.path() + "/" + file));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(spilled.path()), fs::directory_iterator()), 3);

    // The order each tag should have, from the values themselves: (key, record number) pairs.
    struct Expected {
        const char* tag;
        std::function<std::int64_t(int)> rank;  // orders like the key
        bool descending, unique;
    };
    auto nameRank = [&](int i) {
        std::string n = name(i);
        return std::int64_t(static_cast<unsigned char>(n[0])) * 1000 + std::atoi(n.c_str() + 1);
    };
    const Expected cases[] = {
        {"NAME", nameRank, false, false},
        {"NAMEDOWN", nameRank, true, false},
        {"QTYONCE", qty, false, true},
        {"WHENDOWN1", day, true, true},
        {"UNAME", [&](int i) { return std::int64_t((i * 37) % 200); }, false, false},
    };
    if (!HaveTool("command -v index_dump")) GTEST_SKIP() << "index_dump (libdbd-xbase-perl) is not installed";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<std::pair<std::int64_t, int>> keys;
        for (int i = 0; i < kRecords; ++i) keys.push_back({c.descending ? -c.rank(i) : c.rank(i), i + 1});
        std::sort(keys.begin(), keys.end());
        std::vector<int> want;
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (!c.unique || k == 0 || keys[k].first != keys[k - 1].first) want.push_back(keys[k].second);
        EXPECT_EQ(DumpedOrder(Capture("index_dump " + spilled.path() + "/spill.mdx " + c.tag)), want);
    }
    if (!HaveTool("/usr/bin/python3 -c 'import dbfread'")) GTEST_SKIP() << "python3-dbfread is not installed";
    std::ofstream(spilled.path() + "/read.py") << "import sys, dbfread\n"
                                                  "for r in dbfread.DBF(sys.argv[1]):\n"
                                                  "    print(r['NAME'], r['QTY'], r['WHEN'], r['NOTE'])\n";
    std::string want;
    for (int i = 0; i < kRecords; ++i) {
        const int d = static_cast<int>(day(i) - Day(2000, 1, 1));
        char when[16];
        std::snprintf(when, sizeof when, "2000-%02d-%02d", d < 31 ? 1 : d < 60 ? 2 : 3, d < 31 ? d + 1 : d < 60 ? d - 30 : d - 59);
        want += name(i) + " " + std::to_string(qty(i)) + " " + when + " " + (i % 3 == 0 ? "memo " + std::to_string(i) : "None") + "\n";
    }
    EXPECT_EQ(Capture("/usr/bin/python3 " + spilled.path() + "/read.py " + spilled.path() + "/spill.dbf 2>&1"), want);
}

// Records written marked deleted stay in the file with their flag; each tag holds the records its
// FOR clause admits, deleted or not, and a unique tag the first of each key among them. With
// index blocks of one page a tag header with a FOR clause takes two blocks.
TEST(DbaseWriterIndex, DeletedRecordsKeepTheirFlagAndTheKeysTheirTagsAdmit)
{
    struct Row {
        const char* code;
        int qty;
        bool deleted;
    } rows[] = {{"B", 5, true}, {"A", 1, false}, {"B", 2, false}, {"C", 3, true}, {"A", 4, true}, {"C", 6, false}};
    struct TagCase {
        const char* name;
        const char* forClause;
        bool unique, descending;
        const char* field;
        std::vector<int> order;
    } tags[] = {
        {"ALL", "", false, false, "CODE", {2, 5, 1, 3, 4, 6}},
        {"LIVE", ".NOT. DELETED()", false, false, "CODE", {2, 3, 6}},
        {"GONE", "DELETED()", false, false, "CODE", {5, 1, 4}},
        {"FIRST", "", true, false, "CODE", {2, 1, 4}},
        {"FIRSTLIVE", ".NOT. DELETED()", true, false, "CODE", {2, 3, 6}},
        {"QTYLIVE", "!DELETED()", false, true, "QTY", {6, 3, 2}},
    };
    for (std::uint32_t blockSize : {1024u, 512u}) {
        SCOPED_TRACE("index blocks of " + std::to_string(blockSize));
        TableData t;
        t.definition.format = TableFormat::DBase4;
        t.definition.tableName = "flags.dbf";
        t.definition.fields = {{"CODE", 'C', 4}, {"QTY", 'N', 4}};
        t.definition.storage.indexBlockSize = blockSize;
        for (const auto& tag : tags) {
            IndexSpec s{tag.name, {tag.field}, ""};
            s.forExpression = tag.forClause;
            s.unique = tag.unique;
            s.descending = tag.descending;
            t.definition.indexes.push_back(s);
        }
        for (const auto& r : rows) {
            t.records.push_back({Value::string(r.code), Value::integer(r.qty)});
            t.deleted.push_back(r.deleted);
        }
        TempDir dir;
        WriteTables(dir.path(), {t});
        auto file = Open(dir.path(), "flags.dbf");
        EXPECT_EQ(file->recordCount(), 6u);
        EXPECT_EQ(file->rowCount(), 3u);
        EXPECT_EQ(file->schema().readOnlyReason, "");
        ASSERT_EQ(file->schema().indexes.size(), std::size(tags));
        for (std::size_t i = 0; i < std::size(tags); ++i)
            EXPECT_EQ(file->schema().indexes[i].forExpression, tags[i].forClause) << tags[i].name;
        // Perl XBase reads every node as 1024 bytes: with one-page blocks it cannot read the node
        // that ends the file (the last tag's root), whatever that tag is.
        if (HaveTool("command -v index_dump"))
            for (std::size_t i = 0; i < std::size(tags) - (blockSize < 1024 ? 1 : 0); ++i) {
                SCOPED_TRACE(tags[i].name);
                EXPECT_EQ(DumpedOrder(Capture("index_dump " + dir.path() + "/flags.mdx " + tags[i].name)), tags[i].order);
            }
        if (HaveTool("/usr/bin/python3 -c 'import dbfread'")) {
            std::ofstream(dir.path() + "/read.py") << "import sys, dbfread\n"
                                                     "t = dbfread.DBF(sys.argv[1])\n"
                                                     "print([(r['CODE'], r['QTY']) for r in t])\n"
                                                     "print([(r['CODE'], r['QTY']) for r in t.deleted])\n";
            EXPECT_EQ(Capture("/usr/bin/python3 " + dir.path() + "/read.py " + dir.path() + "/flags.dbf 2>&1"),
                      "[('A', 1), ('B', 2), ('C', 6)]\n[('B', 5), ('C', 3), ('A', 4)]\n");
        }
    }
}

// ---- Level-7 checks and referential integrity ----

TEST(DbaseWriterLevel7, ChecksAndLinksReadBackFromBothEnds)
{
    TableData parent;
    parent.definition.format = TableFormat::DBase7;
    parent.definition.tableName = "customer.dbf";
    parent.definition.fields = {{"CustNo", 'I', 4}, {"Name", 'C', 20}, {"Since", 'D', 8}, {"Limit", 'N', 8, 2}};
    CheckSpec required{"Name"};
    required.required = true;
    CheckSpec since{"Since"};
    since.minimum = Value::date(Day(1990, 1, 1));
    since.defaultValue = Value::date(Day(2000, 1, 1));
    CheckSpec limit{"Limit"};
    limit.minimum = Value::integer(0);
    limit.maximum = Value::decimal("5000.5");
    parent.definition.checks = {required, since, limit};
    parent.records = {{Value::integer(1), Value::string("Ann"), Value::date(Day(2001, 1, 1)), Value::decimal("10")}};

    TableData child;
    child.definition.format = TableFormat::DBase7;
    child.definition.tableName = "orders.dbf";
    child.definition.fields = {{"OrderNo", '+', 4}, {"Customer", 'I', 4}};
    child.definition.indexes = {{"ORDERNO", {"OrderNo"}, "", true}};
    child.definition.refInts = {{"OrderCustomer", "customer.dbf", {"Customer"}, {"CustNo"}, true, false}};
    child.records = {{Value::null(), Value::integer(1)}};

    TempDir dir;
    WriteTables(dir.path(), {parent, child});

    auto p = Open(dir.path(), "customer.dbf");
    const TableSchema& ps = p->schema();
    EXPECT_TRUE(ps.fields[1].required);
    ASSERT_EQ(ps.checks.size(), 3u);
    EXPECT_EQ(ps.checks[0].fieldNumber, 2);
    EXPECT_TRUE(ps.checks[0].required);
    EXPECT_EQ(ps.checks[1].fieldNumber, 3);
    EXPECT_TRUE(ps.checks[1].hasMin && ps.checks[1].hasDefault && !ps.checks[1].hasMax);
    EXPECT_EQ(ValueFromArea(ps.checks[1].minValue, FieldType::Date), Value::date(Day(1990, 1, 1)));
    EXPECT_EQ(ValueFromArea(ps.checks[1].defaultValue, FieldType::Date), Value::date(Day(2000, 1, 1)));
    EXPECT_EQ(ps.checks[2].fieldNumber, 4);
    EXPECT_EQ(ValueText(ValueFromArea(ps.checks[2].minValue, FieldType::Float), FieldType::Float), "0");
    EXPECT_EQ(ValueText(ValueFromArea(ps.checks[2].maxValue, FieldType::Float), FieldType::Float), "5000.5");
    // The master's linking tag is created on its key field.
    ASSERT_EQ(ps.indexes.size(), 1u);
    EXPECT_EQ(ps.indexes[0].name, "CUSTNO");
    EXPECT_EQ(ps.indexes[0].fields, "CustNo");
    ASSERT_EQ(ps.constraints.size(), 1u);
    EXPECT_EQ(ps.constraints[0].name, "OrderCustomer");
    EXPECT_EQ(ps.constraints[0].kind, rintMaster);
    EXPECT_EQ(ps.constraints[0].otherTable, "orders.dbf");
    EXPECT_EQ(ps.constraints[0].modifyRule, rintCascade);
    EXPECT_EQ(ps.constraints[0].deleteRule, rintRestrict);
    EXPECT_EQ(ps.constraints[0].fieldCount, 1);
    EXPECT_EQ(ps.constraints[0].thisFields[0], 1);
    EXPECT_EQ(ps.constraints[0].otherFields[0], 2);

    auto c = Open(dir.path(), "orders.dbf");
    const TableSchema& cs = c->schema();
    EXPECT_TRUE(cs.checks.empty());
    ASSERT_EQ(cs.indexes.size(), 2u);
    EXPECT_EQ(cs.indexes[0].name, "ORDERNO");
    EXPECT_EQ(cs.indexes[1].name, "CUSTOMER");
    ASSERT_EQ(cs.constraints.size(), 1u);
    EXPECT_EQ(cs.constraints[0].kind, rintDependent);
    EXPECT_EQ(cs.constraints[0].otherTable, "customer.dbf");
    EXPECT_EQ(cs.constraints[0].thisFields[0], 2);
    EXPECT_EQ(cs.constraints[0].otherFields[0], 1);
    // The autoincrement field got the next value and the descriptor remembers the one after it.
    EXPECT_EQ(c->readRow(0)[0], Value::integer(1));
    Bytes dbf = ReadBytes(dir.path() + "/orders.dbf");
    EXPECT_EQ(GetU32le(dbf.data() + 68 + 42), 2u);
}

TEST(DbaseWriterLevel7, MinimumMaximumAndDefaultOfEveryTypeReadBack)
{
    struct Case {
        FieldSpec field;
        FieldType type;
        Value minimum, maximum, defaultValue;
        std::string shown;  // the three read back, as text
    } cases[] = {
        {{"C", 'C', 10}, FieldType::String, Value::string("a"), Value::string("zz"), Value::string("Grüße"), "a|zz|Grüße"},
        {{"N", 'N', 9, 3}, FieldType::Float, Value::integer(-5), Value::decimal("12.345"), Value::dbl(0.5),
         "-5|12.345|0.5"},
        {{"S", 'N', 3}, FieldType::Smallint, Value::integer(-99), Value::integer(999), Value::integer(7), "-99|999|7"},
        {{"F", 'F', 8, 2}, FieldType::Float, Value::dbl(-1.5), Value::dbl(99.25), Value::dbl(1), "-1.5|99.25|1"},
        {{"D", 'D', 8}, FieldType::Date, Value::date(Day(1900, 1, 1)), Value::date(Day(2099, 12, 31)),
         Value::date(Day(2024, 2, 29)), "1900-01-01|2099-12-31|2024-02-29"},
        {{"I", 'I', 4}, FieldType::Integer, Value::integer(-2147483647), Value::integer(2147483647), Value::integer(0),
         "-2147483647|2147483647|0"},
        {{"O", 'O', 8}, FieldType::Float, Value::dbl(-1e300), Value::dbl(43.65), Value::dbl(-0.25), "-1e+300|43.65|-0.25"},
        {{"T", '@', 8}, FieldType::DateTime, Value::dateTime(Day(2000, 1, 1) * kMsPerDay),
         Value::dateTime(Day(2020, 2, 20) * kMsPerDay + 73220000), Value::dateTime(Day(1970, 1, 1) * kMsPerDay + 1000),
         "2000-01-01 00:00:00|2020-02-20 20:20:20|1970-01-01 00:00:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.name);
        TableData t;
        t.definition.format = TableFormat::DBase7;
        t.definition.tableName = "props.dbf";
        t.definition.fields = {c.field, {"L", 'L', 1}};
        CheckSpec check;
        check.field = c.field.name;
        check.minimum = c.minimum;
        check.maximum = c.maximum;
        check.defaultValue = c.defaultValue;
        CheckSpec logical;
        logical.field = "L";
        logical.required = true;
        logical.defaultValue = Value::boolean(true);
        t.definition.checks = {check, logical};
        TempDir dir;
        WriteTables(dir.path(), {t});
        auto file = Open(dir.path(), "props.dbf");
        const auto& checks = file->schema().checks;
        ASSERT_EQ(checks.size(), 2u);
        const ValCheckDesc& v = checks[0];
        ASSERT_TRUE(v.hasMin && v.hasMax && v.hasDefault);
        EXPECT_FALSE(v.required);
        auto text = [&](const ValueArea& a) { return ValueText(ValueFromArea(a, c.type), c.type); };
        EXPECT_EQ(text(v.minValue) + "|" + text(v.maxValue) + "|" + text(v.defaultValue), c.shown);
        EXPECT_TRUE(checks[1].required && checks[1].hasDefault);
        EXPECT_EQ(ValueFromArea(checks[1].defaultValue, FieldType::Boolean), Value::boolean(true));
        // A required field with a default is not reported as required.
        EXPECT_FALSE(file->schema().fields[1].required);
    }
}

// ---- Definitions dBASE cannot hold ----

TEST(DbaseWriterErrors, DefinitionsTheLevelCannotHoldAreRefusedByName)
{
    struct Case {
        const char* name;
        std::function<void(TableData&)> change;
        std::string message;
    };
    const std::string path = "/x/t.dbf";
    std::vector<Case> cases = {
        {"level-7 type in IV", [](TableData& t) { t.definition.fields.push_back({"COUNT", 'I', 4}); },
         "Field type 'I' is not available in dBASE IV (field COUNT): " + path},
        {"F in III", [](TableData& t) { t.definition.format = TableFormat::DBase3; t.definition.fields.push_back({"RATE", 'F', 8, 2}); },
         "Field type 'F' is not available in dBASE III (field RATE): " + path},
        {"unknown type", [](TableData& t) { t.definition.fields.push_back({"X", 'Y', 8}); },
         "Field type 'Y' is not available in dBASE IV (field X): " + path},
        {"wide C", [](TableData& t) { t.definition.fields[0].size = 255; },
         "Field type 'C' needs a width of 1 to 254, not 255 (field NAME): " + path},
        {"long name", [](TableData& t) { t.definition.fields[0].name = "ELEVENCHARS"; },
         "Field names of dBASE IV have 1 to 10 characters (field ELEVENCHARS): " + path},
        {"duplicate", [](TableData& t) { t.definition.fields.push_back({"name", 'C', 3}); },
         "Duplicate field name (field name): " + path},
        {"record length", [](TableData& t) {
             for (int i = 0; i < 16; ++i) t.definition.fields.push_back({"C" + std::to_string(i), 'C', 250});
         },
         "Record longer than 4000 bytes (field C15): " + path},
        {"decimals", [](TableData& t) { t.definition.fields.push_back({"P", 'N', 4, 3}); },
         "Too many decimals (3) for width 4 (field P): " + path},
        {"checks in IV", [](TableData& t) { t.definition.checks.push_back({"NAME", true}); },
         "dBASE IV tables cannot hold validity checks: " + path},
        {"RI in IV", [](TableData& t) { t.definition.refInts.push_back({"r", "t.dbf", {"NAME"}}); },
         "dBASE IV tables cannot hold referential integrity: " + path},
        {"too long a value", [](TableData& t) { t.records = {{Value::string("far too long")}}; },
         "Text of 12 bytes does not fit in width 8 (field NAME): " + path},
        {"wrong kind", [](TableData& t) { t.records = {{Value::integer(1)}}; },
         "Value of the wrong kind for a character field (field NAME): " + path},
        {"value count", [](TableData& t) { t.records = {{}}; }, "Record 1 has 0 values for 1 fields: " + path},
        {"expression", [](TableData& t) { t.definition.indexes.push_back({"X", {}, "SOUNDEX(NAME)"}); },
         "Unsupported index expression 'SOUNDEX(NAME)' (function SOUNDEX is not supported): " + path},
        {"logical key", [](TableData& t) { t.definition.indexes.push_back({"X", {}, "NAME = 'a'"}); },
         "Unsupported index expression 'NAME = 'a'' (a logical value cannot be a key): " + path},
        {"key expression too long for the header", [](TableData& t) {
             std::string e = "NAME";
             while (e.size() < 220) e += "+NAME";
             t.definition.fields[0].size = 1;
             t.definition.indexes.push_back({"X", {}, e});
         },
         "Tag 'X': key expression of 224 bytes is longer than 219: " + path},
        {"FOR clause", [](TableData& t) {
             IndexSpec s{"X", {"NAME"}, ""};
             s.forExpression = "NAME";
             t.definition.indexes.push_back(s);
         },
         "Unsupported FOR clause 'NAME' (it is not a logical expression): " + path},
        {"FOR clause outside the language", [](TableData& t) {
             IndexSpec s{"X", {"NAME"}, ""};
             s.forExpression = "ISBLANK(NAME)";
             t.definition.indexes.push_back(s);
         },
         "Unsupported FOR clause 'ISBLANK(NAME)' (function ISBLANK is not supported): " + path},
        {"expression field", [](TableData& t) { t.definition.indexes.push_back({"X", {}, "NAME+NOPE"}); },
         "Unsupported index expression 'NAME+NOPE' (unknown field NOPE): " + path},
        {"tag name", [](TableData& t) { t.definition.indexes.push_back({"ELEVENCHARS", {"NAME"}, ""}); },
         "Tag name 'ELEVENCHARS' must have 1 to 10 characters: " + path},
        {"memo tag", [](TableData& t) { t.definition.fields.push_back({"M", 'M', 10}); t.definition.indexes.push_back({"M", {"M"}, ""}); },
         "Tag 'M': a field of type 'M' cannot be a key: " + path},
        {"code page", [](TableData& t) { t.definition.format = TableFormat::DBase7; t.definition.codePage = "CP1250"; },
         "No dBASE 7 language driver for code page CP1250: " + path},
        {"TODAY default", [](TableData& t) {
             t.definition.format = TableFormat::DBase7;
             t.definition.fields.push_back({"D", 'D', 8});
             CheckSpec c{"D"};
             c.defaultTodayNow = true;
             t.definition.checks.push_back(c);
         },
         "dBASE tables cannot store a TODAY or NOW default (field D): " + path},
        {"RI master missing", [](TableData& t) {
             t.definition.format = TableFormat::DBase7;
             t.definition.refInts.push_back({"link", "other.dbf", {"NAME"}});
         },
         "Referential integrity 'link' refers to table 'other.dbf', which is not written with it: " + path},
        {"memo blocks too small", [](TableData& t) { t.definition.storage.memoBlockSize = 16; },
         "Memo blocks of 16 bytes cannot be written (32 to 65535): " + path},
        {"index blocks not whole pages", [](TableData& t) { t.definition.storage.indexBlockSize = 1000; },
         "Index blocks of 1000 bytes cannot be written (1 to 64 pages of 512 bytes): " + path},
        {"index blocks of 65 pages", [](TableData& t) { t.definition.storage.indexBlockSize = 65 * 512; },
         "Index blocks of 33280 bytes cannot be written (1 to 64 pages of 512 bytes): " + path},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableData t;
        t.definition.format = TableFormat::DBase4;
        t.definition.tableName = "t.dbf";
        t.definition.fields = {{"NAME", 'C', 8}};
        c.change(t);
        std::vector<const TableData*> list{&t};
        // The writer refuses in a real directory (its files are written as the records come)
        // and leaves nothing there, not even a partly written file.
        TempDir dir;
        try {
            orvanta::engine::dbase::WriteDbaseTables(dir.path(), list);
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_EQ(std::string(e.what()), c.message.substr(0, c.message.size() - path.size()) + dir.path() + "/t.dbf");
        }
        EXPECT_TRUE(fs::is_empty(dir.path()));
        // The checker a sync plans with gives the same words (links are the planner's business).
        if (!t.definition.refInts.empty()) continue;
        std::string found;
        try {
            auto checker = CheckTableWrite("/x", t.definition);
            for (const Record& r : t.records)
                if (auto problem = checker->check(r); problem && found.empty()) found = problem->message;
        } catch (const EngineError& e) {
            found = e.what();
        }
        EXPECT_EQ(found, c.message) << "checker";
    }
}

TEST(DbaseWriterErrors, AnInvalidTableInTheSetLeavesEveryFileAsItWas)
{
    TempDir dir;
    TableData good = MakeTable(LevelCases()[1]);
    WriteTables(dir.path(), {good});
    const Bytes before = ReadBytes(dir.path() + "/FOUR.DBF");
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.path())) found.insert(e.path().filename().string());
        return found;
    };
    const std::set<std::string> files = names();
    good.records.pop_back();
    TableData bad = good;
    bad.definition.tableName = "bad.dbf";
    bad.records[1][0] = Value::integer(1);  // found only while the records are encoded
    try {
        WriteTables(dir.path(), {good, bad});
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Invalid);
        EXPECT_EQ(std::string(e.what()),
                  "Value of the wrong kind for a character field (field NAME): " + dir.path() + "/bad.dbf");
    }
    EXPECT_EQ(ReadBytes(dir.path() + "/FOUR.DBF"), before);
    // The first table's files were complete under temporary names, the second's half written:
    // none of them is left behind.
    EXPECT_EQ(names(), files);
}

// ---- Layout next to real files of the same shape ----

std::string Hex(const Bytes& b, std::size_t off, std::size_t n)
{
    std::string s;
    char buf[4];
    for (std::size_t i = off; i < off + n && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        s += buf;
    }
    return s;
}

TEST(DbaseWriterLayout, IvHeaderMatchesRealTablesOfTheSameShape)
{
    // Compared apart from the date (1-3) and descriptor bytes 12-15 (an in-memory address in real
    // files). dbase_8b.dbf also differs where its writer left its own marks: no language driver
    // (byte 29 is 0 where we write 0x01 for CP437), 71 01 in the reserved bytes 30-31, and
    // work-area id 1 at byte 20 of every descriptor.
    struct Case {
        const char* sample;
        const char* codePage;
        std::vector<FieldSpec> fields;
        int rows;
        std::vector<std::size_t> headerSkips, descriptorSkips;
    } cases[] = {
        {"tdbf/DBASE4.dbf", "CP1252",
         {{"CHAR", 'C', 254}, {"FLOAT", 'F', 20, 3}, {"NUM", 'N', 20, 3}, {"DATE", 'D', 8}, {"LOGIC", 'L', 1},
          {"MEMO", 'M', 10}},
         4, {1, 2, 3}, {12, 13, 14, 15}},
        {"infused/dbase_8b.dbf", "CP437",
         {{"CHARACTER", 'C', 100}, {"NUMERICAL", 'N', 20, 2}, {"DATE", 'D', 8}, {"LOGICAL", 'L', 1},
          {"FLOAT", 'F', 20, 18}, {"MEMO", 'M', 10}},
         10, {1, 2, 3, 29, 30, 31}, {12, 13, 14, 15, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        Bytes real = ReadBytes(std::string(orvanta::test::SamplesDir()) + "/dbase/" + c.sample);
        ASSERT_FALSE(real.empty());
        TableData t;
        t.definition.format = TableFormat::DBase4;
        t.definition.tableName = "same.dbf";
        t.definition.codePage = c.codePage;
        t.definition.fields = c.fields;
        t.records.assign(static_cast<std::size_t>(c.rows), Record(c.fields.size()));
        TempDir dir;
        WriteTables(dir.path(), {t});
        Bytes ours = ReadBytes(dir.path() + "/same.dbf");
        const std::size_t headerLength = 32 + 32 * c.fields.size() + 1;
        ASSERT_GE(real.size(), headerLength);
        ASSERT_GE(ours.size(), headerLength);
        for (std::size_t i = 0; i < headerLength; ++i) {
            bool skip = i < 32 ? std::count(c.headerSkips.begin(), c.headerSkips.end(), i) != 0
                               : std::count(c.descriptorSkips.begin(), c.descriptorSkips.end(), (i - 32) % 32) != 0;
            if (!skip) {
                EXPECT_EQ(int(ours[i]), int(real[i])) << "at offset " << i;
            }
        }
        EXPECT_EQ(ours.size(), real.size());
    }
}

TEST(DbaseWriterLayout, MdxMatchesTheTdbfDemoIndexApartFromNamesAndDates)
{
    const std::string sample = std::string(orvanta::test::SamplesDir()) + "/dbase/tdbf/tdbf_demo.mdx";
    Bytes real = ReadBytes(sample);
    ASSERT_EQ(real.size(), 4096u);
    // TDBF_DEMO.DBF: ID C3 (tagged), TITLE C30, DESCR M10, DEMO C8; 17 rows; one tag ID.
    TableData t;
    t.definition.format = TableFormat::DBase4;
    t.definition.tableName = "TDBF_DEMO.DBF";
    t.definition.fields = {{"ID", 'C', 3}, {"TITLE", 'C', 30}, {"DESCR", 'M', 10}, {"DEMO", 'C', 8}};
    t.definition.indexes = {{"ID", {"ID"}, ""}};
    for (int i = 0; i < 17; ++i)
        t.records.push_back({Value::string("a" + std::to_string(i)), Value::null(), Value::null(), Value::null()});
    TempDir dir;
    WriteTables(dir.path(), {t});
    Bytes ours = ReadBytes(dir.path() + "/TDBF_DEMO.MDX");
    ASSERT_EQ(ours.size(), real.size());
    // File header: version, block sizes, production flag, tag table shape, tag count, next
    // slot, page count, free list. Not compared: dates (1-3, 44-46), the LDID copy (31; 0x57
    // here for CP1252 where tDBF wrote 0x58) and the base name (4-19), which tDBF cuts to eight
    // characters while we keep up to fifteen.
    EXPECT_EQ(Hex(ours, 0, 1), Hex(real, 0, 1));
    EXPECT_EQ(Hex(ours, 4, 8), Hex(real, 4, 8));
    EXPECT_EQ(Hex(ours, 20, 11), Hex(real, 20, 11));
    EXPECT_EQ(Hex(ours, 32, 12), Hex(real, 32, 12));
    // Sentinel slot and the one tag slot.
    EXPECT_EQ(Hex(ours, 512, 64), Hex(real, 512, 64));
    // Tag header apart from the LDID copy (11) and the date (257-259).
    const std::size_t h = 4 * 512;
    EXPECT_EQ(Hex(ours, h, 11), Hex(real, h, 11));
    EXPECT_EQ(Hex(ours, h + 12, 245), Hex(real, h + 12, 245));
    EXPECT_EQ(Hex(ours, h + 260, 764), Hex(real, h + 260, 764));
    // Root leaf: count and layout (keys differ).
    EXPECT_EQ(Hex(ours, 6 * 512, 8), Hex(real, 6 * 512, 8));
}

}  // namespace
