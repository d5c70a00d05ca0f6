// Fuzz target for the dBASE expression language of index keys and FOR clauses. The input is a
// key expression, a NUL, a FOR clause, a NUL, then the bytes of one record (cut or padded to the
// record of the fields below). Each text is compiled on its own and as a tag; what compiles is
// evaluated over the record, live and marked deleted, and must keep its promises: a text value
// no longer than its width (exactly as long when the width is fixed), a key of the tag's length.
// To seed: the texts of real tags, e.g. printf 'UPPER(NAME)+STR(QTY,7,2)\0.NOT. DELETED()\0'.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/dbase/expression.h"
#include "engine/dbase/tag_key.h"

using namespace orvanta::engine;
using namespace orvanta::engine::dbase;

namespace {

const std::vector<FieldLayout>& Fields()
{
    static const std::vector<FieldLayout> fields = {
        {"NAME", 'C', 10, 0, 1}, {"QTY", 'N', 9, 2, 11}, {"RATE", 'F', 6, 1, 20}, {"BORN", 'D', 8, 0, 26},
        {"OK", 'L', 1, 0, 34},   {"NOTE", 'M', 10, 0, 35}, {"COUNT", 'I', 4, 0, 45}, {"AUTO", '+', 4, 0, 49},
        {"RATIO", 'O', 8, 0, 53}, {"STAMP", '@', 8, 0, 61}, {"Length CM", 'N', 5, 0, 69}};
    return fields;
}
constexpr std::size_t kRecordLength = 74;

void Check(const Expression& e, ByteSpan record)
{
    for (std::uint32_t recno : {1u, 4000000000u}) {
        ExpressionValue v = e.evaluate(record, recno);
        if (v.type != e.type()) __builtin_trap();
        if (v.type == ExpressionType::Character &&
            (v.text.size() > e.width() || (e.fixedWidth() && v.text.size() != e.width())))
            __builtin_trap();
    }
}

void Tag(const std::string& key, const std::string& filter, ByteSpan record)
{
    try {
        TagKeyMaker maker("T", key, filter, Fields(), "CP1252", "T.DBF");
        const Bytes k = maker.key(record, 7);
        if (k.size() != maker.keyLength() || (maker.keyType() != 'C' && k.size() != (maker.keyType() == 'N' ? 12u : 8u)))
            __builtin_trap();
        (void)maker.admits(record, 7);
        if (CompareKeys(maker.keyType(), k, k) != 0) __builtin_trap();
    } catch (const EngineError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const std::size_t keyEnd = std::find(text, text + size, '\0') - text;
    const std::string key(text, keyEnd);
    std::string filter;
    std::size_t recordAt = size;
    if (keyEnd < size) {
        const std::size_t forEnd = std::find(text + keyEnd + 1, text + size, '\0') - text;
        filter.assign(text + keyEnd + 1, forEnd - keyEnd - 1);
        recordAt = std::min(size, forEnd + 1);
    }
    Bytes live(kRecordLength, ' ');
    std::memcpy(live.data(), data + recordAt, std::min(kRecordLength, size - recordAt));
    live[0] = ' ';
    Bytes deleted = live;
    deleted[0] = '*';
    for (const std::string* t : {&key, static_cast<const std::string*>(&filter)}) {
        try {
            Expression e(*t, Fields(), "CP1252", "expression", "T.DBF");
            Check(e, live);
            Check(e, deleted);
        } catch (const EngineError&) {
        }
    }
    Tag(key, filter, live);
    Tag(key, filter, deleted);
    return 0;
}
