#include "engine/storage/spill_sort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/base/engine_error.h"

namespace orvanta::engine {

SpillSorter::SpillSorter(std::string directory, std::size_t itemSize, Less less, std::size_t memoryBytes)
    : directory_(std::move(directory)), itemSize_(std::max<std::size_t>(itemSize, 1)), less_(std::move(less)),
      memoryBytes_(memoryBytes)
{
    // Each item of a run also has its place in order_.
    runItems_ = std::max<std::size_t>(memoryBytes_ / (itemSize_ + sizeof(std::uint32_t)), 16);
    runItems_ = std::min<std::size_t>(runItems_, UINT32_MAX);
}

SpillSorter::~SpillSorter()
{
    if (fd_ >= 0) ::close(fd_);
}

void SpillSorter::add(const std::uint8_t* item)
{
    if (passing_) throw EngineError::invalid("Items were added to a sort after it was read");
    if (buffer_.size() / itemSize_ >= runItems_) spill();
    // The whole run at once: growing it would copy it and briefly hold twice the budget. Pages
    // not yet written are not taken from the system, so a small sort costs no more.
    if (buffer_.capacity() == 0) buffer_.reserve(runItems_ * itemSize_);
    buffer_.insert(buffer_.end(), item, item + itemSize_);
    ++count_;
}

void SpillSorter::sortBuffer()
{
    const std::size_t n = buffer_.size() / itemSize_;
    order_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = std::uint32_t(i);
    if (!less_) return;
    const std::uint8_t* base = buffer_.data();
    const std::size_t size = itemSize_;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return less_(base + a * size, base + b * size); });
}

void SpillSorter::writeAll(const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t w = ::pwrite(fd_, data, length, off_t(fileSize_));
        if (w < 0) {
            if (errno == EINTR) continue;
            throw EngineError::io("Writing a temporary sort file", errno, directory_);
        }
        data += w;
        length -= std::size_t(w);
        fileSize_ += std::uint64_t(w);
    }
}

void SpillSorter::spill()
{
    if (buffer_.empty()) return;
    if (fd_ < 0) {
        if (directory_.empty()) directory_ = std::filesystem::temp_directory_path().string();
        std::string name = (std::filesystem::path(directory_) / ".orvanta-sort-XXXXXX").string();
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) throw EngineError::io("Creating a temporary sort file", errno, directory_);
        ::unlink(name.c_str());
    }
    sortBuffer();
    Run run{fileSize_, order_.size()};
    // Written in order through a bounded staging buffer.
    std::vector<std::uint8_t> out;
    const std::size_t chunk = std::max<std::size_t>(1, (1u << 20) / itemSize_);
    out.reserve(std::min(order_.size(), chunk) * itemSize_);
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const std::uint8_t* item = buffer_.data() + std::size_t(order_[i]) * itemSize_;
        out.insert(out.end(), item, item + itemSize_);
        if (out.size() >= chunk * itemSize_) {
            writeAll(out.data(), out.size());
            out.clear();
        }
    }
    writeAll(out.data(), out.size());
    runs_.push_back(run);
    buffer_.clear();
    buffer_.shrink_to_fit();
    order_.clear();
    order_.shrink_to_fit();
}

bool SpillSorter::fill(Reader& r)
{
    if (r.at < r.held) return true;
    if (r.left == 0) return false;
    const std::size_t capacity = r.buffer.size() / itemSize_;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(r.left, capacity));
    std::size_t got = 0;
    while (got < want * itemSize_) {
        const ssize_t n = ::pread(fd_, r.buffer.data() + got, want * itemSize_ - got, off_t(r.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EngineError::io("Reading a temporary sort file", n < 0 ? errno : EIO, directory_);
        got += std::size_t(n);
    }
    r.offset += got;
    r.left -= want;
    r.at = 0;
    r.held = got;
    return true;
}

void SpillSorter::rewind()
{
    if (!passing_) {
        passing_ = true;
        if (runs_.empty()) {
            sortBuffer();
        } else {
            spill();  // the last run too: the memory goes to the readers
        }
    }
    last_ = SIZE_MAX;
    ended_ = false;
    memoryAt_ = 0;
    if (runs_.empty()) return;
    readers_.assign(runs_.size(), Reader{});
    const std::size_t perReader =
        std::clamp<std::size_t>(memoryBytes_ / runs_.size() / itemSize_, 16, std::max<std::size_t>(16, (1u << 20) / itemSize_));
    heap_.clear();
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        Reader& r = readers_[i];
        r.offset = runs_[i].offset;
        r.left = runs_[i].count;
        r.buffer.resize(std::size_t(std::min<std::uint64_t>(runs_[i].count, perReader)) * itemSize_);
    }
}

const std::uint8_t* SpillSorter::next()
{
    if (!passing_) rewind();
    if (runs_.empty()) {
        if (memoryAt_ >= order_.size()) return nullptr;
        return buffer_.data() + std::size_t(order_[memoryAt_++]) * itemSize_;
    }
    // Heap of runs: the smallest current item on top; between equal items the earlier run, whose
    // items were added first.
    auto after = [&](std::size_t a, std::size_t b) {
        if (less_) {
            if (less_(readers_[b].current(), readers_[a].current())) return true;
            if (less_(readers_[a].current(), readers_[b].current())) return false;
        }
        return a > b;
    };
    if (ended_) return nullptr;
    if (last_ == SIZE_MAX) {
        for (std::size_t i = 0; i < readers_.size(); ++i)
            if (fill(readers_[i])) heap_.push_back(i);
        std::make_heap(heap_.begin(), heap_.end(), after);
    } else {
        Reader& r = readers_[last_];
        r.at += itemSize_;
        if (fill(r)) {
            heap_.push_back(last_);
            std::push_heap(heap_.begin(), heap_.end(), after);
        }
    }
    if (heap_.empty()) {
        ended_ = true;  // until rewind()
        return nullptr;
    }
    std::pop_heap(heap_.begin(), heap_.end(), after);
    last_ = heap_.back();
    heap_.pop_back();
    return readers_[last_].current();
}

}  // namespace orvanta::engine
