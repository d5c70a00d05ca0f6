#include "app/file_list_box.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/snapshot/snapshot.h"
#include "structure/table_list.h"

namespace orvanta::app {
namespace {

// Two texts name the same directory when they reach the same inode: this treats another letter
// case as the same directory where the file system does, and symbolic links as their target.
bool SameDirectory(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty()) return false;
    struct stat sa{}, sb{};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Rows tall enough for accented capitals (É, Ö, Å): their accents rise above the font's ascent,
// which is all a row of the font's height leaves room for, and were cut off at the top.
class AccentRoomDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics& fm = option.fontMetrics;
        const int rise = -fm.boundingRect(QStringLiteral("\u00c1\u00c5\u00c9\u00d6\u00dc\u00d1\u0100\u0106")).top();
        const int over = std::max(0, rise - fm.ascent());
        // The text is centred in the row, so the room above it is half of what the row adds.
        size.setHeight(std::max(size.height(), fm.height() + 2 * over + 2));
        return size;
    }
};

}  // namespace

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new AccentRoomDelegate(this));
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!silent_) userSelectionChanged();
    });
    connect(this, &QListWidget::itemDoubleClicked, this, [this] { emit DoubleClick(); });
}

void FileListBox::setDirectory(const QString& dir)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(dir));
    // A structure snapshot file lists the tables it holds; relative paths then go on from its directory.
    const bool snapshot = engine::IsSnapshotPath(QFile::encodeName(absolute).toStdString());
    if (!snapshot && !QFileInfo(absolute).isDir())
        throw engine::EngineError::notFound("Directory", QFile::encodeName(absolute).toStdString());
    const QString current = snapshot ? QFileInfo(absolute).absolutePath() : absolute;
    // Later relative directories are taken from the directory shown last, in either list.
    if (SameDirectory(absolute, directory_)) {
        QDir::setCurrent(current);
        return;
    }
    std::vector<std::string> names = structure::ListTableFiles(QFile::encodeName(absolute).toStdString());
    QDir::setCurrent(current);
    fill(names);
    scrollToTop();
    names_ = std::move(names);
    directory_ = absolute;
    emit Change();
}

void FileListBox::fill(const std::vector<std::string>& names)
{
    silent_ = true;
    clear();
    for (const auto& n : names) addItem(QFile::decodeName(QByteArray::fromStdString(n)));
    silent_ = false;
}

void FileListBox::reread()
{
    if (directory_.isEmpty()) return;
    std::vector<std::string> names = structure::ListTableFiles(QFile::encodeName(directory_).toStdString());
    if (names == names_) return;
    const QString selected = selectedName();
    const QListWidgetItem* topItem = itemAt(viewport()->rect().topLeft());
    const QString top = topItem ? topItem->text() : QString();
    fill(names);
    names_ = std::move(names);
    auto rowOf = [this](const QString& name) {
        const QList<QListWidgetItem*> found = name.isEmpty() ? QList<QListWidgetItem*>() : findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? -1 : row(found.front());
    };
    silent_ = true;
    if (const int r = rowOf(selected); r >= 0) setCurrentRow(r, QItemSelectionModel::ClearAndSelect);
    silent_ = false;
    if (const int r = rowOf(top); r >= 0) scrollToItem(item(r), QAbstractItemView::PositionAtTop);
    else scrollToTop();
    emit Change();
}

bool FileListBox::hasSelection() const { return selectedRow() >= 0; }

int FileListBox::selectedRow() const
{
    const QList<QListWidgetItem*> sel = selectedItems();
    return sel.isEmpty() ? -1 : row(sel.front());
}

QString FileListBox::selectedName() const
{
    const int r = selectedRow();
    return r < 0 ? QString() : item(r)->text();
}

void FileListBox::selectSilently(int r)
{
    silent_ = true;
    if (r >= 0 && r < count()) {
        setCurrentRow(r, QItemSelectionModel::ClearAndSelect);
        scrollToItem(item(r));
    } else {
        clearSelection();
    }
    silent_ = false;
    repaint();
}

void FileListBox::clearSelectionSilently()
{
    silent_ = true;
    clearSelection();
    silent_ = false;
}

void FileListBox::userSelectionChanged()
{
    selectionChangedByPress_ = true;
    emit Click();
    emit Change();
}

void FileListBox::focusInEvent(QFocusEvent* event)
{
    QListWidget::focusInEvent(event);
    emit Enter();
}

void FileListBox::mousePressEvent(QMouseEvent* event)
{
    selectionChangedByPress_ = false;
    QListWidget::mousePressEvent(event);
}

void FileListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    // A click on the entry that is already selected is still a selection by the user.
    if (!selectionChangedByPress_ && itemAt(event->position().toPoint()) && hasSelection()) emit Click();
    selectionChangedByPress_ = false;
}

}  // namespace orvanta::app
