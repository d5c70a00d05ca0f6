#pragma once
// The index detail dialog: one index of one table in A and B, property by property.
#include "compare/detail_dialog.h"
#include "engine/access/table.h"

namespace orvanta::compare {

class TfmIndexDefn : public DetailDialog {
    Q_OBJECT
public:
    explicit TfmIndexDefn(QWidget* parent = nullptr);
    void LoadDefinition() override;

    QLabel* lblIndexName;  // "Index", then the key, or "Primary Index"
    engine::Table tbl;     // stays open on B's copy until the dialog is released
};

}  // namespace orvanta::compare
