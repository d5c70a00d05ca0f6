#include "engine/table_edit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_set>

#include "engine/base/crc32.h"
#include "engine/base/engine_error.h"
#include "engine/storage/pager.h"
#include "engine/model/record_editor.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

namespace orvanta::engine {
namespace {

namespace fs = std::filesystem;

void (*g_replaceHook)() = nullptr;

const char* kJournalMagic = "ORVANTA-JOURNAL 1";

std::string JournalName(const std::string& tableName) { return tableName + ".ojn"; }
std::string StagingName(const std::string& tableName) { return ".orvanta-stage-" + tableName; }

void FsyncPath(const std::string& path, bool directory)
{
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw EngineError::io("Opening", errno, path);
    int r = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL) throw EngineError::io("Flushing", err, path);
}

bool IsParadoxFormat(TableFormat f)
{
    return f == TableFormat::Paradox7 || f == TableFormat::Paradox5 || f == TableFormat::Paradox4;
}

// The companions whose bytes depend on the records and are rebuilt by a change.
bool IsDataCompanion(const std::string& tableName, const std::string& fileName, bool paradox)
{
    if (!EqualsIgnoreAsciiCase(BaseName(fileName), BaseName(tableName))) return false;
    std::string ext = AsciiLower(Extension(fileName));
    if (EqualsIgnoreAsciiCase(fileName, tableName)) return true;
    if (paradox) {
        if (ext == "px" || ext == "mb") return true;
        if (ext.size() == 3 && (ext[0] == 'x' || ext[0] == 'y')) {
            bool two = std::isxdigit(static_cast<unsigned char>(ext[1])) && std::isxdigit(static_cast<unsigned char>(ext[2]));
            bool group = ext[1] == 'g' && std::isxdigit(static_cast<unsigned char>(ext[2]));
            return two || group;
        }
        return false;
    }
    return ext == "dbt" || ext == "mdx";
}

}  // namespace

std::optional<TableFormat> WritableFormatOf(const TableSchema& s)
{
    const std::string& f = s.format;
    auto has = [&](const char* w) { return f.find(w) != std::string::npos; };
    if (has("Paradox")) {
        auto d = f.find_first_of("0123456789");
        if (d == std::string::npos) return std::nullopt;
        switch (f[d]) {
        case '7': case '8': case '9': return TableFormat::Paradox7;
        case '5': return TableFormat::Paradox5;
        case '4': return TableFormat::Paradox4;
        default:
            // "Paradox 10" and later write the 7 layout.
            if (f.compare(d, 2, "10") == 0) return TableFormat::Paradox7;
            return std::nullopt;
        }
    }
    if (has("dBASE")) {
        if (has("III")) return TableFormat::DBase3;
        if (has("IV") || has(" 5")) return TableFormat::DBase4;
        if (has(" 7") || has("VII")) return TableFormat::DBase7;
    }
    return std::nullopt;
}

namespace {

std::optional<TableFormat> FormatOf(const TableSchema& s) { return WritableFormatOf(s); }

std::vector<std::string> SplitFields(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ';') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

TableDefinition StructureDefinitionOf(TableFile& file, TableFormat format)
{
    const TableSchema& s = file.schema();
    TableDefinition d;
    d.format = format;
    d.tableName = file.fileName();
    d.codePage = s.codePage;
    d.timestamp = static_cast<std::uint32_t>(::time(nullptr));
    d.storage = file.storageProperties();
    for (const auto& f : s.fields) {
        FieldSpec column;
        column.name = f.name;
        column.type = f.physType;
        column.decimals = f.decimals;
        // Paradox BCD keeps its decimals in the size and BLObs their declared size; everything
        // else its stored width.
        column.size = (IsParadoxFormat(format) && f.physType == '#') ? f.decimals : f.physSize;
        if (IsParadoxFormat(format) && IsBlobType(f.type)) column.size = f.size;
        d.fields.push_back(column);
        if (f.keyField) ++d.keyFields;
    }
    for (const auto& ix : s.indexes) {
        if (ix.options & ixPrimary) continue;
        IndexSpec index;
        index.name = ix.name;
        // The reader names a single-field .Xnn index after its field; the writer makes an .Xnn only
        // for an unnamed index, and a named one would come back as a composite .XGn.
        if (IsParadoxFormat(format)) {
            std::string ext = AsciiLower(Extension(ix.fileName));
            if (ext.size() == 3 && ext[0] == 'x' && std::isxdigit(static_cast<unsigned char>(ext[1])) &&
                std::isxdigit(static_cast<unsigned char>(ext[2])))
                index.name.clear();
        }
        if (ix.options & ixExpression) {
            index.expression = ix.expression;
        } else {
            index.fields = SplitFields(ix.fields);
        }
        index.unique = ix.options & ixUnique;
        index.descending = ix.options & ixDescending;
        index.caseInsensitive = ix.options & ixCaseInsensitive;
        index.maintained = ix.maintained;
        d.indexes.push_back(index);
    }
    return d;
}

namespace {

TableDefinition DefinitionFor(TableFile& file, TableFormat format) { return StructureDefinitionOf(file, format); }

// BLOb values refer to the old memo file; the writers need their bytes.
Record Materialize(TableFile& file, const Record& rec)
{
    Record out = rec;
    const auto& fields = file.schema().fields;
    for (std::size_t i = 0; i < out.size() && i < fields.size(); ++i) {
        Value& v = out[i];
        if (v.kind != Value::Kind::Blob) continue;
        if (v.blob.size == 0) {
            v = Value::null();
            continue;
        }
        v = Value::bytes(file.blobData(i, v));
    }
    return out;
}

// A limit as the Validity Checks page shows it: whole numbers plainly, currency to at most four
// decimals, floats to 15 significant digits, never in exponent form where the page shows none;
// the locale's decimal separator.
std::string LimitText(const Value& v, FieldType type)
{
    auto general = [](double x) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
        return std::string(buf, r.ptr);
    };
    std::string text;
    double x = v.kind == Value::Kind::Int ? static_cast<double>(v.i) : v.d;
    if (v.kind == Value::Kind::Int) {
        text = std::to_string(v.i);
    } else if (v.kind != Value::Kind::Double) {
        return ValueText(v, type);
    } else if (type == FieldType::Currency && std::isfinite(x) && std::fabs(x) < 9.0e14) {
        long long scaled = std::llround(x * 10000.0);
        unsigned long long mag = scaled < 0 ? 0ULL - static_cast<unsigned long long>(scaled)
                                            : static_cast<unsigned long long>(scaled);
        text = (scaled < 0 ? "-" : "") + std::to_string(mag / 10000);
        if (unsigned frac = static_cast<unsigned>(mag % 10000)) {
            std::string digits = std::to_string(frac);
            digits.insert(0, 4 - digits.size(), '0');
            while (digits.back() == '0') digits.pop_back();
            text += "." + digits;
        }
    } else {
        text = general(x);
    }
    const std::lconv* lc = std::localeconv();
    if (lc && lc->decimal_point && lc->decimal_point[0] && std::string(lc->decimal_point) != ".")
        if (auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, lc->decimal_point);
    return text;
}

// Text of blanks only is no value: a required field needs something other than blanks.
bool IsBlank(const Value& v)
{
    if (v.isNull()) return true;
    if (v.kind == Value::Kind::Text) return v.text.find_first_not_of(' ') == std::string::npos;
    return false;
}

void CheckRules(TableFile& file, const Record& rec)
{
    const TableSchema& s = file.schema();
    for (const auto& c : s.checks) {
        if (c.fieldNumber == 0 || c.fieldNumber > s.fields.size()) continue;
        const FieldDef& f = s.fields[c.fieldNumber - 1];
        const Value& v = rec[c.fieldNumber - 1];
        if (IsBlank(v)) {
            if (c.required) throw EngineError::invalid("Field '" + f.name + "' requires a value");
            continue;
        }
        if (c.hasMin) {
            Value lo = ValueFromArea(c.minValue, f.type);
            if (!lo.isNull() && CompareValues(v, lo) < 0)
                throw EngineError::invalid("Field '" + f.name + "' must be at least " + LimitText(lo, f.type));
        }
        if (c.hasMax) {
            Value hi = ValueFromArea(c.maxValue, f.type);
            if (!hi.isNull() && CompareValues(v, hi) > 0)
                throw EngineError::invalid("Field '" + f.name + "' must be at most " + LimitText(hi, f.type));
        }
    }
}

std::string KeyText(const TableSchema& s, const Record& rec, const std::vector<std::size_t>& cols, bool fold,
                    std::string* shown)
{
    std::string key;
    for (std::size_t c : cols) {
        std::string t = ValueText(rec[c], s.fields[c].type);
        if (shown) *shown += (shown->empty() ? "" : ", ") + s.fields[c].name + " = " + t;
        key += fold ? AsciiLower(t) : t;
        key += '\x1f';
    }
    return key;
}

void CheckKeys(TableFile& file, const std::vector<Record>& rows, std::size_t changed)
{
    const TableSchema& s = file.schema();
    std::vector<std::pair<std::vector<std::size_t>, std::pair<bool, std::string>>> keys;
    std::vector<std::size_t> primary;
    for (std::size_t i = 0; i < s.fields.size(); ++i)
        if (s.fields[i].keyField) primary.push_back(i);
    if (!primary.empty()) keys.push_back({primary, {false, "primary key"}});
    for (const auto& ix : s.indexes) {
        if (!(ix.options & ixUnique) || (ix.options & (ixPrimary | ixExpression))) continue;
        std::vector<std::size_t> cols;
        for (const auto& name : SplitFields(ix.fields))
            for (std::size_t i = 0; i < s.fields.size(); ++i)
                if (EqualsIgnoreAsciiCase(s.fields[i].name, name)) {
                    cols.push_back(i);
                    break;
                }
        if (!cols.empty()) keys.push_back({cols, {(ix.options & ixCaseInsensitive) != 0, "index " + ix.name}});
    }
    for (const auto& [cols, info] : keys) {
        std::string shown;
        std::string mine = KeyText(s, rows[changed], cols, info.first, &shown);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r == changed) continue;
            if (KeyText(s, rows[r], cols, info.first, nullptr) == mine)
                throw EngineError::invalid("Key violation: another record already has " + shown + " (" + info.second +
                                           ") in " + file.fileName());
        }
    }
}

using FileLock = TableFileLock;

// The marker journal of a table whose files a change named after `primary` replaces.
std::string MarkerText(const std::string& primary) { return std::string(kJournalMagic) + "\nPART OF " + primary + "\nEND\n"; }

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Removes `table`'s marker when it points at `primary`'s change.
void RemoveMarkerOf(const std::string& dir, const std::string& table, const std::string& primary)
{
    if (table.find('/') != std::string::npos) return;
    const std::string marker = dir + "/" + JournalName(table);
    if (ReadText(marker) == MarkerText(primary)) {
        ::unlink(marker.c_str());
        FsyncPath(dir, true);
    }
}

void WriteJournal(const std::string& dir, const std::string& tableName, const std::vector<std::string>& moves,
                  const std::vector<std::string>& deletes, const std::vector<std::string>& with = {},
                  const std::string& text = {})
{
    std::ostringstream j;
    j << kJournalMagic << "\n";
    for (const auto& m : moves) j << "MOVE " << m << "\n";
    for (const auto& d : deletes) j << "DELETE " << d << "\n";
    for (const auto& w : with) j << "WITH " << w << "\n";
    j << "END\n";
    const std::string final = dir + "/" + JournalName(tableName);
    const std::string tmp = final + ".tmp";
    {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw EngineError::io("Writing", errno, tmp);
        const std::string whole = text.empty() ? j.str() : text;
        ssize_t w = ::write(fd, whole.data(), whole.size());
        int err = errno;
        bool ok = w == static_cast<ssize_t>(whole.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) throw EngineError::io("Writing", err, tmp);
    }
    // The rename makes the journal appear complete or not at all.
    if (::rename(tmp.c_str(), final.c_str()) != 0) throw EngineError::io("Writing", errno, final);
    FsyncPath(dir, true);
}

// Carries out a complete journal: moves the staged files still waiting, deletes the rest.
// Returns the other tables of the change (its WITH lines).
std::vector<std::string> RollForward(const std::string& dir, const std::string& tableName, const std::string& journalText)
{
    const std::string staging = dir + "/" + StagingName(tableName);
    std::istringstream in(journalText);
    std::string line;
    std::vector<std::string> with;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.rfind("MOVE ", 0) == 0) {
            std::string name = line.substr(5);
            if (name.find('/') != std::string::npos) continue;  // a journal never names other folders
            std::string from = staging + "/" + name, to = dir + "/" + name;
            struct stat st{};
            if (::stat(from.c_str(), &st) == 0 && ::rename(from.c_str(), to.c_str()) != 0)
                throw EngineError::io("Replacing", errno, to);
        } else if (line.rfind("DELETE ", 0) == 0) {
            std::string name = line.substr(7);
            if (name.find('/') != std::string::npos) continue;
            std::string path = dir + "/" + name;
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw EngineError::io("Removing", errno, path);
        } else if (line.rfind("WITH ", 0) == 0) {
            with.push_back(line.substr(5));
        }
    }
    FsyncPath(dir, true);
    std::string journal = dir + "/" + JournalName(tableName);
    ::unlink(journal.c_str());
    std::error_code ec;
    fs::remove_all(staging, ec);
    FsyncPath(dir, true);
    // The other tables' markers point at a change that is now complete.
    for (const auto& other : with) RemoveMarkerOf(dir, other, tableName);
    return with;
}

// ---- In-place updates under an undo journal ----
//
// The journal `<table>.oju` holds a magic line, the file name, "offset length", the old and the
// new bytes, and a CRC-32 of everything before it:
//   ORVANTA-UNDO 1\n<file>\n<offset> <length>\n<old bytes><new bytes><crc as 8 hex digits>\n
// Recovery writes the old bytes back. Rolling forward would be as safe, but the old bytes are
// what the file held when the writer took its lock, so undoing never depends on how far the
// write got, and the process that died never reported the change as made.

const char* kUndoMagic = "ORVANTA-UNDO 1\n";
constexpr std::size_t kMaxUndoLength = 1u << 16;  // a record is at most 65535 bytes

std::string UndoName(const std::string& tableName) { return tableName + ".oju"; }

struct UndoRecord {
    std::string fileName;
    std::uint64_t offset = 0;
    Bytes oldBytes, newBytes;
};

std::string UndoText(const UndoRecord& u)
{
    std::string text = kUndoMagic;
    text += u.fileName + "\n" + std::to_string(u.offset) + " " + std::to_string(u.oldBytes.size()) + "\n";
    text.append(u.oldBytes.begin(), u.oldBytes.end());
    text.append(u.newBytes.begin(), u.newBytes.end());
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x\n", Crc32(text));
    return text + crc;
}

// The journal's content, or nullopt when it is not one whole journal (torn, foreign, damaged).
std::optional<UndoRecord> ParseUndo(const std::string& text)
{
    const std::size_t magic = std::strlen(kUndoMagic);
    if (text.size() < magic + 9 || text.compare(0, magic, kUndoMagic) != 0) return std::nullopt;
    const std::size_t body = text.size() - 9;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x\n", Crc32(text.substr(0, body)));
    if (text.compare(body, 9, crc) != 0) return std::nullopt;
    std::size_t nameEnd = text.find('\n', magic);
    if (nameEnd == std::string::npos || nameEnd == magic || nameEnd > body) return std::nullopt;
    UndoRecord u;
    u.fileName = text.substr(magic, nameEnd - magic);
    if (u.fileName.find_first_of(std::string("/\0", 2)) != std::string::npos) return std::nullopt;
    std::size_t numEnd = text.find('\n', nameEnd + 1);
    if (numEnd == std::string::npos || numEnd > body) return std::nullopt;
    unsigned long long offset = 0, length = 0;
    int used = 0;
    std::string numbers = text.substr(nameEnd + 1, numEnd - nameEnd - 1);
    if (std::sscanf(numbers.c_str(), "%llu %llu%n", &offset, &length, &used) != 2 ||
        used != static_cast<int>(numbers.size()))
        return std::nullopt;
    if (length == 0 || length > kMaxUndoLength || body - (numEnd + 1) != 2 * length) return std::nullopt;
    u.offset = offset;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data()) + numEnd + 1;
    u.oldBytes.assign(data, data + length);
    u.newBytes.assign(data + length, data + 2 * length);
    return u;
}

void WriteAllAt(int fd, const Bytes& bytes, std::uint64_t offset, const std::string& path)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw EngineError::io("Writing", w < 0 ? errno : EIO, path);
        done += static_cast<std::size_t>(w);
    }
}

bool ReadAllAt(int fd, Bytes& bytes, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

void WriteUndoJournal(const std::string& dir, const std::string& tableName, const UndoRecord& u)
{
    const std::string final = dir + "/" + UndoName(tableName);
    const std::string tmp = final + ".tmp";
    const std::string text = UndoText(u);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw EngineError::io("Writing", errno, tmp);
    try {
        WriteAllAt(fd, Bytes(text.begin(), text.end()), 0, tmp);
        if (::fsync(fd) != 0) throw EngineError::io("Flushing", errno, tmp);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    ::close(fd);
    // The rename makes the journal appear whole or not at all; the checksum still guards
    // against a file system that reorders the data behind the name.
    if (::rename(tmp.c_str(), final.c_str()) != 0) throw EngineError::io("Writing", errno, final);
    FsyncPath(dir, true);
}

// Puts back the old bytes of a whole journal; a journal that is not whole, or that does not fit
// the table file, was written before the table was touched and is dropped.
// Whether old bytes were written back.
bool RollBackUndo(const std::string& dir, const std::string& tableName)
{
    const std::string journal = dir + "/" + UndoName(tableName);
    std::string text;
    {
        std::ifstream in(journal, std::ios::binary);
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        // Anything larger than the biggest journal is not one of ours.
        if (size > 0 && size <= static_cast<std::streamoff>(2 * kMaxUndoLength + 4096)) {
            in.seekg(0);
            text.resize(static_cast<std::size_t>(size));
            in.read(text.data(), size);
            if (in.gcount() != size) text.clear();
        }
    }
    std::optional<UndoRecord> u = ParseUndo(text);
    const std::string target = dir + "/" + tableName;
    bool restored = false;
    if (u && EqualsIgnoreAsciiCase(u->fileName, tableName)) {
        int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw EngineError::io("Opening", errno, target);
        struct stat st{};
        bool fits = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= u->offset + u->oldBytes.size();
        try {
            if (fits) {
                WriteAllAt(fd, u->oldBytes, u->offset, target);
                if (::fsync(fd) != 0) throw EngineError::io("Flushing", errno, target);
                restored = true;
            }
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    ::unlink(journal.c_str());
    FsyncPath(dir, true);
    return restored;
}

// The fields whose bytes other files or other records depend on: key and index fields (all of
// them when an index has a key or filter expression), link fields, BLObs (their bytes point
// into the memo file) and autoincrement fields (the counter lives in the header).
std::vector<bool> BoundFields(const TableSchema& s)
{
    const std::size_t n = s.fields.size();
    std::vector<bool> bound(n, false);
    auto bindName = [&](const std::string& name) {
        for (std::size_t i = 0; i < n; ++i)
            if (EqualsIgnoreAsciiCase(s.fields[i].name, name)) bound[i] = true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const FieldDef& f = s.fields[i];
        bound[i] = f.keyField || IsBlobType(f.type) || f.type == FieldType::AutoInc || f.type == FieldType::Unknown;
    }
    for (const auto& ix : s.indexes) {
        const bool whole = (ix.options & ixExpression) || !ix.forExpression.empty() || ix.fields.empty();
        if (whole) return std::vector<bool>(n, true);
        for (const auto& name : SplitFields(ix.fields)) bindName(name);
    }
    for (const auto& c : s.constraints)
        for (std::size_t k = 0; k < c.fieldCount && k < c.thisFields.size(); ++k)
            if (c.thisFields[k] >= 1 && c.thisFields[k] <= n) bound[c.thisFields[k] - 1] = true;
    return bound;
}

// Changes row `row` where it lies when only fields no other file depends on change. Returns
// false, having written nothing, when the change needs the rebuild.
bool UpdateInPlace(TableFile& file, const FileLock& lock, const std::string& dir, std::uint64_t row,
                   const Record& values)
{
    const TableSchema& s = file.schema();
    const Record current = file.readRow(row);
    if (current.size() != values.size()) return false;
    const std::vector<bool> bound = BoundFields(s);
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == current[i]) continue;
        if (bound[i]) return false;
        changed.push_back(i);
    }
    // Rules see BLOb values as the rebuild does: one without data is blank.
    Record checked = values;
    for (auto& v : checked)
        if (v.kind == Value::Kind::Blob && v.blob.size == 0) v = Value::null();
    CheckRules(file, checked);
    if (changed.empty()) return true;

    std::optional<RecordLocation> where = file.rowLocation(row);
    const std::string tableName = file.fileName();
    // The journal and its recovery only ever name the table file itself.
    if (!where || where->fileName != tableName || where->length == 0 || where->length > kMaxUndoLength) return false;
    UndoRecord u;
    u.fileName = tableName;
    u.offset = where->offset;
    u.oldBytes.resize(where->length);
    if (!ReadAllAt(lock.fd(), u.oldBytes, u.offset)) return false;
    std::optional<Bytes> encoded = file.encodeRecord(u.oldBytes, values, changed);
    if (!encoded || encoded->size() != u.oldBytes.size()) return false;
    if (*encoded == u.oldBytes) return true;
    u.newBytes = std::move(*encoded);

    const std::string path = file.path();
    WriteUndoJournal(dir, tableName, u);
    try {
        WriteAllAt(lock.fd(), u.newBytes, u.offset, path);
        if (::fsync(lock.fd()) != 0) throw EngineError::io("Flushing", errno, path);
    } catch (...) {
        // Put the old bytes back now if the file lets us; the journal stays for the next open
        // if it does not.
        try {
            WriteAllAt(lock.fd(), u.oldBytes, u.offset, path);
            if (::fsync(lock.fd()) == 0) {
                ::unlink((dir + "/" + UndoName(tableName)).c_str());
                FsyncPath(dir, true);
            }
        } catch (...) {
        }
        throw;
    }
    ::unlink((dir + "/" + UndoName(tableName)).c_str());
    FsyncPath(dir, true);
    return true;
}

// The change through the driver's editor under one page journal; false (nothing done) when the
// driver has no editor.
bool ChangeInPlace(TableFile& file, const std::string& dir, EditKind kind, std::uint64_t row, const Record& values,
                   Pager* outer, bool commit = true)
{
    std::optional<Pager> own;
    Pager& pager = outer ? *outer : own.emplace(dir);
    std::unique_ptr<RecordEditor> editor = file.editor(pager);
    if (!editor) return false;
    const TableSchema& s = file.schema();
    // Rules see BLOb values as stored ones: one without data is blank. A new record's blank
    // autoincrement fields get their number from the editor.
    Record checked = values;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        Value& v = checked[i];
        if (v.kind == Value::Kind::Blob && v.blob.size == 0) v = Value::null();
        if (kind == EditKind::Insert && v.isNull() && i < s.fields.size() && s.fields[i].type == FieldType::AutoInc)
            v = Value::integer(1);
    }
    switch (kind) {
    case EditKind::Update:
        if (file.readRow(row) == values) return true;
        CheckRules(file, checked);
        editor->update(row, values);
        break;
    case EditKind::Insert:
        CheckRules(file, checked);
        editor->insert(values);
        break;
    case EditKind::Delete:
        editor->erase(row);
        break;
    }
    if (commit) pager.commit();
    return true;
}

}  // namespace

EngineError KeyViolation(const TableFile& file, const Record& values, const std::vector<std::size_t>& fields,
                         const std::string& what)
{
    std::string shown;
    KeyText(file.schema(), values, fields, false, &shown);
    return EngineError::invalid("Key violation: another record already has " + shown + " (" + what + ") in " +
                                file.fileName());
}

bool HasInterruptedChange(const FileSource& source, const std::string& tableName)
{
    for (const std::string& name : {JournalName(tableName), JournalName(tableName) + ".tmp", UndoName(tableName),
                                    UndoName(tableName) + ".tmp", StagingName(tableName)})
        if (source.find(name)) return true;
    return false;
}

namespace {
void Recover(const std::string& directory, const std::string& tableName, bool followMarker);
}

void RecoverInterruptedChange(const std::string& directory, const std::string& tableName)
{
    Recover(directory, tableName, true);
}

namespace {

// `followMarker`: false while completing the change another table's marker points at; a marker
// found there is not followed further (markers of a damaged directory can point at each other).
void Recover(const std::string& directory, const std::string& tableName, bool followMarker)
{
    if (directory.empty()) return;
    const std::string journal = directory + "/" + JournalName(tableName);
    const std::string staging = directory + "/" + StagingName(tableName);
    struct stat st{};
    bool haveJournal = ::stat(journal.c_str(), &st) == 0;
    bool haveStaging = ::stat(staging.c_str(), &st) == 0;
    bool haveJournalTmp = ::stat((journal + ".tmp").c_str(), &st) == 0;
    const std::string undo = directory + "/" + UndoName(tableName);
    bool haveUndo = ::stat(undo.c_str(), &st) == 0;
    bool haveUndoTmp = ::stat((undo + ".tmp").c_str(), &st) == 0;
    if (!haveJournal && !haveJournalTmp && !haveStaging && !haveUndo && !haveUndoTmp) return;
    if (::access(directory.c_str(), W_OK) != 0) return;  // nothing can be mended on a read-only medium
    // A process still holding the table's lock is in the middle of an in-place change.
    if ((haveUndo || haveUndoTmp) && !FileLockedByOther(directory + "/" + tableName)) {
        ::unlink((undo + ".tmp").c_str());
        if (haveUndo && RollBackUndo(directory, tableName))
            NoteRecovery(directory, tableName, RecoveryKind::RolledBack);
    }
    if (!haveJournal && !haveJournalTmp && !haveStaging) return;
    // A process holding the table's lock is still writing its staging folder or journal: what
    // looks torn or half staged is its work in progress.
    if (FileLockedByOther(directory + "/" + tableName)) return;
    ::unlink((journal + ".tmp").c_str());
    if (!haveJournal && !haveStaging) return;
    if (haveJournal) {
        std::string text = ReadText(journal);
        // The marker of a change to several tables: that change is completed or discarded
        // through the table it is named after, whose journal covers this table's files too.
        const std::string part = std::string(kJournalMagic) + "\nPART OF ";
        if (text.rfind(part, 0) == 0) {
            const std::string primary = text.substr(part.size(), text.find('\n', part.size()) - part.size());
            if (!followMarker) return;
            const bool valid = text == MarkerText(primary) && !primary.empty() &&
                               primary.find('/') == std::string::npos && primary != tableName;
            // A process holding either table's lock is in the middle of that change.
            if (valid && (FileLockedByOther(directory + "/" + primary) || FileLockedByOther(directory + "/" + tableName)))
                return;
            if (valid) Recover(directory, primary, false);
            ::unlink(journal.c_str());
            FsyncPath(directory, true);
            return;
        }
        bool complete = text.rfind(kJournalMagic, 0) == 0 && text.size() >= 4 &&
                        text.compare(text.size() - 4, 4, "END\n") == 0;
        if (complete) {
            for (const auto& other : RollForward(directory, tableName, text))
                NoteRecovery(directory, other, RecoveryKind::Completed);
            NoteRecovery(directory, tableName, RecoveryKind::Completed);
            return;
        }
        ::unlink(journal.c_str());
    }
    std::error_code ec;
    fs::remove_all(staging, ec);
}

std::string WriteRefusal(const std::string& path, const std::string& what)
{
    // A file or directory that nobody may write is left alone by everybody, also by a user the
    // system would let through (root): its owner made it read-only on purpose.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return what + " has no write permission";
    if (::access(path.c_str(), W_OK) != 0) {
        if (errno == EROFS) return what + " is on a read-only medium";
        return what + " may not be written by this user";
    }
    return {};
}
}  // namespace

std::string EditRefusal(TableFile& file, bool lockedByCaller, Pager* callerChange)
{
    const TableSchema& s = file.schema();
    if (!s.readOnlyReason.empty()) return s.readOnlyReason;
    if (s.encrypted) return "the table is encrypted";
    auto format = FormatOf(s);
    if (!format) return "tables of this kind (" + s.format + ") cannot be changed";
    const std::string path = file.path();
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "the table is not a file on disk";
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    if (std::string why = WriteRefusal(path, "the table file"); !why.empty()) return why;
    if (std::string why = WriteRefusal(dir, "its directory"); !why.empty()) return why;
    if (!lockedByCaller && FileLockedByOther(path)) return "another program is using it";
    for (const char* lock : {"PDOXUSRS.LCK", "PARADOX.LCK"}) {
        std::string p = dir + "/" + lock;
        if (FileLockedByOther(p)) return "another program is using its directory";
    }
    // A driver that changes records in place needs nothing rebuilt; its editor checks the files.
    try {
        std::optional<Pager> own;
        Pager& probe = callerChange ? *callerChange : own.emplace(dir);
        if (file.editor(probe)) return {};
    } catch (const EngineError& e) {
        return e.what();
    }
    // The writers must be able to rebuild every index the table has: try it on an empty copy.
    std::error_code ec;
    fs::path probe = fs::temp_directory_path(ec) / ("orvanta-probe-" + std::to_string(::getpid()));
    try {
        TableData data{DefinitionFor(file, *format), {}};
        WriteTables(probe.string(), {data});
    } catch (const EngineError& e) {
        fs::remove_all(probe, ec);
        return std::string("its indexes cannot be maintained (") + e.what() + ")";
    }
    fs::remove_all(probe, ec);
    return {};
}

void ApplyInPlace(TableFile& file, EditKind kind, std::uint64_t row, const Record& values, Pager& pager)
{
    if (std::string why = EditRefusal(file, true, &pager); !why.empty()) throw EngineError::readOnly(why, file.path());
    const TableSchema& s = file.schema();
    if (kind != EditKind::Delete && values.size() != s.fields.size())
        throw EngineError::invalid("A record of " + file.fileName() + " needs " + std::to_string(s.fields.size()) +
                                   " values");
    if (kind != EditKind::Insert && row >= file.rowCount())
        throw EngineError::invalid("Record " + std::to_string(row + 1) + " does not exist in " + file.fileName());
    const std::string path = file.path();
    const std::string dir = path.substr(0, path.find_last_of('/') == 0 ? 1 : path.find_last_of('/'));
    if (!ChangeInPlace(file, dir, kind, row, values, &pager, false))
        throw EngineError::readOnly("its records cannot be changed as part of a change to several tables", path);
}

void ApplyChange(TableFile& file, EditKind kind, std::uint64_t row, const Record& values, Pager* pager)
{
    if (std::string why = EditRefusal(file, pager != nullptr, pager); !why.empty()) throw EngineError::readOnly(why, file.path());
    const TableSchema& s = file.schema();
    if (kind != EditKind::Delete && values.size() != s.fields.size())
        throw EngineError::invalid("A record of " + file.fileName() + " needs " + std::to_string(s.fields.size()) +
                                   " values");
    const std::string path = file.path();
    const std::string dir = path.substr(0, path.find_last_of('/') == 0 ? 1 : path.find_last_of('/'));
    std::uint64_t n = file.rowCount();
    if (kind != EditKind::Insert && row >= n)
        throw EngineError::invalid("Record " + std::to_string(row + 1) + " does not exist in " + file.fileName());
    if (ChangeInPlace(file, dir, kind, row, values, pager)) return;
    FileLock lock(path, pager == nullptr);
    if (kind == EditKind::Update && UpdateInPlace(file, lock, dir, row, values)) return;
    std::vector<Record> rows;
    rows.reserve(static_cast<std::size_t>(n) + 1);
    for (std::uint64_t first = 0; first < n; first += 4096)
        for (auto& r : file.readRows(first, 4096)) rows.push_back(Materialize(file, r));

    std::size_t changed = 0;
    if (kind == EditKind::Delete) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
    } else {
        Record rec = Materialize(file, values);
        // A new record's autoincrement fields take the next number after the highest in use.
        if (kind == EditKind::Insert)
            for (std::size_t i = 0; i < s.fields.size(); ++i)
                if (s.fields[i].type == FieldType::AutoInc && rec[i].isNull()) {
                    std::int64_t top = 0;
                    for (const auto& r : rows)
                        if (r[i].kind == Value::Kind::Int) top = std::max(top, r[i].i);
                    rec[i] = Value::integer(top + 1);
                }
        CheckRules(file, rec);
        if (kind == EditKind::Insert) {
            rows.push_back(std::move(rec));
            changed = rows.size() - 1;
        } else {
            rows[static_cast<std::size_t>(row)] = std::move(rec);
            changed = static_cast<std::size_t>(row);
        }
        CheckKeys(file, rows, changed);
    }

    // Build the new files beside the table, flush them, then swap them in under the journal.
    const std::string tableName = file.fileName();
    TableFormat format = *FormatOf(s);
    bool paradox = IsParadoxFormat(format);
    const std::string oldTable = dir + "/" + tableName;
    ReplaceTableFiles(dir, tableName, paradox, false, [&](const std::string& staging) {
        WriteTables(staging, {TableData{DefinitionFor(file, format), rows}});
        const std::string newTable = staging + "/" + tableName;
        if (paradox) {
            // .VAL byte 0 must keep matching the table's change counter at 0x2E.
            std::fstream oldF(oldTable, std::ios::in | std::ios::binary);
            std::fstream newF(newTable, std::ios::in | std::ios::out | std::ios::binary);
            char counter = 0;
            oldF.seekg(0x2E);
            oldF.get(counter);
            newF.seekp(0x2E);
            newF.put(counter);
        } else {
            // The header (with level-7 properties) stays as it was; the records come from the rebuild.
            std::ifstream oldF(oldTable, std::ios::binary), newF(newTable, std::ios::binary);
            std::vector<char> oldHead(32), newHead(32);
            oldF.read(oldHead.data(), 32);
            newF.read(newHead.data(), 32);
            auto u16 = [](const std::vector<char>& h, int o) {
                return static_cast<unsigned>(static_cast<unsigned char>(h[o]) |
                                             (static_cast<unsigned char>(h[o + 1]) << 8));
            };
            unsigned oldLen = u16(oldHead, 8), newLen = u16(newHead, 8);
            std::vector<char> header(oldLen);
            oldF.seekg(0);
            oldF.read(header.data(), oldLen);
            std::memcpy(header.data() + 1, newHead.data() + 1, 7);  // date and record count of the rebuild
            header[28] = newHead[28];
            newF.seekg(newLen);
            std::vector<char> body((std::istreambuf_iterator<char>(newF)), std::istreambuf_iterator<char>());
            newF.close();
            std::ofstream out(newTable, std::ios::binary | std::ios::trunc);
            out.write(header.data(), static_cast<std::streamsize>(header.size()));
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
        }
    });
}

void ReplaceTableFiles(const std::string& dir, const std::string& tableName, bool paradox, bool withChecks,
                       const std::function<void(const std::string& staging)>& build)
{
    TableFilesChange t;
    t.tableName = tableName;
    t.paradox = paradox;
    t.scope = withChecks ? TableFilesChange::Scope::DataAndChecks : TableFilesChange::Scope::Data;
    ReplaceFilesOfTables(dir, {t}, build);
}

void ReplaceFilesOfTables(const std::string& dir, const std::vector<TableFilesChange>& tables,
                          const std::function<void(const std::string& staging)>& build)
{
    if (tables.empty()) return;
    const std::string& primary = tables[0].tableName;
    const std::string staging = dir + "/" + StagingName(primary);
    std::error_code ec;
    fs::remove_all(staging, ec);
    try {
        build(staging);
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }

    std::vector<std::string> staged;
    for (const auto& e : fs::directory_iterator(staging)) staged.push_back(e.path().filename().string());
    // Staged names take the stored spelling of the files they replace.
    std::vector<std::string> existing;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) existing.push_back(e.path().filename().string());
    std::vector<std::string> moves, deletes, with;
    for (auto& name : staged) {
        std::string finalName = name;
        for (const auto& ex : existing)
            if (EqualsIgnoreAsciiCase(ex, name)) finalName = ex;
        if (finalName != name) fs::rename(staging + "/" + name, staging + "/" + finalName);
        name = finalName;
    }
    for (const auto& name : staged) {
        FsyncPath(staging + "/" + name, false);
        moves.push_back(name);
    }
    for (const auto& ex : existing) {
        bool companion = false;
        for (const auto& t : tables) {
            const bool val = t.paradox && EqualsIgnoreAsciiCase(BaseName(ex), BaseName(t.tableName)) &&
                             AsciiLower(Extension(ex)) == "val";
            switch (t.scope) {
            case TableFilesChange::Scope::Data: companion = companion || IsDataCompanion(t.tableName, ex, t.paradox); break;
            case TableFilesChange::Scope::DataAndChecks:
                companion = companion || IsDataCompanion(t.tableName, ex, t.paradox) || val;
                break;
            case TableFilesChange::Scope::Checks: companion = companion || val; break;
            }
        }
        if (companion && std::none_of(staged.begin(), staged.end(), [&](const std::string& s2) { return s2 == ex; }))
            deletes.push_back(ex);
    }
    FsyncPath(staging, true);
    // The other tables' markers first: once the real journal exists, opening any of them finds it.
    for (std::size_t i = 1; i < tables.size(); ++i) {
        with.push_back(tables[i].tableName);
        WriteJournal(dir, tables[i].tableName, {}, {}, {}, MarkerText(primary));
    }
    WriteJournal(dir, primary, moves, deletes, with);
    if (g_replaceHook) g_replaceHook();
    RollForward(dir, primary, ReadText(dir + "/" + JournalName(primary)));
}

void SetReplaceHookForTests(void (*hook)()) { g_replaceHook = hook; }

TableFileLock::TableFileLock(const std::string& path, bool take) : path_(path)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw EngineError::readOnly(std::strerror(errno), path);
    if (!take) return;
    if (!TryLockFile(fd_)) {
        ::close(fd_);
        throw EngineError::locked("another program holds a lock on it", path);
    }
}

TableFileLock::~TableFileLock()
{
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace orvanta::engine
