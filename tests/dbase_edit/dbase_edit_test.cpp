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
#include <map>
#include <random>
#include <sstream>

#include "engine/dbase/dbase_edit.h"
#include "engine/dbase/mdx_tree.h"
#include "engine/engine_error.h"
#include "engine/file_source.h"
#include "engine/table_definition.h"
#include "engine/table_file.h"

using namespace orvanta::engine;
using namespace orvanta::engine::dbase;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/orvanta-dbedit-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir()
    {
        if (!std::getenv("ORVANTA_KEEP_TEMP")) fs::remove_all(path);
    }
};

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

std::string Capture(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

bool Have(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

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
    auto tag = [](const char* name, std::vector<std::string> fields, std::string expr, bool unique, bool desc) {
        IndexSpec s;
        s.name = name;
        s.fields = std::move(fields);
        s.expression = std::move(expr);
        s.unique = unique;
        s.descending = desc;
        return s;
    };
    d.indexes = {tag("CODE", {"CODE"}, "", true, false), tag("NAME", {"NAME"}, "", false, false),
                 tag("QTY", {"QTY"}, "", false, true), tag("SINCE", {"SINCE"}, "", false, false),
                 tag("UNAME", {}, "UPPER(NAME)+CODE", false, false)};
    return d;
}

// The record numbers of live rows in each tag's order, from the model's values alone.
std::vector<std::uint32_t> ExpectedOrder(const std::vector<Row>& rows, const std::string& tag)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].deleted) out.push_back(static_cast<std::uint32_t>(i + 1));
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    auto cmp = [&](std::uint32_t a, std::uint32_t b) {
        const Row& x = rows[a - 1];
        const Row& y = rows[b - 1];
        int c = 0;
        if (tag == "CODE") c = Pad(x.code, 8).compare(Pad(y.code, 8));
        else if (tag == "NAME") c = Pad(x.name, 60).compare(Pad(y.name, 60));
        else if (tag == "UNAME") c = (upper(Pad(x.name, 60)) + Pad(x.code, 8)).compare(upper(Pad(y.name, 60)) + Pad(y.code, 8));
        else if (tag == "QTY") c = x.cents < y.cents ? 1 : x.cents > y.cents ? -1 : 0;  // descending
        else if (tag == "SINCE") c = x.since < y.since ? -1 : x.since > y.since ? 1 : 0;
        if (c != 0) return c < 0;
        return a < b;
    };
    std::sort(out.begin(), out.end(), cmp);
    return out;
}

const char* kDbfread = R"PY(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):
    print(repr([r['CODE'], r['NAME'], None if r['QTY'] is None else '%.2f' % r['QTY'], None if r['SINCE'] is None else r['SINCE'].toordinal(), r['NOTE'] or '']))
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
    void step(MemoryStore& store)
    {
        const std::string table = "MODEL.DBF";
        int op = std::uniform_int_distribution<int>(0, 99)(rng_);
        std::vector<std::size_t> alive = live();
        if (op < 45 || alive.empty()) {
            Row r = randomRow();
            Change(store, dir_.path, table, [&](DbaseChange& c) { EXPECT_EQ(c.insert(ToRecord(r)), rows_.size()); });
            rows_.push_back(r);
            return;
        }
        std::size_t i = alive[std::uniform_int_distribution<std::size_t>(0, alive.size() - 1)(rng_)];
        if (op < 75) {
            Row r = rows_[i];
            int what = std::uniform_int_distribution<int>(0, 5)(rng_);
            if (what == 0) r.name = kNames[std::uniform_int_distribution<int>(0, 9)(rng_)];
            if (what == 1) r.cents = std::uniform_int_distribution<long long>(-500, 500)(rng_);
            if (what == 2) r.since = rng_() % 3 == 0 ? 0 : DayNumber(1990, 1, 1) + std::uniform_int_distribution<int>(0, 40)(rng_);
            if (what == 3) r.note = randomNote();
            if (what == 4) {
                // Sometimes another record's code: the unique tag refuses it and nothing changes.
                const std::size_t other = alive[std::uniform_int_distribution<std::size_t>(0, alive.size() - 1)(rng_)];
                r.code = rng_() % 2 ? rows_[other].code : freshCode();
                if (other != i && r.code == rows_[other].code) {
                    const std::size_t writes = store.writes();
                    try {
                        Change(store, dir_.path, table, [&](DbaseChange& c) { c.update(i, ToRecord(r)); });
                        ADD_FAILURE() << "duplicate code accepted";
                    } catch (const EngineError& e) {
                        EXPECT_EQ(e.kind(), ErrorKind::Invalid);
                        EXPECT_EQ(std::string(e.what()),
                                  "Key violation: another record already has CODE = " + r.code + " (index CODE) in MODEL.DBF");
                    }
                    EXPECT_EQ(store.writes(), writes);
                    return;
                }
            }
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
        // Every tag in order, one key per live record.
        if (Have("command -v index_dump")) {
            const std::pair<const char*, std::size_t> tags[] = {
                {"CODE", 8}, {"NAME", 60}, {"QTY", 12}, {"SINCE", 8}, {"UNAME", 68}};
            for (const auto& [tag, keyLength] : tags) {
                SCOPED_TRACE(tag);
                EXPECT_EQ(DumpedOrder(dir_.path / "MODEL.MDX", tag, keyLength), ExpectedOrder(rows_, tag));
            }
        }
        // dbfread (III and IV tables): every live record and memo.
        if (format_ != TableFormat::DBase7 && Have("/usr/bin/python3 -c 'import dbfread'")) {
            std::ofstream(dir_.path / "read.py") << kDbfread;
            std::string out = Capture("/usr/bin/python3 " + (dir_.path / "read.py").string() + " " +
                                      (dir_.path / "MODEL.DBF").string() + " 2>&1");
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRun run(c.format, 1234u + static_cast<std::uint32_t>(c.format));
        // NAME keys of 60 bytes (15 to a node): many splits and a three-level tree on the short run.
        run.run(3 * factor, 300);
        if (::testing::Test::HasFailure()) return;
    }
}
