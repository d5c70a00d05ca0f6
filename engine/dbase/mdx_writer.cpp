// Builds a production .MDX (version 2, the dBASE IV layout that every dBASE reader accepts) by
// bulk-loading each tag's sorted keys into fresh B-tree nodes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/dbase/dbase_writer.h"
#include "engine/base/engine_error.h"
#include "engine/storage/file_source.h"
#include "engine/storage/spill_sort.h"
#include "engine/base/value.h"

namespace orvanta::engine::dbase {
namespace {

constexpr std::size_t kPage = 512;
constexpr std::size_t kPagesPerBlock = 2;
constexpr std::size_t kTagSlots = 48;  // slot 0 is the tree's sentinel
constexpr std::size_t kSlotSize = 32;
constexpr std::size_t kHeaderPages = 4;  // file header + tag table (512 + 48 * 32 bytes)
constexpr double kJulianDayOfDay0 = 1721425.0;  // Julian Day Number of day number 0

std::string Trim(std::string s)
{
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string FieldText(ByteSpan rec, const FieldLayout& f)
{
    return std::string(reinterpret_cast<const char*>(rec.data() + f.offset), f.width);
}

// The numeric value of a numeric-like field as decimal text ("" for blank).
std::string NumberOf(ByteSpan rec, const FieldLayout& f)
{
    const std::uint8_t* p = rec.data() + f.offset;
    switch (f.type) {
    case 'N': case 'F': return Trim(FieldText(rec, f));
    case 'I': case '+': {
        std::uint32_t u = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        if (u == 0) return "";
        return std::to_string(static_cast<std::int32_t>(u ^ 0x80000000u));
    }
    case 'O': {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
        if (bits == 0) return "";
        bits = (bits & 0x8000000000000000ull) ? bits & ~0x8000000000000000ull : ~bits;
        double d;
        std::memcpy(&d, &bits, 8);
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        return std::string(buf, r.ptr);
    }
    }
    return "";
}

// Julian Day Number of a D field, 0 for a blank date.
double JulianDayOf(ByteSpan rec, const FieldLayout& f)
{
    std::string s = FieldText(rec, f);
    int y = 0, m = 0, d = 0;
    if (std::sscanf(s.c_str(), "%4d%2d%2d", &y, &m, &d) != 3) return 0;
    return static_cast<double>(DayNumber(y, m, d)) + kJulianDayOfDay0;
}

// ---- Key expressions ----

// A node of a character key expression; numeric and date keys are only ever whole fields.
struct Node {
    enum Kind { Field, Upper, Str, Dtos, Concat } kind = Field;
    std::size_t field = 0;
    int len = 0, dec = 0;
    std::vector<Node> parts;  // Upper: one; Concat: several
    std::size_t width = 0;
};

class Parser {
public:
    Parser(const std::string& text, const std::vector<FieldLayout>& fields, const std::string& context)
        : s_(text), fields_(fields), context_(context)
    {
    }

    Node parse()
    {
        Node n = concat();
        skipBlanks();
        if (pos_ != s_.size()) fail("unexpected '" + s_.substr(pos_) + "'");
        return n;
    }

private:
    [[noreturn]] void fail(const std::string& why) const
    {
        throw EngineError::invalid("Unsupported index expression '" + s_ + "' (" + why + "): " + context_);
    }
    void skipBlanks()
    {
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    }
    bool take(char c)
    {
        skipBlanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::string ident()
    {
        skipBlanks();
        std::size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        if (start == pos_) fail(pos_ < s_.size() ? "unexpected '" + s_.substr(pos_, 1) + "'" : "expression ends early");
        return s_.substr(start, pos_ - start);
    }
    int number()
    {
        skipBlanks();
        std::size_t start = pos_;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (start == pos_ || pos_ - start > 3) fail("a length must be a small number");
        return std::stoi(s_.substr(start, pos_ - start));
    }
    const FieldLayout& field(const std::string& name, std::size_t& index)
    {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (EqualsIgnoreAsciiCase(fields_[i].name, name)) {
                index = i;
                return fields_[i];
            }
        fail("unknown field " + name);
    }
    Node concat()
    {
        Node first = term();
        if (!take('+')) return first;
        Node n;
        n.kind = Node::Concat;
        n.width = first.width;
        n.parts.push_back(std::move(first));
        do {
            Node next = term();
            n.width += next.width;
            n.parts.push_back(std::move(next));
        } while (take('+'));
        return n;
    }
    Node term()
    {
        std::string name = ident();
        std::string upper = name;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Node n;
        if (!take('(')) {
            n.kind = Node::Field;
            const FieldLayout& f = field(name, n.field);
            if (f.type != 'C') fail("field " + f.name + " is not a character field");
            n.width = f.width;
            return n;
        }
        if (upper == "UPPER") {
            n.kind = Node::Upper;
            n.parts.push_back(concat());
            n.width = n.parts[0].width;
        } else if (upper == "STR") {
            n.kind = Node::Str;
            const FieldLayout& f = field(ident(), n.field);
            if (f.type != 'N' && f.type != 'F' && f.type != 'I' && f.type != '+' && f.type != 'O')
                fail("STR needs a numeric field");
            n.len = 10;
            if (take(',')) {
                n.len = number();
                if (take(',')) n.dec = number();
            }
            if (n.len < 1 || n.len > 20 || n.dec > 15 || (n.dec > 0 && n.dec + 2 > n.len)) fail("bad STR length");
            n.width = static_cast<std::size_t>(n.len);
        } else if (upper == "DTOS") {
            n.kind = Node::Dtos;
            const FieldLayout& f = field(ident(), n.field);
            if (f.type != 'D') fail("DTOS needs a date field");
            n.width = 8;
        } else {
            fail("function " + upper + " is not supported");
        }
        if (!take(')')) fail("missing ')'");
        return n;
    }

    std::string s_;
    const std::vector<FieldLayout>& fields_;
    std::string context_;
    std::size_t pos_ = 0;
};

void Evaluate(const Node& n, ByteSpan rec, const std::vector<FieldLayout>& fields, std::string& out)
{
    switch (n.kind) {
    case Node::Field: out += FieldText(rec, fields[n.field]); return;
    case Node::Upper: {
        std::size_t start = out.size();
        Evaluate(n.parts[0], rec, fields, out);
        for (std::size_t i = start; i < out.size(); ++i)
            if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
        return;
    }
    case Node::Str: {
        std::string num = NumberOf(rec, fields[n.field]);
        long double v = num.empty() ? 0 : std::strtold(num.c_str(), nullptr);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%*.*Lf", n.len, n.dec, v);
        std::string s = buf;
        if (s.size() > static_cast<std::size_t>(n.len)) s.assign(static_cast<std::size_t>(n.len), '*');
        out += s;
        return;
    }
    case Node::Dtos: {
        std::string s = FieldText(rec, fields[n.field]);
        out += s;
        return;
    }
    case Node::Concat:
        for (const auto& p : n.parts) Evaluate(p, rec, fields, out);
        return;
    }
}

void PutDate(std::uint8_t* p, const MdxInput& in)
{
    p[0] = static_cast<std::uint8_t>(std::clamp(in.year - 1900, 0, 255));
    p[1] = static_cast<std::uint8_t>(in.month);
    p[2] = static_cast<std::uint8_t>(in.day);
}

// Splits `count` items into the fewest groups of at most `cap`, as evenly as possible.
std::vector<std::size_t> GroupSizes(std::size_t count, std::size_t cap)
{
    std::size_t groups = std::max<std::size_t>(1, (count + cap - 1) / cap);
    std::vector<std::size_t> sizes(groups, count / groups);
    for (std::size_t i = 0; i < count % groups; ++i) ++sizes[i];
    return sizes;
}

}  // namespace

struct TagKeyMaker::Impl {
    std::vector<FieldLayout> fields;
    std::size_t field = 0;  // a field tag's field
    std::unique_ptr<Node> node;
};

TagKeyMaker::TagKeyMaker(const std::string& tagName, const std::string& expression,
                         const std::vector<FieldLayout>& fields, const std::string& context)
    : impl_(std::make_unique<Impl>())
{
    impl_->fields = fields;
    fieldTag_ = IsFieldExpression(expression, fields, impl_->field);
    if (fieldTag_) {
        const FieldLayout& f = fields[impl_->field];
        switch (f.type) {
        case 'C': keyType_ = 'C'; keyLength_ = f.width; break;
        case 'N': case 'F': case 'I': case '+': case 'O': keyType_ = 'N'; keyLength_ = 12; break;
        case 'D': keyType_ = 'D'; keyLength_ = 8; break;
        default:
            throw EngineError::invalid("Tag '" + tagName + "': a field of type '" + std::string(1, f.type) +
                                       "' cannot be a key: " + context);
        }
        return;
    }
    impl_->node = std::make_unique<Node>(Parser(expression, impl_->fields, context).parse());
    keyType_ = 'C';
    if (impl_->node->width > 100)
        throw EngineError::invalid("Tag '" + tagName + "': key of " + std::to_string(impl_->node->width) +
                                   " bytes is longer than 100: " + context);
    keyLength_ = static_cast<std::uint16_t>(impl_->node->width);
}

TagKeyMaker::~TagKeyMaker() = default;
TagKeyMaker::TagKeyMaker(TagKeyMaker&&) noexcept = default;
TagKeyMaker& TagKeyMaker::operator=(TagKeyMaker&&) noexcept = default;

Bytes TagKeyMaker::key(ByteSpan record) const
{
    Bytes out;
    if (impl_->node) {
        std::string s;
        Evaluate(*impl_->node, record, impl_->fields, s);
        out.assign(s.begin(), s.end());
        return out;
    }
    const FieldLayout& f = impl_->fields[impl_->field];
    if (keyType_ == 'C') return Bytes(record.begin() + f.offset, record.begin() + f.offset + f.width);
    if (keyType_ == 'N') {
        std::string num = NumberOf(record, f);
        return BcdKey(num.empty() ? "0" : num);
    }
    double jd = JulianDayOf(record, f);
    out.resize(8);
    std::memcpy(out.data(), &jd, 8);  // stored little-endian on every supported host
    return out;
}

namespace {

// A numeric key as sign, decimal exponent and significant digits (trailing zeros dropped). The
// digits are put into `buffer` (two per key byte after the first two): no allocation, as keys
// are compared many times over while a tag is sorted.
struct BcdValue {
    int sign = 0;  // -1, 0, 1
    int exponent = 0;
    const char* digits = nullptr;
    std::size_t length = 0;
};

BcdValue DecodeBcd(ByteSpan k, char* buffer)
{
    BcdValue v;
    if (k.size() < 2) return v;
    std::size_t n = 0;
    for (std::size_t i = 2; i < k.size(); ++i) {
        buffer[n++] = static_cast<char>('0' + (k[i] >> 4));
        buffer[n++] = static_cast<char>('0' + (k[i] & 0x0F));
    }
    while (n > 0 && buffer[n - 1] == '0') --n;
    if (n == 0) return v;
    v.digits = buffer;
    v.length = n;
    v.sign = (k[1] & 0x80) ? -1 : 1;
    v.exponent = static_cast<int>(k[0]) - 52;
    return v;
}

int CompareBcd(ByteSpan a, ByteSpan b, char* bufferA, char* bufferB)
{
    BcdValue x = DecodeBcd(a, bufferA), y = DecodeBcd(b, bufferB);
    if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
    if (x.sign == 0) return 0;
    int mag = 0;
    if (x.exponent != y.exponent) mag = x.exponent < y.exponent ? -1 : 1;
    else {
        const std::size_t n = std::min(x.length, y.length);
        int c = n ? std::memcmp(x.digits, y.digits, n) : 0;
        if (c == 0) c = x.length < y.length ? -1 : x.length > y.length ? 1 : 0;
        mag = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return x.sign * mag;
}

}  // namespace

int CompareKeys(char keyType, ByteSpan a, ByteSpan b)
{
    if (keyType == 'D') {
        double x = 0, y = 0;
        if (a.size() >= 8) std::memcpy(&x, a.data(), 8);
        if (b.size() >= 8) std::memcpy(&y, b.data(), 8);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (keyType == 'N') {
        // Numeric keys have 12 bytes; a longer one gets buffers of its size.
        if (a.size() <= 34 && b.size() <= 34) {
            char x[64], y[64];
            return CompareBcd(a, b, x, y);
        }
        std::string x(2 * a.size(), '0'), y(2 * b.size(), '0');
        return CompareBcd(a, b, x.data(), y.data());
    }
    std::size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool IsFieldExpression(const std::string& expression, const std::vector<FieldLayout>& fields, std::size_t& field)
{
    std::string e = Trim(expression);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (EqualsIgnoreAsciiCase(fields[i].name, e)) {
            field = i;
            return true;
        }
    return false;
}

Bytes BcdKey(const std::string& decimalText)
{
    std::string s = Trim(decimalText);
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.erase(0, 1);
    auto dot = s.find('.');
    std::string ip = s.substr(0, dot), fp = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Normalise to 0.d1d2... x 10^exponent.
    int exponent = static_cast<int>(ip.size());
    std::string digits = ip + fp;
    std::size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    exponent -= static_cast<int>(lead);
    digits.erase(0, lead);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.size() > 20) digits.resize(20);
    Bytes key(12, 0);
    if (digits.empty()) {
        key[0] = 52;
        key[1] = 0x01;
        return key;
    }
    key[0] = static_cast<std::uint8_t>(52 + exponent);
    key[1] = static_cast<std::uint8_t>((digits.size() << 2) | 1 | (negative ? 0x80 : 0));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        auto d = static_cast<std::uint8_t>(digits[i] - '0');
        key[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
    }
    return key;
}

// ---- The index ----

namespace {
std::size_t gIndexSortMemory = 8u << 20;
}

std::size_t IndexSortMemory() { return gIndexSortMemory; }
void SetIndexSortMemory(std::size_t bytes) { gIndexSortMemory = bytes; }

// One tag: its keys, each followed by its record number (4 bytes, little-endian), in index order:
// ascending, or key groups reversed for a descending tag; equal keys in record order.
struct MdxWriter::Tag {
    TagRequest request;
    TagKeyMaker maker;
    std::size_t keyLength;
    std::unique_ptr<SpillSorter> keys;
    Bytes item;

    Tag(const TagRequest& t, const MdxInput& in)
        : request(t), maker(t.name, t.expression, in.fields, in.context), keyLength(maker.keyLength()),
          item(keyLength + 4, 0)
    {
    }
};

MdxWriter::MdxWriter(MdxInput input, const std::string& spillDirectory, std::size_t memoryBytes) : in_(std::move(input))
{
    for (const auto& t : in_.tags) tags_.push_back(std::make_unique<Tag>(t, in_));
    const std::size_t perTag = std::max<std::size_t>(memoryBytes / std::max<std::size_t>(tags_.size(), 1), 4096);
    for (auto& tag : tags_) {
        const char type = tag->maker.keyType();
        const std::size_t length = tag->keyLength;
        SpillSorter::Less less;
        if (tag->request.descending)
            less = [type, length](const std::uint8_t* a, const std::uint8_t* b) {
                return CompareKeys(type, ByteSpan(b, length), ByteSpan(a, length)) < 0;
            };
        else
            less = [type, length](const std::uint8_t* a, const std::uint8_t* b) {
                return CompareKeys(type, ByteSpan(a, length), ByteSpan(b, length)) < 0;
            };
        tag->keys = std::make_unique<SpillSorter>(spillDirectory, length + 4, std::move(less), perTag);
    }
}

MdxWriter::~MdxWriter() = default;

void MdxWriter::add(ByteSpan record)
{
    ++records_;
    for (auto& tag : tags_) {
        Bytes key = tag->maker.key(record);
        std::uint8_t* item = tag->item.data();
        std::memset(item, 0, tag->keyLength);
        std::memcpy(item, key.data(), std::min(key.size(), tag->keyLength));
        PutU32le(item + tag->keyLength, records_);
        tag->keys->add(item);
    }
}

void MdxWriter::finish(OutputFile& out)
{
    const MdxInput& in = in_;
    const std::size_t pagesPerBlock = in.pagesPerBlock ? in.pagesPerBlock : kPagesPerBlock;
    const std::size_t blockBytes = kPage * pagesPerBlock;
    // Block k sits at page kHeaderPages + pagesPerBlock * k; the file header and tag table are
    // written last, when every tag's place is known.
    std::size_t blocks = 0;
    auto pageOf = [&](std::size_t block) { return static_cast<std::uint32_t>(kHeaderPages + pagesPerBlock * block); };
    out.append(Bytes(kHeaderPages * kPage, 0));
    Bytes node(blockBytes, 0);
    auto putBlock = [&]() {
        out.append(node);
        std::fill(node.begin(), node.end(), std::uint8_t(0));
        return blocks++;
    };

    std::vector<std::uint32_t> headerPages;
    for (const auto& tagPtr : tags_) {
        Tag& tag = *tagPtr;
        const char keyType = tag.maker.keyType();
        const std::size_t keyLength = tag.keyLength;
        const std::size_t itemLength = (keyLength + 4 + 3) / 4 * 4;
        const std::size_t maxKeys = (blockBytes - 12) / itemLength;
        const std::size_t headerBlock = putBlock();  // filled in once the tree is written
        headerPages.push_back(pageOf(headerBlock));

        // dBASE indexes only the first record of each key value of a unique tag.
        Bytes previous(keyLength);
        bool havePrevious = false;
        auto nextKey = [&]() -> const std::uint8_t* {
            for (;;) {
                const std::uint8_t* k = tag.keys->next();
                if (!k || !tag.request.unique) return k;
                if (havePrevious && CompareKeys(keyType, ByteSpan(previous.data(), keyLength), ByteSpan(k, keyLength)) == 0)
                    continue;
                std::memcpy(previous.data(), k, keyLength);
                havePrevious = true;
                return k;
            }
        };
        std::uint64_t count = tag.keys->size();
        if (tag.request.unique) {
            tag.keys->rewind();
            count = 0;
            while (nextKey()) ++count;
            havePrevious = false;
        }
        tag.keys->rewind();

        // Leaves, then interior levels until one node remains. Every interior key is the last
        // key of the child to its left; the trailing pointer leads to the last child. A level
        // keeps each node's page and last key.
        std::vector<std::uint32_t> pages;
        Bytes lastKeys;
        std::uint32_t firstLeaf = 0, lastLeaf = 0;
        for (std::size_t n : GroupSizes(static_cast<std::size_t>(count), maxKeys)) {
            PutU32le(node.data(), static_cast<std::uint32_t>(n));
            const std::uint8_t* k = nullptr;
            for (std::size_t i = 0; i < n; ++i) {
                k = nextKey();
                if (!k) throw EngineError::io("Reading back the index keys", EIO, in.context);
                std::uint8_t* item = node.data() + 8 + i * itemLength;
                std::memcpy(item, k + keyLength, 4);
                std::memcpy(item + 4, k, keyLength);
            }
            if (k) lastKeys.insert(lastKeys.end(), k, k + keyLength);
            const std::uint32_t page = pageOf(putBlock());
            pages.push_back(page);
            if (!firstLeaf) firstLeaf = page;
            lastLeaf = page;
        }
        while (pages.size() > 1) {
            std::vector<std::uint32_t> upPages;
            Bytes upKeys;
            std::size_t c = 0;
            for (std::size_t n : GroupSizes(pages.size(), maxKeys + 1)) {
                PutU32le(node.data(), static_cast<std::uint32_t>(n - 1));
                for (std::size_t i = 0; i + 1 < n; ++i) {
                    std::uint8_t* item = node.data() + 8 + i * itemLength;
                    PutU32le(item, pages[c + i]);
                    std::memcpy(item + 4, lastKeys.data() + (c + i) * keyLength, keyLength);
                }
                PutU32le(node.data() + 8 + (n - 1) * itemLength, pages[c + n - 1]);
                const std::uint8_t* last = lastKeys.data() + (c + n - 1) * keyLength;
                upKeys.insert(upKeys.end(), last, last + keyLength);
                upPages.push_back(pageOf(putBlock()));
                c += n;
            }
            pages = std::move(upPages);
            lastKeys = std::move(upKeys);
        }
        tag.keys.reset();  // its spill file goes now

        Bytes h(blockBytes, 0);
        const std::uint8_t format = static_cast<std::uint8_t>(0x10 | (tag.request.descending ? 0x08 : 0) |
                                                              (tag.request.unique ? 0x40 : 0));
        PutU32le(h.data(), pages[0]);
        PutU32le(h.data() + 4, static_cast<std::uint32_t>((blocks - headerBlock - 1) * pagesPerBlock));
        h[8] = format;
        h[9] = static_cast<std::uint8_t>(keyType);
        h[11] = in.languageDriver;
        PutU16le(h.data() + 12, static_cast<std::uint16_t>(keyLength));
        PutU16le(h.data() + 14, static_cast<std::uint16_t>(maxKeys));
        PutU16le(h.data() + 16, keyType == 'D' ? 1 : 0);
        PutU16le(h.data() + 18, static_cast<std::uint16_t>(itemLength));
        h[20] = 3;
        h[23] = tag.request.unique ? 1 : 0;
        std::string expr = tag.request.expression.substr(0, 219);
        std::memcpy(h.data() + 24, expr.data(), expr.size());
        h[246] = count == 0 ? 0 : 1;
        PutU32le(h.data() + 248, firstLeaf);
        PutU32le(h.data() + 252, lastLeaf);
        PutDate(h.data() + 257, in);
        h[480] = tag.maker.fieldTag() ? 1 : 0;
        out.patch(std::uint64_t(pageOf(headerBlock)) * kPage, h);
    }

    const std::size_t totalPages = kHeaderPages + pagesPerBlock * blocks;
    Bytes head(kHeaderPages * kPage, 0);
    head[0] = 2;
    PutDate(head.data() + 1, in);
    std::string base = in.baseName.substr(0, 15);
    std::memcpy(head.data() + 4, base.data(), base.size());
    PutU16le(head.data() + 20, static_cast<std::uint16_t>(pagesPerBlock));
    PutU16le(head.data() + 22, static_cast<std::uint16_t>(blockBytes));
    head[24] = 1;
    head[25] = kTagSlots;
    head[26] = kSlotSize;
    PutU16le(head.data() + 28, static_cast<std::uint16_t>(tags_.size()));
    head[30] = static_cast<std::uint8_t>(tags_.size() + 1);
    head[31] = in.languageDriver;
    PutU32le(head.data() + 32, static_cast<std::uint32_t>(totalPages));
    PutDate(head.data() + 44, in);

    // Tag table: slots 1..N in tag order, threaded into a binary search tree on the names; the
    // sentinel's ">" link (slot 0, byte 17) leads to the root.
    head[512 + 17] = tags_.empty() ? 0 : 1;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const Tag& tag = *tags_[i];
        std::uint8_t* slot = head.data() + 512 + kSlotSize * (i + 1);
        PutU32le(slot, headerPages[i]);
        std::memcpy(slot + 4, tag.request.name.data(), tag.request.name.size());
        slot[15] = tag.maker.fieldTag() ? 0x10 : 0x00;
        slot[19] = 0x02;
        slot[20] = static_cast<std::uint8_t>(tag.maker.keyType());
        if (i == 0) continue;
        std::size_t cur = 1;
        for (;;) {
            std::uint8_t* slotNode = head.data() + 512 + kSlotSize * cur;
            bool left = tag.request.name < tags_[cur - 1]->request.name;
            std::uint8_t& link = slotNode[left ? 16 : 17];
            if (link == 0) {
                link = static_cast<std::uint8_t>(i + 1);
                slot[18] = static_cast<std::uint8_t>(cur);
                break;
            }
            cur = link;
        }
    }
    out.patch(0, head);
}

}  // namespace orvanta::engine::dbase
