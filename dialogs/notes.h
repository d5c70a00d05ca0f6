#pragma once
// The help viewer: the help file notes.rtf of the start directory, read-only, read afresh on every
// opening.
#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

namespace orvanta::dialogs {

class TfmNotes : public QDialog {
    Q_OBJECT
public:
    // `startDirectory`: where the program was started (the main window's StartDirectory).
    explicit TfmNotes(const QString& startDirectory, QWidget* parent = nullptr);

    QTextEdit* RichEdit1 = nullptr;
    QPushButton* Button1 = nullptr;

    // The help file's path.
    static QString NotesPath(const QString& startDirectory);

public slots:
    void Button1Click();

private:
    void FormCreate();

    QString startDirectory_;
};

}  // namespace orvanta::dialogs
