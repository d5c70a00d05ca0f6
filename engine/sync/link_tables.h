#pragma once
// What the sync's plans of Paradox and dBASE links share: the tables of a database opened by
// name, a link seen from one of its tables, and the keys that match a dependent's records to its
// master's.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/case_fold.h"
#include "engine/model/table_file.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine {

// Whether the writers make `schema`'s table in a Paradox format.
bool IsParadoxTable(const TableSchema& schema);

std::string Joined(const std::vector<std::string>& parts, const char* sep = ", ");

// A link as one of its tables sees it, by names.
struct LinkView {
    bool dependent = false;  // this table is the link's dependent
    std::string name, other;  // the other table's file name as the link stores it
    std::vector<std::string> mine, theirs;
    bool cascade = false;

    std::string key() const { return std::string(dependent ? "D" : "M") + FoldCase(name) + '\x1f' + FoldCase(other); }
    // "NAME: CHILD(F) -> MASTER(G), update cascade"
    std::string text(const std::string& self) const
    {
        const std::string here = self + "(" + Joined(mine) + ")", there = other + "(" + Joined(theirs) + ")";
        return name + ": " + (dependent ? here + " -> " + there : there + " -> " + here) + ", update " +
               (cascade ? "cascade" : "restrict");
    }
};

// The name of field `number` (1-based) of `s`, "#N" when it has none.
std::string FieldName(const TableSchema& s, std::uint16_t number);

// Opened tables of one database, by stored name; a table that cannot be opened is remembered
// with why.
class OpenedTables {
public:
    // `mend`: an interrupted change of a table is completed or discarded before it is opened
    // (B's tables, which the sync may write).
    OpenedTables(std::string directory, bool mend);
    std::optional<std::string> find(const std::string& name) const;
    // The table, or nullptr with `why` set.
    TableFile* open(const std::string& name, std::string* why = nullptr);
    const std::string& directory() const { return dir_; }

private:
    struct Entry {
        std::unique_ptr<TableFile> file;
        std::string why;
    };
    std::string dir_;
    bool mend_ = false;
    std::shared_ptr<const FileSource> source_;
    std::map<std::string, Entry> open_;
};

// The folder of a table file's path.
std::string DirectoryOf(const std::string& path);

// The links of `self` (schema `s`, stored name `selfName`) by names; the other table's field
// names come from `others` (the same database).
std::vector<LinkView> ViewsOf(const TableSchema& s, const std::string& selfName, OpenedTables& others);

// The key of `fields` (0-based) of `row`; nullopt when every one is blank.
std::optional<std::string> LinkKey(const Record& row, const std::vector<std::size_t>& fields);

// The values of `fields` of `row` as a refusal shows them; `s` gives their types when known.
std::string ShownLinkValues(const Record& row, const std::vector<std::size_t>& fields, const TableSchema* s);

// Calls `fn(record, number)` for every record of `t` (numbered from 1), a chunk in memory at a time.
template <typename Fn>
void ForEachRow(TableFile& t, Fn fn)
{
    const std::uint64_t n = t.rowCount();
    std::uint64_t number = 0;
    for (std::uint64_t first = 0; first < n; first += 1024)
        for (const Record& r : t.readRows(first, 1024)) fn(r, ++number);
}

// "KEY = v" from the key fields of a keyed table, else "record N".
std::string RecordId(const Record& row, std::uint64_t number, const std::vector<std::string>& names,
                     const std::vector<FieldType>& types, std::size_t keyFields);

}  // namespace orvanta::engine
