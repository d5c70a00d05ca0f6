// Referential integrity as stored, enforced on every change made through a table: Paradox .VAL
// links and dBASE level-7 links, restrict rules, dependents that must match a master, and the
// refusal of a cascade that cannot yet be made as one change. A refused change writes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/engine_error.h"
#include "engine/table.h"
#include "engine/table_definition.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/orvanta-ri-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::map<std::string, std::string> Snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out[e.path().filename().string()] = ss.str();
    }
    return out;
}

struct Format {
    const char* name;
    TableFormat format;
    const char* ext;
};

// CUSTOMER (NO, NAME) is the master of ORDERS (ONO, CUSTNO) through CUSTNO -> NO. Customers 1
// and 2; orders 100 and 101 of customer 1.
void WriteLinked(const fs::path& dir, const Format& f, bool cascade)
{
    const bool paradox = f.format == TableFormat::Paradox7;
    TableData customer, orders;
    customer.definition.format = orders.definition.format = f.format;
    customer.definition.tableName = std::string("CUSTOMER") + f.ext;
    orders.definition.tableName = std::string("ORDERS") + f.ext;
    customer.definition.fields = {{"NO", paradox ? 'I' : 'I', 4, 0}, {"NAME", paradox ? 'A' : 'C', 12, 0}};
    orders.definition.fields = {{"ONO", 'I', 4, 0}, {"CUSTNO", 'I', 4, 0}};
    if (paradox) customer.definition.keyFields = orders.definition.keyFields = 1;
    RefIntSpec link;
    link.name = "CustOrders";
    link.masterTable = customer.definition.tableName;
    link.childFields = {"CUSTNO"};
    link.masterFields = {"NO"};
    link.cascadeUpdate = cascade;
    link.cascadeDelete = cascade && !paradox;  // Paradox keeps no delete rule: always restrict
    orders.definition.refInts = {link};
    customer.records = {{Value::integer(1), Value::string("Abel")}, {Value::integer(2), Value::string("Baker")}};
    orders.records = {{Value::integer(100), Value::integer(1)}, {Value::integer(101), Value::integer(1)}};
    WriteTables(dir.string(), {customer, orders});
}

const Format kFormats[] = {{"Paradox 7", TableFormat::Paradox7, ".DB"}, {"dBASE 7", TableFormat::DBase7, ".DBF"}};

std::string Refusal(const std::function<void()>& change)
{
    try {
        change();
    } catch (const EngineError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(RefIntegrity, RulesAsStoredRefuseWhatWouldBreakALink)
{
    for (const Format& f : kFormats) {
        for (bool cascade : {false, true}) {
            SCOPED_TRACE(std::string(f.name) + (cascade ? " cascade" : " restrict"));
            TempDir dir;
            WriteLinked(dir.path, f, cascade);
            Table customer, orders;
            for (auto* t : {&customer, &orders}) t->setDatabaseName(dir.path.string());
            customer.setTableName(std::string("CUSTOMER") + f.ext);
            orders.setTableName(std::string("ORDERS") + f.ext);
            customer.open();
            orders.open();
            ASSERT_EQ(customer.cursorProperties().refIntegrity, 1);
            ASSERT_EQ(orders.cursorProperties().refIntegrity, 1);
            const std::string ordersFile = orders.file().fileName();
            const auto before = Snapshot(dir.path);

            struct Case {
                const char* what;
                std::function<void()> change;
                std::string refusal;  // empty: allowed
            };
            const Record abel = customer.file().readRow(0), order = orders.file().readRow(0);
            Record renumbered = abel;
            renumbered[0] = Value::integer(7);
            Record orphan = order;
            orphan[1] = Value::integer(9);
            const std::string why = cascade ? " (cascading to it cannot yet be done as one change)" : "";
            const Case refused[] = {
                {"delete a master with dependents", [&] { customer.postDelete(0, abel); },
                 "Cannot delete: " + ordersFile + " has records that depend on this record." +
                     (cascade && f.format != TableFormat::Paradox7 ? why : "")},
                {"change a master's linking field", [&] { customer.postUpdate(0, abel, renumbered); },
                 "Cannot change NO: " + ordersFile + " has records that depend on this record." + why},
                {"the same through updateRow", [&] { customer.updateRow(0, renumbered); },
                 "Cannot change NO: " + ordersFile + " has records that depend on this record." + why},
                {"a dependent without a master", [&] { orders.postUpdate(0, order, orphan); },
                 "Master record missing: " + customer.file().fileName() + " has no record for CUSTNO of this record."},
                {"a new dependent without a master", [&] { orders.postInsert({Value::integer(102), Value::integer(9)}); },
                 "Master record missing: " + customer.file().fileName() + " has no record for CUSTNO of this record."},
            };
            for (const Case& c : refused) {
                SCOPED_TRACE(c.what);
                EXPECT_EQ(Refusal(c.change), c.refusal);
                EXPECT_EQ(Snapshot(dir.path), before);
            }

            // What keeps every link whole goes through.
            EXPECT_EQ(Refusal([&] { orders.postInsert({Value::integer(102), Value::integer(2)}); }), "");
            EXPECT_EQ(Refusal([&] { orders.postInsert({Value::integer(103), Value::null()}); }), "");  // blank link
            Record baker = customer.file().readRow(1);
            Record renamed = baker;
            renamed[1] = Value::string("Becker");
            EXPECT_EQ(Refusal([&] { customer.postUpdate(1, baker, renamed); }), "");  // not a linking field
            // Customer 2 now has order 102; a new customer without orders can go.
            EXPECT_EQ(Refusal([&] { customer.postInsert({Value::integer(3), Value::string("Cole")}); }), "");
            const std::uint64_t cole = customer.file().rowCount() - 1;
            EXPECT_EQ(Refusal([&] { customer.postDelete(cole, customer.file().readRow(cole)); }), "");
            EXPECT_EQ(customer.file().rowCount(), 2u);
            EXPECT_EQ(orders.file().rowCount(), 4u);
        }
    }
}
