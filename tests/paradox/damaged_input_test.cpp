// Damaged, truncated and inconsistent files, made in memory from copies of the sample tables.
// Every fault must surface as an EngineError that names the file holding it.
#include <gtest/gtest.h>

#include <functional>

#include "engine/base/engine_error.h"
#include "tests/paradox/sample_paths.h"

using namespace orvanta::engine;
using orvanta::engine::paradox::OpenParadoxTable;
using orvanta::engine::paradox::testing::SampleCopy;

namespace {

// A MemorySource whose files can be changed between opens.
struct Files {
    std::map<std::string, Bytes> files;
    std::shared_ptr<MemorySource> source() const { return std::make_shared<MemorySource>(files); }
};

Files Copy(const std::string& folder, const std::string& base)
{
    auto mem = SampleCopy(folder, base);
    Files f;
    for (const auto& name : mem->names()) f.files[name] = mem->readAll(name);
    return f;
}

void PutU16(Bytes& b, std::size_t at, std::uint16_t v) { PutU16le(b.data() + at, v); }
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) { PutU32le(b.data() + at, v); }

// Opens the table, reads every row and every BLOb: the whole reading path.
void ReadEverything(const std::shared_ptr<MemorySource>& source, const std::string& table)
{
    auto t = OpenParadoxTable(source, table);
    for (std::uint64_t r = 0; r < t->rowCount(); ++r) {
        Record rec = t->readRow(r);
        for (std::size_t f = 0; f < rec.size(); ++f)
            if (rec[f].kind == Value::Kind::Blob) t->blobData(f, rec[f]);
    }
}

}  // namespace

TEST(ParadoxDamaged, EveryTruncatedHeaderIsRefused)
{
    struct Case { const char* folder; const char* base; const char* table; } cases[] = {
        {"fields", "bcd", "bcd.db"},          // Paradox 5, extended header
        {"fields", "date35", "date35.db"},    // Paradox 3.5, compact header
        {"joins", "indexed", "indexed.db"},   // Paradox 7, 261-byte names
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        Files f = Copy(c.folder, c.base);
        const Bytes whole = f.files.at(c.table);
        const std::size_t headerSize = GetU16le(whole.data() + 2);
        for (std::size_t len = 0; len < headerSize; ++len) {
            f.files[c.table] = Bytes(whole.begin(), whole.begin() + len);
            try {
                OpenParadoxTable(f.source(), c.table);
                ADD_FAILURE() << "prefix of " << len << " bytes opened";
                break;
            } catch (const EngineError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Damaged);
                const std::string suffix = std::string(": mem:") + c.table;
                const std::string msg = e.what();
                if (msg.size() < suffix.size() || msg.compare(msg.size() - suffix.size(), suffix.size(), suffix) != 0) {
                    ADD_FAILURE() << "prefix " << len << ": " << msg;
                    break;
                }
            }
        }
    }
}

TEST(ParadoxDamaged, BrokenFilesNameThemselvesAndTheProblem)
{
    using Mutate = std::function<void(Files&)>;
    struct Case {
        const char* what; const char* folder; const char* base; const char* table; Mutate mutate;
        ErrorKind kind; const char* message;  // full text, or only the file suffix when `exact` is false
        bool exact;
    } cases[] = {
        {"record size 0", "fields", "bcd", "bcd.db", [](Files& f) { PutU16(f.files["bcd.db"], 0, 0); },
         ErrorKind::Damaged, "Damaged table header (record size 0): mem:bcd.db", true},
        {"record size disagrees with fields", "fields", "bcd", "bcd.db", [](Files& f) { PutU16(f.files["bcd.db"], 0, 50); },
         ErrorKind::Damaged, "Damaged table header (record size 50 but fields take 51): mem:bcd.db", true},
        {"header size past the file", "fields", "bcd", "bcd.db", [](Files& f) { PutU16(f.files["bcd.db"], 2, 0xF000); },
         ErrorKind::Damaged, "Damaged table header (header size 61440 past the end of the file): mem:bcd.db", true},
        {"absurd field count", "fields", "bcd", "bcd.db", [](Files& f) { PutU16(f.files["bcd.db"], 0x21, 0x7FFF); },
         ErrorKind::Damaged, "Damaged table header (field count 32767): mem:bcd.db", true},
        {"key longer than the field list", "fields", "long", "long.db", [](Files& f) { PutU16(f.files["long.db"], 0x23, 3); },
         ErrorKind::Damaged, "Damaged table header (key field count 3): mem:long.db", true},
        {"unknown field type", "fields", "bcd", "bcd.db", [](Files& f) { f.files["bcd.db"][0x78] = 0x30; },
         ErrorKind::Damaged, "Damaged table header (field 1 has type 0x30 with size 2 at offset 0x78): mem:bcd.db", true},
        {"future version", "fields", "bcd", "bcd.db", [](Files& f) { f.files["bcd.db"][0x39] = 40; },
         ErrorKind::Unsupported, "Unsupported Paradox file version 40: mem:bcd.db", true},
        {"index file of another kind", "joins", "C", "C.DB", [](Files& f) { f.files["C.X02"][4] = 1; },
         ErrorKind::Damaged, "Damaged index header (file type 1): mem:C.X02", true},
        {"index over a field the table lacks", "joins", "C", "C.DB",
         [](Files& f) {
             Bytes& x = f.files["C.X03"];
             // fieldNumbers follow the names; find the entry that says field 3 (B).
             const std::size_t n = GetU16le(x.data() + 0x21);
             const std::size_t names = 0x78 + 6 * n + 4 + 79;
             std::size_t at = names;
             for (std::size_t i = 0; i < n; ++i)
                 while (x[at++] != 0) {}
             PutU16(x, at, 9);
         },
         ErrorKind::Damaged, "Damaged index header (indexed field number 9 not in the table): mem:C.X03", true},
        {"garbage index header", "joins", "fk4", "fk4.db",
         [](Files& f) { std::fill(f.files["fk4.XG0"].begin(), f.files["fk4.XG0"].begin() + 0x58, 0xEE); },
         ErrorKind::Damaged, "Damaged index header (file type 238): mem:fk4.XG0", true},
        {".VAL footer offset out of range", "joins", "C", "C.DB", [](Files& f) { PutU32(f.files["C.VAL"], 9, 0x7FFFFFF); },
         ErrorKind::Damaged, "Damaged validity check file (footer offset 0x7FFFFFF outside the file): mem:C.VAL", true},
        {".VAL link offset out of range", "joins", "C", "C.DB", [](Files& f) { PutU32(f.files["C.VAL"], 0x0D, 0x500); },
         ErrorKind::Damaged, "Damaged validity check file (link section offset 0x500 outside the file): mem:C.VAL", true},
        {".VAL check count beyond its entries", "joins", "C", "C.DB", [](Files& f) { f.files["C.VAL"][2] = 200; },
         ErrorKind::Damaged, ": mem:C.VAL", false},
        {".VAL check on a field outside the list", "joins", "C", "C.DB", [](Files& f) { f.files["C.VAL"][0x51] = 7; },
         ErrorKind::Damaged, "Damaged validity check file (field number 8 not in the table at offset 0x51): mem:C.VAL", true},
        {".VAL link on a field outside the list", "joins", "fk1", "fk1.db", [](Files& f) { PutU16(f.files["fk1.val"], 0x1D7, 3); },
         ErrorKind::Damaged, "Damaged validity check file (link field number 3 not in the table at offset 0x1D7): mem:fk1.val", true},
        {".VAL link count that cannot fit", "joins", "fk1", "fk1.db", [](Files& f) { PutU16(f.files["fk1.val"], 0x35, 0x4000); },
         ErrorKind::Damaged, "Damaged validity check file (16384 links do not fit at offset 0x35): mem:fk1.val", true},
        {".VAL dependents that cannot fit", "joins", "primary", "primary.db",
         [](Files& f) {
             Bytes& v = f.files["primary.val"];
             const std::size_t ri = GetU32le(v.data() + 0x0D);
             PutU16(v, ri + 2 + 0xB8, 900);  // no child links, so the master block starts at ri + 2
         },
         ErrorKind::Damaged, ": mem:primary.val", false},
        {"block chain that loops", "fields", "bcd", "bcd.db", [](Files& f) { PutU16(f.files["bcd.db"], 0x800, 1); },
         ErrorKind::Damaged, "Damaged block chain (block 1 is linked twice): mem:bcd.db", true},
        {"block chain leaving the file", "fields", "bcd", "bcd.db", [](Files& f) { PutU16(f.files["bcd.db"], 0x800, 7); },
         ErrorKind::Damaged, "Damaged block chain (block 7 after block 1 beyond the 1 blocks of the file): mem:bcd.db", true},
        {"block with more records than fit", "fields", "bcd", "bcd.db", [](Files& f) { PutU16(f.files["bcd.db"], 0x804, 0x7000); },
         ErrorKind::Damaged, "Damaged data block (record area of 28672 bytes at offset 0x804): mem:bcd.db", true},
        {"data block cut short", "fields", "bcd", "bcd.db", [](Files& f) { f.files["bcd.db"].resize(0x800 + 100); },
         ErrorKind::Damaged, "Damaged data block (block 1 runs past the end of the file at offset 0x800): mem:bcd.db", true},
        {"memo file missing", "fields", "memo", "memo.db", [](Files& f) { f.files.erase("memo.mb"); },
         ErrorKind::NotFound, "Memo file does not exist: mem:memo.mb", true},
        {"memo block of the wrong type", "fields", "memo", "memo.db", [](Files& f) { f.files["memo.mb"][0x1000] = 4; },
         ErrorKind::Damaged, "Damaged memo file (block type 4 where a BLOb block belongs at offset 0x1000): mem:memo.mb", true},
        {"memo slot length disagrees", "fields", "memo", "memo.db",
         [](Files& f) { f.files["memo.mb"][0x1000 + 0x0C + 63 * 5 + 1] += 1; },
         ErrorKind::Damaged, "Damaged memo file (BLOb length 571 where the record says 555 at offset 0x1147): mem:memo.mb", true},
        {"graphic block length disagrees", "fields", "graphic240", "graphic240.db",
         [](Files& f) {
             Bytes& mb = f.files["graphic240.mb"];
             for (std::size_t at = 0x1000; at + 7 < mb.size(); at += 0x1000)
                 if (mb[at] == 2) {
                     PutU32(mb, at + 3, 12);
                     break;
                 }
         },
         ErrorKind::Damaged, ": mem:graphic240.mb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files f = Copy(c.folder, c.base);
        c.mutate(f);
        try {
            ReadEverything(f.source(), c.table);
            ADD_FAILURE() << "no error";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            const std::string msg = e.what();
            if (c.exact) {
                EXPECT_EQ(msg, c.message);
            } else {
                const std::string suffix = c.message;
                EXPECT_TRUE(msg.size() >= suffix.size() && msg.compare(msg.size() - suffix.size(), suffix.size(), suffix) == 0)
                    << msg;
            }
        }
    }
}

TEST(ParadoxDamaged, MissingOrMismatchedPrimaryIndexLeavesTheTableReadable)
{
    struct Case { const char* what; std::function<void(Files&)> mutate; const char* reason; } cases[] = {
        {"intact", [](Files&) {}, ""},
        {"missing", [](Files& f) { f.files.erase("long.px"); }, "primary index file is missing"},
        {"key of another type", [](Files& f) { f.files["long.px"][0x58] = 0x06; }, "primary index file is damaged"},
        {"truncated", [](Files& f) { f.files["long.px"].resize(0x40); }, "primary index file is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files f = Copy("fields", "long");
        c.mutate(f);
        auto t = OpenParadoxTable(f.source(), "long.db");
        EXPECT_EQ(t->schema().readOnlyReason, c.reason);
        ASSERT_FALSE(t->schema().indexes.empty());
        EXPECT_EQ(t->schema().indexes[0].fields, "Id");
        ASSERT_EQ(t->rowCount(), 3u);
        EXPECT_EQ(t->readRow(2)[0], Value::integer(3));
    }
}

TEST(ParadoxDamaged, StaleValFileIsIgnored)
{
    Files f = Copy("joins", "multiple");
    f.files["multiple.val"][0] ^= 0x01;
    auto t = OpenParadoxTable(f.source(), "multiple.db");
    EXPECT_TRUE(t->schema().checks.empty());
    EXPECT_TRUE(t->schema().constraints.empty());
    EXPECT_FALSE(t->schema().fields[1].required);
}

namespace {

// Records every read so a test can see which bytes were touched.
class RecordingSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) const override
    {
        reads.push_back({name, offset, length});
        return MemorySource::read(name, offset, length);
    }
    struct Read { std::string name; std::uint64_t offset; std::size_t length; };
    mutable std::vector<Read> reads;
};

}  // namespace

TEST(ParadoxDamaged, StructureReadsNoDataBlocks)
{
    // A table whose data blocks are garbage still gives its structure; the damage shows only when
    // rows are read.
    Files f = Copy("joins", "C");
    Bytes& db = f.files["C.DB"];
    const std::size_t headerSize = GetU16le(db.data() + 2);
    std::fill(db.begin() + headerSize, db.end(), 0xEE);
    auto source = std::make_shared<RecordingSource>(f.files);
    auto t = OpenParadoxTable(source, "C.DB");
    EXPECT_EQ(t->schema().fields.size(), 3u);
    EXPECT_EQ(t->schema().indexes.size(), 3u);
    EXPECT_EQ(t->schema().checks.size(), 2u);
    for (const auto& r : source->reads)
        if (r.name == "C.DB") {
            EXPECT_LE(r.offset + r.length, headerSize) << "read at " << r.offset;
        }
    EXPECT_THROW(t->rowCount(), EngineError);
}
