#include "engine/dbase/dbf_file.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "engine/base/byte_cursor.h"
#include "engine/dbase/field_layout.h"
#include "engine/dbase/layouts.h"
#include "engine/base/text_codec.h"

namespace orvanta::engine::dbase {
namespace {

std::string HexByte(std::uint8_t b)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

bool IsFoxPro(std::uint8_t v)
{
    // These collide with dBASE IV's SQL bits, so they are told apart by exact value (§0 [impl×3]).
    return v == 0x30 || v == 0x31 || v == 0x32 || v == 0xF5 || v == 0xFB;
}

bool IconvKnows(const std::string& name)
{
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::lock_guard lock(mutex);
    auto it = known.find(name);
    if (it != known.end()) return it->second;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    bool ok = cd != reinterpret_cast<iconv_t>(-1);
    if (ok) iconv_close(cd);
    known.emplace(name, ok);
    return ok;
}

unsigned CodePageOfLdid(std::uint8_t id)
{
    // formats/dbase.md §1.6: the common ids; 0 (none) and anything unlisted give 0.
    static const std::map<std::uint8_t, unsigned> table = {
        {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x1B, 437},  {0x26, 866},  {0x57, 1252}, {0x58, 1252},
        {0x59, 1252}, {0x64, 852},  {0x65, 866},  {0x66, 865},  {0x67, 861},  {0x68, 895},  {0x6A, 737},
        {0x6B, 857},  {0x78, 950},  {0x79, 949},  {0x7A, 936},  {0x7B, 932},  {0x7C, 874},  {0x7D, 1255},
        {0x7E, 1256}, {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254},
        {0xCB, 1253},
    };
    auto it = table.find(id);
    return it == table.end() ? 0 : it->second;
}

// Empty when iconv cannot read the code page.
std::string CheckedName(unsigned cp)
{
    std::string name = CodePageName(cp);
    return IconvKnows(name) ? name : std::string();
}

}  // namespace

std::string CodePageOfDriver(std::uint8_t ldid, const std::string& driverName)
{
    if (const unsigned cp = CodePageOfLdid(ldid); cp != 0) return CheckedName(cp);
    // Level-7 driver names: "DBWIN.." is the Windows ANSI family; "DB<cp><country>0" names its
    // OEM code page (DB437US0, DB866RU0, DB852PO0).
    std::string lower = AsciiLower(driverName);
    if (lower.rfind("dbwin", 0) == 0) return CheckedName(1252);
    if (lower.size() > 2 && lower.rfind("db", 0) == 0) {
        unsigned cp = 0;
        std::size_t i = 2;
        while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])) && cp < 100000)
            cp = cp * 10 + unsigned(lower[i++] - '0');
        if (i > 2) return CheckedName(cp);
    }
    return {};
}

std::optional<std::string> FindCompanion(const FileSource& source, const std::string& dbfName, const std::string& ext)
{
    // Only `<base>.<ext>` is asked for, so a Paradox X.DB sitting next to X.DBF never lends its
    // X.MB or X.PX to the dBASE table.
    return source.find(BaseName(dbfName) + "." + ext);
}

std::string CompanionName(const std::string& dbfName, const std::string& ext)
{
    std::string e = Extension(dbfName);
    bool upper = !e.empty() && std::all_of(e.begin(), e.end(), [](char c) { return !std::islower(static_cast<unsigned char>(c)); });
    std::string x = ext;
    for (char& c : x) c = upper ? char(std::toupper(static_cast<unsigned char>(c))) : char(std::tolower(static_cast<unsigned char>(c)));
    return BaseName(dbfName) + "." + x;
}

FieldLayout FieldLayoutOf(const DbfField& f)
{
    FieldLayout l;
    l.name = f.name;
    l.type = f.type;
    l.width = f.width;
    l.decimals = f.decimals;
    l.offset = static_cast<std::uint16_t>(f.offset);
    return l;
}

FieldDef FieldDefOf(const DbfField& f)
{
    FieldDef d;
    d.name = f.name;
    d.physType = f.type;
    d.physSize = f.width;
    d.decimals = f.decimals;
    switch (f.type) {
    case 'C': d.type = FieldType::String; d.size = f.width; break;
    // formats/dbase.md §5 [file]: the classic engine reported N(w<=4,0) as Smallint, every other
    // N and F as Float (never Integer).
    case 'N': d.type = (f.width <= 4 && f.decimals == 0) ? FieldType::Smallint : FieldType::Float; break;
    case 'F': case 'O': d.type = FieldType::Float; break;
    case 'D': d.type = FieldType::Date; break;
    case 'L': d.type = FieldType::Boolean; break;
    case 'M': d.type = FieldType::Memo; break;
    case 'B': d.type = FieldType::TypedBinary; break;
    case 'G': d.type = FieldType::DBaseOle; break;
    case 'I': d.type = FieldType::Integer; break;
    case '+': d.type = FieldType::AutoInc; break;
    case '@': d.type = FieldType::DateTime; break;
    default: d.type = FieldType::Unknown; break;
    }
    return d;
}

DbfHeader ReadDbfHeader(const FileSource& source, const std::string& storedName, Bytes* headerOut)
{
    const std::string path = source.pathOf(storedName);
    const std::uint64_t fileSize = source.size(storedName);
    Bytes first = source.read(storedName, 0, 32);
    ByteCursor c(first, path, "table header");

    DbfHeader h;
    h.version = c.u8();
    if (IsFoxPro(h.version))
        throw EngineError::unsupported("FoxPro table (version byte " + HexByte(h.version) + ")", path);
    const int levelBits = h.version & 0x07;
    if (levelBits != 3 && levelBits != 4)
        throw EngineError::unsupported("dBASE table version (version byte " + HexByte(h.version) + ")", path);
    h.level = levelBits == 4 ? 7 : 3;
    const DescriptorLayout& lay = h.level == 7 ? kLayoutLevel7 : kLayoutIV;

    c.seek(dbf::kRecordCount);
    h.recordCount = c.u32le();
    h.headerLength = c.u16le();
    h.recordLength = c.u16le();
    c.seek(dbf::kTransaction);
    h.transaction = c.u8() != 0;
    h.encrypted = c.u8() != 0;
    c.seek(dbf::kProductionMdx);
    h.productionMdx = c.u8() != 0;
    h.languageDriver = c.u8();
    c.need(2);

    if (h.recordLength == 0) throw EngineError::damagedAt("table header", "record length 0", dbf::kRecordLength, path);
    if (h.headerLength < lay.fileHeader + 1)
        throw EngineError::damagedAt("table header", "header length " + std::to_string(h.headerLength) + " too small",
                                     dbf::kHeaderLength, path);
    if (h.headerLength > fileSize)
        throw EngineError::damagedAt("table header", "header length " + std::to_string(h.headerLength) +
                                                         " past end of file of " + std::to_string(fileSize) + " bytes",
                                     dbf::kHeaderLength, path);

    Bytes header = source.read(storedName, 0, h.headerLength);
    ByteCursor hc(header, path, "table header");
    hc.need(h.headerLength);  // the file may have shrunk since its size was taken

    if (h.level == 7) {
        hc.seek(dbf::kDriverName);
        h.driverName = hc.fixedString(dbf::kDriverNameLength);
    }
    h.codePage = CodePageOfDriver(h.languageDriver, h.driverName);
    if (h.codePage.empty()) h.codePage = source.codePageForUnmarkedTables();

    // Fields end at a 0x0D on a descriptor boundary, or where the next descriptor would pass the
    // header length: a text-mode transfer can turn the terminator into 0x0A (§1.2 [file]).
    std::size_t pos = lay.fileHeader;
    std::uint32_t recordPos = 1;
    bool terminated = false;
    while (pos < h.headerLength) {
        if (header[pos] == dbf::kTerminator) {
            terminated = true;
            break;
        }
        if (pos + lay.descriptor > h.headerLength) break;
        ByteCursor d = hc.sub(pos, lay.descriptor, "field descriptor " + std::to_string(h.fields.size() + 1));
        DbfField f;
        f.descriptorOffset = pos;
        {
            std::string raw = d.fixedString(lay.nameLength);
            f.name = ToUtf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), h.codePage);
        }
        f.type = static_cast<char>(header[pos + lay.typeOffset]);
        f.width = header[pos + lay.widthOffset];
        f.decimals = header[pos + lay.decimalsOffset];
        f.offset = recordPos;
        const std::string where = "field " + std::to_string(h.fields.size() + 1) + " '" + f.name + "'";
        if (f.width == 0) throw EngineError::damagedAt("field descriptor", where + " has width 0", pos + lay.widthOffset, path);
        std::size_t fixedWidth = (f.type == 'I' || f.type == '+') ? 4 : (f.type == 'O' || f.type == '@') ? 8 : 0;
        if (h.level == 7 && fixedWidth && f.width != fixedWidth)
            throw EngineError::damagedAt("field descriptor", where + " of type " + std::string(1, f.type) + " has width " +
                                                                 std::to_string(f.width),
                                         pos + lay.widthOffset, path);
        recordPos += f.width;
        h.fields.push_back(std::move(f));
        pos += lay.descriptor;
    }
    if (h.fields.empty()) {
        if (!terminated)
            throw EngineError::damagedAt("table header",
                                         "field descriptors run past header length " + std::to_string(h.headerLength),
                                         lay.fileHeader, path);
        // A table without fields is consistent when its records hold the deletion flag alone.
        if (h.recordLength != 1)
            throw EngineError::damagedAt("table header", "no fields but record length " + std::to_string(h.recordLength),
                                         dbf::kRecordLength, path);
    }
    if (recordPos > h.recordLength)
        throw EngineError::damagedAt("table header", "fields need " + std::to_string(recordPos) + " bytes, record length " +
                                                         std::to_string(h.recordLength),
                                     dbf::kRecordLength, path);

    if (h.level == 7 && terminated) {
        std::size_t start = pos + 1;
        // tDBF reads the block only when a 16-byte header fits; writers without properties end
        // the header right after the terminator.
        if (start + props::kHeader <= h.headerLength) {
            h.propertiesOffset = start;
            h.propertiesLength = h.headerLength - start;
        }
    }

    bool hasF = false, hasBinary = false;
    for (const auto& f : h.fields) {
        hasF = hasF || f.type == 'F';
        hasBinary = hasBinary || f.type == 'B' || f.type == 'G';
    }
    h.ivMemo = h.level == 7 || (h.version & 0x08) != 0;
    if (h.level == 7)
        h.format = "dBASE 7";
    else if (hasBinary)
        h.format = "dBASE 5";  // B and G fields came with level 5
    else if (h.version == 0x83)
        h.format = "dBASE III";
    else if (h.ivMemo || hasF || h.languageDriver != 0 || h.productionMdx || (h.version & 0x70) != 0)
        h.format = "dBASE IV";
    else
        h.format = "dBASE III";

    if (headerOut) *headerOut = std::move(header);
    return h;
}

}  // namespace orvanta::engine::dbase
