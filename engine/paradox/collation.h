#pragma once
// The order of Paradox index keys, as far as it is known.
//
// A keyed table's records, its .PX and every maintained secondary index are kept in the order of
// the table's sort order (the header's sortOrderID: `ascii`, `intl`, `ANSII850`, ...). Numbers,
// dates and the other non-text types are encoded so that their bytes sort (the format notes, and
// every keyed real file), so only Alpha fields depend on the sort order, and Paradox's sort-order
// tables are not documented. A comparison therefore answers Less, Equal, Greater, or Unknown when
// it turns on something this engine cannot reproduce with certainty (an accented letter,
// punctuation, letters that differ only in case, a sort order it knows nothing about). A writer
// that meets Unknown must not place the key.
//
//  * `ascii`: the code page's byte order (the sort order that orders by character code, capitals
//    before small letters). A case-insensitive index folds a-z onto A-Z; its comparisons are
//    known only where the first difference after folding is between NUL (the end of the text),
//    blank, digits and letters: the folding of other characters (those between `Z` and `a`, the
//    code page's accented letters) is not known.
//  * the Western dictionary orders `intl`, `ANSII850`, `DBWINUS0`, `DBWINWE0`: letters ignore case
//    and blank < digits < letters, the end of the text first. Known only where the first
//    difference after folding a-z is between two of NUL, blank, 0-9 and A-Z; a difference in
//    case alone is Unknown (how these orders break such ties is not known), Equal in an index
//    that ignores case.
//  * any other sort order: only identical text is known (Equal).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::engine::paradox {

enum class KeyOrder { Less, Equal, Greater, Unknown };

enum class Collation {
    Bytes,    // `ascii`
    Western,  // `intl`, `ANSII850`, `DBWINUS0`, `DBWINWE0`
    Unknown,
};

// The collation of a table (or X file) with this sortOrderID and sort-order byte (0x29).
Collation CollationOf(const std::string& sortOrderId, std::uint8_t sortByte);

// The sortOrderID of a Paradox 3.x sort-order byte, for a table raised to a level whose header
// names its order; nullopt for a byte of unknown meaning.
std::optional<std::string> SortOrderIdOfByte(std::uint8_t sortByte);

// Compares two Alpha fields of `length` bytes (NUL-padded text).
KeyOrder CompareAlpha(Collation c, bool ignoreCase, const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

// The order of keys made of several fields, each compared on its own in field order.
class KeyComparer {
public:
    struct Part {
        std::size_t length = 0;
        bool alpha = false;
        bool ignoreCase = false;
        bool descending = false;
        // A tie-break part (an index entry's copy of the primary key): where the collation's order
        // is trusted but might differ from the bytes' order, the answer is only known when both
        // agree, since which of the two Paradox uses for ties is not known.
        bool tieBreak = false;
    };
    KeyComparer() = default;
    KeyComparer(Collation c, std::vector<Part> parts) : collation_(c), parts_(std::move(parts)) {}
    KeyOrder compare(const std::uint8_t* a, const std::uint8_t* b) const;
    std::size_t length() const;

private:
    Collation collation_ = Collation::Bytes;
    std::vector<Part> parts_;
};

}  // namespace orvanta::engine::paradox
