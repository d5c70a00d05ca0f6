// The fixed text forms: type names, constraint words, byte dumps, limits and index options.
#include <gtest/gtest.h>

#include <clocale>

#include "structure/table_structure.h"

namespace orvanta::structure {
namespace {

TEST(FieldTypeNameTest, NamesEveryTypeNumberAndMarksUnknownOnes)
{
    const char* const expected[22] = {
        "Unknown", "String",   "Smallint", "Integer", "Word",       "Boolean",  "Float",      "Currency",
        "BCD",     "Date",     "Time",     "DateTime", "Bytes",     "VarBytes", "AutoInc",    "Blob",
        "Memo",    "Graphic",  "FmtMemo",  "ParadoxOle", "DBaseOle", "TypedBinary",
    };
    for (std::uint16_t t = 0; t < 22; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(FieldTypeName(t), expected[t]);
    }
    EXPECT_EQ(FieldTypeName(22), "Type 22");
    EXPECT_EQ(FieldTypeName(65535), "Type 65535");
}

TEST(RefIntTextTest, KindAndRuleWordsAndEmptyForOtherValues)
{
    struct Case {
        std::int32_t value;
        const char* kind;
        const char* rule;
    } cases[] = {
        {0, "Master", "Restrict"}, {1, "Dependent", "Cascade"}, {2, "", ""}, {-1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RefIntKindText(c.value), c.kind);
        EXPECT_EQ(RefIntRuleText(c.value), c.rule);
    }
}

TEST(ByteDumpTextTest, OneBlankAndUnpaddedDecimalPerByte)
{
    std::array<std::uint8_t, 256> zeros{};
    std::string expectedZeros;
    for (int i = 0; i < 256; ++i) expectedZeros += " 0";
    EXPECT_EQ(ByteDumpText(zeros), expectedZeros);
    EXPECT_EQ(ByteDumpText(zeros).size(), 512u);

    std::array<std::uint8_t, 256> todayMarker{};
    todayMarker[3] = 128;
    EXPECT_EQ(ByteDumpText(todayMarker).substr(0, 12), " 0 0 0 128 0");

    std::array<std::uint8_t, 256> mixed{};
    mixed[0] = 7;
    mixed[1] = 10;
    mixed[2] = 255;
    mixed[255] = 99;
    std::string dump = ByteDumpText(mixed);
    EXPECT_EQ(dump.substr(0, 14), " 7 10 255 0 0 ");
    EXPECT_EQ(dump.substr(dump.size() - 5), " 0 99");
}

TEST(IndexOptionTextTest, WordsInFixedOrderWithLeadingBlanks)
{
    struct Case {
        const char* name;
        std::uint16_t options;
        bool withExpression;
        const char* expected;
    } cases[] = {
        {"none", 0, false, ""},
        {"primary unique", 1 | 2, false, "Primary Unique"},
        {"unique descending", 2 | 4, false, " Unique Descending"},
        {"case-insensitive only", 8, false, " Case-Insensitive"},
        {"all bits, expression hidden", 1 | 2 | 4 | 8 | 16, false, "Primary Unique Descending Case-Insensitive"},
        {"all bits, expression shown", 1 | 2 | 4 | 8 | 16, true, "Primary Unique Descending Case-Insensitive Expression"},
        {"expression alone shown", 16, true, " Expression"},
        {"unknown bits ignored", 32 | 64 | 2, false, " Unique"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IndexOptionText(c.options, c.withExpression), c.expected);
    }
}

FieldInfo Field(engine::FieldType type, double minValue, double maxValue)
{
    FieldInfo f;
    f.type = static_cast<std::uint16_t>(type);
    f.minValue = minValue;
    f.maxValue = maxValue;
    return f;
}

TEST(MinMaxValueTextTest, FormatsEachTypeFamily)
{
    using engine::FieldType;
    struct Case {
        const char* name;
        FieldType type;
        double min, max;
        const char* minText;
        const char* maxText;
    } cases[] = {
        {"AutoInc", FieldType::AutoInc, 5, 2147483647, "5", "2147483647"},
        {"Smallint negative", FieldType::Smallint, -32768, 32767, "-32768", "32767"},
        {"Integer", FieldType::Integer, -2147483648.0, 0, "-2147483648", "0"},
        {"Word", FieldType::Word, 0, 65535, "0", "65535"},
        {"Currency halves", FieldType::Currency, 2.5, 100, "2.5", "100"},
        {"Currency rounded to 4 places", FieldType::Currency, 1.23456, -0.00004, "1.2346", "0"},
        {"Currency keeps 4 places", FieldType::Currency, 0.0001, -12.345, "0.0001", "-12.345"},
        {"Currency without float noise", FieldType::Currency, 0.1 + 0.2, 1e9 + 0.5, "0.3", "1000000000.5"},
        {"Float 15 significant digits", FieldType::Float, 1.0 / 3.0, 2.0 / 3.0, "0.333333333333333",
         "0.666666666666667"},
        {"Float general format", FieldType::Float, 1e20, 0.00001, "1e+20", "1e-05"},
        {"Float integral", FieldType::Float, -7, 1900, "-7", "1900"},
        {"Date has no text", FieldType::Date, 5, 6, "", ""},
        {"String has no text", FieldType::String, 5, 6, "", ""},
        {"BCD has no text", FieldType::BCD, 5, 6, "", ""},
        {"Boolean has no text", FieldType::Boolean, 1, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FieldInfo f = Field(c.type, c.min, c.max);
        EXPECT_EQ(MinValueText(f), c.minText);
        EXPECT_EQ(MaxValueText(f), c.maxText);
    }
}

TEST(MinMaxValueTextTest, PutsTheGivenSeparatorIntoFractionsOnly)
{
    using engine::FieldType;
    struct Case {
        const char* name;
        FieldType type;
        double value;
        const char* expected;
    } cases[] = {
        {"Currency", FieldType::Currency, 2.5, "2,5"},
        {"Float", FieldType::Float, -0.125, "-0,125"},
        {"Float exponent", FieldType::Float, 1.5e-7, "1,5e-07"},
        {"Currency integral", FieldType::Currency, 3, "3"},
        {"Integer", FieldType::Integer, -1234567, "-1234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LimitValueText(static_cast<std::uint16_t>(c.type), c.value, ","), c.expected);
    }
    EXPECT_EQ(LimitValueText(static_cast<std::uint16_t>(FieldType::Float), 0.5, "\xD9\xAB"), "0\xD9\xAB" "5");
}

// The separator comes from the C library's numeric locale, which the program sets from the
// user's environment. Emulated here by a locale whose separator is a comma, when one exists.
TEST(MinMaxValueTextTest, UsesTheLocaleDecimalSeparator)
{
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* used = nullptr;
    for (const char* name : candidates)
        if (std::setlocale(LC_NUMERIC, name)) {
            used = name;
            break;
        }
    if (!used) GTEST_SKIP() << "no locale with a comma separator installed";
    FieldInfo currency = Field(engine::FieldType::Currency, 2.5, 0);
    FieldInfo real = Field(engine::FieldType::Float, 0.25, 1e-5);
    FieldInfo integer = Field(engine::FieldType::Integer, -1234567, 0);
    EXPECT_EQ(MinValueText(currency), "2,5");
    EXPECT_EQ(MinValueText(real), "0,25");
    EXPECT_EQ(MaxValueText(real), "1e-05");
    EXPECT_EQ(MinValueText(integer), "-1234567");  // no digit grouping
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace orvanta::structure
