#pragma once
// A memo's editor window: the whole text in a multi-line box with no length cap of its own,
// tabs and line breaks kept. The text comes back with the line breaks the memo was stored with
// (CR LF or LF), so an edit changes only what the user changed.
#include <QDialog>
#include <QString>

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
    bool crlf_ = false;
};

}  // namespace orvanta::viewer
