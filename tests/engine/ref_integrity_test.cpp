// Referential integrity as stored, enforced on every change made through a table: Paradox .VAL
// links and dBASE level-7 links, restrict rules, dependents that must match a master, and cascades
// made as one journaled change across the tables. A refused change writes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "engine/base/engine_error.h"
#include "engine/storage/pager.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/support/linked_tables.h"
#include "tests/support/refusal.h"
#include "tests/support/temp_dir.h"

#ifdef ORVANTA_HAVE_PXLIB
extern "C" {  // paradox.h has no C++ guard
#include <paradox.h>
}
#endif

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

using orvanta::test::TempDir;

struct Format {
    const char* name;
    TableFormat format;
    const char* ext;
};

// The linked pair (tests/support/linked_tables.h); Paradox keeps no delete rule.
void WriteLinked(const fs::path& dir, const Format& f, bool cascade)
{
    const bool paradox = f.format == TableFormat::Paradox7;
    orvanta::test::WriteCustomersAndOrders(dir, paradox, cascade, cascade && !paradox);
}

const Format kFormats[] = {{"Paradox 7", TableFormat::Paradox7, ".DB"}, {"dBASE 7", TableFormat::DBase7, ".DBF"}};

using orvanta::test::Refusal;

}  // namespace

TEST(RefIntegrity, RulesAsStoredRefuseWhatWouldBreakALink)
{
    for (const Format& f : kFormats) {
        for (bool cascade : {false, true}) {
            if (cascade && f.format != TableFormat::Paradox7) continue;  // dBASE cascades: see below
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
            const auto before = orvanta::test::DirectoryBytes(dir.path);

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
            // Paradox keeps no delete rule: a master with dependents is never deleted.
            std::vector<Case> refused = {
                {"delete a master with dependents", [&] { customer.postDelete(0, abel); },
                 "Cannot delete: " + ordersFile + " has records that depend on this record."},
                {"a dependent without a master", [&] { orders.postUpdate(0, order, orphan); },
                 "Master record missing: " + customer.file().fileName() + " has no record for CUSTNO of this record."},
                {"a new dependent without a master", [&] { orders.postInsert({Value::integer(102), Value::integer(9)}); },
                 "Master record missing: " + customer.file().fileName() + " has no record for CUSTNO of this record."},
            };
            if (!cascade) {
                refused.push_back({"change a master's linking field", [&] { customer.postUpdate(0, abel, renumbered); },
                                   "Cannot change NO: " + ordersFile + " has records that depend on this record."});
                refused.push_back({"the same through updateRow", [&] { customer.updateRow(0, renumbered); },
                                   "Cannot change NO: " + ordersFile + " has records that depend on this record."});
            }
            for (const Case& c : refused) {
                SCOPED_TRACE(c.what);
                EXPECT_EQ(Refusal(c.change), c.refusal);
                EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), before);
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

namespace {

// The orders' CUSTNO values in record order.
std::vector<std::int64_t> CustomerNumbersOfOrders(const fs::path& dir, const Format& f)
{
    Table orders;
    orders.setDatabaseName(dir.string());
    orders.setTableName(std::string("ORDERS") + f.ext);
    orders.open();
    std::vector<std::int64_t> out;
    for (std::uint64_t r = 0; r < orders.file().rowCount(); ++r) out.push_back(orders.file().readRow(r)[1].i);
    return out;
}

// The same values as another program reads them (pxlib for Paradox); nullopt when no such reader
// is installed or reads the format.
std::optional<std::vector<std::int64_t>> CustomerNumbersByAnotherReader(const fs::path& dir, const Format& f)
{
    if (f.format == TableFormat::Paradox7) {
        std::vector<std::int64_t> out;
#ifdef ORVANTA_HAVE_PXLIB
        pxdoc_t* doc = PX_new();
        if (PX_open_file(doc, (dir / "ORDERS.DB").c_str()) != 0) {
            PX_delete(doc);
            ADD_FAILURE() << "pxlib cannot open ORDERS.DB";
            return out;
        }
        std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(doc)));
        for (int i = 0; i < PX_get_num_records(doc); ++i) {
            long value = 0;
            if (!PX_get_record(doc, i, buf.data()) || PX_get_data_long(doc, buf.data() + 4, 4, &value) <= 0)
                ADD_FAILURE() << "pxlib cannot read record " << i;
            out.push_back(value);
        }
        PX_close(doc);
        PX_delete(doc);
        return out;
#else
        return std::nullopt;
#endif
    }
    // Links live in level-7 dBASE tables only, which neither dbfread nor Perl XBase reads.
    return std::nullopt;
}

}  // namespace

// Under Cascade a master's new number reaches its orders, and (dBASE, which keeps a delete rule)
// deleting a master deletes its orders: in one change of both tables.
TEST(RefIntegrity, CascadesChangeEveryLinkedTableAsOne)
{
    struct Case {
        const char* what;
        Format format;
        bool erase;
        std::vector<std::int64_t> orders;  // CUSTNO of each order afterwards
    };
    const Case cases[] = {
        {"Paradox 7: new number", kFormats[0], false, {7, 7}},
        {"dBASE 7: new number", kFormats[1], false, {7, 7}},
        {"dBASE 7: delete", kFormats[1], true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteLinked(dir.path, c.format, true);
        {
            Table orders;
            orders.setDatabaseName(dir.path.string());
            orders.setTableName(std::string("ORDERS") + c.format.ext);
            orders.open();
            orders.postInsert({Value::integer(102), Value::integer(2)});  // customer 2's order stays
        }
        Table customer;
        customer.setDatabaseName(dir.path.string());
        customer.setTableName(std::string("CUSTOMER") + c.format.ext);
        customer.open();
        const Record abel = customer.file().readRow(0);
        if (c.erase) {
            ASSERT_EQ(Refusal([&] { customer.postDelete(0, abel); }), "");
        } else {
            Record renumbered = abel;
            renumbered[0] = Value::integer(7);
            ASSERT_EQ(Refusal([&] { customer.postUpdate(0, abel, renumbered); }), "");
        }
        std::vector<std::int64_t> want = c.orders;
        want.push_back(2);
        std::vector<std::int64_t> got = CustomerNumbersOfOrders(dir.path, c.format);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        if (auto theirs = CustomerNumbersByAnotherReader(dir.path, c.format)) {
            std::sort(theirs->begin(), theirs->end());
            EXPECT_EQ(*theirs, want) << "as another reader reads ORDERS";
        }
        for (const auto& [file, bytes] : orvanta::test::DirectoryBytes(dir.path))
            EXPECT_EQ(file.find(".ojr"), std::string::npos) << "journal left behind: " << file;
    }
}

// A cascade that cannot finish changes nothing: here the orders table is held by another change,
// so the customer's new number, already made in the change, is dropped with it.
TEST(RefIntegrity, ACascadeThatCannotFinishWritesNothing)
{
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        WriteLinked(dir.path, f, true);
        Table customer;
        customer.setDatabaseName(dir.path.string());
        customer.setTableName(std::string("CUSTOMER") + f.ext);
        customer.open();
        const Record abel = customer.file().readRow(0);
        Record renumbered = abel;
        renumbered[0] = Value::integer(7);
        const auto before = orvanta::test::DirectoryBytes(dir.path);
        {
            Pager other(dir.path.string());
            other.attach(std::string("ORDERS") + f.ext, 512, true);
            const std::string why = Refusal([&] { customer.postUpdate(0, abel, renumbered); });
            EXPECT_NE(why.find("in use"), std::string::npos) << why;
        }
        EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), before);
    }
}

// Killed after the first table's pages went to disk and before the second's: the journal puts
// the first back when the tables are next opened, so both are as before.
TEST(RefIntegrity, ACascadeKilledHalfwayIsUndoneOnTheNextOpen)
{
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        WriteLinked(dir.path, f, true);
        const auto before = orvanta::test::DirectoryBytes(dir.path);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SetPagerStepHookForTests(+[](int step) {
                if (step == 2) ::_exit(0);
            });
            try {
                Table customer;
                customer.setDatabaseName(dir.path.string());
                customer.setTableName(std::string("CUSTOMER") + f.ext);
                customer.open();
                const Record abel = customer.file().readRow(0);
                Record renumbered = abel;
                renumbered[0] = Value::integer(7);
                customer.postUpdate(0, abel, renumbered);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(1);  // the commit was not stopped
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not stop inside the commit";
        EXPECT_NE(orvanta::test::DirectoryBytes(dir.path), before);  // torn: the journal and the first table's pages
        Table customer;
        customer.setDatabaseName(dir.path.string());
        customer.setTableName(std::string("CUSTOMER") + f.ext);
        customer.open();
        EXPECT_EQ(orvanta::test::DirectoryBytes(dir.path), before);
        EXPECT_EQ(CustomerNumbersOfOrders(dir.path, f), (std::vector<std::int64_t>{1, 1}));
    }
}
