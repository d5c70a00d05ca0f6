#include "engine/paradox/paradox_writer.h"

namespace orvanta::engine::paradox {

void WriteParadoxTables(const std::string& directory, const std::vector<const TableData*>&)
{
    throw EngineError::unsupported("Paradox writing (not built yet)", directory);
}

}  // namespace orvanta::engine::paradox
