#include "viewer/table_data_model.h"

#include <QBrush>
#include <QColor>
#include <limits>

#include "dialogs/notifier.h"
#include "engine/engine_error.h"

namespace orvanta::viewer {

using engine::EngineError;
using engine::FieldType;
using engine::Record;
using engine::Value;

QString ReadOnlyReason(engine::Table& table) { return QString::fromStdString(table.editRefusal()); }

TableDataModel::TableDataModel(engine::Table& table, QObject* parent)
    : QAbstractTableModel(parent),
      table_(table),
      cache_([&table](std::uint64_t first, std::size_t count) { return table.file().readRows(first, count); })
{
    reload();
    try {
        readOnlyReason_ = ReadOnlyReason(table_);
    } catch (const std::exception& e) {
        readOnlyReason_ = QString::fromUtf8(e.what());
    }
}

void TableDataModel::reload()
{
    beginResetModel();
    cache_.clear();
    std::uint64_t n = 0;
    try {
        n = table_.file().rowCount();
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
    // A view addresses rows with int; larger tables show their first 2^31-1 rows.
    rows_ = static_cast<int>(std::min<std::uint64_t>(n, std::numeric_limits<int>::max()));
    endResetModel();
}

int TableDataModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TableDataModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.fieldDefs().size());
}

QString TableDataModel::cellText(const Record& rec, int column) const
{
    const auto& f = table_.fieldDefs()[static_cast<std::size_t>(column)];
    const Value& v = rec[static_cast<std::size_t>(column)];
    if (v.kind == Value::Kind::Blob && (f.type == FieldType::Memo || f.type == FieldType::FmtMemo)) {
        if (v.blob.size == 0) return {};
        try {
            std::string text = table_.file().memoText(static_cast<std::size_t>(column), v);
            return QString::fromStdString(text);
        } catch (const EngineError& e) {
            return QStringLiteral("(memo unavailable)");
        }
    }
    return QString::fromStdString(engine::ValueText(v, f.type));
}

QVariant TableDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    const Record* rec = nullptr;
    try {
        rec = cache_.row(static_cast<std::uint64_t>(index.row()));
    } catch (const EngineError& e) {
        return role == Qt::ToolTipRole ? QVariant(QString::fromUtf8(e.what())) : QVariant(QStringLiteral("?"));
    }
    if (!rec || static_cast<std::size_t>(index.column()) >= rec->size()) return {};
    QString text = cellText(*rec, index.column());
    if (role == Qt::DisplayRole) {
        // Memos show their first line in the grid; the editor and tooltip get the whole text.
        int nl = text.indexOf(QChar('\n'));
        if (nl >= 0) text = text.left(nl).remove(QChar('\r')) + QStringLiteral(" …");
    }
    return text;
}

QVariant TableDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        const auto& f = table_.fieldDefs();
        if (section < 0 || static_cast<std::size_t>(section) >= f.size()) return {};
        return QString::fromStdString(f[static_cast<std::size_t>(section)].name);
    }
    // The record indicator: a pointer at the current record.
    return section == currentRow_ ? QStringLiteral("▶") : QString();
}

Qt::ItemFlags TableDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid() || !readOnlyReason_.isEmpty()) return f;
    FieldType t = table_.fieldDefs()[static_cast<std::size_t>(index.column())].type;
    bool typable = !engine::IsBlobType(t) || t == FieldType::Memo || t == FieldType::FmtMemo;
    if (t == FieldType::AutoInc) typable = false;
    return typable ? f | Qt::ItemIsEditable : f;
}

Record TableDataModel::currentValues(int row) const
{
    const Record* rec = cache_.row(static_cast<std::uint64_t>(row));
    if (!rec) throw EngineError::invalid("Record " + std::to_string(row + 1) + " no longer exists");
    return *rec;
}

bool TableDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole) return false;
    try {
        const auto& f = table_.fieldDefs()[static_cast<std::size_t>(index.column())];
        Value v = engine::ParseValueText(value.toString().toStdString(), f.type);
        Record rec = currentValues(index.row());
        if (rec[static_cast<std::size_t>(index.column())] == v) return true;
        rec[static_cast<std::size_t>(index.column())] = v;
        table_.updateRow(static_cast<std::uint64_t>(index.row()), rec);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
        return false;
    }
    // A changed key moves the record: the whole view may change order.
    reload();
    return true;
}

bool TableDataModel::appendRecord()
{
    try {
        table_.append();
        Record rec;
        for (std::size_t i = 0; i < table_.fieldDefs().size(); ++i) rec.push_back(table_.fieldValue(i));
        table_.cancel();
        table_.insertRow(rec);
    } catch (const std::exception& e) {
        table_.cancel();
        dialogs::ShowError(e);
        return false;
    }
    reload();
    return true;
}

bool TableDataModel::deleteRecord(int row)
{
    if (row < 0 || row >= rows_) return false;
    try {
        table_.deleteRow(static_cast<std::uint64_t>(row));
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
        return false;
    }
    reload();
    return true;
}

void TableDataModel::setCurrentRow(int row)
{
    int old = currentRow_;
    currentRow_ = row;
    if (old >= 0) emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
}

}  // namespace orvanta::viewer
