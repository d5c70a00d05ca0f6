#include "cli/commands.h"
#include "engine/access/session.h"

namespace orvanta::cli {
namespace {

CommandRegistrar registrar({
    .name = "aliases",
    .summary = "List the alias names of the engine configuration, in configuration order.",
    .arguments = "",
    .minArgs = 0,
    .maxArgs = 0,
    .options = {},
    .run =
        [](const Invocation&, std::ostream& out) {
            std::vector<std::string> names;
            engine::Session::defaultSession().getAliasNames(names);
            for (const auto& n : names) out << n << '\n';
            return kExitOk;
        },
});

}  // namespace
}  // namespace orvanta::cli
