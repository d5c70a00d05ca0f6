#include "compare/fldgrd.h"

#include <QLabel>

#include "engine/table.h"

namespace orvanta::compare {

namespace {

QLabel* TitleLabel(const char* name, const QString& text, int pixelSize, bool bold)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

}  // namespace

TfmFieldDefn::TfmFieldDefn(QWidget* parent)
    : DetailDialog(parent, TitleLabel("lblFieldName", QStringLiteral("Field"), 19, false),
                   {118, 116, 71, 100})
{
    lblFieldName = title_;
    setObjectName(QStringLiteral("fmFieldDefn"));
    setWindowTitle(QStringLiteral("Field Definitions"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(448, 263);
}

void TfmFieldDefn::LoadDefinition()
{
    // A table object of its own for this fill only: the dialog holds nothing open while shown.
    engine::Table tbl;
    fillFrom(LoadFieldDetail(request(), tbl), kDetailSameWord, kDetailDifferWord);
}

}  // namespace orvanta::compare
