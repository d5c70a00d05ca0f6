#include <algorithm>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "engine/access/session.h"
#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"
#include "structure/table_list.h"

#ifndef ORVANTA_VERSION
#define ORVANTA_VERSION "0"
#endif

namespace orvanta::cli {

namespace {

const char* const kProgram = "orvanta-cli";

const std::vector<Option>& GlobalOptions()
{
    static const std::vector<Option> options = {
        {"help", 'h', nullptr, "Print this help (or a command's, after its name) and exit."},
        {"version", 0, nullptr, "Print the version and exit."},
    };
    return options;
}

// Writes `text` from column `indent` on, wrapped at blanks so lines stay within 100 columns;
// the first line continues whatever is already on the current line.
void WriteWrapped(std::ostream& out, const std::string& text, std::size_t indent)
{
    const std::size_t width = indent < 60 ? 100 - indent : 40;
    std::size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        std::size_t len = text.size() - pos;
        if (len > width) {
            std::size_t cut = text.rfind(' ', pos + width);
            len = (cut == std::string::npos || cut <= pos) ? width : cut - pos;
        }
        if (!first) out << std::string(indent, ' ');
        out << text.substr(pos, len) << '\n';
        first = false;
        pos += len;
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    if (first) out << '\n';
}

std::string OptionLabel(const Option& o)
{
    std::string label = o.letter ? std::string("-") + o.letter + ", " : std::string("    ");
    label += "--" + std::string(o.name);
    if (o.placeholder) label += std::string("=") + o.placeholder;
    return label;
}

void WriteOptionTable(std::ostream& out, const std::vector<Option>& options, const std::string& indent)
{
    std::size_t width = 0;
    for (const auto& o : options) width = std::max(width, OptionLabel(o).size());
    for (const auto& o : options) {
        std::string label = OptionLabel(o);
        out << indent << label << std::string(width - label.size() + 2, ' ');
        WriteWrapped(out, o.help, indent.size() + width + 2);
    }
}

std::string CommandSynopsis(const Command& c)
{
    std::string s = c.name;
    if (!c.options.empty()) s += " [options]";
    if (!c.arguments.empty()) s += " " + c.arguments;
    return s;
}

void WriteHelp(std::ostream& out)
{
    out << "Usage: " << kProgram << " <command> [options] [arguments]\n"
        << "       " << kProgram << " --help | --version\n\n"
        << "Shows and compares the structures of Paradox and dBASE databases, and makes a table of\n"
        << "one database like the other's (sync). A DATABASE is an\n"
        << "alias of the engine configuration, a directory, or a structure snapshot file (see the\n"
        << "snapshot command), which serves as a read-only database; a TABLE is a file name with\n"
        << "its extension (\"orders.db\", \"items.dbf\").\n\n"
        << "Commands:\n";
    auto commands = CommandRegistry::instance().all();
    for (const Command* c : commands) {
        out << "  " << CommandSynopsis(*c) << "\n      ";
        WriteWrapped(out, c->summary, 6);
    }
    out << "\nOptions:\n";
    WriteOptionTable(out, GlobalOptions(), "  ");
    for (const Command* c : commands) {
        if (c->options.empty()) continue;
        out << "\nOptions of " << c->name << ":\n";
        WriteOptionTable(out, c->options, "  ");
    }
    out << "\nExit status:\n"
        << "  0  done; for compare commands: no differences\n"
        << "  1  done, differences found (compare commands); changes to make (sync --dry-run)\n"
        << "  2  could not be done: wrong command line, unknown alias or directory, missing or\n"
        << "     damaged table (the message goes to standard error)\n"
        << "\nEnvironment:\n"
        << "  ORVANTA_ENGINE_CONFIG  the engine configuration file with the aliases\n"
        << "  XDG_CONFIG_HOME        without it: $XDG_CONFIG_HOME/orvanta/engine.conf\n"
        << "                         (default ~/.config/orvanta/engine.conf)\n";
}

void WriteCommandHelp(std::ostream& out, const Command& c)
{
    out << "Usage: " << kProgram << " " << CommandSynopsis(c) << "\n\n" << c.summary << '\n';
    if (!c.options.empty()) {
        out << "\nOptions:\n";
        WriteOptionTable(out, c.options, "  ");
    }
}

const Option* FindOption(const std::vector<Option>& options, const std::string& name, char letter)
{
    for (const auto& o : options)
        if ((!name.empty() && name == o.name) || (letter != 0 && letter == o.letter)) return &o;
    return nullptr;
}

struct Parsed {
    bool help = false;
    bool version = false;
    Invocation invocation;
};

// Options may stand anywhere after the command name; "--" ends them. `command` is set as soon
// as the command name is read, so that a later usage error can show that command's usage.
Parsed Parse(const std::vector<std::string>& args, const Command*& command)
{
    Parsed p;
    command = nullptr;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-';
        if (!isOption) {
            if (!command) {
                command = CommandRegistry::instance().find(a);
                if (!command) throw UsageError("unknown command '" + a + "'");
                p.invocation.command = command->name;
            } else {
                p.invocation.args.push_back(a);
            }
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name, value;
        char letter = 0;
        bool hasValue = false;
        if (a[1] == '-') {
            name = a.substr(2);
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.erase(eq);
                hasValue = true;
            }
        } else if (a.size() == 2) {
            letter = a[1];
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
        const Option* o = FindOption(GlobalOptions(), name, letter);
        if (o) {
            if (hasValue) throw UsageError("option '--" + name + "' takes no value");
            (std::string(o->name) == "help" ? p.help : p.version) = true;
            continue;
        }
        o = command ? FindOption(command->options, name, letter) : nullptr;
        if (!o)
            throw UsageError("unknown option '" + a + "'" + (command ? " for " + command->name : std::string()));
        if (o->placeholder) {
            if (!hasValue) {
                if (i + 1 >= args.size()) throw UsageError("option '--" + std::string(o->name) + "' needs a value");
                value = args[++i];
            }
        } else if (hasValue) {
            throw UsageError("option '--" + std::string(o->name) + "' takes no value");
        }
        p.invocation.options[o->name] = value;
    }
    return p;
}

}  // namespace

CommandRegistry& CommandRegistry::instance()
{
    static CommandRegistry registry;
    return registry;
}

void CommandRegistry::add(Command command)
{
    if (find(command.name)) throw std::logic_error("orvanta-cli: command registered twice: " + command.name);
    commands_.push_back(std::move(command));
}

const Command* CommandRegistry::find(const std::string& name) const
{
    for (const auto& c : commands_)
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<const Command*> CommandRegistry::all() const
{
    std::vector<const Command*> list;
    for (const auto& c : commands_) list.push_back(&c);
    std::sort(list.begin(), list.end(), [](const Command* a, const Command* b) { return a->name < b->name; });
    return list;
}

void ConnectDatabase(engine::Database& db, const std::string& databaseArg, const Invocation& in)
{
    const std::string codePage = in.value("codepage");
    if (in.has("codepage") && !engine::CodePageKnown(codePage)) throw UsageError("unknown code page '" + codePage + "'");
    structure::DatabaseLocation where = structure::ResolveDatabase(databaseArg);
    db.close();
    if (!where.alias.empty()) {
        db.setAliasName(where.alias);
    } else {
        db.setDriverName("STANDARD");
        std::vector<std::string> params{"PATH=" + where.directory};
        if (!codePage.empty()) params.push_back("CODEPAGE=" + codePage);
        db.setParams(params);
    }
    db.open();
}

Option CodePageOption()
{
    return {"codepage", 0, "NAME",
            "Read the tables that store no code page (Paradox 3.x, dBASE without a known language driver) "
            "of a DATABASE given as a directory in this code page, an iconv name such as CP866 "
            "(default CP437). An alias uses its CODEPAGE= setting."};
}

void Warn(const Invocation& in, const std::string& text)
{
    if (!in.err) return;
    *in.err << kProgram << ": " << text << '\n';
    in.err->flush();
}

void WarnAll(const Invocation& in, const std::vector<std::string>& texts)
{
    for (const auto& t : texts) Warn(in, t);
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Command* command = nullptr;
    auto usage = [&](const std::string& message) {
        err << kProgram << ": " << message << '\n';
        if (command)
            err << "Usage: " << kProgram << " " << CommandSynopsis(*command) << '\n';
        else
            err << "Usage: " << kProgram << " <command> [options] [arguments]\n";
        err << "Try '" << kProgram << " --help' for more information.\n";
        return kExitFailure;
    };
    try {
        Parsed p = Parse(args, command);
        if (p.help) {
            if (command)
                WriteCommandHelp(out, *command);
            else
                WriteHelp(out);
            return kExitOk;
        }
        if (p.version) {
            out << kProgram << " " << ORVANTA_VERSION << '\n';
            return kExitOk;
        }
        if (!command) return usage("no command given");
        const auto n = p.invocation.args.size();
        if (n < command->minArgs) return usage("too few arguments for " + command->name);
        if (n > command->maxArgs) return usage("too many arguments for " + command->name);
        for (std::size_t i = command->firstTableArg; i < n; ++i)
            if (std::string problem = engine::TableNameProblem(p.invocation.args[i]); !problem.empty())
                return usage("TABLE " + engine::QuotedName(p.invocation.args[i]) + " is not a table name (" + problem +
                             "): give a file name with its extension, such as ORDERS.DB");
        // A command's output is built first and printed only when it succeeds, so a failure
        // never leaves half a result (or half a JSON document) on standard output.
        std::ostringstream result;
        p.invocation.err = &err;
        int code = command->run(p.invocation, result);
        out << result.str();
        out.flush();
        return code;
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const engine::EngineError& e) {
        err << kProgram << ": " << e.what() << '\n';
        return kExitFailure;
    } catch (const std::exception& e) {
        err << kProgram << ": " << e.what() << '\n';
        return kExitFailure;
    }
}

}  // namespace orvanta::cli
