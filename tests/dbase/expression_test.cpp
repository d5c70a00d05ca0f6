// The dBASE expression language of index keys and FOR clauses: a table of expressions over one
// record with their type, width and value; a table of refusals with their reasons; and the keys
// of the real NDX files over disco.DBF (a multi-level tree per file), which a record's key
// computed from its expression must match byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/base/engine_error.h"
#include "engine/base/value.h"
#include "engine/dbase/expression.h"
#include "tests/support/samples_dir.h"

using namespace orvanta::engine;
using namespace orvanta::engine::dbase;

namespace {

// NAME C10, CODE C4, QTY N9.2, ID C3, BORN D8, OK L1, NOTE M10, COUNT I4, RATE O8.
struct Sample {
    std::vector<FieldLayout> fields;
    Bytes record;
    Sample()
    {
        const std::pair<std::string, std::pair<char, int>> columns[] = {
            {"NAME", {'C', 10}}, {"CODE", {'C', 4}}, {"QTY", {'N', 9}}, {"ID", {'C', 3}}, {"BORN", {'D', 8}},
            {"OK", {'L', 1}},    {"NOTE", {'M', 10}}, {"COUNT", {'I', 4}}, {"RATE", {'O', 8}}};
        std::uint16_t at = 1;
        for (const auto& [name, t] : columns) {
            fields.push_back({name, t.first, static_cast<std::uint16_t>(t.second), t.first == 'N' ? std::uint8_t(2) : std::uint8_t(0), at});
            at = static_cast<std::uint16_t>(at + t.second);
        }
        record.assign(at, ' ');
        put("NAME", "Smith     ");
        put("CODE", "ab1 ");
        put("QTY", "    12.50");
        put("ID", " 42");
        put("BORN", "19991231");
        put("OK", "T");
        put("COUNT", std::string("\x80\x00\x00\x07", 4));  // 7
        put("RATE", std::string("\xC0\x04\x00\x00\x00\x00\x00\x00", 8));  // 2.5
    }
    void put(const std::string& field, const std::string& bytes)
    {
        for (const auto& f : fields)
            if (f.name == field) std::memcpy(record.data() + f.offset, bytes.data(), bytes.size());
    }
};

std::string Shown(const ExpressionValue& v)
{
    switch (v.type) {
    case ExpressionType::Character: return "C[" + v.text + "]";
    case ExpressionType::Numeric: return "N" + v.text;
    case ExpressionType::Date: return v.day ? "D" + DateText(v.day) : std::string("D(blank)");
    case ExpressionType::Logical: return v.truth ? ".T." : ".F.";
    }
    return "?";
}

}  // namespace

TEST(DbaseExpression, ValuesTypesAndWidthsOfWhatRealTagsUse)
{
    struct Case {
        const char* text;
        const char* value;
        std::size_t width;  // character results
        bool fixed;
    } cases[] = {
        {"NAME", "C[Smith     ]", 10, true},
        {"upper(name)", "C[SMITH     ]", 10, true},
        {"LOWER(CODE)+UPPER(CODE)", "C[ab1 AB1 ]", 8, true},
        {"NAME - CODE", "C[Smithab1      ]", 14, true},  // the left text's blanks go to the end
        {"CODE - 'x'", "C[ab1x ]", 5, true},
        {"STR(QTY, 7, 2)+CODE", "C[  12.50ab1 ]", 11, true},
        {"STR(QTY)", "C[        13]", 10, true},  // no decimals: rounded half away from zero
        {"STR(-QTY, 5, 2)", "C[-12.5]", 5, true},   // decimals give way to the length
        {"STR(QTY, 1)", "C[*]", 1, true},
        {"STR(COUNT, 4)+STR(RATE, 5, 1)", "C[   7  2.5]", 9, true},
        {"STR(RECNO(), 6)", "C[     7]", 6, true},
        {"VAL(ID)", "N42", 0, true},
        {"VAL(ID) + 1 - QTY", "N30.5", 0, true},
        {"VAL('  -3.25abc')", "N-3.25", 0, true},
        {"VAL(CODE)", "N0", 0, true},
        {"-QTY - -1", "N-11.5", 0, true},
        {"DTOS(BORN)", "C[19991231]", 8, true},
        {"DTOC(BORN)", "C[12/31/99]", 8, true},
        {"DTOS(BORN + 1)", "C[20000101]", 8, true},
        {"BORN - CTOD('12/01/1999')", "N30", 0, true},
        {"CTOD('02/30/99')", "D(blank)", 0, true},
        {"DTOS(CTOD('1/2/03'))", "C[19030102]", 8, true},
        {"SUBSTR(NAME, 2, 3)", "C[mit]", 3, true},
        {"SUBS(NAME, 8)", "C[   ]", 3, true},
        {"LEFT(NAME, 2)+RIGHT(NAME, 6)", "C[Smh     ]", 8, true},
        {"TRIM(NAME)+CODE", "C[Smithab1 ]", 14, false},
        {"RTRIM(NAME)-CODE", "C[Smithab1 ]", 14, false},
        {"ALLTRIM('  x  ')+LTRIM(STR(QTY, 6, 1))", "C[x12.5]", 11, false},
        {"IIF(OK, NAME, CODE)", "C[Smith     ]", 10, false},
        {"IIF(.NOT. OK, 1, VAL(ID))", "N42", 0, true},
        {"RECN()", "N7", 0, true},
        {"DELETED()", ".F.", 0, true},
        {".NOT. DELETED()", ".T.", 0, true},
        {"QTY > 10 .AND. NAME = 'Sm'", ".T.", 0, true},  // SET EXACT OFF: NAME begins with 'Sm'
        {"NAME = 'Smithers'", ".F.", 0, true},
        {"'Sm' = NAME", ".F.", 0, true},
        {"NAME == 'Smith'", ".T.", 0, true},
        {"NAME <> 'Jones' .and. !(NAME # 'Smith')", ".T.", 0, true},
        {"QTY >= 12.5 .AND. QTY <= 12.50 .AND. QTY != 12", ".T.", 0, true},
        {"BORN < CTOD('01/01/00')", ".F.", 0, true},  // two-digit years are 19xx
        {"OK = .T. .OR. .F.", ".T.", 0, true},
        {"EMPTY(CODE) .OR. EMPTY(VAL(CODE))", ".T.", 0, true},
        {"(((NAME)))", "C[Smith     ]", 10, true},
    };
    Sample s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Expression e(c.text, s.fields, "CP1252", "index expression", "T.DBF");
        EXPECT_EQ(Shown(e.evaluate(s.record, 7)), c.value);
        if (e.type() == ExpressionType::Character) {
            EXPECT_EQ(e.width(), c.width);
            EXPECT_EQ(e.fixedWidth(), c.fixed);
        }
    }
    // A deleted record.
    Bytes deleted = s.record;
    deleted[0] = '*';
    EXPECT_TRUE(Expression("DELETED()", s.fields, "", "FOR clause", "T.DBF").evaluate(deleted, 1).truth);
    EXPECT_FALSE(Expression(".NOT. DELETED()", s.fields, "", "FOR clause", "T.DBF").evaluate(deleted, 1).truth);
    EXPECT_TRUE(Expression(".NOT. DELETED()", s.fields, "", "FOR clause", "T.DBF").usesDeleted());
    EXPECT_FALSE(Expression("STR(RECNO())", s.fields, "", "FOR clause", "T.DBF").usesDeleted());
    // One field and nothing else.
    EXPECT_EQ(Expression(" code ", s.fields, "", "index expression", "T.DBF").field(), std::optional<std::size_t>(1));
    EXPECT_EQ(Expression("UPPER(CODE)", s.fields, "", "index expression", "T.DBF").field(), std::nullopt);
    // Text literals are in the table's code page.
    s.put("NAME", "\xC9t\xE9     ");
    EXPECT_TRUE(Expression("NAME = 'Été'", s.fields, "CP1252", "FOR clause", "T.DBF").evaluate(s.record, 1).truth);
}

TEST(DbaseExpression, AnythingOutsideTheLanguageIsRefusedWithTheReason)
{
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {"FOO(NAME)", "function FOO is not supported"},
        {"SUB(NAME, 1)", "function SUB is not supported"},  // fewer than four letters name nothing
        {"NAME+QTY", "'+' cannot take a text and a number"},
        {"BORN+BORN", "'+' cannot take a date and a date"},
        {"NOPE", "unknown field NOPE"},
        {"NOTE", "field NOTE of type 'M' cannot be used in an expression"},
        {"STR(QTY, VAL(ID))", "the length of STR needs a whole number written out"},
        {"SUBSTR(NAME, 0)", "the start of SUBSTR needs a number of at least 1"},
        {"UPPER(NAME, CODE)", "UPPER takes 1 argument(s), not 2"},
        {"UPPER(QTY)", "UPPER needs a text, not a number"},
        {"IIF(OK, NAME, QTY)", "IIF gives a text or a number"},
        {"NAME > 3", "'>' compares a text with a number"},
        {"OK < .T.", "'<' cannot order logical values"},
        {".NOT. NAME", ".NOT. needs a logical value, not a text"},
        {"(NAME", "missing ')'"},
        {"NAME +", "it ends early"},
        {"'abc", "a text that does not end"},
        {"NAME CODE", "unexpected 'CODE'"},
        {"NAME .XOR. CODE", "unexpected '.XOR. CODE'"},
        {"CUST->NAME", "references through another table (CUST->) are not supported"},
        {"NAME = 'Ā'", "the text \"Ā\" has a character the table's code page lacks"},
        {"", "it is empty"},
        {std::string(70, '(') + "NAME" + std::string(70, ')'), "nested more than 64 deep"},
        {std::string(1100, ' ') + "NAME", "longer than 1024 characters"},
    };
    Sample s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Expression e(c.text, s.fields, "CP1252", "FOR clause", "/d/T.DBF");
            ADD_FAILURE() << "compiled";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Invalid);
            EXPECT_EQ(std::string(e.what()), "Unsupported FOR clause '" + c.text + "' (" + c.why + "): /d/T.DBF");
        }
    }
}

namespace {

Bytes ReadSample(const std::string& rel)
{
    const std::filesystem::path p = std::string(orvanta::test::SamplesDir()) + "/dbase/" + rel;
    if (!std::filesystem::exists(p)) throw std::runtime_error("sample file is missing: " + p.string());
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t U32(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24; }
std::uint16_t U16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

// tDBF wrote these NDX files over disco.DBF: every leaf entry of each must be the key our
// evaluator computes for its record (the deleted record included).
TEST(DbaseExpression, KeysAgreeWithTheRealNdxFilesOverDisco)
{
    const Bytes dbf = ReadSample("tdbf/disco.DBF");
    const std::size_t header = U16(dbf, 8), length = U16(dbf, 10), count = U32(dbf, 4);
    std::vector<FieldLayout> fields;
    std::uint16_t at = 1;
    for (std::size_t d = 32; dbf[d] != 0x0D; d += 32) {
        FieldLayout f;
        f.name = reinterpret_cast<const char*>(dbf.data() + d);
        f.type = static_cast<char>(dbf[d + 11]);
        f.width = dbf[d + 16];
        f.decimals = dbf[d + 17];
        f.offset = at;
        at = static_cast<std::uint16_t>(at + f.width);
        fields.push_back(f);
    }
    for (const char* file : {"tdbf/price.ndx", "tdbf/title.ndx"}) {
        SCOPED_TRACE(file);
        const Bytes ndx = ReadSample(file);
        const std::size_t keyLength = U16(ndx, 12), item = U16(ndx, 18), pages = U32(ndx, 4);
        const std::string text(reinterpret_cast<const char*>(ndx.data() + 24));
        Expression e(text, fields, "CP437", "index expression", file);
        ASSERT_EQ(e.type(), ExpressionType::Character);
        ASSERT_EQ(e.width(), keyLength);
        std::map<std::uint32_t, std::string> keys;
        for (std::size_t p = 1; p < pages; ++p) {
            const std::size_t page = p * 512, n = U32(ndx, page);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t it = page + 4 + i * item;
                if (U32(ndx, it) == 0) keys[U32(ndx, it + 4)] = std::string(reinterpret_cast<const char*>(ndx.data() + it + 8), keyLength);
            }
        }
        ASSERT_EQ(keys.size(), count);
        for (const auto& [recno, key] : keys) {
            ByteSpan record(dbf.data() + header + (recno - 1) * length, length);
            ASSERT_EQ(e.evaluate(record, recno).text, key) << "record " << recno;
        }
    }
}
