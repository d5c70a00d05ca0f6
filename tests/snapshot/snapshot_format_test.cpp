// The snapshot file itself: what the reader refuses and how, atomic writing, and that reading
// serves a changed file afresh.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "demo/demo_databases.h"
#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "engine/snapshot/snapshot.h"
#include "engine/access/table.h"
#include "engine/opener/table_opener.h"
#include "structure/snapshot_writer.h"
#include "structure/table_structure.h"
#include "tests/database_compare/compare_fixture.h"

using namespace orvanta;
using engine::ErrorKind;

namespace {

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* kHead = R"({"format":"orvanta-snapshot","version":"1.0","tables":[)";

void ExpectRefused(const std::string& text, ErrorKind kind, const std::string& message)
{
    SCOPED_TRACE(text.substr(0, 160));
    try {
        engine::ParseSnapshot(text, "/x/s.json");
        ADD_FAILURE() << "accepted";
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

TEST(SnapshotFormat, ReaderRefusesWhatIsNotASnapshotOfThisVersion)
{
    const std::string head = kHead, field = R"({"name":"A","type":1,"size":10})";
    auto table = [&](const std::string& members) {
        return head + R"({"file":"T.DB","fields":[)" + field + R"(],"indices":[],"constraints":[],"checks":[)" +
               members + "]}]}";
    };
    struct Case {
        const char* name;
        std::string text;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"newer major version", R"({"format":"orvanta-snapshot","version":"2.0","tables":[]})", ErrorKind::Unsupported,
         "Unsupported snapshot format version 2.0 (this program reads version 1.x; the snapshot was written by a "
         "newer Orvanta): /x/s.json"},
        {"empty file", "", ErrorKind::Damaged, ""},
        {"cut short", head + R"({"file":"T.DB","fields":[{"name":"A")", ErrorKind::Damaged, ""},
        {"number beyond a double", head + R"({"file":"T.DB","fields":[{"name":"A","type":1,"size":2E999}]}]})",
         ErrorKind::Damaged, ""},
        {"another JSON document", R"({"header":[],"rows":[]})", ErrorKind::Damaged,
         "Damaged snapshot (not an Orvanta structure snapshot (\"format\" is not \"orvanta-snapshot\")): /x/s.json"},
        {"version not a number", R"({"format":"orvanta-snapshot","version":"one","tables":[]})", ErrorKind::Damaged,
         "Damaged snapshot (version: expected \"MAJOR.MINOR\", found \"one\"): /x/s.json"},
        {"no table list", R"({"format":"orvanta-snapshot","version":"1.0"})", ErrorKind::Damaged,
         "Damaged snapshot (tables: missing): /x/s.json"},
        {"field size out of range", head + R"({"file":"T.DB","fields":[{"name":"A","type":1,"size":70000}],)"
                                            R"("indices":[],"constraints":[],"checks":[]}]})",
         ErrorKind::Damaged,
         "Damaged snapshot (tables[0].fields[0].size: expected a whole number from 0 to 65535): /x/s.json"},
        {"field name not a text", head + R"({"file":"T.DB","fields":[{"name":7,"type":1}],)"
                                          R"("indices":[],"constraints":[],"checks":[]}]})",
         ErrorKind::Damaged, "Damaged snapshot (tables[0].fields[0].name: expected a text): /x/s.json"},
        {"value area too long", table(R"({"field":1,"minimum":")" + std::string(514, '0') + R"("})"),
         ErrorKind::Damaged,
         "Damaged snapshot (tables[0].checks[0].minimum: expected up to 256 bytes as pairs of hexadecimal digits): "
         "/x/s.json"},
        {"value area not hexadecimal", table(R"({"field":1,"default":"zz"})"), ErrorKind::Damaged,
         "Damaged snapshot (tables[0].checks[0].default: expected hexadecimal digits): /x/s.json"},
        {"seventeen constraint fields",
         head + R"({"file":"T.DB","fields":[],"indices":[],"checks":[],"constraints":[{"fields":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]}]}]})",
         ErrorKind::Damaged,
         "Damaged snapshot (tables[0].constraints[0].fields: expected a list of at most 16 field numbers): /x/s.json"},
        {"more fields than any format holds",
         head + R"({"file":"T.DB","indices":[],"constraints":[],"checks":[],"fields":[)" + [] {
             std::string list = R"({"name":"A","type":1})";
             for (int i = 1; i < 4097; ++i) list += R"(,{"name":"A","type":1})";
             return list;
         }() + "]}]}",
         ErrorKind::Damaged, "Damaged snapshot (tables[0].fields: more than 4096 entries): /x/s.json"},
        {"a name longer than any format holds",
         head + R"({"file":"T.DB","fields":[{"name":")" + std::string(1025, 'N') + R"(","type":1}]}]})",
         ErrorKind::Damaged, "Damaged snapshot (tables[0].fields[0].name: longer than 1024 bytes): /x/s.json"},
        {"a text holding a NUL", head + R"({"file":"T.DB","format":"Paradox\u00007","fields":[]}]})",
         ErrorKind::Damaged, "Damaged snapshot (tables[0].format: holds a NUL character): /x/s.json"},
        {"a record count no format keeps", head + R"({"file":"T.DB","records":4294967296,"fields":[]}]})",
         ErrorKind::Damaged,
         "Damaged snapshot (tables[0].records: expected a whole number from 0 to 4294967295): /x/s.json"},
        {"table without a file name", head + R"({"fields":[],"indices":[],"constraints":[],"checks":[]}]})",
         ErrorKind::Damaged, "Damaged snapshot (tables[0].file: missing): /x/s.json"},
        // Tables are read while the text is parsed; what is wrong is still told in the order the
        // text is checked: its syntax, then the header, then the tables.
        {"damaged table, then cut short", head + R"({"fields":[]},)", ErrorKind::Damaged, ""},
        {"damaged table before the header", R"({"tables":[{"fields":[]}],"format":"orvanta-snapshot","version":"x"})",
         ErrorKind::Damaged, "Damaged snapshot (version: expected \"MAJOR.MINOR\", found \"x\"): /x/s.json"},
        {"second damaged table", head + R"({"file":"A.DB","error":{"message":"gone"}},{"file":7},{"file":""}]})",
         ErrorKind::Damaged, "Damaged snapshot (tables[1].file: expected a text): /x/s.json"},
    };
    for (const Case& c : cases) {
        if (!c.message.empty()) {
            ExpectRefused(c.text, c.kind, c.message);
            continue;
        }
        SCOPED_TRACE(c.name);
        try {
            engine::ParseSnapshot(c.text, "/x/s.json");
            ADD_FAILURE() << "accepted";
        } catch (const engine::EngineError& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(what.rfind("Damaged snapshot (not valid JSON: ", 0), 0u) << what;
            EXPECT_NE(what.find("): /x/s.json"), std::string::npos) << what;
        }
    }
    // A newer minor version is read; members this program does not know are passed over.
    engine::Snapshot s = engine::ParseSnapshot(
        R"({"format":"orvanta-snapshot","version":"1.7","later":{"x":[1]},"tables":[{"file":"T.DB","color":"red",)"
        R"("fields":[{"name":"A","type":1,"size":10,"new":true}],"indices":[],"constraints":[],"checks":[]}]})",
        "/x/s.json");
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.minorVersion, 7);
    EXPECT_EQ(s.tables[0].schema.fields[0].size, 10);
}

TEST(SnapshotFormat, WritesAtomicallyAndRereadsAChangedFile)
{
    fixture::TempDir tmp;
    demo::WriteDemo(tmp.sub("demo"));
    const std::string file = tmp.sub("dev.json");
    std::ofstream(file) << "old contents";
    engine::Snapshot taken = structure::TakeSnapshot(tmp.sub("demo/dev"), "", tmp.sub("demo/dev"));
    engine::WriteSnapshotFile(taken, file);
    EXPECT_EQ(Slurp(file), engine::SnapshotJson(taken));
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // Written, read back and written again: the same text.
    auto read = engine::LoadSnapshot(file);
    EXPECT_EQ(engine::SnapshotJson(*read), engine::SnapshotJson(taken));
    EXPECT_EQ(engine::LoadSnapshot(file), read) << "an unchanged file is served from memory";

    // A changed file is read again.
    taken.tables.resize(1);
    engine::WriteSnapshotFile(taken, file);
    EXPECT_EQ(engine::LoadSnapshot(file)->tables.size(), 1u);

    // A directory that cannot be written: the error names the file, and the old file stays.
    ::chmod(tmp.path().c_str(), 0555);
    if (::access(tmp.path().c_str(), W_OK) != 0) {
        try {
            engine::WriteSnapshotFile(taken, file);
            ADD_FAILURE() << "written into a read-only directory";
        } catch (const engine::EngineError& e) {
            EXPECT_EQ(std::string(e.what()), "Writing the snapshot failed (Permission denied): " + file);
        }
    }
    ::chmod(tmp.path().c_str(), 0755);
    EXPECT_EQ(engine::LoadSnapshot(file)->tables.size(), 1u);
}

TEST(SnapshotFormat, SnapshotTablesAreReadOnlyAndHoldNoRecords)
{
    fixture::TempDir tmp;
    demo::WriteDemo(tmp.sub("demo"));
    const std::string file = tmp.sub("dev.json");
    engine::WriteSnapshotFile(structure::TakeSnapshot(tmp.sub("demo/dev"), "", tmp.sub("demo/dev")), file);

    engine::Database db("SNAPDB");
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + file});
    db.open();
    EXPECT_EQ(db.directory(), file);
    engine::Table live, snap;
    structure::TableStructure a = structure::ReadTableStructure(tmp.sub("demo/dev"), "ORDERS.DB", live);
    structure::TableStructure b = structure::ReadTableStructure("SNAPDB", "orders.db", snap);
    EXPECT_EQ(b.fields.size(), a.fields.size());
    EXPECT_EQ(snap.recordCount(), live.recordCount());
    EXPECT_GT(snap.recordCount(), 0u);
    EXPECT_TRUE(engine::IsSnapshotTable(snap.file()));
    EXPECT_FALSE(engine::IsSnapshotTable(live.file()));
    EXPECT_TRUE(snap.eof()) << "no rows to browse";
    EXPECT_EQ(snap.editRefusal(), "a structure snapshot holds no records");
    try {
        snap.deleteRow(0);
        ADD_FAILURE() << "a snapshot table accepted a change";
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ReadOnly);
        EXPECT_EQ(std::string(e.what()),
                  "Table is read-only (a structure snapshot holds no records): " + file + ":ORDERS.DB");
    }
}

// A table that failed when the snapshot was taken fails again, with its kind and message, when
// opened from the snapshot: every kind the engine has, written, read back and opened.
TEST(SnapshotFormat, EveryErrorKindOfAFailedTableRoundTrips)
{
    fixture::TempDir tmp;
    const ErrorKind kinds[] = {ErrorKind::NotFound, ErrorKind::Damaged,  ErrorKind::Unsupported, ErrorKind::Locked,
                               ErrorKind::ReadOnly, ErrorKind::Invalid, ErrorKind::Io,          ErrorKind::Conflict};
    engine::Snapshot snap;
    snap.sourcePath = tmp.path();
    for (ErrorKind kind : kinds) {
        engine::SnapshotTable t;
        t.fileName = std::string(engine::ErrorKindName(kind)) + ".DB";
        t.failed = true;
        t.errorKind = kind;
        t.errorMessage = std::string("failed as ") + engine::ErrorKindName(kind);
        snap.tables.push_back(t);
    }
    const std::string file = tmp.sub("kinds.json");
    engine::WriteSnapshotFile(snap, file);
    const engine::Snapshot back = engine::ParseSnapshot(Slurp(file), file);
    ASSERT_EQ(back.tables.size(), std::size(kinds));
    const auto source = engine::SourceAt(file);
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const std::string name = engine::ErrorKindName(kinds[i]);
        SCOPED_TRACE(name);
        EXPECT_EQ(engine::ErrorKindNamed(name), kinds[i]);
        EXPECT_TRUE(back.tables[i].failed);
        EXPECT_EQ(back.tables[i].errorKind, kinds[i]);
        try {
            engine::OpenTableFile(source, name + ".DB");
            ADD_FAILURE() << "a failed table opened";
        } catch (const engine::EngineError& e) {
            EXPECT_EQ(e.kind(), kinds[i]);
            EXPECT_EQ(std::string(e.what()), "failed as " + name);
        }
    }
    // A kind this program does not know (a newer one's) reads as damaged.
    EXPECT_EQ(engine::ErrorKindNamed("Vanished"), std::nullopt);
}
