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

inline int InitialRows(const std::string& mode)
{
    if (mode == "index") return 729;  // 81 full blocks under 9 full .PX blocks
    if (mode == "empty") return 120;
    if (mode == "blob") return 12;
    return 30;
}

inline TableData Definition(const std::string& mode)
{
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = kTable;
    t.definition.fields = {{"ID", 'A', kIdSize, 0}, {"QTY", 'S', 2, 0}, {"NOTE", 'M', 20, 0}};
    t.definition.keyFields = 1;
    IndexSpec qty;
    qty.fields = {"QTY"};
    t.definition.indexes = {qty};
    const int n = InitialRows(mode);
    for (int i = 0; i < n; ++i)
        t.records.push_back({Value::string(Key(i * (99991 * 2 / n) & ~1)), Value::integer(i % 5),
                             mode == "blob" ? Value::string("init " + std::to_string(i)) : Value::null()});
    return t;
}

}  // namespace killmodel
