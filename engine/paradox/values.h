#pragma once
// Field values inside Paradox records and .VAL value areas: big-endian with the sign bit flipped,
// all-zero bytes meaning blank (paradox.md §1.6).
#include <cstdint>
#include <string>

#include "engine/base/byte_cursor.h"
#include "engine/paradox/layouts.h"
#include "engine/base/value.h"

namespace orvanta::engine::paradox {

// Decodes one field's bytes (exactly layout.storage of them). BLOb fields give a Blob value whose
// BlobRef holds size, inline data and the .MB pointer (see BlobPointer); blank gives Null.
Value DecodeValue(const FieldSpec& layout, ByteSpan bytes, const std::string& codePage);

// BCD bytes (17) with `decimals` fraction digits as exact decimal text ("-1.23"), or empty when
// blank. Digits past the first invalid nibble are treated as noise.
std::string BcdText(ByteSpan bytes, unsigned decimals);

// For Graphic BLObs the stored data starts with 8 bytes the engine does not report.
constexpr std::uint32_t kGraphicPrefix = 8;

}  // namespace orvanta::engine::paradox
