#pragma once
// The engine configuration: aliases from an INI file.
//   path: $ORVANTA_ENGINE_CONFIG, else $XDG_CONFIG_HOME/orvanta/engine.conf, else
//         ~/.config/orvanta/engine.conf. A missing file means no aliases.
//   [NAME]            one section per alias, in file order
//   DRIVER=STANDARD
//   PATH=/some/dir
//   CODEPAGE=CP866    optional: the code page (an iconv name) of the alias's tables that store
//                     none (Paradox 3.x; dBASE without a known language driver); default CP437
// Blank lines and lines starting with ';' or '#' are ignored; anything else malformed is an
// error naming the file and line.
#include <string>
#include <vector>

namespace orvanta::engine {

struct AliasDef {
    std::string name;
    std::string driver = "STANDARD";
    std::string path;
    std::string codePage;  // CODEPAGE=, empty when not set
    // Where the reader found it (1-based; 0 when not read from text): the line of [NAME] and the
    // alias's last setting line. The edits below change lines within this range only.
    int line = 0;
    int lastLine = 0;
};

struct EngineConfig {
    std::string file;               // where it was read from ("" when no file)
    std::vector<AliasDef> aliases;  // in file order

    const AliasDef* find(const std::string& alias) const;  // letter case ignored

    static std::string DefaultPath();
    static EngineConfig Load();                        // from DefaultPath()
    static EngineConfig LoadFile(const std::string& path);  // missing file -> empty
    static EngineConfig Parse(const std::string& text, const std::string& pathForMessages);
};

// Why the configuration cannot hold `alias` as given, or "" when it can: an empty name or
// directory, a name holding ']' (it would end the section early), a line break or any other
// control character in the name or the directory, blanks at either end (the reader drops them),
// a code page iconv does not know.
std::string AliasProblem(const AliasDef& alias);

// Edits of the configuration's text that keep every line outside the alias as it was, in its
// place and with its line ending: other sections, comments, blank lines. `text` must read without
// error (it is parsed first; a malformed text throws as Parse does). They throw EngineError:
// Invalid for an alias the configuration cannot hold or a name already taken (letter case
// ignored), NotFound for a name that is not there.
//   AliasAdded:   a new section at the end: [NAME], DRIVER=STANDARD, PATH=, CODEPAGE= when set.
//   AliasChanged: the alias `name` takes the name, directory and code page of `changed`; only
//                 the lines of what differs change (a rename touches the [NAME] line alone).
//   AliasRemoved: the alias's lines from [NAME] to its last setting, and one blank line beside.
std::string AliasAdded(const std::string& text, const AliasDef& alias, const std::string& pathForMessages);
std::string AliasChanged(const std::string& text, const std::string& name, const AliasDef& changed,
                         const std::string& pathForMessages);
std::string AliasRemoved(const std::string& text, const std::string& name, const std::string& pathForMessages);

// The same edits on the configuration file at `file` (EngineConfig::DefaultPath() for the
// user's): the file is read afresh, changed, and replaced atomically (written beside it, flushed,
// renamed over it, its mode kept; through a symbolic link the file it points to). A missing file
// is created with its folder. A relative directory is stored absolute (taken from the current
// directory); a directory that does not exist is refused, except one left as it was. Add and
// change return the alias as stored.
AliasDef AddAlias(const std::string& file, const AliasDef& alias);
AliasDef ChangeAlias(const std::string& file, const std::string& name, const AliasDef& changed);
AliasDef RenameAlias(const std::string& file, const std::string& name, const std::string& newName);
void RemoveAlias(const std::string& file, const std::string& name);

}  // namespace orvanta::engine
