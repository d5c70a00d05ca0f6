#include "engine/table.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "engine/engine_error.h"
#include "engine/pager.h"
#include "engine/snapshot.h"
#include "engine/table_edit.h"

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

void Table::updateRow(std::uint64_t row, const Record& values)
{
    requireOpen();
    ApplyChange(*file_, EditKind::Update, row, values);
    Reopen(*this, session_);
}

void Table::insertRow(const Record& values)
{
    requireOpen();
    ApplyChange(*file_, EditKind::Insert, 0, values);
    Reopen(*this, session_);
}

void Table::deleteRow(std::uint64_t row)
{
    requireOpen();
    ApplyChange(*file_, EditKind::Delete, row, {});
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
