#include "compare/strudif.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "compare/RIgrd.h"
#include "compare/VKgrd.h"
#include "compare/datadif.h"
#include "compare/fldgrd.h"
#include "compare/indxdefn.h"
#include "compare/report_saver.h"
#include "compare/sync_dialog.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "dialogs/eliding_label.h"

namespace orvanta::compare {

namespace {

// A string grid whose first row is fixed while it has item rows under it: the fixed row never
// becomes the current row, and a double-click anywhere (the fixed row included) acts on the
// current row after the click has moved it.
class ComparisonGridWidget : public QTableWidget {
public:
    explicit ComparisonGridWidget(QWidget* parent) : QTableWidget(parent)
    {
        connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int col, int previousRow, int) {
            if (row >= 0 && row < fixedRows) {
                const QSignalBlocker block(this);
                setCurrentCell(previousRow >= fixedRows ? previousRow : fixedRows, col);
            }
        });
    }
    int fixedRows = 1;
    std::function<void()> onDoubleClick;
    // A double-click on the fixed header row acts on the current row, as anywhere in the grid.
    void connectHeader()
    {
        connect(horizontalHeader(), &QHeaderView::sectionDoubleClicked, this, [this] {
            if (onDoubleClick) onDoubleClick();
        });
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        QTableWidget::mouseDoubleClickEvent(event);
        if (onDoubleClick) onDoubleClick();
    }
};

QWidget* Page(QTableWidget* grid, QPushButton* details)
{
    auto* page = new QWidget;
    auto* labelA = new QLabel(QStringLiteral("Database A"));
    labelA->setStyleSheet(QStringLiteral("font-weight: bold; color: red;"));
    auto* labelB = new QLabel(QStringLiteral("DataBase B"));
    labelB->setStyleSheet(QStringLiteral("font-weight: bold; color: #c8c800;"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(details);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(dialogs::SideLabelRow(*grid, labelA, 0, labelB, 2));
    layout->addWidget(grid, 1);
    layout->addLayout(buttons);
    return page;
}

QPushButton* Button(const QString& text, const char* name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

const std::vector<int> kColumnWidths = {150, 80, 150};

}  // namespace

TfmTableCompare::TfmTableCompare(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmTableCompare"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Table Comparison"));
    resize(416, 526);
    move(217, 163);

    QFont big = font();
    big.setPixelSize(19);
    auto* tableLabel = new QLabel(QStringLiteral("Table"));
    tableLabel->setFont(big);
    tblName = new dialogs::ElidingLabel;
    tblName->setObjectName(QStringLiteral("tblName"));
    tblName->setFont(big);

    auto makeGrid = [this](const char* name) {
        auto* g = new ComparisonGridWidget(this);
        g->setObjectName(QString::fromLatin1(name));
        dialogs::SetUpStringGrid(*g, 18);
        g->setSelectionBehavior(QAbstractItemView::SelectRows);
        g->setSelectionMode(QAbstractItemView::SingleSelection);
        g->connectHeader();
        return g;
    };
    grid = makeGrid("grid");
    grdIC = makeGrid("grdIC");
    grdRI = makeGrid("grdRI");
    grdVk = makeGrid("grdVk");
    btnCompare = Button(QStringLiteral("Details"), "btnCompare");
    CompareIndex = Button(QStringLiteral("Details"), "CompareIndex");
    btnRIDet = Button(QStringLiteral("Details"), "btnRIDet");
    btnVKDet = Button(QStringLiteral("Details"), "btnVKDet");
    btnClose = Button(QStringLiteral("Close"), "btnClose");
    btnCompareData = Button(QStringLiteral("Compare Data"), "btnCompareData");
    btnSaveReport = Button(QStringLiteral("Save Report\u2026"), "btnSaveReport");
    btnMakeBLikeA = Button(QStringLiteral("Make B like A\u2026"), "btnMakeBLikeA");

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    tabFields = Page(grid, btnCompare);
    TabIndices = Page(grdIC, CompareIndex);
    tbsRefInt = Page(grdRI, btnRIDet);
    tbsValChk = Page(grdVk, btnVKDet);
    tabFields->setObjectName(QStringLiteral("tabFields"));
    TabIndices->setObjectName(QStringLiteral("TabIndices"));
    tbsRefInt->setObjectName(QStringLiteral("tbsRefInt"));
    tbsValChk->setObjectName(QStringLiteral("tbsValChk"));
    PageControl1->addTab(tabFields, QString::fromLatin1(PageName(Category::Fields)));
    PageControl1->addTab(TabIndices, QString::fromLatin1(PageName(Category::Indices)));
    PageControl1->addTab(tbsRefInt, QString::fromLatin1(PageName(Category::RefIntegrity)));
    PageControl1->addTab(tbsValChk, QString::fromLatin1(PageName(Category::ValidityChecks)));

    ProgressBar = new QProgressBar;
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);

    auto* top = new QHBoxLayout;
    top->addWidget(tableLabel);
    top->addWidget(tblName, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ProgressBar, 1);
    bottom->addWidget(btnCompareData);
    bottom->addWidget(btnSaveReport);
    bottom->addWidget(btnMakeBLikeA);
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(bottom);

    connect(btnCompare, &QPushButton::clicked, this, &TfmTableCompare::btnCompareClick);
    connect(CompareIndex, &QPushButton::clicked, this, &TfmTableCompare::CompareIndexClick);
    connect(btnRIDet, &QPushButton::clicked, this, &TfmTableCompare::btnRIDetClick);
    connect(btnVKDet, &QPushButton::clicked, this, &TfmTableCompare::btnVKDetClick);
    connect(btnClose, &QPushButton::clicked, this, &TfmTableCompare::btnCloseClick);
    connect(btnCompareData, &QPushButton::clicked, this, &TfmTableCompare::btnCompareDataClick);
    connect(btnSaveReport, &QPushButton::clicked, this, &TfmTableCompare::btnSaveReportClick);
    connect(btnMakeBLikeA, &QPushButton::clicked, this, &TfmTableCompare::btnMakeBLikeAClick);
    static_cast<ComparisonGridWidget*>(grid)->onDoubleClick = [this] { btnCompareClick(); };
    static_cast<ComparisonGridWidget*>(grdIC)->onDoubleClick = [this] { CompareIndexClick(); };
    static_cast<ComparisonGridWidget*>(grdRI)->onDoubleClick = [this] { btnRIDetClick(); };
    static_cast<ComparisonGridWidget*>(grdVk)->onDoubleClick = [this] { btnVKDetClick(); };

    showDetail = [](DetailDialog& dialog) { dialog.exec(); };
    confirmSync = [](SyncPreviewDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
}

TfmTableCompare::~TfmTableCompare() = default;

SideLists TfmTableCompare::CollectSideLists(const QString& databaseName)
{
    return compare::CollectSideLists(databaseName.toStdString(), TableName.toStdString(), tbl);
}

void TfmTableCompare::PrepareGrid(QTableWidget& widget)
{
    auto& g = static_cast<ComparisonGridWidget&>(widget);
    g.fixedRows = 1;
    dialogs::FillStringGrid(g, PrepareComparisonGrid(aliasA_.toStdString(), aliasB_.toStdString()), 1);
    dialogs::FitColumnsToText(g, kColumnWidths);
    g.repaint();
}

void TfmTableCompare::FillComparisonGrid(QTableWidget& widget, Category category, const KeyedItems& a,
                                         const KeyedItems& b)
{
    auto& g = static_cast<ComparisonGridWidget&>(widget);
    g.fixedRows = HeaderStaysFixed(category, a) ? 1 : 0;
    const QSignalBlocker block(&g);
    structure::Grid cells = PrepareComparisonGrid(aliasA_.toStdString(), aliasB_.toStdString());
    compare::FillComparisonGrid(cells, category, a, b, [&g](const structure::Grid& now) {
        // Only a window shown during the run has anything to paint.
        if (!g.isVisible()) return;
        dialogs::FillStringGrid(g, now, g.fixedRows);
        g.repaint();
    });
    dialogs::FillStringGrid(g, cells, g.fixedRows);
    g.setColumnCount(static_cast<int>(kVisibleColumns));  // the signature columns go
    // The widths are minimums: every column shows its longest text whole.
    dialogs::FitColumnsToText(g, kColumnWidths);
    g.setCurrentCell(g.fixedRows, 0);
    g.repaint();
}

void TfmTableCompare::Advance()
{
    ProgressBar->setValue(ProgressBar->value() + 20);
}

void TfmTableCompare::RunComparison()
{
    struct Running {
        TfmTableCompare& w;
        explicit Running(TfmTableCompare& window) : w(window)
        {
            w.running_ = true;
            w.btnClose->setEnabled(false);
        }
        ~Running()
        {
            w.running_ = false;
            w.btnClose->setEnabled(true);
        }
    } running(*this);
    // A side chosen as a directory has no alias, so its header cell stays empty.
    aliasA_ = QString::fromStdString(AliasNameOf(DatabaseNameA.toStdString()));
    aliasB_ = QString::fromStdString(AliasNameOf(DatabaseNameB.toStdString()));

    PageControl1->setCurrentWidget(tabFields);
    PrepareGrid(*grid);
    tblName->setText(TableName);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->show();

    Advance();
    const SideLists a = CollectSideLists(DatabaseNameA);
    Advance();
    QApplication::processEvents();
    const SideLists b = CollectSideLists(DatabaseNameB);
    Advance();
    QApplication::processEvents();
    FillComparisonGrid(*grid, Category::Fields, a.fields, b.fields);
    PageControl1->setCurrentWidget(TabIndices);
    Advance();
    QApplication::processEvents();
    PrepareGrid(*grdIC);
    FillComparisonGrid(*grdIC, Category::Indices, a.indices, b.indices);
    PrepareGrid(*grdVk);
    FillComparisonGrid(*grdVk, Category::ValidityChecks, a.valChecks, b.valChecks);
    PrepareGrid(*grdRI);
    FillComparisonGrid(*grdRI, Category::RefIntegrity, a.refInts, b.refInts);
    PageControl1->setCurrentWidget(tabFields);
    ProgressBar->hide();  // at 80 of 100: the last step never advances it
    // Wide enough for the widest grid's columns, within the screen.
    dialogs::GrowWindowForGrid(*this, *grid, [this] {
        QSize needed(0, 0);
        for (QTableWidget* g : {grid, grdIC, grdRI, grdVk})
            needed.setWidth(std::max(needed.width(), dialogs::GridSizeForContents(*g).width()));
        return needed;
    });
    std::vector<std::string> notices = a.notices;
    notices.insert(notices.end(), b.notices.begin(), b.notices.end());
    dialogs::ShowNotices(notices);
}

void TfmTableCompare::OpenDetails(Category category, QTableWidget& widget, DetailDialog& dialog)
{
    dialog.TableName = TableName;
    dialog.DatabaseNameA = DatabaseNameA;
    dialog.DatabaseNameB = DatabaseNameB;
    const auto& g = static_cast<const ComparisonGridWidget&>(widget);
    const int row = std::max(g.currentRow(), g.fixedRows);
    const QString keyA = dialogs::CellText(widget, static_cast<int>(kColKeyA), row);
    const QString keyB = dialogs::CellText(widget, static_cast<int>(kColKeyB), row);
    if (keyA != keyB) {
        dialogs::ShowNotice(QString::fromLatin1(NoMatchMessage(category)));
        return;
    }
    dialog.ItemKey = keyA;
    try {
        dialog.LoadDefinition();
        showDetail(dialog);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

void TfmTableCompare::btnCompareClick()
{
    TfmFieldDefn dialog(this);
    OpenDetails(Category::Fields, *grid, dialog);
}

void TfmTableCompare::CompareIndexClick()
{
    TfmIndexDefn dialog(this);
    OpenDetails(Category::Indices, *grdIC, dialog);
}

void TfmTableCompare::btnRIDetClick()
{
    TfmRIDef dialog(this);
    OpenDetails(Category::RefIntegrity, *grdRI, dialog);
}

void TfmTableCompare::btnVKDetClick()
{
    TfmVKDef dialog(this);
    OpenDetails(Category::ValidityChecks, *grdVk, dialog);
}

void TfmTableCompare::btnCloseClick() { close(); }

void TfmTableCompare::btnCompareDataClick()
{
    OpenDataComparison(this, TableName, DatabaseNameA, DatabaseNameB);
}

void TfmTableCompare::btnSaveReportClick()
{
    if (TableName.isEmpty()) return;
    const std::string table = TableName.toStdString(), a = DatabaseNameA.toStdString(), b = DatabaseNameB.toStdString();
    SaveReport(this, TableName + QStringLiteral(".html"),
               [&] { return BuildTableReport(table, DescribeConnection(a), DescribeConnection(b), a, b); });
}

void TfmTableCompare::btnMakeBLikeAClick()
{
    if (TableName.isEmpty() || running_) return;
    // The window keeps B's copy open; the sync replaces its files.
    tbl.close();
    if (!MakeBLikeA(this, {TableName.toStdString()}, DatabaseNameA.toStdString(), DatabaseNameB.toStdString(),
                    confirmSync))
        return;
    try {
        RunComparison();
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

void TfmTableCompare::reject()
{
    if (!running_) QDialog::reject();
}

void TfmTableCompare::closeEvent(QCloseEvent* event)
{
    if (running_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace orvanta::compare
