#include "viewer/tabstruc.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QProgressDialog>
#include <QScreen>
#include <QVBoxLayout>

#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/check/table_check.h"
#include "engine/snapshot/snapshot.h"
#include "structure/viewer_grids.h"
#include "viewer/data_grid.h"
#include "viewer/memo_editor.h"
#include "viewer/table_data_model.h"
#include "dialogs/eliding_label.h"

namespace orvanta::viewer {

namespace {

// The wait cursor for the length of an action that may take a while (posting, deleting,
// sorting, searching, re-reading a changed table).
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
}  // namespace

TfmDbutil::TfmDbutil(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName("fmDbutil");
    dialogs::KeepOnScreen(*this);
    setWindowTitle("Table ");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(569, 540);
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());

    lblName = new dialogs::ElidingLabel(this);
    lblName->setObjectName("lblName");
    QFont bold = lblName->font();
    bold.setBold(true);
    lblName->setFont(bold);
    lblFieldCount = new QLabel(this);
    lblFieldCount->setObjectName("lblFieldCount");
    lblRecCount = new QLabel(this);
    lblRecCount->setObjectName("lblRecCount");
    Button1 = new QPushButton("Close", this);
    Button1->setObjectName("Button1");
    connect(Button1, &QPushButton::clicked, this, &TfmDbutil::Button1Click);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    auto page = [this](const char* name, const char* caption) {
        auto* w = new QWidget;
        w->setObjectName(name);
        PageControl1->addTab(w, caption);
        return w;
    };
    TabSheet1 = page("TabSheet1", "Fields");
    TabSheet2 = page("TabSheet2", "Indices");
    TabSheet3 = page("TabSheet3", "Data");
    PgRefIntegrity = page("PgRefIntegrity", "Ref. Integrity");
    TbsValidity = page("TbsValidity", "Validity Checks");

    auto grid = [](QWidget* pageWidget, const char* name, int rowHeight) {
        auto* g = new QTableWidget(pageWidget);
        g->setObjectName(name);
        dialogs::SetUpStringGrid(*g, rowHeight);
        auto* l = new QVBoxLayout(pageWidget);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(g);
        return g;
    };
    grdFld = grid(TabSheet1, "grdFld", 20);
    grdIndx = grid(TabSheet2, "grdIndx", 20);
    grdRI = grid(PgRefIntegrity, "grdRI", 20);
    grdVal = grid(TbsValidity, "grdVal", 18);
    grdRI->horizontalHeader()->setSectionsMovable(true);
    grdRI->horizontalHeader()->setDefaultSectionSize(75);
    grdVal->setColumnCount(6);
    grdVal->setRowCount(5);

    lblReadOnly = new QLabel(TabSheet3);
    lblReadOnly->setObjectName("lblReadOnly");
    lblReadOnly->setWordWrap(true);
    lblReadOnly->hide();
    DBGrid1 = new DataGrid(TabSheet3);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setSectionsClickable(true);
    DBGrid1->verticalHeader()->setDefaultSectionSize(20);
    // The record indicator column is there from the start, before any record is current.
    DBGrid1->verticalHeader()->setMinimumWidth(22);
    DBGrid1->installEventFilter(this);
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        QMenu menu;
        bool writable = model_ && model_->readOnlyReason().isEmpty();
        bool editing = model_ && model_->editRow() >= 0;
        QAction* add = menu.addAction("Append record");
        QAction* del = menu.addAction("Delete record");
        QAction* post = menu.addAction("Post");
        QAction* cancel = menu.addAction("Cancel");
        menu.addSeparator();
        QAction* find = menu.addAction("Find...");
        QAction* copy = menu.addAction("Copy");
        QAction* key = menu.addAction("Key order");
        add->setEnabled(writable);
        del->setEnabled(writable && DBGrid1->currentIndex().isValid());
        post->setEnabled(editing);
        cancel->setEnabled(editing);
        key->setEnabled(model_ && model_->sortColumn() >= 0);
        QAction* chosen = menu.exec(DBGrid1->viewport()->mapToGlobal(p));
        if (chosen == add) appendRecord();
        else if (chosen == del) deleteCurrentRecord();
        else if (chosen == post) postRecord();
        else if (chosen == cancel) cancelRecord();
        else if (chosen == find) findInColumn();
        else if (chosen == copy) copyBlock();
        else if (chosen == key) keyOrder();
    });
    connect(DBGrid1, &DataGrid::rowLeft, this, &TfmDbutil::leaveRow);
    DBGrid1->setRowGuard([this](int from, int to) { return postLeaving(from, to); });
    DBGrid1->setEditGuard([this] { return !model_ || model_->mayStartEdit(); });
    connect(DBGrid1, &DataGrid::postRequested, this, [this] { postRecord(); });
    connect(DBGrid1, &DataGrid::cancelRequested, this, &TfmDbutil::cancelRecord);
    connect(DBGrid1, &DataGrid::memoRequested, this, &TfmDbutil::editMemo);
    connect(DBGrid1, &DataGrid::findRequested, this, &TfmDbutil::findInColumn);
    connect(DBGrid1, &DataGrid::copyRequested, this, &TfmDbutil::copyBlock);
    connect(DBGrid1, &DataGrid::appendRequested, this, &TfmDbutil::appendRecord);
    connect(DBGrid1, &DataGrid::deleteRequested, this, &TfmDbutil::deleteCurrentRecord);
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfmDbutil::sortByColumn);
    imgPreview = new QLabel(TabSheet3);
    imgPreview->setObjectName("imgPreview");
    imgPreview->setAlignment(Qt::AlignCenter);
    imgPreview->setMinimumHeight(120);
    imgPreview->hide();
    auto* dataLayout = new QVBoxLayout(TabSheet3);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    dataLayout->addWidget(lblReadOnly);
    dataLayout->addWidget(DBGrid1, 1);
    dataLayout->addWidget(imgPreview);

    changeTimer.setInterval(1000);
    connect(&changeTimer, &QTimer::timeout, this, &TfmDbutil::checkForChanges);

    auto* top = new QVBoxLayout(this);
    auto* labels = new QHBoxLayout;
    labels->addWidget(lblName);
    labels->addStretch();
    labels->addWidget(lblFieldCount);
    labels->addSpacing(16);
    labels->addWidget(lblRecCount);
    top->addLayout(labels);
    top->addWidget(PageControl1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    top->addLayout(buttons);

    PageControl1->setCurrentWidget(PgRefIntegrity);
}

TfmDbutil::~TfmDbutil()
{
    changeTimer.stop();
    DBGrid1->setModel(nullptr);
    delete model_;
    model_ = nullptr;
    // Nothing of the table stays open once its viewer is gone.
    tbl.closeFiles();
    tblOther.closeFiles();
}

void TfmDbutil::FillViewer()
{
    structure::ViewerContent content;
    auto show = [&] {
        lblName->setText(QString::fromStdString(content.name));
        lblFieldCount->setText(QString::fromStdString(content.fieldCountText));
        lblRecCount->setText(QString::fromStdString(content.recordCountText));
        if (content.fields.rowCount()) {
            dialogs::FillStringGrid(*grdFld, content.fields);
            dialogs::FitColumnsToText(*grdFld, {100, 101, 61, 63, 67});
        }
        if (content.indices.rowCount()) {
            dialogs::FillStringGrid(*grdIndx, content.indices);
            dialogs::FitColumnsToText(*grdIndx, {180, 180, 180});
        }
        if (content.refIntegrity.rowCount()) {
            dialogs::FillStringGrid(*grdRI, content.refIntegrity, 1, 1);
            dialogs::FitColumnsToText(*grdRI, {80, 75, 75, 75, 75, 75, 75});
        }
        if (content.validity.rowCount()) {
            dialogs::FillStringGrid(*grdVal, content.validity, 1, 1);
            dialogs::FitColumnsToText(*grdVal, {64, 79, 65, 71, 74, 64});
        }
        if (tbl.active() && !model_) attachData();
        // Wide enough for the widest structure grid, within the screen.
        if (auto* shown = PageControl1->currentWidget()->findChild<QTableWidget*>())
            dialogs::GrowWindowForGrid(*this, *shown, [this] {
                QSize needed(0, 0);
                for (QTableWidget* g : {grdFld, grdIndx, grdRI, grdVal})
                    needed.setWidth(std::max(needed.width(), dialogs::GridSizeForContents(*g).width()));
                return needed;
            });
    };
    try {
        structure::FillViewerGrids(DatabaseName.toStdString(), TableName.toStdString(), tbl, tblOther, content);
    } catch (...) {
        show();
        throw;
    }
    show();
    dialogs::ShowNotices(content.notices);
}

void TfmDbutil::attachData()
{
    model_ = new TableDataModel(tbl, nullptr);
    DBGrid1->setModel(model_);
    QList<int> memos;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (model_->fieldType(c) == engine::FieldType::Memo || model_->fieldType(c) == engine::FieldType::FmtMemo)
            memos << c;
    DBGrid1->setMemoColumns(memos);
    // The indicator follows the grid's cursor as it is once the move is over: a handler of the
    // same move may have put the cursor back (a refused post).
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        const QModelIndex cur = DBGrid1->currentIndex();
        model_->setCurrentRow(cur.row());
        showPreview(cur);
    });
    connect(model_, &TableDataModel::recordCountChanged, this, [this](std::uint64_t n) {
        lblRecCount->setText("Number of Records: " + QString::number(n));
    });
    // Queued: the model that reports it is replaced.
    connect(model_, &TableDataModel::structureChanged, this, &TfmDbutil::reloadStructure, Qt::QueuedConnection);
    // A reset (after a post, a delete, a refresh) keeps the cursor where it was.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        QModelIndex cur = DBGrid1->currentIndex();
        savedRow_ = cur.isValid() ? cur.row() : -1;
        savedColumn_ = cur.isValid() ? cur.column() : 0;
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (savedRow_ >= 0) setCurrentRow(savedRow_, savedColumn_);
    });
    // A program that started on the table since it was opened makes it read-only from then on.
    auto showReadOnly = [this] {
        QString text = "Read-only: " + model_->readOnlyReason();
        // Damage has a remedy: say where it is.
        if (engine::check::IsDamageReason(model_->readOnlyReason().toStdString()))
            text += QStringLiteral(". Database > Check Database A\u2026 or B\u2026 in the main window lists what is "
                                   "damaged, and its Repair\u2026 rebuilds what the records determine.");
        lblReadOnly->setText(text);
        lblReadOnly->show();
        DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    };
    connect(model_, &TableDataModel::readOnlyChanged, this, showReadOnly);
    if (engine::IsSnapshotTable(tbl.file())) {
        lblReadOnly->setText(QStringLiteral("The snapshot holds no data: it keeps the table's structure only."));
        lblReadOnly->show();
        DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    } else if (!model_->readOnlyReason().isEmpty()) {
        showReadOnly();
    } else {
        DBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    }
    if (model_->rowCount() > 0) setCurrentRow(0, 0);
    changeTimer.start();
}

void TfmDbutil::setCurrentRow(int row, int column)
{
    if (!model_) return;
    const int rows = model_->rowCount();
    if (rows == 0) return;
    row = std::clamp(row, 0, rows - 1);
    column = std::clamp(column, 0, std::max(0, model_->columnCount() - 1));
    moving_ = true;
    DBGrid1->setCurrentIndex(model_->index(row, column));
    moving_ = false;
    DBGrid1->scrollTo(model_->index(row, column));
}

int TfmDbutil::postLeaving(int from, int to)
{
    if (!model_ || model_->editRow() != from) return to;
    if (model_->appending() && !model_->modified()) {
        model_->cancel();  // an appended row the user never touched is no record
        return std::min(to, model_->rowCount() - 1);
    }
    // The row the user goes to, followed by its record if the post moves rows about.
    engine::Record target;
    try {
        if (to >= 0 && to < model_->rowCount() && to != model_->editRow()) target = model_->rowValues(to);
    } catch (const std::exception&) {
    }
    bool ok;
    {
        BusyCursor busy;
        ok = model_->post();
    }
    if (!ok) return model_->editRow() >= 0 ? -1 : std::min(to, model_->rowCount() - 1);
    int row = to;
    if (!target.empty() && tbl.keyed() && model_->sortColumn() < 0) {
        try {
            if (auto at = tbl.findKey(target)) row = static_cast<int>(*at);
        } catch (const std::exception&) {
        }
    }
    return std::min(row, model_->rowCount() - 1);
}

void TfmDbutil::leaveRow(int from, int to)
{
    // Moves of the user's were already settled by the grid's row guard; this handles the rest
    // (the cursor set by the program, a row selected in the header).
    if (moving_ || !model_ || model_->editRow() != from) return;
    const int column = DBGrid1->currentIndex().column();
    const int row = postLeaving(from, to);
    // Refused: the row stays in edit and the cursor on it.
    setCurrentRow(row >= 0 ? row : model_->editRow(), column);
}

bool TfmDbutil::postRecord()
{
    if (!model_ || model_->editRow() < 0) return true;
    const int column = std::max(0, DBGrid1->currentIndex().column());
    bool ok;
    {
        BusyCursor busy;
        ok = model_->post(true);
    }
    if (ok) {
        if (model_->postedRow() >= 0) setCurrentRow(model_->postedRow(), column);
        else setCurrentRow(DBGrid1->currentIndex().row(), column);
    } else if (model_->editRow() >= 0) {
        setCurrentRow(model_->editRow(), column);
    }
    return ok;
}

void TfmDbutil::cancelRecord()
{
    if (!model_ || model_->editRow() < 0) return;
    const int column = std::max(0, DBGrid1->currentIndex().column());
    const int row = model_->editRow();
    model_->cancel();
    setCurrentRow(std::min(row, model_->rowCount() - 1), column);
}

void TfmDbutil::appendRecord()
{
    if (!model_ || !model_->readOnlyReason().isEmpty()) return;
    int row;
    {
        BusyCursor busy;
        row = model_->appendRow();
    }
    if (row < 0) return;
    int column = 0;
    for (int c = 0; c < model_->columnCount(); ++c)
        if (model_->flags(model_->index(row, c)) & Qt::ItemIsEditable) {
            column = c;
            break;
        }
    setCurrentRow(row, column);
}

void TfmDbutil::deleteCurrentRecord()
{
    if (!model_ || !model_->readOnlyReason().isEmpty()) return;
    QModelIndex cur = DBGrid1->currentIndex();
    if (!cur.isValid()) return;
    if (model_->appending() && cur.row() == model_->editRow()) {
        cancelRecord();  // the new row was never a record
        return;
    }
    if (!model_->mayStartEdit()) return;  // before asking: the table may have become read-only
    if (!dialogs::Confirm("Delete record?")) return;
    BusyCursor busy;
    model_->deleteRecord(cur.row());
    setCurrentRow(cur.row(), cur.column());
}

void TfmDbutil::editMemo(const QModelIndex& index)
{
    if (!model_ || !index.isValid()) return;
    const bool writable = (model_->flags(index) & Qt::ItemIsEditable) != 0;
    const QString title = model_->headerData(index.column(), Qt::Horizontal, Qt::DisplayRole).toString();
    MemoEditor dlg(title, model_->data(index, Qt::EditRole).toString(), !writable, this);
    if (dlg.exec() != QDialog::Accepted || !dlg.changed()) return;
    model_->setData(index, dlg.text(), Qt::EditRole);
}

bool TfmDbutil::findNext(const QString& text)
{
    if (!model_) return false;
    QModelIndex cur = DBGrid1->currentIndex();
    const int column = cur.isValid() ? cur.column() : 0;
    const int from = cur.isValid() ? cur.row() : -1;
    BusyCursor busy;
    QProgressDialog progress("Searching...", "Cancel", 0, model_->rowCount(), this);
    progress.setMinimumDuration(200);
    progress.setWindowModality(Qt::WindowModal);
    int found = model_->find(column, from, text, [&](std::uint64_t looked) {
        progress.setValue(static_cast<int>(std::min<std::uint64_t>(looked, static_cast<std::uint64_t>(progress.maximum()))));
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    });
    progress.reset();
    if (found < 0) return false;
    setCurrentRow(found, column);
    return true;
}

void TfmDbutil::findInColumn()
{
    if (!model_) return;
    bool ok = false;
    static QString last;
    QString text = QInputDialog::getText(this, "Find", "Find in this column:", QLineEdit::Normal, last, &ok);
    if (!ok || text.isEmpty()) return;
    last = text;
    if (!findNext(text)) dialogs::ShowNotice("\"" + text + "\" was not found.");
}

void TfmDbutil::copyBlock()
{
    if (!model_) return;
    QModelIndexList sel = DBGrid1->selectionModel()->selectedIndexes();
    if (sel.isEmpty() && DBGrid1->currentIndex().isValid()) sel << DBGrid1->currentIndex();
    if (sel.isEmpty()) return;
    int top = sel[0].row(), bottom = top, left = sel[0].column(), right = left;
    for (const auto& i : sel) {
        top = std::min(top, i.row());
        bottom = std::max(bottom, i.row());
        left = std::min(left, i.column());
        right = std::max(right, i.column());
    }
    BusyCursor busy;
    QGuiApplication::clipboard()->setText(model_->blockText(top, left, bottom, right));
}

void TfmDbutil::sortByColumn(int column)
{
    if (!model_) return;
    if (model_->editRow() >= 0 && !postRecord()) return;
    const int current = model_->sortColumn();
    const Qt::SortOrder order = model_->sortOrder();
    {
        BusyCursor busy;
        if (current != column) model_->sortBy(column, Qt::AscendingOrder);
        else if (order == Qt::AscendingOrder) model_->sortBy(column, Qt::DescendingOrder);
        else model_->sortBy(-1, Qt::AscendingOrder);
    }
    QHeaderView* h = DBGrid1->horizontalHeader();
    h->setSortIndicatorShown(model_->sortColumn() >= 0);
    if (model_->sortColumn() >= 0) h->setSortIndicator(model_->sortColumn(), model_->sortOrder());
}

void TfmDbutil::keyOrder()
{
    if (!model_ || model_->sortColumn() < 0) return;
    if (model_->editRow() >= 0 && !postRecord()) return;
    BusyCursor busy;
    model_->sortBy(-1, Qt::AscendingOrder);
    DBGrid1->horizontalHeader()->setSortIndicatorShown(false);
}

void TfmDbutil::reloadStructure()
{
    const int page = PageControl1->currentIndex();
    const QModelIndex cur = DBGrid1->currentIndex();
    changeTimer.stop();
    DBGrid1->setModel(nullptr);
    delete model_;
    model_ = nullptr;
    lblReadOnly->hide();
    showPreview({});
    DBGrid1->horizontalHeader()->setSortIndicatorShown(false);
    try {
        FillViewer();
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
    PageControl1->setCurrentIndex(page);
    if (model_ && cur.isValid()) setCurrentRow(cur.row(), cur.column());
    dialogs::ShowNotice("The structure of " + TableName +
                        " was changed by another program. The viewer shows the table as it is now.");
}

void TfmDbutil::checkForChanges()
{
    // Never under an open cell editor: what the user is typing stays.
    if (!model_ || DBGrid1->editing()) return;
    model_->refreshIfChanged();
}

void TfmDbutil::showPreview(const QModelIndex& index)
{
    if (!model_ || !index.isValid() || model_->fieldType(index.column()) != engine::FieldType::Graphic) {
        imgPreview->clear();
        imgPreview->hide();
        return;
    }
    QImage img;
    QByteArray bytes = model_->blobBytes(index);
    if (!bytes.isEmpty() && img.loadFromData(bytes)) {
        QPixmap pm = QPixmap::fromImage(img);
        if (pm.height() > 240 || pm.width() > 480) pm = pm.scaled(480, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        imgPreview->setPixmap(pm);
    } else {
        imgPreview->setText(bytes.isEmpty() ? "(no picture)" : "(picture in a form that cannot be shown)");
    }
    imgPreview->show();
}

bool TfmDbutil::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DBGrid1 && event->type() == QEvent::FocusIn) checkForChanges();
    return QWidget::eventFilter(watched, event);
}

void TfmDbutil::Button1Click() { close(); }

void TfmDbutil::closeEvent(QCloseEvent* e)
{
    // A row still in edit is posted first; when it is refused the user chooses to stay.
    if (model_ && model_->modified() && !postRecord() && model_->modified() &&
        !dialogs::Confirm("The record could not be saved. Close and discard its changes?")) {
        e->ignore();
        return;
    }
    // Closing frees the window (WA_DeleteOnClose) with its table objects, which closes the tables.
    e->accept();
}

}  // namespace orvanta::viewer
