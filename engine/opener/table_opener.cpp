#include "engine/opener/table_opener.h"

#include <chrono>
#include <optional>
#include <thread>

#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"
#include "engine/dbase/dbase_table.h"
#include "engine/dbase/dbase_writer.h"
#include "engine/paradox/paradox_table.h"
#include "engine/paradox/paradox_writer.h"
#include "engine/snapshot/snapshot.h"
#include "engine/storage/file_io.h"
#include "engine/storage/files_stamp.h"

namespace orvanta::engine {

namespace {

std::unique_ptr<TableFile> OpenByFormat(const std::shared_ptr<const FileSource>& source, const std::string& stored)
{
    std::string ext = AsciiLower(Extension(stored));
    if (ext == "db") return paradox::OpenParadoxTable(source, stored);
    if (ext == "dbf") return dbase::OpenDbaseTable(source, stored);
    throw EngineError::unsupported("table type '." + Extension(stored) + "'", source->pathOf(stored));
}

}  // namespace

std::unique_ptr<TableFile> OpenTableFile(std::shared_ptr<const FileSource> source, const std::string& tableName)
{
    auto stored = source->find(tableName);
    if (!stored) {
        source->refresh();  // the directory may have changed since it was listed
        stored = source->find(tableName);
    }
    if (!stored) throw EngineError::tableNotFound(source->pathOf(tableName));
    if (auto* snapshot = dynamic_cast<const SnapshotSource*>(source.get())) return snapshot->openTable(*stored);
    if (source->directory().empty()) return OpenByFormat(source, *stored);
    // Another program may write the table while it is read (its files are shared with the
    // programs that own them): a read during which a file of the table moved (files_stamp.h) is
    // made again, up to kReadAttempts in all, so that half of one state and half of another is
    // neither taken for damage nor for the table. When the table still moved and the last read
    // found it damaged, the error says it kept changing.
    for (int attempt = 1;; ++attempt) {
        const FilesStamp before = StampTableFiles(*source, *stored);
        std::unique_ptr<TableFile> file;
        std::optional<EngineError> failure;
        try {
            file = OpenByFormat(source, *stored);
        } catch (const EngineError& e) {
            failure = e;
        }
        const bool moved = !(StampTableFiles(*source, *stored) == before);
        if (!moved) {
            if (failure) throw *failure;
            return file;
        }
        if (attempt == kReadAttempts) {
            if (failure && failure->kind() == ErrorKind::Damaged)
                throw EngineError(ErrorKind::Damaged,
                                  std::string(failure->what()) + " (the table kept changing while it was read)");
            if (failure) throw *failure;
            return file;
        }
        file.reset();
        source->refresh();  // the files as they are now, not as they were first opened
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));  // let the writer finish
    }
}

void WriteTables(const std::string& directory, const std::vector<TableData>& tables)
{
    MakeDirectories(directory);
    std::vector<const TableData*> paradox, dbase;
    for (const auto& t : tables) {
        if (IsParadoxFormat(t.definition.format))
            paradox.push_back(&t);
        else
            dbase.push_back(&t);
    }
    if (!paradox.empty()) paradox::WriteParadoxTables(directory, paradox);
    if (!dbase.empty()) dbase::WriteDbaseTables(directory, dbase);
}

std::unique_ptr<RecordChecker> CheckTableWrite(const std::string& directory, const TableDefinition& definition)
{
    if (IsParadoxFormat(definition.format)) return paradox::MakeRecordChecker(directory, definition);
    return dbase::MakeRecordChecker(directory, definition);
}

}  // namespace orvanta::engine
