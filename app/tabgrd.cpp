#include "app/tabgrd.h"

#include <algorithm>
#include <set>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "compare/report_saver.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"

namespace orvanta::app {

namespace {

QLabel* SideLabel(const QString& text, const char* color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
    return label;
}

const std::vector<int> kColumnWidths = {141, 78, 135};

}  // namespace

TfmTables::TfmTables(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("fmTables"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Result of Comparing Tables"));
    resize(383, 562);

    lblTables = new QLabel(QStringLiteral("Tables"), this);
    lblTables->setObjectName(QStringLiteral("lblTables"));
    QFont big = lblTables->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    lblTables->setFont(big);
    lblTables->setStyleSheet(QStringLiteral("color: black;"));
    lblTables->setAlignment(Qt::AlignHCenter);
    lblDatabaseA = SideLabel(QStringLiteral("Database A"), "red", this);
    lblDatabaseA->setObjectName(QStringLiteral("lblDatabaseA"));
    lblDatabaseB = SideLabel(QStringLiteral("DataBase B"), "yellow", this);
    lblDatabaseB->setObjectName(QStringLiteral("lblDatabaseB"));

    grid = new QTableWidget(this);
    grid->setObjectName(QStringLiteral("grid"));
    dialogs::SetUpStringGrid(*grid, 20);
    grid->setColumnCount(3);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setShowGrid(true);
    for (int c = 0; c < 3; ++c) grid->setColumnWidth(c, kColumnWidths[static_cast<std::size_t>(c)]);
    grid->viewport()->installEventFilter(this);
    // A double-click on the fixed header row acts on the current row, as anywhere in the grid.
    connect(grid->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this, &TfmTables::btnCompareClick);
    // Keyboard moves must not land on the header row either.
    connect(grid, &QTableWidget::currentCellChanged, this, [this](int row, int col, int previousRow, int) {
        if (row == 0 && previousRow > 0) grid->setCurrentCell(previousRow, col);
    });

    btnCompare = new QPushButton(QStringLiteral("Details"), this);
    btnCompare->setObjectName(QStringLiteral("btnCompare"));
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnCompare, &QPushButton::clicked, this, &TfmTables::btnCompareClick);
    connect(btnClose, &QPushButton::clicked, this, &TfmTables::btnCloseClick);
    btnSaveReport = new QPushButton(QStringLiteral("Save Report\u2026"), this);
    btnSaveReport->setObjectName(QStringLiteral("btnSaveReport"));
    connect(btnSaveReport, &QPushButton::clicked, this, &TfmTables::btnSaveReportClick);

    btnMakeBLikeA = new QPushButton(QStringLiteral("Make B like A\u2026"), this);
    btnMakeBLikeA->setObjectName(QStringLiteral("btnMakeBLikeA"));
    connect(btnMakeBLikeA, &QPushButton::clicked, this, &TfmTables::btnMakeBLikeAClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnSaveReport);
    buttons->addWidget(btnMakeBLikeA);
    buttons->addStretch();
    buttons->addWidget(btnCompare);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTables);
    layout->addWidget(dialogs::SideLabelRow(*grid, lblDatabaseA, 0, lblDatabaseB, 2));
    layout->addWidget(grid, 1);
    layout->addLayout(buttons);
}

void TfmTables::setResults(const structure::Grid& cells)
{
    dialogs::FillStringGrid(*grid, cells);
    if (grid->rowCount() > 1) grid->setCurrentCell(1, 0);
    // The designed widths are minimums: every name and word shows whole; the window grows to
    // fit them, within the screen.
    dialogs::FitColumnsToText(*grid, kColumnWidths);
    dialogs::GrowWindowForGrid(*this, *grid, [this] { return QSize(dialogs::GridSizeForContents(*grid).width(), 0); });
}

void TfmTables::btnSaveReportClick()
{
    compare::SaveReport(this, QStringLiteral("comparison.html"), [this] {
        return compare::BuildDatabaseReport(comparison_, compare::DescribeConnection("DB1"),
                                            compare::DescribeConnection("DB2"), "DB1", "DB2");
    });
}

void TfmTables::btnMakeBLikeAClick()
{
    std::vector<std::string> tables;
    for (const QModelIndex& index : grid->selectionModel()->selectedRows()) {
        const int row = index.row();
        if (row < 1) continue;
        const QString nameA = dialogs::CellText(*grid, 0, row).trimmed();
        const QString word = dialogs::CellText(*grid, 1, row);
        const bool onlyInA = word == QLatin1String(compare::kWordNoMatch) && dialogs::CellText(*grid, 2, row).trimmed().isEmpty();
        if (!nameA.isEmpty() && (word == QLatin1String(compare::kWordDiffer) || onlyInA)) tables.push_back(nameA.toStdString());
    }
    // None selected: every table of A, those the comparison finds the same left out unless their
    // plan has work (the comparison does not look at the order of the fields, for one).
    std::set<std::string> sameByComparison;
    if (tables.empty()) {
        for (std::size_t r = 0; r < comparison_.resultCount(); ++r) {
            if (comparison_.resultWords[r] == compare::kWordNoMatch) continue;
            tables.push_back(comparison_.resultNamesA[r]);
            if (comparison_.resultWords[r] == compare::kWordSame) sameByComparison.insert(comparison_.resultNamesA[r]);
        }
        tables.insert(tables.end(), comparison_.onlyInA.begin(), comparison_.onlyInA.end());
    }
    if (tables.empty()) {
        dialogs::ShowNotice(QStringLiteral("Every table of A is the same in B"));
        return;
    }
    if (compare::MakeBLikeA(this, tables, "DB1", "DB2", confirmSync, sameByComparison)) {
        syncedB = true;
        accept();
    }
}

void TfmTables::btnCompareClick()
{
    const int row = grid->currentRow();
    if (row < 1) return;
    const QString nameA = dialogs::CellText(*grid, 0, row);
    if (nameA.isEmpty()) return;
    // A one-sided row holds the ten-blank filler on its missing side, so it never passes.
    if (nameA != dialogs::CellText(*grid, 2, row)) {
        dialogs::ShowNotice(QStringLiteral("No matching table"));
        return;
    }
    OpenTableCompare(this, nameA, compare::CompareOpener::ResultsWindow);
}

void TfmTables::btnCloseClick() { close(); }

bool TfmTables::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grid->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int row = grid->rowAt(mouse->position().toPoint().y());
        // The header row never becomes the current row; a double-click on it still acts on the
        // current row, as one anywhere else in the grid does.
        if (event->type() == QEvent::MouseButtonDblClick) {
            if (row > 0) grid->setCurrentCell(row, std::max(0, grid->columnAt(mouse->position().toPoint().x())));
            btnCompareClick();
            return true;
        }
        if (row == 0) return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace orvanta::app
