#pragma once
// The .MB file that holds BLOb values too large for their record's leader.
#include <cstdint>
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

}  // namespace orvanta::engine::paradox
