// orvanta-cli sync on writer-built pairs of databases: each case gives A's and B's table, runs the
// sync as a user would, and checks the outcome. After an accepted sync, compare-table finds A and
// B the same, and B's records read back with the values they had (through the engine and through
// the independent readers: pxlib for Paradox, python3 dbfread and Perl XBase for dBASE). After a
// refused one, every file of B is byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/model/table_definition.h"
#include "engine/access/table_edit.h"
#include "engine/model/schema_definition.h"
#include "engine/sync/plan_text.h"
#include "engine/sync/table_apply.h"
#include "engine/sync/table_plan.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/process.h"
#include "tests/support/child_process.h"
#include "tests/support/samples_dir.h"
#include "tests/support/temp_dir.h"

#ifdef ORVANTA_HAVE_PXLIB
extern "C" {
#include <paradox.h>
}
#endif

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/orvanta-sync-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir()
    {
        if (!std::getenv("ORVANTA_KEEP_TEMP")) fs::remove_all(path);
    }
};

orvanta::testing::ProcessResult Cli(const std::vector<std::string>& args)
{
    return orvanta::testing::RunProcess(ORVANTA_CLI, args, {{"ORVANTA_ENGINE_CONFIG", "/nonexistent"}});
}

bool IsParadox(TableFormat f) { return IsParadoxFormat(f); }
bool IsDos(TableFormat f) { return f == TableFormat::Paradox35 || f == TableFormat::Paradox3; }

std::string NameOf(TableFormat f) { return IsParadox(f) ? "ITEMS.DB" : "ITEMS.DBF"; }

// The base table: CODE text(6), QTY integer, PRICE number, SINCE date, NOTE memo (not in Paradox
// 3.x, which has no memos), keyed on CODE in Paradox; three records, one with blanks.
TableData Items(TableFormat f)
{
    const bool px = IsParadox(f);
    TableData t;
    t.definition.format = f;
    t.definition.tableName = NameOf(f);
    t.definition.codePage = "CP1252";
    t.definition.fields = {
        {"CODE", px ? 'A' : 'C', 6, 0},
        {"QTY", px ? 'S' : 'N', static_cast<std::uint16_t>(px ? 0 : 6), 0},
        {"PRICE", 'N', static_cast<std::uint16_t>(px ? 0 : 8), static_cast<std::uint8_t>(px ? 0 : 2)},
        {"SINCE", 'D', static_cast<std::uint16_t>(px ? 0 : 8), 0},
        {"NOTE", 'M', 10, 0},
    };
    auto price = [&](const char* d, double x) { return px ? Value::dbl(x) : Value::decimal(d); };
    t.records = {
        {Value::string("B2"), Value::integer(20), price("2.50", 2.5), Value::date(DayNumber(2020, 1, 2)),
         Value::string("second")},
        {Value::string("A1"), Value::integer(10), price("1.25", 1.25), Value::null(), Value::string("first")},
        {Value::string("C3long"), Value::integer(-3), Value::null(), Value::date(DayNumber(1999, 12, 31)), Value::null()},
    };
    if (IsDos(f)) {
        t.definition.codePage = "CP437";
        t.definition.fields.pop_back();
        for (auto& r : t.records) r.pop_back();
    }
    return t;
}

std::size_t FieldIndex(const TableData& t, const std::string& name)
{
    for (std::size_t i = 0; i < t.definition.fields.size(); ++i)
        if (t.definition.fields[i].name == name) return i;
    throw std::runtime_error("no field " + name);
}

void DropField(TableData& t, const std::string& name)
{
    std::size_t i = FieldIndex(t, name);
    t.definition.fields.erase(t.definition.fields.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& r : t.records) r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
}

// The text of a value as the checks compare it: numbers by value, dates as ISO text.
std::string Norm(const std::string& s)
{
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end && *end == 0 && std::isfinite(d)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", d);
        return buf;
    }
    std::string t = s;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

using Rows = std::vector<std::vector<std::string>>;

// B's records through the engine, each field as text, in physical order.
Rows EngineRows(const fs::path& dir, const std::string& table, std::vector<std::string>* names = nullptr)
{
    Database db("SYNCCHECK");
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + dir.string()});
    Table t;
    t.setDatabaseName("SYNCCHECK");
    t.setTableName(table);
    t.open();
    Rows out;
    const auto& fields = t.file().schema().fields;
    if (names)
        for (const auto& f : fields) names->push_back(f.name);
    for (t.first(); !t.eof(); t.next()) {
        std::vector<std::string> r;
        for (std::size_t i = 0; i < fields.size(); ++i) r.push_back(Norm(t.fieldText(i)));
        out.push_back(r);
    }
    return out;
}

using orvanta::test::Capture;
using orvanta::test::Have;

// The non-BLOb fields of every record through an independent reader, in physical order; nullopt
// when the reader is not installed. Memos come from dbfread only.
std::optional<Rows> IndependentRows(const fs::path& dir, const std::string& table, TableFormat format)
{
    if (!IsParadox(format)) {
        // dbfread reads levels III and IV (not the 48-byte field descriptors of level 7).
        char version = 0;
        std::ifstream(dir / table, std::ios::binary).get(version);
        if ((version & 0x07) == 0x04) return std::nullopt;
        if (!Have("/usr/bin/python3 -c 'import dbfread'")) return std::nullopt;
        std::ofstream(dir / "read.py") << "import sys, dbfread\n"
                                          "for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):\n"
                                          "    print('\\t'.join('' if v is None else (v.isoformat() if hasattr(v, "
                                          "'isoformat') else str(v)) for v in r.values()))\n";
        std::string text = Capture("/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / table).string());
        fs::remove(dir / "read.py");
        Rows out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> r;
            std::size_t pos = 0;
            while (true) {
                auto tab = line.find('\t', pos);
                r.push_back(Norm(line.substr(pos, tab - pos)));
                if (tab == std::string::npos) break;
                pos = tab + 1;
            }
            out.push_back(r);
        }
        return out;
    }
#ifdef ORVANTA_HAVE_PXLIB
    pxdoc_t* d = PX_new();
    Rows out;
    if (PX_open_file(d, (dir / table).c_str()) != 0) {
        PX_delete(d);
        return Rows{{"pxlib cannot open the table"}};
    }
    std::vector<char> buf(std::size_t(PX_get_recordsize(d)));
    for (int rec = 0; rec < PX_get_num_records(d); ++rec) {
        std::vector<std::string> row;
        if (!PX_get_record(d, rec, buf.data())) break;
        char* p = buf.data();
        for (int i = 0; i < PX_get_num_fields(d); ++i) {
            pxfield_t* f = PX_get_field(d, i);
            std::string text;
            char* s = nullptr;
            long l = 0;
            short sh = 0;
            double dbl = 0;
            switch (f->px_ftype) {
            case pxfAlpha:
                if (PX_get_data_alpha(d, p, f->px_flen, &s) > 0 && s) text = s;
                break;
            case pxfDate:
                // pxlib reports a blank date as a number below day 1.
                if (PX_get_data_long(d, p, f->px_flen, &l) > 0 && l > 0) text = DateText(l);
                break;
            case pxfLong: case pxfAutoInc:
                // pxlib gives a blank long integer as the smallest one.
                if (PX_get_data_long(d, p, f->px_flen, &l) > 0 && l != -2147483648L) text = std::to_string(l);
                break;
            case pxfShort:
                if (PX_get_data_short(d, p, f->px_flen, &sh) > 0) text = std::to_string(sh);
                break;
            case pxfCurrency: case pxfNumber:
                if (PX_get_data_double(d, p, f->px_flen, &dbl) > 0) text = DoubleText(dbl);
                break;
            default:
                text = "(blob)";
                break;
            }
            if (s) d->free(d, s);
            row.push_back(Norm(text));
            p += f->px_flen;
        }
        out.push_back(row);
    }
    PX_close(d);
    PX_delete(d);
    return out;
#else
    return std::nullopt;
#endif
}

// Record numbers in the order Perl XBase's index_dump lists a tag: each entry is the key as
// stored (`keyLength` bytes, binary for N and D tags), a blank, the record number and a newline.
std::vector<std::uint32_t> DumpedOrder(const fs::path& mdx, const std::string& tag, std::size_t keyLength)
{
    std::vector<std::uint32_t> out;
    std::string text = Capture("/usr/bin/index_dump '" + mdx.string() + "' " + tag + " 2>&1");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', std::min(text.size(), at + keyLength + 1));
        if (end == std::string::npos) end = text.size();
        out.push_back(static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + keyLength + 1, nullptr, 10)));
        at = end + 1;
    }
    return out;
}

struct Case {
    std::string name;
    std::function<void(TableData& a, TableData& b, TableFormat f)> make;  // from Items() on both sides
    std::vector<std::string> flags;
    int exitCode = 0;
    // For an accepted sync: B's rows afterwards as the engine reads them (in B's physical order),
    // from B's rows before (as the engine read them) and the field names of B before and after.
    std::function<Rows(const Rows& before, const std::vector<std::string>& namesBefore,
                       const std::vector<std::string>& namesAfter)>
        expect;
    std::string outputHas;  // a line the output must contain
    bool paradoxOnly = false, dbase7OrParadox = false, needsTags = false;
};

// The values of the fields B keeps, moved to A's order; new fields blank.
Rows Carried(const Rows& before, const std::vector<std::string>& namesBefore, const std::vector<std::string>& namesAfter)
{
    Rows out;
    for (const auto& r : before) {
        std::vector<std::string> row;
        for (const auto& n : namesAfter) {
            std::string v;
            for (std::size_t j = 0; j < namesBefore.size(); ++j)
                if (strcasecmp(namesBefore[j].c_str(), n.c_str()) == 0) v = r[j];
            row.push_back(v);
        }
        out.push_back(row);
    }
    return out;
}

std::vector<Case> Cases()
{
    auto addField = [](TableData& t, FieldSpec f, Value v) {
        t.definition.fields.push_back(f);
        for (auto& r : t.records) r.push_back(v);
    };
    return {
        {"FieldAdded",
         [&](TableData& a, TableData&, TableFormat f) {
             addField(a, {"EXTRA", IsParadox(f) ? 'A' : 'C', 12, 0}, Value::string("x"));
         },
         {}, 0, Carried, "field added: EXTRA"},
        {"FieldDroppedRefusedWithoutTheFlag", [](TableData& a, TableData&, TableFormat) { DropField(a, "QTY"); }, {}, 2,
         nullptr, "QTY: field dropped with its 3 non-blank value(s)"},
        {"FieldDroppedWithTheFlag", [](TableData& a, TableData&, TableFormat) { DropField(a, "QTY"); },
         {"--allow-data-loss"}, 0, Carried, "field dropped: QTY"},
        {"NewKeyBlankInEveryRecordRefusedForIt",
         [](TableData& a, TableData&, TableFormat) {
             a.definition.fields.insert(a.definition.fields.begin(), {"NEWKEY", 'A', 4, 0});
             a.definition.keyFields = 1;
         },
         {}, 2, nullptr, "ITEMS.DB: refused (records break A's rules; nothing written)", true},
        {"FieldBlankInEveryRecordDroppedWithoutTheFlag",
         [](TableData& a, TableData& b, TableFormat) {
             DropField(a, "QTY");
             for (auto& r : b.records) r[1] = Value::null();
         },
         {}, 0, Carried, "field dropped: QTY"},
        {"TextWidened", [](TableData& a, TableData&, TableFormat) { a.definition.fields[0].size = 20; }, {}, 0, Carried,
         "field changed: CODE"},
        {"TextNarrowedValuesFit",
         [](TableData& a, TableData& b, TableFormat) {
             b.records[2][0] = Value::string("C3");
             a.definition.fields[0].size = 2;
         },
         {}, 0, Carried, "field changed: CODE"},
        {"TextNarrowedValuesDoNotFit", [](TableData& a, TableData&, TableFormat) { a.definition.fields[0].size = 2; }, {},
         2, nullptr, "CODE: 1 value(s) cut or rounded"},
        {"TextNarrowedCutWithTheFlag", [](TableData& a, TableData&, TableFormat) { a.definition.fields[0].size = 3; },
         {"--allow-data-loss"}, 0,
         [](const Rows& before, const std::vector<std::string>& nb, const std::vector<std::string>& na) {
             Rows r = Carried(before, nb, na);
             r[2][0] = "C3l";
             return r;
         },
         "data loss: CODE"},
        {"IntegerRetypedToText",
         [](TableData& a, TableData&, TableFormat f) {
             a.definition.fields[1] = {"QTY", IsParadox(f) ? 'A' : 'C', 5, 0};
         },
         {}, 0, Carried, "field changed: QTY"},
        {"FieldsReordered",
         [](TableData& a, TableData&, TableFormat f) {
             // Paradox keeps its key first.
             std::swap(a.definition.fields[3], a.definition.fields[1]);
             if (!IsParadox(f)) std::swap(a.definition.fields[0], a.definition.fields[4]);
             a.records.clear();
         },
         {}, 0, Carried, "fields reordered as in A"},
        {"RenamedInLetterCaseOnly", [](TableData& a, TableData&, TableFormat) { a.definition.fields[2].name = "Price"; },
         {"--rename-case"}, 0, Carried, "field renamed: PRICE -> Price"},
        {"KeyAddedOverUniqueValues", [](TableData& a, TableData&, TableFormat) { a.definition.keyFields = 1; }, {}, 0,
         [](const Rows& before, const std::vector<std::string>& nb, const std::vector<std::string>& na) {
             Rows r = Carried(before, nb, na);
             std::sort(r.begin(), r.end());  // a keyed table keeps its records in key order
             return r;
         },
         "primary key: (none) -> CODE", true},
        {"KeyAddedOverDuplicates",
         [](TableData& a, TableData& b, TableFormat) {
             a.definition.keyFields = 1;
             b.records[1][0] = Value::string("B2");
         },
         {}, 2, nullptr, "ITEMS.DB\trecord 2\tCODE\tprimary key: duplicate\tB2", true},
        {"IndexAdded",
         [](TableData& a, TableData&, TableFormat f) {
             IndexSpec ix;
             ix.name = IsDos(f) ? "" : IsParadox(f) ? "BYQTY" : "QTY";  // 3.x has unnamed indexes only
             ix.fields = {"QTY"};
             ix.maintained = !IsParadox(f);  // an unkeyed Paradox table has no maintained index
             a.definition.indexes.push_back(ix);
         },
         {}, 0, Carried, "index added: ", false, false, true},
        {"UniqueIndexOverDuplicatesRefused",
         [](TableData& a, TableData& b, TableFormat f) {
             IndexSpec ix;
             ix.name = IsParadox(f) ? "BYQTY" : "QTY";
             ix.fields = {"QTY"};
             ix.maintained = !IsParadox(f);  // an unkeyed Paradox table has no maintained index
             ix.unique = true;
             // Paradox 4 and 3.x have no unique index.
             if (f == TableFormat::Paradox4 || IsDos(f)) a.definition.format = TableFormat::Paradox7;
             a.definition.indexes.push_back(ix);
             b.records[2][1] = Value::integer(10);
         },
         {}, 2, nullptr, "QTY\tunique index", true, false, true},  // dBASE: SyncDbaseTags
        {"IndexRemoved",
         [](TableData&, TableData& b, TableFormat f) {
             IndexSpec ix;
             ix.name = IsDos(f) ? "" : IsParadox(f) ? "BYQTY" : "QTY";
             ix.fields = {"QTY"};
             ix.maintained = !IsParadox(f);  // an unkeyed Paradox table has no maintained index
             b.definition.indexes.push_back(ix);
         },
         {}, 0, Carried, "index removed: ", false, false, true},
        {"LevelRaisedForAFieldOnlyALaterLevelHas",
         [](TableData& a, TableData&, TableFormat f) {
             a.definition.format = IsParadox(f) ? TableFormat::Paradox7 : TableFormat::DBase7;
             a.definition.fields.push_back({"NUM", 'I', static_cast<std::uint16_t>(IsParadox(f) ? 0 : 4), 0});
         },
         {}, 0, Carried, "field added: NUM"},
        {"CheckTheDataBreaksRefused",
         [](TableData& a, TableData&, TableFormat) {
             CheckSpec c;
             c.field = "QTY";
             c.minimum = Value::integer(0);
             a.definition.checks.push_back(c);
         },
         {}, 2, nullptr, "QTY\tminimum 0\t-3", false, true},
        {"CheckTheDataKeeps",
         [](TableData& a, TableData&, TableFormat) {
             CheckSpec c;
             c.field = "QTY";
             c.minimum = Value::integer(-10);
             c.maximum = Value::integer(100);
             a.definition.checks.push_back(c);
         },
         {}, 0, Carried, "check added: QTY", false, true},
    };
}

class Sync : public ::testing::TestWithParam<TableFormat> {};

TEST_P(Sync, CasesOnWriterBuiltPairs)
{
    const TableFormat format = GetParam();
    const std::string table = NameOf(format);
    for (const Case& c : Cases()) {
        if (c.paradoxOnly && !IsParadox(format)) continue;
        if (c.dbase7OrParadox && !(IsParadox(format) || format == TableFormat::DBase7)) continue;
        if (c.needsTags && format == TableFormat::DBase3) continue;
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path a = dir.path / "A", b = dir.path / "B";
        TableData ta = Items(format), tb = Items(format);
        c.make(ta, tb, format);
        ta.records.clear();  // A's records play no part
        WriteTables(a.string(), {ta});
        WriteTables(b.string(), {tb});
        std::vector<std::string> namesBefore, namesAfter;
        const Rows before = EngineRows(b, table, &namesBefore);
        const auto bytesBefore = orvanta::test::DirectoryBytes(b);

        std::vector<std::string> args = {"sync", a.string(), b.string(), table};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto r = Cli(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.out.find(c.outputHas), std::string::npos) << r.out;
        if (c.exitCode != 0) {
            EXPECT_EQ(orvanta::test::DirectoryBytes(b), bytesBefore) << "a refused sync changed B";
            continue;
        }
        if (c.name == "LevelRaisedForAFieldOnlyALaterLevelHas" && format != TableFormat::Paradox7 &&
            format != TableFormat::DBase7) {
            EXPECT_NE(r.out.find("format level: "), std::string::npos) << r.out;
        }
        auto cmp = Cli({"compare-table", a.string(), b.string(), table});
        EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
        const Rows after = EngineRows(b, table, &namesAfter);
        std::vector<std::string> wantNames;
        for (const auto& f : ta.definition.fields) wantNames.push_back(f.name);
        EXPECT_EQ(namesAfter, wantNames);
        const Rows want = c.expect(before, namesBefore, namesAfter);
        EXPECT_EQ(after, want);
        if (auto theirs = IndependentRows(b, table, format)) {
            Rows expected = want;
            if (IsParadox(format))
                for (std::size_t i = 0; i < namesAfter.size(); ++i)
                    if (ta.definition.fields[i].type == 'M')
                        for (auto& row : expected) row[i] = "(blob)";
            EXPECT_EQ(*theirs, expected) << "independent reader";
        }
        if (c.name == "IndexAdded" && !IsParadox(format)) {
            // The new tag lists every record in key order (QTY 20, 10, -3 in records 1, 2, 3).
            fs::path mdx;
            for (const auto& e : fs::directory_iterator(b))
                if (AsciiLower(Extension(e.path().filename().string())) == "mdx") mdx = e.path();
            ASSERT_FALSE(mdx.empty());
            if (::access("/usr/bin/index_dump", X_OK) == 0) {
                EXPECT_EQ(DumpedOrder(mdx, "QTY", 12), (std::vector<std::uint32_t>{3, 2, 1})) << "index_dump";
            }
        }
        // The backup holds B's files as they were.
        auto line = r.out.substr(0, r.out.find('\n'));
        auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << r.out;
        const fs::path backup = line.substr(colon + 2);
        EXPECT_EQ(backup.parent_path(), b);
        EXPECT_EQ(orvanta::test::DirectoryBytes(backup), bytesBefore);
    }
}

// The comparison ignores the letter case of field names, and so does a plan: a field whose name
// differs only in case keeps B's spelling, and a table that differs in nothing else is left as it
// is, unless the rename is asked for. A change made for another reason keeps B's spelling too.
TEST_P(Sync, ALetterCaseRenameIsMadeOnlyWhenAskedFor)
{
    const TableFormat format = GetParam();
    const std::string table = NameOf(format);
    TempDir dir;
    const fs::path a = dir.path / "A", b = dir.path / "B";
    TableData ta = Items(format), tb = Items(format);
    ta.definition.fields[2].name = "Price";
    ta.records.clear();
    WriteTables(a.string(), {ta});
    WriteTables(b.string(), {tb});
    const auto bytesBefore = orvanta::test::DirectoryBytes(b);

    auto r = Cli({"sync", a.string(), b.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("renamed"), std::string::npos) << r.out;
    EXPECT_EQ(orvanta::test::DirectoryBytes(b), bytesBefore);
    r = Cli({"sync", a.string(), b.string(), table});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, table + ": same, nothing to do\n");
    EXPECT_EQ(orvanta::test::DirectoryBytes(b), bytesBefore);
    r = Cli({"sync", "--dry-run", "--rename-case", a.string(), b.string(), table});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("field renamed: PRICE -> Price"), std::string::npos) << r.out;

    // A wider CODE is a change; PRICE keeps its name through it.
    ta.definition.fields[0].size = 20;
    fs::remove_all(a);
    WriteTables(a.string(), {ta});
    r = Cli({"sync", a.string(), b.string(), table});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("renamed"), std::string::npos) << r.out;
    std::vector<std::string> names;
    EngineRows(b, table, &names);
    EXPECT_EQ(names[2], "PRICE");
}

TEST_P(Sync, ATableOnlyInAIsCreatedEmptyAndTablesOnlyInBAreLeftAlone)
{
    const TableFormat format = GetParam();
    TempDir dir;
    const fs::path a = dir.path / "A", b = dir.path / "B";
    TableData only = Items(format), other = Items(format);
    other.definition.tableName = IsParadox(format) ? "OTHER.DB" : "OTHER.DBF";
    WriteTables(a.string(), {only});
    WriteTables(b.string(), {other});
    const auto otherBytes = orvanta::test::DirectoryBytes(b);

    auto dry = Cli({"sync", "--dry-run", a.string(), b.string()});
    EXPECT_EQ(dry.exitCode, 1) << dry.out << dry.err;
    EXPECT_NE(dry.out.find(NameOf(format) + ": would create"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find(other.definition.tableName + ": only in B, left alone"), std::string::npos) << dry.out;
    EXPECT_EQ(orvanta::test::DirectoryBytes(b), otherBytes) << "a dry run wrote";

    auto r = Cli({"sync", a.string(), b.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Cli({"compare-table", a.string(), b.string(), NameOf(format)}).exitCode, 0);
    EXPECT_TRUE(EngineRows(b, NameOf(format)).empty());
    auto now = orvanta::test::DirectoryBytes(b);
    for (const auto& [name, bytes] : otherBytes) EXPECT_EQ(now[name], bytes) << name;
    // Now nothing is left to do.
    auto again = Cli({"sync", a.string(), b.string()});
    EXPECT_EQ(again.exitCode, 0) << again.out;
}

// A table whose fields only stand in another order in B is the same to the comparison, but a sync
// without table names still finds it (by its plan) and puts A's order into B; a table the same in
// both is not listed.
TEST_P(Sync, WithoutTableNamesATableDifferingOnlyInFieldOrderIsSynchronised)
{
    const TableFormat format = GetParam();
    const std::string table = NameOf(format);
    TempDir dir;
    const fs::path a = dir.path / "A", b = dir.path / "B";
    TableData ta = Items(format), tb = Items(format), same = Items(format);
    same.definition.tableName = IsParadox(format) ? "SAME.DB" : "SAME.DBF";
    std::swap(ta.definition.fields[1], ta.definition.fields[2]);  // QTY and PRICE; a Paradox key stays first
    for (auto& r : ta.records) std::swap(r[1], r[2]);
    WriteTables(a.string(), {ta, same});
    WriteTables(b.string(), {tb, same});
    ASSERT_EQ(Cli({"compare-table", a.string(), b.string(), table}).exitCode, 0) << "the comparison finds them the same";
    std::vector<std::string> namesBefore;
    const Rows before = EngineRows(b, table, &namesBefore);

    auto dry = Cli({"sync", "--dry-run", a.string(), b.string()});
    EXPECT_EQ(dry.exitCode, 1) << dry.out << dry.err;
    EXPECT_NE(dry.out.find(table + ": would change"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("fields reordered as in A"), std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.find(same.definition.tableName), std::string::npos) << dry.out;

    auto r = Cli({"sync", a.string(), b.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> namesAfter;
    const Rows after = EngineRows(b, table, &namesAfter);
    std::vector<std::string> wantNames;
    for (const auto& f : ta.definition.fields) wantNames.push_back(f.name);
    EXPECT_EQ(namesAfter, wantNames);
    EXPECT_EQ(after, Carried(before, namesBefore, namesAfter));
    auto again = Cli({"sync", a.string(), b.string()});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("Nothing to do"), std::string::npos) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, Sync,
                         ::testing::Values(TableFormat::Paradox7, TableFormat::Paradox4, TableFormat::Paradox35,
                                           TableFormat::DBase3, TableFormat::DBase4, TableFormat::DBase7),
                         [](const auto& info) {
                             switch (info.param) {
                             case TableFormat::Paradox7: return std::string("Paradox7");
                             case TableFormat::Paradox4: return std::string("Paradox4");
                             case TableFormat::Paradox35: return std::string("Paradox35");
                             case TableFormat::DBase3: return std::string("DBase3");
                             case TableFormat::DBase4: return std::string("DBase4");
                             default: return std::string("DBase7");
                             }
                         });

// What the writers refuse is found by the plan: the table is refused before anything is written
// (no backup, every file of B as it was), and a dry run says so too.
TEST(SyncRefusesWhatTheWritersRefuse, BeforeAnythingIsWritten)
{
    struct RefusedCase {
        std::string name;
        TableFormat format;
        std::function<void(TableData& a, TableData& b)> make;  // from Items() on both sides
        std::string outputHas;
    };
    const std::vector<RefusedCase> cases = {
        {"a field name longer than B's level allows", TableFormat::DBase4,
         [](TableData& a, TableData&) {
             a.definition.format = TableFormat::DBase7;
             a.definition.fields.push_back({"LONGER NAME", 'C', 4, 0});
         },
         "refused: B's table cannot have A's structure: Field names of dBASE IV have 1 to 10 characters (field LONGER "
         "NAME)"},
        {"records longer than B's 1 KiB blocks", TableFormat::Paradox7,
         [](TableData& a, TableData& b) {
             b.definition.storage.blockSize = 1024;
             for (const char* name : {"W1", "W2", "W3", "W4"}) a.definition.fields.push_back({name, 'A', 255, 0});
         },
         "refused: B's table cannot have A's structure: Records of 1060 bytes do not fit a 1024-byte block"},
        {"a field name B's code page cannot hold", TableFormat::Paradox7,
         [](TableData& a, TableData&) {
             a.definition.codePage = "CP1251";
             a.definition.fields.push_back({"\xd0\x98\xd0\xbc\xd1\x8f", 'A', 4, 0});  // Cyrillic "Imya"
         },
         "refused: B's table cannot have A's structure: "},
        {"a text with 0x1A moved into a dBASE III memo", TableFormat::DBase3,
         [](TableData& a, TableData& b) {
             b.records[1][0] = Value::string("A\x1a" "1");
             a.definition.fields[0] = {"CODE", 'M', 10, 0};
         },
         "ITEMS.DBF\trecord 2\tCODE\tcannot be written: dBASE III memos cannot hold the byte 0x1A (field CODE)"},
        {"a new key over values whose order B's sort order leaves unknown", TableFormat::Paradox7,
         [](TableData& a, TableData& b) {
             b.records[0][0] = Value::string("\xc3\x89lan");  // "Élan"
             b.records[1][0] = Value::string("Elan");
             a.definition.keyFields = 1;
         },
         "cannot be ordered with certainty in the sort order \"ANSII850\""},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path a = dir.path / "A", b = dir.path / "B";
        TableData ta = Items(c.format), tb = Items(c.format);
        c.make(ta, tb);
        ta.records.clear();
        WriteTables(a.string(), {ta});
        WriteTables(b.string(), {tb});
        const auto bytesBefore = orvanta::test::DirectoryBytes(b);
        auto dry = Cli({"sync", "--dry-run", a.string(), b.string(), NameOf(c.format)});
        EXPECT_EQ(dry.exitCode, 2) << dry.out << dry.err;
        EXPECT_NE(dry.out.find(c.outputHas), std::string::npos) << dry.out;
        auto r = Cli({"sync", "--allow-data-loss", a.string(), b.string(), NameOf(c.format)});
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.out.find(NameOf(c.format) + ": refused"), std::string::npos) << r.out;
        EXPECT_TRUE(orvanta::test::DirectoryBytes(b) == bytesBefore) << "a refused sync changed B";
    }
}

// How B's table is stored, as the engine reads it.
StorageProperties StorageOf(const fs::path& dir, const std::string& table)
{
    Database db("SYNCSTORE");
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + dir.string()});
    Table t;
    t.setDatabaseName("SYNCSTORE");
    t.setTableName(table);
    t.open();
    return t.file().storageProperties();
}

std::uint32_t U16At(const fs::path& file, std::size_t offset)
{
    std::string bytes = orvanta::test::ReadFile(file);
    if (bytes.size() < offset + 2) return 0;
    return static_cast<unsigned char>(bytes[offset]) | (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

fs::path Companion(const fs::path& dir, const std::string& table, const std::string& ext)
{
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (EqualsIgnoreAsciiCase(BaseName(name), BaseName(table)) && EqualsIgnoreAsciiCase(Extension(name), ext))
            return e.path();
    }
    return {};
}

// B stored otherwise than the writers store a new table (block sizes, sort order), A with the
// writers' own choices and a changed structure: after the sync B is stored as before, and the
// independent readers read every record (pxlib the block size and sort order too; Perl XBase the
// memos in B's memo blocks and the tag in B's index blocks).
TEST(SyncKeepsHowBIsStored, BlockSizesAndSortOrder)
{
    struct StoreCase {
        std::string name;
        TableFormat format;
        StorageProperties storage;
    };
    auto storage = [](std::uint32_t block, std::optional<SortOrderSpec> sort, std::uint32_t memo, std::uint32_t index) {
        StorageProperties p;
        p.blockSize = block;
        p.sortOrder = std::move(sort);
        p.memoBlockSize = memo;
        p.indexBlockSize = index;
        return p;
    };
    const std::vector<StoreCase> cases = {
        {"Paradox 7, 16 KiB blocks, DBWINUS0", TableFormat::Paradox7, storage(16384, SortOrderSpec{"DBWINUS0", 0x4C}, 0, 0)},
        {"Paradox 5, 4 KiB blocks, ANSII850", TableFormat::Paradox5, storage(4096, SortOrderSpec{"ANSII850", 0x11}, 0, 0)},
        {"Paradox 4, 1 KiB blocks, DBWINWE0", TableFormat::Paradox4, storage(1024, SortOrderSpec{"DBWINWE0", 0x40}, 0, 0)},
        {"dBASE IV, 1024-byte memo blocks", TableFormat::DBase4, storage(0, std::nullopt, 1024, 1024)},
        {"dBASE IV, 4096-byte memo and 2048-byte index blocks", TableFormat::DBase4, storage(0, std::nullopt, 4096, 2048)},
        {"dBASE 7, 2048-byte memo and 4096-byte index blocks", TableFormat::DBase7, storage(0, std::nullopt, 2048, 4096)},
    };
    constexpr int kRecords = 1500;  // several blocks of every size, memos of up to three 1 KiB blocks
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool px = IsParadox(c.format);
        const std::string table = NameOf(c.format);
        TempDir dir;
        const fs::path a = dir.path / "A", b = dir.path / "B";
        TableData tb;
        tb.definition.format = c.format;
        tb.definition.tableName = table;
        tb.definition.codePage = "CP1252";
        tb.definition.fields = {{"CODE", px ? 'A' : 'C', 8, 0}, {"NAME", px ? 'A' : 'C', 20, 0}, {"NOTE", 'M', 10, 0}};
        tb.definition.keyFields = px ? 1 : 0;
        IndexSpec byName;
        byName.name = px ? "BYNAME" : "NAME";
        byName.fields = {"NAME"};
        tb.definition.indexes = {byName};
        std::vector<std::string> codes, notes;
        for (int i = 0; i < kRecords; ++i) {
            codes.push_back("K" + std::to_string(100000 + i));
            notes.push_back(i % 4 ? std::string(20 + (i * 37) % 2500, static_cast<char>('a' + i % 26)) : std::string());
            tb.records.push_back({Value::string(codes.back()), Value::string("name " + std::to_string(kRecords - i)),
                                  notes.back().empty() ? Value::null() : Value::string(notes.back())});
        }
        TableData ta;
        ta.definition = tb.definition;  // storage left to the writers
        ta.definition.fields[1].size = 30;
        ta.definition.fields.push_back({"ADDED", 'D', static_cast<std::uint16_t>(px ? 0 : 8), 0});
        tb.definition.storage = c.storage;
        WriteTables(a.string(), {ta});
        WriteTables(b.string(), {tb});
        const StorageProperties before = StorageOf(b, table);
        StorageProperties asAsked = before;  // the code page marker is the writers' own here (tested below)
        asAsked.languageDriver.reset();
        asAsked.languageDriverName.clear();
        ASSERT_EQ(asAsked, c.storage) << "the fixture is stored as asked";
        ASSERT_NE(StorageOf(a, table), before);

        auto r = Cli({"sync", a.string(), b.string(), table});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("format level"), std::string::npos) << r.out;
        EXPECT_EQ(Cli({"compare-table", a.string(), b.string(), table}).exitCode, 0);
        EXPECT_EQ(StorageOf(b, table), before);

        if (px) {
#ifdef ORVANTA_HAVE_PXLIB
            pxdoc_t* d = PX_new();
            ASSERT_EQ(PX_open_file(d, (b / table).c_str()), 0);
            EXPECT_EQ(d->px_head->px_maxtablesize, static_cast<int>(c.storage.blockSize / 1024));
            EXPECT_EQ(static_cast<unsigned char>(d->px_head->px_sortorder), c.storage.sortOrder->byte);
            std::vector<std::string> read;
            std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(d)));
            for (int rec = 0; rec < PX_get_num_records(d); ++rec) {
                ASSERT_TRUE(PX_get_record(d, rec, buf.data())) << rec;
                char* text = nullptr;
                if (PX_get_data_alpha(d, buf.data(), 8, &text) > 0 && text) {
                    read.emplace_back(text);
                    d->free(d, text);
                }
            }
            PX_close(d);
            PX_delete(d);
            EXPECT_EQ(read, codes) << "pxlib reads every record, in key order";
#endif
            // The index files are written in B's blocks too.
            for (const char* ext : {"PX", "X02", "Y02", "XG0", "YG0"}) {
                fs::path f = Companion(b, table, ext);
                if (f.empty()) continue;
                EXPECT_EQ(static_cast<unsigned char>(orvanta::test::ReadFile(f)[5]), c.storage.blockSize / 1024) << f;
            }
        } else {
            EXPECT_EQ(U16At(Companion(b, table, "dbt"), 20), c.storage.memoBlockSize);
            EXPECT_EQ(U16At(Companion(b, table, "mdx"), 20) * 512, c.storage.indexBlockSize);
            if (c.format != TableFormat::DBase7 && Have("/usr/bin/dbf_dump --version")) {
                // Perl XBase takes the memo block size from the .DBT header (dbfread assumes 512).
                std::string text = Capture("/usr/bin/dbf_dump --fs '\t' --rs '\x1e' --fields CODE,NOTE '" +
                                           (b / table).string() + "'");
                std::vector<std::string> gotCodes, gotNotes;
                std::istringstream in(text);
                std::string rec;
                while (std::getline(in, rec, '\x1e')) {
                    auto tab = rec.find('\t');
                    gotCodes.push_back(Norm(rec.substr(0, tab)));
                    gotNotes.push_back(tab == std::string::npos ? "" : rec.substr(tab + 1));
                }
                EXPECT_EQ(gotCodes, codes) << "dbf_dump";
                EXPECT_TRUE(gotNotes == notes) << "dbf_dump reads other memos";
            }
            // index_dump reads 1024-byte index blocks only.
            if (c.format != TableFormat::DBase7 && c.storage.indexBlockSize == 1024 &&
                ::access("/usr/bin/index_dump", X_OK) == 0) {
                // NAME counts down: the tag lists the records last to first.
                std::vector<std::uint32_t> want;
                std::vector<std::pair<std::string, std::uint32_t>> keys;
                for (int i = 0; i < kRecords; ++i)
                    keys.push_back({"name " + std::to_string(kRecords - i), static_cast<std::uint32_t>(i + 1)});
                std::sort(keys.begin(), keys.end());
                for (const auto& k : keys) want.push_back(k.second);
                EXPECT_EQ(DumpedOrder(Companion(b, table, "mdx"), "NAME", 30), want) << "index_dump";
            }
        }
    }
}

}  // namespace

// Copies of the real sample tables as B, A the same structure (as the engine reads it) with one
// field added: every sample the writers can make is synchronised, and B keeps every value.
TEST(SyncSamples, EveryWritableSampleKeepsItsRecords)
{
    const fs::path samples = orvanta::test::SamplesDir();
    int synced = 0;
    for (const char* set : {"paradox/fields", "paradox/joins", "dbase/infused", "dbase/php-xbase", "dbase/tdbf"}) {
        for (const auto& e : fs::directory_iterator(samples / set)) {
            const std::string name = e.path().filename().string();
            const std::string ext = AsciiLower(Extension(name));
            if (ext != "db" && ext != "dbf") continue;
            SCOPED_TRACE(std::string(set) + "/" + name);
            TempDir dir;
            const fs::path a = dir.path / "A", b = dir.path / "B";
            fs::create_directories(b);
            for (const auto& f : fs::directory_iterator(samples / set))
                if (EqualsIgnoreAsciiCase(BaseName(f.path().filename().string()), BaseName(name)))
                    fs::copy_file(f.path(), b / f.path().filename());
            // A: B's structure as the engine reads it, plus a field.
            TableData ta;
            try {
                Database db("SAMPLEB");
                db.setDriverName("STANDARD");
                db.setParams({"PATH=" + b.string()});
                Table t;
                t.setDatabaseName("SAMPLEB");
                t.setTableName(name);
                t.open();
                auto format = WritableFormatOf(t.file().schema());
                if (!format || !t.file().schema().constraints.empty() || !t.file().schema().readOnlyReason.empty())
                    continue;
                ta.definition = StructureDefinitionOf(t.file(), *format);
                ta.definition.codePage = t.file().schema().codePage;
                ta.definition.storage = {};  // A stored as the writers store a new table
                ta.definition.fields.push_back({"ADDEDFLD", IsParadox(*format) ? 'A' : 'C', 7, 0});
                WriteTables(a.string(), {ta});
            } catch (const EngineError&) {
                continue;  // a table the engine cannot read or the writers cannot make
            }
            std::vector<std::string> namesBefore, namesAfter;
            const Rows before = EngineRows(b, name, &namesBefore);
            const auto bytesBefore = orvanta::test::DirectoryBytes(b);
            const StorageProperties storedBefore = StorageOf(b, name);
            // Records marked deleted (disco.DBF has one, dBaseVII_ts.dbf several) stay, flagged.
            auto counts = [&] {
                auto f = OpenTableFile(std::make_shared<DirectorySource>(b.string()), name);
                return std::make_pair(f->storedRecordCount(), f->rowCount());
            };
            const auto countsBefore = counts();
            auto r = Cli({"sync", a.string(), b.string(), name});
            if (r.exitCode != 0) {
                // Values the writers refuse (an autoincrement value of 0, ...) are found by the
                // plan: the table is refused and B is left as it was, without a backup.
                EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
                EXPECT_NE(r.out.find(name + ": refused"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("\tcannot be written: "), std::string::npos) << r.out;
                EXPECT_TRUE(orvanta::test::DirectoryBytes(b) == bytesBefore) << "a refused sync changed B";
                std::printf("not synchronised: %s/%s: %s", set, name.c_str(), r.out.c_str());
                continue;
            }
            EXPECT_EQ(Cli({"compare-table", a.string(), b.string(), name}).exitCode, 0);
            const Rows after = EngineRows(b, name, &namesAfter);
            EXPECT_EQ(after, Carried(before, namesBefore, namesAfter));
            EXPECT_EQ(counts(), countsBefore);
            if (countsBefore.first != countsBefore.second)
                EXPECT_NE(r.out.find(", " + std::to_string(countsBefore.first - countsBefore.second) + " marked deleted"),
                          std::string::npos)
                    << r.out;
            // Block sizes and sort order stay B's (DBWINWE0 and ANSII850 tables, .DBT and .MDX
            // files with 1024-byte blocks among them).
            const StorageProperties storedAfter = StorageOf(b, name);
            EXPECT_EQ(storedAfter.blockSize, storedBefore.blockSize);
            if (storedBefore.sortOrder) {
                EXPECT_EQ(storedAfter.sortOrder, storedBefore.sortOrder);
            }
            EXPECT_EQ(storedAfter.memoBlockSize, storedBefore.memoBlockSize);
            // The code page marker stays as B's file holds it: the language driver byte (0x00,
            // 0x03, 0x57 and 0x58 among the samples) and a level-7 driver name, a Paradox code
            // page number.
            const std::string dbfBefore(bytesBefore.at(name).begin(), bytesBefore.at(name).end());
            const std::string dbfAfter = orvanta::test::ReadFile(b / name);
            if (ext == "dbf") {
                EXPECT_EQ(dbfAfter.substr(29, 1), dbfBefore.substr(29, 1)) << "language driver byte";
                if (dbfBefore[0] == dbfAfter[0] && (dbfBefore[0] & 0x07) == 0x04) {
                    EXPECT_EQ(dbfAfter.substr(32, 32), dbfBefore.substr(32, 32)) << "driver name";
                }
            } else if (std::uint8_t(dbfBefore[0x39]) >= 5) {
                EXPECT_EQ(dbfAfter.substr(0x6A, 2), dbfBefore.substr(0x6A, 2)) << "code page number";
            }
            EXPECT_EQ(storedAfter.languageDriver, storedBefore.languageDriver);
            EXPECT_EQ(storedAfter.codePageUnnamed, storedBefore.codePageUnnamed);
            // A tag A has and B did not gets the writers' blocks.
            if (storedBefore.indexBlockSize) {
                EXPECT_EQ(storedAfter.indexBlockSize, storedBefore.indexBlockSize);
            }
            ++synced;
        }
    }
    EXPECT_GE(synced, 10);
    std::printf("samples synchronised: %d\n", synced);
}

// dBASE tables: A's tags come into B with their key expressions and FOR clauses, each holding
// exactly the records its clause admits; B's records marked deleted come along with their flag,
// converted like the others and counted in the plan; a unique tag takes a table with repeated
// (blank or not) keys and lists the first record of each. Read back by Perl XBase's index_dump
// and python3 dbfread; afterwards compare-table finds A and B the same and a dry run plans nothing.
TEST(SyncDbaseTags, ForClausesExpressionsUniqueKeysAndDeletedRecordsAreKept)
{
    // B: six records, two marked deleted; CODE repeats ("A1" twice, blank twice).
    struct Row {
        const char* code;
        int qty;
        const char* name;
        bool deleted;
    } rows[] = {{"B2", 20, "beta", false}, {"A1", 10, "alpha", true},  {"C3", -3, "gamma", false},
                {"A1", 5, "", false},      {"", 7, "blank", true},     {"", 0, "blank2", false}};
    auto table = [&](TableFormat f) {
        TableData t;
        t.definition.format = f;
        t.definition.tableName = "TAGS.DBF";
        t.definition.codePage = "CP1252";
        t.definition.fields = {{"CODE", 'C', 6, 0}, {"QTY", 'N', 6, 0}, {"NAME", 'C', 10, 0}};
        for (const auto& r : rows) {
            t.records.push_back({r.code[0] ? Value::string(r.code) : Value::null(), Value::integer(r.qty),
                                 r.name[0] ? Value::string(r.name) : Value::null()});
            t.deleted.push_back(r.deleted);
        }
        return t;
    };
    auto tag = [](const char* name, std::vector<std::string> fields, const char* expression, const char* forClause,
                  bool unique = false, bool descending = false) {
        IndexSpec s;
        s.name = name;
        s.fields = std::move(fields);
        s.expression = expression;
        s.forExpression = forClause;
        s.unique = unique;
        s.descending = descending;
        return s;
    };
    struct Expected {
        const char* tag;
        std::size_t keyLength;
        std::vector<std::uint32_t> order;
    };
    struct SyncCase {
        const char* name;
        std::vector<IndexSpec> tags;          // A's tags
        std::uint16_t nameWidth;              // A's NAME width (B's is 10)
        std::vector<std::string> flags;
        std::string planHas;
        std::vector<Expected> expected;
        std::vector<std::string> names;       // NAME of every record afterwards, in file order
    } cases[] = {
        {"FOR clauses and expressions",
         {tag("LIVE", {"CODE"}, "", ".NOT. DELETED()"), tag("UQ", {}, "UPPER(NAME)", "QTY > 0"),
          tag("NUM", {}, "QTY + 1", "", false, true)},
         10, {}, "records: 6, 2 marked deleted (0 affected)",
         {{"LIVE", 6, {6, 4, 1, 3}}, {"UQ", 10, {4, 2, 1, 5}}, {"NUM", 12, {1, 2, 5, 4, 6, 3}}},
         {"beta", "alpha", "gamma", "", "blank", "blank2"}},
        {"unique tags over repeated and blank keys",
         {tag("UCODE", {"CODE"}, "", "", true), tag("ULIVE", {"CODE"}, "", "!DELETED()", true)},
         10, {}, "index added: ULIVE (CODE, for !DELETED(), unique)",
         {{"UCODE", 6, {5, 2, 1, 3}}, {"ULIVE", 6, {6, 4, 1, 3}}},
         {"beta", "alpha", "gamma", "", "blank", "blank2"}},
        {"a narrower field cuts the deleted records' values too",
         {tag("NAME", {"NAME"}, "", "")},
         4, {"--allow-data-loss"}, "NAME: 4 value(s) cut or rounded",
         {{"NAME", 4, {4, 2, 1, 5, 6, 3}}},
         {"beta", "alph", "gamm", "", "blan", "blan"}},
    };
    for (TableFormat format : {TableFormat::DBase4, TableFormat::DBase7}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (format == TableFormat::DBase7 ? " (level 7)" : " (IV)"));
            TempDir dir;
            const fs::path a = dir.path / "A", b = dir.path / "B";
            TableData ta = table(format), tb = table(format);
            ta.definition.indexes = c.tags;
            ta.definition.fields[2].size = c.nameWidth;
            ta.records.clear();
            ta.deleted.clear();
            WriteTables(a.string(), {ta});
            WriteTables(b.string(), {tb});

            std::vector<std::string> args = {"sync", a.string(), b.string(), "TAGS.DBF"};
            args.insert(args.end(), c.flags.begin(), c.flags.end());
            auto r = Cli(args);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find(c.planHas), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("records: 6, 2 marked deleted"), std::string::npos) << r.out;

            auto file = OpenTableFile(std::make_shared<DirectorySource>(b.string()), "TAGS.DBF");
            EXPECT_EQ(file->recordCount(), 6u);
            EXPECT_EQ(file->rowCount(), 4u);
            EXPECT_EQ(file->schema().readOnlyReason, "");
            ASSERT_EQ(file->schema().indexes.size(), c.tags.size());
            for (std::size_t i = 0; i < c.tags.size(); ++i) {
                EXPECT_EQ(file->schema().indexes[i].expression,
                          c.tags[i].fields.empty() ? c.tags[i].expression : c.tags[i].fields[0]);
                EXPECT_EQ(file->schema().indexes[i].forExpression, c.tags[i].forExpression);
            }
            std::vector<bool> deleted;
            std::vector<Record> stored = file->readStoredRecords(0, 10, deleted);
            ASSERT_EQ(stored.size(), 6u);
            for (std::size_t i = 0; i < stored.size(); ++i) {
                EXPECT_EQ(deleted[i], rows[i].deleted) << "record " << i + 1;
                EXPECT_EQ(ValueText(stored[i][2], FieldType::String), c.names[i]) << "record " << i + 1;
            }
            if (::access("/usr/bin/index_dump", X_OK) == 0)
                for (const auto& e : c.expected) {
                    SCOPED_TRACE(e.tag);
                    EXPECT_EQ(DumpedOrder(b / "TAGS.MDX", e.tag, e.keyLength), e.order) << "index_dump";
                }
            if (format == TableFormat::DBase4 && Have("/usr/bin/python3 -c 'import dbfread'")) {
                std::ofstream(dir.path / "read.py") << "import sys, dbfread\n"
                                                       "t = dbfread.DBF(sys.argv[1])\n"
                                                       "print([r['NAME'] for r in t], [r['NAME'] for r in t.deleted])\n";
                std::string live, gone;
                for (std::size_t i = 0; i < std::size(rows); ++i) {
                    std::string v = "'" + c.names[i] + "'";
                    (rows[i].deleted ? gone : live) += (rows[i].deleted ? gone : live).empty() ? v : ", " + v;
                }
                EXPECT_EQ(Capture("/usr/bin/python3 " + (dir.path / "read.py").string() + " " + (b / "TAGS.DBF").string()),
                          "[" + live + "] [" + gone + "]\n");
            }
            EXPECT_EQ(Cli({"compare-table", a.string(), b.string(), "TAGS.DBF"}).exitCode, 0);
            auto again = Cli({"sync", "--dry-run", a.string(), b.string(), "TAGS.DBF"});
            EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
            EXPECT_NE(again.out.find("same, nothing to do"), std::string::npos) << again.out;
        }
    }
}

// A copy of disco.DBF (1,561 records, one marked deleted, a tag AUTHOR over a multi-level tree)
// synchronised with a structure that adds a tag with a FOR clause: the deleted record stays,
// flagged, in AUTHOR and not in the new tag.
TEST(SyncDbaseTags, ARealTableWithADeletedRecordGetsATagWithAForClause)
{
    TempDir dir;
    const fs::path a = dir.path / "A", b = dir.path / "B";
    fs::create_directories(b);
    const fs::path samples = fs::path(orvanta::test::SamplesDir()) / "dbase" / "tdbf";
    for (const char* f : {"disco.DBF", "disco.mdx"}) fs::copy_file(samples / f, b / f);
    TableData ta;
    {
        auto file = OpenTableFile(std::make_shared<DirectorySource>(b.string()), "disco.DBF");
        ta.definition = StructureDefinitionOf(*file, TableFormat::DBase4);
        ta.definition.codePage = file->schema().codePage;
        ta.definition.storage = {};
    }
    IndexSpec live;
    live.name = "LIVE";
    live.expression = "UPPER(TITLE)";
    live.forExpression = ".NOT. DELETED()";
    ta.definition.indexes.push_back(live);
    WriteTables(a.string(), {ta});
    auto r = Cli({"sync", a.string(), b.string(), "disco.DBF"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("records: 1561, 1 marked deleted (0 affected)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("index added: LIVE (UPPER(TITLE), for .NOT. DELETED())"), std::string::npos) << r.out;
    auto file = OpenTableFile(std::make_shared<DirectorySource>(b.string()), "disco.DBF");
    EXPECT_EQ(file->storedRecordCount(), 1561u);
    EXPECT_EQ(file->rowCount(), 1560u);
    if (::access("/usr/bin/index_dump", X_OK) == 0) {
        EXPECT_EQ(DumpedOrder(b / "disco.mdx", "AUTHOR", 20).size(), 1561u);
        std::vector<std::uint32_t> titles = DumpedOrder(b / "disco.mdx", "LIVE", 30);
        EXPECT_EQ(titles.size(), 1560u);
        std::vector<bool> deleted;
        for (std::uint32_t recno : titles) {
            file->readStoredRecords(recno - 1, 1, deleted);
            EXPECT_FALSE(deleted.at(0)) << recno;
        }
    }
    if (Have("/usr/bin/python3 -c 'import dbfread'"))
        EXPECT_EQ(Capture("/usr/bin/python3 -c \"import dbfread,sys; t = dbfread.DBF(sys.argv[1], encoding='cp437'); "
                          "print(len(list(t)), len(list(t.deleted)))\" " + (b / "disco.DBF").string()),
                  "1560 1\n");
    auto again = Cli({"sync", "--dry-run", a.string(), b.string(), "disco.DBF"});
    EXPECT_NE(again.out.find("same, nothing to do"), std::string::npos) << again.out;
}

// A table whose structure is already A's is not read record by record: nothing is written, so
// records that predate a check of its own (a blank in a required field) do not refuse it.
TEST(SyncOfAnUnchangedTable, NeedsNoRecordPass)
{
    for (TableFormat format : {TableFormat::Paradox7, TableFormat::DBase7}) {
        SCOPED_TRACE(NameOf(format));
        TempDir dir;
        const fs::path a = dir.path / "A", b = dir.path / "B";
        TableData ta = Items(format), tb = Items(format);
        CheckSpec required;
        required.field = "SINCE";
        required.required = true;
        ta.definition.checks = tb.definition.checks = {required};
        ta.records.clear();
        WriteTables(a.string(), {ta});
        WriteTables(b.string(), {tb});  // record 2 has no SINCE
        const auto before = orvanta::test::DirectoryBytes(b);
        auto r = Cli({"sync", a.string(), b.string(), NameOf(format)});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(": same, nothing to do"), std::string::npos) << r.out;
        EXPECT_TRUE(orvanta::test::DirectoryBytes(b) == before);
    }
}

// Duplicate keys are found after the record pass (keys are sorted, not kept), yet listed among the
// other refusals in record order, the first 20, with all of them counted.
TEST(SyncRefusalList, DuplicatesAndCheckViolationsInRecordOrder)
{
    TempDir dir;
    const fs::path a = dir.path / "A", b = dir.path / "B";
    TableData ta, tb;
    ta.definition.format = tb.definition.format = TableFormat::Paradox7;
    ta.definition.tableName = tb.definition.tableName = "DUPS.DB";
    ta.definition.fields = tb.definition.fields = {{"CODE", 'A', 10, 0}, {"QTY", 'I', 0, 0}};
    ta.definition.keyFields = 1;
    CheckSpec positive;
    positive.field = "QTY";
    positive.minimum = Value::integer(0);
    ta.definition.checks = {positive};
    // Records 2, 4, 6, ... repeat the code before them; records 3, 7, 11, ... have QTY -1.
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        const std::string code = "K" + std::to_string(i / 2);
        const int qty = i % 4 == 2 ? -1 : i;
        tb.records.push_back({Value::string(code), Value::integer(qty)});
        const std::string record = "record " + std::to_string(i + 1);
        if (i % 4 == 2) expected.push_back(record + "\tQTY\tminimum 0\t-1");
        if (i % 2 == 1) expected.push_back(record + "\tCODE\tprimary key: duplicate\t" + code);
    }
    WriteTables(a.string(), {ta});
    WriteTables(b.string(), {tb});
    auto fa = OpenTableFile(std::make_shared<DirectorySource>(a.string()), "DUPS.DB");
    auto fb = OpenTableFile(std::make_shared<DirectorySource>(b.string()), "DUPS.DB");
    const TableSyncPlan plan = PlanTableSync(*fa, fb.get());
    EXPECT_EQ(plan.refusalCount, 45u);
    std::vector<std::string> listed;
    for (const auto& r : plan.refusals) listed.push_back(r.record + '\t' + r.field + '\t' + r.rule + '\t' + r.value);
    expected.resize(kListedRefusals);
    EXPECT_EQ(listed, expected);
}

// Paradox 3.x tables are synchronised into in their own format, raised only for what A's
// structure needs; a 3.x table on A's side is no obstacle to a writable B (only B's kind decides
// the writing); an encrypted B stays encrypted with its own key, an encrypted A is read like any
// other and a table made from it keeps its password. Every record is read back by pxlib,
// compare-table finds the two the same, and a second run has nothing to do.
TEST(SyncParadoxLevelsAndEncryption, BKeepsItsFormatAndItsKey)
{
    constexpr std::uint32_t kKey = 0x3E91C0A7;
    struct LevelCase {
        std::string name;
        TableFormat a, b;
        bool memoInA, memoInB;     // Items() with its memo field
        std::uint32_t encryption;  // B's password checksum, before and after the run
        int versionAfter;          // B's header byte 0x39 afterwards
        std::string outputHas;
        bool createdFromA = false;        // the table is only in A
        std::uint32_t encryptionOfA = 0;  // A's password checksum
    } cases[] = {
        {"3.5 B keeps its level", TableFormat::Paradox7, TableFormat::Paradox35, false, false, 0, 4, "field added: EXTRA"},
        {"3.0 B is raised for A's memo", TableFormat::Paradox7, TableFormat::Paradox3, true, false, 0, 9,
         "format level: Paradox 3.0 -> Paradox 4 (A's structure needs it)"},
        {"a 3.0 A changes a Paradox 7 B", TableFormat::Paradox3, TableFormat::Paradox7, false, false, 0, 12,
         "field added: EXTRA"},
        {"a 3.5 A's table only in A is created at 3.5", TableFormat::Paradox35, TableFormat::Paradox35, false, false, 0, 4,
         "table created (Paradox 3.5, 5 fields)", true},
        {"an encrypted 3.5 B", TableFormat::Paradox5, TableFormat::Paradox35, false, false, kKey, 4, "field added: EXTRA"},
        {"an encrypted Paradox 7 B with memos", TableFormat::Paradox7, TableFormat::Paradox7, true, true, kKey, 12,
         "field added: EXTRA"},
        {"an encrypted A changes a plain B", TableFormat::Paradox5, TableFormat::Paradox5, false, false, 0, 11,
         "field added: EXTRA", false, kKey},
        {"an encrypted A's table only in A is created with its key", TableFormat::Paradox5, TableFormat::Paradox5, false,
         false, kKey, 11, "table created (Paradox 5, 5 fields)", true, kKey},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path a = dir.path / "A", b = dir.path / "B";
        TableData ta = Items(c.memoInA ? TableFormat::Paradox7 : TableFormat::Paradox35);
        ta.definition.format = c.a;
        ta.definition.codePage = IsDos(c.a) ? "CP437" : "CP1252";
        ta.definition.fields.push_back({"EXTRA", 'A', 12, 0});
        ta.definition.keyFields = 1;
        ta.definition.storage.encryption = c.encryptionOfA;
        ta.records.clear();
        TableData tb = Items(c.memoInB ? TableFormat::Paradox7 : TableFormat::Paradox35);
        tb.definition.format = c.b;
        tb.definition.codePage = IsDos(c.b) ? "CP437" : "CP1252";
        tb.definition.keyFields = 1;
        tb.definition.storage.encryption = c.encryption;
        WriteTables(a.string(), {ta});
        if (!c.createdFromA) WriteTables(b.string(), {tb});
        else fs::create_directories(b);
        const Rows before = c.createdFromA ? Rows{} : EngineRows(b, "ITEMS.DB");

        auto r = Cli({"sync", a.string(), b.string(), "ITEMS.DB"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.outputHas), std::string::npos) << r.out;
        if (c.versionAfter == 4 && !c.createdFromA) {
            EXPECT_EQ(r.out.find("format level"), std::string::npos) << r.out;
        }
        const std::string db = orvanta::test::ReadFile(b / "ITEMS.DB");
        ASSERT_GT(db.size(), 0x60u);
        EXPECT_EQ(int(std::uint8_t(db[0x39])), c.versionAfter);
        // B's key: at 0x25 in a 3.x header, at 0x5C behind the marker in a 4.0+ one.
        const std::size_t keyAt = c.versionAfter >= 5 ? 0x5C : 0x25;
        // A 3.x table names no code page, and raised it still names none: its text stays in the
        // code page the user reads it in.
        if (IsDos(c.b) && c.versionAfter >= 5) {
            EXPECT_EQ(db.substr(0x6A, 2), std::string(2, '\0')) << "code page number";
        }
        std::uint32_t key = 0;
        for (int k = 3; k >= 0; --k) key = (key << 8) | std::uint8_t(db[keyAt + std::size_t(k)]);
        EXPECT_EQ(key, c.encryption);
        if (c.encryption) {
            EXPECT_EQ(db.find("C3long"), std::string::npos) << "B's records are in plain text";
            if (c.memoInB) {
                EXPECT_EQ(orvanta::test::ReadFile(b / "ITEMS.MB").find("second"), std::string::npos);
            }
        }

        std::vector<std::string> namesAfter;
        const Rows after = EngineRows(b, "ITEMS.DB", &namesAfter);
        std::vector<std::string> namesBefore;
        for (const auto& f : tb.definition.fields) namesBefore.push_back(f.name);
        Rows want = Carried(before, namesBefore, namesAfter);
        std::sort(want.begin(), want.end());  // keyed on CODE
        EXPECT_EQ(after, want);
        if (auto theirs = IndependentRows(b, "ITEMS.DB", TableFormat::Paradox7)) {
            for (std::size_t i = 0; i < namesAfter.size(); ++i)
                if (namesAfter[i] == "NOTE")
                    for (auto& row : want) row[i] = "(blob)";
            EXPECT_EQ(*theirs, want) << "pxlib";
        }
        auto cmp = Cli({"compare-table", a.string(), b.string(), "ITEMS.DB"});
        EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
        auto again = Cli({"sync", "--dry-run", a.string(), b.string(), "ITEMS.DB"});
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("ITEMS.DB: same, nothing to do"), std::string::npos) << again.out;
    }
}

// B's code page marker stays as B's file holds it, whatever A's says and also where A's structure
// raises B's level: the language driver byte (29) and its copy in the .MDX, a level-7 driver
// name. A table without a marker keeps none, so it stays a dBASE III table read in the code page
// the user gives. The bytes are compared in the files; dbfread reads III and IV back.
TEST(SyncKeepsBsCodePageMarker, AtItsLevelAndARaisedOne)
{
    struct Case {
        const char* name;
        TableFormat b;
        std::uint8_t driver;         // B's byte 29
        std::string driverName;      // B's level-7 driver name
        bool aNeedsLevel7;           // A brings an integer field
        bool tagged;                 // both tables have a tag on CODE
        std::uint8_t versionAfter;   // B's byte 0 afterwards (all have memos)
        std::uint8_t driverAfter;
        std::string driverNameAfter;
    } cases[] = {
        {"III without a code page", TableFormat::DBase3, 0x00, "", false, false, 0x83, 0x00, ""},
        {"III under the engine's US driver 0x1B", TableFormat::DBase3, 0x1B, "", false, false, 0x83, 0x1B, ""},
        {"IV 0x1B with a tag, which the .MDX copies", TableFormat::DBase4, 0x1B, "", false, true, 0x8B, 0x1B, ""},
        {"III 0x1B raised to level 7", TableFormat::DBase3, 0x1B, "", true, false, 0x8C, 0x1B, "DB437US0"},
        {"III without a code page raised to level 7", TableFormat::DBase3, 0x00, "", true, false, 0x8C, 0x00, ""},
        {"level 7 with its own driver name", TableFormat::DBase7, 0x00, "DB437DE0", false, false, 0x8C, 0x00,
         "DB437DE0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path a = dir.path / "A", b = dir.path / "B";
        TableData ta = Items(c.aNeedsLevel7 ? TableFormat::DBase7 : c.b);
        ta.definition.fields.push_back({"EXTRA", 'C', 5, 0});
        if (c.aNeedsLevel7) ta.definition.fields.push_back({"NUM", 'I', 4, 0});
        ta.records.clear();
        TableData tb = Items(c.b);
        tb.definition.codePage = "CP437";
        tb.definition.storage.languageDriver = c.driver;
        tb.definition.storage.languageDriverName = c.driverName;
        if (c.tagged) {
            IndexSpec tag;
            tag.name = "CODE";
            tag.fields = {"CODE"};
            ta.definition.indexes = tb.definition.indexes = {tag};
        }
        WriteTables(a.string(), {ta});
        WriteTables(b.string(), {tb});
        std::vector<std::string> namesBefore, namesAfter;
        const Rows before = EngineRows(b, "ITEMS.DBF", &namesBefore);

        auto r = Cli({"sync", a.string(), b.string(), "ITEMS.DBF"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string dbf = orvanta::test::ReadFile(b / "ITEMS.DBF");
        ASSERT_GT(dbf.size(), 64u);
        EXPECT_EQ(std::uint8_t(dbf[0]), c.versionAfter);
        EXPECT_EQ(std::uint8_t(dbf[29]), c.driverAfter);
        if (c.versionAfter == 0x8C) {
            std::string name = c.driverNameAfter;
            name.resize(32, '\0');
            EXPECT_EQ(dbf.substr(32, 32), name);
        }
        if (c.tagged) {
            const std::string mdx = orvanta::test::ReadFile(b / "ITEMS.MDX");
            ASSERT_GT(mdx.size(), 32u);
            EXPECT_EQ(std::uint8_t(mdx[31]), c.driverAfter) << ".MDX copy";
        }
        const Rows after = EngineRows(b, "ITEMS.DBF", &namesAfter);
        EXPECT_EQ(after, Carried(before, namesBefore, namesAfter));
        if (auto theirs = IndependentRows(b, "ITEMS.DBF", c.b)) {
            EXPECT_EQ(*theirs, after) << "dbfread";
        }
        auto cmp = Cli({"compare-table", a.string(), b.string(), "ITEMS.DBF"});
        EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
        auto again = Cli({"sync", "--dry-run", a.string(), b.string(), "ITEMS.DBF"});
        EXPECT_NE(again.out.find("ITEMS.DBF: same, nothing to do"), std::string::npos) << again.out;
    }
}

// Whatever makes a sync plan a change makes compare and compare-table report a difference, the
// detail dialog showing the property, and after the sync all three agree that nothing differs:
// the width and decimals of dBASE number fields (N5 and N9.3 are both a Float of size 0) and
// the key expression of a tag. The FOR clause of a tag is compared too.
TEST(CompareSeesWhatSyncActsOn, DbaseWidthsDecimalsAndTagExpressions)
{
    struct Case {
        const char* name;
        std::function<void(TableData& a, TableData& b)> make;
        std::string planned;  // a line of the dry run
        std::string detail;   // a row of compare-table's details
    } cases[] = {
        {"number width",
         [](TableData& a, TableData&) { a.definition.fields[2].size = 10; },
         "field changed: PRICE N8.2 -> N10.2", R"(["Size","10.2","<-- differ -->","8.2"])"},
        {"number decimals",
         [](TableData& a, TableData&) { a.definition.fields[2].decimals = 3; },
         "field changed: PRICE N8.2 -> N8.3", R"(["Size","8.3","<-- differ -->","8.2"])"},
        {"width of a number read as Smallint",
         [](TableData& a, TableData& b) {
             a.definition.fields[1].size = 4;
             b.definition.fields[1].size = 3;
         },
         "field changed: QTY N3 -> N4", R"(["Size","4","<-- differ -->","3"])"},
        {"tag expression",
         [](TableData& a, TableData& b) {
             IndexSpec tag;
             tag.name = "MIXED";
             tag.expression = "CODE+DTOS(SINCE)";
             a.definition.indexes = {tag};
             tag.expression = "DTOS(SINCE)+CODE";
             b.definition.indexes = {tag};
         },
         "index changed: MIXED", R"j(["Expression","CODE+DTOS(SINCE)","<-different->","DTOS(SINCE)+CODE"])j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path a = dir.path / "A", b = dir.path / "B";
        TableData ta = Items(TableFormat::DBase4), tb = Items(TableFormat::DBase4);
        c.make(ta, tb);
        ta.records.clear();
        WriteTables(a.string(), {ta});
        WriteTables(b.string(), {tb});

        auto plan = Cli({"sync", "--dry-run", a.string(), b.string(), "ITEMS.DBF"});
        EXPECT_EQ(plan.exitCode, 1) << plan.out << plan.err;
        EXPECT_NE(plan.out.find(c.planned), std::string::npos) << plan.out;
        auto table = Cli({"compare-table", "--json", "--details", a.string(), b.string(), "ITEMS.DBF"});
        EXPECT_EQ(table.exitCode, 1) << table.out << table.err;
        EXPECT_NE(table.out.find(c.detail), std::string::npos) << table.out;
        EXPECT_EQ(Cli({"compare", a.string(), b.string()}).exitCode, 1);

        auto r = Cli({"sync", a.string(), b.string(), "ITEMS.DBF"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        auto after = Cli({"compare-table", a.string(), b.string(), "ITEMS.DBF"});
        EXPECT_EQ(after.exitCode, 0) << after.out;
        EXPECT_EQ(Cli({"compare", a.string(), b.string()}).exitCode, 0);
        auto again = Cli({"sync", "--dry-run", a.string(), b.string(), "ITEMS.DBF"});
        EXPECT_NE(again.out.find("ITEMS.DBF: same, nothing to do"), std::string::npos) << again.out;
    }

    // A tag's FOR clause, which a snapshot of a table holds.
    TempDir dir;
    const fs::path b = dir.path / "B", snap = dir.path / "b.json";
    TableData tb = Items(TableFormat::DBase4);
    IndexSpec tag;
    tag.name = "CODE";
    tag.fields = {"CODE"};
    tb.definition.indexes = {tag};
    WriteTables(b.string(), {tb});
    ASSERT_EQ(Cli({"snapshot", "-o", snap.string(), b.string()}).exitCode, 0);
    const std::string json = orvanta::test::ReadFile(snap);
    auto variant = [&](const std::string& from, const std::string& to) {
        std::string v = json;
        const auto at = v.find(from);
        EXPECT_NE(at, std::string::npos) << from << " in " << json;
        if (at != std::string::npos) v.replace(at, from.size(), to);
        const fs::path out = dir.path / "variant.json";
        std::ofstream(out, std::ios::binary) << v;
        return out;
    };
    EXPECT_EQ(Cli({"compare-table", snap.string(), b.string(), "ITEMS.DBF"}).exitCode, 0);
    auto withFor = Cli({"compare-table", "--json", "--details", variant(R"("for":"")", R"j("for":".NOT. DELETED()")j").string(),
                        b.string(), "ITEMS.DBF"});
    EXPECT_EQ(withFor.exitCode, 1) << withFor.out << withFor.err;
    EXPECT_NE(withFor.out.find(R"j(["Expression","FOR .NOT. DELETED()","<-different->",""])j"), std::string::npos)
        << withFor.out;
}
