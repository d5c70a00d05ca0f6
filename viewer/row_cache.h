#pragma once
// A bounded cache of fixed-size chunks of table rows. The data grid asks for one cell at a time
// while it paints; a chunk is read in one pass the first time one of its rows is wanted, and the
// least recently used chunk is dropped once `maxChunks` are held, so memory stays bounded whatever
// the table's size.
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "engine/model/table_file.h"

namespace orvanta::viewer {

class RowCache {
public:
    using Loader = std::function<std::vector<engine::Record>(std::uint64_t first, std::size_t count)>;

    // 256 rows of a few dozen fields is a few hundred KB at most; 64 chunks cover several screens
    // both ways of the current position at a bounded cost.
    explicit RowCache(Loader loader, std::size_t chunkRows = 256, std::size_t maxChunks = 64)
        : loader_(std::move(loader)), chunkRows_(chunkRows), maxChunks_(maxChunks)
    {
    }

    // The row, loading its chunk when needed; nullptr when the row lies past what the loader gives.
    const engine::Record* row(std::uint64_t r)
    {
        std::uint64_t chunk = r / chunkRows_;
        auto it = chunks_.find(chunk);
        if (it == chunks_.end()) {
            Entry e;
            e.rows = loader_(chunk * chunkRows_, chunkRows_);
            lru_.push_front(chunk);
            e.lruPos = lru_.begin();
            it = chunks_.emplace(chunk, std::move(e)).first;
            while (chunks_.size() > maxChunks_) {
                chunks_.erase(lru_.back());
                lru_.pop_back();
            }
        } else if (it->second.lruPos != lru_.begin()) {
            lru_.splice(lru_.begin(), lru_, it->second.lruPos);
        }
        std::size_t off = static_cast<std::size_t>(r % chunkRows_);
        return off < it->second.rows.size() ? &it->second.rows[off] : nullptr;
    }

    void clear()
    {
        chunks_.clear();
        lru_.clear();
    }
    std::size_t chunksHeld() const { return chunks_.size(); }

private:
    struct Entry {
        std::vector<engine::Record> rows;
        std::list<std::uint64_t>::iterator lruPos;
    };
    Loader loader_;
    std::size_t chunkRows_;
    std::size_t maxChunks_;
    std::unordered_map<std::uint64_t, Entry> chunks_;
    std::list<std::uint64_t> lru_;
};

}  // namespace orvanta::viewer
