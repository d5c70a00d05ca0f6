// The dBASE reader against the real sample tables and against small in-memory files that show
// one fault each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "engine/base/byte_cursor.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/model/table_file.h"
#include "engine/base/text_codec.h"
#include "engine/base/value.h"
#include "engine/opener/table_opener.h"
#include "tests/support/samples_dir.h"

using namespace orvanta::engine;

namespace {

const std::string kSamples = std::string(orvanta::test::SamplesDir()) + "/dbase/";

// Opens a sample where it lies (reading never writes); a missing sample is a failure naming it.
std::unique_ptr<TableFile> OpenSample(const std::string& rel)
{
    std::filesystem::path p = kSamples + rel;
    if (!std::filesystem::exists(p)) throw std::runtime_error("sample table is missing: " + p.string());
    auto src = std::make_shared<DirectorySource>(p.parent_path().string());
    return OpenTableFile(src, p.filename().string());
}

std::string FieldsText(const TableSchema& s)
{
    std::string out;
    for (const auto& f : s.fields) {
        if (!out.empty()) out += " ";
        out += f.name + ":" + std::to_string(int(f.type)) + "/" + std::to_string(f.size);
    }
    return out;
}

// A row as the viewer shows it, with memo texts in place of their sizes.
std::string RowText(TableFile& t, std::uint64_t row)
{
    Record r = t.readRow(row);
    std::string out;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i) out += " | ";
        FieldType type = t.schema().fields[i].type;
        out += type == FieldType::Memo ? t.memoText(i, r[i]) : ValueText(r[i], type);
    }
    return out;
}

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs `f` and checks it throws an EngineError of `kind` with exactly `message`.
void ExpectError(const std::function<void()>& f, ErrorKind kind, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const EngineError& e) {
        EXPECT_EQ(int(e.kind()), int(kind)) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// ---- Small files built byte by byte -----------------------------------------------------------

struct Fld {
    std::string name;
    char type;
    int width;
    int decimals = 0;
};

void Put16(Bytes& b, std::size_t at, std::uint16_t v) { PutU16le(b.data() + at, v); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { PutU32le(b.data() + at, v); }
void PutText(Bytes& b, std::size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

struct DbfSpec {
    std::uint8_t version = 0x03;
    std::vector<Fld> fields;
    std::vector<std::string> records;  // whole records, flag byte first
    std::uint8_t mdxFlag = 0;
    std::uint8_t ldid = 0;
    Bytes properties;                  // level 7: the block after the terminator
};

Bytes BuildDbf(const DbfSpec& s)
{
    const bool l7 = (s.version & 7) == 4;
    const std::size_t head = l7 ? 68 : 32, desc = l7 ? 48 : 32;
    std::size_t recLen = 1;
    for (const auto& f : s.fields) recLen += std::size_t(f.width);
    const std::size_t headerLength = head + desc * s.fields.size() + 1 + s.properties.size();
    Bytes b(headerLength, 0);
    b[0] = s.version;
    b[1] = 126, b[2] = 12, b[3] = 15;
    Put32(b, 4, std::uint32_t(s.records.size()));
    Put16(b, 8, std::uint16_t(headerLength));
    Put16(b, 10, std::uint16_t(recLen));
    b[28] = s.mdxFlag;
    b[29] = s.ldid;
    if (l7) PutText(b, 32, "DBWINUS0");
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        const std::size_t at = head + desc * i;
        PutText(b, at, s.fields[i].name);
        b[at + (l7 ? 32 : 11)] = std::uint8_t(s.fields[i].type);
        b[at + (l7 ? 33 : 16)] = std::uint8_t(s.fields[i].width);
        b[at + (l7 ? 34 : 17)] = std::uint8_t(s.fields[i].decimals);
    }
    b[head + desc * s.fields.size()] = 0x0D;
    PutText(b, head + desc * s.fields.size() + 1, std::string(s.properties.begin(), s.properties.end()));
    for (const auto& r : s.records) {
        EXPECT_EQ(r.size(), recLen) << r;
        b.insert(b.end(), r.begin(), r.end());
    }
    b.push_back(0x1A);
    return b;
}

struct TagSpec {
    TagSpec(std::string n, std::string e, std::uint8_t format = 0x10, std::uint8_t unique = 0, std::string forExpr = {})
        : name(std::move(n)), expression(std::move(e)), keyFormat(format), uniqueFlag(unique), forExpression(std::move(forExpr))
    {
    }
    std::string name;
    std::string expression;
    std::uint8_t keyFormat;
    std::uint8_t uniqueFlag;
    std::string forExpression;
};

// A production index with the tag table and one 1024-byte header block per tag (no key pages:
// the reader lists tags only). Version 3 uses 43-byte entries with 33-byte names.
Bytes BuildMdx(const std::vector<TagSpec>& tags, std::uint8_t version = 2)
{
    const std::size_t entry = version == 2 ? 32 : 43;
    Bytes b(512 * (2 + 2 * tags.size()), 0);
    b[0] = version;
    Put16(b, 20, 2);
    Put16(b, 22, 1024);
    b[24] = 1;
    b[25] = 48;
    b[26] = std::uint8_t(entry);
    Put16(b, 28, std::uint16_t(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::size_t slot = 512 + entry * (i + 1);
        const std::uint32_t page = std::uint32_t(2 + 2 * i);
        Put32(b, slot, page);
        PutText(b, slot + 4, tags[i].name);
        const std::size_t h = page * 512;
        b[h + 8] = tags[i].keyFormat;
        b[h + 23] = tags[i].uniqueFlag;
        PutText(b, h + 24, tags[i].expression);
        if (!tags[i].forExpression.empty()) {
            b[h + 245] = 1;
            PutText(b, h + 762, tags[i].forExpression);
        }
    }
    return b;
}

// A dBASE IV memo file: each memo starts a block with FF FF 08 00 + length including those 8.
Bytes BuildDbtIV(const std::vector<std::string>& memos, std::uint16_t blockSize = 512)
{
    Bytes b(blockSize, 0);
    Put16(b, 20, blockSize);
    for (const auto& m : memos) {
        Bytes block(8, 0);
        block[0] = 0xFF, block[1] = 0xFF, block[2] = 0x08;
        Put32(block, 4, std::uint32_t(m.size() + 8));
        block.insert(block.end(), m.begin(), m.end());
        block.resize((block.size() + blockSize - 1) / blockSize * blockSize, 0x20);
        b.insert(b.end(), block.begin(), block.end());
    }
    Put32(b, 0, std::uint32_t(b.size() / blockSize));
    return b;
}

struct StdProp {
    std::uint16_t generation;
    std::uint16_t field;
    std::uint8_t property;  // 1 required, 2 min, 3 max, 4 default
    std::string value;      // the field's record encoding
};

struct RiProp {
    std::uint8_t kind;  // 0x07 master, 0x08 dependent
    std::uint16_t sequence;
    std::string name, other;
    std::uint8_t behaviour;
    std::uint16_t fieldCount;
    std::string localTag, foreignTag;
};

// The level-7 properties block: 16-byte header, standard array, RI array, then the data.
Bytes BuildProperties(const std::vector<StdProp>& std, const std::vector<RiProp>& ri)
{
    const std::size_t stdAt = 16, riAt = stdAt + 15 * std.size(), dataAt = riAt + 22 * ri.size();
    Bytes b(dataAt, 0);
    auto add = [&b](const std::string& s, bool nul) {
        std::size_t at = b.size();
        b.insert(b.end(), s.begin(), s.end());
        if (nul) b.push_back(0);
        return std::make_pair(std::uint16_t(at), std::uint16_t(b.size() - at));
    };
    Put16(b, 0, std::uint16_t(std.size()));
    Put16(b, 2, std::uint16_t(stdAt));
    Put16(b, 8, std::uint16_t(ri.size()));
    Put16(b, 10, std::uint16_t(riAt));
    Put16(b, 12, std::uint16_t(dataAt));
    for (std::size_t i = 0; i < std.size(); ++i) {
        const std::size_t at = stdAt + 15 * i;
        Put16(b, at, std[i].generation);
        Put16(b, at + 2, std[i].field);
        b[at + 4] = std[i].property;
        b[at + 6] = 0x02;
        if (std[i].property != 1) {
            auto [off, size] = add(std[i].value, false);
            Put16(b, at + 11, off);
            Put16(b, at + 13, size);
        }
    }
    for (std::size_t i = 0; i < ri.size(); ++i) {
        const std::size_t at = riAt + 22 * i;
        b[at] = ri[i].kind;
        Put16(b, at + 1, ri[i].sequence);
        auto name = add(ri[i].name, true);
        auto other = add(ri[i].other, true);
        auto local = add(ri[i].localTag, true);
        auto foreign = add(ri[i].foreignTag, true);
        Put16(b, at + 3, name.first), Put16(b, at + 5, name.second);
        Put16(b, at + 7, other.first), Put16(b, at + 9, other.second);
        b[at + 11] = ri[i].behaviour;
        Put16(b, at + 12, ri[i].fieldCount);
        Put16(b, at + 14, local.first), Put16(b, at + 16, local.second);
        Put16(b, at + 18, foreign.first), Put16(b, at + 20, foreign.second);
    }
    Put16(b, 14, std::uint16_t(b.size()));
    return b;
}

std::unique_ptr<TableFile> OpenMem(std::map<std::string, Bytes> files, const std::string& name)
{
    return OpenTableFile(std::make_shared<MemorySource>(std::move(files)), name);
}

// Opens a table and reads every row and every BLOb: what a damaged file must survive.
void ReadEverything(std::map<std::string, Bytes> files, const std::string& name)
{
    auto t = OpenMem(std::move(files), name);
    for (std::uint64_t r = 0; r < t->rowCount(); ++r) {
        Record rec = t->readRow(r);
        for (std::size_t i = 0; i < rec.size(); ++i) t->blobData(i, rec[i]);
    }
}

// A small dBASE IV table with a memo and a production index: the base of the damage cases.
DbfSpec SmallIV()
{
    DbfSpec s;
    s.version = 0x8B;
    s.mdxFlag = 1;
    s.fields = {{"ID", 'N', 3}, {"NAME", 'C', 6}, {"NOTE", 'M', 10}};
    s.records = {" " " 12" "Anna  " "         1", " " " 13" "Bert  " "          "};
    return s;
}

std::map<std::string, Bytes> SmallIVFiles()
{
    return {{"T.dbf", BuildDbf(SmallIV())}, {"T.dbt", BuildDbtIV({"hello"})}, {"T.mdx", BuildMdx({{"ID", "ID"}})}};
}

}  // namespace

// ---- Real sample tables ----------------------------------------------------------------------

TEST(DbaseSamples, VersionsFieldsAndCounts)
{
    struct Case {
        const char* table;
        const char* format;
        const char* codePage;
        std::uint64_t records, rows;
        std::size_t fieldCount;
        const char* fields;  // name:type/size, "" to check the count only
    } cases[] = {
        {"infused/dbase_03.dbf", "dBASE III", "CP437", 14, 14, 31, ""},
        {"infused/dbase_83.dbf", "dBASE III", "CP437", 67, 67, 15, ""},
        {"infused/dbase_8b.dbf", "dBASE IV", "CP437", 10, 10, 6,
         "CHARACTER:1/100 NUMERICAL:6/0 DATE:9/0 LOGICAL:5/0 FLOAT:6/0 MEMO:16/0"},
        {"infused/dbase_8c.dbf", "dBASE 7", "CP437", 10, 10, 6,
         "ID:14/0 Name:1/30 Species:1/40 Length CM:6/0 Description:16/0 OLE Graphic:20/0"},
        {"php-xbase/dBaseVII.dbf", "dBASE 7", "CP866", 3, 3, 12,
         "NAME:1/20 BIRTHDAY:9/0 IS_MAN:5/0 BIO:16/0 MONEY:6/0 IMAGE:16/0 AUTO_INC:14/0 INTEGER:3/0 "
         "LARGE_INT:6/0 DATETIME:11/0 BLOB:21/0 DBASE_OLE:20/0"},
        {"php-xbase/dBaseIV.dbf", "dBASE IV", "CP1252", 3, 3, 7,
         "NAME:1/20 BIRTHDAY:9/0 IS_MAN:5/0 BIO:16/0 MONEY:6/0 IMAGE:16/0 RATE:6/0"},
        {"php-xbase/dBaseVII_int.dbf", "dBASE 7", "CP866", 6, 6, 1, "INT:3/0"},
        {"php-xbase/dBaseVII_double.dbf", "dBASE 7", "CP1252", 5, 5, 1, "double:6/0"},
        {"php-xbase/dBaseVII_ts.dbf", "dBASE 7", "CP866", 15, 9, 1, "TS:11/0"},
        {"tdbf/TDBF_DEMO.DBF", "dBASE IV", "CP1252", 17, 17, 4, "ID:1/3 TITLE:1/30 DESCR:16/0 DEMO:1/8"},
        {"tdbf/disco.DBF", "dBASE IV", "CP437", 1561, 1560, 10,
         "AUTHOR:1/20 TITLE:1/30 COMPANY:1/12 COUNTRY:1/3 YEAR:2/0 PRICE:6/0 NOTE:1/5 QTY:2/0 LAST_SELL:9/0 "
         "IN_STOCK:5/0"},
        {"tdbf/DBASE4.dbf", "dBASE IV", "CP1252", 4, 4, 6, "CHAR:1/254 FLOAT:6/0 NUM:6/0 DATE:9/0 LOGIC:5/0 MEMO:16/0"},
        {"tdbf/DBASEWIN.dbf", "dBASE 5", "CP1252", 4, 4, 8,
         "CHAR:1/254 NUM:6/0 DATE:9/0 LOGIC:5/0 FLOAT:6/0 BINARY:21/0 OLE:20/0 MEMO:16/0"},
        {"jdbf/2012-04-16_dbase_7/Zbozi_A.dbf", "dBASE 7", "CP1252", 24, 24, 33, ""},
        {"jdbf/2012-04-16_dbase_7/Zbozi_Anef.dbf", "dBASE 7", "CP437", 24, 24, 33, ""},
        {"jdbf/2012-04-16_dbase_7/Prodej_A.dbf", "dBASE 7", "CP1252", 26, 26, 17, ""},
        {"jdbf/2010-02-27_dbase_7/Zbozi_A.dbf", "dBASE 7", "CP1252", 18, 18, 33, ""},
        {"jdbf/2010-03-25_dbase_5/Zbozi_A.dbf", "dBASE III", "CP437", 23, 23, 33, ""},
        {"jdbf/2010-03-25_dbase_5/Prodej_A.dbf", "dBASE III", "CP437", 24, 24, 17, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = OpenSample(c.table);
        const TableSchema& s = t->schema();
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.codePage, c.codePage);
        EXPECT_EQ(t->recordCount(), c.records);
        EXPECT_EQ(t->rowCount(), c.rows);
        EXPECT_EQ(s.fields.size(), c.fieldCount);
        if (*c.fields) {
            EXPECT_EQ(FieldsText(s), c.fields);
        }
        for (const auto& f : s.fields) EXPECT_FALSE(f.keyField || f.required) << f.name;
        EXPECT_TRUE(s.checks.empty());
        EXPECT_TRUE(s.constraints.empty());
        // Every row decodes: no sample holds a value the reader calls damaged.
        for (std::uint64_t r = 0; r < t->rowCount(); ++r) t->readRow(r);
    }
}

TEST(DbaseSamples, ValuesTheOwningProjectsAssert)
{
    struct Case {
        const char* table;
        std::uint64_t row;
        const char* text;
    } cases[] = {
        {"infused/dbase_8b.dbf", 0, "One | 1 | 1970-01-01 | True | 1.23456789012346 | First memo\r\n"},
        // These two memos are followed by "\n" in the file, but their stored lengths (19) end
        // before it; the length is what counts.
        {"infused/dbase_8b.dbf", 1, "Two | 2 | 1970-12-31 | True | 2 | Second memo"},
        {"infused/dbase_8b.dbf", 2, "Three | 3 | 1980-01-01 |  | 3 | Thierd memo"},
        {"php-xbase/dBaseVII_int.dbf", 0, "1"},
        {"php-xbase/dBaseVII_int.dbf", 1, "-1"},
        {"php-xbase/dBaseVII_int.dbf", 2, "5000000"},
        {"php-xbase/dBaseVII_int.dbf", 3, "-5000000"},
        {"php-xbase/dBaseVII_int.dbf", 4, "2147483647"},
        {"php-xbase/dBaseVII_int.dbf", 5, "-2147483647"},
        {"php-xbase/dBaseVII_double.dbf", 0, "-199.99"},
        {"php-xbase/dBaseVII_double.dbf", 2, "43.65"},
        {"php-xbase/dBaseVII_double.dbf", 3, "150.48"},
        {"php-xbase/dBaseVII_double.dbf", 4, "0"},
        // The first six records are deleted: row 0 is record 7.
        {"php-xbase/dBaseVII_ts.dbf", 0, "1900-01-01 00:00:00"},
        {"php-xbase/dBaseVII_ts.dbf", 3, "2000-01-01 00:00:00"},
        {"php-xbase/dBaseVII_ts.dbf", 8, "2000-01-10 00:00:00"},
        {"tdbf/DBASE4.dbf", 2, "Record 3 | 3 | 3 | 2003-03-03 |  | "},
        {"tdbf/disco.DBF", 0, "2 IN A ROOM | DO WHAT YOU WANT | CUTTING | USA | 91 | 5 | MIX | 1 | 1901-01-01 | True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " row " + std::to_string(c.row));
        auto t = OpenSample(c.table);
        EXPECT_EQ(RowText(*t, c.row), c.text);
    }
}

TEST(DbaseSamples, Level7ValueKinds)
{
    auto t = OpenSample("php-xbase/dBaseVII.dbf");
    struct Case {
        std::uint64_t row;
        Value money, autoInc, integer, largeInt, stamp;
    } cases[] = {
        {0, Value::decimal("12.1235"), Value::integer(0), Value::integer(1), Value::decimal("4"),
         Value::dateTime(DayNumber(1800, 1, 1) * kMsPerDay + 3661000)},
        {1, Value::decimal("325.32"), Value::integer(1), Value::integer(2), Value::decimal("5"),
         Value::dateTime(DayNumber(1970, 1, 1) * kMsPerDay)},
        {2, Value::decimal("0"), Value::integer(2), Value::integer(3), Value::decimal("6"),
         Value::dateTime(DayNumber(2020, 2, 20) * kMsPerDay + 73220000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Record r = t->readRow(c.row);
        EXPECT_TRUE(r[4] == c.money) << r[4].text;
        EXPECT_TRUE(r[6] == c.autoInc) << r[6].i;
        EXPECT_TRUE(r[7] == c.integer) << r[7].i;
        EXPECT_TRUE(r[8] == c.largeInt) << r[8].text;
        EXPECT_TRUE(r[9] == c.stamp) << DateTimeText(r[9].d);
        EXPECT_TRUE(r[11].isNull());  // DBASE_OLE: "0000000000" and blanks both mean no memo
    }
    Record disco = OpenSample("tdbf/disco.DBF")->readRow(0);
    EXPECT_EQ(disco[4].kind, Value::Kind::Int);  // YEAR N(2,0) is a Smallint
}

TEST(DbaseSamples, MemoContents)
{
    // dBASE IV layout, 512-byte blocks; a binary B field; a 98 034-byte stored length that
    // includes the block header.
    auto vii = OpenSample("php-xbase/dBaseVII.dbf");
    Record r0 = vii->readRow(0), r1 = vii->readRow(1);
    EXPECT_EQ(AsText(vii->blobData(10, r0[10])), "qwe");
    EXPECT_EQ(r0[10].blob.size, 3u);
    Bytes png = vii->blobData(5, r1[5]);
    ASSERT_EQ(png.size(), 98026u);
    EXPECT_EQ(AsText(Bytes(png.begin(), png.begin() + 4)), "\x89PNG");
    EXPECT_EQ(vii->memoText(3, r0[3]).rfind("Groot (/", 0), 0u);

    // 1024-byte blocks: memo 1 at block 1 holds 768 bytes; later memos start further on.
    auto demo = OpenSample("tdbf/TDBF_DEMO.DBF");
    for (std::uint64_t row : {0u, 1u, 16u}) {
        SCOPED_TRACE(row);
        Record r = demo->readRow(row);
        std::string text = AsText(demo->blobData(2, r[2]));
        EXPECT_EQ(text.rfind("{\\rtf1", 0), 0u);
        EXPECT_EQ(text.size(), r[2].blob.size);
        while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
        EXPECT_EQ(text.back(), '}') << "a wrong block size would cut into a neighbour";
    }
    EXPECT_EQ(demo->readRow(0)[2].blob.size, 768u);

    // dBASE III layout: text up to 0x1A 0x1A.
    auto iii = OpenSample("infused/dbase_83.dbf");
    Record r = iii->readRow(0);
    std::string memo = AsText(iii->blobData(11, r[11]));
    EXPECT_EQ(memo.rfind("Our Original assortment", 0), 0u);
    EXPECT_EQ(memo.find('\x1A'), std::string::npos);
    EXPECT_EQ(memo.size(), r[11].blob.size);
}

TEST(DbaseSamples, ProductionIndexTags)
{
    struct Case {
        const char* table;
        const char* name;
        const char* fields;
        const char* fileName;
    } cases[] = {
        {"tdbf/TDBF_DEMO.DBF", "ID", "ID", "tdbf_demo.mdx"},
        {"tdbf/disco.DBF", "AUTHOR", "AUTHOR", "disco.mdx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = OpenSample(c.table);
        ASSERT_EQ(t->schema().indexes.size(), 1u);
        const IndexDef& ix = t->schema().indexes[0];
        EXPECT_EQ(ix.name, c.name);
        EXPECT_EQ(ix.fields, c.fields);
        EXPECT_EQ(ix.expression, c.fields);
        EXPECT_EQ(ix.options, 0);
        EXPECT_EQ(ix.forExpression, "");
        EXPECT_EQ(ix.fileName, c.fileName);
        EXPECT_EQ(t->schema().readOnlyReason, "");
    }
}

TEST(DbaseSamples, FishTableOpensWithoutItsIndexAndMemoFile)
{
    auto t = OpenSample("infused/dbase_8c.dbf");
    EXPECT_TRUE(t->schema().indexes.empty());
    EXPECT_EQ(t->schema().readOnlyReason, "production index is missing");
    EXPECT_TRUE(t->schema().checks.empty()) << "custom properties are not validity checks";
    Record r = t->readRow(0);
    EXPECT_EQ(r[1].text, "Clown Triggerfish");
    EXPECT_EQ(r[3].text, "100");
    ASSERT_EQ(r[4].kind, Value::Kind::Blob);
    ExpectError([&] { t->blobData(4, r[4]); }, ErrorKind::NotFound,
                "Memo file does not exist: " + kSamples + "infused/dbase_8c.dbt");
}

// ---- In-memory files -------------------------------------------------------------------------

TEST(DbaseReader, RefusesFoxProAndOtherVersions)
{
    struct Case {
        std::uint8_t version;
        const char* message;
    } cases[] = {
        {0x30, "Unsupported FoxPro table (version byte 0x30): mem:F.dbf"},
        {0x31, "Unsupported FoxPro table (version byte 0x31): mem:F.dbf"},
        {0x32, "Unsupported FoxPro table (version byte 0x32): mem:F.dbf"},
        {0xF5, "Unsupported FoxPro table (version byte 0xF5): mem:F.dbf"},
        {0xFB, "Unsupported FoxPro table (version byte 0xFB): mem:F.dbf"},
        {0x02, "Unsupported dBASE table version (version byte 0x02): mem:F.dbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        DbfSpec s;
        s.version = c.version;
        s.fields = {{"A", 'C', 2}};
        s.records = {" ab"};
        ExpectError([&] { OpenMem({{"F.dbf", BuildDbf(s)}}, "F.dbf"); }, ErrorKind::Unsupported, c.message);
    }
}

TEST(DbaseReader, RowsSkipDeletedRecordsAndToleratesAShortFile)
{
    DbfSpec s;
    s.fields = {{"N", 'N', 2}};
    s.records = {"*01", " 02", "*03", " 04", " 05", "*06"};
    Bytes full = BuildDbf(s);
    struct Case {
        const char* name;
        std::size_t cut;  // bytes dropped from the end
        std::uint64_t records;
        const char* rows;
    } cases[] = {
        {"whole file", 0, 6, "2 4 5"},
        {"no end byte", 1, 6, "2 4 5"},
        {"last record cut", 3, 5, "2 4 5"},
        {"three records left", 10, 3, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b(full.begin(), full.end() - std::ptrdiff_t(c.cut));
        auto t = OpenMem({{"T.dbf", b}}, "T.dbf");
        EXPECT_EQ(t->recordCount(), c.records);
        std::string rows;
        for (std::uint64_t r = 0; r < t->rowCount(); ++r) rows += (r ? " " : "") + ValueText(t->readRow(r)[0], FieldType::Smallint);
        EXPECT_EQ(rows, c.rows);
        ExpectError([&] { t->readRow(t->rowCount()); }, ErrorKind::Invalid,
                    "Row " + std::to_string(t->rowCount()) + " is past the last row (" + std::to_string(t->rowCount()) +
                        " rows): mem:T.dbf");
    }
}

// A table whose header ends right after the file header (a 33-byte header at levels III to 5, 69
// at level 7) has records of the deletion flag alone: it opens with no fields and its count.
TEST(DbaseReader, TableWithoutFieldsOpens)
{
    struct Case {
        const char* name;
        std::uint8_t version;
        std::size_t headerLength;
        const char* format;
    } cases[] = {
        {"dBASE III", 0x03, 33, "dBASE III"},
        {"dBASE IV", 0x8B, 33, "dBASE IV"},
        {"dBASE 7", 0x04, 69, "dBASE 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DbfSpec s;
        s.version = c.version;
        s.records = {" ", "*", " "};
        Bytes b = BuildDbf(s);
        ASSERT_EQ(GetU16le(b.data() + 8), c.headerLength);
        auto t = OpenMem({{"E.dbf", b}}, "E.dbf");
        EXPECT_EQ(t->schema().format, c.format);
        EXPECT_TRUE(t->schema().fields.empty());
        EXPECT_TRUE(t->schema().indexes.empty());
        EXPECT_EQ(t->recordCount(), 3u);
        ASSERT_EQ(t->rowCount(), 2u);
        EXPECT_TRUE(t->readRow(1).empty());
    }
}

TEST(DbaseReader, FieldEncodings)
{
    DbfSpec s;
    s.version = 0x04;
    s.fields = {{"C", 'C', 4}, {"N", 'N', 7, 2}, {"S", 'N', 4}, {"D", 'D', 8}, {"L", 'L', 1},
                {"I", 'I', 4}, {"O", 'O', 8}, {"F", 'F', 6, 1}};
    struct Case {
        const char* name;
        std::string record;
        const char* text;
    } cases[] = {
        {"values",
         std::string(" " "ab  " "   -.50" " -12" "20001231" "y" "\x80\x00\x00\x2A"
                     "\xC0\x45\xD3\x33\x33\x33\x33\x33" "  +1.0", 43),
         "ab | -0.5 | -12 | 2000-12-31 | True | 42 | 43.65 | 1"},
        {"blanks",
         std::string(" " "\0\0\0\0" "       " "    " "        " "?" "\0\0\0\0" "\0\0\0\0\0\0\0\0" "      ", 43),
         " |  |  |  |  |  |  | "},
        {"overflow, zeros and negatives",
         std::string(" " "x   " "*******" "   0" "00000000" "n" "\x7F\xFF\xFF\xFF"
                     "\x3F\xAD\x58\x51\xEB\x85\x1E\xB7" "-0.0  ", 43),
         "x |  | 0 |  | False | -1 | -74.62 | 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.records = {c.record};
        auto t = OpenMem({{"T.dbf", BuildDbf(s)}}, "T.dbf");
        EXPECT_EQ(RowText(*t, 0), c.text);
    }
}

TEST(DbaseReader, DamagedFilesNameFileAndProblem)
{
    auto withDbf = [](const std::function<void(Bytes&)>& edit) {
        auto files = SmallIVFiles();
        edit(files["T.dbf"]);
        return files;
    };
    auto record = [](const std::string& r) {
        DbfSpec s = SmallIV();
        s.records = {r};
        auto files = SmallIVFiles();
        files["T.dbf"] = BuildDbf(s);
        return files;
    };
    const std::size_t rec0 = 32 + 3 * 32 + 1;  // first record of SmallIV
    struct Case {
        const char* name;
        std::map<std::string, Bytes> files;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"header length past end of file", withDbf([](Bytes& b) { Put16(b, 8, 4000); }), ErrorKind::Damaged,
         "Damaged table header (header length 4000 past end of file of 170 bytes at offset 0x8): mem:T.dbf"},
        {"record length 0", withDbf([](Bytes& b) { Put16(b, 10, 0); }), ErrorKind::Damaged,
         "Damaged table header (record length 0 at offset 0xA): mem:T.dbf"},
        {"header too short for the file header", withDbf([](Bytes& b) { Put16(b, 8, 20); }), ErrorKind::Damaged,
         "Damaged table header (header length 20 too small at offset 0x8): mem:T.dbf"},
        {"field descriptors past the header", withDbf([](Bytes& b) { Put16(b, 8, 40); }), ErrorKind::Damaged,
         "Damaged table header (field descriptors run past header length 40 at offset 0x20): mem:T.dbf"},
        {"fields longer than the record", withDbf([](Bytes& b) { Put16(b, 10, 12); }), ErrorKind::Damaged,
         "Damaged table header (fields need 20 bytes, record length 12 at offset 0xA): mem:T.dbf"},
        {"field of width 0", withDbf([](Bytes& b) { b[32 + 32 + 16] = 0; }), ErrorKind::Damaged,
         "Damaged field descriptor (field 2 'NAME' has width 0 at offset 0x50): mem:T.dbf"},
        {"no fields but a record length for three", withDbf([](Bytes& b) { b[32] = 0x0D; }), ErrorKind::Damaged,
         "Damaged table header (no fields but record length 20 at offset 0xA): mem:T.dbf"},
        {"number with letters", record(" " " 1x" "Anna  " "         1"), ErrorKind::Damaged,
         "Damaged record 1 (field 'ID' holds \"1x\", not a number at offset " + HexOffset(rec0 + 1) + "): mem:T.dbf"},
        {"memo pointer with letters", record(" " " 12" "Anna  " "        x1"), ErrorKind::Damaged,
         "Damaged record 1 (field 'NOTE' holds \"x1\", not a memo block number at offset " + HexOffset(rec0 + 10) +
             "): mem:T.dbf"},
        {"memo block past end of file", record(" " " 12" "Anna  " "        99"), ErrorKind::Damaged,
         "Damaged memo file (block 99 past end of file at offset 0xC600): mem:T.dbt"},
        {"memo length past end of file",
         [] {
             auto f = SmallIVFiles();
             Put32(f["T.dbt"], 512 + 4, 5000);
             return f;
         }(),
         ErrorKind::Damaged, "Damaged memo file (block 1 length 5000 past end of file at offset 0x204): mem:T.dbt"},
        {"memo block without its header",
         [] {
             auto f = SmallIVFiles();
             f["T.dbt"][512] = 0;
             return f;
         }(),
         ErrorKind::Damaged, "Damaged memo file (block 1 has no memo header at offset 0x200): mem:T.dbt"},
        {"memo file header cut short",
         [] {
             auto f = SmallIVFiles();
             f["T.dbt"].resize(10);
             return f;
         }(),
         ErrorKind::Damaged, "Damaged memo file header (offset beyond end of data at offset 0x14): mem:T.dbt"},
        {"index tag header page past end of file",
         [] {
             auto f = SmallIVFiles();
             Put32(f["T.mdx"], 544, 99);
             return f;
         }(),
         ErrorKind::Damaged, "Damaged index tag table (tag 'ID' header page 99 past end of file at offset 0x220): mem:T.mdx"},
        {"more index tags than the file holds",
         [] {
             auto f = SmallIVFiles();
             Put16(f["T.mdx"], 28, 500);
             return f;
         }(),
         ErrorKind::Damaged, "Damaged index file header (500 tags run past end of file at offset 0x1C): mem:T.mdx"},
        {"index file cut inside its header",
         [] {
             auto f = SmallIVFiles();
             f["T.mdx"].resize(20);
             return f;
         }(),
         ErrorKind::Damaged, "Damaged index file header (offset beyond end of data at offset 0x1A): mem:T.mdx"},
        {"index file of an unknown version",
         [] {
             auto f = SmallIVFiles();
             f["T.mdx"][0] = 9;
             return f;
         }(),
         ErrorKind::Unsupported, "Unsupported index file version (byte 0 is 9): mem:T.mdx"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError([&] { ReadEverything(c.files, "T.dbf"); }, c.kind, c.message);
    }
}

TEST(DbaseReader, TruncatedHeaderAtEveryFieldBoundary)
{
    for (std::uint8_t version : {std::uint8_t(0x8B), std::uint8_t(0x8C)}) {
        DbfSpec s = SmallIV();
        s.version = version;
        s.mdxFlag = 0;
        Bytes full = BuildDbf(s);
        const std::size_t headerLength = GetU16le(full.data() + 8);
        const std::size_t head = version == 0x8B ? 32 : 68, desc = version == 0x8B ? 32 : 48;
        std::vector<std::size_t> cuts = {0, 1, 4, 8, 10, 12, 14, 16, 28, 29, 30, 31};
        for (std::size_t at = head; at < headerLength; at += desc) cuts.push_back(at);
        cuts.push_back(headerLength - 1);
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(std::to_string(version) + " cut at " + std::to_string(cut));
            try {
                ReadEverything({{"T.dbf", Bytes(full.begin(), full.begin() + std::ptrdiff_t(cut))}}, "T.dbf");
                ADD_FAILURE() << "no error";
            } catch (const EngineError& e) {
                EXPECT_EQ(int(e.kind()), int(ErrorKind::Damaged));
                std::string m = e.what();
                EXPECT_EQ(m.rfind("Damaged table header (", 0), 0u) << m;
                const std::string tail = "): mem:T.dbf";
                EXPECT_TRUE(m.size() > tail.size() && m.substr(m.size() - tail.size()) == tail) << m;
            }
        }
    }
}

TEST(DbaseReader, TagsOfAProductionIndex)
{
    DbfSpec s;
    s.version = 0x03;
    s.mdxFlag = 1;
    s.fields = {{"ID", 'N', 3}, {"NAME", 'C', 6}};
    s.records = {" " "  1" "Anna  "};
    struct Case {
        std::uint8_t version;
        bool entrySizeUnset;  // version 3 without byte 26: 43-byte entries are assumed
    } versions[] = {{2, false}, {3, false}, {3, true}};
    for (const auto& v : versions) {
        SCOPED_TRACE(std::to_string(v.version) + (v.entrySizeUnset ? " without entry size" : ""));
        Bytes mdx = BuildMdx({{"ID", "id"},
                              {"BYNAME", "UPPER(NAME)", 0x00},
                              {"UNIQ", "NAME", 0x50, 1},
                              {"UNIQ8", "NAME", 0x50, 0},
                              {"UNIQ23", " NAME ", 0x10, 1},
                              {"DESC", "ID+NAME", 0x18},
                              {"SOME", "ID", 0x10, 0, "ID > 5"}},
                             v.version);
        if (v.entrySizeUnset) mdx[26] = 0;
        auto t = OpenMem({{"T.DBF", BuildDbf(s)}, {"t.MDX", mdx}}, "T.DBF");
        struct Want {
            const char* name;
            const char* fields;
            std::uint16_t options;
            const char* expression;
            const char* forExpression;
        } want[] = {
            {"ID", "ID", 0, "id", ""},
            {"BYNAME", "", ixExpression, "UPPER(NAME)", ""},
            {"UNIQ", "NAME", ixUnique, "NAME", ""},
            {"UNIQ8", "NAME", ixUnique, "NAME", ""},
            {"UNIQ23", "NAME", ixUnique, "NAME", ""},
            {"DESC", "", ixExpression | ixDescending, "ID+NAME", ""},
            {"SOME", "ID", 0, "ID", "ID > 5"},
        };
        const auto& ix = t->schema().indexes;
        ASSERT_EQ(ix.size(), std::size(want));
        for (std::size_t i = 0; i < ix.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(ix[i].name, want[i].name);
            EXPECT_EQ(ix[i].fields, want[i].fields);
            EXPECT_EQ(ix[i].options, want[i].options);
            EXPECT_EQ(ix[i].expression, want[i].expression);
            EXPECT_EQ(ix[i].forExpression, want[i].forExpression);
            EXPECT_EQ(ix[i].fileName, "t.MDX");
        }
    }
}

TEST(DbaseReader, ParadoxTableOfTheSameNameLendsNoCompanions)
{
    // X.db with its .MB, .PX and .VAL next to X.dbf, which flags a production index and has a
    // memo field: the dBASE table finds neither.
    DbfSpec s = SmallIV();
    std::map<std::string, Bytes> files = {{"X.DBF", BuildDbf(s)},    {"X.DB", Bytes(2048, 0)}, {"X.MB", BuildDbtIV({"no"})},
                                          {"X.PX", Bytes(1024, 0)}, {"X.VAL", Bytes(64, 0)}};
    auto t = OpenMem(files, "x.dbf");
    EXPECT_EQ(t->fileName(), "X.DBF");
    EXPECT_EQ(t->schema().readOnlyReason, "production index is missing");
    Record r = t->readRow(0);
    ExpectError([&] { t->blobData(2, r[2]); }, ErrorKind::NotFound, "Memo file does not exist: mem:X.DBT");
}

// ---- Level-7 field properties ----------------------------------------------------------------

namespace {

// ORDERS (level 7) with validity checks and a dependent rule on CUSTOMER; CUSTOMER with the
// master side. Tags: ORDERS.CUST on CUST_ID, CUSTOMER.CUSTKEY on ID.
std::map<std::string, Bytes> RiTables(const std::vector<StdProp>& std, const std::vector<RiProp>& ri)
{
    DbfSpec orders;
    orders.version = 0x04;
    orders.mdxFlag = 1;
    orders.fields = {{"ORDER_NO", 'I', 4}, {"Cust Id", 'N', 6}, {"AMOUNT", 'N', 8, 2}, {"PLACED", 'D', 8},
                     {"NOTE", 'C', 5},     {"PAID", 'L', 1},    {"STAMP", '@', 8},     {"RATE", 'O', 8}};
    orders.properties = BuildProperties(std, ri);
    orders.records = {};
    DbfSpec customer;
    customer.version = 0x04;
    customer.mdxFlag = 1;
    customer.fields = {{"NAME", 'C', 10}, {"ID", 'N', 6}};
    return {{"ORDERS.DBF", BuildDbf(orders)},
            {"ORDERS.MDX", BuildMdx({{"CUST", "Cust Id"}, {"BOTH", "ORDER_NO + Cust Id"}}, 3)},
            {"CUSTOMER.DBF", BuildDbf(customer)},
            {"CUSTOMER.MDX", BuildMdx({{"CUSTKEY", "ID"}, {"PAIR", "ID+NAME"}, {"UP", "UPPER(NAME)"}}, 3)}};
}

ValueArea Area(const Value& v, FieldType t) { return AreaFromValue(v, t); }

}  // namespace

TEST(DbaseProperties, ValidityChecksFromStandardProperties)
{
    const std::string stamp("\x42\xCC\x41\x8B\xA9\x9A\x00\x00", 8);  // 1970-01-01 00:00:00
    auto files = RiTables(
        {
            {1, 1, 1, ""},                        // ORDER_NO required, no default
            {1, 3, 2, "   -1.50"},                // AMOUNT min, superseded below
            {3, 3, 2, "    0.25"},                // ... by a higher generation
            {2, 3, 2, "    9.99"},                // ... and not by a lower one after it
            {1, 3, 3, "  100.00"},                // AMOUNT max
            {1, 4, 1, ""},                        // PLACED required with a default
            {1, 4, 4, "20240229"},
            {1, 5, 4, "ab"},                      // NOTE default, shorter than the field
            {1, 6, 4, "T"},                       // PAID default
            {1, 7, 4, stamp},                     // STAMP default
            {1, 2, 2, "    10"},                  // Cust Id min
            {1, 0, 6, "AMOUNT > 0"},              // a table constraint: not a field check
        },
        {});
    auto t = OpenMem(files, "ORDERS.DBF");
    const TableSchema& s = t->schema();
    ASSERT_EQ(s.checks.size(), 7u);
    struct Want {
        std::uint16_t field;
        bool required, hasMin, hasMax, hasDefault;
        ValueArea min, max, def;
    } want[] = {
        {1, true, false, false, false, {}, {}, {}},
        {2, false, true, false, false, Area(Value::decimal("10"), FieldType::Float), {}, {}},
        {3, false, true, true, false, Area(Value::dbl(0.25), FieldType::Float), Area(Value::dbl(100), FieldType::Float), {}},
        {4, true, false, false, true, {}, {}, Area(Value::date(DayNumber(2024, 2, 29)), FieldType::Date)},
        {5, false, false, false, true, {}, {}, Area(Value::string("ab"), FieldType::String)},
        {6, false, false, false, true, {}, {}, Area(Value::boolean(true), FieldType::Boolean)},
        {7, false, false, false, true, {}, {}, Area(Value::dateTime(DayNumber(1970, 1, 1) * kMsPerDay), FieldType::DateTime)},
    };
    for (std::size_t i = 0; i < s.checks.size(); ++i) {
        SCOPED_TRACE(want[i].field);
        const ValCheckDesc& c = s.checks[i];
        EXPECT_EQ(c.fieldNumber, want[i].field);
        EXPECT_EQ(c.required, want[i].required);
        EXPECT_EQ(c.hasMin, want[i].hasMin);
        EXPECT_EQ(c.hasMax, want[i].hasMax);
        EXPECT_EQ(c.hasDefault, want[i].hasDefault);
        EXPECT_TRUE(c.minValue == want[i].min);
        EXPECT_TRUE(c.maxValue == want[i].max);
        EXPECT_TRUE(c.defaultValue == want[i].def);
    }
    // Required as the field reports it: required and without a default.
    EXPECT_TRUE(s.fields[0].required);
    EXPECT_FALSE(s.fields[3].required);
    EXPECT_EQ(s.fields[1].type, FieldType::Float);
}

TEST(DbaseProperties, IntegrityRulesLinkFieldsThroughTags)
{
    auto files = RiTables({}, {
                                  {0x08, 2, "ORD_CUST", "CUSTOMER", 0x11, 1, "CUST", "CUSTKEY"},
                                  {0x07, 0, "DROPPED", "CUSTOMER", 0x00, 1, "CUST", "CUSTKEY"},
                                  {0x07, 1, "A_VERY_LONG_RULE_NAME_OF_40_CHARACTERS__", "customer.dbf", 0x10, 2,
                                   "BOTH", "PAIR"},
                              });
    auto t = OpenMem(files, "ORDERS.DBF");
    const auto& rules = t->schema().constraints;
    ASSERT_EQ(rules.size(), 2u);
    // In sequence order; the dropped rule (sequence 0) is gone.
    EXPECT_EQ(rules[0].seqNo, 1);
    EXPECT_EQ(rules[0].name, "A_VERY_LONG_RULE_NAME_OF_40_CHA");
    EXPECT_EQ(rules[0].kind, rintMaster);
    EXPECT_EQ(rules[0].otherTable, "customer.dbf");
    EXPECT_EQ(rules[0].modifyRule, rintCascade);
    EXPECT_EQ(rules[0].deleteRule, rintRestrict);
    EXPECT_EQ(rules[0].fieldCount, 2);
    EXPECT_EQ(rules[0].thisFields[0], 1);
    EXPECT_EQ(rules[0].thisFields[1], 2);
    EXPECT_EQ(rules[0].otherFields[0], 2);
    EXPECT_EQ(rules[0].otherFields[1], 1);
    EXPECT_EQ(rules[0].thisFields[2], 0);

    EXPECT_EQ(rules[1].seqNo, 2);
    EXPECT_EQ(rules[1].name, "ORD_CUST");
    EXPECT_EQ(rules[1].kind, rintDependent);
    EXPECT_EQ(rules[1].otherTable, "CUSTOMER");
    EXPECT_EQ(rules[1].modifyRule, rintCascade);
    EXPECT_EQ(rules[1].deleteRule, rintCascade);
    EXPECT_EQ(rules[1].fieldCount, 1);
    EXPECT_EQ(rules[1].thisFields[0], 2);
    EXPECT_EQ(rules[1].otherFields[0], 2);
}

TEST(DbaseProperties, UnreadableLinksAndOutOfRangeOffsets)
{
    auto rule = [](const char* other, const char* local, const char* foreign) {
        return RiTables({}, {{0x08, 1, "R", other, 0, 1, local, foreign}});
    };
    auto edited = [](const std::function<void(Bytes&)>& edit) {
        auto files = RiTables({{1, 3, 2, "    1.00"}}, {{0x08, 1, "R", "CUSTOMER", 0, 1, "CUST", "CUSTKEY"}});
        Bytes& b = files["ORDERS.DBF"];
        Bytes props(b.begin() + 68 + 8 * 48 + 1, b.end() - 1);
        edit(props);
        std::copy(props.begin(), props.end(), b.begin() + 68 + 8 * 48 + 1);
        return files;
    };
    const std::size_t base = 68 + 8 * 48 + 1;  // file offset of the properties block
    auto at = [&](std::size_t off) { return HexOffset(base + off); };
    struct Case {
        const char* name;
        std::map<std::string, Bytes> files;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"other table missing", rule("NOWHERE", "CUST", "CUSTKEY"), ErrorKind::NotFound,
         "Table does not exist: mem:NOWHERE.dbf"},
        {"foreign tag missing", rule("CUSTOMER", "CUST", "NOPE"), ErrorKind::NotFound,
         "Index tag 'NOPE' does not exist: mem:CUSTOMER.MDX"},
        {"local tag missing", rule("CUSTOMER", "NOPE", "CUSTKEY"), ErrorKind::NotFound,
         "Index tag 'NOPE' does not exist: mem:ORDERS.MDX"},
        {"foreign tag on an expression", rule("CUSTOMER", "CUST", "UP"), ErrorKind::Unsupported,
         "Unsupported linking key 'UPPER(NAME)' of index tag 'UP': mem:CUSTOMER.MDX"},
        {"keys of different lengths", rule("CUSTOMER", "CUST", "PAIR"), ErrorKind::Damaged,
         "Damaged field properties (integrity rule 'R' links 1 to 2 fields at offset " + at(0) + "): mem:ORDERS.DBF"},
        {"standard array past the block", edited([](Bytes& p) { Put16(p, 2, 500); }), ErrorKind::Damaged,
         "Damaged field properties (1 standard properties at 500 run past the block at offset " + at(0) +
             "): mem:ORDERS.DBF"},
        {"rule array past the block", edited([](Bytes& p) { Put16(p, 8, 40); }), ErrorKind::Damaged,
         "Damaged field properties (40 integrity rules at 31 run past the block at offset " + at(8) + "): mem:ORDERS.DBF"},
        {"value past the block", edited([](Bytes& p) { Put16(p, 16 + 11, 4000); }), ErrorKind::Damaged,
         "Damaged field properties (value of 8 bytes at 4000 runs past the block at offset " + at(27) +
             "): mem:ORDERS.DBF"},
        {"rule name past the block", edited([](Bytes& p) { Put16(p, 31 + 5, 300); }), ErrorKind::Damaged,
         "Damaged field properties (rule name of 300 bytes at 61 runs past the block at offset " + at(31) +
             "): mem:ORDERS.DBF"},
        {"property of a field that does not exist", edited([](Bytes& p) { Put16(p, 16 + 2, 9); }), ErrorKind::Damaged,
         "Damaged field properties (standard property for field 9 of 8 at offset " + at(18) + "): mem:ORDERS.DBF"},
        {"unknown rule kind", edited([](Bytes& p) { p[31] = 0x05; }), ErrorKind::Damaged,
         "Damaged field properties (integrity rule kind 5 at offset " + at(31) + "): mem:ORDERS.DBF"},
        {"value that is not a number", edited([](Bytes& p) { p[53 + 4] = 'x'; }), ErrorKind::Damaged,
         "Damaged field properties (field 'AMOUNT' holds \"x.00\", not a number at offset " + at(53) +
             "): mem:ORDERS.DBF"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError([&] { OpenMem(c.files, "ORDERS.DBF"); }, c.kind, c.message);
    }
}

// ---- An independent reader -------------------------------------------------------------------

namespace {

// What Perl XBase's dbf_dump prints for a value: numbers as Perl numbers (15 significant
// digits), dates as YYYYMMDD, logicals as 1 / 0, blanks as nothing.
std::string PerlForm(const Value& v)
{
    char buf[64];
    switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Bool: return v.b ? "1" : "0";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Decimal:
        std::snprintf(buf, sizeof buf, "%.15g", std::strtod(v.text.c_str(), nullptr));
        return buf;
    case Value::Kind::Date: {
        int y, m, d;
        CivilFromDayNumber(v.i, y, m, d);
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
        return buf;
    }
    case Value::Kind::Text: return v.text;
    default: return "?";
    }
}

std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

}  // namespace

TEST(DbaseSamples, AgreeWithPerlXBase)
{
    if (std::system("dbf_dump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "Perl XBase (dbf_dump) is not installed";
    const char* tables[] = {
        "infused/dbase_03.dbf", "infused/dbase_83.dbf", "infused/dbase_8b.dbf", "php-xbase/dBaseIV.dbf",
        "tdbf/disco.DBF",       "tdbf/DBASE4.dbf",      "tdbf/DBASEWIN.dbf",    "tdbf/TDBF_DEMO.DBF",
        "jdbf/2010-03-25_dbase_5/Zbozi_A.dbf", "jdbf/2010-03-25_dbase_5/Prodej_A.dbf",
    };
    for (const char* table : tables) {
        SCOPED_TRACE(table);
        auto t = OpenSample(table);
        // Records end with 0x1E and fields with 0x1F, so text with line breaks cannot confuse the split.
        std::string cmd = "dbf_dump --nomemo --fs $'\\x1f' --rs $'\\x1e' '" + kSamples + table + "'";
        FILE* p = popen(("bash -c \"" + cmd + "\"").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ASSERT_EQ(pclose(p), 0);
        std::vector<std::string> rows = Split(out, '\x1e');
        rows.pop_back();  // after the last separator
        ASSERT_EQ(rows.size(), t->rowCount());
        for (std::uint64_t r = 0; r < t->rowCount(); ++r) {
            Record ours = t->readRow(r);
            std::vector<std::string> theirs = Split(rows[r], '\x1f');
            ASSERT_EQ(theirs.size(), ours.size()) << "row " << r;
            for (std::size_t f = 0; f < ours.size(); ++f) {
                if (ours[f].kind == Value::Kind::Blob || (ours[f].isNull() && theirs[f].empty())) continue;
                // dbase_03 names two fields Point_ID; dbf_dump looks fields up by name and prints
                // the first one's value for both.
                if (f > 0 && t->schema().fields[f].name == "Point_ID" && t->schema().fields[0].name == "Point_ID") continue;
                std::string perl = ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(theirs[f].data()), theirs[f].size()),
                                          t->schema().codePage);
                EXPECT_EQ(PerlForm(ours[f]), perl) << "row " << r << " field " << t->schema().fields[f].name;
            }
        }
    }
}

// ---- More in-memory behaviour ----------------------------------------------------------------

TEST(DbaseReader, DbaseIIIMemoText)
{
    // Block 1 holds a memo that runs over two blocks; record 2 points into its middle (a damaged
    // but harmless pointer); block 4 ends with a single 0x1A; block 5 is never terminated.
    Bytes dbt(512, 0);
    auto block = [&dbt](const std::string& text, std::size_t blocks) {
        Bytes b(text.begin(), text.end());
        b.resize(512 * blocks, 0);
        dbt.insert(dbt.end(), b.begin(), b.end());
    };
    block(std::string(700, 'a') + "\x1A\x1A", 3);
    block("single\x1A", 1);
    block("to the end", 1);
    Put32(dbt, 0, 6);
    dbt.resize(dbt.size() - 500);  // the last memo loses its padding

    DbfSpec s;
    s.version = 0x83;
    s.fields = {{"M", 'M', 10}};
    s.records = {"          1", "          2", "          4", "          5"};
    auto t = OpenMem({{"T.DBF", BuildDbf(s)}, {"t.dbt", dbt}}, "T.DBF");
    EXPECT_EQ(t->schema().format, "dBASE III");
    struct Case {
        std::uint64_t row;
        std::string data;
    } cases[] = {{0, std::string(700, 'a')}, {1, std::string(188, 'a')}, {2, "single"}, {3, std::string("to the end", 10) + std::string(2, '\0')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Record r = t->readRow(c.row);
        EXPECT_EQ(r[0].blob.size, c.data.size());
        EXPECT_EQ(AsText(t->blobData(0, r[0])), c.data);
    }
}

TEST(DbaseReader, CodePagesFromDriverIdAndName)
{
    struct Case {
        std::uint8_t version, ldid;
        const char* driverName;  // level 7 only
        const char* codePage;
        const char* text;        // byte 0xE1 in that code page
        const char* fallback = "";  // the database's code page for tables that store none
    } cases[] = {
        {0x03, 0x00, "", "CP437", "ß"},
        {0x03, 0x57, "", "CP1252", "á"},
        {0x03, 0x64, "", "CP852", "ß"},
        {0x03, 0xC9, "", "CP1251", "б"},
        {0x03, 0xEE, "", "CP437", "ß"},  // an id nobody uses
        {0x04, 0x00, "DB866RU0", "CP866", "с"},
        {0x04, 0x00, "DBWINWE0", "CP1252", "á"},
        {0x04, 0x00, "DB999XX0", "CP437", "ß"},  // a code page iconv does not know
        {0x04, 0x00, "", "CP437", "ß"},
        // Tables that name no code page take the database's; the others keep theirs.
        {0x03, 0x00, "", "CP866", "с", "CP866"},
        {0x03, 0xEE, "", "CP866", "с", "CP866"},
        {0x04, 0x00, "DB999XX0", "CP866", "с", "CP866"},
        {0x04, 0x00, "", "CP866", "с", "CP866"},
        {0x03, 0x57, "", "CP1252", "á", "CP866"},
        {0x04, 0x00, "DBWINWE0", "CP1252", "á", "CP866"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.driverName + " " + c.fallback);
        DbfSpec s;
        s.version = c.version;
        s.ldid = c.ldid;
        s.fields = {{"T", 'C', 1}};
        s.records = {" \xE1"};
        Bytes b = BuildDbf(s);
        if (c.version == 0x04) {
            std::fill(b.begin() + 32, b.begin() + 64, 0);
            PutText(b, 32, c.driverName);
        }
        auto source = std::make_shared<MemorySource>(std::map<std::string, Bytes>{{"T.dbf", b}});
        source->setFallbackCodePage(c.fallback);
        auto t = OpenTableFile(source, "T.dbf");
        EXPECT_EQ(t->schema().codePage, c.codePage);
        EXPECT_EQ(t->readRow(0)[0].text, c.text);
    }
}

TEST(DbaseReader, EncryptedOrMidTransactionTablesAreReadOnly)
{
    struct Case {
        std::size_t flag;
        const char* reason;
        bool rowsReadable;
    } cases[] = {{15, "table is encrypted", false}, {14, "an incomplete transaction is pending", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        DbfSpec s;
        s.fields = {{"A", 'C', 2}};
        s.records = {" ab"};
        Bytes b = BuildDbf(s);
        b[c.flag] = 1;
        auto t = OpenMem({{"T.dbf", b}}, "T.dbf");
        EXPECT_EQ(t->schema().readOnlyReason, c.reason);
        EXPECT_EQ(t->schema().encrypted, !c.rowsReadable);
        if (c.rowsReadable)
            EXPECT_EQ(t->readRow(0)[0].text, "ab");
        else
            ExpectError([&] { t->readRow(0); }, ErrorKind::Unsupported, "Unsupported encrypted dBASE table: mem:T.dbf");
    }
}
