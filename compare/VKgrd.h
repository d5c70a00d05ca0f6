#pragma once
// The validity check detail dialog: the check of one field of one table in A and B.
#include "compare/detail_dialog.h"
#include "engine/access/table.h"

namespace orvanta::compare {

class TfmVKDef : public DetailDialog {
    Q_OBJECT
public:
    explicit TfmVKDef(QWidget* parent = nullptr);
    void LoadDefinition() override;

    QLabel* Label1;     // "Field Name:", then the field's name
    engine::Table tbl;  // stays open on B's copy until the dialog is released
};

}  // namespace orvanta::compare
