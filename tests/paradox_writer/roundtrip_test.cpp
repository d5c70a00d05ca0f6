// Tables written by the writer and read back through the engine's own reader give back the
// definition and the records they were written from.
#include <algorithm>

#include "engine/storage/file_source.h"
#include "engine/model/table_file.h"
#include "engine/base/text_codec.h"
#include "engine/opener/table_opener.h"
#include "tests/paradox_writer/writer_fixture.h"

namespace pxtest {
namespace {

std::unique_ptr<TableFile> Open(const TempDir& dir, const std::string& name)
{
    return OpenTableFile(std::make_shared<DirectorySource>(dir.path()), name);
}

Value Blob(const std::string& data)
{
    BlobRef r;
    r.size = data.size();
    r.inlineData.assign(data.begin(), data.end());
    return Value::blobValue(r);
}

std::string Pattern(std::size_t n, char seed)
{
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = char('!' + (seed + i * 7) % 90);
    return s;
}

// What the reader should give for a value written as `v` into a field of `type`.
void ExpectSameValue(TableFile& t, std::size_t field, char type, const Value& written, const Value& read)
{
    if (type == 'M' || type == 'F' || type == 'B' || type == 'O' || type == 'G') {
        Bytes data = t.blobData(field, read);
        std::string expected = written.kind == Value::Kind::Text ? written.text
                               : written.kind == Value::Kind::Blob
                                   ? std::string(written.blob.inlineData.begin(), written.blob.inlineData.end())
                                   : std::string();
        EXPECT_EQ(std::string(data.begin(), data.end()), expected);
        return;
    }
    if (type == 'Y' && written.kind == Value::Kind::Bytes) {
        Bytes padded = written.raw;
        padded.resize(read.raw.size(), 0);
        EXPECT_EQ(read.kind, Value::Kind::Bytes);
        EXPECT_EQ(read.raw, padded);
        return;
    }
    EXPECT_TRUE(read == written) << "kind " << int(read.kind) << " i " << read.i << " d " << read.d << " text '"
                                 << read.text << "'";
}

TEST(ParadoxRoundTrip, EveryFieldTypeAtEveryLevel)
{
    const std::vector<FieldSpec> all = {
        F("Alpha", 'A', 20), F("Date", 'D'),     F("Short", 'S'),     F("Money", '$'),  F("Number", 'N'),
        F("Memo", 'M', 10),  F("Binary", 'B', 0), F("Formatted", 'F', 20), F("Ole", 'O', 0), F("Graphic", 'G', 10),
        F("Long", 'I'),      F("Logical", 'L'),  F("Time", 'T'),      F("Stamp", '@'),  F("Auto", '+'),
        F("Bcd", '#', 2),    F("Raw", 'Y', 8),
    };
    const std::string big = Pattern(5000, 3);  // past the small-BLOb threshold: a block of its own
    auto rowValue = [&](char type, int row) -> Value {
        const bool blank = row == 1;
        if (blank && type != '+') return Value::null();
        switch (type) {
        case 'A': return Value::string(row == 0 ? "Zürich" : "-");
        case 'D': return Value::date(row == 0 ? 736695 : 1);
        case 'S': return Value::integer(row == 0 ? 32767 : -32767);
        case '$': return Value::dbl(row == 0 ? 12.5 : -0.01);
        case 'N': return Value::dbl(row == 0 ? 3.25e300 : -1e-300);
        case 'M': return Value::string(row == 0 ? "short" : Pattern(700, 1));
        case 'B': return Blob(row == 0 ? big : std::string("\x00\x01\x02", 3));
        case 'F': return Value::string(row == 0 ? Pattern(19, 2) : Pattern(21, 4));
        case 'O': return Blob(Pattern(11, 5));
        case 'G': return Blob(row == 0 ? std::string("BM") + Pattern(30, 6) : big);
        case 'I': return Value::integer(row == 0 ? 2147483647 : -2147483647);
        case 'L': return Value::boolean(row == 0);
        case 'T': return Value::time(row == 0 ? 86399999 : 0);
        case '@': return Value::dateTime(row == 0 ? 63716202001000.0 : 86400000.0);
        case '+': return row == 1 ? Value::null() : Value::integer(row == 0 ? 7 : 9);
        case '#': return Value::decimal(row == 0 ? "1234567890.12" : "-0.05");
        case 'Y': return Value::bytes(row == 0 ? Bytes{1, 2, 3} : Bytes{0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0});
        }
        return Value::null();
    };
    // 3.x headers store no code page: their text is read in the database's, CP437 by default.
    struct Level {
        TableFormat format;
        const char* name;
        const char* reported;
        const char* types;
        const char* codePage;
    } levels[] = {{TableFormat::Paradox3, "level30.db", "Paradox 3.0", "ADS$N", "CP437"},
                  {TableFormat::Paradox35, "level35.db", "Paradox 3.5", "ADS$N", "CP437"},
                  {TableFormat::Paradox4, "level4.db", "Paradox 4", "ADS$NMBFOG", "CP1252"},
                  {TableFormat::Paradox5, "level5.db", "Paradox 5", "", "CP1252"},
                  {TableFormat::Paradox7, "level7.db", "Paradox 7", "", "CP1252"}};
    for (const auto& level : levels) {
        SCOPED_TRACE(level.name);
        std::vector<FieldSpec> fields;
        for (const auto& f : all)
            if (!*level.types || std::string(level.types).find(f.type) != std::string::npos) fields.push_back(f);
        TableData t{Def(level.format, level.name, fields), {}};
        t.definition.codePage = level.codePage;
        for (int row = 0; row < 3; ++row) {
            Record r;
            for (const auto& f : fields) r.push_back(rowValue(f.type, row));
            t.records.push_back(r);
        }
        TempDir dir;
        WriteTables(dir.path(), {t});
        auto file = Open(dir, level.name);
        const TableSchema& s = file->schema();
        EXPECT_EQ(s.format, level.reported);
        EXPECT_EQ(s.codePage, level.codePage);
        ASSERT_EQ(s.fields.size(), fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            SCOPED_TRACE(fields[i].name);
            EXPECT_EQ(s.fields[i].name, fields[i].name);
            EXPECT_EQ(s.fields[i].physType, fields[i].type);
            EXPECT_EQ(s.fields[i].size, fields[i].size);
        }
        ASSERT_EQ(file->rowCount(), 3u);
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE("row " + std::to_string(row + 1));
            Record got = file->readRow(std::uint64_t(row));
            for (std::size_t i = 0; i < fields.size(); ++i) {
                SCOPED_TRACE(fields[i].name);
                Value want = rowValue(fields[i].type, row);
                if (fields[i].type == '+' && want.isNull()) want = Value::integer(10);  // after 7 and 9
                if (fields[i].type == '#' && !want.isNull()) want.text = row == 0 ? "1234567890.12" : "-0.05";
                ExpectSameValue(*file, i, fields[i].type, want, got[i]);
            }
        }
    }
}

TEST(ParadoxRoundTrip, KeyShapesGiveRowsInKeyOrder)
{
    using Rows = std::vector<std::pair<std::string, std::int64_t>>;
    struct Case {
        const char* name;
        int keyFields;
        Rows given, expected;  // expected: cursor order
    } cases[] = {
        {"no key keeps the given order", 0, {{"b", 2}, {"a", 9}, {"b", 1}, {"a", -3}}, {{"b", 2}, {"a", 9}, {"b", 1}, {"a", -3}}},
        {"one key field", 1, {{"b", 2}, {"d", -3}, {"c", 1}, {"a", 9}}, {{"a", 9}, {"b", 2}, {"c", 1}, {"d", -3}}},
        // Negative numbers sort before positive ones: the sign bit is flipped on disk.
        {"two key fields", 2, {{"b", 2}, {"a", 9}, {"b", 1}, {"a", -3}}, {{"a", -3}, {"a", 9}, {"b", 1}, {"b", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableData t{Def(TableFormat::Paradox7, "keys.db", {F("Name", 'A', 5), F("N", 'I'), F("Note", 'A', 3)}, c.keyFields),
                    {}};
        for (const auto& [name, n] : c.given) t.records.push_back({Value::string(name), Value::integer(n), Value::null()});
        TempDir dir;
        WriteTables(dir.path(), {t});
        auto file = Open(dir, "keys.db");
        const TableSchema& s = file->schema();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.fields[std::size_t(i)].keyField, i < c.keyFields) << i;
        if (c.keyFields > 0) {
            ASSERT_FALSE(s.indexes.empty());
            EXPECT_EQ(s.indexes[0].fields, c.keyFields == 1 ? "Name" : "Name;N");
            EXPECT_EQ(s.indexes[0].options, ixPrimary | ixUnique);
            EXPECT_EQ(s.indexes[0].fileName, "keys.px");
        } else {
            EXPECT_TRUE(s.indexes.empty());
        }
        ASSERT_EQ(file->rowCount(), 4u);
        for (std::size_t r = 0; r < 4; ++r) {
            Record got = file->readRow(r);
            EXPECT_EQ(got[0].text, c.expected[r].first) << r;
            EXPECT_EQ(got[1].i, c.expected[r].second) << r;
        }
    }
}

TEST(ParadoxRoundTrip, ManyRowsSpanBlocksAndKeepKeyOrder)
{
    // 255-byte keys: 8 records per block and 7 index entries per .PX block, so 400 rows need
    // 50 data blocks and a .PX of two levels.
    TableData t{Def(TableFormat::Paradox7, "wide.db", {F("Key", 'A', 255)}, 1), {}};
    for (int i = 399; i >= 0; --i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", i);
        t.records.push_back({Value::string(buf)});
    }
    TempDir dir;
    WriteTables(dir.path(), {t});
    auto file = Open(dir, "wide.db");
    ASSERT_EQ(file->rowCount(), 400u);
    for (std::uint64_t r = 0; r < 400; r += 57) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", int(r));
        EXPECT_EQ(file->readRow(r)[0].text, buf);
    }
    Bytes px = ReadFile(dir.file("wide.px"));
    EXPECT_EQ(px[0x20], 3) << "levels";  // 50 entries -> 8 blocks -> 2 blocks -> root
    const std::uint16_t root = U16(px, 0x1E);
    EXPECT_EQ(root, U16(px, 0x0C)) << "the root is the last block written";
    // The root's entries point at the blocks below and add up their record counts.
    const std::size_t at = 0x800 + (root - 1) * 2048;
    const std::size_t entries = U16(px, at + 4) / 261 + 1;
    std::uint32_t total = 0;
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t entry = at + 6 + e * 261;
        total += ((px[entry + 257] << 8) | px[entry + 258]) ^ 0x8000;
    }
    EXPECT_EQ(total, 400u);
}

TEST(ParadoxRoundTrip, SecondaryIndexOptions)
{
    TableData t{Def(TableFormat::Paradox7, "people.db",
                    {F("Id", 'I'), F("Name", 'A', 20), F("City", 'A', 20), F("Born", 'D')}, 1),
                {{Value::integer(1), Value::string("bob"), Value::string("Oslo"), Value::date(700000)},
                 {Value::integer(2), Value::string("Alice"), Value::string("oslo"), Value::date(710000)},
                 {Value::integer(3), Value::string("carl"), Value::null(), Value::null()}}};
    t.definition.indexes = {
        {"", {"Born"}, "", false, false, false, true},
        {"ByName", {"Name"}, "", false, false, false, true},
        {"NameCity", {"Name", "City"}, "", false, false, true, true},
        {"Jüngste", {"Born"}, "", false, true, false, false},
        {"OneName", {"Name"}, "", true, false, false, true},
    };
    TempDir dir;
    WriteTables(dir.path(), {t});
    auto file = Open(dir, "people.db");
    struct Expected {
        std::string name, fields;
        std::uint16_t options;
        bool maintained;
        std::string fileName;
    } expected[] = {
        {"Born", "Born", 0, true, "people.x04"},
        {"ByName", "Name", 0, true, "people.xg0"},
        {"NameCity", "Name;City", ixCaseInsensitive, true, "people.xg1"},
        {"Jüngste", "Born", ixDescending, false, "people.xg2"},
        {"OneName", "Name", ixUnique, true, "people.xg3"},
    };
    const auto& idx = file->schema().indexes;
    ASSERT_EQ(idx.size(), 6u);  // the primary index first
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(idx[i + 1].name, expected[i].name);
        EXPECT_EQ(idx[i + 1].fields, expected[i].fields);
        EXPECT_EQ(idx[i + 1].options, expected[i].options);
        EXPECT_EQ(idx[i + 1].maintained, expected[i].maintained);
        EXPECT_EQ(idx[i + 1].fileName, expected[i].fileName);
    }

    // Entries in index order: case folded for NameCity, newest first for Jüngste.
    auto firstKeys = [&](const std::string& x, std::size_t keyOffset, std::size_t len) {
        Bytes b = ReadFile(dir.file(x));
        std::vector<std::string> keys;
        const std::size_t size = U16(b, 0), n = U32(b, 6);
        for (std::size_t r = 0; r < n; ++r)
            keys.emplace_back(reinterpret_cast<const char*>(&b[0x800 + 6 + r * size + keyOffset]), len);
        return keys;
    };
    auto names = firstKeys("people.xg1", 0, 5);
    for (auto& s : names) s = s.c_str();
    EXPECT_EQ(names, (std::vector<std::string>{"Alice", "bob", "carl"}));
    auto ids = firstKeys("people.xg2", 4, 4);  // Born, then the key Id
    std::vector<int> order;
    for (auto& s : ids) order.push_back(std::uint8_t(s[3]));
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));  // 710000, 700000, blank
}

TEST(ParadoxRoundTrip, ValidityChecksOfEveryKind)
{
    TableData t{Def(TableFormat::Paradox7, "checked.db",
                    {F("Id", 'I'), F("Name", 'A', 10), F("Price", '$'), F("Due", 'D'), F("At", 'T'), F("Note", 'M', 5)},
                    1),
                {}};
    t.definition.checks = {
        {"Name", true, {}, {}, {}, false, "!*@"},
        {"Price", false, Value::dbl(0.5), Value::dbl(99.75), Value::dbl(10), false, ""},
        {"Due", false, Value::date(730000), {}, {}, true, ""},
        {"At", false, {}, Value::time(3600000), {}, false, ""},
        {"Note", true, {}, {}, {}, false, ""},
        {"Id", false, {}, {}, Value::integer(42), false, "###"},
    };
    TempDir dir;
    WriteTables(dir.path(), {t});
    auto file = Open(dir, "checked.db");
    const TableSchema& s = file->schema();
    ASSERT_EQ(s.checks.size(), 6u);
    struct Expected {
        std::uint16_t field;
        bool required, hasMin, hasMax, hasDefault;
        Value min, max, def;
        std::string picture;
        bool todayNow = false;
    } expected[] = {
        {2, true, false, false, false, {}, {}, {}, "!*@"},
        {3, false, true, true, true, Value::dbl(0.5), Value::dbl(99.75), Value::dbl(10), ""},
        {4, false, true, false, true, Value::date(730000), {}, {}, "", true},
        {5, false, false, true, false, {}, Value::time(3600000), {}, ""},
        {6, true, false, false, false, {}, {}, {}, ""},
        {1, false, false, false, true, {}, {}, Value::integer(42), "###"},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        const ValCheckDesc& d = s.checks[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.field);
        const FieldType type = s.fields[e.field - 1].type;
        EXPECT_EQ(d.fieldNumber, e.field);
        EXPECT_EQ(d.required, e.required);
        EXPECT_EQ(d.hasMin, e.hasMin);
        EXPECT_EQ(d.hasMax, e.hasMax);
        EXPECT_EQ(d.hasDefault, e.hasDefault);
        EXPECT_EQ(d.picture, e.picture);
        if (e.hasMin) {
            EXPECT_TRUE(ValueFromArea(d.minValue, type) == e.min);
        }
        if (e.hasMax) {
            EXPECT_TRUE(ValueFromArea(d.maxValue, type) == e.max);
        }
        if (e.todayNow) {
            EXPECT_TRUE(AreaIsTodayNow(d.defaultValue, type));
        } else if (e.hasDefault) {
            EXPECT_TRUE(ValueFromArea(d.defaultValue, type) == e.def);
        }
    }
    EXPECT_TRUE(s.fields[1].required);
    EXPECT_FALSE(s.fields[2].required);
}

TEST(ParadoxRoundTrip, LinksSeenFromBothEnds)
{
    TableData master{Def(TableFormat::Paradox7, "Orders.DB", {F("Year", 'S'), F("No", 'I'), F("Client", 'A', 30)}, 2),
                     {{Value::integer(2024), Value::integer(1), Value::string("X")}}};
    TableData lines{Def(TableFormat::Paradox7, "Lines.DB",
                        {F("Line", '+'), F("OrdYear", 'S'), F("OrdNo", 'I'), F("Item", 'A', 10)}, 1),
                    {{Value::null(), Value::integer(2024), Value::integer(1), Value::string("pen")}}};
    lines.definition.refInts.push_back({"LineOrder", "orders.db", {"OrdYear", "OrdNo"}, {}, true, false});
    TableData notes{Def(TableFormat::Paradox7, "Notes.DB", {F("Id", 'I'), F("Year", 'S')}, 1), {}};
    notes.definition.refInts.push_back({"Notizjahr ü", "Orders.DB", {"Year"}, {"Year"}, false, false});
    TempDir dir;
    WriteTables(dir.path(), {master, lines, notes});

    auto linesFile = Open(dir, "Lines.DB");
    const auto& lc = linesFile->schema().constraints;
    ASSERT_EQ(lc.size(), 1u);
    EXPECT_EQ(lc[0].name, "LineOrder");
    EXPECT_EQ(lc[0].kind, rintDependent);
    EXPECT_EQ(lc[0].otherTable, "Orders.DB");
    EXPECT_EQ(lc[0].modifyRule, rintCascade);
    ASSERT_EQ(lc[0].fieldCount, 2);
    EXPECT_EQ(lc[0].thisFields[0], 2);
    EXPECT_EQ(lc[0].thisFields[1], 3);
    EXPECT_EQ(lc[0].otherFields[0], 1);
    EXPECT_EQ(lc[0].otherFields[1], 2);
    // The link's index was created with it, named after the link.
    const auto& li = linesFile->schema().indexes;
    ASSERT_EQ(li.size(), 2u);
    EXPECT_EQ(li[1].name, "LineOrder");
    EXPECT_EQ(li[1].fields, "OrdYear;OrdNo");
    EXPECT_EQ(li[1].fileName, "Lines.XG0");
    EXPECT_TRUE(li[1].maintained);

    auto notesFile = Open(dir, "Notes.DB");
    ASSERT_EQ(notesFile->schema().indexes.size(), 2u);
    EXPECT_EQ(notesFile->schema().indexes[1].fileName, "Notes.X02");
    EXPECT_EQ(notesFile->schema().constraints.at(0).modifyRule, rintRestrict);

    auto masterFile = Open(dir, "Orders.DB");
    const auto& mc = masterFile->schema().constraints;
    ASSERT_EQ(mc.size(), 2u);
    EXPECT_EQ(mc[0].name, "LineOrder");
    EXPECT_EQ(mc[0].kind, rintMaster);
    EXPECT_EQ(mc[0].otherTable, "Lines.DB");
    EXPECT_EQ(mc[0].modifyRule, rintCascade);
    EXPECT_EQ(mc[0].otherFields[0], 2);
    EXPECT_EQ(mc[0].otherFields[1], 3);
    EXPECT_EQ(mc[1].name, "Notizjahr ü");
    EXPECT_EQ(mc[1].otherTable, "Notes.DB");
    EXPECT_EQ(mc[1].modifyRule, rintRestrict);
    EXPECT_EQ(mc[1].otherFields[0], 2);
    EXPECT_TRUE(masterFile->schema().checks.empty());
    EXPECT_EQ(masterFile->readRow(0)[2].text, "X");
}

// Paradox 3.x tables keep their key, their single-field indexes (maintained or not) and their
// validity checks in the old .VAL layout; an encrypted table reads as its plain copy does, and
// reports itself encrypted.
TEST(ParadoxRoundTrip, DosLevelsAndEncryptedTablesReadBack)
{
    struct Case {
        const char* name;
        TableFormat format;
        const char* reported;
        int keyFields;
        std::uint32_t encryption;
    } cases[] = {
        {"3.0 keyed", TableFormat::Paradox3, "Paradox 3.0", 1, 0},
        {"3.5 unkeyed, encrypted", TableFormat::Paradox35, "Paradox 3.5", 0, 0x00C0FFEE},
        {"3.5 two-field key, encrypted", TableFormat::Paradox35, "Paradox 3.5", 2, 0x12345678},
        {"5 keyed, encrypted", TableFormat::Paradox5, "Paradox 5", 1, 0x0BADF00D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableData t{Def(c.format, "dos.db", {F("Code", 'A', 6), F("Part", 'S'), F("Price", 'N'), F("Due", 'D')}, c.keyFields),
                    {}};
        t.definition.codePage = "CP437";
        t.definition.storage.encryption = c.encryption;
        t.definition.indexes = {{"", {"Price"}, "", false, false, false, c.keyFields > 0},
                                {"", {"Due"}, "", false, false, false, false}};
        t.definition.checks = {{"Price", false, Value::dbl(0), Value::dbl(1000), Value::dbl(1), false, "#[#][#].##"},
                               {"Code", true, {}, {}, {}, false, ""}};
        for (int i = 0; i < 120; ++i)
            t.records.push_back({Value::string("C" + std::to_string(119 - i)), Value::integer(i % 2), Value::dbl(i * 1.5),
                                 i % 7 ? Value::date(730000 + i) : Value::null()});
        TempDir dir;
        WriteTables(dir.path(), {t});
        auto file = Open(dir, "dos.db");
        const TableSchema& s = file->schema();
        EXPECT_EQ(s.format, c.reported);
        EXPECT_EQ(s.encrypted, c.encryption != 0);
        EXPECT_EQ(file->storageProperties().encryption, c.encryption);
        // Primary index, then .X03 and .X04 in file order.
        ASSERT_EQ(s.indexes.size(), c.keyFields ? 3u : 2u);
        const IndexDef& price = s.indexes[c.keyFields ? 1 : 0];
        const IndexDef& due = s.indexes[c.keyFields ? 2 : 1];
        EXPECT_EQ(price.fileName, "dos.x03");
        EXPECT_EQ(price.fields, "Price");
        EXPECT_EQ(price.maintained, c.keyFields > 0);
        EXPECT_EQ(due.fileName, "dos.x04");
        EXPECT_FALSE(due.maintained);
        ASSERT_EQ(s.checks.size(), 2u);
        EXPECT_EQ(s.checks[0].fieldNumber, 3);
        EXPECT_TRUE(s.checks[0].hasMin && s.checks[0].hasMax && s.checks[0].hasDefault);
        EXPECT_TRUE(ValueFromArea(s.checks[0].maxValue, FieldType::Float) == Value::dbl(1000));
        EXPECT_EQ(s.checks[0].picture, "#[#][#].##");
        EXPECT_EQ(s.checks[1].fieldNumber, 1);
        EXPECT_TRUE(s.checks[1].required);
        ASSERT_EQ(file->rowCount(), 120u);
        std::vector<std::string> codes;
        for (std::uint64_t r = 0; r < 120; ++r) {
            const Record row = file->readRow(r);
            const int i = 119 - std::stoi(row[0].text.substr(1));
            EXPECT_EQ(row[1].i, i % 2);
            EXPECT_EQ(row[2].d, i * 1.5);
            EXPECT_TRUE(row[3] == (i % 7 ? Value::date(730000 + i) : Value::null()));
            codes.push_back(row[0].text);
        }
        std::vector<std::string> sorted = codes;
        std::sort(sorted.begin(), sorted.end());
        if (c.keyFields > 0) {
            EXPECT_EQ(codes, sorted);
        }
    }
}

// A 3.x header keeps its sort order as the byte alone; the same table written at level 4 names it
// (the sync raises B's level this way) and its keys keep the order the byte meant.
TEST(ParadoxRoundTrip, DosSortOrderByteIsNamedAtLaterLevels)
{
    struct Case {
        std::uint8_t byte;
        const char* id;
        std::vector<std::string> order;
    } cases[] = {{0x00, "ascii", {"B", "C1", "a"}}, {0xB7, "intl", {"a", "B", "C1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TableData t{Def(TableFormat::Paradox35, "dos.db", {F("Code", 'A', 6)}, 1), {}};
        t.definition.codePage = "CP437";
        t.definition.storage.sortOrder = SortOrderSpec{"", c.byte};
        for (const char* code : {"C1", "a", "B"}) t.records.push_back({Value::string(code)});
        auto rowsOf = [](TableFile& f) {
            std::vector<std::string> codes;
            for (std::uint64_t r = 0; r < f.rowCount(); ++r) codes.push_back(f.readRow(r)[0].text);
            return codes;
        };
        TempDir dos, raised;
        WriteTables(dos.path(), {t});
        auto file = Open(dos, "dos.db");
        EXPECT_TRUE(file->storageProperties().sortOrder == (SortOrderSpec{"", c.byte}));
        EXPECT_EQ(rowsOf(*file), c.order);
        t.definition.format = TableFormat::Paradox4;
        t.definition.storage = file->storageProperties();
        WriteTables(raised.path(), {t});
        auto four = Open(raised, "dos.db");
        EXPECT_TRUE(four->storageProperties().sortOrder == (SortOrderSpec{c.id, c.byte}));
        EXPECT_EQ(rowsOf(*four), c.order);
    }
}

}  // namespace
}  // namespace pxtest
