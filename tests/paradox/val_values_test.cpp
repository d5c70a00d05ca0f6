// .VAL check values and field matching, on small .VAL files built here for a table whose fields
// were restructured: the persistent field numbers have a gap and the .VAL lists the fields in
// another order than the table header does.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/paradox/layouts.h"
#include "engine/paradox/val_file.h"

using namespace orvanta::engine;
using namespace orvanta::engine::paradox;

namespace {

struct Field { std::uint8_t code, size; const char* name; std::uint16_t number; };

// Table fields in header order, with persistent numbers 1, 2, 5, 6, 7, 8, 9 (3 and 4 were dropped).
const Field kTable[] = {
    {0x04, 4, "ID", 1}, {0x02, 4, "Born", 2}, {0x14, 4, "Alarm", 5},
    {0x15, 8, "Stamp", 6}, {0x06, 8, "Year", 7}, {0x01, 8, "Code", 8}, {0x09, 1, "Paid", 9},
};

FileHeader TableHeader()
{
    FileHeader h;
    h.storedName = "t.db";
    h.path = "mem:t.db";
    h.fileType = kUnkeyedTable;
    h.version = 11;
    h.codePage = 1252;
    h.changeCount2 = 7;
    h.hasFieldNumbers = true;
    std::uint16_t offset = 0;
    for (const auto& f : kTable) {
        FieldSpec s;
        s.code = f.code;
        s.sizeByte = f.size;
        s.storage = FieldStorage(f.code, f.size);
        s.offset = offset;
        s.number = f.number;
        s.name = f.name;
        offset = static_cast<std::uint16_t>(offset + s.storage);
        h.fields.push_back(s);
    }
    return h;
}

Bytes Be(std::uint64_t v, int n)
{
    Bytes b(n);
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<std::uint8_t>(v);
    return b;
}
Bytes StoredInt(std::int32_t v) { return Be(std::uint32_t(v) ^ 0x80000000u, 4); }
Bytes StoredDouble(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    bits = d >= 0 ? bits | 0x8000000000000000ull : ~bits;
    return Be(bits, 8);
}

struct Entry {
    std::uint8_t footerIndex;
    bool required;
    std::vector<Bytes> minMaxDefault;  // empty Bytes = absent
};

// A 4.0+ .VAL whose footer lists the table's fields in the order Year, Born, Code, Alarm, Stamp, ID, Paid;
// the footer names "Born" "Geboren" to show that numbers, not names, decide.
Bytes BuildVal(const std::vector<Entry>& entries)
{
    Bytes v(0x35, 0);
    v[0] = 7;
    v[1] = 11;
    v[2] = static_cast<std::uint8_t>(entries.size());
    for (const auto& e : entries) {
        Bytes fixed(0x1C, 0);
        fixed[0] = e.footerIndex;
        fixed[2] = e.required ? 1 : 0;
        for (std::size_t k = 0; k < 3; ++k)
            if (k < e.minMaxDefault.size() && !e.minMaxDefault[k].empty()) PutU32le(fixed.data() + 0x0C + 4 * k, 0x1234);
        v.insert(v.end(), fixed.begin(), fixed.end());
        for (const auto& b : e.minMaxDefault) v.insert(v.end(), b.begin(), b.end());
    }
    PutU32le(v.data() + 9, static_cast<std::uint32_t>(v.size()));
    const std::size_t order[] = {4, 1, 5, 2, 3, 0, 6};
    const std::size_t n = std::size(order);
    v.push_back(static_cast<std::uint8_t>(n));
    v.push_back(0);
    v.insert(v.end(), 4, 0);
    for (auto i : order) {
        v.push_back(static_cast<std::uint8_t>(kTable[i].number));
        v.push_back(0);
    }
    for (auto i : order) {
        v.push_back(kTable[i].code);
        v.push_back(kTable[i].size);
    }
    v.insert(v.end(), 79, 0);
    for (auto i : order) {
        std::string name = i == 1 ? "Geboren" : kTable[i].name;
        v.insert(v.end(), name.begin(), name.end());
        v.push_back(0);
    }
    return v;
}

TableSchema Parse(const Bytes& val)
{
    TableSchema s;
    ParseValFile(val, "mem:t.val", TableHeader(), s);
    return s;
}

ValueArea Area(std::initializer_list<std::uint8_t> head)
{
    ValueArea a{};
    std::copy(head.begin(), head.end(), a.begin());
    return a;
}

}  // namespace

TEST(ParadoxValValues, ChecksLandOnTheirFieldsWithValuesInLogicalForm)
{
    const Bytes none;
    Bytes alpha(8, 0);
    std::memcpy(alpha.data(), "AB\xE9", 3);  // cp1252 e-acute
    double year1900 = 1900, year1999 = 1999;
    ValueArea min1900{}, max1999{};
    std::memcpy(min1900.data(), &year1900, 8);
    std::memcpy(max1999.data(), &year1999, 8);
    ValueArea day{};
    PutU32le(day.data(), static_cast<std::uint32_t>(DayNumber(2018, 1, 1)));
    ValueArea noon{};
    PutU32le(noon.data(), 12u * 3600 * 1000);

    struct Case {
        const char* what; Entry entry; std::uint16_t fieldNumber;
        bool hasMin, hasMax, hasDefault; ValueArea min, max, def;
    } cases[] = {
        {"Number range", {0, false, {StoredDouble(1900), StoredDouble(1999)}}, 5, true, true, false, min1900, max1999, {}},
        {"Date default, renamed in the footer", {1, true, {none, none, StoredInt(int(DayNumber(2018, 1, 1)))}}, 2,
         false, false, true, {}, {}, day},
        {"Alpha default in the table code page", {2, false, {none, none, alpha}}, 6, false, false, true, {}, {},
         Area({'A', 'B', 0xC3, 0xA9})},
        {"Time default", {3, false, {none, none, StoredInt(12 * 3600 * 1000)}}, 3, false, false, true, {}, {}, noon},
        // Stored zeros under a set default marker: TODAY / NOW.
        {"Date TODAY", {1, false, {none, none, Bytes(4, 0)}}, 2, false, false, true, {}, {}, Area({0, 0, 0, 0x80})},
        {"Time NOW", {3, false, {none, none, Bytes(4, 0)}}, 3, false, false, true, {}, {}, Area({0, 0, 0, 0x80})},
        {"DateTime NOW", {4, false, {none, none, Bytes(8, 0)}}, 4, false, false, true, {}, {},
         Area({0, 0, 0, 0, 0, 0, 0, 0x80})},
        {"Integer minimum below zero", {5, true, {StoredInt(-5)}}, 1, true, false, false,
         Area({0xFB, 0xFF, 0xFF, 0xFF}), {}, {}},
        // Blank value bytes (all zero in Paradox) under a set default marker: a default that
        // leaves the field empty, not 0 or False.
        {"Number default left blank", {0, false, {none, none, Bytes(8, 0)}}, 5, false, false, true, {}, {},
         BlankDefaultArea()},
        {"Integer default left blank", {5, false, {none, none, Bytes(4, 0)}}, 1, false, false, true, {}, {},
         BlankDefaultArea()},
        {"Logical default left blank", {6, false, {none, none, Bytes(1, 0)}}, 7, false, false, true, {}, {},
         BlankDefaultArea()},
        {"Alpha default left blank", {2, false, {none, none, Bytes(8, 0)}}, 6, false, false, true, {}, {},
         BlankDefaultArea()},
        {"Logical default False", {6, false, {none, none, Bytes{0x80}}}, 7, false, false, true, {}, {}, Area({0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableSchema s = Parse(BuildVal({c.entry}));
        ASSERT_EQ(s.checks.size(), 1u);
        const ValCheckDesc& d = s.checks[0];
        EXPECT_EQ(d.fieldNumber, c.fieldNumber);
        EXPECT_EQ(d.required, c.entry.required);
        EXPECT_EQ(d.hasMin, c.hasMin);
        EXPECT_EQ(d.hasMax, c.hasMax);
        EXPECT_EQ(d.hasDefault, c.hasDefault);
        EXPECT_EQ(d.minValue, c.min);
        EXPECT_EQ(d.maxValue, c.max);
        EXPECT_EQ(d.defaultValue, c.def);
    }
    ValueArea today = Parse(BuildVal({{1, false, {none, none, Bytes(4, 0)}}})).checks[0].defaultValue;
    EXPECT_TRUE(AreaIsTodayNow(today, FieldType::Date));
}

TEST(ParadoxValValues, OldLayoutIndexesTheTableFieldsDirectly)
{
    // Paradox 3.x files have no footer: the entry's index is the table's own field order, and the
    // header words that 4.0+ files use as offsets hold stale memory.
    Bytes v(0x35, 0xCD);
    v[0] = 7;
    v[1] = 1;
    v[2] = 1;
    Bytes entry(0x1C, 0);
    entry[0] = 4;  // Year
    entry[2] = 1;
    PutU32le(entry.data() + 0x0C, 1);
    v.insert(v.end(), entry.begin(), entry.end());
    Bytes min = StoredDouble(1900);
    v.insert(v.end(), min.begin(), min.end());
    TableSchema s = Parse(v);
    ASSERT_EQ(s.checks.size(), 1u);
    EXPECT_EQ(s.checks[0].fieldNumber, 5);
    EXPECT_TRUE(s.checks[0].required);
    EXPECT_TRUE(s.checks[0].hasMin);
    EXPECT_EQ(ValueFromArea(s.checks[0].minValue, FieldType::Float), Value::dbl(1900));
    EXPECT_TRUE(s.constraints.empty());
}

TEST(ParadoxValValues, FooterIndexBeyondItsFieldsIsDamaged)
{
    try {
        Parse(BuildVal({{7, true, {}}}));
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Damaged);
        EXPECT_STREQ(e.what(), "Damaged validity check file (field number 8 not in the table at offset 0x35): mem:t.val");
    }
}
