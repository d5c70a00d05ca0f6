// Creating Paradox tables: .DB with its .PX, .MB, secondary indexes (.Xnn/.Ynn, .XGn/.YGn)
// and .VAL. Records are encoded as they come and the files are written as they grow, each under
// a temporary name; the sorts of keys and index entries spill into the directory. Only when every
// table of the call is complete do the files get their names, so a definition error or a record
// the writer refuses leaves the directory as it was.
#include "engine/paradox/paradox_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/px_build.h"
#include "engine/paradox/val_writer.h"
#include "engine/storage/file_source.h"
#include "engine/storage/folder_path.h"
#include "engine/storage/spill_sort.h"

namespace orvanta::engine::paradox {

using namespace build;

namespace {

constexpr std::size_t kMaxFieldName = 25;

struct IndexPlan {
    std::string name;              // "" for .Xnn
    std::vector<std::size_t> fields;
    bool descending = false;
    bool caseInsensitive = false;
    bool unique = false;
    bool maintained = true;
    bool single = false;           // .Xnn / .Ynn
    std::string xName, yName;      // file names
};

struct Prepared {
    const TableData* data = nullptr;
    std::string path;
    std::string base;
    bool lowerCase = false;
    std::uint8_t version = 12;
    std::uint16_t codePage = 0;
    SortOrder sort;
    std::uint32_t blockSize = kBlockSize;
    std::vector<FileField> fields;
    std::uint16_t recordSize = 0;
    std::size_t keyFields = 0;
    std::size_t keyBytes = 0;
    std::vector<std::uint16_t> offsets;  // of each field in the record
    std::vector<IndexPlan> indexes;
    std::uint64_t recordCount = 0;
    std::uint32_t autoInc = 0;
    bool hasBlobs = false;
    std::vector<ValLink> childLinks;
    std::vector<ValLink> masterLinks;

    const TableDefinition& def() const { return data->definition; }
    std::string companion(const std::string& ext) const
    {
        return base + "." + (lowerCase ? AsciiLower(ext) : ext);
    }
    [[noreturn]] void fail(const std::string& problem) const { throw EngineError::invalid(problem + ": " + path); }
    int fieldIndex(const std::string& name) const
    {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (EqualsIgnoreAsciiCase(fields[i].name, name)) return int(i);
        return -1;
    }
    std::size_t requireField(const std::string& name, const std::string& what) const
    {
        int i = fieldIndex(name);
        if (i < 0) fail(what + " names the field \"" + name + "\", which the table does not have");
        return std::size_t(i);
    }
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::uint8_t FoldAscii(std::uint8_t c) { return c >= 'a' && c <= 'z' ? std::uint8_t(c - 32) : c; }

void PrepareFields(Prepared& t, const std::string& directory)
{
    const TableDefinition& d = t.def();
    RequireTableName(d.tableName);
    t.path = (std::filesystem::path(directory) / d.tableName).string();
    if (!EqualsIgnoreAsciiCase(Extension(d.tableName), "db"))
        throw EngineError::invalid("A Paradox table name must end in .DB: " + t.path);
    t.base = BaseName(d.tableName);
    std::string ext = Extension(d.tableName);
    t.lowerCase = ext == AsciiLower(ext);
    t.version = VersionByte(d.format);
    t.codePage = CodePageNumber(d.codePage);
    if (t.codePage == 0) t.fail("Unknown code page \"" + d.codePage + "\"");
    t.sort = SortOrderFor(t.codePage);
    if (const auto& kept = d.storage.sortOrder) {
        if (kept->id.empty() || kept->id.size() > 254 || kept->id.find('\0') != std::string::npos)
            t.fail("The sort order \"" + kept->id + "\" cannot be written");
        t.sort = {kept->id, kept->byte};
    }
    if (d.storage.blockSize) {
        t.blockSize = d.storage.blockSize;
        if (!BlockSizeAllowed(t.blockSize, t.version))
            t.fail("Blocks of " + std::to_string(t.blockSize) + " bytes cannot be written in " + LevelName(d.format) +
                   " tables (1, 2, 3 or 4 KiB; Paradox 7 also 8, 16 or 32 KiB)");
    }

    if (!d.integrityEntries.empty()) t.fail("Paradox tables keep their links in .VAL files, not as dBASE integrity entries");
    if (d.fields.empty()) t.fail("A table needs at least one field");
    if (d.fields.size() > 255) t.fail("A Paradox table has at most 255 fields");
    std::set<std::string> seen;
    std::size_t offset = 0;
    for (const engine::FieldSpec& s : d.fields) {
        FileField f;
        f.name = s.name;
        f.letter = s.type;
        f.code = TypeCode(s.type);
        const std::string who = "Field " + Quoted(s.name);
        if (s.name.empty()) t.fail("A field has no name");
        if (s.name.size() > kMaxFieldName) t.fail(who + " has a name longer than 25 characters");
        if (!seen.insert(AsciiLower(s.name)).second) t.fail(who + " is defined twice");
        if (f.code == 0) t.fail(who + " has the type " + std::string(1, s.type) + ", which Paradox does not know");
        if (MinimumVersionFor(s.type) > t.version)
            t.fail(who + " has the type " + std::string(1, s.type) + ", which " + LevelName(d.format) +
                   " tables do not have");
        try {
            f.nameBytes = FromUtf8(s.name, d.codePage);
        } catch (const EngineError& e) {
            t.fail(std::string(e.what()) + " (field name)");
        }
        switch (s.type) {
        case 'A': case 'Y':
            if (s.size < 1 || s.size > 255) t.fail(who + " needs a size from 1 to 255");
            f.sizeByte = std::uint8_t(s.size);
            f.storage = s.size;
            break;
        case 'M': case 'B': case 'F': case 'O': case 'G':
            // The declared size is the leader; the record adds the 10 bytes of the .MB pointer.
            if (s.size < (s.type == 'M' ? 1 : 0) || s.size > 240)
                t.fail(who + " needs a size from " + (s.type == 'M' ? "1" : "0") + " to 240");
            f.sizeByte = std::uint8_t(s.size + 10);
            f.storage = f.sizeByte;
            t.hasBlobs = true;
            break;
        case '#':
            if (s.size > 32) t.fail(who + " can have at most 32 decimals");
            f.sizeByte = std::uint8_t(s.size);
            f.storage = 17;
            break;
        case 'D': case 'I': case 'T': case '+': f.sizeByte = 4; f.storage = 4; break;
        case 'S': f.sizeByte = 2; f.storage = 2; break;
        case '$': case 'N': case '@': f.sizeByte = 8; f.storage = 8; break;
        case 'L': f.sizeByte = 1; f.storage = 1; break;
        }
        t.offsets.push_back(std::uint16_t(offset));
        offset += f.storage;
        t.fields.push_back(std::move(f));
    }
    if (offset > t.blockSize - kBlockHeader)
        t.fail("Records of " + std::to_string(offset) + " bytes do not fit a " + std::to_string(t.blockSize) +
               "-byte block");
    t.recordSize = std::uint16_t(offset);

    if (d.keyFields < 0 || std::size_t(d.keyFields) > d.fields.size())
        t.fail("The key has " + std::to_string(d.keyFields) + " fields but the table has " +
               std::to_string(d.fields.size()));
    t.keyFields = std::size_t(d.keyFields);
    for (std::size_t i = 0; i < t.keyFields; ++i) {
        if (IsBlobLetter(t.fields[i].letter))
            t.fail("Field " + Quoted(t.fields[i].name) + " is a BLOb and cannot be part of the key");
        t.keyBytes += t.fields[i].storage;
    }
    const std::size_t maxKey = MaxKeyBytes(t.blockSize);
    if (t.keyBytes > maxKey) t.fail("The key is longer than " + std::to_string(maxKey) + " bytes");
}

void PrepareIndexes(Prepared& t)
{
    const TableDefinition& d = t.def();
    std::set<std::string> names;
    for (const IndexSpec& s : d.indexes) {
        IndexPlan p;
        p.name = s.name;
        p.descending = s.descending;
        p.caseInsensitive = s.caseInsensitive;
        p.unique = s.unique;
        p.maintained = s.maintained;
        const std::string who = s.name.empty() ? "An unnamed index" : "Index " + Quoted(s.name);
        if (s.fields.empty()) t.fail(who + " has no fields");
        if (s.fields.size() > 16) t.fail(who + " has more than 16 fields");
        if (!s.expression.empty()) t.fail(who + " has a key expression, which Paradox indexes cannot have");
        std::size_t keyLen = 0;
        for (const std::string& f : s.fields) {
            std::size_t i = t.requireField(f, who);
            if (IsBlobLetter(t.fields[i].letter))
                t.fail(who + " uses the BLOb field " + Quoted(t.fields[i].name) + ", which cannot be indexed");
            if (std::find(p.fields.begin(), p.fields.end(), i) != p.fields.end())
                t.fail(who + " names the field " + Quoted(f) + " twice");
            p.fields.push_back(i);
            keyLen += t.fields[i].storage;
        }
        const std::size_t maxKey = MaxKeyBytes(t.blockSize);
        if (keyLen + t.keyBytes + 8 > maxKey) t.fail(who + " has a key longer than " + std::to_string(maxKey) + " bytes");
        p.single = s.name.empty() && s.fields.size() == 1 && !s.caseInsensitive;
        if (s.name.empty() && !p.single) t.fail("A composite or case-insensitive index needs a name");
        if (!s.name.empty() && !names.insert(AsciiLower(s.name)).second) t.fail(who + " is defined twice");
        if (p.maintained && t.keyFields == 0)
            t.fail(who + " is maintained, which needs a keyed table");
        if ((p.descending || p.unique) && t.version < 12)
            t.fail(who + " is " + (p.descending ? "descending" : "unique") + ", which needs a Paradox 7 table");
        if (p.single)
            for (const IndexPlan& o : t.indexes)
                if (o.single && o.fields == p.fields)
                    t.fail("Field " + Quoted(t.fields[p.fields[0]].name) + " has two unnamed indexes");
        t.indexes.push_back(std::move(p));
    }
}

// Both ends of every link: the child's ChildRef, the master's DepEntry, and the child's index
// over the link fields, which Paradox creates with the link when it is missing.
void ResolveLinks(std::vector<Prepared>& tables)
{
    for (Prepared& child : tables) {
        for (const RefIntSpec& r : child.def().refInts) {
            const std::string who = "Referential integrity link " + Quoted(r.name);
            if (r.name.empty()) child.fail("A referential integrity link has no name");
            if (r.name.size() > 31) child.fail(who + " has a name longer than 31 characters");
            if (r.cascadeDelete) child.fail(who + " asks for cascaded deletes, which Paradox does not store");
            Prepared* master = nullptr;
            for (Prepared& m : tables)
                if (EqualsIgnoreAsciiCase(m.def().tableName, r.masterTable)) master = &m;
            if (!master) child.fail(who + " points at " + r.masterTable + ", which is not written with it");
            if (master->keyFields == 0) child.fail(who + " points at " + r.masterTable + ", which has no key");
            if (r.childFields.empty() || r.childFields.size() > 16) child.fail(who + " needs 1 to 16 child fields");
            ValLink link;
            link.name = r.name;
            link.childTable = child.def().tableName;
            link.masterTable = master->def().tableName;
            link.cascade = r.cascadeUpdate;
            for (const std::string& f : r.childFields) link.childFields.push_back(std::uint16_t(child.requireField(f, who) + 1));
            if (r.masterFields.empty()) {
                for (std::size_t i = 0; i < std::min(master->keyFields, r.childFields.size()); ++i)
                    link.masterFields.push_back(std::uint16_t(i + 1));
            } else {
                for (const std::string& f : r.masterFields)
                    link.masterFields.push_back(std::uint16_t(master->requireField(f, who) + 1));
            }
            if (link.masterFields.size() != link.childFields.size())
                child.fail(who + " has " + std::to_string(link.childFields.size()) + " child fields for " +
                           std::to_string(link.masterFields.size()) + " master fields");
            for (std::size_t i = 0; i < link.childFields.size(); ++i) {
                const FileField& cf = child.fields[link.childFields[i] - 1];
                const FileField& mf = master->fields[link.masterFields[i] - 1];
                bool sameType = cf.letter == mf.letter || (cf.letter == 'I' && mf.letter == '+');
                if (!sameType || cf.sizeByte != mf.sizeByte)
                    child.fail(who + " pairs field " + Quoted(cf.name) + " with the master's field " + Quoted(mf.name) +
                               " of another type");
            }
            link.childFieldName = link.childFields.size() == 1 ? child.fields[link.childFields[0] - 1].name : r.name;

            // The child's maintained index over the link fields.
            std::vector<std::size_t> wanted;
            for (auto n : link.childFields) wanted.push_back(n - 1u);
            bool found = false;
            for (const IndexPlan& p : child.indexes) {
                if (p.fields != wanted || p.caseInsensitive) continue;
                if (!p.maintained) child.fail(who + " needs the index over its fields to be maintained");
                found = true;
            }
            if (!found) {
                if (child.keyFields == 0) child.fail(who + " needs a keyed child table");
                IndexPlan p;
                p.fields = wanted;
                p.single = wanted.size() == 1;
                if (!p.single) {
                    p.name = r.name;  // Paradox names it after the link (joins/fk4.XG0)
                    for (const IndexPlan& o : child.indexes)
                        if (EqualsIgnoreAsciiCase(o.name, r.name))
                            child.fail(who + " needs an index named after it, but another index has that name");
                }
                child.indexes.push_back(std::move(p));
            }
            child.childLinks.push_back(link);
            master->masterLinks.push_back(link);
        }
    }
}

void NameIndexFiles(Prepared& t)
{
    int group = 0;
    for (IndexPlan& p : t.indexes) {
        if (p.single) {
            // Two digits of the 1-based field number; whether Paradox switches to hex above 9 is
            // not known, decimal keeps the names unique [G].
            char buf[8];
            std::snprintf(buf, sizeof buf, "%02u", unsigned(p.fields[0] + 1));
            p.xName = t.companion(std::string("X") + buf);
            p.yName = t.companion(std::string("Y") + buf);
        } else {
            if (group > 15) t.fail("A Paradox table has at most 16 named or composite indexes");
            const char digit = "0123456789ABCDEF"[group++];
            p.xName = t.companion(std::string("XG") + digit);
            p.yName = t.companion(std::string("YG") + digit);
        }
    }
}

std::string RowContext(const Prepared& t, std::size_t field, std::size_t row)
{
    return "field " + Quoted(t.fields[field].name) + " of row " + std::to_string(row + 1) + ": " + t.path;
}

// Bytes each sort of the writer holds before it spills to its directory.
std::size_t gSortMemory = 16u << 20;

// Rows travel with the records through the sorts, after the record bytes.
constexpr std::size_t kRowBytes = 8;
std::uint64_t RowOf(const std::uint8_t* item, std::size_t recordSize)
{
    std::uint64_t row;
    std::memcpy(&row, item + recordSize, sizeof row);
    return row;
}
void PutRow(std::uint8_t* item, std::size_t recordSize, std::uint64_t row) { std::memcpy(item + recordSize, &row, sizeof row); }

// The order of a keyed table's records (whose first t.keyBytes bytes are the key), and the
// refusals of two neighbours in it: two equal keys, or two whose order in the table's sort order
// is not known with certainty.
class KeyOrdering {
public:
    explicit KeyOrdering(const Prepared& t) : t_(t), kb_(t.keyBytes)
    {
        // Key fields come first and their encoding sorts bytewise, so the record prefix is the
        // key; Alpha fields in a dictionary sort order ignore the case of a-z.
        const Collation collation = CollationOf(t.sort.id, t.sort.byte);
        std::vector<KeyComparer::Part> parts;
        for (std::size_t f = 0; f < t.keyFields; ++f) {
            const bool alpha = t.fields[f].letter == 'A';
            parts.push_back({t.fields[f].storage, alpha, false, false, false});
            for (std::size_t k = 0; k < t.fields[f].storage; ++k) fold_.push_back(alpha && collation == Collation::Western);
        }
        keyOrder_ = KeyComparer(collation, parts);
    }
    bool less(const std::uint8_t* x, const std::uint8_t* y) const
    {
        for (std::size_t k = 0; k < kb_; ++k) {
            std::uint8_t cx = fold_[k] ? FoldAscii(x[k]) : x[k], cy = fold_[k] ? FoldAscii(y[k]) : y[k];
            if (cx != cy) return cx < cy;
        }
        return std::memcmp(x, y, kb_) < 0;
    }
    // Fails unless `b` (0-based input row rowB) may follow `a` (row rowA).
    void check(const std::uint8_t* a, std::uint64_t rowA, const std::uint8_t* b, std::uint64_t rowB) const
    {
        const std::uint64_t first = std::min(rowA, rowB) + 1, second = std::max(rowA, rowB) + 1;
        if (std::memcmp(a, b, kb_) == 0)
            t_.fail("Rows " + std::to_string(first) + " and " + std::to_string(second) + " have the same key");
        // Paradox finds a record only where its sort order puts it: keys whose order in it is not
        // known with certainty (accents, punctuation, a difference in case alone) are not placed.
        if (keyOrder_.compare(a, b) != KeyOrder::Less)
            t_.fail("The keys of rows " + std::to_string(first) + " and " + std::to_string(second) +
                    " cannot be ordered with certainty in the sort order " + Quoted(t_.sort.id));
    }

private:
    const Prepared& t_;
    std::size_t kb_;
    std::vector<bool> fold_;
    KeyComparer keyOrder_;
};

// The order of the entries of index `p` and the refusals of two neighbours in it: two equal
// values of a unique index, or two entries whose order in the table's sort order is not known
// with certainty.
class EntryOrdering {
public:
    EntryOrdering(const Prepared& t, const IndexPlan& p, const std::vector<FileField>& fields)
        : t_(t), p_(p), fields_(fields), collation_(CollationOf(t.sort.id, t.sort.byte))
    {
        // Index order: each index field compared on its own (case folded when asked or when the
        // sort order ignores it, reversed when descending), then the rest of the entry (key or
        // record position) ascending.
        std::vector<KeyComparer::Part> parts;
        for (std::size_t i = 0; i < p.fields.size(); ++i) {
            const bool alpha = fields[i].letter == 'A';
            parts.push_back({fields[i].storage, alpha, alpha && p.caseInsensitive, p.descending, false});
            indexBytes_ += fields[i].storage;
        }
        if (t.keyFields > 0)
            for (std::size_t f = 0; f < t.keyFields; ++f)
                parts.push_back({t.fields[f].storage, t.fields[f].letter == 'A', false, false, true});
        entryOrder_ = KeyComparer(collation_, parts);
        for (const FileField& f : fields) entrySize_ += f.storage;
        indexName_ = Quoted(p.name.empty() ? t.fields[p.fields[0]].name : p.name);
    }
    bool less(const std::uint8_t* a, const std::uint8_t* b) const
    {
        const int c = compareFields(a, b);
        if (c != 0) return c < 0;
        return std::memcmp(a + indexBytes_, b + indexBytes_, entrySize_ - indexBytes_) < 0;
    }
    // Fails unless `b` may follow `a`.
    void check(const std::uint8_t* a, const std::uint8_t* b) const
    {
        // Equal values: folded alike where the index ignores case, else the same bytes.
        if (p_.unique && compareFields(a, b) == 0 && (p_.caseInsensitive || std::memcmp(a, b, indexBytes_) == 0))
            t_.fail("Index " + indexName_ + " is unique but two rows have the same values");
        const KeyOrder o = entryOrder_.compare(a, b);
        if (o == KeyOrder::Unknown || o == KeyOrder::Greater)
            t_.fail("The entries of index " + indexName_ + " cannot be ordered with certainty in the sort order " +
                    Quoted(t_.sort.id));
    }
    std::size_t entrySize() const { return entrySize_; }

private:
    int compareFields(const std::uint8_t* a, const std::uint8_t* b) const
    {
        std::size_t off = 0;
        for (std::size_t i = 0; i < p_.fields.size(); ++i) {
            const FileField& f = fields_[i];
            int c = 0;
            for (std::size_t k = 0; k < f.storage && c == 0; ++k) {
                std::uint8_t ca = a[off + k], cb = b[off + k];
                // Only ASCII letters are folded; Paradox folds the code page's other letters
                // through its sort-order tables, which are not documented.
                if ((p_.caseInsensitive || collation_ == Collation::Western) && f.letter == 'A')
                    ca = FoldAscii(ca), cb = FoldAscii(cb);
                c = int(ca) - int(cb);
            }
            if (c != 0) return p_.descending ? -c : c;
            off += f.storage;
        }
        return 0;
    }

    const Prepared& t_;
    const IndexPlan& p_;
    std::vector<FileField> fields_;
    Collation collation_;
    KeyComparer entryOrder_;
    std::size_t indexBytes_ = 0, entrySize_ = 0;
    std::string indexName_;
};

// One pass over `sorter` in its order, checking each pair of neighbours with `check(a, b)`
// before `take(item)` gets the second.
template <typename Check, typename Take>
void CheckedPass(SpillSorter& sorter, Check&& check, Take&& take)
{
    Bytes previous(sorter.itemSize());
    bool first = true;
    sorter.rewind();
    while (const std::uint8_t* item = sorter.next()) {
        if (!first) check(previous.data(), item);
        take(item);
        std::memcpy(previous.data(), item, previous.size());
        first = false;
    }
}

HeaderInfo CommonHeader(const Prepared& t)
{
    HeaderInfo h;
    h.version = t.version;
    h.codePage = t.codePage;
    h.sortOrder = t.sort;
    h.blockSize = t.blockSize;
    h.timestamp = t.def().timestamp;
    h.changeCount1 = 2;  // Paradox wants at least 2 here (pxlib writes 2 too)
    h.changeCount2 = 1;  // repeated as byte 0 of the .VAL
    return h;
}

void SetBlocks(HeaderInfo& h, std::size_t nBlocks)
{
    h.fileBlocks = std::uint16_t(nBlocks);
    h.firstBlock = nBlocks ? 1 : 0;
    h.lastBlock = std::uint16_t(nBlocks);
}

std::uint64_t BlocksFor(std::uint64_t count, std::size_t itemSize, std::uint32_t blockSize)
{
    const std::uint64_t perBlock = (blockSize - kBlockHeader) / itemSize;
    return (count + perBlock - 1) / perBlock;
}

// A .PX or .Y over the data blocks whose first keys (of the first `keyCount` fields) are given.
void WriteTreeFile(OutputFile& out, const Prepared& t, std::uint8_t fileType, const std::string& fileName,
                   const std::vector<FileField>& fields, std::size_t keyCount, const BlockWriter& data)
{
    std::size_t keyLen = 0;
    for (std::size_t i = 0; i < keyCount; ++i) keyLen += fields[i].storage;
    Tree tree = BuildTree(data.firstKeys(), data.counts(), keyLen, t.blockSize);
    HeaderInfo h = CommonHeader(t);
    h.fileType = fileType;
    h.recordSize = std::uint16_t(keyLen + 6);
    std::uint32_t entries = 0;
    for (const Bytes& b : tree.blocks) entries += GetU16le(&b[4]) / h.recordSize + 1u;
    h.numRecords = entries;
    SetBlocks(h, tree.blocks.size());
    h.fields.assign(fields.begin(), fields.begin() + std::ptrdiff_t(keyCount));
    h.indexRoot = tree.root;
    h.indexLevels = tree.levels;
    h.tableName = fileName;
    out.append(BuildHeader(h));
    for (const Bytes& b : tree.blocks) out.append(b);
}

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

// The fields of an entry of index `p`: its own, then the primary key and the block number, or
// where an unkeyed table has none, the record's position.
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

// The entry of index `p` for `record`: its index fields, then the key and the 1-based data block
// (keyed tables) or the record's number, block and place in the block.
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

// A secondary index while its entries are gathered.
struct IndexBuild {
    const IndexPlan* plan = nullptr;
    std::vector<FileField> fields;
    std::unique_ptr<EntryOrdering> order;
    std::unique_ptr<SpillSorter> entries;
};

// An index of `t` ready to gather its entries in a sort of `memory` bytes spilled into `directory`.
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

// Writes the .Xnn/.XGn of an index whose entries are gathered, then its .Ynn/.YGn.
void WriteIndex(const Prepared& t, IndexBuild& b, OutputFile& x, OutputFile& y)
{
    const IndexPlan& p = *b.plan;
    const std::uint16_t xSize = std::uint16_t(b.order->entrySize());
    const std::uint64_t count = b.entries->size();
    const std::uint64_t nBlocks = BlocksFor(count, xSize, t.blockSize);
    const bool tooMany = nBlocks > 0xFFFF;

    HeaderInfo h = CommonHeader(t);
    h.fileType = p.single ? (p.maintained ? 5 : 3) : (p.maintained ? 8 : 6);
    h.recordSize = xSize;
    h.numRecords = std::uint32_t(count);
    SetBlocks(h, std::size_t(nBlocks));
    h.fields = b.fields;
    h.keyFields = std::int16_t(b.fields.size() - 1);
    h.indexFieldNumber = std::uint8_t(p.fields[0] + 1);
    h.options = std::uint8_t((p.caseInsensitive ? 0x01 : 0) | (p.descending ? 0x10 : 0) | (p.unique ? 0x20 : 0));
    for (std::size_t i = 0; i < b.fields.size(); ++i) {
        if (i < p.fields.size())
            h.fieldNumbers.push_back(std::uint16_t((p.fields[i] + 1) | (p.descending ? 0x8000 : 0)));
        else
            h.fieldNumbers.push_back(std::uint16_t(i + 1));
    }
    h.tableName = p.xName;
    // A name the code page cannot spell is reported after the entries' own refusals.
    std::exception_ptr nameError;
    if (!p.single) {
        try {
            Bytes name = FromUtf8(p.name, t.def().codePage);
            h.indexName = std::string(name.begin(), name.end());
        } catch (const EngineError&) {
            nameError = std::current_exception();
        }
    }
    const bool writing = !tooMany && !nameError;
    if (writing) x.append(BuildHeader(h));
    std::size_t keyLen = 0;
    for (std::size_t i = 0; i + 1 < b.fields.size(); ++i) keyLen += b.fields[i].storage;
    BlockWriter blocks(x, xSize, t.blockSize, keyLen);
    CheckedPass(
        *b.entries, [&](const std::uint8_t* a, const std::uint8_t* c) { b.order->check(a, c); },
        [&](const std::uint8_t* entry) {
            if (writing) blocks.add(entry);
        });
    b.entries.reset();
    if (tooMany) t.fail("The index file " + p.xName + " would need more than 65535 blocks");
    if (nameError) std::rethrow_exception(nameError);
    blocks.finish();
    WriteTreeFile(y, t, p.single ? 4 : 7, p.yName, b.fields, b.fields.size() - 1, blocks);
}

// Encodes the records of `t` and writes its .DB, .MB, .PX and secondary indexes into new
// outputs (made by `newOutput` in that order), spilling sorts into `spillDirectory`.
void WriteTableFiles(Prepared& t, const std::function<OutputFile&(const std::string&)>& newOutput,
                     const std::string& spillDirectory)
{
    const TableDefinition& d = t.def();
    const std::size_t n = t.fields.size();
    const std::size_t recordSize = t.recordSize;
    const bool keyed = t.keyFields > 0;
    const std::uint64_t maxRecords = 0xFFFF * std::uint64_t((t.blockSize - kBlockHeader) / t.recordSize);
    OutputFile& db = newOutput(d.tableName);

    // Auto-increment fields: blank values get the next number after the highest one given, in
    // record and field order, once every record was seen. A byte per such field after the record
    // and its row marks the blank ones. Without such fields, records go straight on.
    std::vector<std::size_t> counters;
    for (std::size_t f = 0; f < n; ++f)
        if (t.fields[f].letter == '+') counters.push_back(f);
    const bool numberLater = !counters.empty();
    const std::size_t itemSize = recordSize + kRowBytes + counters.size();
    std::int64_t counter = 0;
    std::uint64_t blanks = 0;

    // The data blocks in stored order (the header is written once the counts are known); each
    // record's entry of every secondary index is gathered for the index's own sort.
    std::unique_ptr<BlockWriter> data;
    std::vector<IndexBuild> indexes;
    Bytes entry;
    auto dbHeader = [&] {
        HeaderInfo h = CommonHeader(t);
        h.fileType = keyed ? 0 : 2;
        h.recordSize = t.recordSize;
        h.numRecords = std::uint32_t(t.recordCount);
        SetBlocks(h, std::size_t(BlocksFor(t.recordCount, t.recordSize, t.blockSize)));
        h.fields = t.fields;
        h.keyFields = std::int16_t(t.keyFields);
        h.autoInc = t.autoInc;
        h.tableName = d.tableName;
        return BuildHeader(h);
    };
    auto startData = [&] {
        db.append(dbHeader());
        data = std::make_unique<BlockWriter>(db, t.recordSize, t.blockSize, t.keyBytes);
        const std::size_t memory = gSortMemory / std::max<std::size_t>(1, t.indexes.size());
        for (const IndexPlan& p : t.indexes) {
            IndexBuild b = StartIndex(t, p, spillDirectory, memory);
            entry.resize(std::max(entry.size(), b.order->entrySize()));
            indexes.push_back(std::move(b));
        }
    };
    std::uint64_t stored = 0;
    auto store = [&](const std::uint8_t* record) {
        if (stored == maxRecords) return;  // refused once every record was seen
        const std::uint64_t block = stored / data->perBlock() + 1;
        const std::uint32_t place = std::uint32_t(stored % data->perBlock());
        for (IndexBuild& b : indexes) {
            MakeEntry(t, *b.plan, record, stored, block, place, entry.data());
            b.entries->add(entry.data());
        }
        data->add(record);
        ++stored;
    };

    // Records of a keyed table go through the key's sort; an unkeyed table's go straight into the
    // data blocks.
    std::unique_ptr<KeyOrdering> keyOrder;
    std::unique_ptr<SpillSorter> sorted;
    if (keyed) {
        keyOrder = std::make_unique<KeyOrdering>(t);
        const KeyOrdering* order = keyOrder.get();
        sorted = std::make_unique<SpillSorter>(
            spillDirectory, recordSize + kRowBytes,
            [order](const std::uint8_t* x, const std::uint8_t* y) { return order->less(x, y); }, gSortMemory);
    } else {
        startData();
    }
    auto passOn = [&](const std::uint8_t* record) {
        if (keyed)
            sorted->add(record);
        else
            store(record);
    };

    // First pass: each record encoded as it comes, its BLObs placed in the .MB; records with
    // blank counters wait in a spill for their numbers.
    std::unique_ptr<SpillSorter> encoded;
    if (numberLater) encoded = std::make_unique<SpillSorter>(spillDirectory, itemSize, nullptr, gSortMemory);
    std::unique_ptr<MbBuilder> mb;
    if (t.hasBlobs) mb = std::make_unique<MbBuilder>(newOutput(t.companion("MB")));
    Bytes item(itemSize);
    std::uint64_t rows = 0;
    t.data->forEachRecord([&](const Record& r) {
        const std::uint64_t row = rows;
        if (r.size() != n)
            t.fail("Row " + std::to_string(row + 1) + " has " + std::to_string(r.size()) + " values for " +
                   std::to_string(n) + " fields");
        std::fill(item.begin(), item.end(), 0);
        std::size_t counterField = 0;
        for (std::size_t f = 0; f < n; ++f) {
            const FileField& field = t.fields[f];
            std::uint8_t* out = item.data() + t.offsets[f];
            if (IsBlobLetter(field.letter)) {
                BlobPayload p = BlobPayloadFor(field, r[f], d.codePage, RowContext(t, f, row));
                BlobPlacement where;
                if (!p.inlineOnly) where = mb->add(p.stored, p.ownBlock);
                EncodeBlob(field, p, where, out);
            } else if (field.letter == '+' && r[f].isNull()) {
                item[recordSize + kRowBytes + counterField] = 1;
                ++blanks;
            } else {
                EncodeValue(field, r[f], d.codePage, out, RowContext(t, f, row));
                if (field.letter == '+' && r[f].kind == Value::Kind::Int) counter = std::max(counter, r[f].i);
            }
            if (field.letter == '+') ++counterField;
        }
        PutRow(item.data(), recordSize, row);
        if (numberLater)
            encoded->add(item.data());
        else
            passOn(item.data());
        rows = row + 1;
    });
    if (mb) mb->finish();
    t.recordCount = rows;
    t.autoInc = std::uint32_t(counter + std::int64_t(blanks));
    const bool tooMany = rows > maxRecords;

    // Second pass: blank counters numbered.
    if (numberLater) {
        std::int64_t next = counter;
        encoded->rewind();
        while (const std::uint8_t* it = encoded->next()) {
            std::memcpy(item.data(), it, itemSize);
            for (std::size_t c = 0; c < counters.size(); ++c) {
                if (!item[recordSize + kRowBytes + c]) continue;
                const std::size_t f = counters[c];
                EncodeValue(t.fields[f], Value::integer(++next), d.codePage, item.data() + t.offsets[f],
                            RowContext(t, f, RowOf(item.data(), recordSize)));
            }
            passOn(item.data());
        }
        encoded.reset();
        if (next > 0x7FFFFFFF) t.fail("The auto-increment counter overflows");
    }

    if (keyed) {
        if (!tooMany) startData();
        CheckedPass(
            *sorted,
            [&](const std::uint8_t* a, const std::uint8_t* b) {
                keyOrder->check(a, RowOf(a, recordSize), b, RowOf(b, recordSize));
            },
            [&](const std::uint8_t* record) {
                if (!tooMany) store(record);
            });
        sorted.reset();
    }
    if (tooMany) t.fail("The table has more records than 65535 blocks hold");
    data->finish();
    const Bytes header = dbHeader();
    db.patch(0, header.data(), header.size());

    if (keyed) WriteTreeFile(newOutput(t.companion("PX")), t, 1, t.companion("PX"), t.fields, t.keyFields, *data);
    for (IndexBuild& b : indexes) {
        OutputFile& x = newOutput(b.plan->xName);
        OutputFile& y = newOutput(b.plan->yName);
        WriteIndex(t, b, x, y);
    }
}

ValTable ValInputs(const Prepared& t)
{
    ValTable v;
    v.tableName = t.def().tableName;
    v.path = t.path;
    v.version = t.version;
    v.changeCount = 1;
    v.timestamp = t.def().timestamp;
    v.codePage = t.def().codePage;
    v.fields = t.fields;
    v.checks = t.def().checks;
    v.childLinks = t.childLinks;
    v.masterLinks = t.masterLinks;
    return v;
}

// Files of an earlier table with the same name would be taken for companions of the new one.
void RemoveOldCompanions(const std::string& directory, const Prepared& t)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        if (!EqualsIgnoreAsciiCase(BaseName(name), t.base) || name == t.def().tableName) continue;
        const std::string ext = AsciiLower(Extension(name));
        bool companion = ext == "db" || ext == "px" || ext == "mb" || ext == "val";
        if (ext.size() == 3 && (ext[0] == 'x' || ext[0] == 'y')) {
            bool twoDigits = std::isdigit(static_cast<unsigned char>(ext[1])) && std::isxdigit(static_cast<unsigned char>(ext[2]));
            bool group = ext[1] == 'g' && std::isxdigit(static_cast<unsigned char>(ext[2]));
            companion = companion || twoDigits || group;
        }
        if (!companion) continue;
        CheckInFolder(entry.path().string(), directory);
        std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace

void WriteParadoxTables(const std::string& directory, const std::vector<const TableData*>& tables, bool write)
{
    std::vector<Prepared> prepared(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        prepared[i].data = tables[i];
        PrepareFields(prepared[i], directory);
        for (std::size_t j = 0; j < i; ++j)
            if (EqualsIgnoreAsciiCase(BaseName(tables[j]->definition.tableName), prepared[i].base))
                prepared[i].fail("The table is given twice");
    }
    for (Prepared& t : prepared) PrepareIndexes(t);
    ResolveLinks(prepared);

    // Every file is written under a temporary name; they are given their names only once every
    // table is complete, and removed on any error. Sorts spill into the directory too (a dry run
    // creates nothing there).
    const std::string spillDirectory = write ? directory : std::filesystem::temp_directory_path().string();
    std::vector<std::vector<std::unique_ptr<OutputFile>>> outputs(prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        Prepared& t = prepared[i];
        auto& out = outputs[i];
        auto newOutput = [&](const std::string& name) -> OutputFile& {
            out.push_back(write ? std::make_unique<OutputFile>(directory, name) : std::make_unique<OutputFile>());
            return *out.back();
        };
        NameIndexFiles(t);
        WriteTableFiles(t, newOutput, spillDirectory);
        if (!t.def().checks.empty() || !t.childLinks.empty() || !t.masterLinks.empty()) {
            const Bytes val = BuildVal(ValInputs(t));
            newOutput(t.companion("VAL")).append(val);
        }
        for (auto& f : out) f->close();
    }
    if (!write) return;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        RemoveOldCompanions(directory, prepared[i]);
        for (auto& f : outputs[i]) f->rename();
    }
}

namespace {

class Checker final : public RecordChecker {
public:
    Checker(const std::string& directory, const TableDefinition& definition)
    {
        data_.definition = definition;
        data_.definition.refInts.clear();
        WriteParadoxTables(directory, {&data_}, false);
        t_.data = &data_;
        PrepareFields(t_, directory);
        PrepareIndexes(t_);
        NameIndexFiles(t_);
        scratch_.assign(t_.recordSize, 0);
        // Where the sort order could leave two keys' order unknown, the records' keys and index
        // entries are kept (in sorts that spill to the system's temporary directory) until
        // finish() orders them as the writer will.
        const Collation collation = CollationOf(t_.sort.id, t_.sort.byte);
        for (std::size_t f = 0; f < t_.keyFields; ++f)
            if (t_.fields[f].letter == 'A' && collation != Collation::Bytes) keepRecords_ = true;
        for (const IndexPlan& p : t_.indexes)
            for (std::size_t f : p.fields)
                if (t_.fields[f].letter == 'A' && (collation != Collation::Bytes || p.caseInsensitive)) keepRecords_ = true;
        if (!keepRecords_) return;
        const std::string temp = std::filesystem::temp_directory_path().string();
        const std::size_t memory = gSortMemory / (t_.indexes.size() + 1);
        if (t_.keyFields > 0) {
            keyOrder_ = std::make_unique<KeyOrdering>(t_);
            const KeyOrdering* order = keyOrder_.get();
            keys_ = std::make_unique<SpillSorter>(
                temp, t_.keyBytes + kRowBytes,
                [order](const std::uint8_t* x, const std::uint8_t* y) { return order->less(x, y); }, memory);
        }
        for (const IndexPlan& p : t_.indexes) {
            IndexBuild b = StartIndex(t_, p, temp, memory);
            entry_.resize(std::max(entry_.size(), b.order->entrySize()));
            indexes_.push_back(std::move(b));
        }
    }

    std::optional<RecordProblem> check(const Record& r) override
    {
        const std::uint64_t number = ++records_;
        const std::size_t n = t_.fields.size();
        if (r.size() != n)
            return RecordProblem{0, "Record " + std::to_string(number) + " has " + std::to_string(r.size()) +
                                        " values for " + std::to_string(n) +
                                        " fields: " + t_.path};
        const std::string& codePage = data_.definition.codePage;
        for (std::size_t f = 0; f < n; ++f) {
            const FileField& field = t_.fields[f];
            const std::string context = "field " + Quoted(field.name) + ": " + t_.path;
            try {
                if (IsBlobLetter(field.letter)) {
                    const BlobPayload p = BlobPayloadFor(field, r[f], codePage, context);
                    // Where MbBuilder puts it: large values in blocks of their own (4 KiB units,
                    // at most 0xFFFF of them), small ones in 16-byte chunks of shared blocks.
                    const std::uint64_t size = p.stored.size();
                    if (p.inlineOnly) {
                    } else if (p.ownBlock || size >= 0x800) {
                        const std::uint64_t units = (9 + size + 4095) / 4096;
                        if (units > 0xFFFF) return RecordProblem{f, kMbFull + t_.path};
                        mbBytes_ += units * 4096;
                    } else {
                        mbBytes_ += (size + 15) / 16 * 16;
                    }
                } else if (field.letter == '+' && r[f].isNull()) {
                    ++blankCounters_;  // numbered after the highest value given, as EncodeRecords does
                } else {
                    EncodeValue(field, r[f], codePage, scratch_.data() + t_.offsets[f], context);
                    if (field.letter == '+' && r[f].kind == Value::Kind::Int) highestCounter_ = std::max(highestCounter_, r[f].i);
                }
            } catch (const EngineError& e) {
                return RecordProblem{f, e.what()};
            }
        }
        if (keepRecords_) {
            // A blank autoincrement value gets its number later; one that cannot repeat stands in.
            for (std::size_t f = 0; f < n; ++f)
                if (t_.fields[f].letter == '+' && r[f].isNull())
                    EncodeValue(t_.fields[f], Value::integer(0x7FFFFFFF - std::int64_t(records_)), codePage,
                                scratch_.data() + t_.offsets[f], "");
            // An entry's block numbers are left at zero: the key or the record's number decides.
            const std::uint64_t kept = kept_++;
            if (keys_) {
                Bytes key(scratch_.begin(), scratch_.begin() + std::ptrdiff_t(t_.keyBytes));
                key.resize(t_.keyBytes + kRowBytes);
                PutRow(key.data(), t_.keyBytes, kept);
                keys_->add(key.data());
            }
            for (IndexBuild& b : indexes_) {
                MakeEntry(t_, *b.plan, scratch_.data(), kept, 0, 0, entry_.data());
                b.entries->add(entry_.data());
            }
        }
        return std::nullopt;
    }

    std::string finish() override
    {
        const std::uint64_t perBlock = (t_.blockSize - kBlockHeader) / t_.recordSize;
        if (records_ > 0xFFFF * perBlock) return "The table has more records than 65535 blocks hold: " + t_.path;
        if (4096 + mbBytes_ > 0xFFFFFF00u) return kMbFull + t_.path;
        if (highestCounter_ + std::int64_t(blankCounters_) > 0x7FFFFFFF)
            return "The auto-increment counter overflows: " + t_.path;
        for (const IndexPlan& p : t_.indexes) {
            std::size_t entry = t_.keyFields > 0 ? t_.keyBytes + 2 : 8;
            for (std::size_t f : p.fields) entry += t_.fields[f].storage;
            const std::uint64_t entries = (t_.blockSize - kBlockHeader) / entry;
            if ((records_ + entries - 1) / entries > 0xFFFF)
                return "The index file " + p.xName + " would need more than 65535 blocks: " + t_.path;
        }
        if (keepRecords_) {
            // The keys and entries in the order the writer gives them.
            try {
                const std::size_t kb = t_.keyBytes;
                if (keys_)
                    CheckedPass(
                        *keys_,
                        [&](const std::uint8_t* a, const std::uint8_t* b) { keyOrder_->check(a, RowOf(a, kb), b, RowOf(b, kb)); },
                        [](const std::uint8_t*) {});
                for (IndexBuild& b : indexes_)
                    CheckedPass(
                        *b.entries, [&](const std::uint8_t* x, const std::uint8_t* y) { b.order->check(x, y); },
                        [](const std::uint8_t*) {});
            } catch (const EngineError& e) {
                return e.what();
            }
        }
        return {};
    }

private:
    TableData data_;
    Prepared t_;
    Bytes scratch_;
    std::uint64_t records_ = 0, blankCounters_ = 0, mbBytes_ = 0;
    bool keepRecords_ = false;
    std::uint64_t kept_ = 0;
    std::unique_ptr<KeyOrdering> keyOrder_;
    std::unique_ptr<SpillSorter> keys_;
    std::vector<IndexBuild> indexes_;
    Bytes entry_;
    static constexpr const char* kMbFull = "The BLOb data of one table exceeds what a .MB file can address: ";
    std::int64_t highestCounter_ = 0;
};

}  // namespace

std::size_t SetSortMemory(std::size_t bytes)
{
    return std::exchange(gSortMemory, bytes);
}

std::unique_ptr<RecordChecker> MakeRecordChecker(const std::string& directory, const TableDefinition& definition)
{
    return std::make_unique<Checker>(directory, definition);
}

}  // namespace orvanta::engine::paradox
