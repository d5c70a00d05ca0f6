#include "compare/indxdefn.h"

#include <QLabel>

#include "dialogs/eliding_label.h"

namespace orvanta::compare {

TfmIndexDefn::TfmIndexDefn(QWidget* parent)
    : DetailDialog(parent, new dialogs::ElidingLabel(QStringLiteral("Index")), {118, 116, 71, 100})
{
    lblIndexName = title_;
    setObjectName(QStringLiteral("fmIndexDefn"));
    lblIndexName->setObjectName(QStringLiteral("lblIndexName"));
    QFont font = lblIndexName->font();
    font.setPixelSize(19);
    lblIndexName->setFont(font);
    setWindowTitle(QStringLiteral("Index Definitions"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    resize(435, 241);
}

void TfmIndexDefn::LoadDefinition()
{
    fillFrom(LoadIndexDetail(request(), tbl), kIndexSameWord, kIndexDifferWord);
}

}  // namespace orvanta::compare
