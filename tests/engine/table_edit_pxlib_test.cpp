// Changes to a keyed Paradox table with a secondary index, read back by our reader and by pxlib
// (an independent reader): the records are there, in key order, and the counts agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/table.h"
#include "engine/table_definition.h"

extern "C" {  // paradox.h has no C++ guard
#include <paradox.h>
}

using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

std::vector<std::pair<long, std::string>> PxlibRows(const fs::path& db)
{
    std::vector<std::pair<long, std::string>> out;
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, db.c_str()) != 0) {
        PX_delete(doc);
        ADD_FAILURE() << "pxlib cannot open " << db;
        return out;
    }
    std::vector<char> buf(static_cast<std::size_t>(PX_get_recordsize(doc)));
    for (int r = 0; r < PX_get_num_records(doc); ++r) {
        if (!PX_get_record(doc, r, buf.data())) continue;
        long id = 0;
        char* name = nullptr;
        PX_get_data_long(doc, buf.data(), 4, &id);
        std::string text;
        if (PX_get_data_alpha(doc, buf.data() + 4, 10, &name) > 0 && name) {
            text = name;
            doc->free(doc, name);
        }
        out.emplace_back(id, text);
    }
    PX_close(doc);
    PX_delete(doc);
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
