#pragma once
// The .MB file that holds BLOb values too large for their record's leader.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/storage/file_source.h"
#include "engine/paradox/layouts.h"
#include "engine/base/value.h"

namespace orvanta::engine::paradox {

// Reads the data of a BLOb that lives in the .MB `mbName` (stored name) at ref.location. For a
// Graphic field the 8-byte prefix is skipped. `encryption` is the table's checksum (0 = plain).
// Throws Damaged naming the .MB when the block type, slot or length disagrees with the record.
Bytes ReadMemoBlob(const FileSource& source, const std::string& mbName, const FieldSpec& field, const BlobRef& ref,
                   std::uint32_t encryption);

// Whether the header unit of an encrypted table's .MB is stored scrambled, from its first 256
// bytes (`first`): false when they read as a header, true when they do once decrypted with
// `encryption`, nullopt when neither (a header this engine does not know). The records' blocks
// are scrambled as pxlib and paradoxdriver read them; for the header the sources disagree by
// omission (both decrypt it when they read it, only pxlib reads it), so it is decided by what
// the file holds.
std::optional<bool> MemoHeaderScrambled(ByteSpan first, std::uint32_t encryption);

}  // namespace orvanta::engine::paradox
