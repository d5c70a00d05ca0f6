#include "engine/sync/link_tables.h"

#include <cstdio>
#include <cstdlib>

#include "engine/base/engine_error.h"
#include "engine/model/schema_definition.h"
#include "engine/opener/table_opener.h"
#include "engine/storage/file_swap.h"

namespace orvanta::engine {

bool IsParadoxTable(const TableSchema& s)
{
    auto f = WritableFormatOf(s);
    return f && IsParadoxFormat(*f);
}

std::string Joined(const std::vector<std::string>& parts, const char* sep)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

std::string FieldName(const TableSchema& s, std::uint16_t number)
{
    return number >= 1 && number <= s.fields.size() ? s.fields[number - 1].name : "#" + std::to_string(number);
}

OpenedTables::OpenedTables(std::string directory, bool mend) : dir_(std::move(directory)), mend_(mend)
{
    try {
        if (!dir_.empty()) source_ = std::make_shared<DirectorySource>(dir_);
    } catch (const EngineError&) {
    }
}

std::optional<std::string> OpenedTables::find(const std::string& name) const
{
    if (!source_) return std::nullopt;
    return source_->find(FileNamePart(name));
}

TableFile* OpenedTables::open(const std::string& name, std::string* why)
{
    auto stored = find(name);
    if (!stored) {
        if (why) *why = FileNamePart(name) + " is not in B";
        return nullptr;
    }
    auto it = open_.find(FoldCase(*stored));
    if (it == open_.end()) {
        Entry e;
        try {
            if (mend_ && HasInterruptedChange(*source_, *stored)) {
                RecoverInterruptedChange(dir_, *stored);
                source_->refresh();
            }
            e.file = OpenTableFile(source_, *stored);
        } catch (const std::exception& ex) {
            e.why = ex.what();
        }
        it = open_.emplace(FoldCase(*stored), std::move(e)).first;
    }
    if (!it->second.file && why) *why = it->second.why;
    return it->second.file.get();
}

std::string DirectoryOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<LinkView> ViewsOf(const TableSchema& s, const std::string& selfName, OpenedTables& others)
{
    std::vector<LinkView> out;
    for (const auto& c : s.constraints) {
        LinkView v;
        v.dependent = c.kind == rintDependent;
        v.name = c.name;
        v.other = FileNamePart(c.otherTable);
        v.cascade = c.modifyRule == rintCascade;
        const TableSchema* os = nullptr;
        if (SameName(v.other, selfName)) {
            os = &s;
        } else if (TableFile* f = others.open(v.other)) {
            os = &f->schema();
        }
        for (std::size_t k = 0; k < c.fieldCount && k < c.thisFields.size(); ++k) {
            v.mine.push_back(FieldName(s, c.thisFields[k]));
            v.theirs.push_back(os ? FieldName(*os, c.otherFields[k]) : "#" + std::to_string(c.otherFields[k]));
        }
        out.push_back(std::move(v));
    }
    return out;
}

namespace {

// A link value as a key: numbers by value (an Integer matches the same Number), text without
// trailing blanks; empty for a blank value.
std::string LinkKeyPart(const Value& v)
{
    char buf[40];
    switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time:
        std::snprintf(buf, sizeof buf, "n%.17g", static_cast<double>(v.i));
        return buf;
    case Value::Kind::Double: case Value::Kind::DateTime:
        std::snprintf(buf, sizeof buf, "n%.17g", v.d);
        return buf;
    case Value::Kind::Decimal:
        std::snprintf(buf, sizeof buf, "n%.17g", std::strtod(v.text.c_str(), nullptr));
        return buf;
    case Value::Kind::Text: {
        std::string t = v.text.substr(0, v.text.find_last_not_of(' ') + 1);
        return t.empty() ? std::string() : "t" + t;
    }
    default: return "v" + ValueText(v, FieldType::Unknown);
    }
}

}  // namespace

std::optional<std::string> LinkKey(const Record& row, const std::vector<std::size_t>& fields)
{
    std::string key;
    bool blank = true;
    for (std::size_t f : fields) {
        std::string part = f < row.size() ? LinkKeyPart(row[f]) : std::string();
        blank = blank && part.empty();
        key += part + '\x1f';
    }
    if (blank) return std::nullopt;
    return key;
}

std::string ShownLinkValues(const Record& row, const std::vector<std::size_t>& fields, const TableSchema* s)
{
    std::vector<std::string> parts;
    for (std::size_t f : fields) {
        const Value& v = f < row.size() ? row[f] : Value();
        if (v.isNull()) {
            parts.push_back("(blank)");
        } else if (v.kind == Value::Kind::Text || v.kind == Value::Kind::Decimal) {
            parts.push_back(v.text);
        } else {
            parts.push_back(ValueText(v, s && f < s->fields.size() ? s->fields[f].type : FieldType::Unknown));
        }
    }
    return Joined(parts);
}

std::string RecordId(const Record& row, std::uint64_t number, const std::vector<std::string>& names,
                     const std::vector<FieldType>& types, std::size_t keyFields)
{
    if (keyFields == 0) return "record " + std::to_string(number);
    std::string id;
    for (std::size_t k = 0; k < keyFields && k < row.size(); ++k)
        id += (id.empty() ? "" : ", ") + names[k] + " = " +
              (row[k].isNull() ? std::string("(blank)")
                               : row[k].kind == Value::Kind::Text || row[k].kind == Value::Kind::Decimal
                                     ? row[k].text
                                     : ValueText(row[k], types[k]));
    return id;
}

}  // namespace orvanta::engine
