// Changes to a keyed Paradox table with a secondary index, read back by our reader and by pxlib
// (an independent reader): the records are there, in key order, and the counts agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/support/pxlib_rows.h"

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

std::vector<std::pair<long, std::string>> PxlibRows(const fs::path& db)
{
    std::vector<std::pair<long, std::string>> out;
    orvanta::test::ForEachPxlibRecord(db.string(), [&](pxdoc_t* doc, char* record) {
        long id = 0;
        PX_get_data_long(doc, record, 4, &id);
        out.emplace_back(id, orvanta::test::PxlibAlpha(doc, record + 4, 10));
    });
    return out;
}

}  // namespace

TEST(TableEditParadox, KeyedTableWithSecondaryIndexReadsBackEverywhere)
{
    char tmpl[] = "/tmp/orvanta-pxedit-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = "PEOPLE.DB";
    t.definition.fields = {{"ID", 'I', 4, 0}, {"NAME", 'A', 10, 0}};
    t.definition.keyFields = 1;
    IndexSpec byName;
    byName.name = "ByName";
    byName.fields = {"NAME"};
    byName.caseInsensitive = true;
    t.definition.indexes = {byName};
    for (int i : {10, 20, 30}) t.records.push_back({Value::integer(i), Value::string("n" + std::to_string(i))});
    WriteTables(dir.string(), {t});

    Table table;
    table.setDatabaseName(dir.string());
    table.setTableName("people.db");
    table.open();
    ASSERT_EQ(table.editRefusal(), "");
    table.insertRow({Value::integer(15), Value::string("fifteen")});       // lands between 10 and 20
    Record r = table.file().readRow(3);                                      // ID 30
    r[0] = Value::integer(5);                                                // the key moves it first
    table.updateRow(3, r);
    table.deleteRow(2);                                                      // after the move: ID 15
    try {
        table.insertRow({Value::integer(20), Value::string("dup")});
        ADD_FAILURE() << "duplicate key accepted";
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "Key violation: another record already has ID = 20 (primary key) in PEOPLE.DB");
    }

    std::vector<std::pair<long, std::string>> ours;
    for (table.first(); !table.eof(); table.next())
        ours.emplace_back(std::stol(table.fieldText(0)), table.fieldText(1));
    std::vector<std::pair<long, std::string>> expected{{5, "n30"}, {10, "n10"}, {20, "n20"}};
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(PxlibRows(dir / "PEOPLE.DB"), expected);
    ASSERT_EQ(table.indexDefs().size(), 2u);  // the primary index and ByName survive
    EXPECT_EQ(table.indexDefs()[1].name, "ByName");
    fs::remove_all(dir);
}
