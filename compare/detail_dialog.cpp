#include "compare/detail_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialogs/string_grid.h"

namespace orvanta::compare {

namespace {

QLabel* SideLabel(const QString& text, const char* colour, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(colour)));
    return label;
}

}  // namespace

DetailDialog::DetailDialog(QWidget* parent, QLabel* title, const std::vector<int>& columnWidths)
    : QDialog(parent), title_(title), columnWidths_(columnWidths)
{
    dialogs::KeepOnScreen(*this);
    grid = new QTableWidget(this);
    grid->setObjectName(QStringLiteral("grid"));
    dialogs::SetUpStringGrid(*grid, 16);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setColumnCount(static_cast<int>(kDetailColumns));
    for (std::size_t c = 0; c < columnWidths.size(); ++c) grid->setColumnWidth(static_cast<int>(c), columnWidths[c]);

    Label8 = SideLabel(QStringLiteral("Database A"), "red", "Label8");
    Label2 = SideLabel(QStringLiteral("DataBase B"), "#c8c800", "Label2");
    btnClose = new QPushButton(QStringLiteral("Close"));
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, &DetailDialog::btnCloseClick);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(dialogs::SideLabelRow(*grid, Label8, 1, Label2, 3));
    layout->addWidget(grid, 1);
    layout->addLayout(bottom);
}

void DetailDialog::btnCloseClick() { close(); }

DetailRequest DetailDialog::request() const
{
    return {TableName.toStdString(), DatabaseNameA.toStdString(), DatabaseNameB.toStdString(), ItemKey.toStdString()};
}

void DetailDialog::fillFrom(const DetailResult& result, const char* same, const char* differ)
{
    title_->setText(QString::fromStdString(result.title));
    dialogs::FillStringGrid(*grid, result.grid, 1, 1);
    MarkRows(QString::fromLatin1(same), QString::fromLatin1(differ));
    // The designed widths are minimums: long values (option texts, dumps) show whole, and the
    // dialog grows to show the whole grid, within the screen.
    dialogs::FitColumnsToText(*grid, columnWidths_);
    dialogs::GrowWindowForGrid(*this, *grid, [this] { return dialogs::GridSizeForContents(*grid); });
}

void DetailDialog::MarkRows(const QString& same, const QString& differ)
{
    structure::Grid cells;
    cells.resize(static_cast<std::size_t>(grid->rowCount()), kDetailColumns);
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < static_cast<int>(kDetailColumns); ++c)
            cells.cell(c, r) = dialogs::CellText(*grid, c, r).toStdString();
    compare::MarkRows(cells, same.toStdString(), differ.toStdString());
    for (int r = 1; r < grid->rowCount(); ++r) {
        const QString word = QString::fromStdString(cells.cell(kDetailColWord, r));
        if (QTableWidgetItem* item = grid->item(r, static_cast<int>(kDetailColWord))) {
            item->setText(word);
        } else {
            auto* made = new QTableWidgetItem(word);
            made->setFlags(made->flags() & ~Qt::ItemIsEditable);
            grid->setItem(r, static_cast<int>(kDetailColWord), made);
        }
    }
}

}  // namespace orvanta::compare
