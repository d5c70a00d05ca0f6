#include "compare/data/data_compare.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>

#include "compare/core/database_compare.h"
#include "compare/data/record_stream.h"
#include "compare/data/value_order.h"
#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "structure/text_compare.h"

namespace orvanta::compare::data {

using engine::EngineError;
using engine::FieldType;
using engine::Value;

const char* DifferenceKindText(DifferenceKind kind)
{
    switch (kind) {
    case DifferenceKind::OnlyInA: return "only in A";
    case DifferenceKind::OnlyInB: return "only in B";
    case DifferenceKind::Changed: return "changed";
    case DifferenceKind::DuplicateKey: return "duplicate key";
    }
    return "";
}

void CollectingSink::add(const Difference& difference)
{
    auto& kept = kept_[static_cast<std::size_t>(difference.kind)];
    if (limit_ == 0 || kept.size() < limit_) kept.push_back(difference);
}

void CollectingSink::restart()
{
    for (auto& k : kept_) k.clear();
}

namespace {

void PutText(std::string& out, const std::string& t)
{
    const auto n = static_cast<std::uint32_t>(t.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += t;
}

void PutNumber(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

void PutTexts(std::string& out, const std::vector<std::string>& texts)
{
    PutNumber(out, texts.size());
    for (const auto& t : texts) PutText(out, t);
}

[[noreturn]] void SpoolFailed(const std::string& directory)
{
    throw EngineError::io("Writing a temporary list of differences", errno, directory);
}

bool Get(std::FILE* f, void* into, std::size_t n) { return n == 0 || std::fread(into, 1, n, f) == n; }

bool GetNumber(std::FILE* f, std::uint64_t& v) { return Get(f, &v, sizeof v); }

bool GetTexts(std::FILE* f, std::vector<std::string>& texts)
{
    std::uint64_t n = 0;
    if (!GetNumber(f, n)) return false;
    texts.resize(n);
    for (auto& t : texts) {
        std::uint32_t len = 0;
        if (!Get(f, &len, sizeof len)) return false;
        t.resize(len);
        if (!Get(f, t.data(), len)) return false;
    }
    return true;
}

}  // namespace

SpoolingSink::SpoolingSink(std::size_t limit, const std::string& tempDirectory) : limit_(limit), directory_(tempDirectory)
{
    if (directory_.empty()) {
        const char* t = std::getenv("TMPDIR");
        directory_ = t && *t ? t : "/tmp";
    }
}

SpoolingSink::~SpoolingSink()
{
    for (std::FILE* f : files_)
        if (f) std::fclose(f);
}

void SpoolingSink::add(const Difference& d)
{
    const auto k = static_cast<std::size_t>(d.kind);
    if (limit_ != 0 && kept_[k] >= limit_) return;
    if (!files_[k]) {
        std::string pattern = directory_ + "/orvanta-diff-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) SpoolFailed(directory_);
        ::unlink(pattern.c_str());  // gone with the descriptor, also after a crash
        files_[k] = ::fdopen(fd, "w+b");
        if (!files_[k]) {
            ::close(fd);
            SpoolFailed(directory_);
        }
    }
    std::string rec;
    PutTexts(rec, d.key);
    PutTexts(rec, d.valuesA);
    PutTexts(rec, d.valuesB);
    PutNumber(rec, d.changed.size());
    for (std::size_t c : d.changed) PutNumber(rec, c);
    PutNumber(rec, d.countA);
    PutNumber(rec, d.countB);
    if (std::fwrite(rec.data(), 1, rec.size(), files_[k]) != rec.size()) SpoolFailed(directory_);
    ++kept_[k];
}

void SpoolingSink::restart()
{
    for (std::size_t k = 0; k < 4; ++k) {
        if (files_[k]) std::fclose(files_[k]);
        files_[k] = nullptr;
        kept_[k] = 0;
    }
}

void SpoolingSink::forEach(DifferenceKind kind, const std::function<void(const Difference&)>& fn) const
{
    std::FILE* f = files_[static_cast<std::size_t>(kind)];
    if (!f) return;
    if (std::fflush(f) != 0) SpoolFailed(directory_);
    std::rewind(f);
    Difference d;
    d.kind = kind;
    for (std::uint64_t i = 0; i < kept(kind); ++i) {
        std::uint64_t n = 0;
        bool ok = GetTexts(f, d.key) && GetTexts(f, d.valuesA) && GetTexts(f, d.valuesB) && GetNumber(f, n);
        d.changed.resize(ok ? n : 0);
        for (auto& c : d.changed) {
            std::uint64_t v = 0;
            ok = ok && GetNumber(f, v);
            c = static_cast<std::size_t>(v);
        }
        ok = ok && GetNumber(f, d.countA) && GetNumber(f, d.countB);
        if (!ok) throw EngineError::invalid("A temporary list of differences was cut short");
        fn(d);
    }
    std::fseek(f, 0, SEEK_END);
}

namespace {

int FindField(const engine::TableSchema& s, const std::string& name)
{
    for (std::size_t i = 0; i < s.fields.size(); ++i)
        if (structure::SameTextIgnoreCase(s.fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

std::string Joined(const std::vector<std::string>& names, const char* separator)
{
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i) s += (i ? separator : "") + names[i];
    return s;
}

const engine::IndexDef* PrimaryIndex(const engine::TableSchema& s)
{
    for (const auto& ix : s.indexes)
        if (ix.options & engine::ixPrimary) return &ix;
    return nullptr;
}

bool SameNames(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!structure::SameTextIgnoreCase(a[i], b[i])) return false;
    return true;
}

// A unique index over plain fields that counts every record: no expression, no FOR filter.
bool UsableUniqueIndex(const engine::IndexDef& ix)
{
    return (ix.options & engine::ixUnique) && !(ix.options & engine::ixExpression) && ix.forExpression.empty() &&
           !ix.fields.empty();
}

// The side's own stored order serves when the key is its primary key (a keyed Paradox table is
// stored in key order) or a dBASE table's tag field, which tables are commonly kept in.
bool ExpectStoredOrder(const engine::TableSchema& s, const std::vector<std::string>& keyNames)
{
    if (const engine::IndexDef* px = PrimaryIndex(s)) return SameNames(engine::SplitIndexFields(px->fields), keyNames);
    if (keyNames.size() != 1) return false;
    for (const auto& ix : s.indexes)
        if (!(ix.options & (engine::ixExpression | engine::ixDescending)) && ix.forExpression.empty() &&
            SameNames(engine::SplitIndexFields(ix.fields), keyNames))
            return s.format.rfind("dBASE", 0) == 0;
    return false;
}

}  // namespace

ComparePlan MakePlan(const engine::TableSchema& a, const engine::TableSchema& b, const CompareOptions& options,
                     const std::string& pathA, const std::string& pathB)
{
    ComparePlan plan;
    std::vector<bool> pairedB(b.fields.size(), false);
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        int j = -1;
        for (std::size_t k = 0; k < b.fields.size() && j < 0; ++k)
            if (!pairedB[k] && structure::SameTextIgnoreCase(a.fields[i].name, b.fields[k].name)) j = static_cast<int>(k);
        if (j < 0) {
            plan.onlyInA.push_back(a.fields[i].name);
            continue;
        }
        pairedB[j] = true;
        plan.fields.push_back({a.fields[i].name, b.fields[j].name, i, static_cast<std::size_t>(j), a.fields[i].type,
                               b.fields[j].type});
    }
    for (std::size_t k = 0; k < b.fields.size(); ++k)
        if (!pairedB[k]) plan.onlyInB.push_back(b.fields[k].name);
    if (plan.fields.empty())
        throw EngineError::invalid("The two copies have no field in common: " + pathA + " and " + pathB);

    auto pairOf = [&](const std::string& name) -> int {
        for (std::size_t p = 0; p < plan.fields.size(); ++p)
            if (structure::SameTextIgnoreCase(plan.fields[p].nameA, name)) return static_cast<int>(p);
        return -1;
    };
    // Every key field must be on both sides and hold values that can be ordered.
    auto useKey = [&](const std::vector<std::string>& names) {
        for (const auto& n : names) {
            const int p = pairOf(n);
            if (p < 0) {
                const bool inA = FindField(a, n) >= 0, inB = FindField(b, n) >= 0;
                const std::string where = inA ? "B's copy: " + pathB
                                          : inB ? "A's copy: " + pathA
                                                : "either copy: " + pathA + " and " + pathB;
                throw EngineError::invalid("Key field \"" + n + "\" is not in " + where);
            }
            const FieldPair& fp = plan.fields[p];
            if (engine::IsBlobType(fp.typeA) || engine::IsBlobType(fp.typeB))
                throw EngineError::invalid("Key field \"" + fp.nameA + "\" is a BLOb field and cannot identify records");
            if (std::find(plan.keyPairs.begin(), plan.keyPairs.end(), std::size_t(p)) == plan.keyPairs.end()) {
                plan.keyPairs.push_back(p);
                plan.keyNames.push_back(fp.nameA);
            }
        }
    };

    const engine::IndexDef* pxA = PrimaryIndex(a);
    const engine::IndexDef* pxB = PrimaryIndex(b);
    if (!options.keyFields.empty()) {
        plan.basis = MatchBasis::GivenKey;
        useKey(options.keyFields);
        plan.basisText = "key " + Joined(plan.keyNames, ", ");
    } else if (pxA || pxB) {
        // A's key first; a key field missing on the other side is an error, not a silent fallback.
        const engine::IndexDef* px = pxA ? pxA : pxB;
        plan.basis = MatchBasis::PrimaryKey;
        useKey(engine::SplitIndexFields(px->fields));
        plan.basisText = std::string("primary key of ") + (pxA ? "A" : "B") + " (" + Joined(plan.keyNames, ", ") + ")";
    } else {
        for (const auto& ix : a.indexes) {
            if (!UsableUniqueIndex(ix)) continue;
            const auto names = engine::SplitIndexFields(ix.fields);
            bool inB = false;
            for (const auto& other : b.indexes)
                inB = inB || (UsableUniqueIndex(other) && SameNames(engine::SplitIndexFields(other.fields), names));
            bool paired = std::all_of(names.begin(), names.end(), [&](const std::string& n) { return pairOf(n) >= 0; });
            if (!inB || !paired) continue;
            plan.basis = MatchBasis::UniqueIndex;
            useKey(names);
            plan.basisText = "unique index " + (ix.name.empty() ? std::string("(unnamed)") : ix.name) + " (" +
                             Joined(plan.keyNames, ", ") + ")";
            break;
        }
        if (plan.basis != MatchBasis::UniqueIndex) {
            plan.basis = MatchBasis::Position;
            plan.basisText = "position (record order)";
            plan.keyNames = {"Row"};
        }
    }
    return plan;
}

namespace {

std::string Shortened(const std::string& text)
{
    constexpr std::size_t kMax = 80;
    if (text.size() <= kMax) return text;
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return text.substr(0, cut) + "…";
}

std::uint32_t Fnv1a(const engine::Bytes& data)
{
    std::uint32_t h = 2166136261u;
    for (auto c : data) h = (h ^ c) * 16777619u;
    return h;
}

bool IsText(FieldType t) { return t == FieldType::Memo || t == FieldType::FmtMemo; }

// One side of the run: the table, what is read of it, and its reader.
struct Side {
    engine::TableFile* file = nullptr;
    SideLayout layout;
    bool stored = false;  // read as stored (checked) rather than sorted
    std::unique_ptr<RecordReader> reader;
    // One record read ahead, to gather records of equal key.
    KeyedRecord ahead;
    bool haveAhead = false, ended = false;

    bool fetch()
    {
        if (ended) return false;
        haveAhead = reader->next(ahead);
        ended = !haveAhead;
        return haveAhead;
    }
};

// Thrown inside a reader thread to end it early.
struct Stopped {};

// The records of one key on one side: how many there are, and the first kMaxGroup of them.
struct Group {
    std::vector<KeyedRecord> records;
    std::uint64_t count = 0;
    const KeyedRecord& first() const { return records.front(); }
};

// Records sharing a key are compared as a whole when there are at most this many on each side.
constexpr std::size_t kMaxGroup = 1000;

bool NextGroup(Side& s, Group& g)
{
    if (!s.haveAhead && !s.fetch()) return false;
    g.records.resize(1);
    std::swap(g.records[0], s.ahead);
    s.haveAhead = false;
    g.count = 1;
    while (s.fetch()) {
        if (s.ahead.key != g.records[0].key) break;
        ++g.count;
        if (g.records.size() < kMaxGroup) g.records.push_back(std::move(s.ahead));
        s.haveAhead = false;
    }
    return true;
}

class Run {
public:
    Run(engine::TableFile& a, engine::TableFile& b, const ComparePlan& plan, const CompareOptions& options,
        DifferenceSink& sink, const ProgressFn& progress)
        : a_(a), b_(b), plan_(plan), options_(options), sink_(sink), progress_(progress)
    {
        for (const auto& fp : plan_.fields)
            anyBlob_ = anyBlob_ || engine::IsBlobType(fp.typeA) || engine::IsBlobType(fp.typeB);
    }
    ~Run()
    {
        stop_ = true;  // reader threads still running stop at their next record
    }

    CompareResult go()
    {
        CompareResult result;
        result.plan = plan_;
        const auto& sa = a_.schema();
        const auto& sb = b_.schema();
        std::vector<std::string> keyNamesA, keyNamesB;
        for (std::size_t p : plan_.keyPairs) {
            keyNamesA.push_back(plan_.fields[p].nameA);
            keyNamesB.push_back(plan_.fields[p].nameB);
        }
        const bool position = plan_.basis == MatchBasis::Position;
        bool storedA = position || ExpectStoredOrder(sa, keyNamesA);
        bool storedB = position || ExpectStoredOrder(sb, keyNamesB);
        sameCodePage_ = sa.codePage == sb.codePage;
        rowsA_ = a_.rowCount();
        rowsB_ = b_.rowCount();
        for (;;) {
            try {
                result.counts = once(storedA, storedB);
                result.sortedA = !storedA;
                result.sortedB = !storedB;
                return result;
            } catch (const NotInKeyOrder&) {
                // The copy that was read as stored is sorted instead; everything starts over.
                if (outOfOrder_ == &sideA_)
                    storedA = false;
                else
                    storedB = false;
                sink_.restart();
            }
        }
    }

private:
    void setUp(Side& s, engine::TableFile& file, bool stored, bool isA)
    {
        s.file = &file;
        s.stored = stored;
        s.layout.used.assign(file.schema().fields.size(), false);
        for (const auto& fp : plan_.fields) s.layout.used[isA ? fp.fieldA : fp.fieldB] = true;
        if (plan_.basis != MatchBasis::Position)
            for (std::size_t p : plan_.keyPairs) s.layout.keyFields.push_back(isA ? plan_.fields[p].fieldA : plan_.fields[p].fieldB);
        // Each side on a thread of its own, unless BLOb contents are read from this thread while
        // the side's reader uses the same table file.
        const bool ownThread = options_.readAhead && !anyBlob_;
        ReadTick tick;
        if (ownThread)
            tick = [this] {
                done_.fetch_add(1, std::memory_order_relaxed);
                if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
            };
        else
            tick = [this] {
                if ((done_.fetch_add(1, std::memory_order_relaxed) & 0x3FF) == 0) report();
            };
        if (stored)
            s.reader = StoredOrderReader(file, s.layout, plan_.basis != MatchBasis::Position, tick);
        else
            s.reader = SortingReader(file, s.layout, options_.sortMemory, options_.tempDirectory, tick);
        if (ownThread) s.reader = PrefetchingReader(std::move(s.reader), [this] { report(); });
    }

    // Tells the caller how far the run is, at most every 30 ms; a caller that says stop ends it.
    void report()
    {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport_ < std::chrono::milliseconds(30)) return;
        lastReport_ = now;
        if (!progress_(std::min(total_, done_.load(std::memory_order_relaxed) + merged_), total_)) throw ECancelled();
    }

    // Stops and forgets the readers of a previous attempt (their threads end first).
    void dropSides()
    {
        stop_ = true;
        sideA_ = Side{};
        sideB_ = Side{};
        stop_ = false;
    }

    CompareCounts once(bool storedA, bool storedB)
    {
        dropSides();
        counts_ = CompareCounts{};
        done_ = 0;
        merged_ = 0;
        // Sorting reads a side once to sort it, and its merge then counts like a second read.
        total_ = rowsA_ * (storedA ? 1 : 2) + rowsB_ * (storedB ? 1 : 2);
        setUp(sideA_, a_, storedA, true);
        setUp(sideB_, b_, storedB, false);
        Group ga, gb;
        bool haveA = fetchGroup(sideA_, ga), haveB = fetchGroup(sideB_, gb);
        std::uint32_t steps = 0;
        while (haveA || haveB) {
            if ((++steps & 0x3FF) == 0) report();
            const int c = !haveA ? 1 : !haveB ? -1 : ga.first().key.compare(gb.first().key);
            if (c < 0) {
                oneSided(ga, DifferenceKind::OnlyInA);
                haveA = fetchGroup(sideA_, ga);
            } else if (c > 0) {
                oneSided(gb, DifferenceKind::OnlyInB);
                haveB = fetchGroup(sideB_, gb);
            } else {
                if (ga.count == 1 && gb.count == 1)
                    matched(ga.first(), gb.first());
                else
                    sharedKey(ga, gb);
                haveA = fetchGroup(sideA_, ga);
                haveB = fetchGroup(sideB_, gb);
            }
        }
        dropSides();
        if (progress_ && !progress_(total_, total_)) throw ECancelled();
        return counts_;
    }

    bool fetchGroup(Side& s, Group& g)
    {
        try {
            const bool got = NextGroup(s, g);
            if (got && !s.stored) merged_ += g.count;
            return got;
        } catch (const NotInKeyOrder&) {
            outOfOrder_ = &s;
            throw;
        }
    }

    std::vector<std::string> keyTexts(const KeyedRecord& r, bool isA) const
    {
        if (plan_.basis == MatchBasis::Position) return {std::to_string(r.row + 1)};
        std::vector<std::string> out;
        for (std::size_t p : plan_.keyPairs) {
            const FieldPair& fp = plan_.fields[p];
            out.push_back(engine::ValueText(r.values[isA ? fp.fieldA : fp.fieldB], isA ? fp.typeA : fp.typeB));
        }
        return out;
    }

    std::string valueText(engine::TableFile& file, const Value& v, std::size_t field, FieldType type)
    {
        if (v.kind != Value::Kind::Blob) return engine::ValueText(v, type);
        if (v.blob.size == 0) return {};
        try {
            if (IsText(type)) return Shortened(file.memoText(field, v));
            const engine::Bytes data = file.blobData(field, v);
            char hash[16];
            std::snprintf(hash, sizeof hash, "%08x", Fnv1a(data));
            std::string text = engine::ValueText(v, type);  // "(Blob, 12 bytes)"
            return text.insert(text.size() - 1, std::string(", #") + hash);
        } catch (const EngineError&) {
            return engine::ValueText(v, type);
        }
    }

    std::vector<std::string> valueTexts(const KeyedRecord& r, bool isA)
    {
        std::vector<std::string> out;
        out.reserve(plan_.fields.size());
        for (const auto& fp : plan_.fields) {
            const std::size_t f = isA ? fp.fieldA : fp.fieldB;
            out.push_back(valueText(isA ? a_ : b_, r.values[f], f, isA ? fp.typeA : fp.typeB));
        }
        return out;
    }

    void oneSided(const Group& g, DifferenceKind kind)
    {
        if (g.count > 1) {
            duplicate(g.first(), kind == DifferenceKind::OnlyInA ? g.count : 0,
                      kind == DifferenceKind::OnlyInB ? g.count : 0);
            return;
        }
        const bool isA = kind == DifferenceKind::OnlyInA;
        (isA ? counts_.onlyInA : counts_.onlyInB)++;
        Difference d;
        d.kind = kind;
        d.key = keyTexts(g.first(), isA);
        (isA ? d.valuesA : d.valuesB) = valueTexts(g.first(), isA);
        sink_.add(d);
    }

    // The compared fields of a record as one byte string, BLObs by content, so that equal
    // records give equal strings on either side.
    std::string wholeForm(const KeyedRecord& r, bool isA)
    {
        std::string form;
        for (const auto& fp : plan_.fields) {
            const std::size_t f = isA ? fp.fieldA : fp.fieldB;
            const FieldType type = isA ? fp.typeA : fp.typeB;
            const Value& v = r.values[f];
            if (!engine::IsBlobType(type)) {
                AppendComparable(form, v);
                continue;
            }
            engine::TableFile& file = isA ? a_ : b_;
            std::string content;
            if (v.kind == Value::Kind::Blob && v.blob.size > 0) {
                if (IsText(type)) {
                    content = file.memoText(f, v);
                } else {
                    const engine::Bytes data = file.blobData(f, v);
                    content.assign(data.begin(), data.end());
                }
            }
            AppendComparable(form, Value::bytes(engine::Bytes(content.begin(), content.end())));
        }
        return form;
    }

    // A key held by more than one record on a side. When both sides hold the same records under
    // it (in any order), they are the same; otherwise the key is reported with its counts.
    void sharedKey(const Group& ga, const Group& gb)
    {
        if (ga.count == gb.count && ga.count <= kMaxGroup) {
            std::vector<std::string> fa, fb;
            for (const auto& r : ga.records) fa.push_back(wholeForm(r, true));
            for (const auto& r : gb.records) fb.push_back(wholeForm(r, false));
            std::sort(fa.begin(), fa.end());
            std::sort(fb.begin(), fb.end());
            if (fa == fb) {
                counts_.same += ga.count;
                return;
            }
        }
        duplicate(ga.first(), ga.count, gb.count);
    }

    void duplicate(const KeyedRecord& r, std::uint64_t countA, std::uint64_t countB)
    {
        ++counts_.duplicateKeys;
        Difference d;
        d.kind = DifferenceKind::DuplicateKey;
        d.key = keyTexts(r, countA > 0);
        d.countA = countA;
        d.countB = countB;
        sink_.add(d);
    }

    bool blobsEqual(const FieldPair& fp, const Value& va, const Value& vb)
    {
        const bool emptyA = va.kind != Value::Kind::Blob || va.blob.size == 0;
        const bool emptyB = vb.kind != Value::Kind::Blob || vb.blob.size == 0;
        if (emptyA || emptyB) return emptyA == emptyB;
        if (IsText(fp.typeA) && IsText(fp.typeB) && !sameCodePage_)
            return a_.memoText(fp.fieldA, va) == b_.memoText(fp.fieldB, vb);
        if (va.blob.size != vb.blob.size) return false;
        return a_.blobData(fp.fieldA, va) == b_.blobData(fp.fieldB, vb);
    }

    bool valuesEqual(const FieldPair& fp, const Value& va, const Value& vb)
    {
        const bool blobA = engine::IsBlobType(fp.typeA), blobB = engine::IsBlobType(fp.typeB);
        if (blobA || blobB) {
            if (blobA && blobB) return blobsEqual(fp, va, vb);
            return valueText(a_, va, fp.fieldA, fp.typeA) == valueText(b_, vb, fp.fieldB, fp.typeB);
        }
        if (va.kind == vb.kind) {
            switch (va.kind) {
            case Value::Kind::Null: return true;
            case Value::Kind::Bool: return va.b == vb.b;
            case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time: return va.i == vb.i;
            case Value::Kind::Text: return va.text == vb.text;
            case Value::Kind::Bytes: return va.raw == vb.raw;
            case Value::Kind::Double: case Value::Kind::DateTime:
                // One double against another: equal when they are the same number (0 and -0 are).
                if (va.d == vb.d) return true;
                if (std::isfinite(va.d) && std::isfinite(vb.d)) return false;
                break;
            case Value::Kind::Decimal:
                if (va.text == vb.text) return true;
                break;
            default: break;
            }
        }
        scratchA_.clear();
        scratchB_.clear();
        AppendComparable(scratchA_, va);
        AppendComparable(scratchB_, vb);
        if (scratchA_ == scratchB_) return true;
        // A text field against a field of another family: compare what a user sees.
        const bool textA = va.kind == Value::Kind::Text, textB = vb.kind == Value::Kind::Text;
        if (textA != textB && !va.isNull() && !vb.isNull())
            return engine::ValueText(va, fp.typeA) == engine::ValueText(vb, fp.typeB);
        return false;
    }

    void matched(const KeyedRecord& ra, const KeyedRecord& rb)
    {
        std::vector<std::size_t> changed;
        for (std::size_t p = 0; p < plan_.fields.size(); ++p) {
            const FieldPair& fp = plan_.fields[p];
            if (!valuesEqual(fp, ra.values[fp.fieldA], rb.values[fp.fieldB])) changed.push_back(p);
        }
        if (changed.empty()) {
            ++counts_.same;
            return;
        }
        ++counts_.changed;
        Difference d;
        d.kind = DifferenceKind::Changed;
        d.key = keyTexts(ra, true);
        d.valuesA = valueTexts(ra, true);
        d.valuesB = valueTexts(rb, false);
        d.changed = std::move(changed);
        sink_.add(d);
    }

    engine::TableFile& a_;
    engine::TableFile& b_;
    const ComparePlan& plan_;
    const CompareOptions& options_;
    DifferenceSink& sink_;
    const ProgressFn& progress_;
    bool sameCodePage_ = true;
    std::uint64_t rowsA_ = 0, rowsB_ = 0;
    bool anyBlob_ = false;
    std::atomic<std::uint64_t> done_{0};
    std::uint64_t merged_ = 0, total_ = 0;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point lastReport_{};
    CompareCounts counts_;
    Side sideA_, sideB_;
    const Side* outOfOrder_ = nullptr;
    std::string scratchA_, scratchB_;
};

}  // namespace

CompareResult CompareTableData(engine::TableFile& a, engine::TableFile& b, const CompareOptions& options,
                               DifferenceSink& sink, const ProgressFn& progress)
{
    for (const engine::TableFile* side : {&a, &b})
        if (!side->holdsRecords())
            throw engine::EngineError::invalid("A structure snapshot holds no records: " + side->path());
    const ComparePlan plan = MakePlan(a.schema(), b.schema(), options, a.path(), b.path());
    Run run(a, b, plan, options, sink, progress);
    return run.go();
}

CompareResult CompareTableData(const std::string& databaseA, const std::string& databaseB,
                               const std::string& tableName, const CompareOptions& options, DifferenceSink& sink,
                               const ProgressFn& progress)
{
    // Opened as any table is, so that a change cut short by a crash is settled first.
    engine::Table a, b;
    a.setDatabaseName(databaseA);
    a.setTableName(tableName);
    a.open();
    b.setDatabaseName(databaseB);
    b.setTableName(tableName);
    b.open();
    return CompareTableData(a.file(), b.file(), options, sink, progress);
}

}  // namespace orvanta::compare::data
