#pragma once
// Shared by the in-place editing fuzz targets: the input is unpacked into a table's files in a
// private directory (each file a u32 little-endian length followed by that many bytes, a part the
// input does not reach or leaves empty being a missing file), the table is opened through the engine and, when it
// can be changed, one record is updated, one inserted and one deleted. Damaged files must give an
// EngineError; nothing else may escape, crash or hang.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/base/engine_error.h"
#include "engine/access/session.h"
#include "engine/access/table.h"

namespace orvanta::fuzz {

using namespace orvanta::engine;

// A directory of this process's own, emptied before each input and removed at exit.
inline const std::filesystem::path& ScratchDir()
{
    static const std::filesystem::path dir = [] {
        // Memory-backed when available: every change flushes its files and journal.
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
        std::string tmpl = base + "/orvanta-editfuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        std::filesystem::path p = tmpl;
        static std::filesystem::path removeAtExit;
        removeAtExit = p;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return p;
    }();
    return dir;
}

inline void Unpack(const std::uint8_t* data, std::size_t size, const std::vector<const char*>& names)
{
    const auto& dir = ScratchDir();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path(), ec);
    std::size_t pos = 0;
    for (const char* name : names) {
        if (size - pos < 4) break;
        std::uint32_t len = GetU32le(data + pos);
        pos += 4;
        len = static_cast<std::uint32_t>(std::min<std::size_t>(len, size - pos));
        if (len) {  // an empty part is a missing file
            std::FILE* f = std::fopen((dir / name).c_str(), "wb");
            if (!f || std::fwrite(data + pos, 1, len, f) != len) std::abort();
            std::fclose(f);
        }
        pos += len;
    }
}

// Another value of the same kind (`salt` varies it), or the value itself when it has none.
inline Value Changed(const Value& v, const FieldDef& field, int salt)
{
    switch (v.kind) {
    case Value::Kind::Null:
    case Value::Kind::Text:
        if (field.type == FieldType::Memo || field.type == FieldType::FmtMemo)
            return Value::string(std::string(salt == 1 ? 700 : 12, static_cast<char>('a' + salt)));
        if (v.text.empty()) return Value::string(std::string(1, static_cast<char>('A' + salt)));
        {
            std::string text = v.text;
            text[0] = static_cast<char>(text[0] == 'A' + salt ? 'a' + salt : 'A' + salt);
            return Value::string(text);
        }
    case Value::Kind::Bool: return Value::boolean(!v.b);
    case Value::Kind::Int: return Value::integer(v.i + salt);
    case Value::Kind::Double: return Value::dbl(v.d + salt);
    case Value::Kind::Date: return Value::date(v.i + salt);
    case Value::Kind::Time: return Value::time((v.i + 1000 * salt) % 86400000);
    case Value::Kind::DateTime: return Value::dateTime(v.d + 1000.0 * salt);
    case Value::Kind::Blob:
        if (field.type == FieldType::Memo || field.type == FieldType::FmtMemo)
            return Value::string(std::string(salt == 1 ? 700 : 12, static_cast<char>('a' + salt)));
        return v;
    default: return v;
    }
}

// Opens `tableName` in the scratch directory and, if it can be changed, updates, inserts and
// deletes one record each through the engine.
// ORVANTA_FUZZ_TRACE=1 prints what became of each step (to check that seeds reach the editors).
inline void EditOnce(const char* tableName)
{
    static const bool trace = std::getenv("ORVANTA_FUZZ_TRACE") != nullptr;
    Session session;
    Table t(session);
    t.setDatabaseName(ScratchDir().string());
    t.setTableName(tableName);
    try {
        t.open();
        const std::string why = t.editRefusal();
        if (trace) std::fprintf(stderr, "open: %s\n", why.empty() ? "editable" : why.c_str());
        if (!why.empty()) return;
    } catch (const EngineError& e) {
        if (trace) std::fprintf(stderr, "open: %s\n", e.what());
        return;
    }
    const auto attempt = [&](const char* what, auto&& change) {
        try {
            if (!t.active()) t.open();
            change();
            if (trace) std::fprintf(stderr, "%s: done\n", what);
        } catch (const EngineError& e) {
            if (trace) std::fprintf(stderr, "%s: %s\n", what, e.what());
        }
    };
    const auto changedRow = [&](std::uint64_t row, int salt) {
        Record rec = t.file().readRow(row);
        const auto& fields = t.fieldDefs();
        for (std::size_t f = 0; f < rec.size() && f < fields.size(); ++f) rec[f] = Changed(rec[f], fields[f], salt);
        return rec;
    };
    attempt("update", [&] {
        const std::uint64_t rows = t.file().rowCount();
        if (rows) t.updateRow(rows / 2, changedRow(rows / 2, 1));
    });
    attempt("insert", [&] {
        const std::uint64_t rows = t.file().rowCount();
        Record rec = rows ? changedRow(0, 2) : Record(t.fieldDefs().size());
        t.insertRow(rec);
    });
    attempt("delete", [&] {
        const std::uint64_t rows = t.file().rowCount();
        if (rows) t.deleteRow(0);
    });
}

}  // namespace orvanta::fuzz
