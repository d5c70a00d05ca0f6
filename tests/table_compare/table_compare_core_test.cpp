// The comparison grids and detail rows built from structures held in memory: matching, marking
// and the grid shapes, without reading any file.
#include <gtest/gtest.h>

#include "compare/core/detail_rows.h"
#include "compare/core/table_compare.h"

using namespace orvanta;
using namespace orvanta::compare;
using structure::Grid;
using structure::GridRow;
using Rows = std::vector<GridRow>;

namespace {

// Builds one field description; keyField is derived from pk, so the two flags always agree. The
// tests trace the numeric type codes used below into the signatures: 14 shows as AutoInc, 3 as
// Integer and 1 as String.
structure::FieldInfo Field(std::string name, std::uint16_t type, std::uint16_t size, int position,
                           bool required = false, structure::PrimaryKey pk = structure::PrimaryKey::None)
{
    structure::FieldInfo f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    f.position = position;
    f.required = required;
    f.primaryKey = pk;
    f.keyField = pk != structure::PrimaryKey::None;
    return f;
}

// Builds one referential-integrity constraint: fieldCount comes from mine alone, and both
// field-number lists are copied position by position into the fixed arrays.
structure::RefIntInfo Link(std::string name, std::int32_t kind, std::string other, std::int32_t modify,
                           std::int32_t del, std::vector<std::uint16_t> mine, std::vector<std::uint16_t> theirs)
{
    structure::RefIntInfo r;
    r.name = std::move(name);
    r.kind = kind;
    r.otherTablePath = std::move(other);
    r.modifyRule = modify;
    r.deleteRule = del;
    r.fieldCount = static_cast<std::uint16_t>(mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) r.thisFields[i] = mine[i];
    for (std::size_t i = 0; i < theirs.size(); ++i) r.otherFields[i] = theirs[i];
    return r;
}

// Turns key and signature pairs into the two parallel lists a comparison reads, keeping the given
// order, which decides the order of A's rows and of B's unmatched rows in a grid.
KeyedItems Items(std::vector<std::pair<std::string, std::string>> keySig)
{
    KeyedItems k;
    for (auto& [key, sig] : keySig) {
        k.keys.push_back(key);
        k.signatures.push_back(sig);
    }
    return k;
}

// ORDERS as it stands in A: a two-field key, a secondary index, a link and a check.
structure::TableStructure OrdersA()
{
    structure::TableStructure s;
    s.databaseName = "DB1";
    s.tableName = "ORDERS.DB";
    // Positions are 0-based, while the check and the link below name fields by 1-based number, so
    // number 2 is Cust.
    s.fields = {Field("ID", 14, 0, 0, false, structure::PrimaryKey::Yes), Field("Cust", 3, 0, 1, true),
                Field("Note", 1, 40, 2)};
    // The option bits, as the tests decode them: 1 Primary, 2 Unique, 4 Descending, 8
    // Case-Insensitive, 16 Expression.
    s.indices = {{"", "ID", 1 | 2}, {"ByCust", "Cust", 8}};
    // Kind 1 reads as Dependent, modify rule 1 as Cascade and delete rule 0 as Restrict; this
    // side's fields are numbers 2 and 1, the other table's 1 and 3.
    s.constraints = {Link("toCust", 1, "C:\\data\\dev\\CUST.DB", 1, 0, {2, 1}, {1, 3})};
    structure::ValCheckInfo v;
    v.fieldNumber = 2;
    v.required = true;
    v.hasMinimum = true;
    // Only the first element of the stored minimum is set; the check's signature further down
    // carries it as the first of 256 dumped numbers, all the others 0.
    v.minimum[0] = 5;
    s.checks = {v};
    return s;
}

}  // namespace

TEST(TableCompareKeys, KeysAndSignaturesOfEachCategory)
{
    const auto a = OrdersA();
    // CollectSideLists produces one key list and one signature list per category, each in the
    // order the structure holds its items.
    const SideLists lists = CollectSideLists(a);

    EXPECT_EQ(lists.fields.keys, (std::vector<std::string>{"ID", "Cust", "Note"}));
    // A field signature is the name, the type name and the size, with Required appended only for a
    // required field.
    EXPECT_EQ(lists.fields.signatures,
              (std::vector<std::string>{"ID, AutoInc, 0", "Cust, Integer, 0, Required", "Note, String, 40"}));

    // The unnamed primary index is keyed as <primary>; an index signature is its name, its field
    // list and the words of its options.
    EXPECT_EQ(lists.indices.keys, (std::vector<std::string>{"<primary>", "ByCust"}));
    EXPECT_EQ(lists.indices.signatures, (std::vector<std::string>{"IDPrimary Unique", "ByCustCust Case-Insensitive"}));

    // The constraint's own name stays out of its signature; the other table is cut to its file
    // name and only the first field of each list counts.
    EXPECT_EQ(lists.refInts.keys, (std::vector<std::string>{"toCust"}));
    // Traced: Dependent, then CUST.DB, Cascade and Restrict, then Cust for this side's first field
    // number 2, and 1 for the other side's first field number.
    EXPECT_EQ(lists.refInts.signatures, (std::vector<std::string>{"DependentCUST.DBCascadeRestrictCust1"}));

    // A check is keyed by the name of the field its 1-based number points at.
    ASSERT_EQ(lists.valChecks.keys, (std::vector<std::string>{"Cust"}));
    std::string dump;
    // The expected signature is the field name, Yes for required, then 256 numbers of which only
    // the first, the 5 set above, is non-zero.
    for (int i = 0; i < 256; ++i) dump += i == 0 ? " 5" : " 0";
    EXPECT_EQ(lists.valChecks.signatures, (std::vector<std::string>{"CustYes" + dump}));
}

// IndexKey falls back to <primary> only for an unnamed index carrying the Primary bit; the
// signature writes Primary straight after the fields and each other word with a leading space, and
// the Expression bit adds no word.
TEST(TableCompareKeys, IndexKeysAndSignatures)
{
    struct Case {
        const char* name;
        structure::IndexInfo index;
        const char* key;
        const char* signature;
    } cases[] = {
        {"unnamed primary", {"", "A;B", 1 | 2}, "<primary>", "A;BPrimary Unique"},
        {"unnamed without primary option keeps an empty key", {"", "A", 2}, "", "A Unique"},
        {"named primary keeps its name", {"PK", "A", 1}, "PK", "PKAPrimary"},
        {"descending unique secondary", {"ByB", "B", 2 | 4}, "ByB", "ByBB Unique Descending"},
        {"expression adds nothing", {"EXP", "", 16 | 8}, "EXP", "EXP Case-Insensitive"},
        {"no options", {"Plain", "C", 0}, "Plain", "PlainC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IndexKey(c.index), c.key);
        EXPECT_EQ(IndexSignature(c.index), c.signature);
    }
}

// The cut happens after the last backslash, colon or forward slash; a path ending in a separator
// leaves an empty name.
TEST(TableCompareKeys, FileNamePartCutsAfterLastSeparator)
{
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"C:\\data\\dev\\CUST.DB", "CUST.DB"}, {"C:CUST.DB", "CUST.DB"}, {"cust.db", "cust.db"},
        {"/srv/data/cust.db", "cust.db"},      {"dir\\", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNamePart(c.path), c.expected);
    }
}

// Building the lists checks each check's field number against the field list and throws an Invalid
// engine error naming the number and the table.
TEST(TableCompareKeys, FieldNumberOutsideFieldListIsAnError)
{
    auto s = OrdersA();
    // ORDERS.DB here has only three fields, so number 9 points past the end.
    s.checks[0].fieldNumber = 9;
    try {
        CollectSideLists(s);
        FAIL() << "no error";
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::Invalid);
        EXPECT_STREQ(e.what(), "Field number 9 lies outside the field list of ORDERS.DB");
    }
}

// ComparisonGrid puts the header first, then one row per A item in A's order, matched to a B item
// whose key is equal ignoring letter case and marked same when the signatures are equal, differ
// otherwise; unmatched B items follow. With no A items, Fields and Indices grids hold only the
// header before B's rows, while Ref Integrity and Validity Checks add one empty row under it.
TEST(ComparisonGrid, MatchingAndMarking)
{
    struct Case {
        const char* name;
        Category category;
        KeyedItems a, b;
        Rows expected;
    } cases[] = {
        {"same, differ and one-sided items",
         Category::Fields,
         Items({{"ID", "s1"}, {"Name", "s2"}, {"Old", "s3"}}),
         Items({{"New", "s4"}, {"Name", "s2x"}, {"ID", "s1"}}),
         {{"AliasA", "Comparison", "AliasB"},
          {"ID", "<--same-->", "ID"},
          {"Name", "<-differ->", "Name"},
          {"Old", "<-no match->", ""},
          {"", "<-no match->", "New"}}},
        {"letter case only: one row, each side's spelling, signature decides",
         Category::Fields,
         Items({{"Name", "Name, String, 10"}}),
         Items({{"NAME", "NAME, String, 10"}}),
         {{"AliasA", "Comparison", "AliasB"}, {"Name", "<-differ->", "NAME"}}},
        {"constraint named in another case with equal properties is the same",
         Category::RefIntegrity,
         Items({{"ref", "DependentP.DBCascadeRestrictFK1"}}),
         Items({{"REF", "DependentP.DBCascadeRestrictFK1"}}),
         {{"AliasA", "Comparison", "AliasB"}, {"ref", "<--same-->", "REF"}}},
        {"a later B item with the same key overwrites the row",
         Category::Indices,
         Items({{"K", "s"}}),
         Items({{"K", "s"}, {"k", "t"}}),
         {{"AliasA", "Comparison", "AliasB"}, {"K", "<-differ->", "k"}}},
        {"A keys equal ignoring case: only the first can match",
         Category::ValidityChecks,
         Items({{"K", "s"}, {"k", "s"}}),
         Items({{"k", "s"}}),
         {{"AliasA", "Comparison", "AliasB"}, {"K", "<--same-->", "k"}, {"k", "<-no match->", ""}}},
        {"B without items leaves every A row unmatched",
         Category::RefIntegrity,
         Items({{"r1", "x"}, {"r2", "y"}}),
         {},
         {{"AliasA", "Comparison", "AliasB"}, {"r1", "<-no match->", ""}, {"r2", "<-no match->", ""}}},
        {"no fields in A: grid cut to its header line, B's items follow",
         Category::Fields,
         {},
         Items({{"X", "x"}}),
         {{"AliasA", "Comparison", "AliasB"}, {"", "<-no match->", "X"}}},
        {"no index in A: grid cut to its header line",
         Category::Indices,
         {},
         Items({{"<primary>", "p"}, {"ByX", "x"}}),
         {{"AliasA", "Comparison", "AliasB"}, {"", "<-no match->", "<primary>"}, {"", "<-no match->", "ByX"}}},
        {"no index on either side: the header line alone", Category::Indices, {}, {},
         {{"AliasA", "Comparison", "AliasB"}}},
        {"no constraint in A: one empty row under the header",
         Category::RefIntegrity,
         {},
         Items({{"r", "x"}}),
         {{"AliasA", "Comparison", "AliasB"}, {"", "", ""}, {"", "<-no match->", "r"}}},
        {"no check on either side: one empty row", Category::ValidityChecks, {}, {},
         {{"AliasA", "Comparison", "AliasB"}, {"", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The aliases fill the header's first and last cells; the middle cell is always
        // Comparison.
        const Grid grid = ComparisonGrid(c.category, "AliasA", "AliasB", c.a, c.b);
        EXPECT_EQ(grid.rows, c.expected);
        // Only a Fields or Indices grid without A items turns its header line into an item row.
        const bool cut = c.a.keys.empty() && (c.category == Category::Fields || c.category == Category::Indices);
        EXPECT_EQ(HeaderStaysFixed(c.category, c.a), !cut);
    }
}

// PrepareComparisonGrid starts with five columns: while the grid is filled, columns 3 and 4 hold
// each row's A and B signature, empty on the side the row lacks; DropSignatureColumns leaves only
// the three visible ones.
TEST(ComparisonGrid, SignatureColumnsHoldEachSideUntilDropped)
{
    Grid grid = PrepareComparisonGrid("", "");
    FillComparisonGrid(grid, Category::Fields, Items({{"A", "sa"}, {"B", "sb"}}), Items({{"a", "SA"}, {"C", "sc"}}));
    EXPECT_EQ(grid.rows, (Rows{{"", "Comparison", "", "", ""},
                              {"A", "<-differ->", "a", "sa", "SA"},
                              {"B", "<-no match->", "", "sb", ""},
                              {"", "<-no match->", "C", "", "sc"}}));
    DropSignatureColumns(grid);
    EXPECT_EQ(grid.columnCount(), 3u);
}

// The redraw callback runs once after A's rows are laid out, all still unmatched, then once after
// each B item is placed, so two B items give three calls.
TEST(ComparisonGrid, RedrawSeesAsRowsThenEachBItem)
{
    std::vector<Rows> seen;
    Grid grid = PrepareComparisonGrid("", "");
    FillComparisonGrid(grid, Category::Indices, Items({{"K", "s"}}), Items({{"k", "s"}, {"X", "x"}}),
                       [&](const Grid& g) { seen.push_back(g.rows); });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Rows{{"", "Comparison", "", "", ""}, {"K", "<-no match->", "", "s", ""}}));
    EXPECT_EQ(seen[1], (Rows{{"", "Comparison", "", "", ""}, {"K", "<--same-->", "k", "s", "s"}}));
    // The last redraw already shows the finished grid, with X appended as an unmatched row.
    EXPECT_EQ(seen[2], grid.rows);
}

// KeysMatch compares the two key cells of the given row exactly, so Name against NAME fails even
// though the grid matched them ignoring case.
TEST(ComparisonGrid, DetailsTestAndDifferenceFlag)
{
    const Grid g = ComparisonGrid(Category::Fields, "", "", Items({{"Name", "x"}, {"ID", "i"}}),
                                  Items({{"NAME", "x"}, {"ID", "i"}}));
    EXPECT_FALSE(KeysMatch(g, 1));  // letter case counts here
    EXPECT_TRUE(KeysMatch(g, 2));
    EXPECT_STREQ(NoMatchMessage(Category::Fields), "No matching field");
    EXPECT_STREQ(NoMatchMessage(Category::Indices), "No match");
    EXPECT_STREQ(NoMatchMessage(Category::RefIntegrity), "No matching field");
    EXPECT_STREQ(NoMatchMessage(Category::ValidityChecks), "No matching field");

    // As used here, slot 0 holds Fields, slot 2 Ref Integrity and slot 3 Validity Checks.
    TableComparison same, differ;
    same.grids[0] = ComparisonGrid(Category::Fields, "", "", Items({{"ID", "i"}}), Items({{"ID", "i"}}));
    same.grids[2] = ComparisonGrid(Category::RefIntegrity, "", "", {}, {});  // the empty row is no difference
    differ = same;
    // A check present only in B makes an unmatched row, which counts as a difference.
    differ.grids[3] = ComparisonGrid(Category::ValidityChecks, "", "", {}, Items({{"ID", "v"}}));
    EXPECT_FALSE(same.anyDifference());
    EXPECT_TRUE(differ.anyDifference());
}

// MarkRows compares the A and B cells of each row exactly and writes the same or differ mark into
// the middle column; a row whose two cells are both empty stays unmarked, while one empty cell
// against a filled one is a difference.
TEST(DetailRows, MarkRowsComparesExactlyAndLeavesEmptyRowsUnmarked)
{
    // The detail grid has a label column, A's column, the mark column and B's column, with the
    // aliases in the header; here B's alias is empty.
    Grid grid = DetailGridSetUp(Category::Fields, "DEV", "");
    const std::pair<const char*, const char*> values[] = {{"x", "x"}, {"x", "X"}, {"", ""},
                                                          {"x", ""},  {"", "x"},  {"1", "1 "}};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // cell takes the column first and the row second.
        grid.cell(1, i + 1) = values[i].first;
        grid.cell(3, i + 1) = values[i].second;
    }
    MarkRows(grid, "S", "D");
    EXPECT_EQ(grid.rows, (Rows{{"", "DEV", "Comparison", ""},
                              {"Field Name", "x", "S", "x"},
                              {"Data Type", "x", "D", "X"},
                              {"Size", "", "", ""},
                              {"Required", "x", "D", ""},
                              {"Primary Key", "", "D", "x"},
                              {"Field Number", "1", "D", "1 "}}));
}

// FieldDetailColumn finds the field by key ignoring case and renders its name, type name, size
// (empty when 0), Required as Yes or No, Primary Key as Yes or empty, and its 0-based position as
// the field number.
TEST(DetailRows, FieldDialogRows)
{
    structure::TableStructure b = OrdersA();
    // B keeps ID and Note at swapped positions and has no Cust field.
    b.fields = {Field("Note", 1, 40, 0), Field("ID", 14, 0, 1, false, structure::PrimaryKey::Yes)};
    struct Case {
        const char* name;
        const char* key;
        Rows expected;
    } cases[] = {
        {"key field moved: Yes twice, number differs",
         "id",
         {{"", "", "Comparison", ""},
          {"Field Name", "ID", "<-- same -->", "ID"},
          {"Data Type", "AutoInc", "<-- same -->", "AutoInc"},
          {"Size", "", "", ""},
          {"Required", "No", "<-- same -->", "No"},
          {"Primary Key", "Yes", "<-- same -->", "Yes"},
          {"Field Number", "0", "<-- differ -->", "1"}}},
        {"only in A: required and size only where A has them",
         "CUST",
         {{"", "", "Comparison", ""},
          {"Field Name", "Cust", "<-- differ -->", ""},
          {"Data Type", "Integer", "<-- differ -->", ""},
          {"Size", "", "", ""},
          {"Required", "Yes", "<-- differ -->", ""},
          {"Primary Key", "", "", ""},
          {"Field Number", "1", "<-- differ -->", ""}}},
        {"size shown when not 0",
         "Note",
         {{"", "", "Comparison", ""},
          {"Field Name", "Note", "<-- same -->", "Note"},
          {"Data Type", "String", "<-- same -->", "String"},
          {"Size", "40", "<-- same -->", "40"},
          {"Required", "No", "<-- same -->", "No"},
          {"Primary Key", "", "", ""},
          {"Field Number", "2", "<-- differ -->", "0"}}},
        {"empty key finds nothing",
         "",
         {{"", "", "Comparison", ""},
          {"Field Name", "", "", ""},
          {"Data Type", "", "", ""},
          {"Size", "", "", ""},
          {"Required", "", "", ""},
          {"Primary Key", "", "", ""},
          {"Field Number", "", "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid g =
            DetailGrid(Category::Fields, "", "", FieldDetailColumn(OrdersA(), c.key), FieldDetailColumn(b, c.key));
        EXPECT_EQ(g.rows, c.expected);
    }
    EXPECT_EQ(DetailTitle(Category::Fields, "id"), "Field id");
}

// SelectIndex, case by case: names ignore case, the exact key <primary> takes the first index
// whatever its name, an empty key takes the first unnamed index, and an unknown key or an empty
// list gives null.
TEST(DetailRows, IndexSelectionAndTitle)
{
    structure::TableStructure s;
    s.indices = {{"ByName", "Name", 2}, {"", "ID", 1 | 2}, {"", "X", 0}};
    structure::TableStructure none;
    struct Case {
        const char* name;
        const structure::TableStructure* side;
        const char* key;
        int expected;  // position in s.indices, -1 for none
    } cases[] = {
        {"name ignores case", &s, "BYNAME", 0},
        {"<primary> takes the first index whatever its name", &s, "<primary>", 0},
        {"<primary> differs from <PRIMARY>, which is looked up by name", &s, "<PRIMARY>", -1},
        {"empty key takes the first unnamed index", &s, "", 1},
        {"unknown name", &s, "Nope", -1},
        {"<primary> without indexes", &none, "<primary>", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const structure::IndexInfo* got = SelectIndex(*c.side, c.key);
        // The pointer difference turns the returned index into its position in the side's list.
        EXPECT_EQ(got ? static_cast<int>(got - c.side->indices.data()) : -1, c.expected);
    }
    EXPECT_EQ(DetailTitle(Category::Indices, "ByName", &s.indices[0]), "Index ByName");
    // With the <primary> key and an unnamed index the title is Primary Index; without an index it
    // falls back to Index followed by the key.
    EXPECT_EQ(DetailTitle(Category::Indices, "<primary>", &s.indices[1]), "Primary Index");
    EXPECT_EQ(DetailTitle(Category::Indices, "x", nullptr), "Index x");
}

// The index dialog uses its own marks, <--Same--> and <-different->; IndexDetailOptionText lists
// Unique, Descending, Expression and Case-Insensitive in that fixed order, each with a leading
// space, while the Options row also puts Primary first when bit 1 is set.
TEST(DetailRows, IndexDialogRows)
{
    const structure::IndexInfo primary{"", "ID", 1 | 2};
    const structure::IndexInfo expression{"EXP", "", 16 | 8 | 4};
    EXPECT_EQ(IndexDetailOptionText(16 | 8 | 4 | 2), " Unique Descending Expression Case-Insensitive");
    EXPECT_EQ(IndexDetailOptionText(0), "");

    Grid g = DetailGrid(Category::Indices, "A", "B", IndexDetailColumn(&primary), IndexDetailColumn(&primary));
    EXPECT_EQ(g.rows, (Rows{{"", "A", "Comparison", "B"},
                           {"Index Name", "", "", ""},
                           {"Fields", "ID", "<--Same-->", "ID"},
                           {"Expression", "", "", ""},
                           {"Options", "Primary Unique", "<--Same-->", "Primary Unique"}}));
    // A null index yields an empty column, so every B cell that has text is marked different and
    // empty pairs stay unmarked; the Fields and Expression rows stay empty even for this
    // expression index.
    g = DetailGrid(Category::Indices, "", "", IndexDetailColumn(nullptr), IndexDetailColumn(&expression));
    EXPECT_EQ(g.rows, (Rows{{"", "", "Comparison", ""},
                           {"Index Name", "", "<-different->", "EXP"},
                           {"Fields", "", "", ""},
                           {"Expression", "", "", ""},
                           {"Options", "", "<-different->", " Descending Expression Case-Insensitive"}}));
}

// RefIntDetailColumn finds the constraint by exact name and fills six rows; the other table is
// shown by its file name only, this side's field by name from its own field list, and the other
// side's field through the namer callback, which receives the whole constraint.
TEST(DetailRows, RefIntDialogRows)
{
    const auto a = OrdersA();
    auto b = a;
    // B's constraint has modify rule 0, this-side field number 3 (Note) and other-side field 2,
    // and it points at a different table file.
    b.constraints = {Link("toCust", 1, "/other/dir/CUSTOMER.DB", 0, 0, {3}, {2})};
    std::vector<std::string> asked;
    auto namer = [&](const structure::RefIntInfo& c) {
        asked.push_back(c.otherTablePath);
        return std::string(c.otherFields[0] == 1 ? "CustNo" : "Code");
    };
    const DetailColumn colA = RefIntDetailColumn(a, "toCust", namer);
    const DetailColumn colB = RefIntDetailColumn(b, "toCust", namer);
    Grid g = DetailGrid(Category::RefIntegrity, "", "", colA, colB);
    EXPECT_EQ(g.rows, (Rows{{"", "", "Comparison", ""},
                           {"Type", "Dependent", "<-- same -->", "Dependent"},
                           {"Other Table", "CUST.DB", "<-- differ -->", "CUSTOMER.DB"},
                           {"Modify", "Cascade", "<-- differ -->", "Restrict"},
                           {"Delete", "Restrict", "<-- same -->", "Restrict"},
                           {"Fields", "Cust", "<-- differ -->", "Note"},
                           {"Other Fields", "CustNo", "<-- differ -->", "Code"}}));
    // The namer is asked once per side, A before B, and receives the other table's full path
    // intact.
    EXPECT_EQ(asked, (std::vector<std::string>{"C:\\data\\dev\\CUST.DB", "/other/dir/CUSTOMER.DB"}));

    // The name is matched exactly: another letter case finds nothing and opens no other table.
    asked.clear();
    for (const char* key : {"TOCUST", ""}) {
        SCOPED_TRACE(key);
        // A missing constraint gives a column of six empty values, the dialog's row count.
        EXPECT_EQ(RefIntDetailColumn(a, key, namer), DetailColumn(6));
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(DetailTitle(Category::RefIntegrity, ""), "Ref Int Name: ");
}

// ValCheckDetailColumn finds the check whose field name equals the key exactly; it shows the
// field's 0-based position as the field number, Required as Yes or No, and a default only through
// the callback.
TEST(DetailRows, ValCheckDialogRows)
{
    auto a = OrdersA();
    a.fields[1].minValue = 0;  // the field's own limit, whatever the check stores
    a.checks[0].hasDefault = true;
    a.checks[0].defaultValue[0] = 7;
    auto b = a;
    b.fields = {Field("X", 1, 5, 0), Field("Y", 1, 5, 1), Field("Z", 1, 5, 2), Field("W", 1, 5, 3),
                Field("Cust", 3, 0, 4)};
    // Number 5 now points at Cust at position 4, so the Field Number row differs even though the
    // check is on the same field.
    b.checks[0].fieldNumber = 5;
    b.checks[0].required = false;
    b.checks[0].hasDefault = false;
    std::vector<int> positions;
    // The callback receives the field position and the default value dumped as numbers, and
    // returns the text to show.
    auto defaults = [&](int position, const std::string& dump) {
        positions.push_back(position);
        return dump.substr(0, 4) == " 7 0" ? std::string("7") : std::string("?");
    };
    Grid g = DetailGrid(Category::ValidityChecks, "", "", ValCheckDetailColumn(a, "Cust", defaults),
                        ValCheckDetailColumn(b, "Cust", defaults));
    EXPECT_EQ(g.rows, (Rows{{"", "", "Comparison", ""},
                           {"Field Number", "1", "<-- differ -->", "4"},
                           {"Required", "Yes", "<-- differ -->", "No"},
                           {"Min", "0", "<-- same -->", "0"},
                           {"Max", "", "", ""},
                           {"Default", "7", "<-- differ -->", ""},
                           {"Picture", "", "", ""}}));
    // Only A's check has a default, so the callback ran once, with Cust's position 1.
    EXPECT_EQ(positions, std::vector<int>{1});

    for (const char* key : {"cust", "", "Note"}) {  // exact case; a field without a check
        SCOPED_TRACE(key);
        EXPECT_EQ(ValCheckDetailColumn(a, key, defaults), DetailColumn(6));
    }
    EXPECT_EQ(DetailTitle(Category::ValidityChecks, "Cust"), "Field Name: Cust");
}
