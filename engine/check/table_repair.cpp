#include "engine/check/table_repair.h"

#include <memory>
#include <optional>
#include <set>

#include "engine/access/table_edit.h"
#include "engine/model/schema_definition.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/check/table_check.h"
#include "engine/dbase/dbf_file.h"
#include "engine/dbase/dbf_patch.h"
#include "engine/opener/table_opener.h"
#include "engine/paradox/db_patch.h"
#include "engine/paradox/layouts.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_lock.h"
#include "engine/storage/file_swap.h"
#include "engine/storage/folder_path.h"
#include "engine/sync/backups.h"

namespace orvanta::engine::check {
namespace {

// The records a rebuild carries, read one at a time from the damaged table: with `salvage`, a
// record that does not read is left out and a BLOb that does not read is left blank, each listed.
class RecordFeed {
public:
    RecordFeed(TableFile& file, bool salvage) : file_(file), salvage_(salvage), count_(file.rowCount()) {}

    // The next record to carry; false at the end.
    bool next(Record& out)
    {
        while (row_ < count_) {
            const std::uint64_t row = row_++;
            try {
                out = file_.readRow(row);
            } catch (const EngineError& e) {
                if (!salvage_) throw;
                leave("record " + std::to_string(row + 1) + " left out: " + e.what());
                continue;
            }
            const auto& fields = file_.schema().fields;
            for (std::size_t i = 0; i < out.size() && i < fields.size(); ++i) {
                Value& v = out[i];
                if (v.kind != Value::Kind::Blob) continue;
                if (v.blob.size == 0) {
                    v = Value::null();
                    continue;
                }
                try {
                    v = Value::bytes(file_.blobData(i, v));
                } catch (const EngineError& e) {
                    if (!salvage_) throw;
                    leave("record " + std::to_string(row + 1) + ": field \"" + fields[i].name + "\" left blank: " + e.what());
                    v = Value::null();
                }
            }
            if (checker_)
                if (auto bad = checker_->check(out)) {
                    if (!salvage_)
                        throw EngineError::invalid("Record " + std::to_string(row + 1) + " cannot be written again (" +
                                                   bad->message + "): " + file_.path());
                    leave("record " + std::to_string(row + 1) + " left out: " + bad->message);
                    continue;
                }
            ++carried_;
            return true;
        }
        return false;
    }
    void checkWith(std::unique_ptr<RecordChecker> checker) { checker_ = std::move(checker); }
    const std::vector<std::string>& leftOut() const { return leftOut_; }
    std::uint64_t carried() const { return carried_; }

private:
    void leave(std::string what)
    {
        if (seen_.insert(what).second) leftOut_.push_back(std::move(what));
    }

    TableFile& file_;
    bool salvage_;
    std::uint64_t count_, row_ = 0, carried_ = 0;
    std::unique_ptr<RecordChecker> checker_;
    std::vector<std::string> leftOut_;
    std::set<std::string> seen_;
};

// dBASE records marked deleted are not rows the reader visits: a rebuild would lose them.
std::uint64_t DeletedRecords(const FileSource& source, TableFile& file)
{
    const dbase::DbfHeader h = dbase::ReadDbfHeader(source, file.fileName());
    const std::uint64_t size = source.size(file.fileName());
    const std::uint64_t held = size > h.headerLength ? (size - h.headerLength) / h.recordLength : 0;
    const std::uint64_t records = std::min<std::uint64_t>(h.recordCount, held);
    const std::uint64_t rows = file.rowCount();
    return records > rows ? records - rows : 0;
}

}  // namespace

const char* OutcomeName(RepairOutcome outcome)
{
    switch (outcome) {
    case RepairOutcome::NothingToDo: return "nothing to do";
    case RepairOutcome::Repaired: return "repaired";
    case RepairOutcome::WouldRepair: return "would repair";
    case RepairOutcome::Refused: return "refused";
    case RepairOutcome::Failed: return "failed";
    }
    return "failed";
}

RepairReport RepairTable(const std::string& dir, const std::string& tableName, const RepairOptions& options)
{
    RepairReport report;
    report.table = tableName;
    auto refuse = [&](const std::string& file, const std::string& why) {
        report.refusals.push_back(Problem{file, "", why, Mend::Never});
        report.outcome = RepairOutcome::Refused;
        return report;
    };
    try {
        RequireTableName(tableName);
        // A change a dead process left is completed or undone first, as every open does.
        RecoverInterruptedChange(dir, tableName);
        auto source = std::make_shared<DirectorySource>(dir);
        const TableReport found = CheckTable(source, tableName);
        if (found.status == TableStatus::Ok) return report;
        for (const Problem& p : found.problems) {
            const bool mends = p.mend == Mend::Rebuild || (p.mend == Mend::Salvage && options.salvage);
            (mends ? report.mended : report.refusals).push_back(p);
        }
        if (found.status == TableStatus::Unreadable || !report.refusals.empty()) {
            report.outcome = RepairOutcome::Refused;
            return report;
        }

        std::unique_ptr<TableFile> file = OpenTableFile(source, tableName);
        const TableSchema& schema = file->schema();
        const std::optional<TableFormat> format = WritableFormatOf(schema);
        if (!format) return refuse(tableName, "tables of this kind (" + schema.format + ") cannot be written");
        if (schema.encrypted) return refuse(tableName, "the table is encrypted");
        const bool paradox = IsParadoxFormat(*format);
        if (!paradox)
            if (const std::uint64_t deleted = DeletedRecords(*source, *file))
                return refuse(tableName, std::to_string(deleted) +
                                             " records marked deleted would not be carried into the rebuilt table; pack "
                                             "the table first");

        TableData data;
        data.definition = StructureDefinitionOf(*file, *format);
        // A pass over the records first: what a salvage leaves out is known before anything is
        // written, and a dry run reads exactly what a repair would carry.
        {
            RecordFeed plan(*file, options.salvage);
            plan.checkWith(CheckTableWrite(dir, data.definition));
            Record r;
            while (plan.next(r)) {
            }
            report.leftOut = plan.leftOut();
            report.records = plan.carried();
        }
        if (options.salvage) {
            // Records the header counts that no walk of the file reaches (a cut block chain, blocks
            // past the end of the file), or that lie after a dBASE header's count.
            const std::uint64_t counted = file->recordCount(), reached = file->rowCount();
            if (paradox && counted > reached)
                report.leftOut.insert(report.leftOut.begin(),
                                      std::to_string(counted - reached) + " of the " + std::to_string(counted) +
                                          " records the header counts are not in the block chain");
            if (!paradox) {
                const dbase::DbfHeader h = dbase::ReadDbfHeader(*source, tableName);
                const std::uint64_t size = source->size(tableName);
                const std::uint64_t held = size > h.headerLength ? (size - h.headerLength) / h.recordLength : 0;
                if (held > h.recordCount)
                    report.leftOut.insert(report.leftOut.begin(),
                                          "records " + std::to_string(h.recordCount + 1) + " to " + std::to_string(held) +
                                              " after the header's count of " + std::to_string(h.recordCount));
            }
        }
        if (options.dryRun) {
            report.outcome = RepairOutcome::WouldRepair;
            return report;
        }

        const std::string path = PathInFolder(dir, tableName);
        if (std::string why = WriteRefusal(path, "the table file"); !why.empty()) return refuse(tableName, why);
        TableFileLock lock(path);
        report.backup = options.backupDirectory.empty() ? NewBackupFolder(dir) : options.backupDirectory;
        BackUpTableFiles(dir, tableName, report.backup);

        // The records again, from the table as it is now that it is locked.
        std::unique_ptr<TableFile> locked = OpenTableFile(std::make_shared<DirectorySource>(dir), tableName);
        RecordFeed feed(*locked, options.salvage);
        data.source = [&feed](Record& out) { return feed.next(out); };
        ReplaceTableFiles(dir, tableName, paradox, false, [&](const std::string& staging) {
            WriteTables(staging, {data});
            const std::string rebuilt = PathInFolder(staging, tableName);
            if (paradox) {
                // The .VAL's stamp and the autoincrement counter (the last number given, which
                // may lie above every number the records still hold) stay the table's.
                paradox::CarryChangeCounter(path, rebuilt);
                const Bytes was = ReadFileBytes(path, paradox::header::kAutoIncrement, 4);
                const Bytes now = ReadFileBytes(rebuilt, paradox::header::kAutoIncrement, 4);
                if (was.size() == 4 && now.size() == 4 && GetU32le(was.data()) > GetU32le(now.data()))
                    WriteFileBytes(rebuilt, paradox::header::kAutoIncrement, was);
            } else {
                dbase::KeepOriginalHeader(path, staging, tableName);
            }
        });
        report.records = feed.carried();
        report.outcome = RepairOutcome::Repaired;

        const TableReport after = CheckTable(std::make_shared<DirectorySource>(dir), tableName);
        if (after.status != TableStatus::Ok) {
            report.outcome = RepairOutcome::Failed;
            report.failure = "the table was rebuilt, but the check still finds problems";
            report.refusals = after.problems;
        }
    } catch (const EngineError& e) {
        report.outcome = RepairOutcome::Failed;
        report.failure = e.what();
    }
    return report;
}

}  // namespace orvanta::engine::check
