#pragma once
// The help viewer: the help file notes.rtf of the start directory (else the copy installed with the
// program), read-only, read afresh on every opening.
#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

namespace orvanta::dialogs {

class TfmNotes : public QDialog {
    Q_OBJECT
public:
    // `startDirectory`: where the program was started (the main window's StartDirectory).
    // `programDirectory`: where the running program lies (empty: do not look beside it).
    explicit TfmNotes(const QString& startDirectory, QWidget* parent = nullptr,
                      const QString& programDirectory = ProgramDirectory());

    QTextEdit* RichEdit1 = nullptr;
    QPushButton* Button1 = nullptr;

    // The help file's path: notes.rtf in the start directory when it is there, else the one
    // installed with the program (share/orvanta/ of the prefix the program lies in, found from
    // the program's own directory, so a prefix moved as a whole still works) when that is there,
    // else the start directory's (whose absence the viewer reports).
    static QString NotesPath(const QString& startDirectory, const QString& programDirectory);
    // The running program's directory (symbolic links resolved).
    static QString ProgramDirectory();

public slots:
    void Button1Click();

private:
    void FormCreate();

    QString startDirectory_;
    QString programDirectory_;
};

}  // namespace orvanta::dialogs
