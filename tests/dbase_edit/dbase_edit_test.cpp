// Changing dBASE records in place: random inserts, updates and deletes checked against a model
// and the independent readers (Perl XBase index_dump for every tag, python3 dbfread for records
// and memos), and changes to copies of real samples that leave every other byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/dbase/dbase_edit.h"
#include "engine/dbase/mdx_tree.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/model/table_definition.h"
#include "engine/access/table.h"
#include "engine/model/table_file.h"
#include "engine/opener/table_opener.h"
#include "tests/support/samples_dir.h"
#include "tests/support/temp_dir.h"
#include "tests/support/child_process.h"

using namespace orvanta::engine;
using namespace orvanta::engine::dbase;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;

Bytes ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of a directory held in memory: what a change writes stays here until save().
class MemoryStore : public PageStore {
public:
    explicit MemoryStore(fs::path dir) : dir_(std::move(dir))
    {
        for (const auto& e : fs::directory_iterator(dir_)) files_[e.path().filename().string()] = ReadFile(e.path());
    }
    Bytes read(const std::string& name, std::uint64_t offset, std::size_t length) override
    {
        const Bytes& f = file(name);
        if (offset >= f.size()) return {};
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, f.size() - offset));
        return Bytes(f.begin() + static_cast<std::ptrdiff_t>(offset), f.begin() + static_cast<std::ptrdiff_t>(offset + n));
    }
    std::uint64_t size(const std::string& name) override { return file(name).size(); }
    void write(const std::string& name, std::uint64_t offset, ByteSpan bytes) override
    {
        Bytes& f = file(name);
        if (f.size() < offset + bytes.size()) f.resize(static_cast<std::size_t>(offset + bytes.size()), 0);
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(offset));
        ++writes_;
    }
    std::string pathOf(const std::string& name) const override { return (dir_ / name).string(); }
    // Writes every file back in place (the files keep their mode).
    void save()
    {
        for (const auto& [name, bytes] : files_) {
            std::fstream out(dir_ / name, std::ios::in | std::ios::out | std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    std::size_t writes() const { return writes_; }

private:
    Bytes& file(const std::string& name)
    {
        auto it = files_.find(name);
        if (it == files_.end()) throw EngineError::notFound("File", pathOf(name));
        return it->second;
    }
    fs::path dir_;
    std::map<std::string, Bytes> files_;
    std::size_t writes_ = 0;
};

using orvanta::test::Capture;
using orvanta::test::Have;

// Record numbers in the order index_dump lists a tag: each entry is the key as stored
// (`keyLength` bytes, binary for N and D tags), a blank, the record number and a newline.
std::vector<std::uint32_t> DumpedOrder(const fs::path& mdx, const std::string& tag, std::size_t keyLength)
{
    std::vector<std::uint32_t> out;
    std::string text = Capture("index_dump '" + mdx.string() + "' " + tag + " 2>&1");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', std::min(text.size(), at + keyLength + 1));
        if (end == std::string::npos) end = text.size();
        out.push_back(static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + keyLength + 1, nullptr, 10)));
        at = end + 1;
    }
    return out;
}

// One change through the dBASE driver, as the engine makes it: open, change, finish.
template <class F>
void Change(MemoryStore& store, const fs::path& dir, const std::string& table, F&& f)
{
    DirectorySource source(dir.string());
    DbaseChange change(store, FindDbaseFiles(source, table));
    f(change);
    change.finish();
}

// ---- The model ----

struct Row {
    std::string code, name;
    long long cents = 0;  // QTY N(9,2)
    std::int64_t since = 0;  // day number, 0 = blank
    std::string note;
    bool deleted = false;
};

const char* kNames[] = {"alpha", "Alpha", "bravo", "delta", "Delta", "echo", "zulu", "mike", "", "kilo"};

std::string Pad(std::string s, std::size_t w) { return s + std::string(w - s.size(), ' '); }

std::string Cents(long long c)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", c < 0 ? "-" : "", std::llabs(c) / 100, std::llabs(c) % 100);
    return buf;
}

Record ToRecord(const Row& r)
{
    return {Value::string(r.code), r.name.empty() ? Value::null() : Value::string(r.name), Value::decimal(Cents(r.cents)),
            r.since ? Value::date(r.since) : Value::null(), r.note.empty() ? Value::null() : Value::string(r.note)};
}

TableDefinition ModelDefinition(TableFormat format)
{
    TableDefinition d;
    d.format = format;
    d.tableName = "MODEL.DBF";
    d.codePage = "CP1252";
    d.fields = {{"CODE", 'C', 8, 0}, {"NAME", 'C', 60, 0}, {"QTY", 'N', 9, 2}, {"SINCE", 'D', 8, 0}, {"NOTE", 'M', 10, 0}};
    auto tag = [](const char* name, std::vector<std::string> fields, std::string expr, bool unique, bool desc,
                  std::string forClause = {}) {
        IndexSpec s;
        s.name = name;
        s.fields = std::move(fields);
        s.expression = std::move(expr);
        s.unique = unique;
        s.descending = desc;
        s.forExpression = std::move(forClause);
        return s;
    };
    d.indexes = {tag("CODE", {"CODE"}, "", true, false), tag("NAME", {"NAME"}, "", false, false),
                 tag("QTY", {"QTY"}, "", false, true), tag("SINCE", {"SINCE"}, "", false, false),
                 tag("UNAME", {}, "UPPER(NAME)+CODE", false, false),
                 tag("LIVE", {}, "UPPER(CODE)", true, false, ".NOT. DELETED()"),
                 tag("POS", {}, "STR(QTY,10,2)+DTOS(SINCE)", false, false, "QTY > 0 .AND. .NOT. DELETED()"),
                 tag("NUM", {}, "VAL(SUBS(CODE, 2))", false, true, "DELETED() .OR. NAME <> 'a'")};
    return d;
}

std::string Upper(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What each tag of ModelDefinition holds, from a row's values alone: whether its FOR clause
// admits the row, and its key (a number or a text, compared as the tag orders them).
struct TagModel {
    const char* name;
    std::size_t keyLength;
    bool unique, descending;
    std::function<bool(const Row&)> holds;
    std::function<std::pair<long double, std::string>(const Row&)> key;
};

std::vector<TagModel> ModelTags()
{
    auto all = [](const Row&) { return true; };
    auto text = [](std::string t) { return std::pair<long double, std::string>(0, std::move(t)); };
    auto number = [](long double v) { return std::pair<long double, std::string>(v, ""); };
    auto dtos = [](std::int64_t day) {
        if (!day) return std::string(8, ' ');
        int y, m, d;
        CivilFromDayNumber(day, y, m, d);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
        return std::string(buf);
    };
    return {
        {"CODE", 8, true, false, all, [=](const Row& r) { return text(Pad(r.code, 8)); }},
        {"NAME", 60, false, false, all, [=](const Row& r) { return text(Pad(r.name, 60)); }},
        {"QTY", 12, false, true, all, [=](const Row& r) { return number(static_cast<long double>(r.cents)); }},
        {"SINCE", 8, false, false, all, [=](const Row& r) { return number(static_cast<long double>(r.since)); }},
        {"UNAME", 68, false, false, all, [=](const Row& r) { return text(Upper(Pad(r.name, 60)) + Pad(r.code, 8)); }},
        {"LIVE", 8, true, false, [](const Row& r) { return !r.deleted; },
         [=](const Row& r) { return text(Upper(Pad(r.code, 8))); }},
        {"POS", 18, false, false, [](const Row& r) { return r.cents > 0 && !r.deleted; },
         [=](const Row& r) {
             char qty[32];
             std::snprintf(qty, sizeof qty, "%10.2f", static_cast<double>(r.cents) / 100.0);
             return text(qty + dtos(r.since));
         }},
        // SET EXACT OFF: NAME <> 'a' is true for the names that do not begin with "a".
        {"NUM", 12, false, true, [](const Row& r) { return r.deleted || r.name.rfind('a', 0) != 0; },
         [=](const Row& r) { return number(std::strtold(r.code.c_str() + 1, nullptr)); }},
    };
}

// The record numbers a tag lists, in its order: the rows its FOR clause admits (deleted ones
// too), for a unique tag the first of each key.
std::vector<std::uint32_t> ExpectedOrder(const std::vector<Row>& rows, const TagModel& tag)
{
    std::vector<std::uint32_t> out;
    std::set<std::pair<long double, std::string>> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!tag.holds(rows[i])) continue;
        if (tag.unique && !seen.insert(tag.key(rows[i])).second) continue;
        out.push_back(static_cast<std::uint32_t>(i + 1));
    }
    auto cmp = [&](std::uint32_t a, std::uint32_t b) {
        auto x = tag.key(rows[a - 1]), y = tag.key(rows[b - 1]);
        if (x != y) return tag.descending ? y < x : x < y;
        return a < b;
    };
    std::sort(out.begin(), out.end(), cmp);
    return out;
}

const char* kDbfread = R"PY(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='latin-1'):
    note = r['NOTE'] or ''
    # A IV memo filling its last block exactly comes back with the next block's first 8 bytes
    # (dbfread takes the stored length, which counts the block header, as the data length).
    if len(sys.argv) > 2 and len(note) % 512 == 0 and note[-8:-4] == '\xff\xff\x08\x00':
        note = note[:-8]
    print(repr([r['CODE'], r['NAME'], None if r['QTY'] is None else '%.2f' % r['QTY'], None if r['SINCE'] is None else r['SINCE'].toordinal(), note]))
)PY";

std::string DbfreadLine(const Row& r)
{
    auto q = [](const std::string& s) { return "'" + s + "'"; };
    char qty[32];
    std::snprintf(qty, sizeof qty, "%.2f", static_cast<double>(r.cents) / 100.0);
    return "[" + q(r.code) + ", " + q(r.name) + ", " + q(qty) + ", " + (r.since ? std::to_string(r.since) : "None") +
           ", " + q(r.note) + "]";
}

class ModelRun {
public:
    ModelRun(TableFormat format, std::uint32_t seed) : format_(format), rng_(seed)
    {
        TableData t{ModelDefinition(format), {}};
        for (int i = 0; i < 40; ++i) {
            Row r = randomRow();
            rows_.push_back(r);
            t.records.push_back(ToRecord(r));
        }
        WriteTables(dir_.path.string(), {t});
    }

    void run(int batches, int opsPerBatch)
    {
        for (int b = 0; b < batches; ++b) {
            MemoryStore store(dir_.path);
            for (int i = 0; i < opsPerBatch; ++i) step(store);
            store.save();
            SCOPED_TRACE("after batch " + std::to_string(b + 1) + " (" + std::to_string(rows_.size()) + " records)");
            verify();
            if (::testing::Test::HasFailure()) return;
        }
    }

private:
    std::string freshCode()
    {
        for (;;) {
            std::string c = "C" + std::to_string(std::uniform_int_distribution<int>(0, 9999999)(rng_));
            if (std::none_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.code == c; })) return c;
        }
    }
    std::string randomNote()
    {
        int kind = std::uniform_int_distribution<int>(0, 5)(rng_);
        if (kind == 0) return "";
        std::size_t len = kind == 5 ? std::uniform_int_distribution<std::size_t>(500, 2600)(rng_)
                                    : std::uniform_int_distribution<std::size_t>(1, 300)(rng_);
        std::string s(len, 'a');
        for (auto& c : s) c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(rng_));
        return s;
    }
    Row randomRow()
    {
        Row r;
        r.code = freshCode();
        r.name = kNames[std::uniform_int_distribution<int>(0, 9)(rng_)];
        r.cents = std::uniform_int_distribution<long long>(-500, 500)(rng_) * (rng_() % 3 == 0 ? 1 : 37);
        r.since = rng_() % 4 == 0 ? 0 : DayNumber(1990, 1, 1) + std::uniform_int_distribution<int>(0, 40)(rng_);
        r.note = randomNote();
        return r;
    }
    std::vector<std::size_t> live() const
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (!rows_[i].deleted) out.push_back(i);
        return out;
    }
    std::vector<std::size_t> deleted() const
    {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].deleted) out.push_back(i);
        return out;
    }
    std::size_t pick(const std::vector<std::size_t>& from)
    {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
    }
    // Another record's code now and then: a unique tag lists only the first record of a key, and
    // the table takes the others as dBASE does.
    std::string someCode()
    {
        if (rows_.empty() || rng_() % 4 != 0) return freshCode();
        return rows_[std::uniform_int_distribution<std::size_t>(0, rows_.size() - 1)(rng_)].code;
    }
    void step(MemoryStore& store)
    {
        const std::string table = "MODEL.DBF";
        int op = std::uniform_int_distribution<int>(0, 99)(rng_);
        std::vector<std::size_t> alive = live(), gone = deleted();
        if (op < 40 || alive.empty()) {
            Row r = randomRow();
            r.code = someCode();
            Change(store, dir_.path, table, [&](DbaseChange& c) { EXPECT_EQ(c.insert(ToRecord(r)), rows_.size()); });
            rows_.push_back(r);
            return;
        }
        if (op >= 92 && !gone.empty()) {
            const std::size_t i = pick(gone);
            Change(store, dir_.path, table, [&](DbaseChange& c) { c.recall(i); });
            rows_[i].deleted = false;
            return;
        }
        const std::size_t i = pick(alive);
        if (op < 72) {
            Row r = rows_[i];
            int what = std::uniform_int_distribution<int>(0, 5)(rng_);
            if (what == 0) r.name = kNames[std::uniform_int_distribution<int>(0, 9)(rng_)];
            if (what == 1) r.cents = std::uniform_int_distribution<long long>(-500, 500)(rng_);
            if (what == 2) r.since = rng_() % 3 == 0 ? 0 : DayNumber(1990, 1, 1) + std::uniform_int_distribution<int>(0, 40)(rng_);
            if (what == 3) r.note = randomNote();
            if (what == 4) r.code = someCode();
            if (what == 5) {
                r.name = kNames[std::uniform_int_distribution<int>(0, 9)(rng_)];
                r.note = randomNote();
                r.cents += 1;
            }
            Change(store, dir_.path, table, [&](DbaseChange& c) { c.update(i, ToRecord(r)); });
            rows_[i] = r;
            return;
        }
        Change(store, dir_.path, table, [&](DbaseChange& c) { c.remove(i); });
        rows_[i].deleted = true;
    }

    void verify()
    {
        // The engine's own reader: every live record, memos included.
        auto source = std::make_shared<DirectorySource>(dir_.path.string());
        auto file = OpenTableFile(source, "MODEL.DBF");
        std::vector<std::size_t> alive = live();
        ASSERT_EQ(file->recordCount(), rows_.size());
        ASSERT_EQ(file->rowCount(), alive.size());
        for (std::size_t k = 0; k < alive.size(); ++k) {
            const Row& r = rows_[alive[k]];
            Record got = file->readRow(k);
            EXPECT_EQ(ValueText(got[0], FieldType::String), r.code) << "row " << k;
            EXPECT_EQ(ValueText(got[1], FieldType::String), r.name) << "row " << k;
            EXPECT_EQ(std::llround(std::strtod(got[2].text.c_str(), nullptr) * 100), r.cents) << "row " << k;
            EXPECT_EQ(got[3].isNull() ? 0 : got[3].i, r.since) << "row " << k;
            EXPECT_EQ(file->memoText(4, got[4]), r.note) << "row " << k;
        }
        // Every tag in order: the records its FOR clause admits, deleted or not.
        if (Have("command -v index_dump")) {
            for (const TagModel& tag : ModelTags()) {
                SCOPED_TRACE(tag.name);
                EXPECT_EQ(DumpedOrder(dir_.path / "MODEL.MDX", tag.name, tag.keyLength), ExpectedOrder(rows_, tag));
            }
        }
        // dbfread (III and IV tables): every live record and memo.
        if (format_ != TableFormat::DBase7 && Have("/usr/bin/python3 -c 'import dbfread'")) {
            std::ofstream(dir_.path / "read.py") << kDbfread;
            std::string out = Capture("/usr/bin/python3 " + (dir_.path / "read.py").string() + " " +
                                      (dir_.path / "MODEL.DBF").string() +
                                      (format_ == TableFormat::DBase4 ? " iv" : "") + " 2>&1");
            fs::remove(dir_.path / "read.py");
            std::string expected;
            for (std::size_t i : alive) expected += DbfreadLine(rows_[i]) + "\n";
            EXPECT_EQ(out, expected);
        }
    }

    TableFormat format_;
    std::mt19937 rng_;
    TempDir dir_;
    std::vector<Row> rows_;
};

int LongRunFactor()
{
    const char* v = std::getenv("ORVANTA_DBASE_EDIT_LONG");
    return v ? std::max(1, std::atoi(v)) : 1;
}

}  // namespace

TEST(DbaseEditModel, RandomChangesAgreeWithTheModelAndTheIndependentReaders)
{
    struct Case {
        const char* name;
        TableFormat format;
    } cases[] = {{"dBASE III", TableFormat::DBase3}, {"dBASE IV", TableFormat::DBase4}, {"dBASE 7", TableFormat::DBase7}};
    const int factor = LongRunFactor();
    const char* only = std::getenv("ORVANTA_DBASE_EDIT_LEVEL");  // "dBASE IV": one level of a long run
    for (const auto& c : cases) {
        if (only && std::string(only) != c.name) continue;
        SCOPED_TRACE(c.name);
        ModelRun run(c.format, 1234u + static_cast<std::uint32_t>(c.format));
        // NAME keys of 60 bytes (15 to a node): many splits and a three-level tree on the short run.
        run.run(3 * factor, 300);
        if (::testing::Test::HasFailure()) return;
    }
}

// ---- Real samples: the bytes outside the change stay as they were ----

namespace {

fs::path Sample(const std::string& rel) { return fs::path(orvanta::test::SamplesDir()) / "dbase" / rel; }

// Offsets where two files differ (the longer file's extra bytes count as differing).
std::vector<std::size_t> Differences(const Bytes& a, const Bytes& b)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) out.push_back(i);
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// 512-byte pages of an index that differ.
std::size_t ChangedPages(const Bytes& a, const Bytes& b)
{
    std::set<std::size_t> pages;
    for (std::size_t off : Differences(a, b)) pages.insert(off / 512);
    return pages.size();
}

struct SampleCopy {
    TempDir dir;
    std::map<std::string, Bytes> before;
    explicit SampleCopy(std::initializer_list<std::string> files)
    {
        for (const auto& f : files) {
            fs::copy_file(Sample(f), dir.path / fs::path(f).filename());
            before[fs::path(f).filename().string()] = ReadFile(dir.path / fs::path(f).filename());
        }
    }
    Bytes now(const std::string& name) const { return ReadFile(dir.path / name); }
};

}  // namespace

TEST(DbaseEditSamples, DeleteInsertAndUpdateOnARealMultiLevelIndexTouchOnlyTheirBytes)
{
    SampleCopy s({"tdbf/disco.DBF", "tdbf/disco.mdx"});
    const bool dump = Have("command -v index_dump");
    const fs::path mdx = s.dir.path / "disco.mdx";
    const std::vector<std::string> keysBefore = dump ? Lines(Capture("index_dump '" + mdx.string() + "' AUTHOR")) : std::vector<std::string>{};
    const Bytes& dbf0 = s.before["disco.DBF"];
    const std::size_t header = GetU16le(dbf0.data() + 8), length = GetU16le(dbf0.data() + 10);
    std::size_t deleted = 0;
    while (dbf0[header + deleted * length] != '*') ++deleted;

    // Delete record 11: its flag and the header date change; it keeps its key (AUTHOR has no FOR
    // clause), as the record dBASE deleted does, so the index is not touched.
    {
        MemoryStore store(s.dir.path);
        Change(store, s.dir.path, "disco.DBF", [](DbaseChange& c) { c.remove(10); });
        store.save();
    }
    Bytes dbf1 = s.now("disco.DBF");
    std::vector<std::size_t> diff = Differences(dbf0, dbf1);
    for (std::size_t off : diff) EXPECT_TRUE((off >= 1 && off <= 3) || off == header + 10 * length) << off;
    EXPECT_EQ(dbf1[header + 10 * length], '*');
    // The record dBASE had deleted stays deleted, byte for byte, and keeps its key.
    EXPECT_TRUE(std::equal(dbf1.begin() + static_cast<std::ptrdiff_t>(header + deleted * length),
                           dbf1.begin() + static_cast<std::ptrdiff_t>(header + (deleted + 1) * length),
                           dbf0.begin() + static_cast<std::ptrdiff_t>(header + deleted * length)));
    EXPECT_EQ(s.now("disco.mdx"), s.before["disco.mdx"]);
    std::vector<std::string> keysAfterDelete;
    if (dump) {
        keysAfterDelete = Lines(Capture("index_dump '" + mdx.string() + "' AUTHOR"));
        EXPECT_EQ(keysAfterDelete, keysBefore);
    }

    // Insert a record and change another's AUTHOR: each key lands in order, nothing else moves.
    auto source = std::make_shared<DirectorySource>(s.dir.path.string());
    Record row = OpenTableFile(source, "disco.DBF")->readRow(0);
    const std::uint64_t count = GetU32le(dbf0.data() + 4);
    {
        MemoryStore store(s.dir.path);
        Record added = row;
        added[0] = Value::string("Mingus, Charles");
        Change(store, s.dir.path, "disco.DBF", [&](DbaseChange& c) { EXPECT_EQ(c.insert(added), count); });
        Record moved = row;
        moved[0] = Value::string("!First");
        Change(store, s.dir.path, "disco.DBF", [&](DbaseChange& c) { c.update(0, moved); });
        store.save();
    }
    Bytes dbf2 = s.now("disco.DBF");
    EXPECT_LE(ChangedPages(s.before["disco.mdx"], s.now("disco.mdx")), 8u);
    ASSERT_EQ(dbf2.size(), dbf1.size() + length);
    EXPECT_EQ(GetU32le(dbf2.data() + 4), count + 1);
    for (std::size_t off : Differences(dbf1, dbf2))
        EXPECT_TRUE((off >= 1 && off <= 7) || (off >= header + 1 && off < header + 1 + 20) ||
                    off >= header + count * length)
            << off;
    EXPECT_EQ(dbf2.back(), 0x1A);
    if (dump) {
        std::vector<std::string> keys = Lines(Capture("index_dump '" + mdx.string() + "' AUTHOR"));
        ASSERT_EQ(keys.size(), keysAfterDelete.size() + 1);
        EXPECT_EQ(keys.front(), "!First               1");
        auto added = std::find(keys.begin(), keys.end(), "Mingus, Charles      " + std::to_string(count + 1));
        ASSERT_NE(added, keys.end());
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                                   [](const std::string& a, const std::string& b) { return a.substr(0, 20) < b.substr(0, 20); }));
    }
}

TEST(DbaseEditSamples, MemoGrowingPastItsBlocksKeepsTheDbtBlockSizeAndEveryOtherMemo)
{
    SampleCopy s({"tdbf/TDBF_DEMO.DBF", "tdbf/TDBF_DEMO.dbt", "tdbf/tdbf_demo.mdx"});
    auto source = std::make_shared<DirectorySource>(s.dir.path.string());
    auto file = OpenTableFile(source, "TDBF_DEMO.DBF");
    Record row = file->readRow(2);
    ASSERT_EQ(row[2].kind, Value::Kind::Blob);
    const std::uint64_t oldBlock = row[2].blob.location;
    const std::string grown = file->memoText(2, row[2]) + std::string(3000, 'g');
    const Bytes& dbt0 = s.before["TDBF_DEMO.dbt"];
    const std::uint32_t nextFree = GetU32le(dbt0.data());
    {
        MemoryStore store(s.dir.path);
        Record r = row;
        r[2] = Value::string(grown);
        Change(store, s.dir.path, "TDBF_DEMO.DBF", [&](DbaseChange& c) { c.update(2, r); });
        store.save();
    }
    Bytes dbt1 = s.now("TDBF_DEMO.dbt");
    // 1024-byte blocks stay; the memo goes to the next free block, which moves on by four.
    EXPECT_EQ(GetU16le(dbt1.data() + 20), 1024);
    ASSERT_EQ(dbt1.size(), dbt0.size() + 4 * 1024);
    EXPECT_EQ(GetU32le(dbt1.data()), nextFree + 4);
    for (std::size_t off : Differences(dbt0, dbt1)) ASSERT_TRUE(off < 4 || off >= dbt0.size()) << off;
    EXPECT_EQ(nextFree * 1024, dbt0.size());
    // The record's memo field and the header date are the only changes in the table.
    const Bytes& dbf0 = s.before["TDBF_DEMO.DBF"];
    Bytes dbf1 = s.now("TDBF_DEMO.DBF");
    const std::size_t memoField = GetU16le(dbf0.data() + 8) + 2 * GetU16le(dbf0.data() + 10) + 1 + 3 + 30;
    for (std::size_t off : Differences(dbf0, dbf1))
        EXPECT_TRUE((off >= 1 && off <= 3) || (off >= memoField && off < memoField + 10)) << off;
    EXPECT_EQ(s.before["tdbf_demo.mdx"], s.now("tdbf_demo.mdx"));  // ID did not change

    auto again = OpenTableFile(std::make_shared<DirectorySource>(s.dir.path.string()), "TDBF_DEMO.DBF");
    Record after = again->readRow(2);
    EXPECT_EQ(after[2].blob.location, nextFree);
    EXPECT_EQ(again->memoText(2, after[2]), grown);
    EXPECT_NE(oldBlock, nextFree);
    for (std::uint64_t r = 0; r < again->rowCount(); ++r)
        if (r != 2) EXPECT_EQ(again->readRow(r), file->readRow(r)) << r;
    // Perl XBase reads 1024-byte DBT blocks; it sees the grown memo too.
    if (Have("command -v dbf_dump")) {
        std::string dumped = Capture("dbf_dump --fs '|' '" + (s.dir.path / "TDBF_DEMO.DBF").string() + "'");
        EXPECT_NE(dumped.find(std::string(3000, 'g')), std::string::npos);
    }

    // Shrunk again, it fits its blocks: written over them, the pointer stays.
    {
        MemoryStore store(s.dir.path);
        Record r = after;
        r[2] = Value::string("short now");
        Change(store, s.dir.path, "TDBF_DEMO.DBF", [&](DbaseChange& c) { c.update(2, r); });
        store.save();
    }
    EXPECT_EQ(s.now("TDBF_DEMO.dbt").size(), dbt1.size());
    auto third = OpenTableFile(std::make_shared<DirectorySource>(s.dir.path.string()), "TDBF_DEMO.DBF");
    Record shrunk = third->readRow(2);
    EXPECT_EQ(shrunk[2].blob.location, nextFree);
    EXPECT_EQ(third->memoText(2, shrunk[2]), "short now");
}

TEST(DbaseEditSamples, UntouchedNulFilledFieldsOfALevelSevenRecordKeepTheirBytes)
{
    SampleCopy s({"jdbf/2012-04-16_dbase_7/Zbozi_A.dbf"});
    auto file = OpenTableFile(std::make_shared<DirectorySource>(s.dir.path.string()), "Zbozi_A.dbf");
    Record row = file->readRow(3);
    row[3] = Value::string("Bepanthen changed");
    {
        MemoryStore store(s.dir.path);
        Change(store, s.dir.path, "Zbozi_A.dbf", [&](DbaseChange& c) { c.update(3, row); });
        store.save();
    }
    const Bytes& dbf0 = s.before["Zbozi_A.dbf"];
    Bytes dbf1 = s.now("Zbozi_A.dbf");
    ASSERT_EQ(dbf1.size(), dbf0.size());
    const std::size_t name = GetU16le(dbf0.data() + 8) + 3 * GetU16le(dbf0.data() + 10) + 17;
    for (std::size_t off : Differences(dbf0, dbf1)) EXPECT_TRUE((off >= 1 && off <= 3) || (off >= name && off < name + 54)) << off;
    EXPECT_EQ(OpenTableFile(std::make_shared<DirectorySource>(s.dir.path.string()), "Zbozi_A.dbf")->readRow(3)[3].text,
              "Bepanthen changed");
}

// ---- Through the engine's Table: files changed in place under the pager ----

namespace {

struct Stat {
    ino_t inode;
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

Stat StatOf(const fs::path& p)
{
    struct stat st{};
    ::stat(p.c_str(), &st);
    return {st.st_ino, st.st_mode & 07777, st.st_uid, st.st_gid};
}

TableData SmallTable()
{
    TableData t{ModelDefinition(TableFormat::DBase4), {}};
    t.definition.tableName = "SMALL.DBF";
    for (int i = 0; i < 5; ++i)
        t.records.push_back(ToRecord(Row{"K" + std::to_string(i), kNames[i], 100 * i, DayNumber(2020, 1, 1 + i), "note " + std::to_string(i)}));
    return t;
}

}  // namespace

TEST(DbaseEditTable, ChangesKeepEveryFilesModeOwnerAndGroupAndLeaveNoJournal)
{
    TempDir dir;
    WriteTables(dir.path.string(), {SmallTable()});
    const char* files[] = {"SMALL.DBF", "SMALL.DBT", "SMALL.MDX"};
    for (const char* f : files) {
        ::chmod((dir.path / f).c_str(), 0664);
        if (::geteuid() == 0) (void)!::chown((dir.path / f).c_str(), 1234, 2345);
    }
    std::map<std::string, Stat> before;
    for (const char* f : files) before[f] = StatOf(dir.path / f);

    Table t;
    t.setDatabaseName(dir.path.string());
    t.setTableName("SMALL.DBF");
    t.open();
    ASSERT_EQ(t.editRefusal(), "");
    Record r = t.file().readRow(1);
    r[1] = Value::string("zulu");
    r[4] = Value::string(std::string(2000, 'w'));  // past its block
    t.updateRow(1, r);
    t.insertRow(ToRecord(Row{"K9", "mike", 5, 0, "added"}));
    t.deleteRow(0);

    for (const char* f : files) {
        SCOPED_TRACE(f);
        Stat now = StatOf(dir.path / f);
        EXPECT_EQ(now.inode, before[f].inode);  // changed in place, not replaced
        EXPECT_EQ(now.mode, 0664u);
        EXPECT_EQ(now.uid, before[f].uid);
        EXPECT_EQ(now.gid, before[f].gid);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SMALL.DBF", "SMALL.DBT", "SMALL.MDX"}));
    EXPECT_EQ(t.file().rowCount(), 5u);
    EXPECT_EQ(t.file().recordCount(), 6u);  // the deleted record stays, recallable
    EXPECT_EQ(t.file().memoText(4, t.file().readRow(0)[4]), std::string(2000, 'w'));
    if (Have("command -v index_dump")) {
        // K0, deleted, keeps its keys; K1 (now zulu) moved to the end of NAME.
        EXPECT_EQ(DumpedOrder(dir.path / "SMALL.MDX", "CODE", 8), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(DumpedOrder(dir.path / "SMALL.MDX", "NAME", 60), (std::vector<std::uint32_t>{5, 1, 3, 4, 6, 2}));
    }
}

// A .DBT header whose next free block lies far past the file's end (damage) must not grow the
// file by that much: the new memo goes at the file's end and the header is set right.
TEST(DbaseEditTable, ANextFreeMemoBlockPastTheFilesEndPutsTheNewMemoAtTheEnd)
{
    TempDir dir;
    WriteTables(dir.path.string(), {SmallTable()});
    const fs::path dbt = dir.path / "SMALL.DBT";
    const std::uintmax_t size = fs::file_size(dbt);
    {
        std::fstream f(dbt, std::ios::in | std::ios::out | std::ios::binary);
        f.write("\xAD\x00\x03\x00", 4);  // block 196,781: 100 MB out
    }
    Table t;
    t.setDatabaseName(dir.path.string());
    t.setTableName("SMALL.DBF");
    t.open();
    ASSERT_EQ(t.editRefusal(), "");
    t.insertRow(ToRecord(Row{"K9", "mike", 5, 0, "added"}));
    EXPECT_GT(fs::file_size(dbt), size);
    EXPECT_LE(fs::file_size(dbt), size + 1024);
    const Bytes head = ReadFile(dbt);
    const std::uint64_t end = std::uint64_t(GetU32le(head.data())) * GetU16le(head.data() + 20);
    EXPECT_GE(end, fs::file_size(dbt));
    EXPECT_LT(end, fs::file_size(dbt) + GetU16le(head.data() + 20));
    EXPECT_EQ(t.file().memoText(4, t.file().readRow(t.file().rowCount() - 1)[4]), "added");
}

TEST(DbaseEditTable, TagsTheEngineCannotMaintainMakeTheTableReadOnlyWithTheReason)
{
    struct Case {
        const char* title;
        std::string key, forClause;  // written into the first tag's header (CODE, C8); empty: as it is
        const char* reason;          // how the refusal begins
    } cases[] = {
        {"unknown function", "SOUNDEX(CODE)", "",
         "index tag 'CODE' cannot be maintained (Unsupported index expression 'SOUNDEX(CODE)' (function SOUNDEX is "
         "not supported): "},
        {"FOR clause outside the language", "", "QTY * 2 > 0",
         "index tag 'CODE' cannot be maintained (Unsupported FOR clause 'QTY * 2 > 0' (unexpected '* 2 > 0'): "},
        {"FOR clause that is no condition", "", "QTY + 1",
         "index tag 'CODE' cannot be maintained (Unsupported FOR clause 'QTY + 1' (it is not a logical expression): "},
        {"key length the header does not have", "LEFT(CODE,3)", "",
         "Unsupported index tag 'CODE' (key length 8 where its expression gives 3): "},
        {"key type the header does not have", "VAL(CODE)", "",
         "Unsupported index tag 'CODE' (key type 'C' where its expression gives 'N'): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        WriteTables(dir.path.string(), {SmallTable()});
        {
            std::fstream mdx(dir.path / "SMALL.MDX", std::ios::in | std::ios::out | std::ios::binary);
            std::uint8_t slot[4];
            mdx.seekg(544);
            mdx.read(reinterpret_cast<char*>(slot), 4);
            const std::uint64_t tag = std::uint64_t(GetU32le(slot)) * 512;
            if (!c.key.empty()) {
                mdx.seekp(static_cast<std::streamoff>(tag + 24));
                mdx.write(c.key.c_str(), static_cast<std::streamsize>(c.key.size() + 1));
            }
            if (!c.forClause.empty()) {
                mdx.seekp(static_cast<std::streamoff>(tag + 245));
                mdx.put('\x01');
                mdx.seekp(static_cast<std::streamoff>(tag + 762));
                mdx.write(c.forClause.c_str(), static_cast<std::streamsize>(c.forClause.size() + 1));
            }
        }
        std::map<std::string, Bytes> before;
        for (const auto& e : fs::directory_iterator(dir.path)) before[e.path().filename().string()] = ReadFile(e.path());
        Table t;
        t.setDatabaseName(dir.path.string());
        t.setTableName("SMALL.DBF");
        t.open();
        const std::string why = t.editRefusal();
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
        try {
            t.deleteRow(0);
            ADD_FAILURE() << "changed";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::ReadOnly);
        }
        for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFile(dir.path / name), bytes) << name;
    }
}
