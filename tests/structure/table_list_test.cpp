// Listing a database directory's table files, and resolving a database argument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/access/session.h"
#include "structure/table_list.h"
#include "test_support.h"

namespace orvanta::structure {
namespace {

using orvanta::testing::ExpectEngineError;
using orvanta::testing::TempDir;

TEST(ListTableFilesTest, KeepsOnlyTableFilesSortedIgnoringCase)
{
    TempDir dir;
    for (const char* name : {"b.DBF", "A.db", "Z.Db", "m.dbf", "notes.txt", "orders.dbx", "old.db.bak", ".hidden.db",
                             ".db", "x.PX", "C.VAL"})
        dir.touch(name);
    // Names no table may have (engine/table_name.h), though this file system holds them.
    for (const char* name : {"10:30.db", "a\\b.DB", "NUL.db", "ctl\x01.dbf"}) dir.touch(name);
    std::filesystem::create_directory(dir.file("folder.db"));
    std::filesystem::create_symlink(dir.file("A.db"), dir.file("link.db"));
    std::filesystem::create_directory_symlink(dir.file("folder.db"), dir.file("dirlink.dbf"));

    EXPECT_EQ(ListTableFiles(dir.path()), (std::vector<std::string>{"A.db", "b.DBF", "link.db", "m.dbf", "Z.Db"}));
    EXPECT_EQ(ListTableFiles(dir.path() + "/"), ListTableFiles(dir.path()));
}

TEST(ListTableFilesTest, EmptyDirectoryAndMissingOnes)
{
    TempDir dir;
    EXPECT_TRUE(ListTableFiles(dir.path()).empty());
    using engine::ErrorKind;
    ExpectEngineError([&] { ListTableFiles(dir.file("gone")); }, ErrorKind::NotFound,
                      "Directory does not exist: " + dir.file("gone"));
    dir.touch("plain.db");
    ExpectEngineError([&] { ListTableFiles(dir.file("plain.db")); }, ErrorKind::NotFound,
                      "Directory does not exist: " + dir.file("plain.db"));
}

TEST(ListTableFilesTest, ReadsTheSampleFolderAsStoredOnDisk)
{
    auto names = ListTableFiles(orvanta::testing::SamplePath("paradox/joins"));
    EXPECT_EQ(names, (std::vector<std::string>{"A.db", "B.db", "C.DB", "case.db", "destination.db", "fk1.db", "fk2.db",
                                               "fk3.db", "fk4.db", "indexed.db", "joina.db", "joinb.db", "multiple.db",
                                               "origin.db", "paradox-ascii.db", "primary.db", "to_multiple.db",
                                               "two.db"}));
}

TEST(ResolveDatabaseTest, AliasFirstThenDirectory)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("dev"));
    dir.touch("engine.conf", "[DEV]\nDRIVER=STANDARD\nPATH=" + dir.file("dev") + "\n\n[Live]\nPATH=/srv/live\n");
    ::setenv("ORVANTA_ENGINE_CONFIG", dir.file("engine.conf").c_str(), 1);
    engine::Session::defaultSession().reloadConfig();

    struct Case {
        const char* name;
        std::string argument;
        std::string alias;
        std::string directory;
    } cases[] = {
        {"alias", "DEV", "DEV", dir.file("dev")},
        {"alias in other case", "live", "Live", "/srv/live"},
        {"directory", dir.file("dev"), "", dir.file("dev")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseLocation where = ResolveDatabase(c.argument);
        EXPECT_EQ(where.alias, c.alias);
        EXPECT_EQ(where.directory, c.directory);
    }
    using engine::ErrorKind;
    ExpectEngineError([] { ResolveDatabase("NOPE"); }, ErrorKind::NotFound, "Unknown alias or directory: NOPE");
    ExpectEngineError([&] { ResolveDatabase(dir.file("none")); }, ErrorKind::NotFound,
                      "Directory does not exist: " + dir.file("none"));

    ::unsetenv("ORVANTA_ENGINE_CONFIG");
    engine::Session::defaultSession().reloadConfig();
}

}  // namespace
}  // namespace orvanta::structure
