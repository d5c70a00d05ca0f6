#include "engine/snapshot/snapshot.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <charconv>
#include <exception>
#include <nlohmann/json.hpp>

#include "engine/base/table_name.h"

namespace orvanta::engine {

namespace {

using Json = nlohmann::json;

constexpr const char* kNoRecords = "a structure snapshot holds no records";

// No text of a table the formats hold comes near this: names take at most 255 bytes, key
// expressions and FOR clauses 220, pictures 176, paths 261 characters. A longer text, or one
// holding a NUL, which none of them can, is a damaged snapshot.
constexpr std::size_t kLongestText = 1024;
// Lists of names (an index's fields, 16 of them), paths and messages may be longer.
constexpr std::size_t kLongestList = 8192;

// ---- Reading

// The parsed document kept flat, in document order: every value is one node, the members of an
// object (a key node, then its value) or the elements of a list follow their container, and
// `skip` leads past a value and everything in it. Texts live in one buffer. Tables are read out of
// it one at a time while parsing (DocBuilder), so it stays small and no tree is ever built.
enum class Kind : std::uint8_t { Null, Flag, Signed, Unsigned, Real, Text, Key, List, Object };

struct Span {
    std::uint32_t offset, length;
};

struct Node {
    Kind kind = Kind::Null;
    std::uint32_t skip = 1;  // nodes in this value, itself included
    union {
        std::uint64_t count = 0;  // members of an object, elements of a list
        bool flag;
        std::int64_t signedNumber;
        std::uint64_t unsignedNumber;
        double real;
        Span text;  // a text or a key, in the text buffer
    };
};

inline const Node* Next(const Node* n) { return n + n->skip; }

// Where in the document a value stands, built into text only when a message needs it.
struct Where {
    const Where* parent = nullptr;
    const char* key = nullptr;
    std::size_t index = 0;

    std::string text() const
    {
        if (!parent && !key) return {};  // the document itself
        std::string prefix = parent ? parent->text() : std::string();
        if (key) return prefix.empty() ? std::string(key) : prefix + "." + key;
        return prefix + "[" + std::to_string(index) + "]";
    }
    Where member(const char* k) const { return Where{this, k, 0}; }
    Where element(std::size_t i) const { return Where{this, nullptr, i}; }
};

class Reader {
public:
    Reader(const std::string& path, const std::string& texts) : path_(path), texts_(texts) {}

    [[noreturn]] void fail(const Where& where, const std::string& problem) const
    {
        throw EngineError::damaged("snapshot", where.text() + ": " + problem, path_);
    }

    std::string_view textOf(const Node& n) const { return {texts_.data() + n.text.offset, n.text.length}; }

    // The value of `key` in `object`; of a key given twice, the last.
    const Node* member(const Node& object, const Where& where, const char* key, bool required) const
    {
        const std::string_view want(key);
        const Node* found = nullptr;
        const Node* k = &object + 1;
        for (std::uint64_t i = 0; i < object.count; ++i) {
            if (textOf(*k) == want) found = k + 1;
            k = Next(k + 1);
        }
        if (!found && required) fail(where.member(key), "missing");
        return found;
    }

    const Node& object(const Node& j, const Where& where) const
    {
        if (j.kind != Kind::Object) fail(where, "expected an object");
        return j;
    }

    const Node& array(const Node& object, const Where& where, const char* key) const
    {
        const Node* j = member(object, where, key, true);
        if (j->kind != Kind::List) fail(where.member(key), "expected a list");
        return *j;
    }

    // `namesTable`: a table name (a table's file, a link's other table), whose own check tells
    // what is wrong with a NUL in it.
    std::string text(const Node& object, const Where& where, const char* key, bool required = false,
                     std::size_t longest = kLongestText, bool namesTable = false) const
    {
        const Node* j = member(object, where, key, required);
        if (!j) return {};
        if (j->kind != Kind::Text) fail(where.member(key), "expected a text");
        const std::string_view t = textOf(*j);
        if (t.size() > longest) fail(where.member(key), "longer than " + std::to_string(longest) + " bytes");
        if (!namesTable && t.find('\0') != std::string_view::npos) fail(where.member(key), "holds a NUL character");
        return std::string(t);
    }

    bool flag(const Node& object, const Where& where, const char* key) const
    {
        const Node* j = member(object, where, key, false);
        if (!j) return false;
        if (j->kind != Kind::Flag) fail(where.member(key), "expected true or false");
        return j->flag;
    }

    std::int64_t integer(const Node& j, const Where& where, std::int64_t low, std::int64_t high) const
    {
        std::int64_t v = 0;
        if (j.kind == Kind::Unsigned) {
            if (j.unsignedNumber > static_cast<std::uint64_t>(high)) fail(where, RangeText(low, high));
            v = static_cast<std::int64_t>(j.unsignedNumber);
        } else if (j.kind == Kind::Signed) {
            v = j.signedNumber;
        } else {
            fail(where, RangeText(low, high));
        }
        if (v < low || v > high) fail(where, RangeText(low, high));
        return v;
    }

    std::int64_t integer(const Node& object, const Where& where, const char* key, std::int64_t low, std::int64_t high,
                         bool required = false) const
    {
        const Node* j = member(object, where, key, required);
        if (!j) return 0;
        return integer(*j, where.member(key), low, high);
    }

    ValueArea area(const Node& object, const Where& where, const char* key) const
    {
        ValueArea a{};
        const Node* j = member(object, where, key, false);
        if (!j) return a;
        if (j->kind != Kind::Text) fail(where.member(key), "expected a text");
        const std::string_view hex = textOf(*j);
        if (hex.size() % 2 != 0 || hex.size() > a.size() * 2)
            fail(where.member(key), "expected up to 256 bytes as pairs of hexadecimal digits");
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0) fail(where.member(key), "expected hexadecimal digits");
            a[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        return a;
    }

    std::array<std::uint16_t, 16> numbers(const Node& object, const Where& where, const char* key) const
    {
        std::array<std::uint16_t, 16> out{};
        const Node* j = member(object, where, key, false);
        if (!j) return out;
        const Where w = where.member(key);
        if (j->kind != Kind::List || j->count > out.size()) fail(w, "expected a list of at most 16 field numbers");
        const Node* e = j + 1;
        for (std::size_t i = 0; i < j->count; ++i, e = Next(e))
            out[i] = static_cast<std::uint16_t>(integer(*e, w.element(i), 0, 65535));
        return out;
    }

private:
    static std::string RangeText(std::int64_t low, std::int64_t high)
    {
        return "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    }
    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    const std::string& path_;
    const std::string& texts_;
};

constexpr std::int64_t kU16 = 65535;
// More items than any table format holds (dBASE 7 has at most 1,024 fields) mean a damaged file;
// the bound also keeps the work per table bounded (field limits look through the checks).
constexpr std::size_t kMaxItems = 4096;

const Node& Items(const Reader& r, const Node& table, const Where& w, const char* key)
{
    const Node& list = r.array(table, w, key);
    if (list.count > kMaxItems) r.fail(w.member(key), "more than " + std::to_string(kMaxItems) + " entries");
    return list;
}
constexpr std::int64_t kI32Min = INT32_MIN, kI32Max = INT32_MAX;

void ReadTable(const Reader& r, const Node& j, const Where& w, SnapshotTable& t)
{
    r.object(j, w);
    t.fileName = r.text(j, w, "file", true, kLongestText, true);
    if (std::string problem = TableNameProblem(t.fileName); !problem.empty())
        r.fail(w.member("file"), QuotedName(t.fileName) + " is not a table name (" + problem + ")");
    if (const Node* e = r.member(j, w, "error", false)) {
        const Where ew = w.member("error");
        r.object(*e, ew);
        t.failed = true;
        t.errorMessage = r.text(*e, ew, "message", true, kLongestList);
        std::string kind = r.text(*e, ew, "kind");
        t.errorKind = ErrorKindNamed(kind).value_or(ErrorKind::Damaged);
        return;
    }
    TableSchema& s = t.schema;
    s.format = r.text(j, w, "format");
    s.codePage = r.text(j, w, "codePage");
    s.encrypted = r.flag(j, w, "encrypted");
    s.readOnlyReason = kNoRecords;
    // Both formats keep the record count in 32 bits.
    t.recordCount = static_cast<std::uint64_t>(r.integer(j, w, "records", 0, 0xFFFFFFFFll));
    const bool dbase = s.format.find("dBASE") != std::string::npos;

    const Where fw = w.member("fields");
    const Node& fields = Items(r, j, w, "fields");
    s.fields.reserve(fields.count);
    const Node* e = &fields + 1;
    for (std::size_t i = 0; i < fields.count; ++i, e = Next(e)) {
        const Where ew = fw.element(i);
        const Node& fj = r.object(*e, ew);
        FieldDef f;
        f.name = r.text(fj, ew, "name", true);
        f.type = static_cast<FieldType>(r.integer(fj, ew, "type", 0, kU16, true));
        f.size = static_cast<std::uint16_t>(r.integer(fj, ew, "size", 0, kU16));
        f.required = r.flag(fj, ew, "required");
        f.keyField = r.flag(fj, ew, "key");
        f.physType = static_cast<char>(static_cast<unsigned char>(r.integer(fj, ew, "physType", 0, 255)));
        f.physSize = static_cast<std::uint16_t>(r.integer(fj, ew, "physSize", 0, kU16));
        f.decimals = static_cast<std::uint8_t>(r.integer(fj, ew, "decimals", 0, 255));
        s.fields.push_back(std::move(f));
    }

    const Where iw = w.member("indices");
    const Node& indices = Items(r, j, w, "indices");
    s.indexes.reserve(indices.count);
    e = &indices + 1;
    for (std::size_t i = 0; i < indices.count; ++i, e = Next(e)) {
        const Where ew = iw.element(i);
        const Node& xj = r.object(*e, ew);
        IndexDef x;
        x.name = r.text(xj, ew, "name");
        x.fields = r.text(xj, ew, "fields", false, kLongestList);
        x.options = static_cast<std::uint16_t>(r.integer(xj, ew, "options", 0, kU16));
        x.expression = r.text(xj, ew, "expression");
        x.forExpression = r.text(xj, ew, "for");
        x.maintained = r.member(xj, ew, "maintained", false) ? r.flag(xj, ew, "maintained") : true;
        x.fileName = r.text(xj, ew, "file");
        s.indexes.push_back(std::move(x));
    }

    const Where cw = w.member("constraints");
    const Node& constraints = Items(r, j, w, "constraints");
    s.constraints.reserve(constraints.count);
    e = &constraints + 1;
    for (std::size_t i = 0; i < constraints.count; ++i, e = Next(e)) {
        const Where ew = cw.element(i);
        const Node& cj = r.object(*e, ew);
        RefIntDesc c;
        c.seqNo = static_cast<std::uint16_t>(i + 1);
        c.name = r.text(cj, ew, "name");
        c.kind = static_cast<std::int32_t>(r.integer(cj, ew, "kind", kI32Min, kI32Max));
        c.otherTable = r.text(cj, ew, "otherTable", false, kLongestText, true);
        // The table a link names is opened, and a sync writes it. An empty one (the format leaves
        // empty members out) names none; a dBASE link may leave out the extension.
        if (!c.otherTable.empty()) {
            const std::string asFile = dbase ? DbaseLinkedTableFile(c.otherTable) : c.otherTable;
            if (std::string problem = TableNameProblem(asFile); !problem.empty())
                r.fail(ew.member("otherTable"), QuotedName(c.otherTable) + " is not a table name (" + problem + ")");
        }
        c.modifyRule = static_cast<std::int32_t>(r.integer(cj, ew, "modifyRule", kI32Min, kI32Max));
        c.deleteRule = static_cast<std::int32_t>(r.integer(cj, ew, "deleteRule", kI32Min, kI32Max));
        c.fieldCount = static_cast<std::uint16_t>(r.integer(cj, ew, "fieldCount", 0, kU16));
        c.thisFields = r.numbers(cj, ew, "fields");
        c.otherFields = r.numbers(cj, ew, "otherFields");
        s.constraints.push_back(std::move(c));
    }

    const Where vw = w.member("checks");
    const Node& checks = Items(r, j, w, "checks");
    s.checks.reserve(checks.count);
    t.checkTexts.reserve(checks.count);
    e = &checks + 1;
    for (std::size_t i = 0; i < checks.count; ++i, e = Next(e)) {
        const Where ew = vw.element(i);
        const Node& cj = r.object(*e, ew);
        ValCheckDesc c;
        c.fieldNumber = static_cast<std::uint16_t>(r.integer(cj, ew, "field", 0, kU16, true));
        c.required = r.flag(cj, ew, "required");
        c.hasMin = r.flag(cj, ew, "hasMinimum");
        c.hasMax = r.flag(cj, ew, "hasMaximum");
        c.hasDefault = r.flag(cj, ew, "hasDefault");
        c.minValue = r.area(cj, ew, "minimum");
        c.maxValue = r.area(cj, ew, "maximum");
        c.defaultValue = r.area(cj, ew, "default");
        c.picture = r.text(cj, ew, "picture");
        c.lookupTable = r.text(cj, ew, "lookupTable");
        c.lookupFlags = static_cast<std::uint8_t>(r.integer(cj, ew, "lookupFlags", 0, 255));
        s.checks.push_back(std::move(c));
        t.checkTexts.push_back(
            {r.text(cj, ew, "minimumText"), r.text(cj, ew, "maximumText"), r.text(cj, ew, "defaultText")});
    }
}

// Builds the flat document from the JSON library's parse events. Each element of the root's
// table list is read into a SnapshotTable as soon as it is complete and its nodes are dropped, so
// the flat document never holds more than one table. The first table that cannot be read is kept
// and reported only once the whole text has parsed and the header has been checked: a syntax error
// anywhere, then the header, then the tables in order.
class DocBuilder {
public:
    DocBuilder(const Reader& reader, std::vector<Node>& nodes, std::string& texts)
        : reader_(reader), nodes_(nodes), texts_(texts)
    {
    }

    bool null() { return add(Node{}); }
    bool boolean(bool v)
    {
        Node n;
        n.kind = Kind::Flag;
        n.flag = v;
        return add(n);
    }
    bool number_integer(Json::number_integer_t v)
    {
        Node n;
        n.kind = Kind::Signed;
        n.signedNumber = v;
        return add(n);
    }
    bool number_unsigned(Json::number_unsigned_t v)
    {
        Node n;
        n.kind = Kind::Unsigned;
        n.unsignedNumber = v;
        return add(n);
    }
    bool number_float(Json::number_float_t v, const Json::string_t&)
    {
        Node n;
        n.kind = Kind::Real;
        n.real = v;
        return add(n);
    }
    bool string(Json::string_t& v)
    {
        begin();
        nodes_.push_back(TextNode(Kind::Text, v));
        done(nodes_.size() - 1);
        return true;
    }
    bool binary(Json::binary_t&) { return add(Node{}); }  // not part of JSON text
    bool key(Json::string_t& v)
    {
        ++nodes_[open_.back()].count;
        nodes_.push_back(TextNode(Kind::Key, v));
        if (open_.size() == 1 && v == "tables") {
            // A later "tables" replaces an earlier one, as a key given twice does everywhere.
            tables_.clear();
            tableError_ = nullptr;
            tableList_ = kNone;
        }
        return true;
    }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t)
    {
        const bool isTableList = open_.size() == 1 && nodes_.back().kind == Kind::Key &&
                                 reader_.textOf(nodes_.back()) == "tables";
        open(Kind::List);
        if (isTableList) tableList_ = open_.back();
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }
    std::vector<SnapshotTable>& tables() { return tables_; }
    // The first table that could not be read, or null.
    const std::exception_ptr& tableError() const { return tableError_; }

private:
    static constexpr std::size_t kNone = SIZE_MAX;

    bool inTableList() const { return tableList_ != kNone && open_.size() == 2 && open_.back() == tableList_; }

    // Before a value's first node: counts it in its list and marks where a table starts.
    void begin()
    {
        if (open_.empty()) return;
        Node& parent = nodes_[open_.back()];
        if (parent.kind == Kind::List) ++parent.count;
        if (inTableList()) textsMark_ = texts_.size();
    }
    // After a value's last node (`at` is its first).
    void done(std::size_t at)
    {
        if (!inTableList()) return;
        if (!tableError_) {
            tables_.emplace_back();
            try {
                ReadTable(reader_, nodes_[at], tableWhere_.element(tables_.size() - 1), tables_.back());
            } catch (const EngineError&) {
                tableError_ = std::current_exception();
            }
        }
        nodes_.resize(at);
        texts_.resize(textsMark_);
    }
    Node TextNode(Kind kind, const std::string& v)
    {
        Node n;
        n.kind = kind;
        n.text = Span{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(v.size())};
        texts_ += v;
        return n;
    }
    bool add(const Node& n)
    {
        begin();
        nodes_.push_back(n);
        done(nodes_.size() - 1);
        return true;
    }
    bool open(Kind kind)
    {
        begin();
        Node n;
        n.kind = kind;
        nodes_.push_back(n);
        open_.push_back(nodes_.size() - 1);
        return true;
    }
    bool close()
    {
        const std::size_t at = open_.back();
        open_.pop_back();
        nodes_[at].skip = static_cast<std::uint32_t>(nodes_.size() - at);
        done(at);
        return true;
    }

    const Reader& reader_;
    std::vector<Node>& nodes_;
    std::string& texts_;
    std::vector<std::size_t> open_;  // the containers not yet closed, innermost last
    std::size_t tableList_ = kNone;  // the root's table list while it is open
    std::size_t textsMark_ = 0;      // the text buffer's size where the current table began
    const Where root_;
    const Where tableWhere_ = root_.member("tables");
    std::vector<SnapshotTable> tables_;
    std::exception_ptr tableError_;
    std::string error_;
};

}  // namespace

Snapshot ParseSnapshot(std::string_view text, const std::string& path)
{
    if (text.size() > kSnapshotSizeLimit)
        throw EngineError::damaged("snapshot", "larger than " + std::to_string(kSnapshotSizeLimit >> 20) + " MiB", path);
    std::vector<Node> nodes;
    std::string texts;
    const Reader r(path, texts);
    DocBuilder builder(r, nodes, texts);
    {
        std::string what;
        try {
            if (!Json::sax_parse(text.begin(), text.end(), &builder)) what = builder.error();
        } catch (const Json::exception& e) {
            what = e.what();
        }
        if (!what.empty()) {
            // A syntax error, or a number too large for a double (out_of_range). The library's
            // message names the place; strip its own "[json.exception...]" prefix.
            if (auto p = what.find("] "); p != std::string::npos) what.erase(0, p + 2);
            throw EngineError::damaged("snapshot", "not valid JSON: " + what, path);
        }
    }
    const Node& doc = nodes.front();
    const Where root;
    if (doc.kind != Kind::Object) r.fail(Where{nullptr, "document", 0}, "expected an object");
    if (r.text(doc, root, "format") != kSnapshotFormatName)
        throw EngineError::damaged("snapshot", "not an Orvanta structure snapshot (\"format\" is not \"" +
                                                   std::string(kSnapshotFormatName) + "\")",
                                   path);
    Snapshot s;
    s.path = path;
    const std::string version = r.text(doc, root, "version", true);
    {
        int major = -1, minor = -1;
        const char* b = version.data();
        const char* e = b + version.size();
        auto [p1, ec1] = std::from_chars(b, e, major);
        bool ok = ec1 == std::errc() && p1 < e && *p1 == '.';
        if (ok) {
            auto [p2, ec2] = std::from_chars(p1 + 1, e, minor);
            ok = ec2 == std::errc() && p2 == e;
        }
        if (!ok || major < 1 || minor < 0) r.fail(root.member("version"), "expected \"MAJOR.MINOR\", found \"" + version + "\"");
        if (major > kSnapshotMajorVersion)
            throw EngineError::unsupported(
                "snapshot format version " + version + " (this program reads version " +
                    std::to_string(kSnapshotMajorVersion) + ".x; the snapshot was written by a newer Orvanta)",
                path);
        s.majorVersion = major;
        s.minorVersion = minor;
    }
    s.program = r.text(doc, root, "program");
    if (const Node* src = r.member(doc, root, "source", false)) {
        const Where sw = root.member("source");
        r.object(*src, sw);
        s.sourcePath = r.text(*src, sw, "path", false, kLongestList);
        s.sourceAlias = r.text(*src, sw, "alias");
    }
    s.taken = r.text(doc, root, "taken");
    if (const Node* sec = r.member(doc, root, "seconds", false)) {
        if (sec->kind == Kind::Real)
            s.seconds = sec->real;
        else if (sec->kind == Kind::Unsigned)
            s.seconds = static_cast<double>(sec->unsignedNumber);
        else if (sec->kind == Kind::Signed)
            s.seconds = static_cast<double>(sec->signedNumber);
        else
            r.fail(root.member("seconds"), "expected a number");
    }
    r.array(doc, root, "tables");  // read as it was parsed
    if (builder.tableError()) std::rethrow_exception(builder.tableError());
    s.tables = std::move(builder.tables());
    return s;
}

}  // namespace orvanta::engine
