#pragma once
// The field detail dialog: one field of one table in A and B, property by property.
#include "compare/detail_dialog.h"

namespace orvanta::compare {

class TfmFieldDefn : public DetailDialog {
    Q_OBJECT
public:
    explicit TfmFieldDefn(QWidget* parent = nullptr);
    void LoadDefinition() override;

    QLabel* lblFieldName;  // "Field", then the field's key

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace orvanta::compare
