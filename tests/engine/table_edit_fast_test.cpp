// Updates that touch no key, index or BLOb field are written where the record lies, under an undo
// journal: which updates go that way, that the bytes written are the writer's own encoding, and
// what the next open does with a journal left behind by a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/base/engine_error.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/access/table_edit.h"
#include "engine/opener/table_opener.h"
#include "tests/support/temp_dir.h"

#ifdef ORVANTA_HAVE_PXLIB
#include "tests/support/pxlib_rows.h"
#endif

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;
using orvanta::test::ReadFile;

std::map<std::string, std::string> Snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = ReadFile(e.path());
    return out;
}

ino_t Inode(const fs::path& p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

Bytes BytesAt(const fs::path& p, std::uint64_t offset, std::size_t length)
{
    std::string all = ReadFile(p);
    if (offset + length > all.size()) return {};
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

void PutBytesAt(const fs::path& p, std::uint64_t offset, const Bytes& b)
{
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::string> RowTexts(Table& t, std::uint64_t row)
{
    std::vector<std::string> out;
    std::uint64_t r = 0;
    for (t.first(); !t.eof(); t.next(), ++r)
        if (r == row)
            for (std::size_t f = 0; f < t.fieldDefs().size(); ++f) out.push_back(t.fieldText(f));
    return out;
}

// Keyed Paradox table: ID is the key, QTY has a secondary index, NAME and PRICE are free.
// dBASE table: CODE and QTY are tags (or CODE and the expression CODE+NAME), NAME and SINCE are free.
TableData Parts(TableFormat format, bool expressionTag = false)
{
    TableData t;
    t.definition.format = format;
    if (format == TableFormat::Paradox7) {
        t.definition.tableName = "PARTS.DB";
        t.definition.fields = {{"ID", 'I', 4, 0}, {"NAME", 'A', 20, 0}, {"QTY", 'I', 4, 0}, {"PRICE", '$', 8, 0},
                               {"NOTE", 'M', 10, 0}};
        t.definition.keyFields = 1;
        IndexSpec qty;
        qty.fields = {"QTY"};
        t.definition.indexes = {qty};
        t.records = {
            {Value::integer(1), Value::string("bolt"), Value::integer(5), Value::dbl(0.25), Value::string("steel")},
            {Value::integer(2), Value::string("nut"), Value::integer(7), Value::dbl(0.1), Value::null()},
            {Value::integer(3), Value::string("washer"), Value::integer(9), Value::dbl(0.05),
             Value::string("zinc plated, sold by the hundred")},
        };
        return t;
    }
    t.definition.tableName = "PARTS.DBF";
    t.definition.fields = {{"CODE", 'C', 4, 0}, {"NAME", 'C', 20, 0}, {"QTY", 'N', 6, 0}, {"SINCE", 'D', 8, 0},
                           {"NOTE", 'M', 10, 0}};
    IndexSpec code, second;
    code.name = "CODE";
    code.fields = {"CODE"};
    code.unique = true;
    if (expressionTag) {
        second.name = "CODENAME";
        second.expression = "CODE+NAME";
    } else {
        second.name = "QTY";
        second.fields = {"QTY"};
    }
    t.definition.indexes = {code, second};
    t.records = {
        {Value::string("B1"), Value::string("bolt"), Value::decimal("5"), Value::date(DayNumber(2024, 3, 1)),
         Value::string("steel")},
        {Value::string("N1"), Value::string("nut"), Value::decimal("7"), Value::null(), Value::null()},
        {Value::string("W1"), Value::string("washer"), Value::decimal("9"), Value::date(DayNumber(2025, 6, 30)),
         Value::string("zinc plated, sold by the hundred")},
    };
    return t;
}

std::string TableFileName(TableFormat format) { return format == TableFormat::Paradox7 ? "PARTS.DB" : "PARTS.DBF"; }

std::vector<std::string> LeftOvers(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.find(".oj") != std::string::npos || n.find("orvanta") != std::string::npos ||
            n.find(".tmp") != std::string::npos)
            out.push_back(n);
    }
    return out;
}

}  // namespace

TEST(TableEditFast, OnlyChangesOfFreeFieldsAreWrittenInPlace)
{
    struct Case {
        const char* title;
        TableFormat format;
        bool expressionTag;
        const char* field;
        Value value;
        const char* shown;
        bool inPlace;
        bool recordOnly = true;  // only the record's own bytes change
    } cases[] = {
        {"paradox text", TableFormat::Paradox7, false, "NAME", Value::string("spring washer"), "spring washer", true},
        {"paradox money", TableFormat::Paradox7, false, "PRICE", Value::dbl(12.5), "12.5", true},
        {"paradox blanked", TableFormat::Paradox7, false, "NAME", Value::null(), "", true},
        // Paradox changes every record in place: a key, an indexed field or a BLOb also changes the
        // index and memo pages on their path (see table_edit_paradox_test.cpp).
        {"paradox key", TableFormat::Paradox7, false, "ID", Value::integer(30), "30", true, false},
        {"paradox indexed", TableFormat::Paradox7, false, "QTY", Value::integer(1), "1", true, false},
        {"paradox memo", TableFormat::Paradox7, false, "NOTE", Value::string("brass"), "brass", true, false},
        {"dbase text", TableFormat::DBase4, false, "NAME", Value::string("spring washer"), "spring washer", true},
        {"dbase date", TableFormat::DBase4, false, "SINCE", Value::date(DayNumber(2026, 12, 15)), "2026-12-15", true},
        {"dbase tag", TableFormat::DBase4, false, "CODE", Value::string("Z9"), "Z9", false},
        {"dbase indexed", TableFormat::DBase4, false, "QTY", Value::decimal("1"), "1", false},
        {"dbase memo", TableFormat::DBase4, false, "NOTE", Value::string("brass"), "brass", false},
        {"dbase expression tag", TableFormat::DBase4, true, "NAME", Value::string("spring washer"), "spring washer",
         false},
        {"dbase field outside the expression", TableFormat::DBase4, true, "SINCE",
         Value::date(DayNumber(2026, 12, 15)), "2026-12-15", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        TableData data = Parts(c.format, c.expressionTag);
        WriteTables(dir.path.string(), {data});
        const std::string name = TableFileName(c.format);
        Table table;
        table.setDatabaseName(dir.path.string());
        table.setTableName(name);
        table.open();
        const std::size_t field = static_cast<std::size_t>(table.fieldDefIndex(c.field));
        auto row0 = RowTexts(table, 0), row1 = RowTexts(table, 1), row2 = RowTexts(table, 2);
        auto before = Snapshot(dir.path);
        const ino_t inode = Inode(dir.path / name);

        Record r = table.file().readRow(2);
        r[field] = c.value;
        table.updateRow(2, r);

        auto after = RowTexts(table, 2);
        EXPECT_EQ(after[field], c.shown);
        // Every other field, the memo included, is as it was.
        for (std::size_t f = 0; f < after.size(); ++f) {
            if (f == field) continue;
            EXPECT_EQ(after[f], row2[f]) << "field " << f;
        }
        EXPECT_EQ(RowTexts(table, 0), row0);
        EXPECT_EQ(RowTexts(table, 1), row1);
        EXPECT_EQ(LeftOvers(dir.path), std::vector<std::string>{});

        // dBASE changes every file in place; elsewhere a change beyond free fields rebuilds them.
        const bool dbase = c.format == TableFormat::DBase4;
        EXPECT_EQ(Inode(dir.path / name) == inode, c.inPlace || dbase);
        // Either way the table keeps its set of files (a rebuilt .Xnn stays an .Xnn).
        auto now = Snapshot(dir.path);
        std::vector<std::string> namesBefore, namesNow;
        for (const auto& [file, bytes] : before) namesBefore.push_back(file);
        for (const auto& [file, bytes] : now) namesNow.push_back(file);
        EXPECT_EQ(namesNow, namesBefore);
        if (!c.inPlace || !c.recordOnly) continue;
        // Only the record's bytes changed; every companion is as it was.
        ASSERT_EQ(now.size(), before.size());
        for (const auto& [file, bytes] : before) {
            if (file == name) continue;
            EXPECT_EQ(now[file], bytes) << file;
        }
        // And they are the bytes the writer gives the changed record in a table of its own.
        TempDir fresh;
        data.records[2][field] = c.value;
        WriteTables(fresh.path.string(), {data});
        Table reference;
        reference.setDatabaseName(fresh.path.string());
        reference.setTableName(name);
        reference.open();
        auto mine = table.file().rowLocation(2), theirs = reference.file().rowLocation(2);
        ASSERT_TRUE(mine && theirs);
        const Bytes got = BytesAt(dir.path / name, mine->offset, mine->length);
        const Bytes want = BytesAt(fresh.path / name, theirs->offset, theirs->length);
        EXPECT_EQ(got, want);
        EXPECT_EQ(now[name].size(), before[name].size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < before[name].size(); ++i)
            if (before[name][i] != now[name][i]) {
                if (dbase && i >= 1 && i <= 3) continue;  // the header's last-update date
                ++differing;
                EXPECT_GE(i, mine->offset);
                EXPECT_LT(i, mine->offset + mine->length);
            }
        EXPECT_GT(differing, 0u);
    }
}

TEST(TableEditFast, RefusedInPlaceChangesWriteNothing)
{
    TempDir dir;
    TableData items;
    items.definition.format = TableFormat::DBase7;
    items.definition.tableName = "ITEMS.DBF";
    items.definition.fields = {{"NAME", 'C', 10, 0}, {"QTY", 'I', 4, 0}};
    CheckSpec qty;
    qty.field = "QTY";
    qty.minimum = Value::integer(0);
    qty.maximum = Value::integer(100);
    items.definition.checks = {qty};
    items.records = {{Value::string("bolt"), Value::integer(5)}};
    WriteTables(dir.path.string(), {items, Parts(TableFormat::Paradox7)});
    const std::string d = dir.path.string();
    struct Case {
        const char* table;
        std::size_t field;
        Value value;
        std::string message;
    } cases[] = {
        {"ITEMS.DBF", 1, Value::integer(101), "Field 'QTY' must be at most 100"},
        {"ITEMS.DBF", 0, Value::string("a long name"), "Text of 11 bytes does not fit in width 10 (field NAME): " + d + "/ITEMS.DBF"},
        {"ITEMS.DBF", 1, Value::string("7"), "Value of the wrong kind for an integer field (field QTY): " + d + "/ITEMS.DBF"},
        {"PARTS.DB", 1, Value::string("a name too long for the field"),
         "Text of 29 bytes is longer than the field (20) in field \"NAME\": " + d + "/PARTS.DB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Table table;
        table.setDatabaseName(d);
        table.setTableName(c.table);
        table.open();
        auto before = Snapshot(dir.path);
        Record r = table.file().readRow(0);
        r[c.field] = c.value;
        try {
            table.updateRow(0, r);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(Snapshot(dir.path), before);
    }
}

#ifdef ORVANTA_HAVE_PXLIB
// pxlib, an independent reader, sees the record written in place and the others as they were.
TEST(TableEditFast, PxlibReadsARecordWrittenInPlace)
{
    TempDir dir;
    WriteTables(dir.path.string(), {Parts(TableFormat::Paradox7)});
    Table table;
    table.setDatabaseName(dir.path.string());
    table.setTableName("PARTS.DB");
    table.open();
    Record r = table.file().readRow(1);
    r[1] = Value::string("hex nut");
    table.updateRow(1, r);

    std::vector<std::pair<long, std::string>> rows;
    orvanta::test::ForEachPxlibRecord((dir.path / "PARTS.DB").string(), [&](pxdoc_t* doc, char* record) {
        long id = 0;
        PX_get_data_long(doc, record, 4, &id);
        rows.emplace_back(id, orvanta::test::PxlibAlpha(doc, record + 4, 20));
    });
    EXPECT_EQ(rows, (std::vector<std::pair<long, std::string>>{{1, "bolt"}, {2, "hex nut"}, {3, "washer"}}));
}
#endif

namespace {

// CRC-32 (IEEE, reflected), bit by bit.
std::uint32_t Crc32(const std::string& s)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
        crc ^= ch;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string Journal(const std::string& file, std::uint64_t offset, const Bytes& oldBytes, const Bytes& newBytes)
{
    std::string t = "ORVANTA-UNDO 1\n" + file + "\n" + std::to_string(offset) + " " +
                    std::to_string(oldBytes.size()) + "\n";
    t.append(oldBytes.begin(), oldBytes.end());
    t.append(newBytes.begin(), newBytes.end());
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x\n", Crc32(t));
    return t + crc;
}

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A table with the stored bytes of row 1 before and after its NAME changes to `name`.
struct Prepared {
    TempDir dir;
    std::string table;
    RecordLocation where;
    Bytes oldBytes, newBytes;

    Prepared(TableFormat format, const std::string& name) : table(TableFileName(format))
    {
        WriteTables(dir.path.string(), {Parts(format)});
        Table t;
        t.setDatabaseName(dir.path.string());
        t.setTableName(table);
        t.open();
        where = *t.file().rowLocation(1);
        oldBytes = BytesAt(dir.path / table, where.offset, where.length);
        Record r = t.file().readRow(1);
        r[1] = Value::string(name);
        newBytes = *t.file().encodeRecord(oldBytes, r, {1});
    }
    fs::path file() const { return dir.path / table; }
    fs::path journal() const { return dir.path / (table + ".oju"); }
    std::string nameOfRow1()
    {
        Table t;
        t.setDatabaseName(dir.path.string());
        t.setTableName(table);
        t.open();
        return RowTexts(t, 1)[1];
    }
};

}  // namespace

TEST(TableEditFastRecovery, AWholeJournalPutsTheOldRecordBack)
{
    for (TableFormat format : {TableFormat::Paradox7, TableFormat::DBase4}) {
        for (bool applied : {false, true}) {
            SCOPED_TRACE(TableFileName(format) + (applied ? ", record written" : ", record not yet written"));
            Prepared p(format, "hex nut");
            const std::string original = ReadFile(p.file());
            WriteText(p.journal(), Journal(p.table, p.where.offset, p.oldBytes, p.newBytes));
            if (applied) PutBytesAt(p.file(), p.where.offset, p.newBytes);
            EXPECT_EQ(p.nameOfRow1(), "nut");  // opening the table recovers first
            EXPECT_EQ(ReadFile(p.file()), original);
            EXPECT_FALSE(fs::exists(p.journal()));
        }
    }
}

TEST(TableEditFastRecovery, AJournalThatIsNotWholeOrDoesNotFitIsDroppedUntouched)
{
    for (TableFormat format : {TableFormat::Paradox7, TableFormat::DBase4}) {
        Prepared p(format, "hex nut");
        // The file holds "hex nut"; were any of these journals applied, row 1 would read "nut".
        PutBytesAt(p.file(), p.where.offset, p.newBytes);
        const std::string whole = Journal(p.table, p.where.offset, p.oldBytes, p.newBytes);
        std::string flipped = whole;
        flipped[whole.size() / 2] ^= 0x20;
        struct Case {
            const char* title;
            std::string text;
        } cases[] = {
            {"empty", ""},
            {"torn in the checksum", whole.substr(0, whole.size() - 3)},
            {"torn in the records", whole.substr(0, whole.size() / 2)},
            {"a byte changed", flipped},
            {"another magic", "ORVANTA-UNDO 2" + whole.substr(14)},
            {"another file", Journal("OTHER.DBF", p.where.offset, p.oldBytes, p.newBytes)},
            {"a path", Journal("../" + p.table, p.where.offset, p.oldBytes, p.newBytes)},
            {"past the end of the file", Journal(p.table, fs::file_size(p.file()), p.oldBytes, p.newBytes)},
            {"lengths that disagree", Journal(p.table, p.where.offset, p.oldBytes, Bytes(3, 'x'))},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(TableFileName(format) + ": " + c.title);
            const std::string current = ReadFile(p.file());
            WriteText(p.journal(), c.text);
            EXPECT_EQ(p.nameOfRow1(), "hex nut");
            EXPECT_EQ(ReadFile(p.file()), current);
            EXPECT_FALSE(fs::exists(p.journal()));
        }
    }
}

TEST(TableEditFastRecovery, AJournalOfAChangeStillRunningIsLeftAlone)
{
    Prepared p(TableFormat::DBase4, "hex nut");
    PutBytesAt(p.file(), p.where.offset, p.newBytes);
    WriteText(p.journal(), Journal(p.table, p.where.offset, p.oldBytes, p.newBytes));
    // Another process holds the table's lock, as a writer does while it changes the record.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(p.file().c_str(), O_RDWR);
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLKW, &fl);
        (void)!::write(ready[1], "x", 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    RecoverInterruptedChange(p.dir.path.string(), p.table);
    EXPECT_TRUE(fs::exists(p.journal()));
    EXPECT_EQ(BytesAt(p.file(), p.where.offset, p.where.length), p.newBytes);
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Once the writer is gone the journal is an interrupted change like any other.
    EXPECT_EQ(p.nameOfRow1(), "nut");
    EXPECT_FALSE(fs::exists(p.journal()));
}
