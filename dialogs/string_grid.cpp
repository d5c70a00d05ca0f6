#include "dialogs/string_grid.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace orvanta::dialogs {

namespace {

// Shows the whole text of a cell or a header section when the text does not fit its width.
class CutTextToolTips : public QObject {
public:
    CutTextToolTips(QAbstractItemView& view) : QObject(&view), view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        QString text;
        QRect rect;
        auto* table = qobject_cast<QTableView*>(&view_);
        if (watched == view_.viewport()) {
            const QModelIndex index = view_.indexAt(help->pos());
            if (index.isValid()) {
                rect = view_.visualRect(index);
                if (view_.sizeHintForIndex(index).width() > rect.width())
                    text = index.data(Qt::DisplayRole).toString();
            }
        } else if (table && watched == table->horizontalHeader()->viewport()) {
            QHeaderView* header = table->horizontalHeader();
            const int section = header->logicalIndexAt(help->pos());
            if (section >= 0) {
                rect = QRect(header->sectionViewportPosition(section), 0, header->sectionSize(section),
                             header->height());
                if (header->sectionSizeHint(section) > header->sectionSize(section))
                    text = view_.model()->headerData(section, Qt::Horizontal).toString();
            }
        } else {
            return false;
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, static_cast<QWidget*>(watched), rect);
        }
        return true;
    }

private:
    QAbstractItemView& view_;
};

class SideLabels : public QWidget {
public:
    SideLabels(QTableWidget& grid, QLabel* a, int colA, QLabel* b, int colB)
        : grid_(grid), a_(a), b_(b), colA_(colA), colB_(colB)
    {
        a->setParent(this);
        b->setParent(this);
        setFixedHeight(std::max(a->sizeHint().height(), b->sizeHint().height()));
        connect(grid.horizontalHeader(), &QHeaderView::sectionResized, this, &SideLabels::place);
        connect(grid.horizontalScrollBar(), &QScrollBar::valueChanged, this, &SideLabels::place);
        grid.installEventFilter(this);
    }

    QSize sizeHint() const override
    {
        return {a_->sizeHint().width() + b_->sizeHint().width(), height()};
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show)
            place();
        return false;
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place()
    {
        // Column positions in the grid's viewport, turned into this row's coordinates.
        const int origin = grid_.viewport()->mapTo(&grid_, QPoint(0, 0)).x() + grid_.x() - x();
        auto columnX = [&](int col) {
            return col < grid_.columnCount() ? origin + grid_.columnViewportPosition(col) : origin;
        };
        const int xa = std::max(0, columnX(colA_));
        const int xb = std::max(xa + a_->sizeHint().width() + 4, columnX(colB_));
        a_->setGeometry(xa, 0, a_->sizeHint().width(), height());
        b_->setGeometry(xb, 0, b_->sizeHint().width(), height());
    }

    QTableWidget& grid_;
    QLabel* a_;
    QLabel* b_;
    int colA_, colB_;
};

}  // namespace

QWidget* SideLabelRow(QTableWidget& grid, QLabel* a, int colA, QLabel* b, int colB)
{
    return new SideLabels(grid, a, colA, b, colB);
}

void EnableCutTextToolTips(QAbstractItemView& view)
{
    auto* filter = new CutTextToolTips(view);
    view.viewport()->installEventFilter(filter);
    if (auto* table = qobject_cast<QTableView*>(&view)) table->horizontalHeader()->viewport()->installEventFilter(filter);
}

void SetUpStringGrid(QTableWidget& widget, int rowHeight)
{
    QHeaderView* header = widget.horizontalHeader();
    header->hide();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(8);
    widget.verticalHeader()->hide();
    widget.verticalHeader()->setDefaultSectionSize(rowHeight);
    widget.verticalHeader()->setMinimumSectionSize(std::min(rowHeight, 12));
    widget.setEditTriggers(QAbstractItemView::NoEditTriggers);
    widget.setWordWrap(false);
    EnableCutTextToolTips(widget);
}

void FillStringGrid(QTableWidget& widget, const structure::Grid& grid, int fixedRows, int fixedColumns)
{
    // Column widths belong to the grid, not to its contents: keep them across a refill.
    std::vector<int> widths;
    for (int c = 0; c < widget.columnCount(); ++c) widths.push_back(widget.columnWidth(c));
    widget.clearContents();
    widget.setRowCount(static_cast<int>(grid.rowCount()));
    widget.setColumnCount(static_cast<int>(grid.columnCount()));
    const QBrush fixedBrush = widget.palette().brush(QPalette::Button);
    for (std::size_t r = 0; r < grid.rowCount(); ++r)
        for (std::size_t c = 0; c < grid.columnCount(); ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(grid.rows[r][c]));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (static_cast<int>(r) < fixedRows || static_cast<int>(c) < fixedColumns) {
                item->setBackground(fixedBrush);
                item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            }
            widget.setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    const bool header = fixedRows > 0 && grid.rowCount() > 0;
    QStringList labels;
    if (header)
        for (std::size_t c = 0; c < grid.columnCount(); ++c) labels << QString::fromStdString(grid.rows[0][c]);
    for (int c = 0; c < widget.columnCount(); ++c) {
        auto* label = new QTableWidgetItem(c < labels.size() ? labels[c] : QString());
        label->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        widget.setHorizontalHeaderItem(c, label);
    }
    for (int r = 0; r < widget.rowCount(); ++r) widget.setRowHidden(r, header && r == 0);
    widget.horizontalHeader()->setVisible(header);
    for (int c = 0; c < widget.columnCount() && c < static_cast<int>(widths.size()); ++c)
        widget.setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
}

QString CellText(const QTableWidget& widget, int col, int row)
{
    const QTableWidgetItem* item = widget.item(row, col);
    return item ? item->text() : QString();
}

bool HasFixedHeaderRow(const QTableWidget& widget) { return !widget.horizontalHeader()->isHidden(); }

int MaxColumnWidth(const QWidget& widget)
{
    const QScreen* screen = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() / 3 : 400;
}

void FitColumnsToText(QTableWidget& widget, const std::vector<int>& minimumWidths)
{
    widget.ensurePolished();
    const bool header = HasFixedHeaderRow(widget);
    const int cap = MaxColumnWidth(widget);
    for (int c = 0; c < widget.columnCount(); ++c) {
        if (widget.isColumnHidden(c)) continue;
        const int least = c < static_cast<int>(minimumWidths.size()) ? minimumWidths[static_cast<std::size_t>(c)] : 0;
        int w = static_cast<const QAbstractItemView&>(widget).sizeHintForColumn(c);
        if (header) w = std::max(w, widget.horizontalHeader()->sectionSizeHint(c));
        widget.setColumnWidth(c, std::max(least, std::min(w, cap)));
    }
}

QSize GridSizeForContents(const QTableWidget& widget)
{
    const int frame = 2 * widget.frameWidth();
    int width = frame + widget.horizontalHeader()->length();
    if (!widget.verticalHeader()->isHidden()) width += widget.verticalHeader()->sizeHint().width();
    int height = frame + widget.verticalHeader()->length();
    if (!widget.horizontalHeader()->isHidden()) height += widget.horizontalHeader()->sizeHint().height();
    // Room for the vertical scroll bar when the rows do not all fit the grid as it is.
    if (widget.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && height > widget.height())
        width += widget.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &widget);
    return {width, height};
}

namespace {

// The window no larger than its screen's available area and standing on it. Before the window
// manager has framed the window its frame is taken to be the window itself; the move and resize
// events that come with the frame bring it back here (KeepOnScreen).
void FitOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen || window.isMaximized() || window.isFullScreen()) return;
    const QRect area = screen->availableGeometry();
    const QSize decoration = window.frameGeometry().size() - window.size();
    const QSize most = area.size() - decoration;
    if (window.width() > most.width() || window.height() > most.height()) window.resize(window.size().boundedTo(most));
    const QSize outer = window.size() + decoration;
    // pos() of a top-level window is where its frame begins.
    QPoint at = window.pos();
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - outer.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - outer.height())));
    if (at != window.pos()) window.move(at);
}

class KeepsOnScreen : public QObject {
public:
    explicit KeepsOnScreen(QWidget& window) : QObject(&window), window_(window) { window.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &window_) return false;
        switch (event->type()) {
        case QEvent::Show:
            corrections_ = 0;
            [[fallthrough]];
        case QEvent::Resize:
        case QEvent::Move:
            // After the event is through (the window manager's frame and placement arrive as
            // events of their own); a few corrections per showing, so a window manager that
            // insists on its own placement is not fought for ever.
            if (!pending_ && corrections_ < 8) {
                pending_ = true;
                QTimer::singleShot(0, this, [this] {
                    pending_ = false;
                    if (!window_.isVisible()) return;
                    const QRect before = window_.frameGeometry();
                    FitOnScreen(window_);
                    if (window_.frameGeometry() != before) ++corrections_;
                });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget& window_;
    bool pending_ = false;
    int corrections_ = 0;
};

void GrowNow(QWidget& window, const QWidget& grid, QSize needed)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // What the window's frame adds around the client area (known once the window is mapped).
    const QSize decoration = window.frameGeometry().size() - window.size();
    QSize size = window.size();
    const int wantWidth = window.width() - grid.width() + needed.width();
    const int wantHeight = window.height() - grid.height() + needed.height();
    size.setWidth(std::max(size.width(), std::min(wantWidth, area.width() - decoration.width())));
    if (needed.height() > 0)
        size.setHeight(std::max(size.height(), std::min(wantHeight, area.height() - decoration.height())));
    if (size == window.size()) return;
    window.resize(size);
    FitOnScreen(window);
}

// Grows a window that is not on screen yet at its showing, when its layout has placed the grid
// (before that the grid's size means nothing); runs before the window's own show handling.
class GrowOnShow : public QObject {
public:
    GrowOnShow(QWidget& window, const QWidget& grid, std::function<QSize()> needed)
        : QObject(&window), window_(window), grid_(&grid), needed_(std::move(needed))
    {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &window_ && event->type() == QEvent::Show) {
            window_.removeEventFilter(this);
            if (grid_) GrowNow(window_, *grid_, needed_());
            deleteLater();
        }
        return false;
    }

private:
    QWidget& window_;
    QPointer<const QWidget> grid_;
    std::function<QSize()> needed_;
};

}  // namespace

void GrowWindowForGrid(QWidget& window, const QWidget& grid, std::function<QSize()> needed)
{
    // A later request replaces one still waiting for the showing.
    for (QObject* child : window.children())
        if (auto* pending = dynamic_cast<GrowOnShow*>(child)) {
            window.removeEventFilter(pending);
            pending->deleteLater();
        }
    if (window.isVisible()) {
        if (window.layout()) window.layout()->activate();
        GrowNow(window, grid, needed());
    } else {
        new GrowOnShow(window, grid, std::move(needed));
    }
}

}  // namespace orvanta::dialogs

namespace orvanta::dialogs {

void KeepOnScreen(QWidget& window) { new KeepsOnScreen(window); }

void CentreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize outer = window.isVisible() ? window.frameGeometry().size() : window.size();
    window.move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

}  // namespace orvanta::dialogs
