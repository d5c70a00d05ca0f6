// Keys placed in a Paradox table's own sort order, or the change refused: the order a comparison
// claims never contradicts the real files, inserts land where the table's sort order puts them
// (as pxlib reads them back), and a key this engine cannot place with certainty is refused with
// every file byte-identical, while deletes and plain updates of such records still work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/storage/file_source.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/layouts.h"
#include "engine/paradox/px_editor.h"
#include "engine/paradox/x_file.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/base/text_codec.h"
#include "engine/opener/table_opener.h"
#include "tests/engine/paradox_check.h"
#include "tests/support/pxlib_rows.h"
#include "tests/support/samples_dir.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
using namespace orvanta::engine::paradox;
namespace fs = std::filesystem;

namespace {

const char* Name(KeyOrder o)
{
    switch (o) {
    case KeyOrder::Less: return "Less";
    case KeyOrder::Equal: return "Equal";
    case KeyOrder::Greater: return "Greater";
    case KeyOrder::Unknown: return "Unknown";
    }
    return "?";
}

KeyOrder Alpha(Collation c, bool ignoreCase, const std::string& a, const std::string& b)
{
    Bytes x(10, 0), y(10, 0);
    std::copy(a.begin(), a.end(), x.begin());
    std::copy(b.begin(), b.end(), y.begin());
    return CompareAlpha(c, ignoreCase, x.data(), y.data(), 10);
}

// Every pair of neighbours in a chain of blocks (records, or one tree level's entries) is in
// the order `order` claims, or `order` does not know.
void ExpectAscending(const pxcheck::File& f, std::uint16_t first, std::size_t keyLength, const KeyComparer& order,
                     const std::string& what, int& pairs)
{
    std::vector<std::string> problems;
    const auto chain = pxcheck::Chain(f, first, problems, what);
    EXPECT_TRUE(problems.empty()) << what << ": " << (problems.empty() ? "" : problems.front());
    const Bytes* prev = nullptr;
    for (const auto& b : chain)
        for (const auto& r : b.records) {
            if (prev) {
                const KeyOrder o = order.compare(prev->data(), r.data());
                EXPECT_TRUE(o == KeyOrder::Less || o == KeyOrder::Unknown)
                    << what << ": neighbours in block " << b.number << " compare " << Name(o);
                ++pairs;
            }
            prev = &r;
        }
    (void)keyLength;
}

// Each level of the tree in `tree`, as a chain from its leftmost block.
void ExpectTreeAscending(const pxcheck::File& tree, std::size_t keyLength, const KeyComparer& order,
                         const std::string& what, int& pairs)
{
    std::uint16_t block = pxcheck::U16(tree.bytes, 0x1E);
    for (int level = tree.bytes[0x20]; level >= 1 && tree.has(block); --level) {
        ExpectAscending(tree, block, keyLength, order, what + " level " + std::to_string(level), pairs);
        block = pxcheck::Flip16(tree.block(block) + 6 + keyLength);  // the first entry's child
    }
}

// CODES.DB: CODE A10 (the key), CITY A12 (a maintained case-insensitive index ByCity, unique
// when asked), N I4.
void Write(const fs::path& dir, const std::string& codePage,
           const std::vector<std::tuple<std::string, std::string, int>>& rows, bool uniqueCity = false,
           bool cityIgnoresCase = true, const std::string& sortOrder = "")
{
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = "CODES.DB";
    t.definition.codePage = codePage;
    t.definition.fields = {{"CODE", 'A', 10, 0}, {"CITY", 'A', 12, 0}, {"N", 'I', 4, 0}};
    t.definition.keyFields = 1;
    IndexSpec byCity;
    byCity.name = "ByCity";
    byCity.fields = {"CITY"};
    byCity.caseInsensitive = cityIgnoresCase;
    byCity.maintained = true;
    byCity.unique = uniqueCity;
    t.definition.indexes = {byCity};
    if (!sortOrder.empty()) t.definition.storage.sortOrder = SortOrderSpec{sortOrder, 0};
    for (const auto& [code, city, n] : rows)
        t.records.push_back({Value::string(code), Value::string(city), Value::integer(n)});
    WriteTables(dir.string(), {t});
}

// Gives every file of CODES the sort-order ID `to` in place of `from` (as long): a table whose
// keys lie in an order this engine cannot reproduce, as Paradox leaves them, which the writer
// itself refuses to build.
void RenameSortOrder(const fs::path& dir, const std::string& from, const std::string& to)
{
    ASSERT_EQ(from.size(), to.size());
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().stem() != "CODES") continue;
        std::string bytes = orvanta::test::ReadFile(e.path());
        const std::size_t headerSize = std::uint8_t(bytes[2]) | std::uint8_t(bytes[3]) << 8;
        const std::size_t at = bytes.find(from + '\0', 0x78);
        if (at == std::string::npos || at >= headerSize) continue;
        bytes.replace(at, from.size(), to);
        std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
    }
}

// The codes as pxlib reads them, in the table's order, back in UTF-8.
std::vector<std::string> PxlibCodes(const fs::path& db, const std::string& codePage)
{
    std::vector<std::string> out;
    orvanta::test::ForEachPxlibRecord(db.string(), [&](pxdoc_t* doc, char* record) {
        const std::string raw = orvanta::test::PxlibAlpha(doc, record, 10);
        out.push_back(ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), codePage));
    });
    return out;
}

// The table's structure holds (chains, counts, trees, index entries), checked in its own order.
void ExpectSound(const fs::path& dir)
{
    DirectorySource source(dir.string());
    const FileHeader h = ReadFileHeader(source, "CODES.DB", HeaderKind::Table);
    std::vector<EditIndex> maintained;
    std::string mb;
    ASSERT_EQ(ParadoxEditRefusal(source, h, &maintained, &mb), "");
    ASSERT_EQ(maintained.size(), 1u);
    const KeyComparer primary = PrimaryKeyOrder(h);
    const KeyComparer entries = IndexOrder(h, maintained[0], true);
    auto asInt = [](const KeyComparer& k) {
        return [k](const std::uint8_t* a, const std::uint8_t* b) {
            const KeyOrder o = k.compare(a, b);
            return o == KeyOrder::Equal ? 0 : o == KeyOrder::Greater ? 1 : -1;  // Unknown: not checked
        };
    };
    pxcheck::Index ix{maintained[0].xName, maintained[0].yName, {{10, 12}}, true, {true}, asInt(entries)};
    const auto problems = pxcheck::CheckParadoxTable(dir, "CODES.DB", "CODES.PX", 10, {ix}, asInt(primary));
    EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace

// What each sort order settles, and what it leaves unknown.
TEST(ParadoxKeyOrder, RulesPerSortOrder)
{
    EXPECT_EQ(CollationOf("ascii", 0x00), Collation::Bytes);
    EXPECT_EQ(CollationOf("", 0x00), Collation::Bytes);
    for (const char* id : {"intl", "ANSII850", "DBWINUS0", "DBWINWE0"}) EXPECT_EQ(CollationOf(id, 0x4C), Collation::Western) << id;
    for (const char* id : {"nordan", "swedfin", "hun852dc", ""}) EXPECT_EQ(CollationOf(id, 0x82), Collation::Unknown) << id;

    const std::string eAcute = "\xC9lan";  // É in code page 1252
    struct Case {
        Collation c;
        bool ignoreCase;
        std::string a, b;
        KeyOrder want;
    } cases[] = {
        {Collation::Bytes, false, "AB", "aa", KeyOrder::Less},          // capitals first, by code
        {Collation::Bytes, false, "abc", "ABC", KeyOrder::Greater},
        {Collation::Bytes, false, eAcute, "Zoo", KeyOrder::Greater},     // the code page's order
        {Collation::Bytes, false, "A-1", "A1", KeyOrder::Less},
        {Collation::Bytes, true, "abc", "ABD", KeyOrder::Less},
        {Collation::Bytes, true, "abc", "ABC", KeyOrder::Equal},
        {Collation::Bytes, true, "a_", "aB", KeyOrder::Unknown},          // which way `_` folds
        {Collation::Bytes, true, eAcute, "\xE9lan", KeyOrder::Unknown},   // É and é
        {Collation::Western, false, "aa", "AB", KeyOrder::Less},         // letters ignore case
        {Collation::Western, false, "A B", "A1", KeyOrder::Less},        // blank < digit
        {Collation::Western, false, "A9", "AA", KeyOrder::Less},         // digit < letter
        {Collation::Western, false, "AB", "ABC", KeyOrder::Less},        // a prefix first
        {Collation::Western, false, "same", "same", KeyOrder::Equal},
        {Collation::Western, false, "abc", "ABC", KeyOrder::Unknown},    // case alone
        {Collation::Western, false, eAcute, "Emma", KeyOrder::Unknown},  // an accented letter
        {Collation::Western, false, "co-op", "coop", KeyOrder::Unknown}, // punctuation
        {Collation::Western, true, "abc", "ABC", KeyOrder::Equal},
        {Collation::Western, true, "ab-", "abc", KeyOrder::Unknown},
        {Collation::Unknown, false, "A", "B", KeyOrder::Unknown},
        {Collation::Unknown, false, "A", "A", KeyOrder::Equal},
    };
    for (const Case& k : cases)
        EXPECT_STREQ(Name(Alpha(k.c, k.ignoreCase, k.a, k.b)), Name(k.want))
            << int(k.c) << (k.ignoreCase ? " folded " : " ") << k.a << " vs " << k.b;

    // A tie-break part (an entry's copy of the primary key) is known only where the collation
    // and the bytes agree; numbers and descending fields as their bytes say.
    const KeyComparer tie(Collation::Western, {{3, true, false, false, true}});
    const std::uint8_t aa[3] = {'a', 'a', 0}, AB[3] = {'A', 'B', 0}, AC[3] = {'A', 'C', 0};
    EXPECT_EQ(tie.compare(aa, AB), KeyOrder::Unknown);
    EXPECT_EQ(tie.compare(AB, AC), KeyOrder::Less);
    const KeyComparer down(Collation::Unknown, {{2, false, false, true, false}});
    const std::uint8_t one[2] = {0x80, 1}, two[2] = {0x80, 2};
    EXPECT_EQ(down.compare(one, two), KeyOrder::Greater);
}

// Every keyed sample table, its .PX and every maintained secondary index: each pair of
// neighbours in the real files is in the order the comparison claims (or it does not know).
TEST(ParadoxKeyOrder, NeverContradictsTheRealFiles)
{
    int pairs = 0, tables = 0;
    for (const auto& d : fs::directory_iterator(fs::path(orvanta::test::SamplesDir()) / "paradox")) {
        if (!d.is_directory()) continue;
        DirectorySource source(d.path().string());
        for (const std::string& name : source.namesWithExtension("db")) {
            const FileHeader h = ReadFileHeader(source, name, HeaderKind::Table);
            if (!h.keyed()) continue;
            ++tables;
            std::size_t keyBytes = 0;
            for (std::size_t i = 0; i < h.keyFields; ++i) keyBytes += h.fields[i].storage;
            const KeyComparer primary = PrimaryKeyOrder(h);
            const std::string where = d.path().filename().string() + "/" + name;
            const pxcheck::File db(d.path() / name);
            ExpectAscending(db, pxcheck::U16(db.bytes, 0x0E), keyBytes, primary, where, pairs);
            if (auto px = source.find(CompanionName(name, "PX")))
                ExpectTreeAscending(pxcheck::File(d.path() / *px), keyBytes, primary, where + " .PX", pairs);
            std::vector<EditIndex> maintained;
            std::string mb;
            ParadoxEditRefusal(source, h, &maintained, &mb);
            for (const EditIndex& ix : maintained) {
                const KeyComparer entries = IndexOrder(h, ix, true);
                const pxcheck::File x(d.path() / ix.xName);
                ExpectAscending(x, pxcheck::U16(x.bytes, 0x0E), entries.length(), entries, where + " " + ix.xName, pairs);
                ExpectTreeAscending(pxcheck::File(d.path() / ix.yName), entries.length(), entries, where + " " + ix.yName,
                                    pairs);
            }
        }
    }
    EXPECT_GT(tables, 0);
    EXPECT_GT(pairs, 0);
}

// Writer-built tables in `ascii` and in an international order (ANSII850): each insert or update
// is either placed where the sort order puts it (pxlib reads the table back in that order) or
// refused with every file byte-identical.
TEST(ParadoxKeyOrder, KeysArePlacedInTheTablesOrderOrRefused)
{
    struct Change {
        std::string from;  // the code of the record updated; empty: an insert
        std::string code, city;
        const char* refusal;  // a part of the message; nullptr: placed
    };
    struct Case {
        const char* codePage;
        bool uniqueCity;
        std::vector<Change> changes;
        std::vector<std::string> order;  // the codes, as pxlib reads them afterwards
    } cases[] = {
        {"CP437", false,
         {{"", "a", "Rome", nullptr},                // after every capital: the code's order
          {"", "Élan", "Paris", nullptr},            // É (0x90) after ASCII
          {"", "c", "_Lyon", "index ByCity"},        // how `_` folds is not known
          {"", "C", "paris", nullptr},               // equal to "Paris" in ByCity (case ignored)
          {"C", "C", "_Paris", "index ByCity"},      // refused after the record was rewritten
          {"a", "A", "Rome", nullptr}},              // a key change
         {"A", "B", "C", "D", "Élan"}},
        {"CP1252", true,
         {{"", "a", "Rome", nullptr},                // before B: letters ignore case
          {"", "c", "Oslo", nullptr},
          {"", "b", "Bern", "primary key"},          // differs from B in case alone
          {"", "Élan", "Nice", "primary key"},       // an accented letter
          {"", "E", "Örebro", "index ByCity"},       // ByCity cannot place Örebro next to Oslo
          {"", "E", "ROME", "Key violation"},        // ByCity is unique and ignores case
          {"", "E-1", "Riga", nullptr},              // settled at E-1 / D
          {"", "E", "Lima", "primary key"},          // E / E-1: punctuation
          {"c", "Ç", "Oslo", "primary key"},         // a key change
          {"a", "a", "Öland", "index ByCity"},       // an indexed field's change
          {"c", "C1", "Oslo", nullptr}},
         {"a", "B", "C1", "D", "E-1"}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.codePage);
        orvanta::test::TempDir dir("orvanta-keyorder");
        Write(dir.path, t.codePage, {{"B", "Bern", 1}, {"D", "Dublin", 2}}, t.uniqueCity);
        Table table;
        table.setDatabaseName(dir.path.string());
        table.setTableName("CODES.DB");
        table.open();
        ASSERT_EQ(table.editRefusal(), "");
        for (const Change& c : t.changes) {
            SCOPED_TRACE(c.from + " -> " + c.code + ", " + c.city);
            const auto before = orvanta::test::DirectoryBytes(dir.path);
            const Record rec{Value::string(c.code), Value::string(c.city), Value::integer(9)};
            auto apply = [&] {
                if (c.from.empty()) return table.insertRow(rec);
                for (std::uint64_t i = 0; i < table.file().rowCount(); ++i)
                    if (table.file().readRow(i)[0].text == c.from) return table.updateRow(i, rec);
                FAIL() << "no record " << c.from;
            };
            if (!c.refusal) {
                EXPECT_NO_THROW(apply());
                continue;
            }
            try {
                apply();
                ADD_FAILURE() << "placed";
            } catch (const EngineError& e) {
                const std::string msg = e.what();
                EXPECT_EQ(e.kind(), ErrorKind::Invalid) << msg;
                EXPECT_NE(msg.find(c.refusal), std::string::npos) << msg;
                if (std::string(c.refusal) != "Key violation") {
                    EXPECT_NE(msg.find("CODES.DB: cannot place the key"), std::string::npos) << msg;
                    EXPECT_NE(msg.find("with certainty; nothing was written"), std::string::npos) << msg;
                }
            }
            EXPECT_TRUE(orvanta::test::DirectoryBytes(dir.path) == before) << "files changed";
        }
        EXPECT_EQ(PxlibCodes(dir.path / "CODES.DB", t.codePage), t.order);
        ExpectSound(dir.path);
    }
}

// A table whose keys hold letters this engine cannot order: changing a plain field of such a
// record and deleting such records (found by their position, across blocks) still work.
TEST(ParadoxKeyOrder, DeletesAndPlainUpdatesDoNotNeedTheOrder)
{
    orvanta::test::TempDir dir("orvanta-keyorder");
    std::vector<std::tuple<std::string, std::string, int>> rows;
    // 120 records over several data blocks: keys "É1nn" and "E1nn", cities "Öland1nn" and
    // "oland1nn", written in byte order, then given a sort order this engine knows nothing about.
    for (int i = 0; i < 120; ++i) {
        const std::string n = std::to_string(100 + i);
        rows.push_back({(i % 2 ? "É" : "E") + n, (i % 3 ? "Öland" : "oland") + n, i});
    }
    Write(dir.path, "CP1252", rows, false, false, "ascii");
    RenameSortOrder(dir.path, "ascii", "xyzzy");
    Table table;
    auto reopen = [&] {
        table.close();
        table.setDatabaseName(dir.path.string());
        table.setTableName("CODES.DB");
        table.open();
        ASSERT_EQ(table.editRefusal(), "");
    };
    reopen();
    std::multiset<std::string> model;
    for (const auto& r : rows) model.insert(std::get<0>(r));

    Record r = table.file().readRow(70);
    const std::string changed = r[0].text;
    r[2] = Value::integer(-5);
    table.updateRow(70, r);
    reopen();
    int seen = 0;
    for (std::uint64_t i = 0; i < table.file().rowCount(); ++i) {
        const Record now = table.file().readRow(i);
        if (now[0].text != changed) continue;
        EXPECT_EQ(ValueText(now[2], FieldType::Integer), "-5");
        ++seen;
    }
    EXPECT_EQ(seen, 1) << changed;
    for (int k = 0; k < 40; ++k) {
        const std::uint64_t row = std::uint64_t(k * 37 % table.file().rowCount());
        model.erase(model.find(table.file().readRow(row)[0].text));
        table.deleteRow(row);
        reopen();
    }
    const auto codes = PxlibCodes(dir.path / "CODES.DB", "CP1252");
    EXPECT_EQ(std::multiset<std::string>(codes.begin(), codes.end()), model);
    ExpectSound(dir.path);
}

TEST(ParadoxKeyOrder, TheWriterOrdersKeysInTheTablesSortOrderOrRefuses)
{
    struct Case {
        const char* what;
        const char* codePage;  // CP437 gives `ascii`, CP1252 `ANSII850`
        std::vector<std::string> codes;
        std::vector<std::string> order;  // empty: refused
    };
    const std::vector<Case> cases = {
        {"byte order in ascii", "CP437", {"apple", "Banana", "cherry"}, {"Banana", "apple", "cherry"}},
        {"case ignored in ANSII850", "CP1252", {"cherry", "Banana", "apple"}, {"apple", "Banana", "cherry"}},
        {"blank and digits before letters", "CP1252", {"b", "a b", "A1", "ab"}, {"a b", "A1", "ab", "b"}},
        {"an accented letter", "CP1252", {"Élan", "Elan"}, {}},
        {"a difference in case alone", "CP1252", {"abc", "ABC"}, {}},
        {"punctuation", "CP1252", {"a-b", "a b"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvanta::test::TempDir dir("orvanta-keyorder");
        std::vector<std::tuple<std::string, std::string, int>> rows;
        for (std::size_t i = 0; i < c.codes.size(); ++i) rows.push_back({c.codes[i], "City" + std::to_string(i), int(i)});
        if (c.order.empty()) {
            try {
                Write(dir.path, c.codePage, rows);
                ADD_FAILURE() << "written";
            } catch (const EngineError& e) {
                EXPECT_NE(std::string(e.what()).find("cannot be ordered with certainty"), std::string::npos) << e.what();
            }
            continue;
        }
        Write(dir.path, c.codePage, rows);
        EXPECT_EQ(PxlibCodes(dir.path / "CODES.DB", c.codePage), c.order);
        ExpectSound(dir.path);
    }
}
