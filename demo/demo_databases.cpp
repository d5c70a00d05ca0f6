#include "demo/demo_databases.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/base/engine_error.h"
#include "engine/opener/table_opener.h"

namespace orvanta::demo {
namespace {

using engine::CheckSpec;
using engine::FieldSpec;
using engine::IndexSpec;
using engine::Record;
using engine::RefIntSpec;
using engine::TableData;
using engine::TableFormat;
using engine::Value;

// A small deterministic generator, so the demo is byte-for-byte the same on every run.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    template <class T, std::size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[next() % N];
    }

private:
    std::uint32_t state_;
};

const char* const kFirst[] = {"Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hugo", "Ida", "Jonas",
                              "Karin", "Lars", "Mia", "Nils", "Olga", "Paul"};
const char* const kLast[] = {"Berg", "Holm", "Lund", "Strand", "Dahl", "Moen", "Bakke", "Haugen", "Vik", "Ruud"};
const char* const kCities[] = {"Oslo", "Bergen", "Aarhus", "Malmö", "Göteborg", "Tampere", "Turku", "Odense"};
const char* const kProducts[] = {"Bolt", "Nut", "Washer", "Hinge", "Bracket", "Spring", "Gasket", "Valve", "Clamp"};

FieldSpec F(const char* name, char type, std::uint16_t size = 0, std::uint8_t decimals = 0)
{
    return FieldSpec{name, type, size, decimals};
}

TableData Table(TableFormat format, const char* name, std::vector<FieldSpec> fields, int keyFields = 0)
{
    TableData t;
    t.definition.format = format;
    t.definition.tableName = name;
    t.definition.fields = std::move(fields);
    t.definition.keyFields = keyFields;
    return t;
}

IndexSpec Index(const char* name, std::vector<std::string> fields, bool caseInsensitive = false)
{
    IndexSpec s;
    s.name = name;
    s.fields = std::move(fields);
    s.caseInsensitive = caseInsensitive;
    return s;
}

IndexSpec Tag(const char* name, const char* field, bool unique = false, bool descending = false)
{
    IndexSpec s;
    s.name = name;
    s.fields = {field};
    s.unique = unique;
    s.descending = descending;
    return s;
}

IndexSpec ExpressionTag(const char* name, const char* expression)
{
    IndexSpec s;
    s.name = name;
    s.expression = expression;
    return s;
}

CheckSpec Check(const char* field, bool required, std::optional<Value> min = {}, std::optional<Value> max = {},
                std::optional<Value> def = {})
{
    CheckSpec c;
    c.field = field;
    c.required = required;
    c.minimum = std::move(min);
    c.maximum = std::move(max);
    c.defaultValue = std::move(def);
    return c;
}

RefIntSpec Link(const char* name, const char* master, std::vector<std::string> childFields, bool cascadeUpdate)
{
    RefIntSpec r;
    r.name = name;
    r.masterTable = master;
    r.childFields = std::move(childFields);
    r.cascadeUpdate = cascadeUpdate;
    return r;
}

std::string Name(Lcg& g) { return std::string(g.pick(kFirst)) + " " + g.pick(kLast); }
std::int64_t Day(int y, int m, int d) { return engine::DayNumber(y, m, d); }

std::string CustomerNote(Lcg& g, int id)
{
    std::string s = "Customer " + std::to_string(id) + " since the early days.";
    int lines = 1 + g.below(6);
    for (int i = 0; i < lines; ++i)
        s += "\r\nCall " + std::string(g.pick(kFirst)) + " about order " + std::to_string(1000 + g.below(9000)) + ".";
    return s;
}

// ---- Paradox tables ----

TableData Countries()
{
    TableData t = Table(TableFormat::Paradox7, "COUNTRY.DB", {F("Code", 'A', 3), F("Name", 'A', 30), F("Phone prefix", 'S')}, 1);
    const struct {
        const char* code;
        const char* name;
        int prefix;
    } rows[] = {{"DEN", "Denmark", 45}, {"FIN", "Finland", 358}, {"ICE", "Iceland", 354}, {"NOR", "Norway", 47},
                {"SWE", "Sweden", 46},  {"GER", "Germany", 49},  {"NLD", "Netherlands", 31}};
    for (const auto& r : rows) t.records.push_back({Value::string(r.code), Value::string(r.name), Value::integer(r.prefix)});
    return t;
}

// Master of the Paradox link; 250 customers with memos. The customer site capped credit lower
// and added an e-mail field.
TableData Customers(bool customerSite)
{
    std::vector<FieldSpec> fields = {F("CustNo", 'I'), F("Name", 'A', 40), F("City", 'A', 30), F("Since", 'D'),
                                     F("Credit", '$'), F("Notes", 'M', 30)};
    if (customerSite) fields.push_back(F("Email", 'A', 60));
    TableData t = Table(TableFormat::Paradox7, "CUSTOMER.DB", fields, 1);
    t.definition.indexes = {Index("ByName", {"Name"}, true), Index("", {"City"})};
    t.definition.checks = {Check("Name", true),
                           Check("Credit", false, Value::dbl(0), Value::dbl(customerSite ? 50000 : 100000), Value::dbl(1000))};
    Lcg g(11);
    for (int id = 1; id <= 250; ++id) {
        Record r = {Value::integer(id), Value::string(Name(g)), Value::string(g.pick(kCities)),
                    Value::date(Day(1995, 1, 1) + g.below(10000)), Value::dbl(g.below(4000000) / 100.0),
                    id % 7 == 0 ? Value::null() : Value::string(CustomerNote(g, id))};
        if (customerSite) r.push_back(id % 3 ? Value::string("c" + std::to_string(id) + "@example.com") : Value::null());
        t.records.push_back(r);
    }
    return t;
}

// Child of CUSTOMER.DB: the development site cascades key changes, the customer site restricts them.
TableData Orders(bool customerSite)
{
    TableData t = Table(TableFormat::Paradox7, "ORDERS.DB",
                        {F("OrderNo", '+'), F("CustNo", 'I'), F("Ordered", 'D'), F("Amount", '$'), F("Shipped", 'L')}, 1);
    t.definition.refInts = {Link("OrderCustomer", "CUSTOMER.DB", {"CustNo"}, !customerSite)};
    t.definition.checks = {Check("CustNo", true), Check("Amount", false, Value::dbl(0))};
    Lcg g(12);
    for (int i = 1; i <= 300; ++i)
        t.records.push_back({Value::integer(i), Value::integer(1 + g.below(250)), Value::date(Day(2020, 1, 1) + g.below(1500)),
                             Value::dbl(g.below(500000) / 100.0), Value::boolean(g.below(4) != 0)});
    return t;
}

// Fields differ in type (Price), size (Name), one removed (Stock) and one added (Weight).
TableData Products(bool customerSite)
{
    std::vector<FieldSpec> fields = customerSite
        ? std::vector<FieldSpec>{F("ProdNo", 'I'), F("Name", 'A', 40), F("Price", 'N'), F("Weight", 'N')}
        : std::vector<FieldSpec>{F("ProdNo", 'I'), F("Name", 'A', 30), F("Price", '$'), F("Stock", 'S')};
    TableData t = Table(TableFormat::Paradox5, "PRODUCTS.DB", fields, 1);
    Lcg g(13);
    for (int i = 1; i <= 40; ++i)
        t.records.push_back({Value::integer(i), Value::string(std::string(g.pick(kProducts)) + " " + std::to_string(i)),
                             Value::dbl(g.below(10000) / 100.0),
                             customerSite ? Value::dbl(g.below(1000) / 10.0) : Value::integer(g.below(500))});
    return t;
}

// The same fields in another order.
TableData Staff(bool customerSite)
{
    std::vector<FieldSpec> fields = {F("StaffNo", 'I'), F("First", 'A', 20), F("Last", 'A', 25), F("Hired", 'D')};
    if (customerSite) std::swap(fields[1], fields[2]);
    TableData t = Table(TableFormat::Paradox7, "STAFF.DB", fields, 1);
    Lcg g(14);
    for (int i = 1; i <= 25; ++i) {
        Value first = Value::string(g.pick(kFirst)), last = Value::string(g.pick(kLast));
        Value hired = Value::date(Day(2005, 1, 1) + g.below(6000));
        if (customerSite) t.records.push_back({Value::integer(i), last, first, hired});
        else t.records.push_back({Value::integer(i), first, last, hired});
    }
    return t;
}

// Field names that differ only in letter case.
TableData Suppliers(bool customerSite)
{
    TableData t = Table(TableFormat::Paradox7, "SUPPLIER.DB",
                        {F("SuppNo", 'I'), F(customerSite ? "Companyname" : "CompanyName", 'A', 40), F("Country", 'A', 3)}, 1);
    const char* const names[] = {"Nordic Steel", "Baltic Parts", "Fjord Tools", "Lakeside Supply", "Polar Fasteners"};
    for (int i = 0; i < 5; ++i) t.records.push_back({Value::integer(i + 1), Value::string(names[i]), Value::string("NOR")});
    return t;
}

// Secondary indexes differ: a case-insensitive composite index at the customer site, a plain
// one on the date at the development site.
TableData Invoices(bool customerSite)
{
    TableData t = Table(TableFormat::Paradox7, "INVOICE.DB",
                        {F("InvNo", 'I'), F("CustNo", 'I'), F("Issued", 'D'), F("Total", '$'), F("Ref", 'A', 20)}, 1);
    if (customerSite)
        t.definition.indexes = {Index("CustRef", {"CustNo", "Ref"}, true)};
    else
        t.definition.indexes = {Index("", {"Issued"}), Index("ByRef", {"Ref"})};
    Lcg g(15);
    for (int i = 1; i <= 60; ++i)
        t.records.push_back({Value::integer(i), Value::integer(1 + g.below(250)), Value::date(Day(2022, 1, 1) + g.below(700)),
                             Value::dbl(g.below(200000) / 100.0), Value::string("INV-" + std::to_string(5000 + i))});
    return t;
}

TableData Audit()
{
    TableData t = Table(TableFormat::Paradox7, "AUDIT.DB", {F("Entry", '+'), F("At", '@'), F("Who", 'A', 20), F("What", 'M', 10)}, 1);
    Lcg g(16);
    for (int i = 1; i <= 30; ++i)
        t.records.push_back({Value::integer(i), Value::dateTime((Day(2024, 3, 1) + g.below(90)) * engine::kMsPerDay + g.below(86400) * 1000.0),
                             Value::string(g.pick(kFirst)), Value::string("Changed record " + std::to_string(g.below(300)))});
    return t;
}

TableData Legacy()
{
    TableData t = Table(TableFormat::Paradox4, "LEGACY.DB", {F("Code", 'A', 8), F("Text", 'A', 60)}, 1);
    for (int i = 1; i <= 12; ++i)
        t.records.push_back({Value::string("L" + std::to_string(100 + i)), Value::string("Imported from the old system")});
    return t;
}

// ---- dBASE tables ----

TableData Stock()
{
    TableData t = Table(TableFormat::DBase4, "stock.dbf",
                        {F("ITEM", 'C', 20), F("QTY", 'N', 6), F("PRICE", 'N', 9, 2), F("COUNTED", 'D'), F("REMARKS", 'M')});
    t.definition.indexes = {Tag("ITEM", "ITEM"), ExpressionTag("UITEM", "UPPER(ITEM)")};
    Lcg g(21);
    for (int i = 1; i <= 150; ++i)
        t.records.push_back({Value::string(std::string(g.pick(kProducts)) + "-" + std::to_string(i)), Value::integer(g.below(1000)),
                             Value::dbl(g.below(100000) / 100.0), Value::date(Day(2023, 1, 1) + g.below(365)),
                             i % 4 ? Value::string("Shelf " + std::to_string(g.below(40)) + ", checked by " + g.pick(kFirst))
                                   : Value::null()});
    return t;
}

// Field sizes, types and tags differ.
TableData Parts(bool customerSite)
{
    TableData t = Table(TableFormat::DBase4, "parts.dbf",
                        customerSite ? std::vector<FieldSpec>{F("PARTNO", 'C', 10), F("DESCR", 'C', 40), F("QTY", 'N', 8, 2),
                                                              F("ACTIVE", 'L')}
                                     : std::vector<FieldSpec>{F("PARTNO", 'C', 10), F("DESCR", 'C', 30), F("QTY", 'N', 5)});
    t.definition.indexes = customerSite
        ? std::vector<IndexSpec>{Tag("PARTNO", "PARTNO", true), ExpressionTag("DESCR", "UPPER(DESCR)")}
        : std::vector<IndexSpec>{Tag("PARTNO", "PARTNO")};
    Lcg g(22);
    for (int i = 1; i <= 80; ++i) {
        Record r = {Value::string("P" + std::to_string(10000 + i)), Value::string(std::string(g.pick(kProducts)) + " part"),
                    Value::integer(g.below(9999))};
        if (customerSite) r.push_back(Value::boolean(i % 5 != 0));
        t.records.push_back(r);
    }
    return t;
}

// Level 7: validity checks differ (a required field and a minimum only at the customer site).
TableData Events(bool customerSite)
{
    TableData t = Table(TableFormat::DBase7, "events.dbf",
                        {F("EventId", '+'), F("Title", 'C', 50), F("Starts", '@'), F("Seats", 'I'), F("Fee", 'N', 8, 2)});
    t.definition.indexes = {Tag("EVENTID", "EventId", true)};
    t.definition.checks = {Check("Seats", false, Value::integer(1), Value::integer(500), Value::integer(20))};
    if (customerSite) {
        t.definition.checks.push_back(Check("Title", true));
        t.definition.checks.push_back(Check("Fee", false, Value::integer(0)));
    }
    Lcg g(23);
    for (int i = 1; i <= 40; ++i)
        t.records.push_back({Value::null(), Value::string("Workshop " + std::to_string(i)),
                             Value::dateTime((Day(2025, 1, 1) + g.below(365)) * engine::kMsPerDay + 9 * 3600000.0),
                             Value::integer(10 + g.below(200)), Value::dbl(g.below(50000) / 100.0)});
    return t;
}

// Level 7 with a mixed-case field name whose case differs between the sites.
TableData Contacts(bool customerSite)
{
    TableData t = Table(TableFormat::DBase7, "contacts.dbf",
                        {F("Id", 'I'), F("Full Name", 'C', 40), F(customerSite ? "PHONE" : "Phone", 'C', 20)});
    Lcg g(24);
    for (int i = 1; i <= 30; ++i)
        t.records.push_back({Value::integer(i), Value::string(Name(g)), Value::string("+47 " + std::to_string(20000000 + g.below(79999999)))});
    return t;
}

// A level-7 master and child with a dBASE integrity rule, the same on both sides.
std::vector<TableData> Regions()
{
    TableData regions = Table(TableFormat::DBase7, "regions.dbf", {F("RegionId", 'I'), F("Name", 'C', 30)});
    TableData branches = Table(TableFormat::DBase7, "branches.dbf", {F("BranchId", 'I'), F("RegionId", 'I'), F("City", 'C', 30)});
    RefIntSpec link = Link("BranchRegion", "regions.dbf", {"RegionId"}, true);
    link.masterFields = {"RegionId"};
    link.cascadeDelete = true;
    branches.definition.refInts = {link};
    const char* const names[] = {"North", "South", "East", "West"};
    for (int i = 0; i < 4; ++i) regions.records.push_back({Value::integer(i + 1), Value::string(names[i])});
    for (int i = 0; i < 8; ++i)
        branches.records.push_back({Value::integer(i + 1), Value::integer(i % 4 + 1), Value::string(kCities[i])});
    return {regions, branches};
}

TableData Archive()
{
    TableData t = Table(TableFormat::DBase3, "archive.dbf", {F("YEAR", 'N', 4), F("SUMMARY", 'C', 80), F("DETAILS", 'M')});
    for (int y = 2010; y <= 2019; ++y)
        t.records.push_back({Value::integer(y), Value::string("Closed books for " + std::to_string(y)),
                             Value::string("Archived at the customer site.\r\nNo open items.")});
    return t;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw engine::EngineError::io("Writing the file", errno, path);
}

}  // namespace

std::vector<TableData> DevTables()
{
    std::vector<TableData> t = {Countries(), Customers(false), Orders(false), Products(false), Staff(false),
                                Suppliers(false), Invoices(false), Audit(), Stock(), Parts(false), Events(false),
                                Contacts(false)};
    for (auto& r : Regions()) t.push_back(std::move(r));
    return t;
}

std::vector<TableData> CustomerTables()
{
    std::vector<TableData> t = {Countries(), Customers(true), Orders(true), Products(true), Staff(true),
                                Suppliers(true), Invoices(true), Legacy(), Stock(), Parts(true), Events(true),
                                Contacts(true), Archive()};
    for (auto& r : Regions()) t.push_back(std::move(r));
    return t;
}

void WriteDemo(const std::string& directory)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::absolute(directory, ec);
    if (ec) throw engine::EngineError::io("Resolving the directory", ec.value(), directory);
    root = root.lexically_normal();
    if (root.has_filename() == false) root = root.parent_path();
    const std::string dev = (root / "dev").string(), customer = (root / "customer").string();
    engine::WriteTables(dev, DevTables());
    engine::WriteTables(customer, CustomerTables());
    WriteText((root / "engine.conf").string(), "; Aliases of the Orvanta demo databases.\n[Dev]\nDRIVER=STANDARD\nPATH=" + dev +
                                                   "\n\n[Customer]\nDRIVER=STANDARD\nPATH=" + customer + "\n");
    WriteText((root / "notes.rtf").string(), NotesRtf());
}

}  // namespace orvanta::demo
