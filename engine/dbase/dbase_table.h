#pragma once
#include <memory>
#include <string>

#include "engine/model/table_file.h"

namespace orvanta::engine::dbase {

// Opens a dBASE table; `storedName` is the .DBF file's name as stored in `source`.
std::unique_ptr<TableFile> OpenDbaseTable(std::shared_ptr<const FileSource> source, const std::string& storedName);

}  // namespace orvanta::engine::dbase
