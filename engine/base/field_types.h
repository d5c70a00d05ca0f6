#pragma once
#include <cstdint>

namespace orvanta::engine {

// The engine's 22 logical field types; the numbers are what callers see.
enum class FieldType : std::uint16_t {
    Unknown = 0, String = 1, Smallint = 2, Integer = 3, Word = 4, Boolean = 5, Float = 6, Currency = 7,
    BCD = 8, Date = 9, Time = 10, DateTime = 11, Bytes = 12, VarBytes = 13, AutoInc = 14, Blob = 15,
    Memo = 16, Graphic = 17, FmtMemo = 18, ParadoxOle = 19, DBaseOle = 20, TypedBinary = 21,
};

// Index option bits.
enum IndexOption : std::uint16_t {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
    ixExpression = 16,
};

// Constraint kinds and rules as the descriptors carry them.
enum : std::int32_t { rintMaster = 0, rintDependent = 1 };
enum : std::int32_t { rintRestrict = 0, rintCascade = 1 };

inline bool IsBlobType(FieldType t)
{
    switch (t) {
    case FieldType::Blob: case FieldType::Memo: case FieldType::Graphic: case FieldType::FmtMemo:
    case FieldType::ParadoxOle: case FieldType::DBaseOle: case FieldType::TypedBinary:
        return true;
    default:
        return false;
    }
}

}  // namespace orvanta::engine
