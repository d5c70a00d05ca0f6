#pragma once
// Two tables joined by a referential integrity link, written by the engine's writer: CUSTOMER
// (NO, NAME) is the master of ORDERS (ONO, CUSTNO) through CUSTNO -> NO. Customers 1 "Abel" and
// 2 "Baker"; orders 100 and 101 of customer 1. Paradox 7 (.DB, keyed on the first field) or
// dBASE 7 (.DBF), the levels that keep links.
#include <filesystem>
#include <string>

#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

namespace orvanta::test {

inline void WriteCustomersAndOrders(const std::filesystem::path& dir, bool paradox, bool cascadeUpdate,
                                    bool cascadeDelete, int nameWidth = 12)
{
    using namespace orvanta::engine;
    const std::string ext = paradox ? ".DB" : ".DBF";
    TableData customer, orders;
    customer.definition.format = orders.definition.format = paradox ? TableFormat::Paradox7 : TableFormat::DBase7;
    customer.definition.tableName = "CUSTOMER" + ext;
    orders.definition.tableName = "ORDERS" + ext;
    customer.definition.fields = {{"NO", 'I', 4, 0}, {"NAME", paradox ? 'A' : 'C', nameWidth, 0}};
    orders.definition.fields = {{"ONO", 'I', 4, 0}, {"CUSTNO", 'I', 4, 0}};
    if (paradox) customer.definition.keyFields = orders.definition.keyFields = 1;
    RefIntSpec link;
    link.name = "CustOrders";
    link.masterTable = customer.definition.tableName;
    link.childFields = {"CUSTNO"};
    link.masterFields = {"NO"};
    link.cascadeUpdate = cascadeUpdate;
    link.cascadeDelete = cascadeDelete;
    orders.definition.refInts = {link};
    customer.records = {{Value::integer(1), Value::string("Abel")}, {Value::integer(2), Value::string("Baker")}};
    orders.records = {{Value::integer(100), Value::integer(1)}, {Value::integer(101), Value::integer(1)}};
    WriteTables(dir.string(), {customer, orders});
}

}  // namespace orvanta::test
