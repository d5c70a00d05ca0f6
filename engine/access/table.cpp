#include "engine/access/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "engine/base/engine_error.h"
#include "engine/storage/files_stamp.h"
#include "engine/storage/in_use.h"
#include "engine/storage/pager.h"
#include "engine/access/ref_integrity.h"
#include "engine/snapshot/snapshot.h"
#include "engine/access/table_edit.h"
#include "engine/opener/table_opener.h"

namespace orvanta::engine {

namespace {
std::mutex& RepairMutex()
{
    static std::mutex m;
    return m;
}
}  // namespace

Table::Table(Session& session) : session_(session) {}
Table::~Table() = default;

void Table::setDatabaseName(const std::string& name)
{
    if (active()) throw EngineError::invalid("Cannot change the database name of an open table");
    databaseName_ = name;
}

void Table::setTableName(const std::string& name)
{
    if (active()) throw EngineError::invalid("Cannot change the table name of an open table");
    tableName_ = name;
}

void Table::open()
{
    if (active()) return;
    auto source = session_.sourceFor(databaseName_);
    // A change cut short by a crash is completed or discarded before anything is read. Its
    // leftovers change the directory, so a listing that is still current shows them.
    source->refreshIfChanged();
    // A page journal left by a change that died is played back (the tables are as before it).
    // (Looked up in the listing's index: copying the listing per table would cost a comparison
    // of thousands of tables more than reading them.) Tables may be opened on several threads
    // at once; one of them repairs, the others then find nothing left to do.
    if (!source->directory().empty() && !source->namesWithExtension("ojr").empty()) {
        std::lock_guard lock(RepairMutex());
        if (!source->namesWithExtension("ojr").empty()) {
            RecoverJournals(source->directory());
            source->refresh();
        }
    }
    if (auto stored = source->find(tableName_); stored && HasInterruptedChange(*source, *stored)) {
        std::lock_guard lock(RepairMutex());
        if (HasInterruptedChange(*source, *stored)) {
            RecoverInterruptedChange(source->directory(), *stored);
            source->refresh();
        }
    }
    // The table's files are opened for this table alone and closed with it: what it reads is the
    // files as they are now, and closing the table leaves no descriptor behind.
    // A structure snapshot answers for its tables itself: it has no files to open.
    const bool snapshot = dynamic_cast<const SnapshotSource*>(source.get()) != nullptr;
    file_ = OpenTableFile(snapshot ? source : ForOneUse(source), tableName_);
    row_ = 0;
    inserting_ = false;
    haveRecord_ = false;
    takeStamp();
    // Also what was mended for this table while another one was opened or changed.
    if (!snapshot)
        for (auto& n : TakeRecoveryNotices(source->directory(), file_->fileName())) recoveryNotices_.push_back(std::move(n));
}

void Table::closeFiles()
{
    // The table's descriptors are its own (see open()): closing it closes its files.
    close();
}

void Table::close()
{
    file_.reset();
    inserting_ = false;
    haveRecord_ = false;
    current_.clear();
}

void Table::requireOpen() const
{
    if (!file_) throw EngineError::invalid("Table " + tableName_ + " is not open");
}

TableFile& Table::file()
{
    requireOpen();
    return *file_;
}
const TableFile& Table::file() const
{
    requireOpen();
    return *file_;
}

const std::vector<FieldDef>& Table::fieldDefs() const { return file().schema().fields; }
const std::vector<IndexDef>& Table::indexDefs() const { return file().schema().indexes; }

int Table::fieldDefIndex(const std::string& name) const
{
    const auto& f = fieldDefs();
    for (std::size_t i = 0; i < f.size(); ++i)
        if (EqualsIgnoreAsciiCase(f[i].name, name)) return static_cast<int>(i);
    return -1;
}

int Table::indexDefIndex(const std::string& name) const
{
    const auto& x = indexDefs();
    for (std::size_t i = 0; i < x.size(); ++i)
        if (EqualsIgnoreAsciiCase(x[i].name, name)) return static_cast<int>(i);
    return -1;
}

std::uint64_t Table::recordCount() const { return file().recordCount(); }

namespace {
double Limit(const TableSchema& s, std::size_t field, bool wantMax)
{
    if (field >= s.fields.size()) return 0;
    for (const auto& c : s.checks) {
        if (c.fieldNumber != field + 1) continue;
        if (wantMax ? !c.hasMax : !c.hasMin) continue;
        Value v = ValueFromArea(wantMax ? c.maxValue : c.minValue, s.fields[field].type);
        if (v.kind == Value::Kind::Int) return static_cast<double>(v.i);
        if (v.kind == Value::Kind::Double) return v.d;
        return 0;
    }
    return 0;
}
}  // namespace

double Table::fieldMinValue(std::size_t field) const { return Limit(file().schema(), field, false); }
double Table::fieldMaxValue(std::size_t field) const { return Limit(file().schema(), field, true); }

void Table::loadCurrent()
{
    haveRecord_ = false;
    if (row_ < file_->rowCount()) {
        current_ = file_->readRow(row_);
        haveRecord_ = true;
    }
}

bool Table::eof() const
{
    requireOpen();
    return !inserting_ && row_ >= file_->rowCount();
}

void Table::first()
{
    requireOpen();
    inserting_ = false;
    row_ = 0;
    haveRecord_ = false;
}

void Table::next()
{
    requireOpen();
    if (inserting_) return;
    ++row_;
    haveRecord_ = false;
}

Value Table::fieldValue(std::size_t field)
{
    requireOpen();
    if (field >= fieldDefs().size()) throw EngineError::invalid("Field number " + std::to_string(field) + " out of range");
    if (!inserting_ && !haveRecord_) loadCurrent();
    if (!inserting_ && !haveRecord_) return Value::null();
    return current_[field];
}

std::string Table::fieldText(std::size_t field)
{
    Value v = fieldValue(field);
    const FieldDef& f = fieldDefs()[field];
    if (v.kind == Value::Kind::Blob && (f.type == FieldType::Memo || f.type == FieldType::FmtMemo)) {
        if (v.blob.size == 0) return {};
        return file_->memoText(field, v);
    }
    return ValueText(v, f.type);
}

void Table::append()
{
    requireOpen();
    const TableSchema& s = file_->schema();
    current_.assign(s.fields.size(), Value::null());
    for (const auto& c : s.checks) {
        if (!c.hasDefault || c.fieldNumber == 0 || c.fieldNumber > s.fields.size()) continue;
        FieldType t = s.fields[c.fieldNumber - 1].type;
        Value v;
        if (AreaIsTodayNow(c.defaultValue, t)) {
            auto now = std::chrono::system_clock::now();
            std::time_t tt = std::chrono::system_clock::to_time_t(now);
            std::tm lt{};
            localtime_r(&tt, &lt);
            std::int64_t day = DayNumber(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
            std::int64_t ms = (lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) * 1000LL;
            v = t == FieldType::Date ? Value::date(day)
              : t == FieldType::Time ? Value::time(ms)
                                     : Value::dateTime(static_cast<double>(day) * kMsPerDay + static_cast<double>(ms));
        } else {
            v = ValueFromArea(c.defaultValue, t);
        }
        current_[c.fieldNumber - 1] = v;
    }
    inserting_ = true;
    haveRecord_ = true;
}

void Table::cancel()
{
    if (!inserting_) return;
    inserting_ = false;
    haveRecord_ = false;
}

namespace {
void Reopen(Table& t, Session& session)
{
    t.close();
    // The change replaced the files: handles the source kept open point at the old ones.
    session.sourceFor(t.databaseName())->refresh();
    t.open();
}
}  // namespace

namespace {

// Starts a change of the table in `dir` holding the table file's lock, waiting a few seconds
// for another change to end.
void LockInto(Pager& pager, const std::string& storedName)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        try {
            pager.attach(storedName, 512, true);
            return;
        } catch (const EngineError& e) {
            if (e.kind() != ErrorKind::Locked || std::chrono::steady_clock::now() > deadline) throw;
            // The Paradox engine's lock files stay while its programs run, and another program's
            // record lock while its user keeps the record: nothing to wait for.
            RefuseWriteWhileInUse(pager.pathOf(storedName));
            if (LockedByAnotherProgram(pager.pathOf(storedName))) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Refuses a change to a table that cannot be changed safely (checked under the change's lock, so
// another writer's lock is waited for by LockInto rather than taken for a refusal).
void RefuseUnchangeable(TableFile& file, Pager& change)
{
    RefuseWriteWhileInUse(file.path());
    if (std::string why = EditRefusal(file, true, &change); !why.empty()) throw EngineError::readOnly(why, file.path());
}

std::string DirectoryOf(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether `disk` (the record as stored now) is the record `read` (as a caller read it earlier).
// BLOb values moved by a rebuild are compared by their bytes.
bool SameRecord(TableFile& file, const Record& disk, const Record& read)
{
    if (disk.size() != read.size()) return false;
    for (std::size_t i = 0; i < disk.size(); ++i) {
        const Value& a = disk[i];
        const Value& b = read[i];
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Value::Kind::Double: case Value::Kind::DateTime:
            if (!SameBits(a.d, b.d)) return false;
            break;
        case Value::Kind::Blob:
            if (a == b) break;
            if (a.blob.size != b.blob.size) return false;
            try {
                if (file.blobData(i, a) != file.blobData(i, b)) return false;
            } catch (const EngineError&) {
                return false;
            }
            break;
        default:
            if (!(a == b)) return false;
        }
    }
    return true;
}

bool SameValue(const Value& a, const Value& b)
{
    if (a.kind != b.kind) return false;
    if (a.kind == Value::Kind::Double || a.kind == Value::Kind::DateTime) return SameBits(a.d, b.d);
    return a == b;
}

// Whether two reads of a table give records of the same shape. A record read under one shape
// means nothing under another (the table was replaced or restructured meanwhile).
bool SameShape(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].size != b[i].size ||
            a[i].physType != b[i].physType || a[i].physSize != b[i].physSize || a[i].decimals != b[i].decimals ||
            a[i].keyField != b[i].keyField)
            return false;
    return true;
}

// Order of key values as a keyed table sorts them; blanks first.
int CompareKeyValue(const Value& a, const Value& b)
{
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : a.isNull() ? -1 : 1;
    if (a.kind == Value::Kind::Bytes && b.kind == Value::Kind::Bytes) return a.raw < b.raw ? -1 : a.raw == b.raw ? 0 : 1;
    return CompareValues(a, b);
}

}  // namespace

bool Table::keyed() const
{
    for (const auto& f : fieldDefs())
        if (f.keyField) return true;
    return false;
}

Table::DiskStamp Table::StampOf(const std::string& path)
{
    // The header holds the record count and the change counters even when the clock is coarse.
    const auto slash = path.find_last_of('/');
    const FilesStamp f = slash == std::string::npos ? StampFiles(".", {path})
                                                    : StampFiles(slash == 0 ? "/" : path.substr(0, slash), {path.substr(slash + 1)});
    DiskStamp s;
    s.dev = f.files[0].dev;
    s.ino = f.files[0].ino;
    s.size = f.files[0].size;
    s.mtimeNs = f.files[0].mtimeNs;
    s.head = f.head;
    return s;
}

void Table::takeStamp()
{
    stamp_ = {};
    if (file_ && !session_.sourceFor(databaseName_)->directory().empty()) stamp_ = StampOf(file_->path());
}

bool Table::changedOnDisk() const
{
    if (!file_ || stamp_.ino == 0) return false;
    return !(StampOf(file_->path()) == stamp_);
}

void Table::refresh()
{
    requireOpen();
    close();
    session_.sourceFor(databaseName_)->refresh();
    open();
}

void Table::reopenUnderLock()
{
    // The files are opened afresh, so what is read under the lock is what is on disk now.
    auto source = session_.sourceFor(databaseName_);
    source->refreshIfChanged();
    // A change that died leaves its journal: the table is put back before it is read.
    if (!source->directory().empty() && !source->namesWithExtension("ojr").empty()) {
        std::lock_guard lock(RepairMutex());
        RecoverJournals(source->directory());
        source->refresh();
    }
    file_.reset();
    file_ = OpenTableFile(ForOneUse(source), tableName_);
    row_ = 0;
    inserting_ = false;
    haveRecord_ = false;
}

std::optional<std::uint64_t> Table::findKey(const Record& rec)
{
    requireOpen();
    std::vector<std::size_t> key;
    for (std::size_t i = 0; i < fieldDefs().size(); ++i)
        if (fieldDefs()[i].keyField) key.push_back(i);
    if (key.empty() || rec.size() != fieldDefs().size()) return std::nullopt;
    auto cmp = [&](const Record& r) {
        for (std::size_t k : key)
            if (int c = CompareKeyValue(r[k], rec[k])) return c;
        return 0;
    };
    auto same = [&](const Record& r) {
        for (std::size_t k : key)
            if (!SameValue(r[k], rec[k])) return false;
        return true;
    };
    const std::uint64_t n = file_->rowCount();
    std::uint64_t lo = 0, hi = n;
    while (lo < hi) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        if (cmp(file_->readRow(mid)) < 0) lo = mid + 1;
        else hi = mid;
    }
    if (lo < n && same(file_->readRow(lo))) return lo;
    // The table sorts some values another way (a collation, a case-insensitive order): look at
    // every record.
    for (std::uint64_t first = 0; first < n; first += 4096) {
        auto rows = file_->readRows(first, 4096);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (same(rows[i])) return first + i;
    }
    return std::nullopt;
}

std::uint64_t Table::locate(std::uint64_t row, const Record& read)
{
    if (keyed()) {
        auto at = findKey(read);
        if (!at) throw EngineError::recordChanged();
        row = *at;
    } else if (row >= file_->rowCount()) {
        throw EngineError::recordChanged();
    }
    if (!SameRecord(*file_, file_->readRow(row), read)) throw EngineError::recordChanged();
    return row;
}

std::optional<std::int64_t> Table::nextAutoIncrement(std::size_t field)
{
    requireOpen();
    if (field >= fieldDefs().size() || fieldDefs()[field].type != FieldType::AutoInc) return std::nullopt;
    if (auto n = file_->nextAutoIncrement(field)) return n;
    std::int64_t top = 0;
    const std::uint64_t n = file_->rowCount();
    for (std::uint64_t first = 0; first < n; first += 4096)
        for (const auto& r : file_->readRows(first, 4096))
            if (r[field].kind == Value::Kind::Int) top = std::max(top, r[field].i);
    return top + 1;
}

std::uint64_t Table::postUpdate(std::uint64_t row, const Record& read, const Record& values)
{
    requireOpen();
    if (values.size() != fieldDefs().size() || read.size() != values.size())
        throw EngineError::invalid("A record of " + file_->fileName() + " needs " + std::to_string(fieldDefs().size()) +
                                   " values");
    std::uint64_t at = 0;
    Record next = values;
    const std::vector<FieldDef> shape = fieldDefs();
    {
        Pager change(DirectoryOf(file_->path()));
        LockInto(change, file_->fileName());
        try {
            reopenUnderLock();
            if (!SameShape(shape, fieldDefs())) throw EngineError::recordChanged();
            RefuseUnchangeable(*file_, change);
            at = locate(row, read);
            const Record disk = file_->readRow(at);
            bool changed = false;
            for (std::size_t i = 0; i < next.size(); ++i) {
                // Unchanged values are taken as stored now (BLOb references stay valid).
                if (SameValue(next[i], read[i])) next[i] = disk[i];
                else changed = true;
            }
            if (!changed) {
                takeStamp();
                return at;
            }
            ApplyLinkedChange(session_.sourceFor(databaseName_), *file_, EditKind::Update, at, &disk, &next, &change);
        } catch (const EngineError& e) {
            if (e.kind() == ErrorKind::Conflict) refresh();  // the grid reloads what is there now
            throw;
        }
    }
    Reopen(*this, session_);
    if (keyed()) {
        if (auto moved = findKey(next)) return *moved;
    }
    return std::min<std::uint64_t>(at, file_->rowCount() ? file_->rowCount() - 1 : 0);
}

std::uint64_t Table::postInsert(const Record& values)
{
    requireOpen();
    if (values.size() != fieldDefs().size())
        throw EngineError::invalid("A record of " + file_->fileName() + " needs " + std::to_string(fieldDefs().size()) +
                                   " values");
    Record rec = values;
    const std::vector<FieldDef> shape = fieldDefs();
    {
        Pager change(DirectoryOf(file_->path()));
        LockInto(change, file_->fileName());
        reopenUnderLock();
        if (!SameShape(shape, fieldDefs())) {
            refresh();  // the grid reloads what is there now
            throw EngineError::recordChanged();
        }
        RefuseUnchangeable(*file_, change);
        ApplyLinkedChange(session_.sourceFor(databaseName_), *file_, EditKind::Insert, 0, nullptr, &rec, &change);
    }
    Reopen(*this, session_);
    // Blank autoincrement fields got the number the table issued last.
    for (std::size_t i = 0; i < rec.size(); ++i)
        if (fieldDefs()[i].type == FieldType::AutoInc && rec[i].isNull())
            if (auto n = file_->nextAutoIncrement(i)) rec[i] = Value::integer(*n - 1);
    if (keyed()) {
        if (auto at = findKey(rec)) return *at;
    }
    // Tables without a key add new records at the end.
    return file_->rowCount() ? file_->rowCount() - 1 : 0;
}

void Table::postDelete(std::uint64_t row, const Record& read)
{
    requireOpen();
    const std::vector<FieldDef> shape = fieldDefs();
    {
        Pager change(DirectoryOf(file_->path()));
        LockInto(change, file_->fileName());
        try {
            reopenUnderLock();
            if (!SameShape(shape, fieldDefs())) throw EngineError::recordChanged();
            RefuseUnchangeable(*file_, change);
            std::uint64_t at = locate(row, read);
            const Record disk = file_->readRow(at);
            ApplyLinkedChange(session_.sourceFor(databaseName_), *file_, EditKind::Delete, at, &disk, nullptr, &change);
        } catch (const EngineError& e) {
            if (e.kind() == ErrorKind::Conflict) refresh();  // the grid reloads what is there now
            throw;
        }
    }
    Reopen(*this, session_);
}

void Table::updateRow(std::uint64_t row, const Record& values)
{
    requireOpen();
    if (row < file_->rowCount()) {
        const Record before = file_->readRow(row);
        ApplyLinkedChange(session_.sourceFor(databaseName_), *file_, EditKind::Update, row, &before, &values);
    } else {
        ApplyChange(*file_, EditKind::Update, row, values);  // refused: no such record
    }
    Reopen(*this, session_);
}

void Table::insertRow(const Record& values)
{
    requireOpen();
    ApplyLinkedChange(session_.sourceFor(databaseName_), *file_, EditKind::Insert, 0, nullptr, &values);
    Reopen(*this, session_);
}

void Table::deleteRow(std::uint64_t row)
{
    requireOpen();
    if (row < file_->rowCount()) {
        const Record before = file_->readRow(row);
        ApplyLinkedChange(session_.sourceFor(databaseName_), *file_, EditKind::Delete, row, &before, nullptr);
    } else {
        ApplyChange(*file_, EditKind::Delete, row, {});  // refused: no such record
    }
    Reopen(*this, session_);
}

std::string Table::editRefusal()
{
    requireOpen();
    return EditRefusal(*file_);
}

CursorProps Table::cursorProperties() const
{
    const TableSchema& s = file().schema();
    return CursorProps{static_cast<std::uint16_t>(s.checks.size()), static_cast<std::uint16_t>(s.constraints.size())};
}

RefIntDesc Table::refIntDescriptor(std::uint16_t seqNo) const
{
    const auto& c = file().schema().constraints;
    if (seqNo == 0 || seqNo > c.size())
        throw EngineError::invalid("No referential integrity constraint number " + std::to_string(seqNo) + " in " +
                                   file().path());
    RefIntDesc d = c[seqNo - 1];
    d.seqNo = seqNo;
    return d;
}

ValCheckDesc Table::valCheckDescriptor(std::uint16_t seqNo) const
{
    const auto& c = file().schema().checks;
    if (seqNo == 0 || seqNo > c.size())
        throw EngineError::invalid("No validity check number " + std::to_string(seqNo) + " in " + file().path());
    return c[seqNo - 1];
}

}  // namespace orvanta::engine
