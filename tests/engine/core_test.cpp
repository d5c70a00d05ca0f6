#include <gtest/gtest.h>

#include "engine/access/config.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/base/decimal_round.h"
#include "engine/base/value.h"
#include "engine/model/table_schema.h"

using namespace orvanta::engine;

TEST(Calendar, DayNumbersMatchTheFormatNotes)
{
    struct Case { int y, m, d; std::int64_t day; } cases[] = {
        {1, 1, 1, 1}, {2018, 1, 1, 736695}, {100, 1, 1, 36160}, {1970, 1, 1, 719163}, {2000, 2, 29, 730179},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.day);
        int y, m, d;
        CivilFromDayNumber(c.day, y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
    EXPECT_EQ(DateTimeText(63716202001000.0), "2020-02-01 01:00:01");
}

TEST(EngineConfig, AliasesInFileOrder)
{
    auto cfg = EngineConfig::Parse(
        "; comment\n[Dev]\nDRIVER=STANDARD\nPATH=/data/dev\n\n[customer]\nPATH = /data/c \ncodepage = CP866\n",
        "/etc/x.conf");
    ASSERT_EQ(cfg.aliases.size(), 2u);
    EXPECT_EQ(cfg.aliases[0].name, "Dev");
    EXPECT_EQ(cfg.aliases[0].path, "/data/dev");
    EXPECT_EQ(cfg.aliases[0].codePage, "");
    EXPECT_EQ(cfg.aliases[1].name, "customer");
    EXPECT_EQ(cfg.aliases[1].path, "/data/c");
    EXPECT_EQ(cfg.aliases[1].codePage, "CP866");
    ASSERT_NE(cfg.find("DEV"), nullptr);
}

TEST(EngineConfig, MalformedLinesNameFileAndLine)
{
    struct Case { const char* text; const char* message; } cases[] = {
        {"[A]\nPATH=/x\nnonsense\n", "Malformed engine configuration (line 3: expected KEY=VALUE): /c.conf"},
        {"PATH=/x\n", "Malformed engine configuration (line 1: setting outside an alias section): /c.conf"},
        {"[A\n", "Malformed engine configuration (line 1: section without ']'): /c.conf"},
        {"[A]\nDRIVER=PARADOX\n", "Malformed engine configuration (line 2: unknown driver PARADOX): /c.conf"},
        {"[A]\n", "Malformed engine configuration (alias A has no PATH): /c.conf"},
        {"[A]\nPATH=/x\nCODEPAGE=NO-SUCH-CP\n", "Malformed engine configuration (line 3: unknown code page NO-SUCH-CP): /c.conf"},
        {"[A]\nCODEPAGE=\nPATH=/x\n", "Malformed engine configuration (line 2: CODEPAGE without a code page): /c.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            EngineConfig::Parse(c.text, "/c.conf");
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Damaged);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FileSource, FindsCompanionsWithoutRegardToCase)
{
    MemorySource src({{"C.DB", {1}}, {"c.val", {2}}, {"Orders.X02", {3}}});
    EXPECT_EQ(src.find("C.DB"), "C.DB");
    EXPECT_EQ(src.find("C.VAL"), "c.val");
    EXPECT_EQ(src.find("orders.x02"), "Orders.X02");
    EXPECT_EQ(src.find("C.PX"), std::nullopt);
    EXPECT_EQ(FileNamePart("C:\\data\\primary.db"), "primary.db");
    EXPECT_EQ(FileNamePart("D:two.DB"), "two.DB");
}

TEST(ParseValueText, AcceptsWhatValueTextWrites)
{
    struct Case { const char* text; FieldType type; const char* back; } cases[] = {
        {"2018-01-01", FieldType::Date, "2018-01-01"},
        {" 10:30:00 ", FieldType::Time, "10:30:00"},
        {"01:00:01.250", FieldType::Time, "01:00:01.250"},
        {"2020-02-01 01:00:01", FieldType::DateTime, "2020-02-01 01:00:01"},
        {"-32767", FieldType::Smallint, "-32767"},
        {"2147483647", FieldType::Integer, "2147483647"},
        {"12.5", FieldType::Currency, "12.5"},
        {"-1.23", FieldType::BCD, "-1.23"},
        {"yes", FieldType::Boolean, "True"},
        {"F", FieldType::Boolean, "False"},
        {"  padded ", FieldType::String, "  padded "},
        {"0AFF", FieldType::Bytes, "0AFF"},
        {"", FieldType::Integer, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueText(ParseValueText(c.text, c.type), c.type), c.back);
    }
}

// One text of a number for every place that shows one: plain digits while the exponent lies in
// -4..14, scientific outside, the shortest digits that read back as the same double unless a
// number of significant digits is asked for.
TEST(DoubleText, PlainDigitsWhereTheGeneralFormatHasThem)
{
    struct Case { double value; int digits; const char* text; } cases[] = {
        {100000, 0, "100000"},
        {0.5, 0, "0.5"},
        {0.1 + 0.2, 0, "0.30000000000000004"},
        {123456789012345, 0, "123456789012345"},
        {1e15, 0, "1e+15"},
        {1e20, 0, "1e+20"},
        {0.0001, 0, "0.0001"},
        {0.00001, 0, "1e-05"},
        {-1.5e-7, 0, "-1.5e-07"},
        {0, 0, "0"},
        {-250, 0, "-250"},
        {100000, 15, "100000"},
        {0.1 + 0.2, 15, "0.3"},
        {1e20, 15, "1e+20"},
        {0.00001, 15, "1e-05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DoubleText(c.value, c.digits), c.text);
        if (c.digits == 0) EXPECT_EQ(ParseValueText(c.text, FieldType::Float).d, c.value);
    }
}

TEST(ParseValueText, RefusesTextThatDoesNotFit)
{
    struct Case { const char* text; FieldType type; const char* message; } cases[] = {
        {"2019-02-30", FieldType::Date, "'2019-02-30' is not a valid date (YYYY-MM-DD)"},
        {"25:00", FieldType::Time, "'25:00' is not a valid time (HH:MM:SS)"},
        {"32768", FieldType::Smallint, "'32768' is not a valid small whole number"},
        {"12x", FieldType::Integer, "'12x' is not a valid whole number"},
        {"1.2.3", FieldType::BCD, "'1.2.3' is not a valid number"},
        {"maybe", FieldType::Boolean, "'maybe' is not a valid logical value (True or False)"},
        {"abc", FieldType::Graphic, "Values of this field type cannot be typed in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseValueText(c.text, c.type);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// One rule for an index's field list wherever it is split: names between ';', no empty names.
TEST(SplitIndexFields, NamesBetweenSemicolons)
{
    const struct {
        const char* fields;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"CODE", {"CODE"}},
        {"CODE;NAME", {"CODE", "NAME"}},
        {"CODE;", {"CODE"}},
        {";CODE;;NAME", {"CODE", "NAME"}},
        {"FIRST NAME;Ünit", {"FIRST NAME", "Ünit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(orvanta::engine::SplitIndexFields(c.fields), c.names);
    }
}

// The one decimal rounding the writers and the sync share: half away from zero, exact in any
// number of digits, carrying into a new leading digit.
TEST(RoundDecimalDigits, HalfAwayFromZeroWithCarry)
{
    const struct {
        const char *whole, *frac;
        std::size_t places;
        const char* digits;
    } cases[] = {
        {"1", "25", 1, "13"},       {"1", "24", 1, "12"},    {"9", "95", 1, "100"},
        {"99", "5", 0, "100"},      {"", "5", 0, "1"},       {"", "4", 0, ""},
        {"0", "049", 2, "005"},     {"12", "", 2, "1200"},   {"3", "1", 3, "3100"},
        {"123456789012345678901234567890", "99", 1, "1234567890123456789012345678910"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.whole) + "." + c.frac + " to " + std::to_string(c.places));
        EXPECT_EQ(orvanta::engine::RoundDecimalDigits(c.whole, c.frac, c.places), c.digits);
    }
}
