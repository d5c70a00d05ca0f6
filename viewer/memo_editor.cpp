#include "viewer/memo_editor.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvanta::viewer {

MemoEditor::MemoEditor(const QString& title, const QString& text, bool readOnly, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("MemoEditor");
    setWindowTitle(title);
    resize(560, 400);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("memoText");
    edit_->setReadOnly(readOnly);
    edit_->setTabChangesFocus(false);
    // The box shows line breaks as LF; a memo stored with CR LF gets them back on the way out.
    crlf_ = text.contains(QStringLiteral("\r\n"));
    QString shown = text;
    if (crlf_) shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    edit_->setPlainText(shown);
    initial_ = edit_->toPlainText();
    auto* buttons = new QDialogButtonBox(readOnly ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* l = new QVBoxLayout(this);
    l->addWidget(edit_, 1);
    l->addWidget(buttons);
}

bool MemoEditor::changed() const { return !edit_->isReadOnly() && edit_->toPlainText() != initial_; }

QString MemoEditor::text() const
{
    QString t = edit_->toPlainText();
    if (crlf_) t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return t;
}

}  // namespace orvanta::viewer
