/*
 * Supplies one side of a data comparison as records in key order, through RecordReader
 * implementations built by the three factory functions at the end. MakeKey turns the key fields
 * into a byte string whose plain byte order is the comparison order, with the row number as the
 * key when there are no key fields. StoredReader walks rows in stored order and can check that
 * keys never decrease. SortReader reads every row into an arena, sorts it in memory, and spills
 * sorted runs to unlinked temporary files that a heap then merges. Prefetcher runs any reader on a
 * worker thread and hands batches over through a queue guarded by a mutex. SerializeRecord and
 * DeserializeRecord give the compact record form that the arena and run files hold.
 */
#include "compare/data/record_stream.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <string_view>
#include <unistd.h>

#include "compare/data/value_order.h"
#include "engine/base/engine_error.h"

namespace orvanta::compare::data {

using engine::Value;

// Without key fields the key is the row as 8 big-endian bytes, so byte order equals numeric order.
// For example, row 258 gives 00 00 00 00 00 00 01 02. Otherwise the key is the AppendComparable
// encodings of the key fields, concatenated in keyFields order.
std::string MakeKey(const SideLayout& layout, const engine::Record& record, std::uint64_t row)
{
    std::string key;
    if (layout.keyFields.empty()) {
        for (int shift = 56; shift >= 0; shift -= 8) key += static_cast<char>((row >> shift) & 0xFF);
        return key;
    }
    for (std::size_t f : layout.keyFields) AppendComparable(key, record[f]);
    return key;
}

namespace {

// Copies the value's bytes in the machine's own byte order. Take and RunFile::read decode them the
// same way.
template <typename T>
void Put(std::string& out, T v)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// Writes a u32 length prefix followed by the bytes. Take::bytes reads this form back.
void PutBytes(std::string& out, const void* data, std::size_t size)
{
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(size));
    out.append(static_cast<const char*>(data), size);
}

// Reads back what this file wrote itself; a short buffer means a damaged temporary file.
class Take {
public:
    // Walks a buffer from front to end, checking each read against the bytes that remain.
    Take(const char* p, std::size_t n) : p_(p), end_(p + n) {}
    template <typename T>
    T get()
    {
        need(sizeof(T));
        T v;
        std::memcpy(&v, p_, sizeof(T));
        p_ += sizeof(T);
        return v;
    }
    std::string_view bytes()
    {
        const auto n = get<std::uint32_t>();
        need(n);
        std::string_view s(p_, n);
        p_ += n;
        return s;
    }
    bool done() const { return p_ == end_; }

private:
    // Throws before any read that would go past the end.
    void need(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - p_) < n) throw engine::EngineError::invalid("A temporary sort file was cut short");
    }
    const char* p_;
    const char* end_;
};

}  // namespace

// Writes a u32 field count, then for each field a kind byte and its payload. A field marked false
// in `used` is written as Null only, so it costs one byte and comes back blank. Fields at or
// beyond used.size() are written in full. A Blob keeps its size, location, extra value and inline
// bytes, not the data they point to.
void SerializeRecord(const engine::Record& record, const std::vector<bool>& used, std::string& out)
{
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(record.size()));
    for (std::size_t i = 0; i < record.size(); ++i) {
        const Value& v = record[i];
        if (i < used.size() && !used[i]) {
            out += static_cast<char>(Value::Kind::Null);
            continue;
        }
        out += static_cast<char>(v.kind);
        switch (v.kind) {
        case Value::Kind::Null: break;
        case Value::Kind::Bool: out += v.b ? '\1' : '\0'; break;
        case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time: Put(out, v.i); break;
        case Value::Kind::Double: case Value::Kind::DateTime: Put(out, v.d); break;
        case Value::Kind::Decimal: case Value::Kind::Text: PutBytes(out, v.text.data(), v.text.size()); break;
        case Value::Kind::Bytes: PutBytes(out, v.raw.data(), v.raw.size()); break;
        case Value::Kind::Blob:
            Put(out, v.blob.size);
            Put(out, v.blob.location);
            Put(out, v.blob.extra);
            PutBytes(out, v.blob.inlineData.data(), v.blob.inlineData.size());
            break;
        }
    }
}

// Replaces `out` with n default values and fills them in. A kind byte that matches no case throws.
void DeserializeRecord(const char* data, std::size_t size, engine::Record& out)
{
    Take t(data, size);
    const auto n = t.get<std::uint32_t>();
    out.assign(n, Value{});
    for (std::size_t i = 0; i < n; ++i) {
        Value& v = out[i];
        v.kind = static_cast<Value::Kind>(t.get<std::uint8_t>());
        switch (v.kind) {
        case Value::Kind::Null: break;
        case Value::Kind::Bool: v.b = t.get<std::uint8_t>() != 0; break;
        case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time: v.i = t.get<std::int64_t>(); break;
        case Value::Kind::Double: case Value::Kind::DateTime: v.d = t.get<double>(); break;
        case Value::Kind::Decimal: case Value::Kind::Text: v.text = std::string(t.bytes()); break;
        case Value::Kind::Bytes: {
            auto b = t.bytes();
            v.raw.assign(b.begin(), b.end());
            break;
        }
        case Value::Kind::Blob: {
            v.blob.size = t.get<std::uint64_t>();
            v.blob.location = t.get<std::uint64_t>();
            v.blob.extra = t.get<std::uint32_t>();
            auto b = t.bytes();
            v.blob.inlineData.assign(b.begin(), b.end());
            break;
        }
        default: throw engine::EngineError::invalid("A temporary sort file holds an unknown value kind");
        }
    }
}

namespace {

// Reads rows 0 to rowCount - 1 in the order the table file returns them, making each row's key as
// it goes.
class StoredReader : public RecordReader {
public:
    StoredReader(engine::TableFile& file, SideLayout layout, bool verify, ReadTick tick)
        : file_(file), layout_(std::move(layout)), verify_(verify), tick_(std::move(tick)), rows_(file.rowCount())
    {
    }

    bool next(KeyedRecord& out) override
    {
        if (row_ >= rows_) return false;
        out.row = row_;
        out.values = file_.readRow(row_++);
        out.key = MakeKey(layout_, out.values, out.row);
        if (tick_) tick_();
        if (verify_) {
            // Equal keys pass the check; only a strictly smaller key throws.
            if (havePrevious_ && out.key < previous_) throw NotInKeyOrder{};
            previous_ = out.key;
            havePrevious_ = true;
        }
        return true;
    }

private:
    engine::TableFile& file_;
    SideLayout layout_;
    bool verify_;
    ReadTick tick_;
    std::uint64_t rows_;
    std::uint64_t row_ = 0;
    std::string previous_;
    bool havePrevious_ = false;
};

// A file of records in key order: u32 key length, key, u64 row, u32 record length, record.
class RunFile {
public:
    // The file is unlinked right after mkstemp creates it, so only the open descriptor keeps it
    // alive.
    explicit RunFile(const std::string& directory) : directory_(directory)
    {
        std::string pattern = directory + "/orvanta-sort-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw engine::EngineError::io("Creating a temporary sort file", errno, directory);
        ::unlink(pattern.c_str());  // gone with the last descriptor, also after a crash
        file_ = ::fdopen(fd, "w+b");
        if (!file_) {
            ::close(fd);
            throw engine::EngineError::io("Creating a temporary sort file", errno, directory);
        }
        buffer_.resize(kBuffer);
        // setvbuf uses buffer_ until fclose. The destructor body closes the file before the
        // members are destroyed, so the buffer outlives the stream.
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~RunFile()
    {
        if (file_) std::fclose(file_);
    }
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    // Writes one entry in the layout described above the class: a header built in memory, then the
    // record bytes.
    void write(std::string_view key, std::uint64_t row, std::string_view record)
    {
        std::string head;
        Put<std::uint32_t>(head, static_cast<std::uint32_t>(key.size()));
        head.append(key);
        Put(head, row);
        Put<std::uint32_t>(head, static_cast<std::uint32_t>(record.size()));
        if (std::fwrite(head.data(), 1, head.size(), file_) != head.size() ||
            std::fwrite(record.data(), 1, record.size(), file_) != record.size())
            throw engine::EngineError::io("Writing a temporary sort file", errno, directory_);
    }
    void rewind()
    {
        // rewind reports no errors, so flushing first is what surfaces a failed buffered write.
        // Reading then starts from the beginning.
        if (std::fflush(file_) != 0) throw engine::EngineError::io("Writing a temporary sort file", errno, directory_);
        std::rewind(file_);
    }
    // False at the end of the run.
    bool read(std::string& key, std::uint64_t& row, std::string& record)
    {
        std::uint32_t n = 0;
        // A clean end is recognised only at an entry's first field. Running out of data anywhere
        // later in the entry throws.
        if (std::fread(&n, 1, sizeof n, file_) != sizeof n) return false;
        key.resize(n);
        std::uint32_t m = 0;
        if (std::fread(key.data(), 1, n, file_) != n || std::fread(&row, 1, sizeof row, file_) != sizeof row ||
            std::fread(&m, 1, sizeof m, file_) != sizeof m)
            throw engine::EngineError::invalid("A temporary sort file was cut short");
        record.resize(m);
        if (std::fread(record.data(), 1, m, file_) != m)
            throw engine::EngineError::invalid("A temporary sort file was cut short");
        return true;
    }

private:
    static constexpr std::size_t kBuffer = 256 * 1024;
    std::string directory_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
};

// Sorts every row of the file by key, with ties broken by row. The memory limit is raised to at
// least 64 KiB.
class SortReader : public RecordReader {
public:
    SortReader(engine::TableFile& file, SideLayout layout, std::size_t memory, std::string tempDirectory,
               ReadTick tick)
        : file_(file), layout_(std::move(layout)), memory_(std::max<std::size_t>(memory, 1 << 16)),
          tempDirectory_(std::move(tempDirectory)), tick_(std::move(tick))
    {
        if (tempDirectory_.empty()) {
            const char* t = std::getenv("TMPDIR");
            // An empty or unset TMPDIR falls back to /tmp.
            tempDirectory_ = t && *t ? t : "/tmp";
        }
    }

    bool next(KeyedRecord& out) override
    {
        // All reading and sorting happens on the first call. After that, records come either from
        // the sorted in-memory entries (no runs) or from merging the run files.
        if (!loaded_) load();
        if (runs_.empty()) {
            if (pos_ >= entries_.size()) return false;
            const Entry& e = entries_[pos_++];
            out.key.assign(arena_.data() + e.offset, e.keyLength);
            out.row = e.row;
            DeserializeRecord(arena_.data() + e.offset + e.keyLength, e.length - e.keyLength, out.values);
            return true;
        }
        if (heap_.empty()) return false;
        const std::size_t r = heap_.top();
        heap_.pop();
        Head& h = heads_[r];
        // The swap moves the key out without copying. The head's buffers are then refilled from
        // the same run.
        out.key.swap(h.key);
        out.row = h.row;
        DeserializeRecord(h.record.data(), h.record.size(), out.values);
        // A run that has no more entries is not pushed again, so the heap empties once every run
        // is drained.
        if (runs_[r]->read(h.key, h.row, h.record)) heap_.push(r);
        return true;
    }

private:
    struct Entry {
        // `offset` points into arena_ at the key, which is followed by the serialized record.
        std::uint64_t prefix;  // the key's first 8 bytes, big-endian: most comparisons end here
        std::size_t offset;
        std::uint32_t keyLength;
        std::uint32_t length;  // key + record
        std::uint64_t row;
    };
    // Keys shorter than 8 bytes are padded with zeros, for example "AB" becomes
    // 0x4142000000000000. Equal prefixes fall back to a full comparison, so the padding never
    // decides the order.
    static std::uint64_t Prefix(const std::string& key)
    {
        std::uint64_t p = 0;
        for (std::size_t i = 0; i < 8; ++i) p = (p << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
        return p;
    }
    struct Head {
        std::string key;
        std::uint64_t row = 0;
        std::string record;
    };
    // std::priority_queue pops its greatest element, so "a after b" makes it pop the smallest key,
    // with the lower row first on ties. It holds a pointer to heads_, which must not move while
    // the heap is in use.
    struct HeadAfter {
        const std::vector<Head>* heads;
        bool operator()(std::size_t a, std::size_t b) const
        {
            const Head& x = (*heads)[a];
            const Head& y = (*heads)[b];
            const int c = x.key.compare(y.key);
            return c != 0 ? c > 0 : x.row > y.row;
        }
    };

    std::string_view keyOf(const Entry& e) const { return std::string_view(arena_.data() + e.offset, e.keyLength); }

    void sortEntries()
    {
        // Ties on key go to the lower row. Rows are read in ascending order, and the merge breaks
        // ties the same way, so equal keys come out in row order.
        std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            const int c = keyOf(a).compare(keyOf(b));
            return c != 0 ? c < 0 : a.row < b.row;
        });
    }

    void spill()
    {
        // Writes the current entries as one sorted run. Clearing arena_ and entries_ keeps their
        // capacity for the next run.
        sortEntries();
        auto run = std::make_unique<RunFile>(tempDirectory_);
        for (const Entry& e : entries_)
            run->write(keyOf(e), e.row,
                       std::string_view(arena_.data() + e.offset + e.keyLength, e.length - e.keyLength));
        runs_.push_back(std::move(run));
        entries_.clear();
        arena_.clear();
    }

    void load()
    {
        loaded_ = true;
        const std::uint64_t rows = file_.rowCount();
        // Room for a full run and the record that crosses the line, so the buffer never doubles.
        arena_.reserve(std::min<std::uint64_t>(memory_, rows * 64 + 4096) + (1u << 20));
        std::string key;
        for (std::uint64_t row = 0; row < rows; ++row) {
            const engine::Record record = file_.readRow(row);
            key = MakeKey(layout_, record, row);
            Entry e{Prefix(key), arena_.size(), static_cast<std::uint32_t>(key.size()), 0, row};
            arena_ += key;
            SerializeRecord(record, layout_.used, arena_);
            e.length = static_cast<std::uint32_t>(arena_.size() - e.offset);
            entries_.push_back(e);
            if (tick_) tick_();
            // Counts both the arena and the entry table against the limit. The spill happens right
            // after the row that reaches it.
            if (arena_.size() + entries_.size() * sizeof(Entry) >= memory_) spill();
        }
        if (runs_.empty()) {
            sortEntries();  // everything fitted: no file needed
            return;
        }
        // Once any run exists, the leftover entries become a run too, so the merge reads only from
        // files. The arena and entry table are then replaced to free their memory.
        if (!entries_.empty()) spill();
        arena_ = std::string();
        entries_ = std::vector<Entry>();
        // heads_ is sized before the heap takes its address, so it does not reallocate afterwards.
        heads_.resize(runs_.size());
        heap_ = std::priority_queue<std::size_t, std::vector<std::size_t>, HeadAfter>(HeadAfter{&heads_});
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            // Each run is rewound and its first entry loaded as that run's head.
            runs_[r]->rewind();
            if (runs_[r]->read(heads_[r].key, heads_[r].row, heads_[r].record)) heap_.push(r);
        }
    }

    engine::TableFile& file_;
    SideLayout layout_;
    std::size_t memory_;
    std::string tempDirectory_;
    ReadTick tick_;
    bool loaded_ = false;
    std::string arena_;
    std::vector<Entry> entries_;
    std::size_t pos_ = 0;
    std::vector<std::unique_ptr<RunFile>> runs_;
    std::vector<Head> heads_;
    std::priority_queue<std::size_t, std::vector<std::size_t>, HeadAfter> heap_{HeadAfter{nullptr}};
};

// Starts the worker thread in the constructor. By the time the thread starts, every member it uses
// is already initialised.
class Prefetcher : public RecordReader {
public:
    Prefetcher(std::unique_ptr<RecordReader> inner, std::function<void()> whileWaiting)
        : inner_(std::move(inner)), whileWaiting_(std::move(whileWaiting))
    {
        worker_ = std::thread([this] { work(); });
    }
    // Setting closing_ under the lock wakes a worker that is waiting for room. join still waits
    // for any inner next() that is in progress to return.
    ~Prefetcher() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    bool next(KeyedRecord& out) override
    {
        // Takes a new batch only when the current one is used up. Most calls just return the next
        // record from current_.
        if (pos_ >= current_.size()) {
            std::unique_lock<std::mutex> lock(mutex_);
            while (ready_.empty() && !finished_) {
                // wait_for returns false only on a timeout. whileWaiting_ is then called with the
                // lock released, so it can take its time or throw without blocking the worker.
                if (!changed_.wait_for(lock, std::chrono::milliseconds(30), [this] { return !ready_.empty() || finished_; }) &&
                    whileWaiting_) {
                    lock.unlock();
                    whileWaiting_();
                    lock.lock();
                }
            }
            // The queue is empty and the worker has finished. A stored error is raised only after
            // every queued batch has been handed out.
            if (ready_.empty()) {
                if (error_) std::rethrow_exception(error_);
                return false;
            }
            current_ = std::move(ready_.front());
            ready_.pop_front();
            pos_ = 0;
            // Taking a batch frees a slot, which wakes a worker that is waiting for room.
            changed_.notify_all();
        }
        out = std::move(current_[pos_++]);
        return true;
    }

private:
    // Up to kBatchesAhead full batches can wait in ready_, besides the one being filled and the
    // one in current_.
    static constexpr std::size_t kBatch = 512, kBatchesAhead = 4;

    void work()
    {
        try {
            std::vector<KeyedRecord> batch;
            KeyedRecord r;
            bool more = true;
            while (more) {
                batch.clear();
                while (batch.size() < kBatch && (more = inner_->next(r))) batch.push_back(std::move(r));
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return ready_.size() < kBatchesAhead || closing_; });
                if (closing_) break;
                if (!batch.empty()) ready_.push_back(std::move(batch));
                changed_.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    std::unique_ptr<RecordReader> inner_;
    std::function<void()> whileWaiting_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<KeyedRecord>> ready_;
    bool finished_ = false, closing_ = false;
    std::exception_ptr error_;
    std::vector<KeyedRecord> current_;
    std::size_t pos_ = 0;
    std::thread worker_;
};

}  // namespace

// Wraps `inner` in a Prefetcher whose worker thread starts at once.
std::unique_ptr<RecordReader> PrefetchingReader(std::unique_ptr<RecordReader> inner, std::function<void()> whileWaiting)
{
    return std::make_unique<Prefetcher>(std::move(inner), std::move(whileWaiting));
}

// Creates a StoredReader over the given file and layout.
std::unique_ptr<RecordReader> StoredOrderReader(engine::TableFile& file, SideLayout layout, bool verify,
                                                ReadTick tick)
{
    return std::make_unique<StoredReader>(file, std::move(layout), verify, std::move(tick));
}

// Creates a SortReader. Nothing is read until the first call to next().
std::unique_ptr<RecordReader> SortingReader(engine::TableFile& file, SideLayout layout, std::size_t memory,
                                            const std::string& tempDirectory, ReadTick tick)
{
    return std::make_unique<SortReader>(file, std::move(layout), memory, tempDirectory, std::move(tick));
}

}  // namespace orvanta::compare::data
