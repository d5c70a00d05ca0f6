// The drift matrix built without a window or an engine: databases are fake readers whose tables
// are one field line each, so every case states exactly the difference it is about.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>

#include "compare/core/drift.h"

using namespace orvanta;
using compare::DriftCell;

namespace {

// database name -> table name -> its one field line ("" for a table that cannot be read).
using Databases = std::map<std::string, std::map<std::string, std::string>>;

struct FakeReader {
    Databases databases;
    std::mutex mutex;
    std::map<std::string, int> reads;  // "DB/TABLE" -> times read

    compare::SignatureReader reader()
    {
        return [this](const std::string& db, const std::string& table, compare::SignatureLists& lists) {
            {
                std::lock_guard lock(mutex);
                ++reads[db + "/" + table];
            }
            lists.clear();
            // Like the engine, a database finds a table whatever the letter case of its name.
            const auto& tables = databases.at(db);
            auto it = tables.begin();
            while (it != tables.end() && strcasecmp(it->first.c_str(), table.c_str()) != 0) ++it;
            if (it == tables.end()) throw std::logic_error("no table " + table + " in " + db);
            const std::string& line = it->second;
            if (line.empty()) throw std::runtime_error("Damaged table: " + db + "/" + table);
            lists.fields = {line};
        };
    }
    std::vector<std::string> tables(const std::string& db) const
    {
        std::vector<std::string> names;
        for (const auto& [name, line] : databases.at(db)) names.push_back(name);
        return names;
    }
};

}  // namespace

TEST(Drift, ReadsTheReferenceOnceAndEachDatabaseAsItsComparisonDoes)
{
    FakeReader fake;
    fake.databases = {
        {"REF", {{"A.DB", "ID I"}, {"B.DB", "ID I"}, {"C.DB", "ID I"}}},
        {"ONE", {{"a.db", "id i"}, {"B.DB", "ID S"}, {"X.DB", "ID I"}}},  // letter case does not count
        {"TWO", {{"A.DB", "ID I"}, {"B.DB", "ID I"}, {"C.DB", "ID I"}, {"x.db", "ID I"}, {"Y.DB", "ID I"}}},
    };
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        fake.reads.clear();
        compare::DriftRun run("REF", fake.tables("REF"), fake.reader(), threads);
        EXPECT_EQ(run.add("one", "ONE", fake.tables("ONE")), std::vector<std::size_t>{1});  // B.DB differs
        EXPECT_TRUE(run.add("two", "TWO", fake.tables("TWO")).empty());
        for (const auto& [table, line] : fake.databases["REF"]) EXPECT_EQ(fake.reads["REF/" + table], 1) << table;
        EXPECT_EQ(fake.reads["ONE/X.DB"], 0);  // a table only in the database is not read

        const compare::DriftMatrix m = run.matrix();
        EXPECT_EQ(m.databases, (std::vector<std::string>{"one", "two"}));
        // The reference's tables, then the others, sorted, in the first spelling met.
        EXPECT_EQ(m.tables, (std::vector<std::string>{"A.DB", "B.DB", "C.DB", "X.DB", "Y.DB"}));
        using enum DriftCell;
        EXPECT_EQ(m.cells, (std::vector<std::vector<DriftCell>>{
                               {Same, Same}, {Differ, Same}, {Missing, Same}, {Extra, Extra}, {Absent, Extra}}));
        EXPECT_EQ(m.counts(0).extra, 1u);
        EXPECT_EQ(m.counts(1).extra, 2u);
        EXPECT_TRUE(m.anyDrift());
        EXPECT_FALSE(m.anyError());
    }
}

TEST(Drift, AnUnreadableTableEndsTheComparisonOrBecomesAnErrorCell)
{
    FakeReader fake;
    fake.databases = {
        {"REF", {{"A.DB", "ID I"}, {"BAD.DB", ""}, {"C.DB", "ID I"}}},  // BAD.DB cannot be read here
        {"ONE", {{"A.DB", ""}, {"BAD.DB", "ID I"}, {"C.DB", "ID S"}}},
        {"TWO", {{"A.DB", "ID I"}, {"C.DB", "ID I"}}},  // no BAD.DB: it is missing, never read
    };
    compare::DriftRun stopping("REF", fake.tables("REF"), fake.reader(), 2);
    EXPECT_THROW(stopping.add("one", "ONE", fake.tables("ONE")), std::runtime_error);
    EXPECT_TRUE(stopping.add("two", "TWO", fake.tables("TWO")).empty());

    compare::DriftRun run("REF", fake.tables("REF"), fake.reader(), 2);
    run.setKeepGoing(true);
    std::vector<compare::DriftTableError> errors;
    EXPECT_EQ(run.add("one", "ONE", fake.tables("ONE"), {}, &errors), std::vector<std::size_t>{2});
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].table, "A.DB");
    EXPECT_EQ(errors[0].message, "Damaged table: ONE/A.DB");
    EXPECT_EQ(errors[1].message, "Damaged table: REF/BAD.DB");
    run.add("two", "TWO", fake.tables("TWO"));
    run.addFailed("three", "Directory does not exist: /x");
    const compare::DriftMatrix m = run.matrix();
    using enum DriftCell;
    EXPECT_EQ(m.cells, (std::vector<std::vector<DriftCell>>{{Error, Same, Error}, {Error, Missing, Error},
                                                             {Differ, Same, Error}}));
    EXPECT_EQ(m.failures, (std::vector<std::string>{"", "", "Directory does not exist: /x"}));
    EXPECT_TRUE(m.anyError());
}
