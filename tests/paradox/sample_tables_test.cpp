// The Paradox reader over the real sample tables; expected values are those of the format notes
// (§8), which an independent reader asserts for the same files.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/engine_error.h"
#include "tests/paradox/sample_paths.h"

using namespace orvanta::engine;
using orvanta::engine::paradox::testing::OpenSample;

namespace {

std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

std::string FieldNames(const TableSchema& s)
{
    std::vector<std::string> v;
    for (const auto& f : s.fields) v.push_back(f.name);
    return Joined(v);
}

}  // namespace

TEST(ParadoxSamples, EveryTableOpensWithItsFieldsAndRowCount)
{
    struct Case { const char* file; const char* fields; const char* format; const char* codePage; std::uint64_t rows; } cases[] = {
        {"fields/bcd.db", "A,B,C", "Paradox 5", "CP850", 3},
        {"fields/bytes.db", "BYTES", "Paradox 5", "CP850", 1},
        {"fields/date35.db", "DATE", "Paradox 3.5", "CP437", 3},
        {"fields/date4.db", "DATE", "Paradox 4", "CP850", 3},
        {"fields/date5.db", "DATE,TIME", "Paradox 5", "CP850", 3},
        {"fields/date7.db", "DATE,TIME", "Paradox 5", "CP850", 5},
        {"fields/fmemo.db", "Id,FMEMO", "Paradox 5", "CP850", 2},
        {"fields/graphic.db", "Id,Graphic,Type", "Paradox 5", "CP850", 3},
        {"fields/graphic240.db", "Id,Graph", "Paradox 5", "CP850", 1},
        {"fields/logical.db", "BOOL", "Paradox 5", "CP1252", 4},
        {"fields/long.db", "Id,LONG", "Paradox 5", "CP850", 3},
        {"fields/memo.db", "Id,MEMO", "Paradox 5", "CP850", 2},
        {"fields/ole.db", "Id,OLE", "Paradox 5", "CP850", 1},
        {"fields/time.db", "Time", "Paradox 5", "CP1252", 3},
        {"fields/timestamp.db", "Timestamp", "Paradox 5", "CP850", 2},
        {"joins/A.db", "A", "Paradox 5", nullptr, 3},
        {"joins/B.db", "B", "Paradox 5", nullptr, 3},
        {"joins/C.DB", "C,A,B", "Paradox 5", nullptr, 3},
        {"joins/case.db", "C", "Paradox 4", nullptr, 1},
        {"joins/destination.db", "ID,NAME", "Paradox 5", nullptr, 1},
        {"joins/fk1.db", "ID,FK", "Paradox 5", nullptr, 0},
        {"joins/fk2.db", "ID,FK", "Paradox 5", nullptr, 0},
        {"joins/fk3.db", "ID,FK,FK2", "Paradox 5", nullptr, 0},
        {"joins/fk4.db", "ID,FK1,B1,FK", "Paradox 5", nullptr, 2},
        {"joins/indexed.db", "Indexed", "Paradox 7", nullptr, 0},
        {"joins/joina.db", "ID", "Paradox 4", nullptr, 3},
        {"joins/joinb.db", "Id", "Paradox 4", nullptr, 3},
        {"joins/multiple.db", "ID,FK,A,FK2", "Paradox 5", nullptr, 0},
        {"joins/origin.db", "ID,FK", "Paradox 5", nullptr, 1},
        {"joins/paradox-ascii.db", "A", "Paradox 4", nullptr, 0},
        {"joins/primary.db", "ID,Name", "Paradox 5", nullptr, 0},
        {"joins/to_multiple.db", "ID,FK", "Paradox 5", nullptr, 0},
        {"joins/two.db", "ID1,ID2,Name", "Paradox 5", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto t = OpenSample(c.file);
        EXPECT_EQ(FieldNames(t->schema()), c.fields);
        EXPECT_EQ(t->schema().format, c.format);
        if (c.codePage) EXPECT_EQ(t->schema().codePage, c.codePage);
        EXPECT_EQ(t->recordCount(), c.rows);
        EXPECT_EQ(t->rowCount(), c.rows);
        for (std::uint64_t r = 0; r < t->rowCount(); ++r) EXPECT_EQ(t->readRow(r).size(), t->schema().fields.size());
        EXPECT_FALSE(t->schema().encrypted);
    }
}

// A Paradox 3.5 table stores no code page: it is read in the one its database is given (CP437 by
// default). A table that stores its code page keeps it.
TEST(ParadoxSamples, CodePageOfTablesThatStoreNone)
{
    struct Case { const char* file; const char* fallback; const char* codePage; } cases[] = {
        {"fields/date35.db", "", "CP437"},
        {"fields/date35.db", "CP866", "CP866"},
        {"fields/date4.db", "CP866", "CP850"},
        {"fields/logical.db", "CP866", "CP1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.fallback);
        const std::filesystem::path p(paradox::testing::SamplePath(c.file));
        auto source = std::make_shared<DirectorySource>(p.parent_path().string());
        source->setFallbackCodePage(c.fallback);
        auto t = paradox::OpenParadoxTable(source, p.filename().string());
        EXPECT_EQ(t->schema().codePage, c.codePage);
    }
}

TEST(ParadoxSamples, FieldTypesAndSizes)
{
    struct Case { const char* file; std::size_t field; FieldType type; std::uint16_t size; char physType; std::uint16_t physSize; std::uint8_t decimals; } cases[] = {
        {"fields/bcd.db", 0, FieldType::BCD, 2, '#', 17, 2},
        {"fields/bcd.db", 1, FieldType::BCD, 0, '#', 17, 0},
        {"fields/bcd.db", 2, FieldType::BCD, 32, '#', 17, 32},
        {"fields/bytes.db", 0, FieldType::Bytes, 255, 'Y', 255, 0},
        {"fields/date35.db", 0, FieldType::Date, 0, 'D', 4, 0},
        {"fields/date5.db", 1, FieldType::Time, 0, 'T', 4, 0},
        {"fields/timestamp.db", 0, FieldType::DateTime, 0, '@', 8, 0},
        {"fields/long.db", 0, FieldType::AutoInc, 0, '+', 4, 0},
        {"fields/long.db", 1, FieldType::Integer, 0, 'I', 4, 0},
        {"fields/logical.db", 0, FieldType::Boolean, 0, 'L', 1, 0},
        {"fields/memo.db", 1, FieldType::Memo, 240, 'M', 250, 0},
        {"fields/fmemo.db", 1, FieldType::FmtMemo, 0, 'F', 10, 0},
        {"fields/graphic.db", 1, FieldType::Graphic, 0, 'G', 10, 0},
        {"fields/graphic.db", 2, FieldType::String, 3, 'A', 3, 0},
        {"fields/graphic240.db", 1, FieldType::Graphic, 240, 'G', 250, 0},
        {"fields/ole.db", 1, FieldType::ParadoxOle, 0, 'O', 10, 0},
        {"joins/joina.db", 0, FieldType::Smallint, 0, 'S', 2, 0},
        {"joins/destination.db", 1, FieldType::String, 50, 'A', 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " field " + std::to_string(c.field));
        auto t = OpenSample(c.file);
        ASSERT_LT(c.field, t->schema().fields.size());
        const FieldDef& f = t->schema().fields[c.field];
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.physType, c.physType);
        EXPECT_EQ(f.physSize, c.physSize);
        EXPECT_EQ(f.decimals, c.decimals);
    }
}

TEST(ParadoxSamples, PrimaryAndSecondaryIndexes)
{
    struct Ix { const char* name; const char* fields; std::uint16_t options; bool maintained; const char* file; };
    struct Case { const char* table; const char* keyFlags; std::vector<Ix> indexes; } cases[] = {
        {"joins/two.db", "110", {{"", "ID1;ID2", ixPrimary | ixUnique, true, "two.px"}}},
        {"joins/indexed.db", "0", {{"Descending", "Indexed", ixDescending | ixCaseInsensitive, false, "indexed.xg0"}}},
        {"joins/C.DB", "100",
         {{"", "C", ixPrimary | ixUnique, true, "C.PX"}, {"A", "A", 0, true, "C.X02"}, {"B", "B", 0, true, "C.X03"}}},
        {"joins/fk4.db", "1000", {{"", "ID", ixPrimary | ixUnique, true, "fk4.px"}, {"reference", "FK1;FK", 0, true, "fk4.XG0"}}},
        {"joins/case.db", "0", {{"C", "C", 0, false, "case.x01"}}},
        {"joins/multiple.db", "1000",
         {{"", "ID", ixPrimary | ixUnique, true, "multiple.PX"}, {"FK", "FK", 0, true, "multiple.X02"},
          {"FK2", "FK2", 0, true, "multiple.X04"}}},
        {"joins/fk3.db", "100", {{"", "ID", ixPrimary | ixUnique, true, "fk3.px"}, {"FK2", "FK2", 0, true, "fk3.x03"}}},
        {"joins/origin.db", "00", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = OpenSample(c.table);
        const auto& s = t->schema();
        std::string flags;
        for (const auto& f : s.fields) flags += f.keyField ? '1' : '0';
        EXPECT_EQ(flags, c.keyFlags);
        ASSERT_EQ(s.indexes.size(), c.indexes.size());
        for (std::size_t i = 0; i < c.indexes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s.indexes[i].name, c.indexes[i].name);
            EXPECT_EQ(s.indexes[i].fields, c.indexes[i].fields);
            EXPECT_EQ(s.indexes[i].options, c.indexes[i].options);
            EXPECT_EQ(s.indexes[i].maintained, c.indexes[i].maintained);
            EXPECT_EQ(s.indexes[i].fileName, c.indexes[i].file);
        }
        EXPECT_EQ(s.readOnlyReason, "");
    }
}

TEST(ParadoxSamples, ValidityChecks)
{
    struct Check { std::uint16_t field; bool required; const char* picture; const char* lookup; std::uint8_t lookupFlags; };
    struct Case { const char* table; std::vector<Check> checks; const char* requiredFlags; } cases[] = {
        {"joins/C.DB", {{1, true, "", "", 0}, {2, true, "", "", 0}}, "110"},
        {"joins/multiple.db", {{2, true, "", "", 0}, {3, false, "[(*3{#}) ]*3{#}-*4{#}", "", 0}}, "0100"},
        {"joins/origin.db", {{2, false, "", "destination.db", 2}}, "00"},
        {"joins/joinb.db", {{1, false, "", "joina.db", 2}}, "0"},
        {"joins/paradox-ascii.db", {{1, true, "", "", 0}}, "1"},
        {"fields/logical.db", {{1, true, "", "", 0}}, "0"},  // required, but it has a default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = OpenSample(c.table);
        const auto& s = t->schema();
        ASSERT_EQ(s.checks.size(), c.checks.size());
        for (std::size_t i = 0; i < c.checks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s.checks[i].fieldNumber, c.checks[i].field);
            EXPECT_EQ(s.checks[i].required, c.checks[i].required);
            EXPECT_EQ(s.checks[i].picture, c.checks[i].picture);
            EXPECT_EQ(s.checks[i].lookupTable, c.checks[i].lookup);
            EXPECT_EQ(s.checks[i].lookupFlags, c.checks[i].lookupFlags);
        }
        std::string flags;
        for (const auto& f : s.fields) flags += f.required ? '1' : '0';
        EXPECT_EQ(flags, c.requiredFlags);
    }

    auto logical = OpenSample("fields/logical.db");
    const ValCheckDesc& b = logical->schema().checks.at(0);
    EXPECT_TRUE(b.hasDefault);
    EXPECT_FALSE(b.hasMin);
    EXPECT_FALSE(b.hasMax);
    EXPECT_EQ(ValueFromArea(b.defaultValue, FieldType::Boolean), Value::boolean(true));
    EXPECT_EQ(b.defaultValue[0], 1);
    EXPECT_EQ(b.defaultValue[1], 0);
}

TEST(ParadoxSamples, ReferentialIntegrityFromBothEnds)
{
    struct Link {
        const char* name; std::int32_t kind; const char* other; std::int32_t modify;
        std::vector<std::uint16_t> thisFields, otherFields;
    };
    const std::int32_t M = rintMaster, D = rintDependent, C = rintCascade, R = rintRestrict;
    struct Case { const char* table; std::vector<Link> links; } cases[] = {
        {"joins/fk1.db", {{"reference", D, "primary.db", C, {2}, {1}}}},
        {"joins/fk2.db", {{"reference", D, "primary.db", R, {2}, {1}}}},
        {"joins/fk3.db", {{"reference", D, "primary.db", R, {3}, {1}}}},
        {"joins/fk4.db", {{"reference", D, "two.db", C, {2, 4}, {1, 2}}}},
        {"joins/primary.db",
         {{"fk_multiple_primary", M, "multiple.DB", C, {1}, {2}},
          {"reference", M, "fk2.DB", R, {1}, {2}},
          {"reference", M, "fk3.db", R, {1}, {3}},
          {"reference", M, "fk1.DB", C, {1}, {2}},
          {"fk2", M, "multiple.DB", C, {1}, {4}}}},
        {"joins/two.db", {{"reference", M, "fk4.DB", R, {1, 2}, {2, 4}}}},
        {"joins/multiple.db",
         {{"fk2", D, "primary.db", C, {4}, {1}},
          {"fk_multiple_primary", D, "primary.db", C, {2}, {1}},
          {"to_multiple", M, "to_multiple.db", C, {1}, {2}}}},
        {"joins/C.DB", {{"Reference A", D, "A.db", C, {2}, {1}}, {"Reference B", D, "B.db", C, {3}, {1}}}},
        {"joins/origin.db", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = OpenSample(c.table);
        const auto& got = t->schema().constraints;
        ASSERT_EQ(got.size(), c.links.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            const Link& l = c.links[i];
            EXPECT_EQ(got[i].name, l.name);
            EXPECT_EQ(got[i].kind, l.kind);
            EXPECT_EQ(got[i].otherTable, l.other);
            EXPECT_EQ(got[i].modifyRule, l.modify);
            EXPECT_EQ(got[i].deleteRule, rintRestrict);
            ASSERT_EQ(got[i].fieldCount, l.thisFields.size());
            for (std::size_t j = 0; j < 16; ++j) {
                EXPECT_EQ(got[i].thisFields[j], j < l.thisFields.size() ? l.thisFields[j] : 0);
                EXPECT_EQ(got[i].otherFields[j], j < l.otherFields.size() ? l.otherFields[j] : 0);
            }
        }
    }
}

namespace {

std::vector<std::vector<Value>> AllRows(TableFile& t)
{
    std::vector<std::vector<Value>> rows;
    for (std::uint64_t r = 0; r < t.rowCount(); ++r) rows.push_back(t.readRow(r));
    return rows;
}

Value Dec(const char* s) { return Value::decimal(s); }
Value Day(int y, int m, int d) { return Value::date(DayNumber(y, m, d)); }
Value Ms(int h, int m, int s) { return Value::time((h * 3600 + m * 60 + s) * 1000LL); }

}  // namespace

TEST(ParadoxSamples, ScalarValues)
{
    const Value N = Value::null();
    struct Case { const char* table; std::vector<std::vector<Value>> rows; } cases[] = {
        {"fields/bcd.db",
         {{Dec("1.23"), Dec("1"), Dec("0.123")}, {Dec("-1.23"), Dec("-1"), Dec("-0.123")}, {Dec("0"), N, Dec("0.9999")}}},
        {"fields/long.db",
         {{Value::integer(1), Value::integer(1)}, {Value::integer(2), Value::integer(2)}, {Value::integer(3), N}}},
        {"fields/time.db", {{Ms(1, 0, 1)}, {N}, {Ms(3, 0, 3)}}},
        {"fields/timestamp.db", {{N}, {Value::dateTime(63716202001000.0)}}},
        {"fields/date7.db",
         {{Day(2018, 1, 1), Ms(10, 0, 0)}, {Day(2018, 2, 1), Ms(10, 30, 0)}, {Day(2018, 1, 2), Ms(9, 25, 25)},
          {N, Ms(10, 0, 0)}, {Day(2018, 1, 1), N}}},
        {"fields/date5.db",
         {{Day(2018, 1, 1), Ms(10, 0, 0)}, {Day(2018, 2, 1), Ms(10, 30, 0)}, {Day(2018, 1, 2), Ms(9, 25, 25)}}},
        {"fields/date4.db", {{Day(2018, 1, 1)}, {Day(2018, 2, 1)}, {Day(2018, 1, 2)}}},
        {"fields/date35.db", {{Day(2018, 1, 1)}, {Day(2018, 2, 1)}, {Day(2018, 1, 2)}}},
        {"fields/logical.db",
         {{Value::boolean(true)}, {Value::boolean(false)}, {Value::boolean(true)}, {Value::boolean(true)}}},
        {"joins/joina.db", {{Value::integer(1)}, {Value::integer(2)}, {Value::integer(3)}}},
        {"joins/joinb.db", {{Value::integer(2)}, {Value::integer(3)}, {Value::integer(4)}}},
        {"joins/destination.db", {{Value::integer(1), Value::string("Test")}}},
        {"joins/A.db", {{Value::integer(1)}, {Value::integer(2)}, {Value::integer(3)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = OpenSample(c.table);
        auto rows = AllRows(*t);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t f = 0; f < c.rows[r].size(); ++f) {
                SCOPED_TRACE("row " + std::to_string(r) + " field " + std::to_string(f));
                EXPECT_EQ(rows[r][f], c.rows[r][f]) << ValueText(rows[r][f], t->schema().fields[f].type);
            }
    }

    auto bytes = OpenSample("fields/bytes.db");
    Value v = bytes->readRow(0)[0];
    ASSERT_EQ(v.kind, Value::Kind::Bytes);
    EXPECT_EQ(v.raw.size(), 255u);
}

TEST(ParadoxSamples, BlobValuesAndData)
{
    struct Case { const char* table; std::size_t field; std::vector<std::uint64_t> sizes; const char* prefix; } cases[] = {
        {"fields/memo.db", 1, {555, 12}, nullptr},
        {"fields/fmemo.db", 1, {169, 726}, nullptr},
        {"fields/graphic.db", 1, {20078, 9618, 2074678}, "BM"},
        {"fields/graphic240.db", 1, {20078}, "BM"},
        {"fields/ole.db", 1, {365928 - 0}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = OpenSample(c.table);
        ASSERT_EQ(t->rowCount(), c.sizes.size());
        for (std::size_t r = 0; r < c.sizes.size(); ++r) {
            SCOPED_TRACE(r);
            Value v = t->readRow(r)[c.field];
            ASSERT_EQ(v.kind, Value::Kind::Blob);
            EXPECT_EQ(v.blob.size, c.sizes[r]);
            Bytes data = t->blobData(c.field, v);
            ASSERT_EQ(data.size(), c.sizes[r]);
            if (c.prefix) EXPECT_EQ(std::memcmp(data.data(), c.prefix, std::strlen(c.prefix)), 0);
        }
    }

    auto memo = OpenSample("fields/memo.db");
    Value inlineMemo = memo->readRow(1)[1];
    EXPECT_EQ(inlineMemo.blob.inlineData.size(), 12u);
    EXPECT_EQ(memo->memoText(1, inlineMemo), "01234567890\n");
    Value slotMemo = memo->readRow(0)[1];
    EXPECT_TRUE(slotMemo.blob.inlineData.empty());
    EXPECT_EQ(slotMemo.blob.location & 0xFF, 63u);
    std::string text = memo->memoText(1, slotMemo);
    EXPECT_EQ(text.size(), 555u);
    EXPECT_EQ(memo->blobData(1, slotMemo).size(), 555u);

    // Graphic image sizes agree with the BMP headers inside them.
    auto graphic = OpenSample("fields/graphic.db");
    Bytes bmp = graphic->blobData(1, graphic->readRow(1)[1]);
    ASSERT_GE(bmp.size(), 6u);
    EXPECT_EQ(GetU32le(bmp.data() + 2), 9618u);
}
