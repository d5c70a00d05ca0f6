#include "cli/commands.h"
#include "structure/table_list.h"

namespace orvanta::cli {
namespace {

CommandRegistrar registrar({
    .name = "tables",
    .summary = "List the table files (*.db, *.dbf) of a database, sorted ignoring case.",
    .arguments = "DATABASE",
    .minArgs = 1,
    .maxArgs = 1,
    .options = {},
    .run =
        [](const Invocation& in, std::ostream& out) {
            structure::DatabaseLocation where = structure::ResolveDatabase(in.args[0]);
            for (const auto& name : structure::ListTableFiles(where.directory)) out << name << '\n';
            return kExitOk;
        },
});

}  // namespace
}  // namespace orvanta::cli
