// Paradox records changed in place, against an in-memory model: random inserts, updates and
// deletes (colliding keys, BLObs growing and shrinking, block and index splits, blocks emptied)
// on Paradox 7, 5, 4, 3.5 and 3.0 tables, plain and encrypted, keyed with maintained .Xnn and
// .XGn indexes and unkeyed with non-maintained ones. After each batch the table reads back as the
// model through our reader and through pxlib, and the block chain, free list, .PX and X/Y trees
// check out (paradox_check.h; the blocks of encrypted files decrypted by pxlib).
// ORVANTA_LONG_RUNS=N multiplies the number of steps (CI runs the short version).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "engine/base/engine_error.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/engine/paradox_check.h"
#include "tests/support/pxlib_rows.h"
#include "tests/support/temp_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;

// One row of the model: ID (the key when keyed), QTY, NAME, NOTE (memo, Paradox 4 and later),
// SEQ (autoincrement, Paradox 5 and 7).
struct Row {
    std::string id;
    int qty = 0;
    std::string name;
    std::string note;
    long seq = 0;
    bool operator<(const Row& o) const { return std::tie(id, qty, name, note, seq) < std::tie(o.id, o.qty, o.name, o.note, o.seq); }
    bool operator==(const Row& o) const { return !(*this < o) && !(o < *this); }
};

constexpr std::size_t kIdSize = 200;  // a long key: few entries per index block, so trees split early

struct Shape {
    TableFormat format;
    bool keyed;
    const char* title;
    std::uint32_t encryption = 0;  // the password checksum the table is written encrypted with

    // Paradox 3.x: no memos, no autoincrement, no named or case-insensitive indexes.
    bool dos() const { return format == TableFormat::Paradox3 || format == TableFormat::Paradox35; }
    bool hasNote() const { return !dos(); }
    bool hasSeq() const { return format == TableFormat::Paradox5 || format == TableFormat::Paradox7; }
};

TableData Definition(const Shape& s)
{
    TableData t;
    t.definition.format = s.format;
    t.definition.tableName = "MODEL.DB";
    t.definition.fields = {{"ID", 'A', kIdSize, 0}, {"QTY", 'S', 2, 0}, {"NAME", 'A', 12, 0}};
    if (s.hasNote()) t.definition.fields.push_back({"NOTE", 'M', 10, 0});
    if (s.hasSeq()) t.definition.fields.push_back({"SEQ", '+', 4, 0});
    t.definition.keyFields = s.keyed ? 1 : 0;
    t.definition.codePage = s.dos() ? "CP437" : "CP1252";
    t.definition.storage.encryption = s.encryption;
    IndexSpec qty;
    qty.fields = {"QTY"};
    qty.maintained = s.keyed;
    IndexSpec byName;
    byName.name = "ByName";
    byName.fields = {"NAME", "QTY"};
    byName.caseInsensitive = true;
    byName.maintained = s.keyed;
    t.definition.indexes = {qty};
    if (!s.dos()) t.definition.indexes.push_back(byName);
    return t;
}

std::string IdText(int n)
{
    char b[16];
    std::snprintf(b, sizeof b, "K%05d", n);
    return b;
}

Record ToRecord(const Row& r, const Shape& s)
{
    Record rec{Value::string(r.id), Value::integer(r.qty), r.name.empty() ? Value::null() : Value::string(r.name)};
    if (s.hasNote()) rec.push_back(r.note.empty() ? Value::null() : Value::string(r.note));
    if (s.hasSeq()) rec.push_back(r.seq ? Value::integer(r.seq) : Value::null());
    return rec;
}

Row FromTable(Table& t, const Shape& s)
{
    Row r;
    r.id = t.fieldText(0);
    r.qty = std::stoi(t.fieldText(1));
    r.name = t.fieldText(2);
    if (s.hasNote()) r.note = t.fieldText(3);
    if (s.hasSeq()) r.seq = std::stol(t.fieldText(4));
    return r;
}

std::vector<Row> PxlibRows(const fs::path& dir, const Shape& s)
{
    std::vector<Row> out;
    auto row = [&](pxdoc_t* doc, char* p) {
        Row r;
        short q = 0;
        long l = 0;
        r.id = orvanta::test::PxlibAlpha(doc, p, kIdSize);
        p += kIdSize;
        if (PX_get_data_short(doc, p, 2, &q) > 0) r.qty = q;
        p += 2;
        r.name = orvanta::test::PxlibAlpha(doc, p, 12);
        p += 12;
        if (s.hasNote()) {
            r.note = orvanta::test::PxlibBlob(doc, p, 20);
            p += 20;
        }
        if (s.hasSeq() && PX_get_data_long(doc, p, 4, &l) > 0) r.seq = l;
        out.push_back(r);
    };
    const std::string db = (dir / "MODEL.DB").string();
    if (s.hasNote()) orvanta::test::ForEachPxlibRecordWithBlobs(db, (dir / "MODEL.MB").string(), row);
    else orvanta::test::ForEachPxlibRecord(db, row);
    return out;
}

std::string RandomText(std::mt19937& rng, std::size_t n)
{
    std::string s(n, ' ');
    for (auto& c : s) c = char('a' + rng() % 26);
    return s;
}

std::vector<pxcheck::Index> CheckedIndexes(const Shape& s)
{
    if (!s.keyed) return {};  // non-maintained: left for Paradox to rebuild
    pxcheck::Index qty{"MODEL.X02", "MODEL.Y02", {{kIdSize, 2}}, false, {false}};
    pxcheck::Index byName{"MODEL.XG0", "MODEL.YG0", {{kIdSize + 2, 12}, {kIdSize, 2}}, true, {true, false}};
    if (s.dos()) return {qty};
    return {qty, byName};
}

void RunModel(const Shape& setup, int steps, unsigned seed)
{
    TempDir dir;
    const bool hasSeq = setup.hasSeq();
    pxcheck::gDecryptBlock = orvanta::test::PxlibDecryptBlock;
    WriteTables(dir.path.string(), {Definition(setup)});
    // Non-maintained index files are Paradox's to rebuild: a change leaves them as they are.
    std::map<std::string, pxcheck::Bytes> untouched;
    if (!setup.keyed)
        for (const char* f : {"MODEL.X02", "MODEL.Y02", "MODEL.XG0", "MODEL.YG0"})
            if (fs::exists(dir.path / f)) untouched[f] = pxcheck::ReadFile(dir.path / f);

    Table t;
    t.setDatabaseName(dir.path.string());
    t.setTableName("MODEL.DB");
    t.open();
    ASSERT_EQ(t.editRefusal(), "");

    std::mt19937 rng(seed);
    std::vector<Row> model;  // keyed: sorted by id; unkeyed: physical order
    long issued = 0;
    auto noteOf = [&]() -> std::string {
        if (!setup.hasNote()) return "";
        switch (rng() % 5) {
        case 0: return "";
        case 1: return RandomText(rng, 1 + rng() % 10);     // inline in the leader
        case 2: return RandomText(rng, 11 + rng() % 200);   // a slot
        case 3: return RandomText(rng, 300 + rng() % 1700); // a bigger slot
        default: return RandomText(rng, 2100 + rng() % 5000);  // a block of its own
        }
    };
    auto nameOf = [&]() -> std::string {
        static const char* names[] = {"ash", "Ash", "birch", "BIRCH", "cedar", "elm", "Elm", ""};
        return names[rng() % 8];
    };
    auto sortModel = [&] {
        if (setup.keyed) std::sort(model.begin(), model.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    };
    const int keySpace = std::max(50, steps / 2);

    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const unsigned op = model.empty() ? 0 : rng() % 10;
        if (op < 5) {  // insert (the key space makes collisions common)
            Row r{IdText(int(rng() % keySpace)), int(rng() % 7), nameOf(), noteOf(), 0};
            const bool clash = setup.keyed && std::any_of(model.begin(), model.end(), [&](const Row& m) { return m.id == r.id; });
            try {
                t.insertRow(ToRecord(r, setup));
                ASSERT_FALSE(clash) << "a duplicate key was accepted";
                if (hasSeq) r.seq = ++issued;
                model.push_back(r);
                sortModel();
            } catch (const EngineError& e) {
                ASSERT_TRUE(clash) << e.what();
                ASSERT_NE(std::string(e.what()).find("Key violation"), std::string::npos) << e.what();
            }
        } else if (op < 8) {  // update: any field, the key now and then
            const std::size_t row = rng() % model.size();
            Row r = model[row];
            switch (rng() % 4) {
            case 0: r.qty = int(rng() % 7); break;
            case 1: r.name = nameOf(); break;
            case 2: r.note = noteOf(); break;
            default: r.id = IdText(int(rng() % keySpace)); break;
            }
            const bool clash = setup.keyed && r.id != model[row].id &&
                               std::any_of(model.begin(), model.end(), [&](const Row& m) { return m.id == r.id; });
            try {
                t.updateRow(row, ToRecord(r, setup));
                ASSERT_FALSE(clash) << "a duplicate key was accepted";
                model[row] = r;
                sortModel();
            } catch (const EngineError& e) {
                ASSERT_TRUE(clash) << e.what();
            }
        } else {  // delete
            const std::size_t row = rng() % model.size();
            t.deleteRow(row);
            model.erase(model.begin() + std::ptrdiff_t(row));
        }

        if (step % 25 == 24 || step == steps - 1) {
            std::vector<Row> ours;
            for (t.first(); !t.eof(); t.next()) ours.push_back(FromTable(t, setup));
            ASSERT_EQ(ours.size(), model.size());
            for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], model[i]) << "row " << i;
            std::vector<Row> theirs = PxlibRows(dir.path, setup), want = model;
            std::sort(theirs.begin(), theirs.end());
            std::sort(want.begin(), want.end());
            ASSERT_EQ(theirs.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(theirs[i], want[i]) << "pxlib row " << i;
            auto problems = pxcheck::CheckParadoxTable(dir.path, "MODEL.DB", "MODEL.PX", setup.keyed ? kIdSize : 0,
                                                       CheckedIndexes(setup));
            ASSERT_EQ(problems, std::vector<std::string>{});
            for (const auto& [f, bytes] : untouched) ASSERT_EQ(pxcheck::ReadFile(dir.path / f), bytes) << f;
        }
    }
    // The run reached what it is for: splits (several blocks and index levels).
    pxcheck::File grown(dir.path / "MODEL.DB");
    EXPECT_GT(grown.fileBlocks(), 3);
    if (setup.keyed && steps >= 300) {
        pxcheck::File px(dir.path / "MODEL.PX");
        EXPECT_GE(px.bytes[0x20], 2) << "the primary index never grew a level";
    }
    // Then nearly everything goes: blocks empty into the free list, index blocks with them, and
    // new records take freed blocks again.
    while (model.size() > 2) {
        const std::size_t row = rng() % model.size();
        t.deleteRow(row);
        model.erase(model.begin() + std::ptrdiff_t(row));
    }
    const auto mbGrown = setup.hasNote() ? fs::file_size(dir.path / "MODEL.MB") : 0;
    pxcheck::File emptied(dir.path / "MODEL.DB");
    EXPECT_NE(pxcheck::U16(emptied.bytes, 0x4D), 0) << "no block went to the free list";
    EXPECT_EQ(emptied.fileBlocks(), grown.fileBlocks()) << "the file does not shrink";
    for (int i = 0; i < 3; ++i) {
        Row r{IdText(keySpace + i), i, "new", i == 1 && setup.hasNote() ? RandomText(rng, 3000) : "", 0};
        t.insertRow(ToRecord(r, setup));
        if (hasSeq) r.seq = ++issued;
        model.push_back(r);
        sortModel();
    }
    std::vector<Row> ours;
    for (t.first(); !t.eof(); t.next()) ours.push_back(FromTable(t, setup));
    EXPECT_EQ(ours, model);
    EXPECT_EQ(pxcheck::File(dir.path / "MODEL.DB").fileBlocks(), grown.fileBlocks()) << "freed blocks are used again";
    // The new memo of 3,000 bytes takes a block the deletes freed.
    if (setup.hasNote()) EXPECT_EQ(fs::file_size(dir.path / "MODEL.MB"), mbGrown) << "freed memo blocks are used again";
    std::vector<Row> theirs = PxlibRows(dir.path, setup), want = model;
    std::sort(theirs.begin(), theirs.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(theirs, want);
    EXPECT_EQ(pxcheck::CheckParadoxTable(dir.path, "MODEL.DB", "MODEL.PX", setup.keyed ? kIdSize : 0,
                                         CheckedIndexes(setup)),
              std::vector<std::string>{});
    for (const auto& [f, bytes] : untouched) EXPECT_EQ(pxcheck::ReadFile(dir.path / f), bytes) << f;
}

// Memos rewritten again and again (each change writes a new copy and frees the old): the .MB
// stays within a small multiple of what the live memos need, and pxlib reads every memo.
TEST(ParadoxBlobs, FreedMemoSpaceIsUsedAgain)
{
    TempDir dir;
    const Shape shape{TableFormat::Paradox7, true, "P7keyed"};
    TableData d = Definition(shape);
    std::vector<Row> model;
    for (int i = 0; i < 40; ++i) {
        model.push_back(Row{IdText(i), i % 7, "n", "", 0});
        d.records.push_back(ToRecord(model.back(), shape));
    }
    WriteTables(dir.path.string(), {d});
    Table t;
    t.setDatabaseName(dir.path.string());
    t.setTableName("MODEL.DB");
    t.open();
    ASSERT_EQ(t.editRefusal(), "");
    for (std::size_t i = 0; i < model.size(); ++i) model[i].seq = long(i + 1);

    std::mt19937 rng(7);
    const std::size_t sizes[] = {0, 100, 1500, 3000, 9000, 20000};
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::size_t row = rng() % model.size();
        Row r = model[row];
        r.note = RandomText(rng, sizes[rng() % 6]);
        t.updateRow(row, ToRecord(r, shape));
        model[row] = r;
        if (step % 100 == 99) {
            std::vector<Row> theirs = PxlibRows(dir.path, shape);
            ASSERT_EQ(theirs, model);
        }
    }
    // What the live memos need: their blocks, and their slots packed into sub-allocated blocks.
    std::size_t units = 1, slotBytes = 0;
    for (const Row& r : model) {
        if (r.note.size() >= 0x800) units += (9 + r.note.size() + 4095) / 4096;
        else if (!r.note.empty()) slotBytes += (r.note.size() + 15) / 16 * 16;
    }
    units += (slotBytes + 3759) / 3760;
    const auto mbUnits = fs::file_size(dir.path / "MODEL.MB") / 4096;
    std::printf("[ memo ] %zu units for memos needing %zu\n", std::size_t(mbUnits), units);
    EXPECT_LE(mbUnits, 3 * units + 8);  // without reuse: over ten times as much
}

int Steps(int base)
{
    const char* env = std::getenv("ORVANTA_LONG_RUNS");
    return env ? base * std::max(1, std::atoi(env)) : base;
}

class ParadoxModel : public ::testing::TestWithParam<Shape> {};

}  // namespace

TEST_P(ParadoxModel, RandomChangesMatchTheModelAndPxlib)
{
    const Shape s = GetParam();
    // Enough steps for index levels on the first table; the others run shorter in CI.
    const int base = s.format == TableFormat::Paradox7 && s.keyed && !s.encryption ? 300 : 120;
    const int seeds = std::getenv("ORVANTA_LONG_RUNS") ? 3 : 1;
    for (int seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunModel(s, Steps(base), unsigned(seed));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ParadoxModel,
                         ::testing::Values(Shape{TableFormat::Paradox7, true, "P7keyed"},
                                           Shape{TableFormat::Paradox7, false, "P7unkeyed"},
                                           Shape{TableFormat::Paradox5, true, "P5keyed"},
                                           Shape{TableFormat::Paradox4, true, "P4keyed"},
                                           Shape{TableFormat::Paradox4, false, "P4unkeyed"},
                                           Shape{TableFormat::Paradox35, true, "P35keyed"},
                                           Shape{TableFormat::Paradox3, false, "P30unkeyed"},
                                           Shape{TableFormat::Paradox3, true, "P30keyedEncrypted", 0x2F6A91C4},
                                           Shape{TableFormat::Paradox35, false, "P35unkeyedEncrypted", 0x00005A3C},
                                           Shape{TableFormat::Paradox7, true, "P7keyedEncrypted", 0xC3A55A3C}),
                         [](const auto& info) { return std::string(info.param.title); });
