#pragma once
// The dBASE expression language of index keys and FOR clauses, as the tags of real tables use it:
//   field references (C, N, F, D, L and the level-7 I, + and O fields);
//   literals: numbers (12, 1.5), texts ("a", 'a', [a]), .T. .F. .Y. .N.;
//   + and - on texts (- moves the left text's trailing blanks to the end), numbers and dates
//   (date + number, date - number, date - date), unary + and -;
//   comparisons = == <> # != < > <= >=; .NOT. (also !), .AND., .OR.; parentheses;
//   UPPER LOWER STR(n[,len[,dec]]) VAL DTOS DTOC CTOD SUBSTR(c,start[,len]) LEFT RIGHT TRIM RTRIM
//   LTRIM ALLTRIM IIF EMPTY RECNO() DELETED(); a function name may be cut to its first four
//   letters or more, as dBASE reads them (SUBS, RECN).
// Anything else is refused when the expression is compiled, naming what it is.
//
// Texts are the table's bytes (its code page); a text value of a field is the field as stored,
// blanks included. Numbers are exact decimals. Settings dBASE lets a user change are taken at
// their defaults: SET EXACT OFF (a text equals another that begins with the right-hand one),
// SET DATE AMERICAN without century (DTOC gives MM/DD/YY, CTOD reads it, two-digit years are
// 19xx). UPPER and LOWER change the letters a-z only: the language drivers' case tables for
// other letters are not known [guess].
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/dbase/field_layout.h"

namespace orvanta::engine::dbase {

enum class ExpressionType : char { Character = 'C', Numeric = 'N', Date = 'D', Logical = 'L' };

// One record's value of an expression.
struct ExpressionValue {
    ExpressionType type = ExpressionType::Logical;
    std::string text;      // Character: bytes in the table's code page; Numeric: decimal text ("-12.5")
    std::int64_t day = 0;  // Date: day number (1 = 0001-01-01), 0 for a blank date
    bool truth = false;    // Logical
};

class Expression {
public:
    // Compiles `text` (UTF-8; its text literals are converted to `codePage`) over `fields`.
    // Throws Invalid "Unsupported <what> '<text>' (<why>): <context>" for anything outside the
    // language, an unknown field or operands of the wrong type.
    Expression(const std::string& text, const std::vector<FieldLayout>& fields, const std::string& codePage,
               const std::string& what, const std::string& context);
    // The expression of field `field` alone (a field tag, whose name may hold blanks that no
    // expression text can name); the field must be one an expression can use.
    Expression(const std::vector<FieldLayout>& fields, std::size_t field);
    ~Expression();
    Expression(Expression&&) noexcept;
    Expression& operator=(Expression&&) noexcept;

    ExpressionType type() const;
    // Character values: the most bytes a value can have, and whether every value has that many
    // (TRIM, a SUBSTR past the end or an IIF of two widths give shorter ones).
    std::size_t width() const;
    bool fixedWidth() const;
    // The field (0-based) when the expression is one field reference and nothing else.
    std::optional<std::size_t> field() const;
    // Whether DELETED() occurs: the value may change when the record is deleted or recalled.
    bool usesDeleted() const;

    // The value for `record` (raw, deletion flag first), record number `recno` (1-based).
    ExpressionValue evaluate(ByteSpan record, std::uint32_t recno) const;

    struct Node;  // the compiled tree, private to expression.cpp

private:
    std::unique_ptr<Node> root_;
    bool usesDeleted_ = false;
};

}  // namespace orvanta::engine::dbase
