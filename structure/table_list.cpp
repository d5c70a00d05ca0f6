#include "structure/table_list.h"

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_system.h"
#include "engine/access/session.h"
#include "engine/snapshot/snapshot.h"
#include "engine/base/table_name.h"
#include "structure/text_compare.h"

namespace orvanta::structure {

namespace {


}  // namespace

std::vector<std::string> ListTableFiles(const std::string& directory)
{
    // A structure snapshot file lists the tables it holds, sorted the same way.
    if (engine::IsSnapshotPath(directory)) {
        std::vector<std::string> names;
        for (const auto& t : engine::LoadSnapshot(directory)->tables) names.push_back(t.fileName);
        SortTextList(names);
        return names;
    }
    std::vector<std::string> names = engine::ListFiles(directory, engine::IsTableName);
    SortTextList(names);
    return names;
}

DatabaseLocation ResolveDatabase(const std::string& database)
{
    const engine::EngineConfig& config = engine::Session::defaultSession().config();
    if (const engine::AliasDef* alias = config.find(database)) return {alias->name, alias->path};
    // A *.json file is taken for a structure snapshot (read when it is connected).
    if (engine::IsDirectory(database) || engine::IsSnapshotPath(database)) return {"", database};
    if (database.find('/') != std::string::npos) throw engine::EngineError::notFound("Directory", database);
    throw engine::EngineError(engine::ErrorKind::NotFound, "Unknown alias or directory: " + database);
}

}  // namespace orvanta::structure
