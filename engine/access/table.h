#pragma once
// A table object: a cursor on one table of a database, reached by database name and file name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/access/session.h"
#include "engine/model/table_file.h"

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
    // Closes the table and the handles its database keeps on the table's files.
    void closeFiles();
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

    // Changes by a caller that read the record earlier and may be out of date (a data grid with
    // other viewers and programs on the same table). Each takes the table's lock (waiting a few
    // seconds for another change to end), looks at the files as they are now, finds the record
    // the caller read (by its key in a keyed table, else at `row`) and compares it with `read`:
    // a record changed, moved or deleted since throws EngineError Conflict ("The record was
    // changed by another user. The table has been refreshed.") and writes nothing. Checks and
    // keys are enforced as by updateRow(). The table is reopened afterwards, refused or not.
    // postUpdate and postInsert return the row (cursor order) where the record now lies; a
    // change that leaves every value as read writes nothing.
    std::uint64_t postUpdate(std::uint64_t row, const Record& read, const Record& values);
    // Blank autoincrement fields get the table's next number.
    std::uint64_t postInsert(const Record& values);
    void postDelete(std::uint64_t row, const Record& read);

    // What opening the table found and mended since last asked: a change cut short by a crash,
    // rolled back or completed ("An interrupted change to ORDERS.DB was rolled back when the
    // table was opened"), for the user to be told.
    std::vector<std::string> takeRecoveryNotices() { return std::exchange(recoveryNotices_, {}); }

    // Whether the table file changed on disk since the table was opened (another program's
    // change: identity, size, modification time or header bytes differ). One stat and one read.
    bool changedOnDisk() const;
    // Reopens the table to see its files as they are now.
    void refresh();
    // The row of the record whose key fields hold the key values of `rec` (keyed tables only).
    std::optional<std::uint64_t> findKey(const Record& rec);
    // The number a new record's autoincrement field would get now; nullopt when unknown.
    std::optional<std::int64_t> nextAutoIncrement(std::size_t field);
    bool keyed() const;

    CursorProps cursorProperties() const;
    RefIntDesc refIntDescriptor(std::uint16_t seqNo) const;      // 1..count
    ValCheckDesc valCheckDescriptor(std::uint16_t seqNo) const;  // 1..count

    TableFile& file();  // the open driver; Invalid when closed
    const TableFile& file() const;

private:
    void requireOpen() const;
    void loadCurrent();
    void takeStamp();
    void reopenUnderLock();
    std::uint64_t locate(std::uint64_t row, const Record& read);

    struct DiskStamp {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtimeNs = 0;
        Bytes head;
        bool operator==(const DiskStamp&) const = default;
    };
    static DiskStamp StampOf(const std::string& path);
    DiskStamp stamp_;

    Session& session_;
    std::string databaseName_;
    std::string tableName_;
    std::unique_ptr<TableFile> file_;
    std::uint64_t row_ = 0;
    bool haveRecord_ = false;
    bool inserting_ = false;
    Record current_;
    std::vector<std::string> recoveryNotices_;
};

}  // namespace orvanta::engine
