#pragma once
// The referential integrity detail dialog: one constraint of one table in A and B.
#include "compare/detail_dialog.h"
#include "engine/access/table.h"

namespace orvanta::compare {

class TfmRIDef : public DetailDialog {
    Q_OBJECT
public:
    explicit TfmRIDef(QWidget* parent = nullptr);
    void LoadDefinition() override;

    QLabel* Label1;         // "Ref Int Name:", then the constraint's name
    engine::Table tbl;      // stays open on B's copy until the dialog is released
    engine::Table tblOther; // the constraint's other table, closed once named
};

}  // namespace orvanta::compare
