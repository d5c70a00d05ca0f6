#pragma once
#include <memory>
#include <string>

#include "engine/model/table_file.h"

namespace orvanta::engine::paradox {

// Opens a Paradox table; `storedName` is the .DB file's name as stored in `source`.
std::unique_ptr<TableFile> OpenParadoxTable(std::shared_ptr<const FileSource> source, const std::string& storedName);

}  // namespace orvanta::engine::paradox
