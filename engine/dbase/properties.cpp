#include "engine/dbase/properties.h"

#include <algorithm>
#include <map>

#include "engine/base/byte_cursor.h"
#include "engine/dbase/layouts.h"
#include "engine/dbase/values.h"
#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::dbase {
namespace {

constexpr std::uint8_t kRequired = 1, kMinimum = 2, kMaximum = 3, kDefault = 4;

struct Entry {
    std::uint16_t generation = 0;
    std::uint16_t valueOffset = 0;
    std::uint16_t valueSize = 0;
    std::uint64_t descriptorOffset = 0;
};

const char* kPart = "field properties";

// An array of `count` entries of `size` bytes at `offset` must lie inside the block.
void CheckArray(const ByteCursor& block, std::uint64_t base, std::size_t countAt, std::uint16_t count,
                std::uint16_t offset, std::size_t size, const char* what)
{
    if (count == 0) return;
    if (std::size_t(offset) + std::size_t(count) * size > block.size())
        throw EngineError::damagedAt(kPart, std::to_string(count) + " " + what + " at " + std::to_string(offset) +
                                                " run past the block",
                                     base + countAt, block.path());
}

// An area [off, off + size) named by the descriptor at file offset `descriptor`.
void CheckArea(const ByteCursor& block, std::uint16_t off, std::uint16_t size, const std::string& what,
               std::uint64_t descriptor)
{
    if (std::size_t(off) + size > block.size())
        throw EngineError::damagedAt(kPart, what + " of " + std::to_string(size) + " bytes at " + std::to_string(off) +
                                                " runs past the block",
                                     descriptor, block.path());
}

std::string TextArea(const ByteCursor& block, std::uint16_t off, std::uint16_t size, const std::string& what,
                     std::uint64_t descriptor, const std::string& codePage)
{
    CheckArea(block, off, size, what, descriptor);
    ByteCursor area = block.sub(off, size);
    std::string raw = area.fixedString(size);
    return ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), codePage);
}

bool IsBinaryType(char t) { return t == 'I' || t == '+' || t == 'O' || t == '@'; }

}  // namespace

FieldProperties ParseFieldProperties(ByteSpan bytes, std::uint64_t base, const DbfHeader& header, const std::string& path)
{
    ByteCursor block(bytes, path, kPart, base);
    const std::uint16_t nStd = block.u16le();
    const std::uint16_t stdOff = block.u16le();
    block.skip(4);  // custom properties: ignored
    const std::uint16_t nRi = block.u16le();
    const std::uint16_t riOff = block.u16le();
    // The data-area offset and total size are not trusted: the fish table (infused dbase_8c)
    // stores values there that contradict its own descriptors (§1.7 [file]).
    CheckArray(block, base, props::kStandardCount, nStd, stdOff, props::kStandardSize, "standard properties");
    CheckArray(block, base, props::kRiCount, nRi, riOff, props::kRiSize, "integrity rules");

    // Several generations of one property may be stored; the highest one is in force.
    std::map<std::pair<std::uint16_t, std::uint8_t>, Entry> latest;
    for (std::size_t i = 0; i < nStd; ++i) {
        const std::size_t at = stdOff + i * props::kStandardSize;
        ByteCursor d = block.sub(at, props::kStandardSize);
        Entry e;
        e.descriptorOffset = base + at;
        e.generation = d.u16le();
        const std::uint16_t field = d.u16le();
        const std::uint8_t property = d.u8();
        d.skip(6);  // type code, constraint marker, reserved
        e.valueOffset = d.u16le();
        e.valueSize = d.u16le();
        if (field == 0 || property < kRequired || property > kDefault) continue;  // table constraints and others
        if (field > header.fields.size())
            throw EngineError::damagedAt(kPart, "standard property for field " + std::to_string(field) + " of " +
                                                    std::to_string(header.fields.size()),
                                         base + at + 2, path);
        if (property != kRequired) CheckArea(block, e.valueOffset, e.valueSize, "value", base + at + 11);
        auto key = std::make_pair(field, property);
        auto it = latest.find(key);
        if (it == latest.end() || e.generation >= it->second.generation) latest[key] = e;
    }

    FieldProperties out;
    for (std::uint16_t fno = 1; fno <= header.fields.size(); ++fno) {
        ValCheckDesc check;
        check.fieldNumber = fno;
        bool any = false;
        const DbfField& f = header.fields[fno - 1];
        const FieldType type = FieldDefOf(f).type;
        for (std::uint8_t property = kRequired; property <= kDefault; ++property) {
            auto it = latest.find(std::make_pair(fno, property));
            if (it == latest.end()) continue;
            any = true;
            if (property == kRequired) {
                check.required = true;
                continue;
            }
            // The value is what the field itself would hold in a record (§1.7 [doc][impl×1]);
            // a shorter value is padded the way the record pads.
            Bytes value(f.width, IsBinaryType(f.type) ? 0 : ' ');
            ByteSpan stored = bytes.subspan(it->second.valueOffset, it->second.valueSize);
            std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), value.size()), value.begin());
            Value v = DecodeField(f, value, header.codePage, kPart, base + it->second.valueOffset, path);
            // A default of blank bytes (spaces, NULs, a date of zeros) leaves the field empty.
            ValueArea area = property == kDefault && v.isNull() ? BlankDefaultArea() : AreaFromValue(v, type);
            if (property == kMinimum) check.hasMin = true, check.minValue = area;
            if (property == kMaximum) check.hasMax = true, check.maxValue = area;
            if (property == kDefault) check.hasDefault = true, check.defaultValue = area;
        }
        if (any) out.checks.push_back(check);
    }

    for (std::size_t i = 0; i < nRi; ++i) {
        const std::size_t at = riOff + i * props::kRiSize;
        ByteCursor d = block.sub(at, props::kRiSize);
        RiProperty r;
        r.kind = d.u8();
        r.sequence = d.u16le();
        const std::uint16_t nameOff = d.u16le(), nameSize = d.u16le();
        const std::uint16_t otherOff = d.u16le(), otherSize = d.u16le();
        r.behaviour = d.u8();
        r.fieldCount = d.u16le();
        const std::uint16_t localOff = d.u16le(), localSize = d.u16le();
        const std::uint16_t foreignOff = d.u16le(), foreignSize = d.u16le();
        if (r.sequence == 0) continue;  // a dropped rule
        if (r.kind != props::kRiMaster && r.kind != props::kRiDependent)
            throw EngineError::damagedAt(kPart, "integrity rule kind " + std::to_string(r.kind), base + at, path);
        r.name = TextArea(block, nameOff, nameSize, "rule name", base + at, header.codePage);
        r.otherTable = TextArea(block, otherOff, otherSize, "other table name", base + at, header.codePage);
        // The other table is opened, and a sync writes it, in this table's directory: a plain
        // table name, never a path.
        if (std::string problem = TableNameProblem(DbaseLinkedTableFile(r.otherTable)); !problem.empty())
            throw EngineError::damagedAt(kPart,
                                         "other table " + QuotedName(r.otherTable) + " of integrity rule " +
                                             QuotedName(r.name) + " is not a table name (" + problem + ")",
                                         base + at + 7, path);
        r.localTag = TextArea(block, localOff, localSize, "tag name", base + at, header.codePage);
        r.foreignTag = TextArea(block, foreignOff, foreignSize, "other tag name", base + at, header.codePage);
        out.rules.push_back(std::move(r));
    }
    std::stable_sort(out.rules.begin(), out.rules.end(),
                     [](const RiProperty& a, const RiProperty& b) { return a.sequence < b.sequence; });
    return out;
}

Bytes BuildPropertiesBlock(std::vector<PropertyPart> standard, std::vector<PropertyPart> custom,
                           const std::vector<IntegrityBytes>& entries)
{
    using namespace props;
    const std::size_t stdOff = kHeader, cusOff = stdOff + kStandardSize * standard.size();
    const std::size_t riOff = cusOff + kCustomSize * custom.size(), dataOff = riOff + kRiSize * entries.size();
    Bytes block(dataOff, 0);
    auto putData = [&](const Bytes& v) {
        const std::size_t at = block.size();
        block.insert(block.end(), v.begin(), v.end());
        return at;
    };
    auto place = [&](std::vector<PropertyPart>& parts, std::size_t offset, std::size_t size) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            PropertyPart& p = parts[i];
            for (std::size_t k = 0; k < p.slots.size(); ++k)
                if (!p.values[k].empty()) PutU16le(&p.entry[p.slots[k]], static_cast<std::uint16_t>(putData(p.values[k])));
            std::copy(p.entry.begin(), p.entry.end(), block.begin() + static_cast<std::ptrdiff_t>(offset + i * size));
        }
    };
    place(standard, stdOff, kStandardSize);
    place(custom, cusOff, kCustomSize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const IntegrityBytes& e = entries[i];
        std::uint16_t at[4], len[4];
        const Bytes* texts[4] = {&e.name, &e.otherTable, &e.thisTag, &e.otherTag};
        for (int k = 0; k < 4; ++k) {
            Bytes t = *texts[k];
            t.push_back(0);
            len[k] = static_cast<std::uint16_t>(t.size());
            at[k] = static_cast<std::uint16_t>(putData(t));
        }
        std::uint8_t* d = block.data() + riOff + kRiSize * i;
        d[kRiKind] = e.master ? kRiMaster : kRiDependent;
        PutU16le(d + kRiSequence, static_cast<std::uint16_t>(i + 1));
        const std::size_t places[4] = {kRiName, kRiOtherTable, kRiTag, kRiOtherTag};
        for (int k = 0; k < 4; ++k) {
            PutU16le(d + places[k], at[k]);
            PutU16le(d + places[k] + 2, len[k]);
        }
        d[kRiBehaviour] = static_cast<std::uint8_t>((e.cascadeUpdate ? kCascadeUpdate : 0) | (e.cascadeDelete ? kCascadeDelete : 0));
        PutU16le(d + kRiFieldCount, e.fieldCount);
    }
    PutU16le(block.data() + kStandardCount, static_cast<std::uint16_t>(standard.size()));
    PutU16le(block.data() + kStandardOffset, static_cast<std::uint16_t>(stdOff));
    PutU16le(block.data() + kCustomCount, static_cast<std::uint16_t>(custom.size()));
    PutU16le(block.data() + kCustomOffset, static_cast<std::uint16_t>(cusOff));
    PutU16le(block.data() + kRiCount, static_cast<std::uint16_t>(entries.size()));
    PutU16le(block.data() + kRiOffset, static_cast<std::uint16_t>(riOff));
    PutU16le(block.data() + kDataOffset, static_cast<std::uint16_t>(dataOff));
    PutU16le(block.data() + kBlockSize, static_cast<std::uint16_t>(block.size()));
    return block;
}

}  // namespace orvanta::engine::dbase
