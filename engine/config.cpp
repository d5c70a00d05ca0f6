#include "engine/config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine {

namespace {
std::string Trim(const std::string& s)
{
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}
}  // namespace

const AliasDef* EngineConfig::find(const std::string& alias) const
{
    for (const auto& a : aliases)
        if (EqualsIgnoreAsciiCase(a.name, alias)) return &a;
    return nullptr;
}

std::string EngineConfig::DefaultPath()
{
    if (const char* p = std::getenv("ORVANTA_ENGINE_CONFIG"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/orvanta/engine.conf";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/orvanta/engine.conf";
    return {};
}

EngineConfig EngineConfig::Load() { return LoadFile(DefaultPath()); }

EngineConfig EngineConfig::LoadFile(const std::string& path)
{
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return EngineConfig{path, {}};
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.size() > (1u << 20)) throw EngineError::damaged("engine configuration", "larger than 1 MiB", path);
    return Parse(text, path);
}

EngineConfig EngineConfig::Parse(const std::string& text, const std::string& path)
{
    EngineConfig cfg;
    cfg.file = path;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto bad = [&](const std::string& why) {
        return EngineError(ErrorKind::Damaged,
                           "Malformed engine configuration (line " + std::to_string(lineNo) + ": " + why + "): " + path);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            if (t.back() != ']') throw bad("section without ']'");
            std::string name = Trim(t.substr(1, t.size() - 2));
            if (name.empty()) throw bad("empty alias name");
            if (cfg.find(name)) throw bad("alias " + name + " defined twice");
            cfg.aliases.push_back(AliasDef{name, "STANDARD", "", ""});
            continue;
        }
        auto eq = t.find('=');
        if (eq == std::string::npos) throw bad("expected KEY=VALUE");
        if (cfg.aliases.empty()) throw bad("setting outside an alias section");
        std::string key = AsciiLower(Trim(t.substr(0, eq)));
        std::string value = Trim(t.substr(eq + 1));
        if (key == "driver") {
            if (!EqualsIgnoreAsciiCase(value, "STANDARD")) throw bad("unknown driver " + value);
            cfg.aliases.back().driver = "STANDARD";
        } else if (key == "path") {
            cfg.aliases.back().path = value;
        } else if (key == "codepage") {
            if (value.empty()) throw bad("CODEPAGE without a code page");
            if (!CodePageKnown(value)) throw bad("unknown code page " + value);
            cfg.aliases.back().codePage = value;
        } else {
            throw bad("unknown setting " + Trim(t.substr(0, eq)));
        }
    }
    for (const auto& a : cfg.aliases)
        if (a.path.empty())
            throw EngineError(ErrorKind::Damaged, "Malformed engine configuration (alias " + a.name +
                                                      " has no PATH): " + path);
    return cfg;
}

}  // namespace orvanta::engine
