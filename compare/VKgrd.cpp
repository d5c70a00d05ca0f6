#include "compare/VKgrd.h"

#include <QLabel>

#include "dialogs/eliding_label.h"

namespace orvanta::compare {

TfmVKDef::TfmVKDef(QWidget* parent)
    : DetailDialog(parent, new dialogs::ElidingLabel(QStringLiteral("Field Name:")), {118, 123, 71, 120})
{
    Label1 = title_;
    setObjectName(QStringLiteral("fmVKDef"));
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont font = Label1->font();
    font.setPixelSize(16);
    font.setBold(true);
    Label1->setFont(font);
    // Caption kept exactly as users know it, spelling included.
    setWindowTitle(QStringLiteral("Validity Check Definiton"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    resize(449, 262);
}

void TfmVKDef::LoadDefinition()
{
    fillFrom(LoadValCheckDetail(request(), tbl), kDetailSameWord, kDetailDifferWord);
}

}  // namespace orvanta::compare
