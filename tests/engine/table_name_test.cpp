// The one rule for table names from outside, and the last check before a file is created, renamed
// or removed: names that could lead out of a directory (or that Windows reads as something else)
// are refused with the reason, and a path whose folder resolves elsewhere is never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/storage/folder_path.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

TEST(TableName, OnePlainFileNameEndingInATableExtension)
{
    struct Case {
        std::string name;
        const char* problem;  // empty: a table name
    } cases[] = {
        {"ORDERS.DB", ""},
        {"items.dbf", ""},
        {"Mixed Case.Db", ""},
        {"x.y.DBF", ""},
        {"caf\xC3\xA9.db", ""},  // letters of any script
        {std::string(252, 'n') + ".db", ""},
        {std::string(253, 'n') + ".db", "longer than 255 bytes"},
        {"", "empty"},
        {"/srv/shared/victim.DB", "holds a directory separator"},
        {"../x.DB", "holds a directory separator"},
        {"a/b.DB", "holds a directory separator"},
        {"a\\b.DB", "holds a directory separator"},
        {"C:x.DB", "holds a drive letter or colon"},
        {"x:y.dbf", "holds a drive letter or colon"},
        {std::string("x\0y.DB", 6), "holds a control character"},
        {"x\ty.DB", "holds a control character"},
        {"x\x1b[2Jy.DB", "holds a control character"},
        {"x\x7fy.DB", "holds a control character"},
        {".", "names a directory"},
        {"..", "names a directory"},
        {".hidden.DB", "hidden: it starts with a dot"},
        {".DB", "hidden: it starts with a dot"},
        {"ORDERS", "does not end in .db or .dbf"},
        {"ORDERS.TXT", "does not end in .db or .dbf"},
        {"ORDERS.DB.", "does not end in .db or .dbf"},
        {"ORDERS.DB ", "does not end in .db or .dbf"},
        {"NUL.DB", "a device name on Windows"},
        {"con.dbf", "a device name on Windows"},
        {"Com1.x.db", "a device name on Windows"},
        {"lpt9 .DB", "a device name on Windows"},
        {"COM10.DB", ""},
        {"CONSOLE.DB", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QuotedName(c.name));
        EXPECT_EQ(TableNameProblem(c.name), c.problem);
        if (*c.problem) {
            try {
                RequireTableName(c.name);
                ADD_FAILURE() << "accepted";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Invalid);
                EXPECT_EQ(std::string(e.what()), "Not a table name (" + std::string(c.problem) + "): " + QuotedName(c.name));
            }
        }
    }
}

TEST(TableName, QuotedForMessagesWithoutControlCharactersOrFloods)
{
    EXPECT_EQ(QuotedName("ORDERS.DB"), "\"ORDERS.DB\"");
    EXPECT_EQ(QuotedName(std::string("a\0b\x1b\n.DB", 8)), "\"a\\x00b\\x1B\\x0A.DB\"");
    EXPECT_EQ(QuotedName(std::string(300, 'x')), "\"" + std::string(80, 'x') + "...\"");
    // Cut between characters, never inside one.
    std::string euros;
    for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";
    EXPECT_EQ(QuotedName(euros), "\"" + euros.substr(0, 78) + "...\"");
}

TEST(TableName, DbaseLinksMayLeaveOutTheExtension)
{
    EXPECT_EQ(DbaseLinkedTableFile("CUST"), "CUST.dbf");
    EXPECT_EQ(DbaseLinkedTableFile("CUST."), "CUST..dbf");
    EXPECT_EQ(DbaseLinkedTableFile("CUST.DBF"), "CUST.DBF");
    EXPECT_EQ(TableNameProblem(DbaseLinkedTableFile("../CUST")), "holds a directory separator");
}

// The resolved parent decides, not the spelling: a folder reached through a link is the folder,
// a name or path leading anywhere else is refused.
TEST(FolderPath, OnlyPathsWhoseParentIsTheFolder)
{
    orvanta::test::TempDir root("orvanta-folder");
    const fs::path db = root.path / "db", outside = root.path / "outside";
    fs::create_directories(db / "sub");
    fs::create_directories(outside);
    fs::create_directory_symlink(db, root.path / "db-link");
    fs::create_directory_symlink(outside, db / "escape");

    EXPECT_EQ(PathInFolder(db.string(), "T.DB"), (db / "T.DB").string());
    EXPECT_EQ(PathInFolder(db.string() + "/", "T.DB"), (db / "T.DB").string());
    EXPECT_NO_THROW(CheckInFolder((root.path / "db-link" / "T.DB").string(), db.string()));
    EXPECT_NO_THROW(CheckInFolder((db / "sub" / ".." / "T.DB").string(), db.string()));

    const std::string refused[] = {
        (db / "sub" / "T.DB").string(),
        (db / "escape" / "T.DB").string(),
        (db / ".." / "T.DB").string(),
        (db / "..").string(),
        (outside / "T.DB").string(),
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        try {
            CheckInFolder(path, db.string());
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_EQ(std::string(e.what()), "Refused to write outside " + db.string() + ": " + path);
        }
    }
    for (const char* name : {"../T.DB", "sub/T.DB", "..", ".", "", "a\\b", "C:T.DB"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(PathInFolder(db.string(), name), EngineError);
    }
}
