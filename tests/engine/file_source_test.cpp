// Where table files come from: names found ignoring the case of every letter, listings that follow
// the directory, and open tables that read the files as they are and hold no descriptor once closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// Letter case beyond ASCII follows the user's locale; these tests run under a UTF-8 one.
const bool kLocaleSet = [] { return ::setenv("LC_ALL", "C.UTF-8", 1) == 0; }();

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "orvanta-fs-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

int DescriptorsUnder(const std::string& dir)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(dir + "/", 0) == 0) ++n;
    }
    return n;
}

TableData Items(const std::string& tableName, std::uint16_t nameSize = 20)
{
    TableData t;
    t.definition.tableName = tableName;
    t.definition.fields = {{"ID", 'I'}, {"NAME", 'A', nameSize}};
    t.definition.keyFields = 1;
    return t;
}

}  // namespace

// German and French names whose files differ in the case of accented letters: the name matched
// ignoring case is the name found on disk, companions included, in a directory as in memory.
TEST(FileSource, FindsNamesIgnoringTheCaseOfEveryLetter)
{
    ASSERT_TRUE(kLocaleSet);
    const std::vector<std::string> files = {"Übersicht.DB", "ÜBERSICHT.px", "übersicht.VAL", "Élève.db",
                                            "ÉLÈVE.X02",    "élève.XG0",    "Straße.dbf",    "STRASSE.mdx"};
    TempDir dir;
    std::map<std::string, Bytes> memory;
    for (const auto& f : files) {
        std::ofstream(dir.sub(f)) << "x";
        memory[f] = {'x'};
    }
    const std::shared_ptr<const FileSource> sources[] = {std::make_shared<DirectorySource>(dir.path()),
                                                          std::make_shared<MemorySource>(memory)};
    for (const auto& source : sources) {
        SCOPED_TRACE(source->pathOf(""));
        struct Case {
            const char* query;
            std::optional<std::string> found;
        } cases[] = {
            {"übersicht.db", "Übersicht.DB"}, {"ÜBERSICHT.VAL", "übersicht.VAL"}, {"Übersicht.PX", "ÜBERSICHT.px"},
            {"élève.DB", "Élève.db"},         {"Élève.x02", "ÉLÈVE.X02"},         {"straße.DBF", "Straße.dbf"},
            {"Ubersicht.db", std::nullopt},   {"eleve.db", std::nullopt},         {"strasse.dbf", std::nullopt},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.query);
            EXPECT_EQ(source->find(c.query), c.found);
        }
        // In the order of the names' bytes.
        EXPECT_THAT(source->namesWithBase("ÉLÈVE"), ElementsAre("ÉLÈVE.X02", "Élève.db", "élève.XG0"));
        EXPECT_THAT(source->namesWithBase("übersicht"), ElementsAre("ÜBERSICHT.px", "Übersicht.DB", "übersicht.VAL"));
        EXPECT_THAT(source->namesWithBase("strasse"), ElementsAre("STRASSE.mdx"));
    }
}

// A listing read in the same clock tick as the directory's last change cannot be trusted by its
// time alone: a file added right after it is still found.
TEST(FileSource, ListingFollowsChangesMadeRightAfterItWasRead)
{
    TempDir dir;
    DirectorySource source(dir.path());
    EXPECT_TRUE(source.names().empty());
    for (int i = 0; i < 3; ++i) {
        const std::string name = "T" + std::to_string(i) + ".DB";
        std::ofstream(dir.sub(name)) << "x";
        source.refreshIfChanged();
        EXPECT_EQ(source.find(name), name);
        fs::remove(dir.sub(name));
        source.refreshIfChanged();
        EXPECT_EQ(source.find(name), std::nullopt);
    }
}

// An open table holds its files' descriptors only while it is open, and each open reads the files
// as they are then: here the same file, overwritten in place with another table.
TEST(FileSource, OpenTableReadsTheFilesAsTheyAreAndClosesThem)
{
    TempDir dir;
    WriteTables(dir.sub("db"), {Items("T.DB")});
    WriteTables(dir.sub("wider"), {Items("T.DB", 30)});
    Database db("FILE_SOURCE_TEST");
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + dir.sub("db")});
    db.open();

    Table t;
    t.setDatabaseName("FILE_SOURCE_TEST");
    t.setTableName("t.db");
    t.open();
    EXPECT_EQ(t.fieldDefs().at(1).size, 20);
    EXPECT_GT(DescriptorsUnder(dir.path()), 0);
    t.close();
    EXPECT_EQ(DescriptorsUnder(dir.path()), 0);

    for (const char* name : {"T.DB", "T.PX"}) {
        std::ifstream in(dir.sub(std::string("wider/") + name), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(dir.sub(std::string("db/") + name), std::ios::binary | std::ios::trunc) << bytes;
    }
    t.open();
    EXPECT_EQ(t.fieldDefs().at(1).size, 30);
    t.close();

    fs::resize_file(dir.sub("db/T.DB"), 100);
    EXPECT_THROW(t.open(), EngineError);
    EXPECT_EQ(DescriptorsUnder(dir.path()), 0);
}
