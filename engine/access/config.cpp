#include "engine/access/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"
#include "engine/snapshot/snapshot.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine {

namespace {
// A configuration names a few directories; anything this large is not one.
constexpr std::size_t kMaxConfigBytes = 1u << 20;

constexpr const char* kBlanks = " \t\r\n";

std::string Trim(const std::string& s)
{
    auto b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

bool IsComment(const std::string& trimmed) { return trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#'; }

// The key of a trimmed KEY=VALUE line in lower case, "" when the line has no '='.
std::string SettingKey(const std::string& trimmed)
{
    const auto eq = trimmed.find('=');
    return eq == std::string::npos ? std::string() : AsciiLower(Trim(trimmed.substr(0, eq)));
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
    if (text.size() > kMaxConfigBytes) throw EngineError::damaged("engine configuration", "larger than 1 MiB", path);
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
        if (IsComment(t)) continue;
        if (t[0] == '[') {
            if (t.back() != ']') throw bad("section without ']'");
            std::string name = Trim(t.substr(1, t.size() - 2));
            if (name.empty()) throw bad("empty alias name");
            if (cfg.find(name)) throw bad("alias " + name + " defined twice");
            cfg.aliases.push_back(AliasDef{name, "STANDARD", "", "", lineNo, lineNo});
            continue;
        }
        auto eq = t.find('=');
        if (eq == std::string::npos) throw bad("expected KEY=VALUE");
        if (cfg.aliases.empty()) throw bad("setting outside an alias section");
        cfg.aliases.back().lastLine = lineNo;
        std::string key = SettingKey(t);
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

// ---- editing

namespace {

// The text as lines, each keeping its line ending ("\n", "\r\n", or none for an unterminated
// last line). Both this and Parse split at '\n', so line i here is Parse's line i + 1.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

std::string Ending(const std::string& line)
{
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return "\r\n";
    if (!line.empty() && line.back() == '\n') return "\n";
    return {};
}

// New lines follow the file's own line ending (its first line's).
std::string FileEnding(const std::vector<std::string>& lines)
{
    const std::string e = lines.empty() ? std::string() : Ending(lines.front());
    return e.empty() ? "\n" : e;
}

bool HasControl(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool BlankAtEnds(const std::string& s) { return s.front() == ' ' || s.back() == ' '; }

void Check(const AliasDef& alias)
{
    if (auto why = AliasProblem(alias); !why.empty()) throw EngineError::invalid(why);
}

const AliasDef& Existing(const EngineConfig& cfg, const std::string& name, const std::string& path)
{
    const AliasDef* a = cfg.find(name);
    if (!a) throw EngineError::notFound("Alias " + name, path);
    return *a;
}

void CheckNameFree(const EngineConfig& cfg, const std::string& name, const std::string& path)
{
    if (const AliasDef* a = cfg.find(name))
        throw EngineError(ErrorKind::Invalid, "Alias " + a->name + " already exists: " + path);
}

}  // namespace

std::string AliasProblem(const AliasDef& alias)
{
    const std::string& name = alias.name;
    const std::string& dir = alias.path;
    if (name.empty()) return "An alias needs a name";
    if (HasControl(name)) return "An alias name cannot hold a line break or other control character";
    if (name.find(']') != std::string::npos) return "An alias name cannot hold ']': " + name;
    if (BlankAtEnds(name)) return "An alias name cannot begin or end with a blank: '" + name + "'";
    if (dir.empty()) return "An alias needs a directory";
    if (HasControl(dir)) return "An alias's directory cannot hold a line break or other control character";
    if (BlankAtEnds(dir)) return "An alias's directory cannot begin or end with a blank: '" + dir + "'";
    if (!alias.codePage.empty() && !CodePageKnown(alias.codePage)) return "Unknown code page: " + alias.codePage;
    return {};
}

std::string AliasAdded(const std::string& text, const AliasDef& alias, const std::string& path)
{
    Check(alias);
    const EngineConfig cfg = EngineConfig::Parse(text, path);
    CheckNameFree(cfg, alias.name, path);
    const auto lines = SplitLines(text);
    const std::string eol = FileEnding(lines);
    std::string out = text;
    if (!lines.empty()) {
        if (Ending(lines.back()).empty()) out += eol;
        if (!Trim(lines.back()).empty()) out += eol;  // a blank line between sections
    }
    out += "[" + alias.name + "]" + eol + "DRIVER=STANDARD" + eol + "PATH=" + alias.path + eol;
    if (!alias.codePage.empty()) out += "CODEPAGE=" + alias.codePage + eol;
    return out;
}

std::string AliasChanged(const std::string& text, const std::string& name, const AliasDef& changed,
                         const std::string& path)
{
    Check(changed);
    const EngineConfig cfg = EngineConfig::Parse(text, path);
    const AliasDef& old = Existing(cfg, name, path);
    if (!EqualsIgnoreAsciiCase(changed.name, old.name)) CheckNameFree(cfg, changed.name, path);
    auto lines = SplitLines(text);
    const std::string eol = FileEnding(lines);
    const std::size_t first = std::size_t(old.line - 1), last = std::size_t(old.lastLine - 1);

    // Lines of the section holding `key`, in order; the reader keeps the last one's value.
    auto settings = [&](const char* key) {
        std::vector<std::size_t> at;
        for (std::size_t i = first + 1; i <= last; ++i)
            if (!IsComment(Trim(lines[i])) && SettingKey(Trim(lines[i])) == key) at.push_back(i);
        return at;
    };
    // The key, '=' and the blanks after it stay as written.
    auto setValue = [&](std::size_t i, const std::string& value) {
        std::string& l = lines[i];
        const auto eq = l.find('=');
        auto start = l.find_first_not_of(" \t", eq + 1);
        if (start == std::string::npos) start = eq + 1;
        l = l.substr(0, start) + value + Ending(l);
    };

    if (changed.name != old.name) {
        std::string& h = lines[first];
        h = h.substr(0, h.find('[') + 1) + changed.name + h.substr(h.rfind(']'));
    }
    const std::size_t pathLine = settings("path").back();
    if (changed.path != old.path) setValue(pathLine, changed.path);
    if (changed.codePage != old.codePage) {
        const auto codePages = settings("codepage");
        if (changed.codePage.empty()) {
            // Every one goes: an earlier line would otherwise become the one that counts.
            for (auto it = codePages.rbegin(); it != codePages.rend(); ++it) lines.erase(lines.begin() + long(*it));
        } else if (!codePages.empty()) {
            setValue(codePages.back(), changed.codePage);
        } else {
            if (Ending(lines[pathLine]).empty()) lines[pathLine] += eol;
            lines.insert(lines.begin() + long(pathLine) + 1, "CODEPAGE=" + changed.codePage + eol);
        }
    }
    return Join(lines);
}

std::string AliasRemoved(const std::string& text, const std::string& name, const std::string& path)
{
    const EngineConfig cfg = EngineConfig::Parse(text, path);
    const AliasDef& old = Existing(cfg, name, path);
    auto lines = SplitLines(text);
    std::size_t from = std::size_t(old.line - 1), to = std::size_t(old.lastLine);
    // One blank line goes with it: the one after it, which separated it from what follows, or,
    // when it ends the file, the one before it.
    if (to < lines.size() && Trim(lines[to]).empty())
        ++to;
    else if (to == lines.size() && from > 0 && Trim(lines[from - 1]).empty())
        --from;
    lines.erase(lines.begin() + long(from), lines.begin() + long(to));
    return Join(lines);
}

namespace {

struct ConfigFileText {
    std::string target;  // the file to replace: `file`, or what its symbolic link points to
    std::string text;
    bool exists = false;
    mode_t mode = 0;
};

ConfigFileText ReadForEditing(const std::string& file)
{
    if (file.empty())
        throw EngineError::invalid("No engine configuration file: set ORVANTA_ENGINE_CONFIG or HOME");
    ConfigFileText c;
    c.target = file;
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec)) {
        auto resolved = std::filesystem::weakly_canonical(file, ec);
        if (!ec) c.target = resolved.string();
    }
    const int fd = ::open(c.target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is an empty configuration: one that cannot be read must not be
        // replaced by one holding just the new alias.
        if (errno == ENOENT) return c;
        throw EngineError::io("Reading the engine configuration", errno, file);
    }
    struct stat st{};
    ::fstat(fd, &st);
    c.exists = true;
    c.mode = st.st_mode & 07777;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw EngineError::io("Reading the engine configuration", err, file);
        }
        if (n == 0) break;
        c.text.append(buf, std::size_t(n));
        if (c.text.size() > kMaxConfigBytes) {
            ::close(fd);
            throw EngineError::damaged("engine configuration", "larger than 1 MiB", file);
        }
    }
    ::close(fd);
    return c;
}

void Replace(const ConfigFileText& c, const std::string& text)
{
    if (!c.exists) {
        const auto folder = std::filesystem::path(c.target).parent_path();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
        if (ec) throw EngineError::io("Creating the folder of the engine configuration", ec.value(), folder.string());
    }
    WriteFileAtomically(text, c.target, "Writing the engine configuration",
                        c.exists ? std::optional<unsigned>(c.mode) : std::nullopt);
}

// The alias as it is stored: its directory absolute, and there.
AliasDef Stored(AliasDef alias)
{
    Check(alias);
    std::filesystem::path dir(alias.path);
    if (dir.is_relative()) {
        std::string abs = std::filesystem::absolute(dir).lexically_normal().string();
        while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
        alias.path = abs;
    }
    struct stat st{};
    if (::stat(alias.path.c_str(), &st) != 0) throw EngineError::notFound("Directory", alias.path);
    if (!S_ISDIR(st.st_mode) && !IsSnapshotPath(alias.path))
        throw EngineError::invalid("Neither a directory nor a structure snapshot: " + alias.path);
    return alias;
}

}  // namespace

AliasDef AddAlias(const std::string& file, const AliasDef& alias)
{
    const AliasDef stored = Stored(alias);
    const ConfigFileText c = ReadForEditing(file);
    Replace(c, AliasAdded(c.text, stored, file));
    return stored;
}

AliasDef ChangeAlias(const std::string& file, const std::string& name, const AliasDef& changed)
{
    const ConfigFileText c = ReadForEditing(file);
    const EngineConfig cfg = EngineConfig::Parse(c.text, file);
    const AliasDef& old = Existing(cfg, name, file);
    // A directory left as it was is not checked again: an alias of a share that is not mounted
    // can still be renamed.
    const AliasDef stored = changed.path == old.path ? changed : Stored(changed);
    Replace(c, AliasChanged(c.text, name, stored, file));
    return stored;
}

AliasDef RenameAlias(const std::string& file, const std::string& name, const std::string& newName)
{
    const ConfigFileText c = ReadForEditing(file);
    const EngineConfig cfg = EngineConfig::Parse(c.text, file);
    AliasDef renamed = Existing(cfg, name, file);
    renamed.name = newName;
    Replace(c, AliasChanged(c.text, name, renamed, file));
    return renamed;
}

void RemoveAlias(const std::string& file, const std::string& name)
{
    const ConfigFileText c = ReadForEditing(file);
    Replace(c, AliasRemoved(c.text, name, file));
}

}  // namespace orvanta::engine
