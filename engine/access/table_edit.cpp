#include "engine/access/table_edit.h"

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
#include <optional>
#include <set>
#include <sstream>
#include <unordered_set>

#include "engine/base/engine_error.h"
#include "engine/base/table_name.h"
#include "engine/dbase/dbf_patch.h"
#include "engine/paradox/db_patch.h"
#include "engine/storage/file_io.h"
#include "engine/storage/file_lock.h"
#include "engine/storage/file_swap.h"
#include "engine/storage/file_system.h"
#include "engine/storage/in_use.h"
#include "engine/storage/pager.h"
#include "engine/model/record_editor.h"
#include "engine/model/schema_definition.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

namespace orvanta::engine {
namespace {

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

namespace {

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
        for (const auto& name : SplitIndexFields(ix.fields))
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
        for (const auto& name : SplitIndexFields(ix.fields)) bindName(name);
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
    Bytes oldBytes(where->length);
    if (!ReadForUndo(lock.fd(), oldBytes, where->offset)) return false;
    std::optional<Bytes> encoded = file.encodeRecord(oldBytes, values, changed);
    if (!encoded || encoded->size() != oldBytes.size()) return false;
    if (*encoded == oldBytes) return true;

    WriteUnderUndoJournal(dir, tableName, lock.fd(), file.path(), where->offset, oldBytes, *encoded);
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

std::string EditRefusal(TableFile& file, bool lockedByCaller, Pager* callerChange)
{
    const TableSchema& s = file.schema();
    if (!s.readOnlyReason.empty()) return s.readOnlyReason;
    // Every file a change writes is named after the table.
    if (std::string problem = TableNameProblem(file.fileName()); !problem.empty())
        return "its name " + QuotedName(file.fileName()) + " is not a table name (" + problem + ")";
    auto format = WritableFormatOf(s);
    if (!format) return "tables of this kind (" + s.format + ") cannot be changed";
    const std::string path = file.path();
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "the table is not a file on disk";
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    if (std::string why = WriteRefusal(path, "the table file"); !why.empty()) return why;
    if (std::string why = WriteRefusal(dir, "its directory"); !why.empty()) return why;
    if (std::string why = InUseRefusal(path); !why.empty()) return why;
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
    TemporaryFolder probe("orvanta-probe-" + std::to_string(::getpid()));
    try {
        TableData data{StructureDefinitionOf(file, *format), {}};
        WriteTables(probe.path(), {data});
    } catch (const EngineError& e) {
        return std::string("its indexes cannot be maintained (") + e.what() + ")";
    }
    return {};
}

void ApplyInPlace(TableFile& file, EditKind kind, std::uint64_t row, const Record& values, Pager& pager)
{
    // Another program's hold on the table is said as such, not as a read-only table.
    RefuseWriteWhileInUse(file.path());
    if (!pager.attached(file.fileName()) && LockedByAnotherProgram(file.path()))
        throw EngineError::locked("another program is using it", file.path());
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
    RefuseWriteWhileInUse(file.path());  // with its own message, not as a read-only table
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
    TableFormat format = *WritableFormatOf(s);
    bool paradox = IsParadoxFormat(format);
    const std::string oldTable = dir + "/" + tableName;
    ReplaceTableFiles(dir, tableName, paradox, false, [&](const std::string& staging) {
        WriteTables(staging, {TableData{StructureDefinitionOf(file, format), rows}});
        const std::string newTable = staging + "/" + tableName;
        // .VAL byte 0 must keep matching the table's change counter; a dBASE header (with its
        // level-7 properties) stays as it was, the records coming from the rebuild.
        if (paradox) paradox::CarryChangeCounter(oldTable, newTable);
        else dbase::KeepOriginalHeader(oldTable, staging, tableName);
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
    for (const auto& t : tables) RequireTableName(t.tableName);
    std::vector<std::string> others;
    for (std::size_t i = 1; i < tables.size(); ++i) others.push_back(tables[i].tableName);
    // The companions each table's scope covers.
    auto replaced = [&](const std::string& ex) {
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
        return companion;
    };
    ReplaceFiles(dir, tables[0].tableName, others, build, replaced);
}

}  // namespace orvanta::engine
