#pragma once
// The tables and steps of the Paradox kill test (paradox_kill_test.cpp, paradox_kill_loop.cpp).
#include <cstdio>
#include <string>

#include "engine/model/table_definition.h"

namespace killmodel {

using namespace orvanta::engine;

inline const char* kTable = "KILL.DB";
constexpr std::uint16_t kIdSize = 200;  // nine records and nine index entries to a block

inline std::string Key(int n)
{
    char b[16];
    std::snprintf(b, sizeof b, "K%06d", n);
    return b;
}
// Odd keys between the table's even ones, spread over the whole key range.
inline std::string KillKey(int k) { return Key(int((long(k) * 7919) % 99991) * 2 + 1); }
inline std::string KillNote(int k)
{
    static const std::size_t sizes[] = {8, 150, 1900, 3000, 9000};
    std::string s = "v" + std::to_string(k) + ":";
    s.resize(sizes[k % 5], char('a' + k % 26));
    return s;
}

// A mode is a path ("split", "index", "empty", "blob"), optionally followed by the table it runs
// on: "@3.0" or "@3.5" for a Paradox 3.x table (no memo field), "+enc" for an encrypted one;
// Paradox 7 when no level is given. "index@3.5+enc" splits index blocks of an encrypted 3.5 table.
inline std::string PathOf(const std::string& mode) { return mode.substr(0, mode.find_first_of("@+")); }
inline bool Dos(const std::string& mode) { return mode.find("@3.") != std::string::npos; }
inline std::uint32_t EncryptionOf(const std::string& mode) { return mode.find("+enc") != std::string::npos ? 0x6E2F91D3u : 0u; }

inline int InitialRows(const std::string& mode)
{
    const std::string path = PathOf(mode);
    if (path == "index") return 729;  // 81 full blocks under 9 full .PX blocks
    if (path == "empty") return 120;
    if (path == "blob") return 12;
    return 30;
}

// A record of the table: its key, quantity and (tables with memos) memo.
inline Record Row(const std::string& mode, const std::string& id, int qty, const Value& note)
{
    Record r{Value::string(id), Value::integer(qty)};
    if (!Dos(mode)) r.push_back(note);
    return r;
}

inline TableData Definition(const std::string& mode)
{
    TableData t;
    t.definition.format = mode.find("@3.0") != std::string::npos   ? TableFormat::Paradox3
                          : mode.find("@3.5") != std::string::npos ? TableFormat::Paradox35
                                                                   : TableFormat::Paradox7;
    t.definition.tableName = kTable;
    t.definition.fields = {{"ID", 'A', kIdSize, 0}, {"QTY", 'S', 2, 0}};
    if (!Dos(mode)) t.definition.fields.push_back({"NOTE", 'M', 20, 0});
    t.definition.keyFields = 1;
    t.definition.codePage = Dos(mode) ? "CP437" : "CP1252";
    t.definition.storage.encryption = EncryptionOf(mode);
    IndexSpec qty;
    qty.fields = {"QTY"};
    t.definition.indexes = {qty};
    const int n = InitialRows(mode);
    for (int i = 0; i < n; ++i)
        t.records.push_back(Row(mode, Key(i * (99991 * 2 / n) & ~1), i % 5,
                                PathOf(mode) == "blob" ? Value::string("init " + std::to_string(i)) : Value::null()));
    return t;
}

}  // namespace killmodel
