// .VAL layout (paradox.md §4): a 0x35-byte header, the field-check entries, then (4.0+ files) the
// referential-integrity section and a footer that lists the table's fields as they were when the
// file was written. Check entries index that footer list, so a check survives field moves.
#include "engine/paradox/val_file.h"

#include <algorithm>

#include "engine/base/byte_cursor.h"
#include "engine/base/engine_error.h"
#include "engine/paradox/values.h"
#include "engine/paradox/x_file.h"
#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::paradox {
namespace {

constexpr const char* kPart = "validity check file";
constexpr std::size_t kHeaderSize = 0x35;
constexpr std::size_t kEntryFixed = 0x1C;
constexpr std::size_t kLookupSize = 80;
constexpr std::size_t kChildRefSize = 0x1E0;
constexpr std::size_t kDepEntrySize = 0x12A;
constexpr std::size_t kMaxLinkFields = 16;
constexpr std::size_t kNameMax = 31;  // descriptors hold 32 bytes with the NUL
constexpr std::uint8_t kFirstNewLayout = 5;

struct FooterField {
    std::uint16_t number = 0;
    std::uint8_t code = 0, size = 0;
    std::string name;
};

std::string CutName(const std::string& s) { return s.size() > kNameMax ? s.substr(0, kNameMax) : s; }

bool AllZero(ByteSpan b)
{
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

class ValReader {
public:
    ValReader(ByteSpan data, const std::string& path, const FileHeader& table, TableSchema& schema)
        : data_(data), path_(path), table_(table), schema_(schema), codePage_(table.textCodePage())
    {
    }

    // False when the file was written for an older state of the table and so was not read.
    bool read()
    {
        ByteCursor c(data_, path_, kPart);
        c.need(kHeaderSize);
        if (c.u8() != table_.changeCount2) return false;
        const std::uint8_t layout = c.u8();
        const std::uint8_t checkCount = c.u8();
        c.skip(4 + 2);
        const std::uint32_t footerOff = c.u32le();
        const std::uint32_t riOff = c.u32le();

        const bool newLayout = layout >= kFirstNewLayout;
        std::size_t checksEnd = data_.size();
        if (newLayout) {
            if (footerOff < kHeaderSize || footerOff > data_.size())
                throw damaged("footer offset " + HexOffset(footerOff) + " outside the file");
            if (riOff != 0 && (riOff < kHeaderSize || riOff >= footerOff))
                throw damaged("link section offset " + HexOffset(riOff) + " outside the file");
            readFooter(c.sub(footerOff, data_.size() - footerOff), layout);
            checksEnd = riOff != 0 ? riOff : footerOff;
        }
        ByteCursor checks = c.sub(kHeaderSize, checksEnd - kHeaderSize);
        std::vector<ValCheckDesc> out;
        for (unsigned i = 0; i < checkCount; ++i) out.push_back(readCheck(checks, newLayout));
        if (newLayout && riOff != 0) readLinks(c.sub(riOff, footerOff - riOff));
        schema_.checks = std::move(out);
        return true;
    }

private:
    EngineError damaged(const std::string& detail) const { return EngineError::damaged(kPart, detail, path_); }

    void readFooter(ByteCursor f, std::uint8_t layout)
    {
        const std::uint16_t n = f.u16le();
        if (n == 0 || n > 255) throw EngineError::damagedAt(kPart, "field count " + std::to_string(n), f.fileOffset() - 2, path_);
        f.skip(4);
        footer_.resize(n);
        for (auto& x : footer_) x.number = f.u16le();
        for (auto& x : footer_) {
            x.code = f.u8();
            x.size = f.u8();
        }
        f.skip(layout >= 12 ? 261 : 79);
        for (auto& x : footer_) {
            std::string raw = f.cString(255);
            x.name = ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), codePage_);
        }
    }

    // The table field (0-based) a check entry's field index means.
    std::size_t tableField(std::size_t index, bool newLayout, std::uint64_t at) const
    {
        const std::size_t n = table_.fields.size();
        if (!newLayout) {
            if (index < n) return index;
        } else if (index < footer_.size()) {
            const FooterField& ff = footer_[index];
            // Persistent field numbers survive renames (fk4.val calls B1 "B"); names cover tables
            // whose header has no numbers.
            if (table_.hasFieldNumbers)
                for (std::size_t k = 0; k < n; ++k)
                    if (table_.fields[k].number == ff.number) return k;
            for (std::size_t k = 0; k < n; ++k)
                if (table_.fields[k].name == ff.name) return k;
        }
        throw EngineError::damagedAt(kPart, "field number " + std::to_string(index + 1) + " not in the table", at, path_);
    }

    ValueArea area(ByteCursor& c, const FieldSpec& f, FieldType type, bool* allZero, bool* blank = nullptr)
    {
        ByteSpan raw = c.bytes(f.storage);
        if (allZero) *allZero = AllZero(raw);
        Value v = DecodeValue(f, raw, codePage_);
        if (blank) *blank = v.isNull();
        return AreaFromValue(v, type);
    }

    ValCheckDesc readCheck(ByteCursor& c, bool newLayout)
    {
        const std::uint64_t at = c.fileOffset();
        c.need(kEntryFixed);
        const std::uint8_t index = c.u8();
        const std::uint8_t pictureLen = c.u8();
        const std::uint8_t required = c.u8();
        const std::uint8_t lookupFlags = c.u8();
        const std::uint32_t hasLookup = c.u32le();
        c.skip(4);
        const std::uint32_t hasMin = c.u32le();
        const std::uint32_t hasMax = c.u32le();
        const std::uint32_t hasDefault = c.u32le();
        const std::uint32_t hasPicture = c.u32le();

        const std::size_t pos = tableField(index, newLayout, at);
        FieldSpec f = table_.fields[pos];
        if (newLayout) {  // values are stored as the field was when the .VAL was written
            f.code = footer_[index].code;
            f.sizeByte = footer_[index].size;
            f.storage = FieldStorage(f.code, f.sizeByte);
            if (f.storage == 0) throw EngineError::damagedAt(kPart, "field type of entry", at, path_);
        }
        const FieldType type = LogicalType(table_.fields[pos].code);

        ValCheckDesc d;
        d.fieldNumber = static_cast<std::uint16_t>(pos + 1);
        d.required = required != 0;
        d.lookupFlags = lookupFlags;
        if (hasLookup) {
            ByteSpan raw = c.bytes(kLookupSize);
            std::size_t n = 0;
            while (n < raw.size() && raw[n]) ++n;
            d.lookupTable = ToUtf8(raw.first(n), codePage_);
        }
        const bool valued = !IsBlobCode(f.code);
        if (hasMin) {
            d.minValue = area(c, f, type, nullptr);
            d.hasMin = valued;
        }
        if (hasMax) {
            d.maxValue = area(c, f, type, nullptr);
            d.hasMax = valued;
        }
        if (hasDefault) {
            bool zero = false, blank = false;
            d.defaultValue = area(c, f, type, &zero, &blank);
            d.hasDefault = valued;
            // Guess: a date/time default whose marker is set but whose bytes are all zero can only be
            // Paradox's TODAY/NOW (a blank default would not be stored); no sample file shows it.
            if (zero && (type == FieldType::Date || type == FieldType::Time)) {
                d.defaultValue = ValueArea{};
                d.defaultValue[3] = 0x80;
            } else if (zero && type == FieldType::DateTime) {
                d.defaultValue = ValueArea{};
                d.defaultValue[7] = 0x80;
            } else if (blank) {
                d.defaultValue = BlankDefaultArea();  // a number or logical left blank
            }
        }
        if (hasPicture) {
            if (pictureLen == 0) throw EngineError::damagedAt(kPart, "picture of length 0", at, path_);
            ByteSpan raw = c.bytes(pictureLen);
            std::size_t n = 0;
            while (n < raw.size() && raw[n]) ++n;
            d.picture = ToUtf8(raw.first(n), codePage_);
        }
        return d;
    }

    std::uint16_t thisField(std::uint16_t number, std::uint64_t at) const
    {
        if (number < 1 || number > table_.fields.size())
            throw EngineError::damagedAt(kPart, "link field number " + std::to_string(number) + " not in the table", at,
                                         path_);
        return number;
    }

    std::string text(ByteCursor& c, std::size_t n)
    {
        std::string s = CutName(c.fixedString(n));
        return ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), codePage_);
    }

    // The table at the other end of a link, from an area of `n` bytes. It is opened, and a sync
    // writes it, in this table's directory: a path or any other name that is not a plain table
    // name makes the file damaged.
    std::string linkedTable(ByteCursor& r, std::size_t n, const char* role, const std::string& link)
    {
        const std::uint64_t at = r.fileOffset();
        const std::string raw = r.fixedString(n);
        std::string name = ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), codePage_);
        if (std::string problem = TableNameProblem(name); !problem.empty())
            throw EngineError::damagedAt(kPart,
                                         std::string(role) + " table " + QuotedName(name) + " of link " +
                                             QuotedName(link) + " is not a table name (" + problem + ")",
                                         at, path_);
        return name;
    }

    void readLinks(ByteCursor c)
    {
        const std::uint16_t refs = c.u16le();
        if (std::size_t(refs) * kChildRefSize > c.remaining())
            throw EngineError::damagedAt(kPart, std::to_string(refs) + " links do not fit", c.fileOffset() - 2, path_);
        for (unsigned i = 0; i < refs; ++i) {
            ByteCursor r = c.sub(c.pos(), kChildRefSize);
            c.skip(kChildRefSize);
            RefIntDesc d;
            d.kind = rintDependent;
            d.name = text(r, 64);
            r.seek(0xD4);
            d.otherTable = linkedTable(r, 114, "master", d.name);
            r.seek(0x19A);
            d.modifyRule = r.u32le() == 1 ? rintCascade : rintRestrict;
            d.deleteRule = rintRestrict;
            const std::uint64_t kAt = r.fileOffset();
            const std::uint16_t k = r.u16le();
            if (k < 1 || k > kMaxLinkFields)
                throw EngineError::damagedAt(kPart, "link field count " + std::to_string(k), kAt, path_);
            d.fieldCount = k;
            for (std::size_t j = 0; j < kMaxLinkFields; ++j) {
                const std::uint64_t at = r.fileOffset();
                const std::uint16_t v = r.u16le();
                if (j < k) d.thisFields[j] = thisField(v, at);
            }
            for (std::size_t j = 0; j < kMaxLinkFields; ++j) {
                const std::uint16_t v = r.u16le();
                if (j < k) d.otherFields[j] = v;
            }
            schema_.constraints.push_back(std::move(d));
        }
        if (c.remaining() == 0) return;
        const std::uint16_t isMaster = c.u16le();
        if (isMaster == 0) return;
        c.skip(0x94);
        const std::uint64_t kAt = c.fileOffset();
        const std::uint16_t keys = c.u16le();
        if (keys < 1 || keys > kMaxLinkFields)
            throw EngineError::damagedAt(kPart, "master key field count " + std::to_string(keys), kAt, path_);
        std::array<std::uint16_t, 16> masterFields{};
        for (std::size_t j = 0; j < kMaxLinkFields; ++j) {
            const std::uint64_t at = c.fileOffset();
            const std::uint16_t v = c.u16le();
            if (j < keys) masterFields[j] = thisField(v, at);
        }
        const std::uint16_t deps = c.u16le();
        if (std::size_t(deps) * kDepEntrySize > c.remaining())
            throw EngineError::damagedAt(kPart, std::to_string(deps) + " dependents do not fit", c.fileOffset() - 2, path_);
        for (unsigned i = 0; i < deps; ++i) {
            ByteCursor r = c.sub(c.pos(), kDepEntrySize);
            c.skip(kDepEntrySize);
            RefIntDesc d;
            d.kind = rintMaster;
            d.name = text(r, 64);
            d.otherTable = linkedTable(r, 82, "dependent", d.name);
            r.seek(0x106);
            // Matches the child's update rule in the sample files with one exception.
            d.modifyRule = r.u16le() == 1 ? rintCascade : rintRestrict;
            d.deleteRule = rintRestrict;
            r.seek(0x10A);
            d.fieldCount = keys;
            d.thisFields = masterFields;
            for (std::size_t j = 0; j < kMaxLinkFields; ++j) {
                const std::uint16_t v = r.u16le();
                if (j < keys) d.otherFields[j] = v;
            }
            schema_.constraints.push_back(std::move(d));
        }
    }

    ByteSpan data_;
    const std::string& path_;
    const FileHeader& table_;
    TableSchema& schema_;
    std::string codePage_;
    std::vector<FooterField> footer_;
};

}  // namespace

bool ParseValFile(ByteSpan data, const std::string& path, const FileHeader& table, TableSchema& schema)
{
    TableSchema result = schema;
    result.checks.clear();
    result.constraints.clear();
    const bool current = ValReader(data, path, table, result).read();
    schema.checks = std::move(result.checks);
    schema.constraints = std::move(result.constraints);
    return current;
}

std::string OutOfDateValNotice(const std::string& valPath)
{
    return "Validity check file is out of date and was ignored: " + valPath;
}

void ReadValFile(const FileSource& source, const FileHeader& table, TableSchema& schema)
{
    auto val = source.find(CompanionName(table.storedName, "VAL"));
    if (!val) return;
    Bytes data = source.readAll(*val, 4u << 20);
    const std::string path = source.pathOf(*val);
    // The table reads without the checks and links, but a comparison must not call it the same
    // as a copy that still has them without the user knowing.
    if (!ParseValFile(data, path, table, schema)) schema.notices.push_back(OutOfDateValNotice(path));
}

}  // namespace orvanta::engine::paradox
