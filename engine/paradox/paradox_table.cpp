#include "engine/paradox/paradox_table.h"

namespace orvanta::engine::paradox {

std::unique_ptr<TableFile> OpenParadoxTable(std::shared_ptr<const FileSource> source, const std::string& storedName)
{
    throw EngineError::unsupported("Paradox table (reader not built yet)", source->pathOf(storedName));
}

}  // namespace orvanta::engine::paradox
