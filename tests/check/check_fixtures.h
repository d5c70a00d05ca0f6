#pragma once
// The tables the check and repair tests damage: written by the engine's own writer, then changed
// byte by byte where the format notes say each part lies.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/base/byte_cursor.h"
#include "engine/check/table_check.h"
#include "engine/opener/table_opener.h"
#include "tests/support/temp_dir.h"

namespace orvanta::engine::check::fixtures {

namespace fs = std::filesystem;


inline Bytes Load(const fs::path& p)
{
    std::string s = test::ReadFile(p);
    return Bytes(s.begin(), s.end());
}
inline void Save(const fs::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
inline void Patch(const fs::path& p, const std::function<void(Bytes&)>& change)
{
    Bytes b = Load(p);
    change(b);
    Save(p, b);
}

inline constexpr int kOrders = 200;

// ORDERS.DB: ID (the key), NAME with a maintained index, a memo, a date; 200 records in several
// 2 KiB blocks. LINES.DB depends on ORDERS through ORDER_ID. Validity checks make a .VAL.
inline void WriteParadox(const fs::path& dir)
{
    TableData orders, lines;
    orders.definition.format = lines.definition.format = TableFormat::Paradox7;
    orders.definition.tableName = "ORDERS.DB";
    orders.definition.fields = {{"ID", 'I', 0, 0}, {"NAME", 'A', 20, 0}, {"NOTE", 'M', 10, 0}, {"DAY", 'D', 0, 0}};
    orders.definition.keyFields = 1;
    IndexSpec byName;
    byName.fields = {"NAME"};
    orders.definition.indexes = {byName};
    CheckSpec required;
    required.field = "NAME";
    required.required = true;
    orders.definition.checks = {required};
    for (int i = 1; i <= kOrders; ++i)
        orders.records.push_back({Value::integer(i), Value::string("customer " + std::to_string(1000 - i)),
                                  i % 3 == 0 ? Value::string("a note longer than its leader, number " + std::to_string(i))
                                             : Value::null(),
                                  Value::date(738000 + i)});
    lines.definition.tableName = "LINES.DB";
    lines.definition.fields = {{"LINE", 'I', 0, 0}, {"ORDER_ID", 'I', 0, 0}};
    lines.definition.keyFields = 1;
    RefIntSpec link;
    link.name = "OrderLines";
    link.masterTable = "ORDERS.DB";
    link.childFields = {"ORDER_ID"};
    lines.definition.refInts = {link};
    for (int i = 1; i <= 30; ++i) lines.records.push_back({Value::integer(i), Value::integer(i % 7 + 1)});
    WriteTables(dir.string(), {orders, lines});
}

// The offset of block `n` of a Paradox file, and of record `r` (0-based) in it.
inline std::size_t BlockAt(const Bytes& f, int n) { return GetU16le(&f[2]) + std::size_t(n - 1) * f[5] * 1024u; }
inline std::size_t RecordAt(const Bytes& f, int n, int r) { return BlockAt(f, n) + 6 + std::size_t(r) * GetU16le(&f[0]); }

// dBASE IV: NAME and a memo, tags on ID and NAME.
inline void WriteDbase(const fs::path& dir)
{
    TableData t;
    t.definition.format = TableFormat::DBase4;
    t.definition.tableName = "PEOPLE.DBF";
    t.definition.fields = {{"ID", 'N', 6, 0}, {"NAME", 'C', 16, 0}, {"BORN", 'D', 8, 0}, {"NOTE", 'M', 10, 0}};
    IndexSpec id, name;
    id.name = "ID";
    id.fields = {"ID"};
    name.name = "NAME";
    name.fields = {"NAME"};
    t.definition.indexes = {id, name};
    for (int i = 1; i <= 120; ++i)
        t.records.push_back({Value::integer(i), Value::string("person " + std::to_string(500 - i)), Value::date(720000 + i),
                             i % 2 ? Value::string("memo of person " + std::to_string(i)) : Value::null()});
    WriteTables(dir.string(), {t});
}

inline std::size_t DbfRecordAt(const Bytes& f, int r) { return GetU16le(&f[8]) + std::size_t(r) * GetU16le(&f[10]); }

inline std::string Describe(const TableReport& r)
{
    std::string out = r.table + ": " + StatusName(r.status) + "\n";
    for (const auto& p : r.problems) out += "  " + p.file + " | " + p.where + " | " + p.what + "\n";
    return out;
}

inline bool Has(const TableReport& r, const std::string& file, const std::string& where, const std::string& what)
{
    for (const auto& p : r.problems)
        if (p.file == file && p.where.find(where) != std::string::npos && p.what.find(what) != std::string::npos)
            return true;
    return false;
}

}  // namespace orvanta::engine::check::fixtures
