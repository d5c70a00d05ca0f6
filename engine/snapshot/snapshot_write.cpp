#include "engine/snapshot/snapshot.h"

#include <nlohmann/json.hpp>

#include "engine/storage/file_io.h"

namespace orvanta::engine {

namespace {

// Written with members in a fixed, readable order (the reader takes any order).
using OutJson = nlohmann::ordered_json;

std::string HexArea(const ValueArea& area)
{
    static const char digits[] = "0123456789abcdef";
    std::size_t used = area.size();
    while (used > 0 && area[used - 1] == 0) --used;  // trailing zero bytes are left out
    std::string hex;
    hex.reserve(used * 2);
    for (std::size_t i = 0; i < used; ++i) {
        hex += digits[area[i] >> 4];
        hex += digits[area[i] & 15];
    }
    return hex;
}

OutJson NumberList(const std::array<std::uint16_t, 16>& numbers)
{
    std::size_t used = numbers.size();
    while (used > 0 && numbers[used - 1] == 0) --used;
    OutJson list = OutJson::array();
    for (std::size_t i = 0; i < used; ++i) list.push_back(numbers[i]);
    return list;
}

OutJson TableJson(const SnapshotTable& t)
{
    OutJson j = OutJson::object();
    j["file"] = t.fileName;
    if (t.failed) {
        j["error"] = {{"kind", ErrorKindName(t.errorKind)}, {"message", t.errorMessage}};
        return j;
    }
    const TableSchema& s = t.schema;
    j["format"] = s.format;
    j["codePage"] = s.codePage;
    j["encrypted"] = s.encrypted;
    j["records"] = t.recordCount;
    OutJson fields = OutJson::array();
    for (const FieldDef& f : s.fields)
        fields.push_back({{"name", f.name},
                          {"type", static_cast<int>(f.type)},
                          {"size", f.size},
                          {"required", f.required},
                          {"key", f.keyField},
                          {"physType", static_cast<int>(static_cast<unsigned char>(f.physType))},
                          {"physSize", f.physSize},
                          {"decimals", f.decimals}});
    j["fields"] = std::move(fields);
    OutJson indices = OutJson::array();
    for (const IndexDef& x : s.indexes)
        indices.push_back({{"name", x.name},
                           {"fields", x.fields},
                           {"options", x.options},
                           {"expression", x.expression},
                           {"for", x.forExpression},
                           {"maintained", x.maintained},
                           {"file", x.fileName}});
    j["indices"] = std::move(indices);
    OutJson constraints = OutJson::array();
    for (const RefIntDesc& r : s.constraints)
        constraints.push_back({{"name", r.name},
                               {"kind", r.kind},
                               {"otherTable", r.otherTable},
                               {"modifyRule", r.modifyRule},
                               {"deleteRule", r.deleteRule},
                               {"fieldCount", r.fieldCount},
                               {"fields", NumberList(r.thisFields)},
                               {"otherFields", NumberList(r.otherFields)}});
    j["constraints"] = std::move(constraints);
    OutJson checks = OutJson::array();
    for (std::size_t i = 0; i < s.checks.size(); ++i) {
        const ValCheckDesc& c = s.checks[i];
        OutJson cj = {{"field", c.fieldNumber},
                   {"required", c.required},
                   {"hasMinimum", c.hasMin},
                   {"hasMaximum", c.hasMax},
                   {"hasDefault", c.hasDefault},
                   {"minimum", HexArea(c.minValue)},
                   {"maximum", HexArea(c.maxValue)},
                   {"default", HexArea(c.defaultValue)},
                   {"picture", c.picture},
                   {"lookupTable", c.lookupTable},
                   {"lookupFlags", c.lookupFlags}};
        if (i < t.checkTexts.size()) {
            cj["minimumText"] = t.checkTexts[i].minimum;
            cj["maximumText"] = t.checkTexts[i].maximum;
            cj["defaultText"] = t.checkTexts[i].defaultValue;
        }
        checks.push_back(std::move(cj));
    }
    j["checks"] = std::move(checks);
    return j;
}

std::string Dump(const OutJson& j)
{
    // Names are UTF-8 from the drivers; a byte sequence that is not becomes U+FFFD rather than
    // making the whole snapshot unwritable.
    return j.dump(-1, ' ', false, OutJson::error_handler_t::replace);
}

}  // namespace

std::string SnapshotJson(const Snapshot& snapshot)
{
    OutJson head = OutJson::object();
    head["format"] = kSnapshotFormatName;
    head["version"] = std::to_string(snapshot.majorVersion) + "." + std::to_string(snapshot.minorVersion);
    head["program"] = snapshot.program;
    head["source"] = {{"path", snapshot.sourcePath}, {"alias", snapshot.sourceAlias}};
    head["taken"] = snapshot.taken;
    head["seconds"] = snapshot.seconds;
    std::string text = Dump(head);
    text.pop_back();  // the closing brace: the table list follows, one table per line
    text += ",\"tables\":[";
    for (std::size_t i = 0; i < snapshot.tables.size(); ++i) {
        text += i == 0 ? "\n" : ",\n";
        text += Dump(TableJson(snapshot.tables[i]));
    }
    text += "\n]}\n";
    return text;
}

void WriteSnapshotFile(const Snapshot& snapshot, const std::string& path)
{
    WriteFileAtomically(SnapshotJson(snapshot), path, "Writing the snapshot");
}

}  // namespace orvanta::engine
