// orvanta-cli alias add|remove|rename: changes the aliases of the engine configuration file, so
// that nobody has to edit it by hand. The file's other lines stay as they are.
#include "cli/commands.h"
#include "engine/access/config.h"
#include "engine/base/text_codec.h"

namespace orvanta::cli {
namespace {

CommandRegistrar registrar({
    .name = "alias",
    .summary = "Add, remove or rename an alias of the engine configuration (the file is created when missing; "
               "its other sections and comments are kept). A relative DIRECTORY is stored absolute.",
    .arguments = "add NAME DIRECTORY | remove NAME | rename OLD NEW",
    .minArgs = 2,
    .maxArgs = 3,
    .options = {{"codepage", 0, "NAME",
                 "(add) The code page of the alias's tables that store none, an iconv name such as CP866 "
                 "(default CP437)."}},
    .run =
        [](const Invocation& in, std::ostream& out) {
            const std::vector<std::string>& a = in.args;
            const std::string& action = a[0];
            const std::size_t wanted = action == "remove" ? 2 : 3;
            if (action != "add" && action != "remove" && action != "rename")
                throw UsageError("unknown alias action '" + action + "' (add, remove or rename)");
            if (a.size() != wanted)
                throw UsageError(std::string(a.size() < wanted ? "too few" : "too many") + " arguments for alias " +
                                 action);
            if (in.has("codepage") && action != "add") throw UsageError("--codepage belongs to alias add");
            const std::string codePage = in.value("codepage");
            if (in.has("codepage") && !engine::CodePageKnown(codePage))
                throw UsageError("unknown code page '" + codePage + "'");

            const std::string file = engine::EngineConfig::DefaultPath();
            if (action == "add") {
                engine::AliasDef alias;
                alias.name = a[1];
                alias.path = a[2];
                alias.codePage = codePage;
                const engine::AliasDef stored = engine::AddAlias(file, alias);
                out << "Added alias " << stored.name << " (" << stored.path << ") to " << file << '\n';
            } else if (action == "remove") {
                engine::RemoveAlias(file, a[1]);
                out << "Removed alias " << a[1] << " from " << file << '\n';
            } else {
                engine::RenameAlias(file, a[1], a[2]);
                out << "Renamed alias " << a[1] << " to " << a[2] << " in " << file << '\n';
            }
            return kExitOk;
        },
});

}  // namespace
}  // namespace orvanta::cli
