#include <iostream>

#include "cli/commands.h"
#include "engine/access/session.h"
#include "engine/snapshot/snapshot.h"
#include "structure/snapshot_writer.h"

namespace orvanta::cli {
namespace {

int Snapshot(const Invocation& in, std::ostream& out)
{
    if (!in.has("output") || in.value("output").empty()) throw UsageError("snapshot needs --output=FILE");
    const std::string file = in.value("output");
    engine::Database db("DB1");
    ConnectDatabase(db, in.args[0], in);
    const engine::Snapshot snapshot = structure::TakeSnapshot(db.databaseName(), db.aliasName(), db.directory());
    engine::WriteSnapshotFile(snapshot, file);
    std::size_t failed = 0;
    for (const auto& t : snapshot.tables)
        if (t.failed) {
            // Kept in the snapshot with its error, so a comparison against it fails as the live one does.
            std::cerr << "orvanta-cli: warning: " << t.errorMessage << '\n';
            ++failed;
        }
    out << "Wrote a snapshot of " << snapshot.tables.size() << (snapshot.tables.size() == 1 ? " table" : " tables");
    if (failed) out << " (" << failed << " unreadable)";
    out << " to " << file << '\n';
    return kExitOk;
}

CommandRegistrar registrar({
    .name = "snapshot",
    .summary = "Write the structure of every table of a database into one JSON file (docs/snapshot.md). "
               "The file then serves as a read-only DATABASE for every command.",
    .arguments = "DATABASE",
    .minArgs = 1,
    .maxArgs = 1,
    .options =
        {
            {"output", 'o', "FILE", "The snapshot file to write (required); replaced atomically."},
        },
    .run = Snapshot,
});

}  // namespace
}  // namespace orvanta::cli
