// Writing .VAL files. Layout from formats/paradox.md §4, checked against joins/*.val.
#include "engine/paradox/val_writer.h"

#include <cstring>
#include <set>

#include "engine/storage/file_source.h"
#include "engine/paradox/layouts.h"
#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::paradox::build {

namespace {

constexpr std::size_t kHeaderSize = 0x35;
constexpr std::size_t kCheckFixed = 0x1C;
constexpr std::size_t kChildRef = 0x1E0;
constexpr std::size_t kDepEntry = 0x12A;
// The "present" markers are stale memory pointers in real files; any non-zero value means
// present, so a fixed one keeps the output deterministic.
constexpr std::uint32_t kPresent = 1;

// The areas of a link's other table: the master in a dependent's entry, the dependent in a
// master's (paradox.md §4.4).
constexpr std::size_t kMasterTableArea = 114, kChildTableArea = 82;

// Names are stored in the table's code page, cut to their area less its NUL.
void PutText(Bytes& b, std::size_t at, const std::string& s, std::size_t area, const std::string& codePage)
{
    Bytes text = FromUtf8(s, codePage);
    std::memcpy(&b[at], text.data(), std::min(text.size(), area - 1));
}

Bytes ChildRef(const ValLink& l, const std::string& cp)
{
    Bytes r(kChildRef, 0);
    PutText(r, 0x000, l.name, 64, cp);
    PutText(r, 0x040, l.childFieldName, 64, cp);
    // Child field number for a single-field link (it also names the .Xnn), 0 for a composite one.
    r[0x0B2] = l.childFields.size() == 1 ? std::uint8_t(l.childFields[0]) : 0;
    PutText(r, 0x0D4, l.masterTable, kMasterTableArea, cp);
    PutU32le(&r[0x19A], l.cascade ? 1 : 0);
    PutU16le(&r[0x19E], std::uint16_t(l.childFields.size()));
    for (std::size_t i = 0; i < l.childFields.size(); ++i) {
        PutU16le(&r[0x1A0 + 2 * i], l.childFields[i]);
        PutU16le(&r[0x1C0 + 2 * i], l.masterFields[i]);
    }
    return r;
}

Bytes DepEntry(const ValLink& l, const std::string& cp)
{
    Bytes r(kDepEntry, 0);
    PutText(r, 0x000, l.name, 64, cp);
    PutText(r, 0x040, l.childTable, kChildTableArea, cp);
    PutText(r, 0x092, l.childFieldName, 114, cp);
    PutU16le(&r[0x104], l.childFields.size() == 1 ? l.childFields[0] : 0);
    PutU16le(&r[0x106], l.cascade ? 1 : 0);
    for (std::size_t i = 0; i < l.childFields.size(); ++i) PutU16le(&r[0x10A + 2 * i], l.childFields[i]);
    return r;
}

void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

void AppendU16(Bytes& out, std::uint16_t v)
{
    std::uint8_t b[2];
    PutU16le(b, v);
    out.insert(out.end(), b, b + 2);
}

}  // namespace

Bytes BuildVal(const ValTable& t)
{
    auto fail = [&](const std::string& problem) -> void { throw EngineError::invalid(problem + ": " + t.path); };
    if (t.checks.size() > 255) fail("A Paradox table has at most 255 validity checks");

    // Paradox 3.x tables have the old layout: byte 1 is 1, the header holds nothing else, and
    // the checks end the file (no links, no footer).
    const bool old = t.version < 5;
    if (old && (!t.childLinks.empty() || !t.masterLinks.empty()))
        fail("Referential integrity needs a Paradox 4 table");
    Bytes out(kHeaderSize, 0);
    out[0] = t.changeCount;
    out[1] = old ? 1 : t.version;
    out[2] = std::uint8_t(t.checks.size());
    if (!old) {
        PutU32le(&out[3], t.timestamp);
        PutU16le(&out[7], std::uint16_t(t.fields.size() + 1));
    }

    std::set<std::size_t> checked;
    for (const CheckSpec& c : t.checks) {
        int index = -1;
        for (std::size_t i = 0; i < t.fields.size(); ++i)
            if (EqualsIgnoreAsciiCase(t.fields[i].name, c.field)) index = int(i);
        const std::string who = "The validity check on " + ("\"" + c.field + "\"");
        if (index < 0) fail(who + " names a field the table does not have");
        if (!checked.insert(std::size_t(index)).second) fail("Field \"" + c.field + "\" has two validity checks");
        const FileField& f = t.fields[std::size_t(index)];
        const bool blob = IsBlobLetter(f.letter);
        if (blob && (c.minimum || c.maximum || c.defaultValue || c.defaultTodayNow || !c.picture.empty()))
            fail(who + " gives a value or picture, which a BLOb field cannot have");
        if (c.defaultTodayNow && f.letter != 'D' && f.letter != 'T' && f.letter != '@')
            fail(who + " asks for a TODAY/NOW default, which only date and time fields have");
        if (int(c.defaultTodayNow) + int(c.defaultValue.has_value()) + int(c.defaultBlank) > 1)
            fail(who + " has two defaults");
        // Zero bytes are the blank value and, in a date or time field, TODAY/NOW.
        if (c.defaultBlank && (blob || f.letter == 'D' || f.letter == 'T' || f.letter == '@'))
            fail(who + " has a blank default, which a " + (blob ? "BLOb" : "date or time") + " field cannot store");
        Bytes picture;
        if (!c.picture.empty()) {
            picture = FromUtf8(c.picture, t.codePage);
            if (picture.size() > 175) fail(who + " has a picture longer than 175 characters");
            picture.push_back(0);
        }
        const std::string context = "the validity check of field \"" + f.name + "\": " + t.path;
        auto encode = [&](const Value& v) {
            Bytes b(f.storage, 0);
            if (v.isNull()) fail(who + " gives a blank limit or default");
            EncodeValue(f, v, t.codePage, b.data(), context);
            return b;
        };

        Bytes fixed(kCheckFixed, 0);
        fixed[0] = std::uint8_t(index);
        fixed[1] = std::uint8_t(picture.size());
        fixed[2] = c.required ? 1 : 0;
        if (c.minimum) PutU32le(&fixed[0x0C], kPresent);
        if (c.maximum) PutU32le(&fixed[0x10], kPresent);
        if (c.defaultValue || c.defaultTodayNow || c.defaultBlank) PutU32le(&fixed[0x14], kPresent);
        if (!picture.empty()) PutU32le(&fixed[0x18], kPresent);
        Append(out, fixed);
        if (c.minimum) Append(out, encode(*c.minimum));
        if (c.maximum) Append(out, encode(*c.maximum));
        // No real file with a TODAY/NOW default was available. Paradox keeps such defaults as
        // the keyword; we mark the default present and leave its value bytes zero (a blank
        // value), which is our guess at how the keyword is stored.
        if (c.defaultTodayNow) Append(out, Bytes(f.storage, 0));
        else if (c.defaultValue) Append(out, encode(*c.defaultValue));
        else if (c.defaultBlank) Append(out, Bytes(f.storage, 0));  // the blank value
        Append(out, picture);
    }

    // The other table of a link as the readers take it: a plain table name, whole in its area (a
    // name cut short would name another table).
    auto checkOther = [&](const ValLink& l, const std::string& table, std::size_t area) {
        const std::string who = "The link \"" + l.name + "\" names the table " + QuotedName(table);
        if (std::string problem = TableNameProblem(table); !problem.empty())
            fail(who + ", which is not a table name (" + problem + ")");
        if (FromUtf8(table, t.codePage).size() >= area)
            fail(who + ", whose name is longer than " + std::to_string(area - 1) + " bytes");
    };
    for (const ValLink& l : t.childLinks) checkOther(l, l.masterTable, kMasterTableArea);
    for (const ValLink& l : t.masterLinks) checkOther(l, l.childTable, kChildTableArea);
    if (!t.childLinks.empty() || !t.masterLinks.empty()) {
        PutU32le(&out[0x0D], std::uint32_t(out.size()));
        AppendU16(out, std::uint16_t(t.childLinks.size()));
        for (const ValLink& l : t.childLinks) Append(out, ChildRef(l, t.codePage));
        AppendU16(out, t.masterLinks.empty() ? 0 : 1);
        if (!t.masterLinks.empty()) {
            Bytes m(0xB8 - 2, 0);  // from after isMaster up to nDeps
            const ValLink* widest = &t.masterLinks[0];
            for (const ValLink& l : t.masterLinks)
                if (l.masterFields.size() > widest->masterFields.size()) widest = &l;
            PutU16le(&m[0x94], std::uint16_t(widest->masterFields.size()));
            for (std::size_t i = 0; i < widest->masterFields.size(); ++i) PutU16le(&m[0x96 + 2 * i], widest->masterFields[i]);
            Append(out, m);
            AppendU16(out, std::uint16_t(t.masterLinks.size()));
            for (const ValLink& l : t.masterLinks) Append(out, DepEntry(l, t.codePage));
        }
    }

    if (old) return out;
    PutU32le(&out[0x09], std::uint32_t(out.size()));
    AppendU16(out, std::uint16_t(t.fields.size()));
    Append(out, Bytes(4, 0));
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        AppendU16(out, i < t.fieldNumbers.size() ? t.fieldNumbers[i] : std::uint16_t(i + 1));
    for (const FileField& f : t.fields) {
        out.push_back(f.code);
        out.push_back(f.sizeByte);
    }
    Bytes name(t.version >= 12 ? 261 : 79, 0);
    PutText(name, 0, t.tableName, name.size(), t.codePage);
    Append(out, name);
    for (const FileField& f : t.fields) {
        Append(out, f.nameBytes);
        out.push_back(0);
    }
    return out;
}

Bytes BuildValForTable(const FileSource& source, const std::string& storedName, const std::vector<CheckSpec>& checks,
                       const std::vector<ValLink>& childLinks, const std::vector<ValLink>& masterLinks,
                       std::uint32_t timestamp)
{
    const FileHeader h = ReadFileHeader(source, storedName, HeaderKind::Table);
    ValTable v;
    v.tableName = storedName;
    v.path = h.path;
    v.version = h.version;
    v.changeCount = h.changeCount2;
    v.timestamp = timestamp;
    v.codePage = h.textCodePage();
    for (const auto& f : h.fields) {
        FileField ff;
        ff.name = f.name;
        ff.nameBytes = FromUtf8(f.name, v.codePage);
        ff.letter = TypeLetter(f.code);
        ff.code = f.code;
        ff.sizeByte = f.sizeByte;
        ff.storage = f.storage;
        v.fields.push_back(std::move(ff));
        v.fieldNumbers.push_back(f.number);
    }
    v.checks = checks;
    v.childLinks = childLinks;
    v.masterLinks = masterLinks;
    return BuildVal(v);
}

}  // namespace orvanta::engine::paradox::build
