#pragma once
// A table object: a cursor on one table of a database, reached by database name and file name.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/table_file.h"

namespace orvanta::engine {

class Table {
public:
    explicit Table(Session& session = Session::defaultSession());
    ~Table();

    // Names change only while the table is closed (Invalid otherwise).
    void setDatabaseName(const std::string& name);
    void setTableName(const std::string& name);
    const std::string& databaseName() const { return databaseName_; }
    const std::string& tableName() const { return tableName_; }
    void refreshIndexDefs() {}
    void open();
    void close();
    bool active() const { return file_ != nullptr; }

    // Field and index definitions; lookups ignore letter case, take the first match, -1 if none.
    const std::vector<FieldDef>& fieldDefs() const;
    int fieldDefIndex(const std::string& name) const;
    const std::vector<IndexDef>& indexDefs() const;
    int indexDefIndex(const std::string& name) const;

    std::uint64_t recordCount() const;

    // The field's MinValue / MaxValue, from its validity check (0 when it has none).
    double fieldMinValue(std::size_t field) const;
    double fieldMaxValue(std::size_t field) const;

    // The current record: the first row after open(), the blank record after append().
    bool eof() const;
    void first();
    void next();
    Value fieldValue(std::size_t field);
    std::string fieldText(std::size_t field);

    // A blank record holding the validity checks' defaults, kept in memory until cancelled.
    void append();
    void cancel();
    bool inserting() const { return inserting_; }

    // Changes to the table's records (see table_edit.h): checked against the validity checks and
    // keys, written safely, and the table reopened. `row` as in TableFile::readRow.
    void updateRow(std::uint64_t row, const Record& values);
    void insertRow(const Record& values);
    void deleteRow(std::uint64_t row);
    // Why the open table cannot be changed; empty when it can.
    std::string editRefusal();

    CursorProps cursorProperties() const;
    RefIntDesc refIntDescriptor(std::uint16_t seqNo) const;      // 1..count
    ValCheckDesc valCheckDescriptor(std::uint16_t seqNo) const;  // 1..count

    TableFile& file();  // the open driver; Invalid when closed
    const TableFile& file() const;

private:
    void requireOpen() const;
    void loadCurrent();

    Session& session_;
    std::string databaseName_;
    std::string tableName_;
    std::unique_ptr<TableFile> file_;
    std::uint64_t row_ = 0;
    bool haveRecord_ = false;
    bool inserting_ = false;
    Record current_;
};

}  // namespace orvanta::engine
