// Key order per sort order (collation.h).
#include "engine/paradox/collation.h"

#include <cstring>

namespace orvanta::engine::paradox {
namespace {

std::uint8_t FoldAz(std::uint8_t c) { return c >= 'a' && c <= 'z' ? std::uint8_t(c - 32) : c; }

// NUL (the end of the text), blank, digits and capital letters, in that order; -1 for the rest.
int PlainRank(std::uint8_t c)
{
    if (c == 0) return 0;
    if (c == ' ') return 1;
    if (c >= '0' && c <= '9') return 2 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 12 + (c - 'A');
    return -1;
}

KeyOrder FromInt(int c) { return c < 0 ? KeyOrder::Less : c > 0 ? KeyOrder::Greater : KeyOrder::Equal; }

KeyOrder Reverse(KeyOrder o)
{
    if (o == KeyOrder::Less) return KeyOrder::Greater;
    if (o == KeyOrder::Greater) return KeyOrder::Less;
    return o;
}

}  // namespace

Collation CollationOf(const std::string& id, std::uint8_t sortByte)
{
    if (id == "ascii") return Collation::Bytes;
    if (id == "intl" || id == "ANSII850" || id == "DBWINUS0" || id == "DBWINWE0") return Collation::Western;
    // Tables without a sortOrderID (Paradox 3.x) have only the byte: 0 is `ascii`, 0xB7 `intl`
    // (formats/paradox.md §1.2 [D]).
    if (id.empty() && sortByte == 0) return Collation::Bytes;
    if (id.empty() && sortByte == 0xB7) return Collation::Western;
    return Collation::Unknown;
}

std::optional<std::string> SortOrderIdOfByte(std::uint8_t sortByte)
{
    // formats/paradox.md §1.2 [D]: the bytes the DOS sort orders keep at 0x29.
    switch (sortByte) {
    case 0x00: return "ascii";
    case 0xB7: return "intl";
    case 0x82: return "nordan";
    case 0xE6: return "nordan40";
    case 0xF0: return "swedfin";
    default: return std::nullopt;
    }
}

KeyOrder CompareAlpha(Collation c, bool ignoreCase, const std::uint8_t* a, const std::uint8_t* b, std::size_t length)
{
    const int raw = std::memcmp(a, b, length);
    if (raw == 0) return KeyOrder::Equal;
    if (c == Collation::Unknown) return KeyOrder::Unknown;
    if (c == Collation::Bytes && !ignoreCase) return FromInt(raw);
    // The first difference once a-z are folded.
    std::size_t i = 0;
    while (i < length && FoldAz(a[i]) == FoldAz(b[i])) ++i;
    if (i == length) return ignoreCase ? KeyOrder::Equal : KeyOrder::Unknown;  // case alone differs
    const int ra = PlainRank(FoldAz(a[i])), rb = PlainRank(FoldAz(b[i]));
    if (ra < 0 || rb < 0) return KeyOrder::Unknown;
    return FromInt(ra - rb);
}

KeyOrder KeyComparer::compare(const std::uint8_t* a, const std::uint8_t* b) const
{
    std::size_t off = 0;
    for (const Part& p : parts_) {
        KeyOrder o;
        if (!p.alpha) {
            o = FromInt(std::memcmp(a + off, b + off, p.length));
        } else {
            o = CompareAlpha(collation_, p.ignoreCase, a + off, b + off, p.length);
            if (p.tieBreak && o != KeyOrder::Unknown && collation_ != Collation::Bytes &&
                o != FromInt(std::memcmp(a + off, b + off, p.length)))
                o = KeyOrder::Unknown;
        }
        if (p.descending) o = Reverse(o);
        if (o != KeyOrder::Equal) return o;
        off += p.length;
    }
    return KeyOrder::Equal;
}

std::size_t KeyComparer::length() const
{
    std::size_t n = 0;
    for (const Part& p : parts_) n += p.length;
    return n;
}

}  // namespace orvanta::engine::paradox
