#pragma once
// The command registry of orvanta-cli. Each command lives in its own file cli/cmd_<name>.cpp
// (picked up by the build) and registers itself with one static CommandRegistrar:
//
//   namespace { orvanta::cli::CommandRegistrar reg({
//       .name = "tables", .summary = "List the table files of a database.",
//       .arguments = "DATABASE", .minArgs = 1, .maxArgs = 1,
//       .options = {{"json", 0, nullptr, "Print one JSON document."}},   // {} when none
//       .run = [](const orvanta::cli::Invocation& in, std::ostream& out) { ...; return orvanta::cli::kExitOk; },
//   }); }
//
// Name every member (GCC warns about missing designated initializers).
// The cmd files are compiled straight into the executable, so their registrars always run.
// Parsing and --help are driven by the option tables alone. A command reports failure by
// throwing: engine::EngineError (its message is printed verbatim) or UsageError.
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::engine {
class Database;
}

namespace orvanta::cli {

// Exit codes: 0 done (no differences), 1 done and differences found (compare commands only),
// 2 could not be done (usage error, unknown alias or directory, engine error).
inline constexpr int kExitOk = 0;
inline constexpr int kExitDifferences = 1;
inline constexpr int kExitFailure = 2;

struct Option {
    const char* name = "";              // long name without "--"
    char letter = 0;                    // short form "-x", 0 when none
    const char* placeholder = nullptr;  // value name ("FILE"); nullptr for an on/off flag
    const char* help = "";
};

// What the parser made of one command line.
struct Invocation {
    std::string command;
    std::vector<std::string> args;               // positional arguments, in order
    std::map<std::string, std::string> options;  // long name -> value ("" for flags)
    std::ostream* err = nullptr;                 // standard error, for warnings (set by RunCli)

    bool has(const std::string& name) const { return options.count(name) != 0; }
    std::string value(const std::string& name, const std::string& fallback = {}) const
    {
        auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
};

inline constexpr std::size_t kNoTableArgs = static_cast<std::size_t>(-1);

struct Command {
    std::string name;
    std::string summary;     // one line for --help
    std::string arguments;   // synopsis of the positional arguments ("DATABASE TABLE")
    std::size_t minArgs = 0;
    std::size_t maxArgs = 0;
    std::vector<Option> options;
    std::function<int(const Invocation&, std::ostream& out)> run;
    // The positional arguments from this one on are TABLE names: each must be a table name
    // (engine/table_name.h), else the command line is wrong.
    std::size_t firstTableArg = kNoTableArgs;
};

// A wrong command line: printed as "orvanta-cli: <message>" with the usage, exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CommandRegistry {
public:
    static CommandRegistry& instance();
    void add(Command command);  // a second command of the same name is a programming error
    const Command* find(const std::string& name) const;
    std::vector<const Command*> all() const;  // sorted by name

private:
    std::vector<Command> commands_;
};

struct CommandRegistrar {
    explicit CommandRegistrar(Command command) { CommandRegistry::instance().add(std::move(command)); }
};

// Connects `db` to DATABASE as given on the command line: by alias when the engine configuration
// has one of that name, else by driver "STANDARD" and "PATH=<directory>", with
// "CODEPAGE=<name>" when the invocation has --codepage (an alias uses its own CODEPAGE= setting).
// Throws EngineError, or UsageError for a code page iconv does not know.
void ConnectDatabase(engine::Database& db, const std::string& databaseArg, const Invocation& in);

// The --codepage option shared by the commands that read tables.
Option CodePageOption();

// Prints "orvanta-cli: <text>" on the invocation's standard error: a warning or a failure that
// does not stop the command.
void Warn(const Invocation& in, const std::string& text);
void WarnAll(const Invocation& in, const std::vector<std::string>& texts);

// The whole program, for main() and for in-process callers: parses `args` (without the program
// name), runs the command, prints failures to `err`; returns the exit code.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvanta::cli
