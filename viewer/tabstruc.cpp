#include "viewer/tabstruc.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/snapshot.h"
#include "structure/viewer_grids.h"
#include "viewer/table_data_model.h"

namespace orvanta::viewer {


TfmDbutil::TfmDbutil(QWidget* owner) : QWidget(owner, Qt::Window)
{
    setObjectName("fmDbutil");
    setWindowTitle("Table ");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(569, 540);
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());

    lblName = new QLabel(this);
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
    DBGrid1 = new QTableView(TabSheet3);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->verticalHeader()->setDefaultSectionSize(20);
    DBGrid1->installEventFilter(this);
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        QMenu menu;
        QAction* add = menu.addAction("Append record");
        QAction* del = menu.addAction("Delete record");
        bool writable = model_ && model_->readOnlyReason().isEmpty();
        add->setEnabled(writable);
        del->setEnabled(writable && DBGrid1->currentIndex().isValid());
        QAction* chosen = menu.exec(DBGrid1->viewport()->mapToGlobal(p));
        if (chosen == add) appendRecord();
        else if (chosen == del) deleteCurrentRecord();
    });
    auto* dataLayout = new QVBoxLayout(TabSheet3);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    dataLayout->addWidget(lblReadOnly);
    dataLayout->addWidget(DBGrid1);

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
    DBGrid1->setModel(nullptr);
    delete model_;
    model_ = nullptr;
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
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur) { model_->setCurrentRow(cur.row()); });
    if (engine::IsSnapshotTable(tbl.file())) {
        lblReadOnly->setText(QStringLiteral("The snapshot holds no data: it keeps the table's structure only."));
        lblReadOnly->show();
        DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    } else if (!model_->readOnlyReason().isEmpty()) {
        lblReadOnly->setText("Read-only: " + model_->readOnlyReason());
        lblReadOnly->show();
        DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    } else {
        DBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    }
}

void TfmDbutil::appendRecord()
{
    if (!model_ || !model_->readOnlyReason().isEmpty()) return;
    if (model_->appendRecord()) {
        // The new record goes where its key puts it; show the end of an unkeyed table.
        DBGrid1->scrollToBottom();
    }
}

void TfmDbutil::deleteCurrentRecord()
{
    if (!model_ || !model_->readOnlyReason().isEmpty()) return;
    QModelIndex cur = DBGrid1->currentIndex();
    if (!cur.isValid()) return;
    if (!dialogs::Confirm("Delete record?")) return;
    model_->deleteRecord(cur.row());
}

bool TfmDbutil::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DBGrid1 && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Delete && (k->modifiers() & Qt::ControlModifier)) {
            deleteCurrentRecord();
            return true;
        }
        if (k->key() == Qt::Key_Insert) {
            appendRecord();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfmDbutil::Button1Click() { close(); }

void TfmDbutil::closeEvent(QCloseEvent* e)
{
    // Closing frees the window (WA_DeleteOnClose) with its table objects, which closes the tables.
    e->accept();
}

}  // namespace orvanta::viewer
