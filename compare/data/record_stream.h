#pragma once
// One side of a data comparison read in key order: either as stored (checked to be in order while
// it is read) or sorted in bounded memory, with runs spilled to temporary files and merged.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/table_file.h"

namespace orvanta::compare::data {

struct KeyedRecord {
    std::string key;       // comparable form of the key fields (or of the row number)
    std::uint64_t row = 0;  // the row the record was read from (cursor order)
    engine::Record values;  // fields not taken part are left blank
};

// Which fields of a side are read and how the key is made from them.
struct SideLayout {
    std::vector<std::size_t> keyFields;  // positions in the table; empty: the key is the row number
    std::vector<bool> used;              // per field of the table: compared or part of the key
};

std::string MakeKey(const SideLayout& layout, const engine::Record& record, std::uint64_t row);

// Thrown by a stored-order reader that meets a key smaller than the one before it.
struct NotInKeyOrder {};

class RecordReader {
public:
    virtual ~RecordReader() = default;
    // The next record in key order (equal keys in row order); false at the end.
    virtual bool next(KeyedRecord& out) = 0;
};

// Called once per record read from the table file (sorting reads count too).
using ReadTick = std::function<void()>;

// Reads the rows as the cursor visits them; with `verify`, throws NotInKeyOrder when a key sorts
// before the previous one.
std::unique_ptr<RecordReader> StoredOrderReader(engine::TableFile& file, SideLayout layout, bool verify,
                                                ReadTick tick);

// Reads every row first, sorting runs of about `memory` bytes and spilling them to unlinked files
// in `tempDirectory` (empty: $TMPDIR or /tmp), then merges them.
std::unique_ptr<RecordReader> SortingReader(engine::TableFile& file, SideLayout layout, std::size_t memory,
                                            const std::string& tempDirectory, ReadTick tick);

// Runs `inner` on a thread of its own, a few batches ahead of the caller, so that reading and
// decoding one side overlaps with the other side and the comparison. `inner` must not share a
// table file with anything the caller uses meanwhile; its tick must be safe to call from that
// thread. Errors of `inner` reach the caller from next(). While next() waits, `whileWaiting` is
// called about every 30 ms on the caller's thread (it may throw to stop). Destroying the reader
// waits for the thread, which ends once its inner reader returns or throws; make the inner
// reader's tick throw to stop a long read early.
std::unique_ptr<RecordReader> PrefetchingReader(std::unique_ptr<RecordReader> inner, std::function<void()> whileWaiting);

// A record's values in a compact form and back (BLOb values keep what fetches their data).
void SerializeRecord(const engine::Record& record, const std::vector<bool>& used, std::string& out);
void DeserializeRecord(const char* data, std::size_t size, engine::Record& out);

}  // namespace orvanta::compare::data
