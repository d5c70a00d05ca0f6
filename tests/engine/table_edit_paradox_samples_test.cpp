// Changes to copies of real Paradox tables leave every byte the change does not need as it was:
// the records not changed, the header's sort order, block size and code page, the autoincrement
// counter (never handed out twice), companion files not on the change's path, and the files'
// mode, owner and inode (changed in place, never replaced).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "engine/access/table.h"
#include "tests/engine/paradox_check.h"
#include "tests/support/samples_dir.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

struct Copy {
    fs::path dir;
    explicit Copy(const std::string& sampleDir)
    {
        char tmpl[] = "/tmp/orvanta-pxsample-XXXXXX";
        dir = ::mkdtemp(tmpl);
        for (const auto& e : fs::directory_iterator(fs::path(orvanta::test::SamplesDir()) / "paradox" / sampleDir))
            fs::copy_file(e.path(), dir / e.path().filename());
    }
    ~Copy() { fs::remove_all(dir); }
    std::map<std::string, pxcheck::Bytes> snapshot() const
    {
        std::map<std::string, pxcheck::Bytes> out;
        for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = pxcheck::ReadFile(e.path());
        return out;
    }
};

// The header fields a change of records may move: record count, block counts, first and last
// block, change counter, maxBlocks, autoincrement counter, free list.
const std::set<std::size_t> kHeaderFields = {0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
                                             0x2D, 0x3A, 0x3B, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E};
// Index (.PX/.Y) headers also hold the root, the number of levels and the echo of the counter.
const std::set<std::size_t> kTreeFields = {0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1E, 0x1F, 0x20, 0x2C, 0x3A, 0x3B, 0x4D, 0x4E};

// Offsets where two versions of a file differ.
std::vector<std::size_t> Differences(const pxcheck::Bytes& a, const pxcheck::Bytes& b)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) out.push_back(i);
    return out;
}

// Every difference lies in `allowed` header bytes or inside one of `blocks` (1-based).
void ExpectOnly(const std::string& file, const pxcheck::Bytes& before, const pxcheck::Bytes& after,
                const std::set<std::size_t>& allowed, const std::set<int>& blocks)
{
    const std::size_t headerSize = pxcheck::U16(before, 2), blockSize = before[5] * 1024u;
    for (std::size_t at : Differences(before, after)) {
        if (at < headerSize) {
            EXPECT_TRUE(allowed.count(at)) << file << ": header byte " << at << " changed";
            continue;
        }
        const int block = int((at - headerSize) / blockSize) + 1;
        EXPECT_TRUE(blocks.count(block)) << file << ": block " << block << " changed (byte " << at << ")";
    }
}

void Open(Table& t, const fs::path& dir, const std::string& name)
{
    t.setDatabaseName(dir.string());
    t.setTableName(name);
    t.open();
}

}  // namespace

// joins/C.DB: keyed, sort order ANSII850, maintained .X02 and .X03 (the two links' indexes).
TEST(ParadoxSamples, AnInsertChangesOnlyItsBlockItsIndexPathsAndTheCounts)
{
    Copy c("joins");
    ::chmod((c.dir / "C.DB").c_str(), 0664);
    struct stat st0{};
    ::stat((c.dir / "C.DB").c_str(), &st0);
    const auto before = c.snapshot();
    {
        Table t;
        t.setDatabaseName(c.dir.string());
        t.setTableName("C.DB");
        t.open();
        ASSERT_EQ(t.editRefusal(), "");
        // A and B link to masters A.db (1-3) and B.db (4-6): the values name existing masters.
        t.insertRow({Value::integer(50), Value::integer(2), Value::integer(5)});
        Record r = t.file().readRow(0);
        r[1] = Value::integer(3);  // an indexed field: its .X02 entry moves
        t.updateRow(0, r);
    }
    const auto after = c.snapshot();
    for (const auto& [file, bytes] : before) {
        if (file == "C.DB") ExpectOnly(file, bytes, after.at(file), kHeaderFields, {1});
        else if (file == "C.PX" || file == "C.Y02" || file == "C.Y03") ExpectOnly(file, bytes, after.at(file), kTreeFields, {1});
        else if (file == "C.X02" || file == "C.X03") ExpectOnly(file, bytes, after.at(file), kHeaderFields, {1});
        else EXPECT_EQ(after.at(file), bytes) << file << " is not on the change's path";
    }
    EXPECT_EQ(after.size(), before.size());
    // The header keeps what a rebuild replaced.
    const auto& db = after.at("C.DB");
    EXPECT_EQ(db[0x05], before.at("C.DB")[0x05]) << "block size";
    EXPECT_EQ(db[0x29], before.at("C.DB")[0x29]) << "sort order";
    struct stat st1{};
    ::stat((c.dir / "C.DB").c_str(), &st1);
    EXPECT_EQ(st1.st_mode, st0.st_mode);
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(st1.st_uid, st0.st_uid);
    EXPECT_EQ(st1.st_gid, st0.st_gid);

    // The indexes agree with the records (offsets of A and B in the record: 4 and 8).
    pxcheck::Index a{"C.X02", "C.Y02", {{4, 4}}, false, {false}}, b{"C.X03", "C.Y03", {{8, 4}}, false, {false}};
    EXPECT_EQ(pxcheck::CheckParadoxTable(c.dir, "C.DB", "C.PX", 4, {a, b}), std::vector<std::string>{});
    Table t;
    Open(t, c.dir, "C.DB");
    std::vector<std::string> keys;
    for (t.first(); !t.eof(); t.next()) keys.push_back(t.fieldText(0) + "/" + t.fieldText(1));
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys.back(), "50/2");
}

// fields/long.db: its header has issued 3 (Ids 1-3); deleting Id 3 does not make 3 free again.
TEST(ParadoxSamples, TheAutoincrementCounterIsNeverLowered)
{
    Copy c("fields");
    {
        Table t;
        Open(t, c.dir, "long.db");
        ASSERT_EQ(t.editRefusal(), "");
        ASSERT_EQ(t.file().readRow(2)[0].i, 3);
        t.deleteRow(2);
        t.insertRow({Value::null(), Value::integer(9)});
    }
    Table t;
    Open(t, c.dir, "long.db");
    std::vector<std::string> ids;
    for (t.first(); !t.eof(); t.next()) ids.push_back(t.fieldText(0));
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "4"}));
    const auto db = pxcheck::ReadFile(c.dir / "long.db"), px = pxcheck::ReadFile(c.dir / "long.px");
    EXPECT_EQ(pxcheck::U32(db, 0x49), 4u);
    // The change counter moved, and the .PX's echo of it moved along (they were equal before).
    EXPECT_NE(db[0x2D], 236);
    EXPECT_EQ(px[0x2C], db[0x2D]);
}

// fields/bytes.db: an unkeyed table of one Bytes field; appending a record leaves the stored one,
// trailing NULs and all, as it was.
TEST(ParadoxSamples, UntouchedRecordsKeepTheirBytes)
{
    Copy c("fields");
    const auto before = pxcheck::ReadFile(c.dir / "bytes.db");
    {
        Table t;
        Open(t, c.dir, "bytes.db");
        ASSERT_EQ(t.editRefusal(), "");
        t.insertRow({Value::bytes(pxcheck::Bytes{1, 2, 3})});
    }
    const auto after = pxcheck::ReadFile(c.dir / "bytes.db");
    const std::size_t headerSize = pxcheck::U16(before, 2), recordSize = pxcheck::U16(before, 0);
    for (std::size_t at : Differences(before, after)) {
        const bool header = at < headerSize && kHeaderFields.count(at);
        // The block's record area size (bytes 4-5 of block 1) and the new record, after the old one.
        const bool block = at == headerSize + 4 || at == headerSize + 5 ||
                           (at >= headerSize + 6 + recordSize && at < headerSize + 6 + 2 * recordSize);
        EXPECT_TRUE(header || block) << "byte " << at << " changed";
    }
}
