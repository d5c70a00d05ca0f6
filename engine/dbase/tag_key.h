#pragma once
// The keys of a production index's tags: what a tag holds for a record (its key expression, its
// FOR clause) and the order of keys (formats/dbase.md §4.1). The writer, the in-place editor and
// the reader's check of what it can maintain all compute keys here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/byte_cursor.h"
#include "engine/dbase/field_layout.h"

namespace orvanta::engine::dbase {

// True when `expression` is exactly one field name of `fields` (a field tag); sets `field`.
bool IsFieldExpression(const std::string& expression, const std::vector<FieldLayout>& fields, std::size_t& field);

// The 12-byte key of a numeric value given as decimal text ("-12.50").
Bytes BcdKey(const std::string& decimalText);

// The order of two keys of a tag of `keyType` (ascending): C by bytes, N and D by value.
int CompareKeys(char keyType, ByteSpan a, ByteSpan b);

// One tag's keys computed from raw records (flag byte included): a field tag takes the field (C as
// stored, N/F/I/+/O as a BCD number, D as a Julian Day double); an expression tag evaluates its
// key expression (expression.h), giving a C, N or D key the same way; a FOR clause decides which
// records the tag holds.
class TagKeyMaker {
public:
    // Throws Invalid, naming the tag or the expression and `context`, for an expression outside
    // the language, a key that cannot be one (memo, logical, longer than 100 bytes, empty) or a
    // FOR clause that is not a logical expression. Texts of the expressions are UTF-8; their text
    // literals are compared with records in `codePage`.
    TagKeyMaker(const std::string& tagName, const std::string& expression, const std::string& forExpression,
                const std::vector<FieldLayout>& fields, const std::string& codePage, const std::string& context);
    ~TagKeyMaker();
    TagKeyMaker(TagKeyMaker&&) noexcept;
    TagKeyMaker& operator=(TagKeyMaker&&) noexcept;

    char keyType() const { return keyType_; }  // 'C', 'N' or 'D'
    std::uint16_t keyLength() const { return keyLength_; }
    bool fieldTag() const { return fieldTag_; }
    bool hasFor() const;
    // Whether the FOR clause asks DELETED(): deleting or recalling a record may move it in or out.
    bool forUsesDeleted() const;

    // A tag read from a file keeps the key length its header gives; false when the expression
    // cannot give keys of that length. An expression whose texts vary in length (TRIM, IIF) had
    // its length taken by dBASE from the record it was made on: any length up to the longest is
    // the tag's, and every key is padded with blanks or cut to it.
    bool takeKeyLength(std::uint16_t length);

    Bytes key(ByteSpan record, std::uint32_t recno) const;
    // Whether the tag holds record `recno` (1-based): its FOR clause is true for it.
    bool admits(ByteSpan record, std::uint32_t recno) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    char keyType_ = 'C';
    std::uint16_t keyLength_ = 0;
    bool fieldTag_ = false;
};

}  // namespace orvanta::engine::dbase
