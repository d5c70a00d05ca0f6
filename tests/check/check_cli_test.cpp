// orvanta-cli check as a user runs it: the text and JSON reports, the exit codes, and not one byte
// of the database changed by a check.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/cli/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta::engine;

orvanta::testing::ProcessResult Cli(const std::vector<std::string>& args)
{
    return orvanta::testing::RunProcess(ORVANTA_CLI, args,
                                        {{"ORVANTA_ENGINE_CONFIG", "/nonexistent/engine.conf"}, {"LC_ALL", "C.UTF-8"}});
}

std::map<std::string, std::string> Files(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = orvanta::test::ReadFile(e.path());
    return out;
}

// A keyed table and an unkeyed one; the keyed one loses its .PX when `damaged`.
void Write(const fs::path& dir, bool damaged)
{
    TableData a, b;
    a.definition.format = b.definition.format = TableFormat::Paradox7;
    a.definition.tableName = "KEYED.DB";
    a.definition.fields = {{"ID", 'I', 0, 0}, {"NAME", 'A', 10, 0}};
    a.definition.keyFields = 1;
    b.definition.tableName = "PLAIN.DB";
    b.definition.fields = {{"N", 'I', 0, 0}};
    for (int i = 1; i <= 5; ++i) {
        a.records.push_back({Value::integer(i), Value::string("n" + std::to_string(i))});
        b.records.push_back({Value::integer(i)});
    }
    WriteTables(dir.string(), {a, b});
    if (damaged) fs::remove(dir / "KEYED.PX");
}

TEST(CheckCli, ReportsAndExitCodes)
{
    orvanta::test::TempDir sound("check-cli"), damaged("check-cli");
    Write(sound.path, false);
    Write(damaged.path, true);
    const auto before = Files(damaged.path);

    auto r = Cli({"check", sound.path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "KEYED.DB: ok\nPLAIN.DB: ok\n");

    r = Cli({"check", damaged.path.string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "KEYED.DB: problems\n  KEYED.PX: the primary index file is missing\nPLAIN.DB: ok\n");

    r = Cli({"check", damaged.path.string(), "plain.db"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "PLAIN.DB: ok\n");

    r = Cli({"check", damaged.path.string(), "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["database"], damaged.path.string());
    ASSERT_EQ(j["tables"].size(), 2u);
    EXPECT_EQ(j["tables"][0]["table"], "KEYED.DB");
    EXPECT_EQ(j["tables"][0]["status"], "problems");
    EXPECT_EQ(j["tables"][0]["problems"][0], (nlohmann::json{{"file", "KEYED.PX"}, {"where", ""},
                                                            {"what", "the primary index file is missing"}}));
    EXPECT_EQ(j["tables"][1]["status"], "ok");
    EXPECT_EQ(j["tables"][1]["problems"].size(), 0u);

    // Could not run: no such directory, no such table.
    EXPECT_EQ(Cli({"check", (damaged.path / "nothing").string()}).exitCode, 2);
    r = Cli({"check", damaged.path.string(), "MISSING.DB"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("MISSING.DB"), std::string::npos) << r.err;

    EXPECT_TRUE(Files(damaged.path) == before) << "a check wrote into the database";
}

TEST(CheckCli, Repair)
{
    orvanta::test::TempDir dir("check-cli");
    Write(dir.path, true);
    // PLAIN.DB loses the end of its only block: its records cannot all be read.
    fs::resize_file(dir.path / "PLAIN.DB", fs::file_size(dir.path / "PLAIN.DB") - 100);
    const auto before = Files(dir.path);
    const std::string backup = (dir.path / "saved").string();

    auto r = Cli({"repair", "--dry-run", dir.path.string(), "KEYED.DB"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "KEYED.DB: would repair (5 records)\n  rebuilt: KEYED.PX: the primary index file is missing\n");
    EXPECT_TRUE(Files(dir.path) == before) << "a dry run wrote";

    r = Cli({"repair", dir.path.string(), "PLAIN.DB", "--backup", backup});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.out.find("PLAIN.DB: refused\n  cannot be rebuilt from the records: PLAIN.DB, offset 0xC:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(--salvage carries the records that can be read)"), std::string::npos) << r.out;
    EXPECT_TRUE(Files(dir.path) == before) << "a refused repair wrote";

    r = Cli({"repair", dir.path.string(), "keyed.db", "--backup", backup, "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["tables"][0]["outcome"], "repaired");
    EXPECT_EQ(j["tables"][0]["records"], 5);
    EXPECT_EQ(j["tables"][0]["backup"], backup);
    EXPECT_EQ(Cli({"check", dir.path.string(), "KEYED.DB"}).exitCode, 0);
    EXPECT_EQ(Cli({"repair", dir.path.string(), "KEYED.DB"}).out, "KEYED.DB: nothing to do\n");
    EXPECT_TRUE(fs::exists(fs::path(backup) / "KEYED.DB"));
}

}  // namespace
