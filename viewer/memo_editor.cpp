#include "viewer/memo_editor.h"

#include <QDialogButtonBox>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/string_grid.h"

namespace orvanta::viewer {

MemoEditor::MemoEditor(const QString& title, const QString& text, bool readOnly, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("MemoEditor");
    dialogs::KeepOnScreen(*this);
    setWindowTitle(title);
    resize(560, 400);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("memoText");
    edit_->setReadOnly(readOnly);
    edit_->setTabChangesFocus(false);
    // The box turns CR LF, CR and the Unicode line separator into LF: remember which was where.
    QMap<QString, int> counts;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString br;
        if (text[i] == '\r') br = i + 1 < text.size() && text[i + 1] == '\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
        else if (text[i] == '\n' || text[i] == QChar(0x2028) || text[i] == QChar(0x2029)) br = text[i];
        if (br.isEmpty()) continue;
        breaks_ << br;
        ++counts[br];
        i += br.size() - 1;
    }
    usualBreak_ = QStringLiteral("\n");
    int best = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > best) {
            best = it.value();
            usualBreak_ = it.key();
        }
    edit_->setPlainText(text);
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
    const QString t = edit_->toPlainText();
    QString out;
    out.reserve(t.size() + breaks_.size());
    int line = 0;
    for (QChar c : t) {
        if (c != '\n') {
            out += c;
            continue;
        }
        out += line < breaks_.size() ? breaks_[line] : usualBreak_;
        ++line;
    }
    return out;
}

}  // namespace orvanta::viewer
