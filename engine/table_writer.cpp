#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "engine/dbase/dbase_writer.h"
#include "engine/engine_error.h"
#include "engine/paradox/paradox_writer.h"
#include "engine/table_definition.h"

namespace orvanta::engine {

void WriteTables(const std::string& directory, const std::vector<TableData>& tables)
{
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) throw EngineError::io("Creating the directory", ec.value(), directory);
    std::vector<const TableData*> paradox, dbase;
    for (const auto& t : tables) {
        switch (t.definition.format) {
        case TableFormat::Paradox7: case TableFormat::Paradox5: case TableFormat::Paradox4:
            paradox.push_back(&t);
            break;
        default:
            dbase.push_back(&t);
        }
    }
    if (!paradox.empty()) paradox::WriteParadoxTables(directory, paradox);
    if (!dbase.empty()) dbase::WriteDbaseTables(directory, dbase);
}

std::unique_ptr<RecordChecker> CheckTableWrite(const std::string& directory, const TableDefinition& definition)
{
    switch (definition.format) {
    case TableFormat::Paradox7: case TableFormat::Paradox5: case TableFormat::Paradox4:
        return paradox::MakeRecordChecker(directory, definition);
    default:
        return dbase::MakeRecordChecker(directory, definition);
    }
}

}  // namespace orvanta::engine
