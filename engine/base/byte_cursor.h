#pragma once
// Bounds-checked reading of little- and big-endian values from a byte span. Every read checks
// the remaining length first and throws a Damaged EngineError naming the file, the part being
// read and the offset; nothing here reads past the span or casts pointers.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"

namespace orvanta::engine {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

class ByteCursor {
public:
    // part: what the bytes are, for messages ("table header", ".VAL file"); base: the span's
    // offset in its file, so messages give file offsets.
    ByteCursor(ByteSpan data, std::string path, std::string part, std::uint64_t base = 0)
        : data_(data), path_(std::move(path)), part_(std::move(part)), base_(base)
    {
    }

    std::size_t size() const { return data_.size(); }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    const std::string& path() const { return path_; }
    const std::string& part() const { return part_; }
    std::uint64_t fileOffset() const { return base_ + pos_; }

    void need(std::size_t n) const
    {
        if (remaining() < n)
            throw EngineError::damagedAt(part_, "file ends after " + std::to_string(remaining()) + " of " +
                                                    std::to_string(n) + " bytes",
                                         base_ + pos_, path_);
    }
    void seek(std::size_t off)
    {
        if (off > data_.size())
            throw EngineError::damagedAt(part_, "offset beyond end of data", base_ + off, path_);
        pos_ = off;
    }
    void skip(std::size_t n)
    {
        need(n);
        pos_ += n;
    }

    std::uint8_t u8()
    {
        need(1);
        return data_[pos_++];
    }
    std::uint16_t u16le()
    {
        need(2);
        std::uint16_t v = std::uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint16_t u16be()
    {
        need(2);
        std::uint16_t v = std::uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::int16_t i16le() { return static_cast<std::int16_t>(u16le()); }
    std::uint32_t u32le()
    {
        need(4);
        std::uint32_t v = std::uint32_t(data_[pos_]) | (std::uint32_t(data_[pos_ + 1]) << 8) |
                          (std::uint32_t(data_[pos_ + 2]) << 16) | (std::uint32_t(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    std::uint32_t u32be()
    {
        need(4);
        std::uint32_t v = (std::uint32_t(data_[pos_]) << 24) | (std::uint32_t(data_[pos_ + 1]) << 16) |
                          (std::uint32_t(data_[pos_ + 2]) << 8) | std::uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
    std::uint64_t u64le()
    {
        std::uint64_t lo = u32le();
        std::uint64_t hi = u32le();
        return lo | (hi << 32);
    }
    double f64le()
    {
        std::uint64_t bits = u64le();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    ByteSpan bytes(std::size_t n)
    {
        need(n);
        ByteSpan s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // A NUL-terminated string inside a fixed area of n bytes (the area is consumed whole).
    std::string fixedString(std::size_t n)
    {
        ByteSpan s = bytes(n);
        std::size_t len = 0;
        while (len < s.size() && s[len] != 0) ++len;
        return std::string(reinterpret_cast<const char*>(s.data()), len);
    }
    // A NUL-terminated string of at most maxLen bytes before its NUL; the NUL is consumed.
    std::string cString(std::size_t maxLen = 4096)
    {
        std::size_t start = pos_;
        while (pos_ < data_.size() && data_[pos_] != 0) {
            if (pos_ - start >= maxLen)
                throw EngineError::damagedAt(part_, "unterminated text", base_ + start, path_);
            ++pos_;
        }
        if (pos_ >= data_.size())
            throw EngineError::damagedAt(part_, "unterminated text", base_ + start, path_);
        std::string s(reinterpret_cast<const char*>(data_.data() + start), pos_ - start);
        ++pos_;
        return s;
    }
    // A cursor over [off, off+len) of this one, sharing path and part.
    ByteCursor sub(std::size_t off, std::size_t len, std::string part = {}) const
    {
        if (off > data_.size() || len > data_.size() - off)
            throw EngineError::damagedAt(part.empty() ? part_ : part, "area of " + std::to_string(len) +
                                                                          " bytes runs past the end",
                                         base_ + off, path_);
        return ByteCursor(data_.subspan(off, len), path_, part.empty() ? part_ : std::move(part), base_ + off);
    }

private:
    ByteSpan data_;
    std::string path_;
    std::string part_;
    std::uint64_t base_;
    std::size_t pos_ = 0;
};

// Little/big-endian stores for writers.
inline void PutU16le(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v); p[1] = std::uint8_t(v >> 8); }
inline void PutU32le(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline void PutU16be(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v >> 8); p[1] = std::uint8_t(v); }
inline void PutU32be(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * (3 - i)));
}
inline std::uint16_t GetU16le(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32le(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace orvanta::engine
