#pragma once
// Fixed-size items in an order, more of them than memory should hold: the writers' records,
// index entries and keys of a table of any size. Items are gathered into runs of at most
// `memoryBytes`; a full run is sorted in memory and spilled to a temporary file in `directory`,
// which is unlinked as soon as it is made, so nothing is left behind even when the process is
// killed. A pass merges the runs back. A sorter that never fills one run never touches the disk.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanta::engine {

class SpillSorter {
public:
    using Less = std::function<bool(const std::uint8_t* a, const std::uint8_t* b)>;
    // With no `less`, items keep the order they were added in (a plain spill buffer). An empty
    // `directory` spills into the system's temporary directory.
    SpillSorter(std::string directory, std::size_t itemSize, Less less = nullptr, std::size_t memoryBytes = 16u << 20);
    ~SpillSorter();
    SpillSorter(const SpillSorter&) = delete;
    SpillSorter& operator=(const SpillSorter&) = delete;

    // Copies itemSize bytes. Throws EngineError (I/O) when a run cannot be spilled.
    void add(const std::uint8_t* item);
    std::uint64_t size() const { return count_; }
    std::size_t itemSize() const { return itemSize_; }
    // Starts a pass over every item in order; equal items come in the order they were added.
    // May be called again for another pass; add() is refused after the first.
    void rewind();
    // The next item of the pass, nullptr at its end; valid until the next call.
    const std::uint8_t* next();

private:
    struct Run {
        std::uint64_t offset = 0, count = 0;
    };
    struct Reader {
        std::uint64_t offset = 0, left = 0;  // in the file: next unread item, items not yet read
        std::vector<std::uint8_t> buffer;
        std::size_t at = 0, held = 0;         // bytes of the buffer: the next item's offset, held
        const std::uint8_t* current() const { return buffer.data() + at; }
    };
    void sortBuffer();
    void spill();
    void writeAll(const std::uint8_t* data, std::size_t length);
    bool fill(Reader& r);

    std::string directory_;
    std::size_t itemSize_;
    Less less_;
    std::size_t memoryBytes_;
    std::size_t runItems_;                 // items of one run
    std::vector<std::uint8_t> buffer_;     // the run being gathered
    std::vector<std::uint32_t> order_;     // its items' order once sorted
    std::vector<Run> runs_;
    std::uint64_t count_ = 0, fileSize_ = 0;
    int fd_ = -1;
    bool passing_ = false;
    // In-memory pass (nothing spilled): position in order_.
    std::size_t memoryAt_ = 0;
    // Merge pass: one reader per run, and a heap of run numbers by their current item.
    std::vector<Reader> readers_;
    std::vector<std::size_t> heap_;
    std::size_t last_ = SIZE_MAX;          // the run whose item next() gave last
    bool ended_ = false;
};

}  // namespace orvanta::engine
