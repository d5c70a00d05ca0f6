// The engine configuration parser on arbitrary text: it either gives aliases or throws
// EngineError naming the line; nothing else may escape. A text it accepts is then edited (the
// first alias renamed with a new directory and code page, then removed; a new alias added): each
// edit must read back with exactly that change, every other alias as it was, and the text before
// the first alias untouched.
#include <cstdint>
#include <string>

#include "engine/access/config.h"
#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"
#include "engine/storage/file_source.h"

namespace {

using orvanta::engine::AliasDef;
using orvanta::engine::EngineConfig;

const std::string kPath = "/fuzz/engine.conf";

AliasDef Alias(const std::string& name, const std::string& path, const std::string& codePage)
{
    AliasDef a;
    a.name = name;
    a.path = path;
    a.codePage = codePage;
    return a;
}

void Require(bool ok)
{
    if (!ok) __builtin_trap();
}

bool Same(const AliasDef& a, const AliasDef& b)
{
    return a.name == b.name && a.path == b.path && a.codePage == b.codePage;
}

// `after` holds `before`'s aliases with `at` replaced by `changed` (removed when null), and `added`
// at the end when given.
void RequireAliases(const EngineConfig& before, const std::string& text, std::size_t at, const AliasDef* changed,
                    const AliasDef* added)
{
    EngineConfig after;
    try {
        after = EngineConfig::Parse(text, kPath);
    } catch (const orvanta::engine::EngineError&) {
        __builtin_trap();
    }
    std::vector<AliasDef> expected = before.aliases;
    if (at < expected.size()) {
        if (changed)
            expected[at] = *changed;
        else
            expected.erase(expected.begin() + long(at));
    }
    if (added) expected.push_back(*added);
    Require(after.aliases.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) Require(Same(after.aliases[i], expected[i]));
}

// Everything up to the line before the alias's [NAME] line is left as it was.
void RequireHeadKept(const std::string& text, const std::string& edited, int line)
{
    std::size_t end = 0;
    for (int n = 1; n < line - 1 && end != std::string::npos; ++n) {
        end = text.find('\n', end);
        if (end != std::string::npos) ++end;
    }
    if (end == std::string::npos) end = text.size();
    Require(edited.compare(0, end, text, 0, end) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    EngineConfig cfg;
    try {
        cfg = EngineConfig::Parse(text, kPath);
    } catch (const orvanta::engine::EngineError&) {
        return 0;
    }
    for (const auto& a : cfg.aliases)
        Require(!a.name.empty() && !a.path.empty() &&
                (a.codePage.empty() || orvanta::engine::CodePageKnown(a.codePage)) && a.line > 0 &&
                a.lastLine > a.line);

    const AliasDef added = Alias("Fuzz added", "/fuzz/added", "CP850");
    if (!cfg.find(added.name)) {
        const std::string out = orvanta::engine::AliasAdded(text, added, kPath);
        Require(out.compare(0, text.size(), text) == 0);
        RequireAliases(cfg, out, cfg.aliases.size(), nullptr, &added);
    }
    if (cfg.aliases.empty()) return 0;

    const AliasDef& first = cfg.aliases.front();
    const AliasDef changed = Alias("Fuzz renamed", "/fuzz/moved", first.codePage.empty() ? "CP866" : "");
    if (!cfg.find(changed.name) || orvanta::engine::EqualsIgnoreAsciiCase(first.name, changed.name)) {
        const std::string out = orvanta::engine::AliasChanged(text, first.name, changed, kPath);
        RequireHeadKept(text, out, first.line);
        RequireAliases(cfg, out, 0, &changed, nullptr);
    }
    const std::string out = orvanta::engine::AliasRemoved(text, first.name, kPath);
    RequireHeadKept(text, out, first.line);
    RequireAliases(cfg, out, 0, nullptr, nullptr);
    return 0;
}
