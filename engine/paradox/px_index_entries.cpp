#include "engine/paradox/px_index_entries.h"

namespace orvanta::engine::paradox::build {

namespace {

FileField ExtraField(const char* name, char letter, std::uint16_t size)
{
    FileField f;
    f.name = name;
    f.nameBytes.assign(name, name + std::strlen(name));
    f.letter = letter;
    f.code = TypeCode(letter);
    f.sizeByte = std::uint8_t(size);
    f.storage = size;
    return f;
}

}  // namespace

std::vector<FileField> IndexEntryFields(const Prepared& t, const IndexPlan& p)
{
    std::vector<FileField> fields;
    for (std::size_t f : p.fields) fields.push_back(t.fields[f]);
    if (t.keyFields > 0) {
        for (std::size_t f = 0; f < t.keyFields; ++f) fields.push_back(t.fields[f]);
        fields.push_back(ExtraField("Blk Num", 'S', 2));
    } else {
        // Which numbers Paradox stores in Tup No / Tup Offset is not documented; a
        // non-maintained index is rebuilt by Paradox when it finds it stale [G].
        fields.push_back(ExtraField("Tup No", 'I', 4));
        fields.push_back(ExtraField("Blk Num", 'S', 2));
        fields.push_back(ExtraField("Tup Offset", 'S', 2));
    }
    return fields;
}

void MakeEntry(const Prepared& t, const IndexPlan& p, const std::uint8_t* record, std::uint64_t recNo,
               std::uint64_t block, std::uint32_t place, std::uint8_t* entry)
{
    for (std::size_t f : p.fields) {
        std::memcpy(entry, record + t.offsets[f], t.fields[f].storage);
        entry += t.fields[f].storage;
    }
    if (t.keyFields > 0) {
        std::memcpy(entry, record, t.keyBytes);
        PutFlipped16(entry + t.keyBytes, std::int32_t(block));
    } else {
        PutU32be(entry, std::uint32_t(recNo) ^ 0x80000000u);
        PutFlipped16(entry + 4, std::int32_t(block));
        PutFlipped16(entry + 6, std::int32_t(place));
    }
}

IndexBuild StartIndex(const Prepared& t, const IndexPlan& p, const std::string& directory, std::size_t memory)
{
    IndexBuild b;
    b.plan = &p;
    b.fields = IndexEntryFields(t, p);
    b.order = std::make_unique<EntryOrdering>(t, p, b.fields);
    const EntryOrdering* order = b.order.get();
    b.entries = std::make_unique<SpillSorter>(
        directory, order->entrySize(), [order](const std::uint8_t* x, const std::uint8_t* y) { return order->less(x, y); },
        memory);
    return b;
}

}  // namespace orvanta::engine::paradox::build
