#pragma once
// Two small databases written by the engine's own writer in a temp dir, drifting apart in every
// category, connected as DB1 (by the alias DEV) and DB2 (by directory).
//
//   ORDERS.DB in A                         ORDERS.DB in B
//   ID +, Cust I, Name A20, Qty S, Old A5  ID +, Cust I, NAME A20, Qty S, New N
//   key ID; ByCust(Cust); ByName(Name, ci) key ID; ByCust(Cust;Qty); BYNAME(NAME, ci)
//   Cust required; Qty 1..100 default 5    Cust required; Qty 1..50 default 5
//   toCust -> CUST.DB, cascade update      toCust -> CUST.DB, restrict
//   EMPTY.DB: one field, no key            EMPTY.DB: one field, key, a link and a check
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/access/session.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

namespace orvanta::fixtures {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-tc-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline engine::TableData Cust()
{
    engine::TableData t;
    t.definition.tableName = "CUST.DB";
    t.definition.fields = {{"CustNo", 'I'}, {"Name", 'A', 30}};
    t.definition.keyFields = 1;
    return t;
}

inline engine::TableData Orders(bool sideA)
{
    using engine::Value;
    engine::TableData t;
    auto& d = t.definition;
    d.tableName = "ORDERS.DB";
    d.fields = {{"ID", '+'}, {"Cust", 'I'}, {sideA ? "Name" : "NAME", 'A', 20}, {"Qty", 'S'}};
    d.fields.push_back(sideA ? engine::FieldSpec{"Old", 'A', 5} : engine::FieldSpec{"New", 'N'});
    d.keyFields = 1;
    engine::IndexSpec byCust;
    byCust.name = "ByCust";
    byCust.fields = sideA ? std::vector<std::string>{"Cust"} : std::vector<std::string>{"Cust", "Qty"};
    engine::IndexSpec byName;
    byName.name = sideA ? "ByName" : "BYNAME";
    byName.fields = {sideA ? "Name" : "NAME"};
    byName.caseInsensitive = true;
    d.indexes = {byCust, byName};
    engine::CheckSpec cust;
    cust.field = "Cust";
    cust.required = true;
    engine::CheckSpec qty;
    qty.field = "Qty";
    qty.minimum = Value::integer(1);
    qty.maximum = Value::integer(sideA ? 100 : 50);
    qty.defaultValue = Value::integer(5);
    d.checks = {cust, qty};
    engine::RefIntSpec link;
    link.name = "toCust";
    link.masterTable = "CUST.DB";
    link.childFields = {"Cust"};
    link.cascadeUpdate = sideA;
    d.refInts = {link};
    return t;
}

inline engine::TableData Empty(bool sideA)
{
    engine::TableData t;
    t.definition.tableName = "EMPTY.DB";
    t.definition.fields = {{"Code", 'I'}};
    if (!sideA) {
        t.definition.keyFields = 1;
        engine::CheckSpec c;
        c.field = "Code";
        c.required = true;
        t.definition.checks = {c};
        engine::RefIntSpec link;
        link.name = "toCust";
        link.masterTable = "CUST.DB";
        link.childFields = {"Code"};
        t.definition.refInts = {link};
    }
    return t;
}

// Writes both databases and connects DB1 and DB2; disconnects and removes them on destruction.
class TwoDatabases {
public:
    TwoDatabases()
    {
        dirA = root.path() + "/dev";
        dirB = root.path() + "/customer";
        engine::WriteTables(dirA, {Cust(), Orders(true), Empty(true)});
        engine::WriteTables(dirB, {Cust(), Orders(false), Empty(false)});
        const std::string conf = root.path() + "/engine.conf";
        std::ofstream(conf) << "[DEV]\nDRIVER=STANDARD\nPATH=" << dirA << "\n";
        ::setenv("ORVANTA_ENGINE_CONFIG", conf.c_str(), 1);
        engine::Session::defaultSession().reloadConfig();
        db1 = std::make_unique<engine::Database>("DB1");
        db1->setAliasName("DEV");
        db1->open();
        db2 = std::make_unique<engine::Database>("DB2");
        db2->setDriverName("STANDARD");
        db2->setParams({"PATH=" + dirB});
        db2->open();
    }
    ~TwoDatabases()
    {
        db1.reset();
        db2.reset();
        ::unsetenv("ORVANTA_ENGINE_CONFIG");
        engine::Session::defaultSession().reloadConfig();
    }

    TempDir root;
    std::string dirA, dirB;
    std::unique_ptr<engine::Database> db1, db2;
};

}  // namespace orvanta::fixtures
