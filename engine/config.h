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

}  // namespace orvanta::engine
