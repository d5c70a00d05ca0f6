#include "compare/fldgrd.h"

#include <QLabel>

#include "dialogs/eliding_label.h"
#include "dialogs/string_grid.h"
#include "engine/access/table.h"

namespace orvanta::compare {

namespace {

QLabel* TitleLabel(const char* name, const QString& text, int pixelSize, bool bold)
{
    auto* label = new dialogs::ElidingLabel(text);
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
    dialogs::CentreOnScreen(*this);
}

void TfmFieldDefn::LoadDefinition()
{
    // A table object of its own for this fill only: the dialog holds nothing open while shown.
    engine::Table tbl;
    fillFrom(LoadFieldDetail(request(), tbl), kDetailSameWord, kDetailDifferWord);
}

void TfmFieldDefn::showEvent(QShowEvent* event)
{
    // In the middle of the screen at the size it opens with (grown for its grid by then).
    dialogs::CentreOnScreen(*this);
    DetailDialog::showEvent(event);
}

}  // namespace orvanta::compare
