#include "engine/opener/table_opener.h"

#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"
#include "engine/dbase/dbase_table.h"
#include "engine/dbase/dbase_writer.h"
#include "engine/paradox/paradox_table.h"
#include "engine/paradox/paradox_writer.h"
#include "engine/snapshot/snapshot.h"
#include "engine/storage/file_io.h"

namespace orvanta::engine {

std::unique_ptr<TableFile> OpenTableFile(std::shared_ptr<const FileSource> source, const std::string& tableName)
{
    auto stored = source->find(tableName);
    if (!stored) {
        source->refresh();  // the directory may have changed since it was listed
        stored = source->find(tableName);
    }
    if (!stored) throw EngineError::tableNotFound(source->pathOf(tableName));
    if (auto* snapshot = dynamic_cast<const SnapshotSource*>(source.get())) return snapshot->openTable(*stored);
    std::string ext = AsciiLower(Extension(*stored));
    if (ext == "db") return paradox::OpenParadoxTable(source, *stored);
    if (ext == "dbf") return dbase::OpenDbaseTable(source, *stored);
    throw EngineError::unsupported("table type '." + Extension(*stored) + "'", source->pathOf(*stored));
}

void WriteTables(const std::string& directory, const std::vector<TableData>& tables)
{
    MakeDirectories(directory);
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
