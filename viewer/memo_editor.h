#pragma once
// A memo's editor window: the whole text in a multi-line box with no length cap of its own,
// tabs kept. The box shows every line break as one; the text comes back with the breaks the memo
// was stored with (CR LF, LF, CR, each line its own), so an edit changes only what the user
// changed. A text the user did not change is never given back as a change.
#include <QDialog>
#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace orvanta::viewer {

class MemoEditor : public QDialog {
    Q_OBJECT
public:
    MemoEditor(const QString& title, const QString& text, bool readOnly, QWidget* parent = nullptr);
    // Whether the user changed the text.
    bool changed() const;
    // The text in the memo's own line breaks.
    QString text() const;
    QPlainTextEdit* editor() const { return edit_; }

private:
    QPlainTextEdit* edit_;
    QString initial_;
    QStringList breaks_;  // the stored text's line breaks, in order
    QString usualBreak_;  // the most frequent of them (LF when none)
};

}  // namespace orvanta::viewer
