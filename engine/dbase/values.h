#pragma once
// Field values as dBASE stores them in a record, decoded into the engine's logical form.
#include <cstdint>
#include <string>

#include "engine/dbase/dbf_file.h"
#include "engine/base/value.h"

namespace orvanta::engine::dbase {

// Decodes `bytes` (exactly the field's width) of field `f`. Memo-type fields give a Blob value
// whose location is the block number (size left 0 for the caller to fill) or Null when there is
// no memo. Bytes that cannot be the field's type throw Damaged naming `part` (e.g. "record 3"),
// `fileOffset` and `path`.
Value DecodeField(const DbfField& f, ByteSpan bytes, const std::string& codePage, const std::string& part,
                  std::uint64_t fileOffset, const std::string& path);

}  // namespace orvanta::engine::dbase
