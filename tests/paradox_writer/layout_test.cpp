// What the writer puts on disk, byte by byte, compared with real Paradox files of the same shape
// (samples/paradox) and with the layout rules in formats/paradox.md.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>

#include "tests/paradox_writer/writer_fixture.h"
#include "engine/opener/table_opener.h"

namespace pxtest {
namespace {

struct Range {
    std::size_t at, len;
};

// Bytes that legitimately differ between two files of the same shape: runtime pointers, time
// stamps, change counters and the stored table name. Everything else must match.
std::vector<Range> VolatileBytes(const Bytes& sample)
{
    const std::uint8_t type = sample.at(4);
    const bool named = type != 1 && type != 4 && type != 7;
    const bool extended = named && sample.at(0x39) >= 5;
    const std::size_t n = U16(sample, 0x21);
    const std::size_t base = extended ? 0x78 : 0x58;
    const std::size_t nameArea = sample.at(0x39) >= 12 ? 261 : 79;
    const std::size_t ptrs = 4 + (named ? 4 * n : 0);
    std::vector<Range> r = {{0x12, 2}, {0x16, 8}, {0x2B, 5}, {0x30, 8}, {base + 2 * n, ptrs + nameArea}};
    if (extended) {
        r.push_back({0x60, 4});  // time stamp
        r.push_back({0x6C, 1});  // 01 or 02 in real files, meaning unknown
        r.push_back({0x70, 2});  // changeCount4
    }
    // A small counter of unknown meaning in index files, and in the 3.5 table (4, with no
    // autoincrement field).
    if ((type != 0 && type != 2) || !extended) r.push_back({0x49, 4});
    // The RI byte of a .DB: 2 in some tables with links, 0 in others (formats/paradox.md §1.2).
    if (type == 0 || type == 2) r.push_back({0x55, 1});
    return r;
}

std::string Differences(const Bytes& ours, const Bytes& sample, std::size_t length, const std::vector<Range>& skip)
{
    std::ostringstream out;
    if (ours.size() < length || sample.size() < length) return "file shorter than " + std::to_string(length);
    for (std::size_t i = 0; i < length; ++i) {
        bool skipped = std::any_of(skip.begin(), skip.end(), [&](const Range& r) { return i >= r.at && i < r.at + r.len; });
        if (!skipped && ours[i] != sample[i])
            out << std::hex << " 0x" << i << ": ours " << int(ours[i]) << " real " << int(sample[i]) << ";";
    }
    return out.str();
}

struct Compared {
    std::string ours, sample;
    bool blocks;  // compare the data blocks too, not only the header
};

struct LayoutCase {
    std::string name;
    std::function<std::vector<TableData>()> tables;
    std::vector<Compared> files;
};

Record Ints(std::initializer_list<std::int64_t> values)
{
    Record r;
    for (auto v : values) r.push_back(Value::integer(v));
    return r;
}

std::vector<TableData> PrimaryAndFk1()
{
    TableData primary{Def(TableFormat::Paradox5, "primary.db", {F("ID", '+'), F("Name", 'A', 50)}, 1), {}};
    TableData fk1{Def(TableFormat::Paradox5, "fk1.db", {F("ID", '+'), F("FK", 'I')}, 1), {}};
    for (auto* t : {&primary, &fk1}) t->definition.codePage = "CP850";
    fk1.definition.refInts.push_back({"reference", "primary.db", {"FK"}, {}, true, false});
    return {primary, fk1};
}

std::vector<TableData> ABC()
{
    TableData a{Def(TableFormat::Paradox5, "A.db", {F("A", 'I')}, 1), {Ints({1}), Ints({2}), Ints({3})}};
    TableData b{Def(TableFormat::Paradox5, "B.db", {F("B", 'I')}, 1), {Ints({6}), Ints({5}), Ints({4})}};
    TableData c{Def(TableFormat::Paradox5, "C.DB", {F("C", 'I'), F("A", 'I'), F("B", 'I')}, 1),
                {Ints({3, 3, 6}), Ints({1, 1, 4}), Ints({2, 2, 5})}};
    c.definition.refInts.push_back({"Reference A", "A.db", {"A"}, {}, true, false});
    c.definition.refInts.push_back({"Reference B", "B.db", {"B"}, {}, true, false});
    c.definition.checks.push_back({"C", true, {}, {}, {}, false, ""});
    c.definition.checks.push_back({"A", true, {}, {}, {}, false, ""});
    return {a, b, c};
}

std::vector<TableData> TwoAndFk4()
{
    TableData two{Def(TableFormat::Paradox5, "two.db", {F("ID1", 'I'), F("ID2", 'I'), F("Name", 'A', 3)}, 2), {}};
    TableData fk4{Def(TableFormat::Paradox5, "fk4.db", {F("ID", 'I'), F("FK1", 'I'), F("B1", 'A', 3), F("FK", 'I')}, 1),
                  {{Value::integer(2), Value::null(), Value::string("2"), Value::null()},
                   {Value::integer(1), Value::null(), Value::string("1"), Value::null()}}};
    for (auto* t : {&two, &fk4}) t->definition.codePage = "CP850";
    fk4.definition.refInts.push_back({"reference", "two.db", {"FK1", "FK"}, {}, true, false});
    return {two, fk4};
}

std::vector<TableData> Indexed()
{
    TableData t{Def(TableFormat::Paradox7, "indexed.db", {F("Indexed", 'I')}), {}};
    t.definition.indexes.push_back({"Descending", {"Indexed"}, "", false, true, true, false});
    return {t};
}

std::vector<TableData> Case()
{
    TableData t{Def(TableFormat::Paradox4, "case.db", {F("C", 'A', 10)}), {{Value::string("case")}}};
    t.definition.indexes.push_back({"", {"C"}, "", false, false, false, false});
    return {t};
}

std::vector<TableData> Date35()
{
    // 2018-01-01, 2018-02-01, 2018-01-02 as day numbers (1 = 0001-01-01).
    TableData t{Def(TableFormat::Paradox35, "date35.db", {F("DATE", 'D')}),
                {{Value::date(736695)}, {Value::date(736726)}, {Value::date(736696)}}};
    t.definition.codePage = "CP437";
    return {t};
}

TEST(ParadoxLayout, HeadersAndBlocksMatchRealFilesOfTheSameShape)
{
    const LayoutCase cases[] = {
        {"keyed table whose link creates a maintained .X02 (joins/fk1)", PrimaryAndFk1,
         {{"fk1.db", "joins/fk1.db", true}, {"fk1.px", "joins/fk1.px", true}, {"fk1.x02", "joins/fk1.x02", true},
          {"fk1.y02", "joins/fk1.y02", true}, {"primary.db", "joins/primary.db", true},
          {"primary.px", "joins/primary.px", true}}},
        {"rows in key order, two single-field indexes (joins/A, B, C)", ABC,
         {{"A.db", "joins/A.db", true}, {"A.px", "joins/A.PX", true}, {"B.db", "joins/B.db", true},
          {"C.DB", "joins/C.DB", true}, {"C.PX", "joins/C.PX", true}, {"C.X02", "joins/C.X02", true},
          {"C.Y02", "joins/C.Y02", true}, {"C.X03", "joins/C.X03", true}, {"C.Y03", "joins/C.Y03", true}}},
        {"two-field key and the composite index of a link (joins/two, fk4)", TwoAndFk4,
         {{"two.db", "joins/two.db", true}, {"two.px", "joins/two.px", true}, {"fk4.db", "joins/fk4.db", true},
          {"fk4.px", "joins/fk4.px", true}, {"fk4.xg0", "joins/fk4.XG0", true}, {"fk4.yg0", "joins/fk4.YG0", true}}},
        // The real index files keep one emptied block from rows deleted since; ours have none.
        {"Paradox 7 unkeyed table with a descending case-insensitive index (joins/indexed)", Indexed,
         {{"indexed.db", "joins/indexed.db", true}, {"indexed.xg0", "joins/indexed.xg0", false},
          {"indexed.yg0", "joins/indexed.yg0", false}}},
        // The real case.x01 is stale (0 records for 1 row), so only its header layout is compared.
        {"Paradox 4 unkeyed table with a non-maintained .X01 (joins/case)", Case,
         {{"case.db", "joins/case.db", true}, {"case.x01", "joins/case.x01", false}}},
        {"Paradox 3.5 unkeyed table: the short header without extension (fields/date35)", Date35,
         {{"date35.db", "fields/date35.db", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteTables(dir.path(), c.tables());
        for (const auto& f : c.files) {
            SCOPED_TRACE(f.ours);
            Bytes ours = ReadFile(dir.file(f.ours));
            Bytes real = ReadFile(SamplePath(f.sample));
            ASSERT_GE(real.size(), 0x800u);
            std::vector<Range> skip = VolatileBytes(real);
            if (!f.blocks) {
                for (std::size_t at : {0x06, 0x0A, 0x0C, 0x0E, 0x10, 0x3A}) skip.push_back({at, at == 0x06 ? 4u : 2u});
            }
            EXPECT_EQ(Differences(ours, real, U16(real, 2), skip), "");
            if (f.blocks) {
                EXPECT_EQ(ours.size(), real.size());
                EXPECT_EQ(Differences(ours, real, std::min(ours.size(), real.size()), skip), "");
            }
        }
    }
}

// The parts of a .VAL whose bytes are not ours to match: the time stamp and change count of the
// header, the stale memory that follows names in the link entries, the "present" markers of the
// checks (stale pointers in real files; only zero or non-zero counts), and the footer's unknown
// word and stored path.
std::vector<Range> ValVolatileBytes(const Bytes& ours, const Bytes& real)
{
    std::vector<Range> r = {{0x00, 1}, {0x03, 4}};
    std::size_t pos = 0x35;
    for (int c = 0; c < ours.at(2); ++c) {
        for (std::size_t m = 4; m < 0x1C; m += 4)
            if ((U32(ours, pos + m) != 0) == (U32(real, pos + m) != 0)) r.push_back({pos + m, 4});
        // Only checks on Logical fields carry values here, so each value is one byte.
        std::size_t next = pos + 0x1C;
        for (std::size_t m = 0x0C; m < 0x18; m += 4) next += U32(ours, pos + m) ? 1 : 0;
        next += ours.at(pos + 1);
        pos = next;
    }
    const std::size_t footer = U32(ours, 0x09), ri = U32(ours, 0x0D);
    if (ri) {
        const std::size_t nRefs = U16(ours, ri);
        for (std::size_t k = 0; k < nRefs; ++k) {
            std::size_t e = ri + 2 + k * 0x1E0;
            r.push_back({e + 0xD4, 114});
        }
        std::size_t m = ri + 2 + nRefs * 0x1E0;
        if (U16(ours, m)) {
            const std::size_t nDeps = U16(ours, m + 0xB8);
            for (std::size_t k = 0; k < nDeps; ++k) {
                std::size_t e = m + 0xBA + k * 0x12A;
                r.push_back({e + 0x40, 82});
            }
        }
    }
    const std::size_t n = U16(ours, footer);
    r.push_back({footer + 2, 4});
    r.push_back({footer + 6 + 4 * n, ours.at(1) >= 12 ? 261u : 79u});
    return r;
}

TEST(ParadoxLayout, ValidityAndMemoFilesMatchRealFiles)
{
    Bytes realMb = ReadFile(SamplePath("fields/memo.mb"));
    ASSERT_GE(realMb.size(), 0x1150u + 555u);
    const std::string memo555(reinterpret_cast<const char*>(&realMb[0x1150]), 555);
    auto memoTable = [&] {
        TableData t{Def(TableFormat::Paradox5, "memo.db", {F("Id", '+'), F("MEMO", 'M', 240)}, 1),
                    {{Value::null(), Value::string(memo555)}, {Value::null(), Value::string("01234567890\n")}}};
        t.definition.codePage = "CP850";
        return std::vector<TableData>{t};
    };
    auto logicalTable = [] {
        TableData t{Def(TableFormat::Paradox5, "logical.db", {F("BOOL", 'L')}), {}};
        t.definition.checks.push_back({"BOOL", true, {}, {}, Value::boolean(true), false, ""});
        return std::vector<TableData>{t};
    };
    struct Case {
        std::string name;
        std::function<std::vector<TableData>()> tables;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"child end of a link (joins/fk1.val)", PrimaryAndFk1, {{"fk1.val", "joins/fk1.val"}}},
        {"child of two links with required fields, and both masters (joins/C, A, B)", ABC,
         {{"C.VAL", "joins/C.VAL"}, {"A.val", "joins/A.VAL"}, {"B.val", "joins/B.VAL"}}},
        {"required field with a default (fields/logical.val)", logicalTable, {{"logical.val", "fields/logical.val"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteTables(dir.path(), c.tables());
        for (const auto& [ours, sample] : c.files) {
            SCOPED_TRACE(ours);
            Bytes mine = ReadFile(dir.file(ours)), real = ReadFile(SamplePath(sample));
            ASSERT_EQ(mine.size(), real.size());
            EXPECT_EQ(Differences(mine, real, mine.size(), ValVolatileBytes(mine, real)), "");
            // A .VAL belongs to its table only while byte 0 repeats the table's 0x2E.
            std::string db = ours.substr(0, ours.size() - 3) + (ours.back() == 'L' ? "DB" : "db");
            EXPECT_EQ(mine[0], ReadFile(dir.file(db)).at(0x2E));
        }
    }

    SCOPED_TRACE("memo in a sub-allocated block and in the leader (fields/memo)");
    TempDir dir;
    WriteTables(dir.path(), memoTable());
    Bytes db = ReadFile(dir.file("memo.db")), realDb = ReadFile(SamplePath("fields/memo.db"));
    EXPECT_EQ(Differences(db, realDb, realDb.size(), VolatileBytes(realDb)), "");
    // The .MB: header words known to be constant, then the sub-allocated block from its slot
    // table on (its own 9-byte header and the rest of the file header are not understood).
    Bytes mb = ReadFile(dir.file("memo.mb"));
    ASSERT_EQ(mb.size(), realMb.size());
    EXPECT_EQ(Differences(mb, realMb, 0x15, {}), "");
    EXPECT_EQ(Differences(mb, realMb, mb.size(), {{0x15, 0x1000 - 0x15}, {0x1003, 9}}), "");
}

}  // namespace
}  // namespace pxtest
