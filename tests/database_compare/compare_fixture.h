#pragma once
// Database pairs for the comparison tests, written by the engine's own writer into a temp dir.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/model/table_definition.h"

namespace orvanta::fixture {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-dbc-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ID I (key), NAME A20, QTY S; a secondary index on NAME.
inline engine::TableData Items(const std::string& tableName)
{
    engine::TableData t;
    auto& d = t.definition;
    d.tableName = tableName;
    d.fields = {{"ID", 'I'}, {"NAME", 'A', 20}, {"QTY", 'S'}};
    d.keyFields = 1;
    engine::IndexSpec byName;
    byName.name = "ByName";
    byName.fields = {"NAME"};
    byName.caseInsensitive = true;
    d.indexes = {byName};
    return t;
}

inline engine::TableData Master(const std::string& tableName)
{
    engine::TableData t;
    t.definition.tableName = tableName;
    t.definition.fields = {{"ID", 'I'}, {"TITLE", 'A', 10}};
    t.definition.keyFields = 1;
    return t;
}

// A child of `masterTable` through its field MASTER.
inline engine::TableData Child(const std::string& masterTable)
{
    engine::TableData t;
    auto& d = t.definition;
    d.tableName = "CHILD.DB";
    d.fields = {{"ID", 'I'}, {"MASTER", 'I'}};
    d.keyFields = 1;
    engine::RefIntSpec link;
    link.name = "toMaster";
    link.masterTable = masterTable;
    link.childFields = {"MASTER"};
    d.refInts = {link};
    return t;
}

inline engine::TableData DbaseItems(const std::string& tableName)
{
    engine::TableData t;
    t.definition.format = engine::TableFormat::DBase4;
    t.definition.tableName = tableName;
    t.definition.fields = {{"ID", 'N', 8}, {"NAME", 'C', 20}};
    engine::IndexSpec byId;
    byId.name = "ID";
    byId.fields = {"ID"};
    t.definition.indexes = {byId};
    return t;
}

}  // namespace orvanta::fixture
