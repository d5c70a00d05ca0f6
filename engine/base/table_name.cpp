#include "engine/base/table_name.h"

#include <cstdio>

#include "engine/base/engine_error.h"

namespace orvanta::engine {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool EqualsLower(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (LowerAscii(text[i]) != lower[i]) return false;
    return true;
}

// Windows opens the device for these names whatever follows the first dot ("NUL.DB", "com1.x.dbf"),
// and ignores blanks before that dot.
bool IsWindowsDevice(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (const char* d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (EqualsLower(stem, d)) return true;
    if (stem.size() == 4 && (EqualsLower(stem.substr(0, 3), "com") || EqualsLower(stem.substr(0, 3), "lpt")))
        return stem[3] >= '0' && stem[3] <= '9';
    return false;
}

}  // namespace

std::string FileNameProblem(std::string_view name)
{
    if (name.empty()) return "empty";
    if (name.size() > kMaxFileNameBytes) return "longer than " + std::to_string(kMaxFileNameBytes) + " bytes";
    if (name == "." || name == "..") return "names a directory";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "holds a directory separator";
        if (c == ':') return "holds a drive letter or colon";
        if (u < 0x20 || u == 0x7F) return "holds a control character";
    }
    return {};
}

std::string TableNameProblem(std::string_view name)
{
    if (std::string problem = FileNameProblem(name); !problem.empty()) return problem;
    if (name.front() == '.') return "hidden: it starts with a dot";
    const auto dot = name.rfind('.');
    const std::string_view ext = name.substr(dot + 1);
    if (dot == std::string_view::npos || !(EqualsLower(ext, "db") || EqualsLower(ext, "dbf")))
        return "does not end in .db or .dbf";
    if (IsWindowsDevice(name)) return "a device name on Windows";
    return {};
}

std::string DbaseLinkedTableFile(std::string_view name)
{
    std::string file(name);
    const auto dot = file.rfind('.');
    if (dot == std::string::npos || dot + 1 == file.size()) file += ".dbf";
    return file;
}

std::string QuotedName(std::string_view name)
{
    constexpr std::size_t kShown = 80;
    std::size_t end = name.size();
    if (end > kShown) {
        end = kShown;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;  // whole characters
    }
    std::string out = "\"";
    for (std::size_t i = 0; i < end; ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += name[i];
        }
    }
    if (end < name.size()) out += "...";
    return out + "\"";
}

void RequireTableName(std::string_view name)
{
    if (std::string problem = TableNameProblem(name); !problem.empty())
        throw EngineError::notTableName(QuotedName(name), problem);
}

}  // namespace orvanta::engine
