#include "engine/sync/table_apply.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/access/table_edit.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/dbase/dbf_patch.h"
#include "engine/model/schema_definition.h"
#include "engine/opener/table_opener.h"
#include "engine/paradox/db_patch.h"
#include "engine/paradox/val_writer.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_lock.h"
#include "engine/storage/file_source.h"
#include "engine/storage/file_system.h"
#include "engine/storage/folder_path.h"
#include "engine/sync/value_convert.h"

namespace orvanta::engine {
namespace {

// The .VAL files of a sync's links, into `staging`: the table's (built over its staged files)
// and those of the other tables of B whose links change with it.
void WriteLinkedVals(const std::string& dir, const std::string& staging, const TableSyncPlan& plan)
{
    const SyncLinkPlan& links = *plan.links;
    auto valName = [](const FileSource& source, const std::string& table) {
        auto stored = source.find(BaseName(table) + ".VAL");
        return stored ? *stored : BaseName(table) + ".VAL";
    };
    if (links.writeVal) {
        DirectorySource staged(staging);
        WriteWholeFile(
            staging, valName(staged, plan.tableName),
            paradox::build::BuildValForTable(staged, plan.tableName, plan.target.checks, links.childLinks,
                                             links.masterLinks, plan.target.timestamp));
    }
    DirectorySource inB(dir);
    for (const auto& o : links.others) {
        // A table left with neither checks nor links loses its .VAL.
        if (o.checks.empty() && o.childLinks.empty() && o.masterLinks.empty()) continue;
        WriteWholeFile(staging, valName(inB, o.tableName),
                       paradox::build::BuildValForTable(inB, o.tableName, o.checks, o.childLinks, o.masterLinks,
                                                        plan.target.timestamp));
    }
}

}  // namespace

void ApplyTableSync(const std::string& dir, const TableSyncPlan& plan)
{
    if (plan.refused()) throw EngineError::invalid("The synchronisation of " + plan.tableName + " was refused");
    const bool paradox = IsParadoxFormat(plan.target.format);
    RequireTableName(plan.tableName);
    const std::string path = PathInFolder(dir, plan.tableName);
    std::optional<TableFileLock> lock;
    if (!plan.create) {
        lock.emplace(path);
        std::int64_t size = -1, mtime = -1;
        if (!FileStamp(path, size, mtime) || size != plan.plannedSize || mtime != plan.plannedMtimeNs)
            throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                       path);
    } else {
        if (PathExists(path))
            throw EngineError::invalid("The table appeared while it was being synchronised; nothing was written: " +
                                       path);
    }
    // The other tables of its links: locked, unchanged since the plan, their .VAL replaced with it.
    std::vector<TableFilesChange> tables{{plan.tableName, paradox, TableFilesChange::Scope::DataAndChecks}};
    std::vector<std::unique_ptr<TableFileLock>> linkedLocks;
    if (plan.links) {
        DirectorySource listing(dir);
        for (const auto& o : plan.links->others) {
            RequireTableName(o.tableName);
            const std::string otherPath = PathInFolder(dir, o.tableName);
            linkedLocks.push_back(std::make_unique<TableFileLock>(otherPath));
            std::int64_t size = -1, mtime = -1, valSize = -1, valMtime = -1;
            FileStamp(otherPath, size, mtime);
            if (auto val = listing.find(BaseName(o.tableName) + ".VAL")) FileStamp(dir + "/" + *val, valSize, valMtime);
            if (size != o.dbSize || mtime != o.dbMtimeNs || valSize != o.valSize || valMtime != o.valMtimeNs)
                throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                           otherPath);
            tables.push_back({o.tableName, true, TableFilesChange::Scope::Checks});
        }
        // dBASE: the other table's header, with its integrity entries.
        for (const auto& o : plan.links->dbaseOthers) {
            RequireTableName(o.tableName);
            const std::string otherPath = PathInFolder(dir, o.tableName);
            linkedLocks.push_back(std::make_unique<TableFileLock>(otherPath));
            std::int64_t size = -1, mtime = -1;
            FileStamp(otherPath, size, mtime);
            if (size != o.size || mtime != o.mtimeNs)
                throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                           otherPath);
            tables.push_back({o.tableName, false, TableFilesChange::Scope::Checks});
        }
    }
    // B's records, read again (B is locked and unchanged since the plan) and carried over as planned.
    std::vector<TableData> written(1);
    TableData& data = written.front();
    data.definition = plan.target;
    std::shared_ptr<TableFile> bFile;
    std::uint64_t count = 0, next = 0;
    std::vector<Record> chunk;
    std::vector<bool> chunkDeleted;
    std::int64_t nextAuto = 0;
    if (!plan.create) {
        bFile = OpenTableFile(std::make_shared<DirectorySource>(dir), plan.tableName);
        count = bFile->storedRecordCount();
        if (count != plan.records || count - bFile->rowCount() != plan.recordsDeleted)
            throw EngineError::invalid("The table changed while it was being synchronised; nothing was written: " +
                                       path);
        // The writer takes them one at a time: only a chunk of B's values is in memory at once.
        data.source = [&](Record& out) {
            if (next == count) return false;
            if (next % 1024 == 0) chunk = bFile->readStoredRecords(next, 1024, chunkDeleted);
            out = CarryRecord(*bFile, chunk[next % 1024], plan.target, plan.sourceFields, plan.newFieldValues,
                              nextAuto);
            ++next;
            return true;
        };
        data.sourceDeleted = [&] { return chunkDeleted[(next - 1) % 1024]; };
    }
    ReplaceFilesOfTables(dir, tables, [&](const std::string& staging) {
        WriteTables(staging, written);
        const std::string staged = PathInFolder(staging, plan.tableName);
        const auto& fields = plan.target.fields;
        if (paradox) {
            bool hasAuto = std::any_of(fields.begin(), fields.end(), [](const FieldSpec& f) { return f.type == '+'; });
            if (hasAuto) paradox::RaiseAutoIncrement(staged, plan.paradoxAutoInc);
        } else if (plan.target.format == TableFormat::DBase7) {
            for (std::size_t i = 0; i < plan.dbaseAutoNext.size() && i < fields.size(); ++i) {
                if (fields[i].type != '+' || !plan.dbaseAutoNext[i]) continue;
                dbase::RaiseAutoIncrementNext(staged, i, plan.dbaseAutoNext[i]);
            }
        }
        if (plan.links) {
            WriteLinkedVals(dir, staging, plan);
            for (const auto& o : plan.links->dbaseOthers) dbase::WriteWithIntegrityEntries(dir, staging, o.tableName, o.entries);
        }
    });
}

}  // namespace orvanta::engine
