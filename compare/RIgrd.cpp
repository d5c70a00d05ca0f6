#include "compare/RIgrd.h"

#include <QLabel>

#include "dialogs/eliding_label.h"

namespace orvanta::compare {

TfmRIDef::TfmRIDef(QWidget* parent)
    : DetailDialog(parent, new dialogs::ElidingLabel(QStringLiteral("Ref Int Name:")), {118, 116, 71, 100})
{
    Label1 = title_;
    setObjectName(QStringLiteral("fmRIDef"));
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont font = Label1->font();
    font.setPixelSize(16);
    font.setBold(true);
    Label1->setFont(font);
    setWindowTitle(QStringLiteral("Referential Integrity Definitions"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(469, 265);
}

void TfmRIDef::LoadDefinition()
{
    fillFrom(LoadRefIntDetail(request(), tbl, tblOther), kDetailSameWord, kDetailDifferWord);
}

}  // namespace orvanta::compare
