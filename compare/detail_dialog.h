#pragma once
// What the four detail dialogs share: the inputs, the 4-column detail grid with its header row
// and property-name column, the two side labels, the Close button and the row marking.
#include <QDialog>
#include <QString>
#include <vector>

#include "compare/core/detail_rows.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace orvanta::compare {

class DetailDialog : public QDialog {
    Q_OBJECT
public:
    // Inputs, set by the comparison window before LoadDefinition.
    QString TableName;
    QString DatabaseNameA = QStringLiteral("DB1");
    QString DatabaseNameB = QStringLiteral("DB2");
    QString ItemKey;

    // Reads the item from A (column 1) and B (column 3) and marks the rows. Engine failures
    // leave it as exceptions; the caller then releases the dialog unshown.
    virtual void LoadDefinition() = 0;
    // Marks rows 1 onwards of the grid as the core's MarkRows does, on the widget's cells.
    void MarkRows(const QString& same, const QString& differ);

    QTableWidget* grid = nullptr;
    QLabel* Label8 = nullptr;  // "Database A"
    QLabel* Label2 = nullptr;  // "DataBase B"
    QPushButton* btnClose = nullptr;

public slots:
    void btnCloseClick();

protected:
    // `title` is the dialog's title label, placed above the grid.
    DetailDialog(QWidget* parent, QLabel* title, const std::vector<int>& columnWidths);
    DetailRequest request() const;
    // Copies a loaded result into the title label and the grid, then marks the rows.
    void fillFrom(const DetailResult& result, const char* same, const char* differ);

    QLabel* title_;

private:
    std::vector<int> columnWidths_;
};

}  // namespace orvanta::compare
