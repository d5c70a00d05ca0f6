// An independent reader on our files: pxlib (a C library written from the public format notes,
// not from our code) opens the tables the writer makes and must find the same fields, key,
// records and memos.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "tests/paradox_writer/writer_fixture.h"
#include "engine/opener/table_opener.h"

extern "C" {  // paradox.h declares C functions without a C++ guard
#include <paradox.h>
}

// Exported by libpx but not declared in its public header. Used to attach a .MB without the
// block-list scan that crashes Debian's 0.6.8 (formats/paradox.md §9).
extern "C" {
pxstream_t* px_stream_new_file(pxdoc_t* pxdoc, int mode, int close, FILE* fp);
mbhead_t* get_mb_head(pxblob_t* pxblob, pxstream_t* pxs);
size_t px_mb_read(pxblob_t* p, pxstream_t* stream, size_t len, void* buffer);
int px_mb_seek(pxblob_t* p, pxstream_t* stream, long offset, int whence);
long px_mb_tell(pxblob_t* p, pxstream_t* stream);
}

namespace pxtest {
namespace {

class PxDoc {
public:
    explicit PxDoc(const std::string& path) : doc_(PX_new())
    {
        opened_ = PX_open_file(doc_, path.c_str()) == 0;
    }
    ~PxDoc()
    {
        if (mb_) std::fclose(mb_);
        PX_delete(doc_);
    }
    bool opened() const { return opened_; }
    pxdoc_t* get() { return doc_; }

    bool attachMemoFile(const std::string& path)
    {
        mb_ = std::fopen(path.c_str(), "rb");
        if (!mb_) return false;
        pxblob_t* blob = PX_new_blob(doc_);
        if (!blob) return false;
        blob->mb_stream = px_stream_new_file(doc_, pxfFileRead, 0, mb_);
        blob->read = px_mb_read;
        blob->seek = px_mb_seek;
        blob->tell = px_mb_tell;
        blob->mb_name = static_cast<char*>(doc_->malloc(doc_, path.size() + 1, "memo file name"));
        std::memcpy(blob->mb_name, path.c_str(), path.size() + 1);
        blob->mb_head = get_mb_head(blob, blob->mb_stream);
        return blob->mb_head != nullptr;
    }

private:
    pxdoc_t* doc_;
    bool opened_ = false;
    FILE* mb_ = nullptr;
};

// One record's values as pxlib reports them, as text ("" for blank).
std::vector<std::string> PxRow(PxDoc& doc, int recno)
{
    pxdoc_t* d = doc.get();
    std::vector<char> buf(std::size_t(PX_get_recordsize(d)));
    std::vector<std::string> out;
    if (!PX_get_record(d, recno, buf.data())) return out;
    char* p = buf.data();
    for (int i = 0; i < PX_get_num_fields(d); ++i) {
        pxfield_t* f = PX_get_field(d, i);
        std::string text;
        char* s = nullptr;
        long l = 0;
        short sh = 0;
        double dbl = 0;
        char byte = 0;
        int mod = 0, size = 0;
        switch (f->px_ftype) {
        case pxfAlpha:
            if (PX_get_data_alpha(d, p, f->px_flen, &s) > 0) text = s;
            break;
        case pxfDate: case pxfLong: case pxfAutoInc: case pxfTime:
            if (PX_get_data_long(d, p, f->px_flen, &l) > 0) text = std::to_string(l);
            break;
        case pxfShort:
            if (PX_get_data_short(d, p, f->px_flen, &sh) > 0) text = std::to_string(sh);
            break;
        case pxfCurrency: case pxfNumber: case pxfTimestamp:
            if (PX_get_data_double(d, p, f->px_flen, &dbl) > 0) text = DoubleText(dbl);
            break;
        case pxfLogical:
            if (PX_get_data_byte(d, p, f->px_flen, &byte) > 0) text = byte ? "true" : "false";
            break;
        case pxfBCD:
            if (PX_get_data_bcd(d, reinterpret_cast<unsigned char*>(p), f->px_fdc, &s) > 0) text = s;
            break;
        case pxfBytes:
            if (PX_get_data_bytes(d, p, f->px_flen, &s) > 0) text = std::string(s, std::size_t(f->px_flen));
            break;
        case pxfGraphic:
            if (PX_get_data_graphic(d, p, f->px_flen, &mod, &size, &s) > 0 && s) text = std::string(s, std::size_t(size));
            break;
        default:  // memo, binary, formatted memo, OLE
            if (PX_get_data_blob(d, p, f->px_flen, &mod, &size, &s) > 0 && s) text = std::string(s, std::size_t(size));
            break;
        }
        if (s) d->free(d, s);
        out.push_back(text);
        p += f->px_flen;
    }
    return out;
}

char TypeCodeOf(char letter)
{
    const std::string letters = "ADSI$NLMBFOGT@+#Y";
    const char codes[] = {pxfAlpha, pxfDate, pxfShort, pxfLong, pxfCurrency, pxfNumber, pxfLogical, pxfMemoBLOb,
                          pxfBLOb, pxfFmtMemoBLOb, pxfOLE, pxfGraphic, pxfTime, pxfTimestamp, pxfAutoInc, pxfBCD, pxfBytes};
    return codes[letters.find(letter)];
}

TEST(PxlibReadsOurTables, FieldsKeyRecordsAndMemos)
{
    const std::vector<FieldSpec> fields = {
        F("Id", 'I'),      F("Name", 'A', 12), F("Born", 'D'),  F("Small", 'S'),     F("Price", '$'),
        F("Ratio", 'N'),   F("Memo", 'M', 5), F("Data", 'B', 0), F("Picture", 'G', 0), F("Ok", 'L'),
        F("At", 'T'),      F("Stamp", '@'),    F("Seq", '+'),   F("Amount", '#', 2), F("Raw", 'Y', 4),
    };
    const std::string longMemo(3000, 'x');
    const std::string mediumMemo = "A memo longer than its five-byte leader, kept in a shared block.";
    const std::string image = "BM" + std::string(100, '\x7f');
    auto row = [&](int id, const char* name, std::int64_t day, std::int64_t small, const std::string& memo) {
        return Record{Value::integer(id), Value::string(name), Value::date(day), Value::integer(small),
                      Value::dbl(id * 1.5), Value::dbl(-id / 4.0), Value::string(memo),
                      Value::bytes(Bytes{1, 2, 3}), Value::bytes(Bytes(image.begin(), image.end())),
                      Value::boolean(id % 2 == 0), Value::time(id * 1000), Value::dateTime(63716202001000.0),
                      Value::null(), Value::decimal(id == 1 ? "-12.34" : "5.00"), Value::bytes(Bytes{'a', 'b', 'c', 'd'})};
    };
    struct Level {
        TableFormat format;
        int version;  // as pxlib reports it
        bool allTypes;
    } levels[] = {{TableFormat::Paradox4, 40, false}, {TableFormat::Paradox5, 50, true}, {TableFormat::Paradox7, 70, true}};
    for (const auto& level : levels) {
        SCOPED_TRACE(level.version);
        std::vector<std::size_t> keep;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (level.allTypes || std::string("ADS$NMBG").find(fields[i].type) != std::string::npos ||
                fields[i].name == "Id")
                keep.push_back(i);
        TableData t{Def(level.format, "px.db", {}, 1), {}};
        for (std::size_t i : keep) t.definition.fields.push_back(fields[i]);
        if (!level.allTypes) t.definition.fields[0].type = 'S';
        for (const Record& r : {row(2, "second", 736695, -5, mediumMemo), row(1, "first", 1, 7, longMemo),
                                row(3, "third", 730000, 0, "short")}) {
            Record kept;
            for (std::size_t i : keep) kept.push_back(r[i]);
            t.records.push_back(kept);
        }
        t.definition.indexes.push_back({"", {"Name"}, "", false, false, false, true});
        TempDir dir;
        WriteTables(dir.path(), {t});

        // The index files open too, with the fields and counts of our layout.
        struct IndexFile {
            const char* name;
            int fileType, fields, records;
        } indexFiles[] = {{"px.px", pxfFileTypPrimIndex, 1, 1},
                          {"px.x02", pxfFileTypIncSecIndex, 3, 3},
                          {"px.y02", pxfFileTypSecIndex, 2, 1}};
        for (const auto& x : indexFiles) {
            SCOPED_TRACE(x.name);
            PxDoc index(dir.file(x.name));
            ASSERT_TRUE(index.opened());
            EXPECT_EQ(index.get()->px_head->px_filetype, x.fileType);
            EXPECT_EQ(PX_get_num_fields(index.get()), x.fields);
            EXPECT_EQ(index.get()->px_head->px_numrecords, x.records);
        }

        PxDoc doc(dir.file("px.db"));
        ASSERT_TRUE(doc.opened());
        ASSERT_TRUE(doc.attachMemoFile(dir.file("px.mb")));
        pxhead_t* h = doc.get()->px_head;
        EXPECT_EQ(h->px_fileversion, level.version);
        EXPECT_EQ(h->px_filetype, pxfFileTypIndexDB);
        EXPECT_EQ(h->px_primarykeyfields, 1);
        EXPECT_EQ(h->px_doscodepage, 1252);
        EXPECT_EQ(h->px_numrecords, 3);
        ASSERT_EQ(PX_get_num_fields(doc.get()), int(keep.size()));
        for (std::size_t i = 0; i < keep.size(); ++i) {
            const FieldSpec& want = t.definition.fields[i];
            pxfield_t* f = PX_get_field(doc.get(), int(i));
            SCOPED_TRACE(want.name);
            EXPECT_EQ(std::string(f->px_fname), want.name);
            EXPECT_EQ(f->px_ftype, TypeCodeOf(want.type));
            // pxlib reports a BLOb's size byte: the declared size plus the 10-byte .MB pointer.
            const bool blob = std::string("MBFOG").find(want.type) != std::string::npos;
            const int expectedLen = want.type == '#' ? 17 : blob ? want.size + 10 : want.size ? want.size : 0;
            if (expectedLen) {
                EXPECT_EQ(f->px_flen, expectedLen);
            }
        }
        if (level.allTypes) {
            EXPECT_EQ(h->px_autoinc, 3);
        }

        // Records come back in key order (Id 1, 2, 3) with every value.
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE("record " + std::to_string(r));
            std::vector<std::string> got = PxRow(doc, r);
            ASSERT_EQ(got.size(), keep.size());
            EXPECT_EQ(got[0], std::to_string(r + 1));
            EXPECT_EQ(got[1], r == 0 ? "first" : r == 1 ? "second" : "third");
            EXPECT_EQ(got[2], std::to_string(r == 0 ? 1 : r == 1 ? 736695 : 730000));
            EXPECT_EQ(got[6], r == 0 ? longMemo : r == 1 ? mediumMemo : "short");
            EXPECT_EQ(got[7], std::string("\x01\x02\x03", 3));
            EXPECT_EQ(got[8], image);
            if (level.allTypes) {
                EXPECT_EQ(got[9], r % 2 == 1 ? "true" : "false");
                EXPECT_EQ(got[10], std::to_string((r + 1) * 1000));
                EXPECT_EQ(got[11], "63716202001000");
                EXPECT_EQ(got[12], r == 0 ? "2" : r == 1 ? "1" : "3");  // issued in the order given
                EXPECT_EQ(got[13], r == 0 ? "-12.34" : "5.00");
                EXPECT_EQ(got[14], "abcd");
            }
        }
    }
}


// With sorts that hold 512 bytes, the records, keys and index entries of a table of 1,500 rows
// pass through dozens of spilled runs: the files are those the sorts give in memory, pxlib reads
// every record in key order with its memo and its number (blank ones numbered after the highest
// given, in row order), and the index files hold every entry in their order.
TEST(PxlibReadsOurTables, TablesSortedInSpilledRuns)
{
    const int n = 1500;
    TableData t{Def(TableFormat::Paradox7, "spill.db", {F("Code", 'A', 8), F("Seq", '+'), F("Name", 'A', 10), F("Memo", 'M', 4)}, 1), {}};
    t.definition.indexes = {{"ByName", {"Name"}, "", false, false, true, true}, {"", {"Seq"}, "", false, false, false, true}};
    std::vector<int> rowOfCode(n);
    auto code = [](int c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "C%05d", c);
        return std::string(buf);
    };
    auto name = [](int i) { return (i % 2 ? "nm" : "NM") + std::to_string(i % 50); };
    auto memo = [](int i) { return i % 5 ? std::string() : std::string(std::size_t(20 + i % 100), char('a' + i % 26)); };
    for (int i = 0; i < n; ++i) {
        const int c = (i * 7) % n;  // every code once, out of order
        rowOfCode[std::size_t(c)] = i;
        t.records.push_back({Value::string(code(c)), i % 4 ? Value::integer(2 * i) : Value::null(), Value::string(name(i)),
                             memo(i).empty() ? Value::null() : Value::string(memo(i))});
    }
    TempDir inMemory, spilled;
    WriteTables(inMemory.path(), {t});
    {
        SmallSorts small(512);
        WriteTables(spilled.path(), {t});
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(spilled.path())) {
        names.push_back(e.path().filename().string());
        SCOPED_TRACE(names.back());
        EXPECT_EQ(ReadFile(e.path().string()), ReadFile(inMemory.file(names.back())));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"spill.db", "spill.mb", "spill.px", "spill.x02", "spill.xg0", "spill.y02", "spill.yg0"}));

    PxDoc doc(spilled.file("spill.db"));
    ASSERT_TRUE(doc.opened());
    ASSERT_TRUE(doc.attachMemoFile(spilled.file("spill.mb")));
    ASSERT_EQ(doc.get()->px_head->px_numrecords, n);
    EXPECT_EQ(doc.get()->px_head->px_autoinc, 2998 + n / 4);
    for (int r = 0; r < n; ++r) {
        const int i = rowOfCode[std::size_t(r)];
        const std::vector<std::string> got = PxRow(doc, r);
        ASSERT_EQ(got.size(), 4u) << r;
        EXPECT_EQ(got[0], code(r));
        EXPECT_EQ(got[1], std::to_string(i % 4 ? 2 * i : 2999 + i / 4)) << "row " << i;
        EXPECT_EQ(got[2], name(i));
        EXPECT_EQ(got[3], memo(i));
    }

    // Entries of each index, block by block: every record once, in the index's order.
    struct Index {
        const char* file;
        std::size_t size;  // index field, key, block number
        std::function<bool(const std::uint8_t*, const std::uint8_t*)> inOrder;
    } indexes[] = {
        {"spill.xg0", 10 + 8 + 2,
         [](const std::uint8_t* a, const std::uint8_t* b) {
             for (std::size_t k = 0; k < 10; ++k)
                 if (std::toupper(a[k]) != std::toupper(b[k])) return std::toupper(a[k]) < std::toupper(b[k]);
             return std::memcmp(a + 10, b + 10, 8) < 0;
         }},
        {"spill.x02", 4 + 8 + 2, [](const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 12) < 0; }},
    };
    for (const Index& x : indexes) {
        SCOPED_TRACE(x.file);
        PxDoc index(spilled.file(x.file));
        ASSERT_TRUE(index.opened());
        EXPECT_EQ(index.get()->px_head->px_numrecords, n);
        const Bytes b = ReadFile(spilled.file(x.file));
        std::vector<const std::uint8_t*> entries;
        for (std::size_t block = 0; block < U16(b, 0x0A); ++block) {
            const std::size_t at = U16(b, 2) + block * 2048;
            for (std::size_t e = 0; e <= U16(b, at + 4) / x.size; ++e) entries.push_back(&b[at + 6 + e * x.size]);
        }
        ASSERT_EQ(entries.size(), std::size_t(n));
        std::set<std::string> keys;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            keys.insert(std::string(reinterpret_cast<const char*>(entries[e]) + x.size - 10, 8));
            if (e > 0) {
                EXPECT_TRUE(x.inOrder(entries[e - 1], entries[e])) << "entry " << e;
            }
        }
        EXPECT_EQ(keys.size(), std::size_t(n));
    }
}


// Paradox 3.0 and 3.5 tables (short headers without the 4.0 extension) and tables written
// encrypted with a password checksum: pxlib reads every record in key order, decrypting each
// file with the checksum its own header holds; the index files open too; an encrypted file shows
// no record text in its bytes.
TEST(PxlibReadsOurTables, DosLevelsAndEncryptedTables)
{
    constexpr std::uint32_t kChecksum = 0x7C3E15A9;
    struct Case {
        const char* name;
        TableFormat format;
        int version;  // as pxlib reports it
        bool keyed;
        std::uint32_t encryption;
    } cases[] = {
        {"3.0 keyed", TableFormat::Paradox3, 30, true, 0},
        {"3.0 unkeyed, encrypted", TableFormat::Paradox3, 30, false, kChecksum},
        {"3.5 keyed, encrypted", TableFormat::Paradox35, 35, true, kChecksum},
        {"3.5 unkeyed", TableFormat::Paradox35, 35, false, 0},
        {"7 keyed with memos, encrypted", TableFormat::Paradox7, 70, true, kChecksum},
    };
    const int n = 300;  // 22-byte records: four data blocks, and for 3.x a .PX over them
    auto code = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "K%05d", i);
        return std::string(buf);
    };
    auto memo = [](int i) { return i % 3 ? std::string(std::size_t(i * 17 % 3000), char('a' + i % 26)) : std::string(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool memos = c.format == TableFormat::Paradox7;
        TableData t{Def(c.format, "dos.db", {F("Code", 'A', 8), F("Qty", 'S'), F("Price", '$'), F("Due", 'D')}, c.keyed ? 1 : 0),
                    {}};
        if (memos) t.definition.fields.push_back(F("Note", 'M', 10));
        t.definition.codePage = "CP437";
        t.definition.storage.encryption = c.encryption;
        t.definition.indexes.push_back({"", {"Qty"}, "", false, false, false, c.keyed});
        for (int i = 0; i < n; ++i) {
            const int k = (i * 37) % n;  // out of key order
            Record r{Value::string(code(k)), Value::integer(k % 11), Value::dbl(k * 0.25), Value::date(730000 + k)};
            if (memos) r.push_back(memo(k).empty() ? Value::null() : Value::string(memo(k)));
            t.records.push_back(r);
        }
        TempDir dir;
        WriteTables(dir.path(), {t});

        std::vector<std::string> files = {"dos.db", "dos.x02", "dos.y02"};
        if (c.keyed) files.push_back("dos.px");
        for (const auto& name : files) {
            SCOPED_TRACE(name);
            PxDoc file(dir.file(name));
            ASSERT_TRUE(file.opened());
            EXPECT_EQ(file.get()->px_head->px_fileversion, c.version);
            EXPECT_EQ(std::uint32_t(file.get()->px_head->px_encryption), c.encryption);
        }
        const Bytes raw = ReadFile(dir.file("dos.db"));
        const std::string sought = code(7);
        const bool visible = std::search(raw.begin(), raw.end(), sought.begin(), sought.end()) != raw.end();
        EXPECT_EQ(visible, c.encryption == 0);

        PxDoc doc(dir.file("dos.db"));
        ASSERT_TRUE(doc.opened());
        if (memos) ASSERT_TRUE(doc.attachMemoFile(dir.file("dos.mb")));
        EXPECT_EQ(doc.get()->px_head->px_primarykeyfields, c.keyed ? 1 : 0);
        ASSERT_EQ(doc.get()->px_head->px_numrecords, n);
        for (int r = 0; r < n; ++r) {
            const int k = c.keyed ? r : (r * 37) % n;
            const std::vector<std::string> got = PxRow(doc, r);
            ASSERT_EQ(got.size(), memos ? 5u : 4u) << r;
            EXPECT_EQ(got[0], code(k));
            EXPECT_EQ(got[1], std::to_string(k % 11));
            EXPECT_EQ(got[2], DoubleText(k * 0.25));
            EXPECT_EQ(got[3], std::to_string(730000 + k));
            if (memos) EXPECT_EQ(got[4], memo(k)) << r;
        }
    }
}

}  // namespace
}  // namespace pxtest
