// Definitions and records a Paradox table cannot hold are refused with a message that names the
// table and the problem, before any file is written; writing is deterministic and replaces an
// earlier table's companions.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/paradox_writer/writer_fixture.h"
#include "engine/opener/table_opener.h"

namespace pxtest {
namespace {

TableData Simple(TableFormat format = TableFormat::Paradox7)
{
    return {Def(format, "t.db", {F("Id", 'I'), F("Name", 'A', 5), F("Note", 'M', 10)}, 1),
            {{Value::integer(1), Value::string("a"), Value::null()}}};
}

TEST(ParadoxWriterErrors, RefusedDefinitionsAndRecords)
{
    struct Case {
        const char* name;
        std::function<std::vector<TableData>()> tables;
        std::string message;  // "<dir>" stands for the directory
    } cases[] = {
        {"type missing at the level",
         [] {
             TableData t = Simple(TableFormat::Paradox4);
             t.definition.fields[0].type = 'S';
             t.definition.fields.push_back(F("When", '@'));
             for (auto& r : t.records) r.push_back(Value::null());
             return std::vector<TableData>{t};
         },
         "Field \"When\" has the type @, which Paradox 4 tables do not have: <dir>/t.db"},
        {"unknown type",
         [] {
             TableData t = Simple();
             t.definition.fields[1].type = 'C';
             return std::vector<TableData>{t};
         },
         "Field \"Name\" has the type C, which Paradox does not know: <dir>/t.db"},
        {"alpha without a size",
         [] {
             TableData t = Simple();
             t.definition.fields[1].size = 0;
             return std::vector<TableData>{t};
         },
         "Field \"Name\" needs a size from 1 to 255: <dir>/t.db"},
        // BLOb sizes are the declared leader, as the table's owner types them.
        {"memo of size 0",
         [] {
             TableData t = Simple();
             t.definition.fields[2].size = 0;
             return std::vector<TableData>{t};
         },
         "Field \"Note\" needs a size from 1 to 240: <dir>/t.db"},
        {"memo larger than the record can hold",
         [] {
             TableData t = Simple();
             t.definition.fields[2].size = 241;
             return std::vector<TableData>{t};
         },
         "Field \"Note\" needs a size from 1 to 240: <dir>/t.db"},
        {"graphic larger than the record can hold",
         [] {
             TableData t = Simple();
             t.definition.fields[2].type = 'G';
             t.definition.fields[2].size = 241;
             for (auto& r : t.records) r[2] = Value::null();
             return std::vector<TableData>{t};
         },
         "Field \"Note\" needs a size from 0 to 240: <dir>/t.db"},
        {"field named twice",
         [] {
             TableData t = Simple();
             t.definition.fields[1].name = "ID";
             return std::vector<TableData>{t};
         },
         "Field \"ID\" is defined twice: <dir>/t.db"},
        {"BLOb in the key",
         [] {
             TableData t = Simple();
             t.definition.keyFields = 3;
             return std::vector<TableData>{t};
         },
         "Field \"Note\" is a BLOb and cannot be part of the key: <dir>/t.db"},
        {"not a .DB name",
         [] {
             TableData t = Simple();
             t.definition.tableName = "t.dbf";
             return std::vector<TableData>{t};
         },
         "A Paradox table name must end in .DB: <dir>/t.dbf"},
        {"two rows with one key",
         [] {
             TableData t = Simple();
             t.records.push_back({Value::integer(2), Value::null(), Value::null()});
             t.records.push_back({Value::integer(1), Value::string("b"), Value::null()});
             return std::vector<TableData>{t};
         },
         "Rows 1 and 3 have the same key: <dir>/t.db"},
        {"text longer than the field",
         [] {
             TableData t = Simple();
             t.records[0][1] = Value::string("abcdef");
             return std::vector<TableData>{t};
         },
         "Text of 6 bytes is longer than the field (5) in field \"Name\" of row 1: <dir>/t.db"},
        {"text the code page cannot hold",
         [] {
             TableData t = Simple();
             t.records[0][1] = Value::string("a\u2192b");
             return std::vector<TableData>{t};
         },
         "The text \"a\u2192b\" has a character that code page CP1252 cannot hold in field \"Name\" of row 1: <dir>/t.db"},
        {"field name the code page cannot hold",
         [] {
             TableData t = Simple();
             t.definition.fields[1].name = "N\u2192";
             return std::vector<TableData>{t};
         },
         "The text \"N\u2192\" has a character that code page CP1252 cannot hold (field name): <dir>/t.db"},
        {"value of another kind",
         [] {
             TableData t = Simple();
             t.records[0][0] = Value::string("1");
             return std::vector<TableData>{t};
         },
         "Value is not an integer in field \"Id\" of row 1: <dir>/t.db"},
        {"row with too few values",
         [] {
             TableData t = Simple();
             t.records[0].pop_back();
             return std::vector<TableData>{t};
         },
         "Row 1 has 2 values for 3 fields: <dir>/t.db"},
        {"maintained index on an unkeyed table",
         [] {
             TableData t = Simple();
             t.definition.keyFields = 0;
             t.definition.indexes.push_back({"", {"Name"}, "", false, false, false, true});
             return std::vector<TableData>{t};
         },
         "An unnamed index is maintained, which needs a keyed table: <dir>/t.db"},
        {"descending index below Paradox 7",
         [] {
             TableData t = Simple(TableFormat::Paradox5);
             t.definition.indexes.push_back({"Back", {"Name"}, "", false, true, false, true});
             return std::vector<TableData>{t};
         },
         "Index \"Back\" is descending, which needs a Paradox 7 table: <dir>/t.db"},
        // Paradox 3.x: the DOS types, .Xnn indexes only, no links.
        {"memo in a Paradox 3.5 table",
         [] {
             return std::vector<TableData>{
                 {Def(TableFormat::Paradox35, "t.db", {F("Id", 'S'), F("Note", 'M', 10)}, 1), {}}};
         },
         "Field \"Note\" has the type M, which Paradox 3.5 tables do not have: <dir>/t.db"},
        {"composite index in a Paradox 3.0 table",
         [] {
             TableData t{Def(TableFormat::Paradox3, "t.db", {F("Id", 'S'), F("Name", 'A', 5)}, 1), {}};
             t.definition.indexes.push_back({"Both", {"Name", "Id"}, "", false, false, false, true});
             return std::vector<TableData>{t};
         },
         "Index \"Both\" needs a Paradox 4 table (Paradox 3 indexes are unnamed, on one field, case-sensitive): "
         "<dir>/t.db"},
        {"case-insensitive index in a Paradox 3.5 table",
         [] {
             TableData t{Def(TableFormat::Paradox35, "t.db", {F("Id", 'S'), F("Name", 'A', 5)}, 1), {}};
             t.definition.indexes.push_back({"ByName", {"Name"}, "", false, false, true, true});
             return std::vector<TableData>{t};
         },
         "Index \"ByName\" needs a Paradox 4 table (Paradox 3 indexes are unnamed, on one field, case-sensitive): "
         "<dir>/t.db"},
        {"link to a Paradox 3.5 master",
         [] {
             TableData master{Def(TableFormat::Paradox35, "m.db", {F("Id", 'S')}, 1), {}};
             TableData child{Def(TableFormat::Paradox5, "c.db", {F("Id", 'S'), F("M", 'S')}, 1), {}};
             child.definition.refInts.push_back({"toM", "m.db", {"M"}, {}, false, false});
             return std::vector<TableData>{master, child};
         },
         "Referential integrity link \"toM\" needs Paradox 4 tables at both ends: <dir>/c.db"},
        {"unnamed composite index",
         [] {
             TableData t = Simple();
             t.definition.indexes.push_back({"", {"Name", "Id"}, "", false, false, false, true});
             return std::vector<TableData>{t};
         },
         "A composite or case-insensitive index needs a name: <dir>/t.db"},
        {"unique index over equal values",
         [] {
             TableData t = Simple();
             t.records.push_back({Value::integer(2), Value::string("a"), Value::null()});
             t.definition.indexes.push_back({"Names", {"Name"}, "", true, false, false, true});
             return std::vector<TableData>{t};
         },
         "Index \"Names\" is unique but two rows have the same values: <dir>/t.db"},
        {"link to a table not written with it",
         [] {
             TableData t = Simple();
             t.definition.refInts.push_back({"ToX", "x.db", {"Id"}, {}, false, false});
             return std::vector<TableData>{t};
         },
         "Referential integrity link \"ToX\" points at x.db, which is not written with it: <dir>/t.db"},
        {"link with a delete rule",
         [] {
             TableData t = Simple();
             t.definition.refInts.push_back({"Self", "t.db", {"Id"}, {}, false, true});
             return std::vector<TableData>{t};
         },
         "Referential integrity link \"Self\" asks for cascaded deletes, which Paradox does not store: <dir>/t.db"},
        {"link over fields of different types",
         [] {
             TableData m = Simple();
             m.definition.tableName = "m.db";
             TableData c{Def(TableFormat::Paradox7, "c.db", {F("Id", 'I'), F("M", 'S')}, 1), {}};
             c.definition.refInts.push_back({"CM", "m.db", {"M"}, {}, false, false});
             return std::vector<TableData>{m, c};
         },
         "Referential integrity link \"CM\" pairs field \"M\" with the master's field \"Id\" of another type: <dir>/c.db"},
        {"check on a missing field",
         [] {
             TableData t = Simple();
             t.definition.checks.push_back({"Price", true, {}, {}, {}, false, ""});
             return std::vector<TableData>{t};
         },
         "The validity check on \"Price\" names a field the table does not have: <dir>/t.db"},
        {"TODAY default on a number",
         [] {
             TableData t = Simple();
             t.definition.checks.push_back({"Id", false, {}, {}, {}, true, ""});
             return std::vector<TableData>{t};
         },
         "The validity check on \"Id\" asks for a TODAY/NOW default, which only date and time fields have: <dir>/t.db"},
        {"minimum out of the field's range",
         [] {
             TableData t = Simple();
             t.definition.fields[0].type = 'S';
             t.definition.checks.push_back({"Id", false, Value::integer(40000), {}, {}, false, ""});
             return std::vector<TableData>{t};
         },
         "Value 40000 is out of range in the validity check of field \"Id\": <dir>/t.db"},
        // Blocks kept from an existing table: 16 KiB only at level 7, records and keys within them.
        {"16 KiB blocks below Paradox 7",
         [] {
             TableData t = Simple(TableFormat::Paradox5);
             t.definition.storage.blockSize = 16384;
             return std::vector<TableData>{t};
         },
         "Blocks of 16384 bytes cannot be written in Paradox 5 tables (1, 2, 3 or 4 KiB; Paradox 7 also 8, 16 or 32 "
         "KiB): <dir>/t.db"},
        {"blocks of 5 KiB",
         [] {
             TableData t = Simple();
             t.definition.storage.blockSize = 5120;
             return std::vector<TableData>{t};
         },
         "Blocks of 5120 bytes cannot be written in Paradox 7 tables (1, 2, 3 or 4 KiB; Paradox 7 also 8, 16 or 32 "
         "KiB): <dir>/t.db"},
        {"record longer than a 1 KiB block",
         [] {
             TableData t = Simple();
             t.definition.storage.blockSize = 1024;
             for (const char* name : {"A1", "A2", "A3", "A4", "A5"}) t.definition.fields.push_back(F(name, 'A', 255));
             for (auto& r : t.records) r.resize(t.definition.fields.size());
             return std::vector<TableData>{t};
         },
         "Records of 1304 bytes do not fit a 1024-byte block: <dir>/t.db"},
        {"key longer than a 1 KiB block takes twice",
         [] {
             TableData t = Simple();
             t.definition.storage.blockSize = 1024;
             t.definition.fields = {F("K1", 'A', 255), F("K2", 'A', 255)};
             t.definition.keyFields = 2;
             t.records = {};
             return std::vector<TableData>{t};
         },
         "The key is longer than 503 bytes: <dir>/t.db"},
        {"sort order without a name",
         [] {
             TableData t = Simple();
             t.definition.storage.sortOrder = SortOrderSpec{"", 0x11};
             return std::vector<TableData>{t};
         },
         "The sort order of byte 0x11 cannot be written: <dir>/t.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string message = c.message;
        message.replace(message.find("<dir>"), 5, dir.path());
        ExpectEngineError([&] { WriteTables(dir.path(), c.tables()); }, ErrorKind::Invalid, message);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "files were written";
        // The checker a sync plans with refuses it too, record by record, and writes nothing.
        // Equal keys and links are the planner's own business.
        const std::string name = c.name;
        if (name == "two rows with one key" || name == "unique index over equal values" ||
            name.rfind("link", 0) == 0)
            continue;
        std::string found;
        try {
            for (const TableData& t : c.tables()) {
                auto checker = CheckTableWrite(dir.path(), t.definition);
                for (const Record& r : t.records)
                    if (auto problem = checker->check(r); problem && found.empty()) found = problem->message;
                if (found.empty()) found = checker->finish();
            }
        } catch (const EngineError& e) {
            found = e.what();
        }
        EXPECT_FALSE(found.empty()) << "the checker lets it through";
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the checker wrote files";
    }
}

// A table of 1024-byte blocks that hold one record each: 65,535 records fit; one more is refused
// once every record was seen, after any value refused on the way, and nothing is left in the
// directory. Unkeyed records go straight into blocks, keyed ones through the key's sort.
TEST(ParadoxWriterErrors, MoreRecordsThanBlocksHold)
{
    const int fit = 0xFFFF;
    struct Case {
        const char* name;
        int keyFields, records;
        std::string lastValue;  // of "D" in the last record
        std::string message;    // "" when the table is written
    } cases[] = {
        {"unkeyed, as many as fit", 0, fit, "", ""},
        {"unkeyed, a value refused before the count", 0, fit + 1, std::string(250, 'x'),
         "Text of 250 bytes is longer than the field (249) in field \"D\" of row 65536"},
        {"keyed, one too many", 1, fit + 1, "", "The table has more records than 65535 blocks hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableData t{Def(TableFormat::Paradox7, "full.db",
                        {F("Id", 'I'), F("A", 'A', 255), F("B", 'A', 255), F("C", 'A', 255), F("D", 'A', 249)}, c.keyFields),
                    {}};
        t.definition.storage.blockSize = 1024;
        int given = 0;
        t.source = [&](Record& r) {
            if (given == c.records) return false;
            ++given;
            r = {Value::integer(c.records - given), Value::null(), Value::null(), Value::null(),
                 given == c.records && !c.lastValue.empty() ? Value::string(c.lastValue) : Value::null()};
            return true;
        };
        TempDir dir;
        if (c.message.empty()) {
            WriteTables(dir.path(), {t});
            EXPECT_EQ(U32(ReadFile(dir.file("full.db")), 6), std::uint32_t(c.records));
            continue;
        }
        ExpectEngineError([&] { WriteTables(dir.path(), {t}); }, ErrorKind::Invalid, c.message + ": " + dir.file("full.db"));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(ParadoxWriter, SameInputGivesSameBytesAndReplacesOldCompanions)
{
    TableData t = Simple();
    t.definition.indexes.push_back({"", {"Name"}, "", false, false, false, true});
    t.definition.checks.push_back({"Name", true, {}, {}, {}, false, ""});
    t.records[0][2] = Value::string(std::string(300, 'm'));
    TempDir a, b;
    WriteTables(a.path(), {t});
    WriteTables(b.path(), {t});
    for (const char* name : {"t.db", "t.px", "t.mb", "t.x02", "t.y02", "t.val"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(a.file(name)), ReadFile(b.file(name)));
    }
    // The same table written again without index and checks leaves none of the old files.
    TableData plain = Simple();
    plain.definition.tableName = "T.DB";
    WriteTables(a.path(), {plain});
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(a.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"T.DB", "T.MB", "T.PX"}));
}

// Refusals that only the order of the whole table shows, between rows that the sorts meet in
// different spilled runs: the same words as ever, the directory's earlier files as they were (the
// table written before the refused one in the same call included) and no file left behind. The
// checker a sync plans with finds the same.
TEST(ParadoxWriterErrors, RefusalsBetweenSpilledRunsLeaveTheDirectoryAsItWas)
{
    const int rows = 1200;
    auto table = [&](const std::function<void(int, Record&)>& change) {
        TableData t{Def(TableFormat::Paradox7, "t.db", {F("Code", 'A', 6), F("Tag", 'A', 6), F("Note", 'M', 4)}, 1), {}};
        t.definition.indexes.push_back({"OneTag", {"Tag"}, "", true, false, false, true});
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string((i * 7) % rows);  // every number once, out of order
            Record r{Value::string("c" + n), Value::string("t" + n), i % 3 ? Value::string("memo " + n) : Value::null()};
            change(i, r);
            t.records.push_back(std::move(r));
        }
        return t;
    };
    struct Case {
        const char* name;
        std::function<void(int, Record&)> change;
        std::string message;  // "<dir>" stands for the directory
    } cases[] = {
        {"two rows with one key", [](int i, Record& r) { if (i == 1100) r[0] = Value::string("c14"); },
         "Rows 3 and 1101 have the same key: <dir>/t.db"},
        {"keys that differ in case alone", [](int i, Record& r) { if (i == 1100) r[0] = Value::string("C14"); },
         "The keys of rows 3 and 1101 cannot be ordered with certainty in the sort order \"ANSII850\": <dir>/t.db"},
        {"unique index over equal values", [](int i, Record& r) { if (i == 5) r[1] = Value::string("t1190"); },
         "Index \"OneTag\" is unique but two rows have the same values: <dir>/t.db"},
    };
    TableData earlier = table([](int, Record&) {});
    TableData other{Def(TableFormat::Paradox7, "other.db", {F("Id", 'I')}, 1), {{Value::integer(1)}}};
    SmallSorts small(512);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteTables(dir.path(), {earlier, other});
        std::map<std::string, Bytes> before;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            before[e.path().filename().string()] = ReadFile(e.path().string());

        TableData refused = table(c.change);
        TableData otherNow = other;
        otherNow.records.push_back({Value::integer(2)});
        std::string message = c.message;
        message.replace(message.find("<dir>"), 5, dir.path());
        ExpectEngineError([&] { WriteTables(dir.path(), {otherNow, refused}); }, ErrorKind::Invalid, message);
        std::map<std::string, Bytes> after;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            after[e.path().filename().string()] = ReadFile(e.path().string());
        EXPECT_TRUE(after == before) << "the directory changed";

        auto checker = CheckTableWrite(dir.path(), refused.definition);
        for (const Record& r : refused.records) EXPECT_FALSE(checker->check(r));
        EXPECT_EQ(checker->finish(), message);
    }
}

}  // namespace
}  // namespace pxtest

namespace pxtest {
namespace {

// Records taken one at a time from a source give the same files as the same records in a vector,
// in both families: blank autoincrement values numbered after the highest one given (which comes
// late here), memos, a secondary index.
TEST(TableWriters, RecordsFromASourceGiveTheSameBytes)
{
    for (TableFormat format : {TableFormat::Paradox7, TableFormat::DBase7}) {
        const bool px = format == TableFormat::Paradox7;
        SCOPED_TRACE(px ? "Paradox" : "dBASE");
        TableData t;
        t.definition = Def(format, px ? "s.db" : "s.dbf",
                           {F("Id", '+', px ? 0 : 4), F("Name", px ? 'A' : 'C', 8), F("Note", 'M', 10)}, px ? 1 : 0);
        t.definition.indexes.push_back({px ? "" : "Name", {"Name"}, "", false, false, false, true});
        for (int i = 0; i < 300; ++i)
            t.records.push_back({i % 7 == 0 || i == 250 ? Value::integer(1000 + i) : Value::null(),
                                 Value::string("n" + std::to_string(i % 37)),
                                 i % 3 ? Value::string(std::string(10 + i, 'a' + i % 26)) : Value::null()});
        if (px) std::swap(t.records[0], t.records[250]);  // keyed: the key order differs from the given one
        TableData streamed;
        streamed.definition = t.definition;
        std::size_t next = 0;
        streamed.source = [&](Record& r) {
            if (next == t.records.size()) return false;
            r = t.records[next++];
            return true;
        };
        TempDir a, b;
        WriteTables(a.path(), {t});
        WriteTables(b.path(), {streamed});
        EXPECT_EQ(next, t.records.size());
        for (const auto& e : std::filesystem::directory_iterator(a.path())) {
            const std::string name = e.path().filename().string();
            SCOPED_TRACE(name);
            EXPECT_EQ(ReadFile(a.file(name)), ReadFile(b.file(name)));
        }
    }
}

}  // namespace
}  // namespace pxtest
