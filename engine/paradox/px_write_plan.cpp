#include "engine/paradox/px_write_plan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/base/table_name.h"
#include "engine/base/text_codec.h"
#include "engine/paradox/collation.h"

namespace orvanta::engine::paradox::build {

namespace {

constexpr std::size_t kMaxFieldName = 25;

}  // namespace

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
        std::string id = kept->id;
        // A 3.x table raised to a later level keeps its order, now named in the header.
        if (id.empty() && t.version >= 5) id = SortOrderIdOfByte(kept->byte).value_or("");
        if ((id.empty() && t.version >= 5) || id.size() > 254 || id.find('\0') != std::string::npos)
            t.fail(id.empty() ? "The sort order of byte " + HexOffset(kept->byte) + " cannot be written"
                              : "The sort order \"" + id + "\" cannot be written");
        t.sort = {id, kept->byte};
    }
    // Paradox 3.x headers end before a sortOrderID: their order is the byte alone, `ascii` (0)
    // unless a rewrite keeps another.
    if (t.version < 5) t.sort = {"", d.storage.sortOrder ? d.storage.sortOrder->byte : std::uint8_t(0)};
    t.encryption = d.storage.encryption;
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
        if (!s.forExpression.empty()) t.fail(who + " has a FOR clause, which Paradox indexes cannot have");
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
        // Paradox 3.x knows only single-field, case-sensitive indexes (.Xnn); named and
        // composite ones (.XGn) came with level 4.
        if (!p.single && t.version < 9)
            t.fail(who + " needs a Paradox 4 table (Paradox 3 indexes are unnamed, on one field, case-sensitive)");
        if (p.single)
            for (const IndexPlan& o : t.indexes)
                if (o.single && o.fields == p.fields)
                    t.fail("Field " + Quoted(t.fields[p.fields[0]].name) + " has two unnamed indexes");
        t.indexes.push_back(std::move(p));
    }
}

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
            // Links live in the .VAL layout of level 4 and later; 3.x files have none.
            if (child.version < 9 || master->version < 9)
                child.fail(who + " needs Paradox 4 tables at both ends");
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

}  // namespace orvanta::engine::paradox::build
