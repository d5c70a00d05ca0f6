#pragma once
// A field value in the engine's logical form, independent of the file format.
#include <cstdint>
#include <string>

#include "engine/base/byte_cursor.h"
#include "engine/base/field_types.h"

namespace orvanta::engine {

// Where a BLOb value lives; drivers fill what they need to fetch it later.
struct BlobRef {
    std::uint64_t size = 0;      // data length in bytes (0 = empty)
    Bytes inlineData;            // the whole value when it is held in the record itself
    std::uint64_t location = 0;  // driver-specific pointer (block offset / block number)
    std::uint32_t extra = 0;     // driver-specific (slot index, modification number ...)
};

struct Value {
    enum class Kind : std::uint8_t {
        Null,      // blank
        Bool,      // b
        Int,       // i   (Smallint, Integer, Word, AutoInc)
        Double,    // d   (Float, Currency)
        Decimal,   // text: exact decimal text, e.g. "-1.23" (BCD, dBASE N/F kept exact)
        Text,      // text: UTF-8 (String)
        Date,      // i = day number, 1 = 0001-01-01
        Time,      // i = milliseconds since midnight
        DateTime,  // d = milliseconds, floor(d / 86400000) = day number
        Bytes,     // raw (Bytes fields)
        Blob,      // blob (Memo, Blob, Graphic, ...)
    };
    Kind kind = Kind::Null;
    bool b = false;
    std::int64_t i = 0;
    double d = 0;
    std::string text;
    Bytes raw;
    BlobRef blob;

    bool isNull() const { return kind == Kind::Null; }

    static Value null() { return {}; }
    static Value boolean(bool v) { Value x; x.kind = Kind::Bool; x.b = v; return x; }
    static Value integer(std::int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
    static Value dbl(double v) { Value x; x.kind = Kind::Double; x.d = v; return x; }
    static Value decimal(std::string v) { Value x; x.kind = Kind::Decimal; x.text = std::move(v); return x; }
    static Value string(std::string v) { Value x; x.kind = Kind::Text; x.text = std::move(v); return x; }
    static Value date(std::int64_t day) { Value x; x.kind = Kind::Date; x.i = day; return x; }
    static Value time(std::int64_t ms) { Value x; x.kind = Kind::Time; x.i = ms; return x; }
    static Value dateTime(double ms) { Value x; x.kind = Kind::DateTime; x.d = ms; return x; }
    static Value bytes(Bytes v) { Value x; x.kind = Kind::Bytes; x.raw = std::move(v); return x; }
    static Value blobValue(BlobRef r) { Value x; x.kind = Kind::Blob; x.blob = std::move(r); return x; }
};

bool operator==(const Value& a, const Value& b);

// Calendar helpers (proleptic Gregorian; day 1 = 0001-01-01).
std::int64_t DayNumber(int year, int month, int day);
void CivilFromDayNumber(std::int64_t dayNumber, int& year, int& month, int& day);
constexpr double kMsPerDay = 86400000.0;

// Plain-text forms: Date "2018-01-01", Time "10:30:00" (".250" when ms), DateTime
// "2020-02-01 01:00:01", Boolean "True"/"False", Float shortest round-trip text, Decimal as is.
// Memo/FmtMemo text is given by the caller (blobText); other BLObs read "(Graphic, 9618 bytes)".
std::string DateText(std::int64_t dayNumber);
std::string TimeText(std::int64_t ms);
std::string DateTimeText(double ms);
// The one text of a number everywhere (grid cells, plans, reports, the detail dialogs' limits):
// plain digits while the decimal exponent lies in -4..14, else scientific ("1e+20", "1e-05"), as
// the general format has it. `significantDigits` 0 gives the shortest text that reads back as the
// same double; otherwise the number is rounded to that many significant digits.
std::string DoubleText(double v, int significantDigits = 0);
std::string ValueText(const Value& v, FieldType type);
// The value a user typed for a field of `type`, in the forms ValueText writes (dates
// "2018-01-01", times "10:30:00", "True"/"False" and also yes/no/t/f/1/0, numbers with '.').
// Empty text is blank. Memo and FmtMemo take their text; other BLObs cannot be typed. Throws
// Invalid "'<text>' is not a valid <what>" when the text does not fit the type.
Value ParseValueText(const std::string& text, FieldType type);

// Orders two values as checks and keys compare them: texts by their bytes, everything else by
// its number (dates and times by their day or millisecond count, logicals as 0 and 1). Negative,
// zero or positive.
int CompareValues(const Value& a, const Value& b);

}  // namespace orvanta::engine
