#include "engine/dbase/dbase_writer.h"

namespace orvanta::engine::dbase {

void WriteDbaseTables(const std::string& directory, const std::vector<const TableData*>&)
{
    throw EngineError::unsupported("dBASE writing (not built yet)", directory);
}

}  // namespace orvanta::engine::dbase
