#include "viewer/table_data_model.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "dialogs/notifier.h"
#include "engine/base/engine_error.h"
#include "engine/storage/in_use.h"

namespace orvanta::viewer {

using engine::EngineError;
using engine::ErrorKind;
using engine::FieldType;
using engine::Record;
using engine::Value;

QString ReadOnlyReason(engine::Table& table) { return QString::fromStdString(table.editRefusal()); }

namespace {

constexpr std::size_t kScanChunk = 4096;

// Everything of a table's structure that the viewer shows or that a record's values depend on,
// as one text: two reads of the same structure give the same text.
std::string StructureKey(const engine::TableSchema& s)
{
    std::ostringstream k;
    const char sep = '\x1f';
    k << s.format << sep << s.codePage << sep << s.encrypted << '\n';
    for (const auto& f : s.fields)
        k << f.name << sep << static_cast<int>(f.type) << sep << f.size << sep << f.required << sep << f.keyField << sep
          << static_cast<int>(f.physType) << sep << f.physSize << sep << static_cast<int>(f.decimals) << '\n';
    for (const auto& x : s.indexes)
        k << x.name << sep << x.fields << sep << x.options << sep << x.expression << sep << x.forExpression << sep
          << x.maintained << sep << x.fileName << '\n';
    auto area = [&](const engine::ValueArea& a) { k.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size())); };
    for (const auto& c : s.checks) {
        k << c.fieldNumber << sep << c.required << c.hasMin << c.hasMax << c.hasDefault << sep;
        area(c.minValue);
        area(c.maxValue);
        area(c.defaultValue);
        k << c.picture << sep << c.lookupTable << sep << static_cast<int>(c.lookupFlags) << '\n';
    }
    for (const auto& c : s.constraints) {
        k << c.name << sep << c.kind << sep << c.otherTable << sep << c.modifyRule << sep << c.deleteRule << sep
          << c.fieldCount;
        for (std::size_t i = 0; i < c.fieldCount && i < c.thisFields.size(); ++i)
            k << sep << c.thisFields[i] << sep << c.otherFields[i];
        k << '\n';
    }
    return k.str();
}

bool IsMemo(FieldType t) { return t == FieldType::Memo || t == FieldType::FmtMemo; }

// Currency as the user types it: the amount to four decimals (the fixed point it is kept in),
// trailing zeros dropped, so binary noise never shows ("134.85", not "134.85000000000002").
QString CurrencyEditText(double v)
{
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e14) return QString::fromStdString(engine::DoubleText(v));
    QString s = QString::number(std::round(v * 10000.0) / 10000.0, 'f', 4);
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
    if (s == "-0") s = "0";
    return s;
}

// A cell of tab-separated text; cells holding tabs, line breaks or quotes are quoted.
QString TsvCell(const QString& text)
{
    if (!text.contains('\t') && !text.contains('\n') && !text.contains('\r') && !text.startsWith('"')) return text;
    QString q = text;
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

struct SortKey {
    int rank = 0;  // 0 blank, 1 number, 2 text
    double number = 0;
    QString text;
};

SortKey KeyOf(const Value& v, const QString& text)
{
    SortKey k;
    switch (v.kind) {
    case Value::Kind::Null: return k;
    case Value::Kind::Bool: k.rank = 1; k.number = v.b ? 1 : 0; return k;
    case Value::Kind::Int: case Value::Kind::Date: case Value::Kind::Time:
        k.rank = 1; k.number = static_cast<double>(v.i); return k;
    case Value::Kind::Double: case Value::Kind::DateTime: k.rank = 1; k.number = v.d; return k;
    case Value::Kind::Decimal: k.rank = 1; k.number = std::strtod(v.text.c_str(), nullptr); return k;
    default:
        if (text.isEmpty()) return k;
        k.rank = 2;
        k.text = text;
        return k;
    }
}

int CompareKeys(const SortKey& a, const SortKey& b)
{
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.rank == 1) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    if (a.rank == 2) return a.text.compare(b.text, Qt::CaseInsensitive);
    return 0;
}

}  // namespace

TableDataModel::TableDataModel(engine::Table& table, QObject* parent)
    : QAbstractTableModel(parent),
      table_(table),
      cache_([&table](std::uint64_t first, std::size_t count) { return table.file().readRows(first, count); })
{
    fields_ = table_.fieldDefs();
    structureKey_ = StructureKey(table_.file().schema());
    reload();
    try {
        readOnlyReason_ = ReadOnlyReason(table_);
    } catch (const std::exception& e) {
        readOnlyReason_ = QString::fromUtf8(e.what());
    }
}

engine::FieldType TableDataModel::fieldType(int column) const
{
    return column >= 0 && static_cast<std::size_t>(column) < fields_.size() ? fields_[static_cast<std::size_t>(column)].type
                                                                           : FieldType::Unknown;
}

std::uint64_t TableDataModel::tableRow(int viewRow) const
{
    if (!order_.empty() && viewRow >= 0 && static_cast<std::size_t>(viewRow) < order_.size())
        return order_[static_cast<std::size_t>(viewRow)];
    return static_cast<std::uint64_t>(viewRow);
}

int TableDataModel::viewRowOf(std::uint64_t row) const
{
    if (order_.empty()) return static_cast<int>(std::min<std::uint64_t>(row, std::numeric_limits<int>::max()));
    auto it = std::find(order_.begin(), order_.end(), row);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

void TableDataModel::reload()
{
    beginResetModel();
    cache_.clear();
    std::uint64_t n = 0;
    bool restructured = false;
    bool editRefused = false;
    try {
        n = table_.file().rowCount();
        std::string key = StructureKey(table_.file().schema());
        if (key != structureKey_) {
            // Another program replaced or restructured the table: the edits were made to records
            // of another shape, and the view order to columns that may be gone.
            restructured = true;
            structureKey_ = std::move(key);
            fields_ = table_.fieldDefs();
            sortColumn_ = -1;
            if (edit_) {
                editRefused = edit_->changed;
                endEdit();
            }
            try {
                readOnlyReason_ = ReadOnlyReason(table_);
            } catch (const std::exception& e) {
                readOnlyReason_ = QString::fromUtf8(e.what());
            }
        }
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
    // A view addresses rows with int; larger tables show their first 2^31-2 rows.
    rows_ = static_cast<int>(std::min<std::uint64_t>(n, std::numeric_limits<int>::max() - 1));
    if (sortColumn_ < 0) order_.clear();
    if (sortColumn_ >= 0) {
        try {
            resort();
        } catch (const std::exception& e) {
            sortColumn_ = -1;
            order_.clear();
            dialogs::ShowError(e);
        }
    }
    if (edit_) {
        if (edit_->appended) {
            edit_->viewRow = rows_;
        } else {
            const std::optional<std::uint64_t> at = findEditedRecord();
            const int v = at ? viewRowOf(*at) : -1;
            if (v < 0 || v >= rows_) {
                // Its record was deleted or changed meanwhile: the edits cannot be posted.
                editRefused = edit_->changed;
                endEdit();
            } else {
                edit_->tableRow = *at;
                edit_->viewRow = v;
            }
        }
    }
    endResetModel();
    // A crash of another program's change, mended when the table was opened again.
    dialogs::ShowNotices(table_.takeRecoveryNotices());
    if (editRefused) dialogs::ShowError(EngineError::recordChanged());
    if (restructured) emit structureChanged();
}

std::optional<std::uint64_t> TableDataModel::findEditedRecord()
{
    try {
        if (table_.keyed()) return table_.findKey(edit_->read);
        // Without a key a record is known by its values: where it was, else the nearest row
        // holding them (records before it may have been deleted, or added).
        auto& file = table_.file();
        const std::uint64_t n = file.rowCount();
        const std::uint64_t was = edit_->tableRow;
        const std::uint64_t first = was > kScanChunk ? was - kScanChunk : 0;
        const std::vector<Record> near = file.readRows(first, 2 * kScanChunk + 1);
        std::optional<std::uint64_t> best;
        for (std::size_t i = 0; i < near.size() && first + i < n; ++i) {
            if (near[i] != edit_->read) continue;
            const std::uint64_t r = first + i;
            const std::uint64_t d = r > was ? r - was : was - r;
            if (!best || d < (*best > was ? *best - was : was - *best)) best = r;
        }
        return best;
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

bool TableDataModel::refreshIfChanged()
{
    try {
        if (!table_.active() || !table_.changedOnDisk()) return false;
        table_.refresh();
    } catch (const std::exception&) {
        // The table cannot be read now (being replaced, removed): the next look tries again.
        return false;
    }
    reload();
    emit recordCountChanged(recordCount());
    return true;
}

int TableDataModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return rows_ + (appending() ? 1 : 0);
}

int TableDataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QString TableDataModel::cellText(const Record& rec, int column, bool forEdit) const
{
    const auto& f = fields_[static_cast<std::size_t>(column)];
    const Value& v = rec[static_cast<std::size_t>(column)];
    if (IsMemo(f.type)) {
        QString text;
        if (v.kind == Value::Kind::Text) {
            text = QString::fromStdString(v.text);
        } else if (v.kind == Value::Kind::Blob && v.blob.size != 0) {
            try {
                text = QString::fromStdString(table_.file().memoText(static_cast<std::size_t>(column), v));
            } catch (const std::exception&) {
                return forEdit ? QString() : QStringLiteral("(memo unavailable)");
            }
        }
        if (!forEdit) {
            // The grid shows a memo's first line; its editor gets the whole text.
            int nl = text.indexOf(QRegularExpression("[\r\n]"));
            if (nl >= 0) text = text.left(nl) + QStringLiteral(" …");
        }
        return text;
    }
    if (f.type == FieldType::Currency && v.kind == Value::Kind::Double) {
        if (forEdit) return CurrencyEditText(v.d);
        const int decimals = f.decimals > 0 ? f.decimals : 2;
        return QString::number(v.d, 'f', decimals);
    }
    return QString::fromStdString(engine::ValueText(v, f.type));
}

Record TableDataModel::rowValues(int row) const
{
    if (edit_ && row == edit_->viewRow) return edit_->values;
    const Record* rec = cache_.row(tableRow(row));
    if (!rec) throw EngineError::invalid("Record " + std::to_string(row + 1) + " no longer exists");
    return *rec;
}

QVariant TableDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    Record rec;
    try {
        rec = rowValues(index.row());
    } catch (const EngineError& e) {
        return role == Qt::ToolTipRole ? QVariant(QString::fromUtf8(e.what())) : QVariant(QStringLiteral("?"));
    }
    if (static_cast<std::size_t>(index.column()) >= rec.size()) return {};
    const std::size_t c = static_cast<std::size_t>(index.column());
    if (edit_ && edit_->appended && index.row() == edit_->viewRow && rec[c].isNull() && c < autoShown_.size() &&
        autoShown_[c])
        return QString::number(*autoShown_[c]);
    QString text = cellText(rec, index.column(), role != Qt::DisplayRole);
    if (role == Qt::ToolTipRole && text.size() > 2000) text = text.left(2000) + QStringLiteral(" …");
    return text;
}

QVariant TableDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole && orientation == Qt::Vertical) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (section < 0 || static_cast<std::size_t>(section) >= fields_.size()) return {};
        return QString::fromStdString(fields_[static_cast<std::size_t>(section)].name);
    }
    // The record indicator: a new row, a row with unposted edits, the current record.
    if (edit_ && section == edit_->viewRow) return edit_->appended ? QStringLiteral("*") : QStringLiteral("✎");
    return section == currentRow_ ? QStringLiteral("▶") : QString();
}

Qt::ItemFlags TableDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid() || !readOnlyReason_.isEmpty()) return f;
    FieldType t = fieldType(index.column());
    // Binary, OLE and graphic BLObs are shown, never rewritten here; autoincrement numbers are
    // the table's to give.
    bool typable = (!engine::IsBlobType(t) || IsMemo(t)) && t != FieldType::AutoInc;
    return typable ? f | Qt::ItemIsEditable : f;
}

bool TableDataModel::mayStartEdit()
{
    if (!readOnlyReason_.isEmpty()) return false;
    if (edit_) return true;
    const std::string why = engine::InUseRefusal(table_.file().path());
    if (why.empty()) return true;
    readOnlyReason_ = QString::fromStdString(why);
    emit readOnlyChanged();
    dialogs::ShowError(readOnlyReason_);
    return false;
}

bool TableDataModel::modified() const { return inEdit() && edit_->changed; }

bool TableDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const int row = index.row();
    const std::size_t column = static_cast<std::size_t>(index.column());
    Value v;
    try {
        Record shown = rowValues(row);
        const QString text = value.toString();
        if (text == cellText(shown, index.column(), true)) return true;  // what the editor showed
        v = engine::ParseValueText(text.toStdString(), fields_[column].type);
        if (edit_ && edit_->viewRow != row && !post()) return false;
        if (!edit_ && !mayStartEdit()) return false;
        if (!edit_) {
            RowEdit e;
            e.viewRow = row;
            e.tableRow = tableRow(row);
            e.read = rowValues(row);
            e.values = e.read;
            edit_ = std::move(e);
        }
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
        return false;
    }
    edit_->values[column] = std::move(v);
    edit_->changed = true;
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
    emit editStateChanged();
    return true;
}

void TableDataModel::endEdit()
{
    edit_.reset();
    autoShown_.clear();
}

bool TableDataModel::post(bool evenUntouched)
{
    postedRow_ = -1;
    if (!inEdit()) return true;
    if (!edit_->changed && !(evenUntouched && edit_->appended)) {
        // Nothing to write; an appended row the user never touched is not a record.
        postedRow_ = edit_->appended ? -1 : edit_->viewRow;
        cancel();
        return true;
    }
    std::uint64_t at = 0;
    try {
        if (edit_->appended) at = table_.postInsert(edit_->values);
        else at = table_.postUpdate(edit_->tableRow, edit_->read, edit_->values);
    } catch (const EngineError& e) {
        if (e.kind() == ErrorKind::Conflict) {
            // The record is not what the user started from: show the table as it is now.
            endEdit();
            reload();
            emit recordCountChanged(recordCount());
            emit editStateChanged();
        }
        dialogs::ShowError(e);
        return false;
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
        return false;
    }
    endEdit();
    reload();
    postedRow_ = viewRowOf(at);
    emit recordCountChanged(recordCount());
    emit editStateChanged();
    return true;
}

void TableDataModel::cancel()
{
    if (!inEdit()) return;
    const int row = edit_->viewRow;
    if (edit_->appended) {
        // Removing the row moves the view's cursor off it, which a view takes for leaving the
        // row: the cancelled row must not be posted then.
        edit_->dropping = true;
        beginRemoveRows({}, row, row);
        endEdit();
        endRemoveRows();
    } else {
        endEdit();
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
    }
    emit editStateChanged();
}

int TableDataModel::appendRow()
{
    if (!readOnlyReason_.isEmpty()) return -1;
    if (edit_ && edit_->appended && !edit_->changed) return edit_->viewRow;
    if (edit_ && !post()) return -1;
    if (!mayStartEdit()) return -1;
    Record rec;
    std::vector<std::optional<std::int64_t>> autos(fields_.size());
    try {
        table_.append();
        for (std::size_t i = 0; i < fields_.size(); ++i) rec.push_back(table_.fieldValue(i));
        table_.cancel();
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].type == FieldType::AutoInc) autos[i] = table_.nextAutoIncrement(i);
    } catch (const std::exception& e) {
        table_.cancel();
        dialogs::ShowError(e);
        return -1;
    }
    beginInsertRows({}, rows_, rows_);
    RowEdit e;
    e.viewRow = rows_;
    e.appended = true;
    e.values = std::move(rec);
    edit_ = std::move(e);
    autoShown_ = std::move(autos);
    endInsertRows();
    emit editStateChanged();
    return rows_;
}

bool TableDataModel::deleteRecord(int row)
{
    if (row < 0 || row >= rowCount()) return false;
    if (edit_ && edit_->viewRow == row) {
        const bool appended = edit_->appended;
        cancel();
        if (appended) return true;
    } else if (edit_) {
        if (!post()) return false;
        if (row >= rows_) return false;
    }
    if (!mayStartEdit()) return false;
    try {
        const std::uint64_t r = tableRow(row);
        const Record* rec = cache_.row(r);
        if (!rec) throw EngineError::recordChanged();
        table_.postDelete(r, *rec);
    } catch (const EngineError& e) {
        if (e.kind() == ErrorKind::Conflict) {
            reload();
            emit recordCountChanged(recordCount());
        }
        dialogs::ShowError(e);
        return false;
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
        return false;
    }
    reload();
    emit recordCountChanged(recordCount());
    return true;
}

void TableDataModel::setCurrentRow(int row)
{
    int old = currentRow_;
    currentRow_ = row;
    if (old >= 0 && old < rowCount()) emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && row < rowCount()) emit headerDataChanged(Qt::Vertical, row, row);
}

void TableDataModel::resort()
{
    order_.clear();
    if (sortColumn_ < 0) return;
    std::vector<std::pair<SortKey, std::uint64_t>> keys;
    keys.reserve(static_cast<std::size_t>(rows_));
    const bool memo = IsMemo(fieldType(sortColumn_));
    for (std::uint64_t first = 0; first < static_cast<std::uint64_t>(rows_); first += kScanChunk) {
        auto chunk = table_.file().readRows(first, kScanChunk);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const Value& v = chunk[i][static_cast<std::size_t>(sortColumn_)];
            QString text = v.kind == Value::Kind::Text || memo ? cellText(chunk[i], sortColumn_, true) : QString();
            keys.emplace_back(KeyOf(memo && !text.isEmpty() ? Value::string({}) : v, text), first + i);
        }
    }
    const bool down = sortOrder_ == Qt::DescendingOrder;
    std::stable_sort(keys.begin(), keys.end(), [down](const auto& a, const auto& b) {
        int c = CompareKeys(a.first, b.first);
        return down ? c > 0 : c < 0;
    });
    order_.reserve(keys.size());
    for (const auto& k : keys) order_.push_back(k.second);
}

void TableDataModel::sortBy(int column, Qt::SortOrder order)
{
    if (edit_ && !post()) return;
    sortColumn_ = column >= 0 && column < columnCount() ? column : -1;
    sortOrder_ = order;
    reload();
}

int TableDataModel::find(int column, int from, const QString& text,
                         const std::function<bool(std::uint64_t)>& progress)
{
    if (column < 0 || column >= columnCount() || text.isEmpty()) return -1;
    const int n = rowCount();
    if (n == 0) return -1;
    auto matches = [&](const Record& rec) {
        return cellText(rec, column, true).contains(text, Qt::CaseInsensitive);
    };
    std::uint64_t looked = 0;
    // Rows after `from`, then from the top round to `from` itself.
    for (int pass = 0; pass < 2; ++pass) {
        const int begin = pass == 0 ? from + 1 : 0;
        const int end = pass == 0 ? n : std::min(from + 1, n);
        for (int r = std::max(begin, 0); r < end;) {
            if (edit_ && r == edit_->viewRow) {
                if (matches(edit_->values)) return r;
                ++r;
                continue;
            }
            const int stop = std::min<int>(end, r + static_cast<int>(kScanChunk));
            const int tableEnd = std::min(stop, rows_);
            if (order_.empty()) {
                // One pass over the chunk, not kept: memory stays flat on any table size.
                auto chunk = table_.file().readRows(static_cast<std::uint64_t>(r), static_cast<std::size_t>(tableEnd - r));
                for (std::size_t i = 0; i < chunk.size(); ++i) {
                    const int at = r + static_cast<int>(i);
                    if (edit_ && at == edit_->viewRow) continue;
                    if (matches(chunk[i])) return at;
                }
            } else {
                for (int at = r; at < tableEnd; ++at) {
                    if (edit_ && at == edit_->viewRow) continue;
                    if (matches(table_.file().readRow(tableRow(at)))) return at;
                }
            }
            if (tableEnd < stop && edit_ && edit_->appended && matches(edit_->values)) return edit_->viewRow;
            looked += static_cast<std::uint64_t>(stop - r);
            if (progress && !progress(looked)) return -1;
            r = stop;
        }
    }
    return -1;
}

QString TableDataModel::blockText(int top, int left, int bottom, int right) const
{
    QString out;
    for (int r = top; r <= bottom; ++r) {
        QStringList cells;
        for (int c = left; c <= right; ++c) {
            QString t = data(index(r, c), Qt::EditRole).toString();
            cells << TsvCell(t);
        }
        out += cells.join('\t') + '\n';
    }
    return out;
}

QByteArray TableDataModel::blobBytes(const QModelIndex& index) const
{
    if (!index.isValid()) return {};
    try {
        Record rec = rowValues(index.row());
        const Value& v = rec[static_cast<std::size_t>(index.column())];
        if (v.kind != Value::Kind::Blob || v.blob.size == 0) return {};
        engine::Bytes b = table_.file().blobData(static_cast<std::size_t>(index.column()), v);
        return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace orvanta::viewer
