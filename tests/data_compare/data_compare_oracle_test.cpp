// The comparison's counts checked against independent readers of the same writer-built pairs:
// python3-dbfread for dBASE, pxlib for Paradox. Each reads both copies on its own and the counts
// are worked out here from what it read, so neither our reader nor our matching is trusted.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "compare/data/data_compare.h"
#include "engine/storage/file_source.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/data_compare/pair_fixture.h"

#ifdef ORVANTA_HAVE_PXLIB
#include "tests/support/pxlib_rows.h"
#endif

using namespace orvanta;
using namespace orvanta::engine;

namespace {

// The four tallies a comparison yields. The defaulted == lets EXPECT_EQ compare whole results, and
// operator<< prints them when they differ.
struct Counts {
    std::uint64_t onlyA = 0, onlyB = 0, changed = 0, same = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Counts& c)
{
    return o << "onlyA " << c.onlyA << " onlyB " << c.onlyB << " changed " << c.changed << " same " << c.same;
}

// Each key of A counts as onlyA if B lacks it, same if the rows are equal and changed otherwise.
// Keys of B missing from A then count as onlyB. Any row type with == works, so dbfread tuples and
// pxlib rows share this counter.
template <typename Row>
Counts CountByKey(const std::map<long, Row>& a, const std::map<long, Row>& b)
{
    Counts c;
    for (const auto& [k, row] : a) {
        auto it = b.find(k);
        if (it == b.end()) ++c.onlyA;
        else if (it->second == row) ++c.same;
        else ++c.changed;
    }
    for (const auto& [k, row] : b) c.onlyB += a.count(k) == 0;
    return c;
}

// Both copies are opened from their folders and compared with default options. With no key given,
// records are matched by the table's key, as in the CLI test's "primary key of A". The IDs are
// unique, so any duplicate key would be an error here.
Counts Ours(const std::string& dirA, const std::string& dirB, const std::string& table)
{
    auto a = OpenTableFile(std::make_shared<DirectorySource>(dirA), table);
    auto b = OpenTableFile(std::make_shared<DirectorySource>(dirB), table);
    compare::data::CollectingSink sink;
    const auto r = compare::data::CompareTableData(*a, *b, compare::data::CompareOptions{}, sink);
    EXPECT_EQ(r.counts.duplicateKeys, 0u);
    return {r.counts.onlyInA, r.counts.onlyInB, r.counts.changed, r.counts.same};
}

// A pair of 2,000 records where B drifts in every way; `shuffle` scatters B's physical order.
void MakeRecords(std::vector<Record>& a, std::vector<Record>& b, bool decimalIds)
{
    auto id = [&](long v) { return decimalIds ? Value::decimal(std::to_string(v)) : Value::integer(v); };
    for (long i = 0; i < 2000; ++i) {
        const std::string name = "n" + std::to_string(i * 37 % 1000);
        a.push_back({id(i), Value::string(name), Value::integer(i % 50)});
        // The multiples of 41 from 0 to 1968 are 49 IDs left out of B, so B keeps 1951 of A's
        // 2000.
        if (i % 41 == 0) continue;                       // removed in B
        // Of the kept IDs, 45 multiples of 43 get Qty 99, which no i % 50 can equal. Another 41
        // multiples of 47 get a name ending in "x". No kept ID is a multiple of both, so 86 are
        // changed and 1865 are the same.
        const long qty = i % 43 == 0 ? 99 : i % 50;      // changed in B
        const std::string bname = i % 47 == 0 ? name + "x" : name;
        b.push_back({id(i), Value::string(bname), Value::integer(qty)});
    }
    // 25 IDs (5000 to 5024) exist only in B, bringing B to 1976 records.
    for (long i = 5000; i < 5025; ++i) b.push_back({id(i), Value::string("new"), Value::integer(1)});
    // Swapping each position with a fixed index-derived one scrambles B's physical order, so
    // matching by key cannot depend on record order.
    for (std::size_t i = 0; i < b.size(); ++i) std::swap(b[i], b[(i * 7919) % b.size()]);
}

// Exit status 0 from importing the module means python3 can load dbfread. Otherwise the dBASE test
// skips instead of failing.
bool HaveDbfread() { return std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0; }

// Prints ID, repr(name) and qty separated by tabs. repr adds quotes around the name, but both
// copies are read the same way, so equality between them is unaffected.
const char* kDbfreadRows = R"PY(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='cp1252'):
    v = list(r.values())
    print(int(v[0]), repr(v[1]), int(v[2]), sep='\t')
)PY";

// The script reaches python through an environment variable instead of being spliced into the
// shell command. Lines without three parsed fields are dropped, and rows are keyed by ID. A
// nonzero status from pclose fails the test.
std::map<long, std::tuple<std::string, long>> DbfreadRows(const std::string& path)
{
    std::map<long, std::tuple<std::string, long>> rows;
    const std::string cmd = "/usr/bin/python3 -c \"$ORVANTA_DC_SCRIPT\" '" + path + "'";
    ::setenv("ORVANTA_DC_SCRIPT", kDbfreadRows, 1);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return rows;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        long key = 0, qty = 0;
        char name[256] = {};
        if (std::sscanf(line, "%ld\t%255[^\t]\t%ld", &key, name, &qty) == 3) rows[key] = {name, qty};
    }
    EXPECT_EQ(::pclose(p), 0);
    return rows;
}

}  // namespace

// dBASE IV copies with a unique tag on ID. The counts are worked out from dbfread's reading of
// each file and must equal the comparison's counts.
TEST(DataCompareOracle, DbfreadAgreesOnADbasePairWithAUniqueTag)
{
    if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
    fixtures::PairDirs dirs;
    TableData a, b;
    for (TableData* t : {&a, &b}) {
        t->definition.format = TableFormat::DBase4;
        t->definition.tableName = "ITEMS.DBF";
        t->definition.fields = {{"ID", 'N', 8}, {"NAME", 'C', 10}, {"QTY", 'N', 4}};
        IndexSpec tag;
        tag.name = "ID";
        tag.fields = {"ID"};
        tag.unique = true;
        t->definition.indexes = {tag};
    }
    MakeRecords(a.records, b.records, true);
    WriteTables(dirs.a(), {a});
    WriteTables(dirs.b(), {b});
    const Counts theirs = CountByKey(DbfreadRows(dirs.a() + "/ITEMS.DBF"), DbfreadRows(dirs.b() + "/ITEMS.DBF"));
    // dbfread read all 2000 of A's records, because each A record falls into exactly one of these
    // three tallies.
    EXPECT_EQ(theirs.onlyA + theirs.changed + theirs.same, 2000u);  // dbfread saw every record
    EXPECT_EQ(Ours(dirs.a(), dirs.b(), "ITEMS.DBF"), theirs);
}

#ifdef ORVANTA_HAVE_PXLIB
namespace {

using PxRow = std::tuple<long, std::string, long>;

// The records in the order pxlib reads them.
std::vector<PxRow> PxlibRows(const std::string& path)
{
    // The offsets follow the field layout: ID as 4 bytes at 0, Name as 10 bytes at 4, Qty as 2
    // bytes at 14.
    std::vector<PxRow> rows;
    test::ForEachPxlibRecord(path, [&](pxdoc_t* doc, char* record) {
        long id = 0;
        short qty = 0;
        PX_get_data_long(doc, record, 4, &id);
        const std::string name = test::PxlibAlpha(doc, record + 4, 10);
        PX_get_data_short(doc, record + 14, 2, &qty);
        rows.emplace_back(id, name, qty);
    });
    return rows;
}

}  // namespace

// With a key, records are matched by ID. With no key, the comparison pairs records by position,
// and that is how the expected counts are worked out here. Because B is shuffled, most positions
// then count as changed.
TEST(DataCompareOracle, PxlibAgreesOnKeyedAndUnkeyedParadoxPairs)
{
    for (int keyFields : {1, 0}) {
        SCOPED_TRACE(keyFields ? "keyed" : "unkeyed, by position");
        fixtures::PairDirs dirs;
        TableData a, b;
        for (TableData* t : {&a, &b}) {
            t->definition.tableName = "ITEMS.DB";
            t->definition.fields = {{"ID", 'I'}, {"Name", 'A', 10}, {"Qty", 'S'}};
            t->definition.keyFields = keyFields;
        }
        MakeRecords(a.records, b.records, false);
        WriteTables(dirs.a(), {a});
        WriteTables(dirs.b(), {b});
        const auto ra = PxlibRows(dirs.a() + "/ITEMS.DB"), rb = PxlibRows(dirs.b() + "/ITEMS.DB");
        ASSERT_EQ(ra.size(), a.records.size());
        // The size checks confirm pxlib read every written record before any counts are compared.
        ASSERT_EQ(rb.size(), b.records.size());
        Counts theirs;
        if (keyFields) {
            std::map<long, PxRow> ma, mb;
            for (const auto& r : ra) ma[std::get<0>(r)] = r;
            for (const auto& r : rb) mb[std::get<0>(r)] = r;
            theirs = CountByKey(ma, mb);
        } else {
            // A has 2000 records and B 1976, so positions 1976 to 1999 count as onlyA, and onlyB
            // stays 0 here.
            for (std::size_t i = 0; i < std::max(ra.size(), rb.size()); ++i) {
                if (i >= rb.size()) ++theirs.onlyA;
                else if (i >= ra.size()) ++theirs.onlyB;
                else if (ra[i] == rb[i]) ++theirs.same;
                else ++theirs.changed;
            }
        }
        EXPECT_EQ(Ours(dirs.a(), dirs.b(), "ITEMS.DB"), theirs);
    }
}
#endif
