#include "engine/dbase/dbase_table.h"

namespace orvanta::engine::dbase {

std::unique_ptr<TableFile> OpenDbaseTable(std::shared_ptr<const FileSource> source, const std::string& storedName)
{
    throw EngineError::unsupported("dBASE table (reader not built yet)", source->pathOf(storedName));
}

}  // namespace orvanta::engine::dbase
