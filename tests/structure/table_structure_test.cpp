// ReadTableStructure and the renderers that need an open table, on real sample tables. Tests that
// could write anything (appending a blank record) run on copies in a temp directory.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/access/session.h"
#include "engine/access/table.h"
#include "structure/table_structure.h"
#include "test_support.h"

namespace orvanta::structure {
namespace {

using engine::ErrorKind;
using orvanta::testing::ExpectEngineError;
using orvanta::testing::SamplePath;
using orvanta::testing::TempDir;

const std::string kJoins = SamplePath("paradox/joins");

struct FieldRow {
    const char* name;
    const char* type;
    std::uint16_t size;
    bool keyField;
    PrimaryKey primaryKey;
};

void ExpectFields(const TableStructure& s, const std::vector<FieldRow>& rows)
{
    ASSERT_EQ(s.fields.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const FieldInfo& f = s.fields[i];
        EXPECT_EQ(f.name, rows[i].name);
        EXPECT_EQ(FieldTypeName(f.type), rows[i].type);
        EXPECT_EQ(f.size, rows[i].size);
        EXPECT_EQ(f.position, static_cast<int>(i));
        EXPECT_EQ(f.keyField, rows[i].keyField);
        EXPECT_EQ(f.primaryKey, rows[i].primaryKey);
    }
}

TEST(ReadTableStructureTest, TwoFieldPrimaryKeyAndMasterConstraint)
{
    engine::Table tbl;
    TableStructure s = ReadTableStructure(kJoins, "two.db", tbl);
    EXPECT_TRUE(tbl.active());  // the renderers that need the table read it afterwards
    EXPECT_EQ(s.databaseName, kJoins);
    EXPECT_EQ(s.tableName, "two.db");
    ExpectFields(s, {{"ID1", "Integer", 0, true, PrimaryKey::Yes},
                     {"ID2", "Integer", 0, true, PrimaryKey::Yes},
                     {"Name", "String", 3, false, PrimaryKey::None}});
    ASSERT_EQ(s.indices.size(), 1u);
    EXPECT_EQ(s.indices[0].name, "");
    EXPECT_EQ(s.indices[0].fields, "ID1;ID2");
    EXPECT_EQ(IndexOptionText(s.indices[0].options), "Primary Unique");

    ASSERT_EQ(s.constraints.size(), 1u);
    const RefIntInfo& r = s.constraints[0];
    EXPECT_EQ(r.name, "reference");
    EXPECT_EQ(RefIntKindText(r.kind), "Master");
    EXPECT_EQ(FirstFieldName(r.thisFields, tbl), "ID1");
    engine::Table other;
    EXPECT_EQ(OtherFirstFieldName(r, kJoins, other), "FK1");
    EXPECT_FALSE(other.active());
    EXPECT_TRUE(s.checks.empty());
}

// Secondary indexes named after fields (C.DB has "A" and "B") leave those fields outside the key.
TEST(ReadTableStructureTest, SecondaryIndexesNamedAfterFieldsDoNotMakeKeys)
{
    engine::Table tbl;
    TableStructure s = ReadTableStructure(kJoins, "C.DB", tbl);
    ExpectFields(s, {{"C", "Integer", 0, true, PrimaryKey::Yes},
                     {"A", "Integer", 0, false, PrimaryKey::None},
                     {"B", "Integer", 0, false, PrimaryKey::None}});
    ASSERT_EQ(s.indices.size(), 3u);
    EXPECT_EQ(s.indices[1].name, "A");
    EXPECT_EQ(IndexOptionText(s.indices[1].options), "");

    ASSERT_EQ(s.constraints.size(), 2u);
    EXPECT_EQ(s.constraints[0].otherTablePath, "A.db");
    EXPECT_EQ(RefIntKindText(s.constraints[0].kind), "Dependent");
    EXPECT_EQ(RefIntRuleText(s.constraints[0].modifyRule), "Cascade");

    ASSERT_EQ(s.checks.size(), 2u);
    EXPECT_EQ(s.checks[0].fieldNumber, 1);
    EXPECT_TRUE(s.checks[0].required);
    EXPECT_EQ(s.checks[1].fieldNumber, 2);
}

TEST(ReadTableStructureTest, DbaseTableHasNoPrimaryKeyAnywhere)
{
    engine::Table tbl;
    TableStructure s = ReadTableStructure(SamplePath("dbase/tdbf"), "TDBF_DEMO.DBF", tbl);
    ExpectFields(s, {{"ID", "String", 3, false, PrimaryKey::None},
                     {"TITLE", "String", 30, false, PrimaryKey::None},
                     {"DESCR", "Memo", 0, false, PrimaryKey::None},
                     {"DEMO", "String", 8, false, PrimaryKey::None}});
    ASSERT_EQ(s.indices.size(), 1u);
    EXPECT_EQ(s.indices[0].name, "ID");
    EXPECT_EQ(IndexOptionText(s.indices[0].options).find("Primary"), std::string::npos);
    EXPECT_TRUE(s.constraints.empty());
    EXPECT_TRUE(s.checks.empty());
}

TEST(ReadTableStructureTest, ReopensATableObjectThatWasOpenOnAnotherTable)
{
    engine::Table tbl;
    ReadTableStructure(kJoins, "two.db", tbl);
    TableStructure s = ReadTableStructure(kJoins, "fk4.db", tbl);
    EXPECT_EQ(tbl.tableName(), "fk4.db");
    EXPECT_EQ(s.fields.size(), 4u);
}

TEST(ReadTableStructureTest, EngineFailuresPropagateWithTheirMessage)
{
    engine::Table tbl;
    ExpectEngineError([&] { ReadTableStructure(kJoins, "nope.db", tbl); }, ErrorKind::NotFound,
                      "Table does not exist: " + kJoins + "/nope.db");
    EXPECT_FALSE(tbl.active());
    ExpectEngineError([&] { ReadTableStructure("NO_SUCH_ALIAS", "two.db", tbl); }, ErrorKind::NotFound,
                      "Unknown database: NO_SUCH_ALIAS");
}

// A constraint's other table is named by the text after the last backslash or colon of its path.
TEST(OtherFirstFieldNameTest, UsesTheFileNamePartOfTheOtherTablePath)
{
    TempDir dir;
    dir.copySamples("paradox/joins", {"two.db", "two.px", "two.val"});
    RefIntInfo r;
    r.otherFields[0] = 2;
    struct Case {
        const char* path;
    } cases[] = {{"two.db"}, {"C:\\DATA\\PDX\\two.db"}, {"WORK:two.db"}, {"C:\\x:y\\two.db"}, {"TWO.DB"}};
    engine::Table other;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        r.otherTablePath = c.path;
        EXPECT_EQ(OtherFirstFieldName(r, dir.path(), other), "ID2");
        EXPECT_FALSE(other.active());
    }
    r.otherTablePath = "C:\\DATA\\gone.db";
    ExpectEngineError([&] { OtherFirstFieldName(r, dir.path(), other); }, ErrorKind::NotFound,
                      "Table does not exist: " + dir.file("gone.db"));
    r.otherTablePath = "two.db";
    r.otherFields[0] = 4;
    ExpectEngineError([&] { OtherFirstFieldName(r, dir.path(), other); }, ErrorKind::Invalid,
                      "Referential integrity constraint names field number 4, outside the field list (3 fields): " +
                          dir.file("two.db"));
    EXPECT_FALSE(other.active());  // closed on the way out of a failure too
}

std::string Dump(std::initializer_list<std::uint8_t> prefix)
{
    std::array<std::uint8_t, 256> bytes{};
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    return ByteDumpText(bytes);
}

TEST(DefaultValueTextTest, TodayAndNowMarkersByFieldType)
{
    TempDir dir;
    dir.copySamples("paradox/fields", {"date5.db", "timestamp.db", "logical.db", "logical.val"});
    struct Case {
        const char* name;
        const char* table;
        int position;
        std::string dump;
        const char* expected;
    } cases[] = {
        {"Date marker", "date5.db", 0, Dump({0, 0, 0, 128}), "TODAY"},
        {"Time marker", "date5.db", 1, Dump({0, 0, 0, 128}), "NOW"},
        {"DateTime: three zero bytes are enough", "timestamp.db", 0, Dump({0, 0, 0, 5, 7}), "NOW"},
        {"Date other bytes", "date5.db", 0, Dump({0, 0, 0, 127}), ""},
        {"Date dump shorter than the marker", "date5.db", 0, " 0 0 0", ""},
        {"Time without marker", "date5.db", 1, Dump({}).substr(0, 10), ""},
        {"DateTime other bytes", "timestamp.db", 0, Dump({0, 0, 1}), ""},
        {"DateTime short dump", "timestamp.db", 0, " 0 0", ""},
        {"marker means nothing outside date-time fields", "logical.db", 0, Dump({0, 0, 0, 128}), "True"},
    };
    engine::Table tbl;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadTableStructure(dir.path(), c.table, tbl);
        EXPECT_EQ(DefaultValueText(tbl, c.position, c.dump), c.expected);
        EXPECT_FALSE(tbl.inserting());
    }
}

}  // namespace
}  // namespace orvanta::structure
