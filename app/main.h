#pragma once
// The main window: chooses databases A (DB1) and B (DB2) by alias, typed directory or picked
// directory, lists their table files and starts Show Table, Compare Table and Compare Databases.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/file_list_box.h"
#include "compare/table_compare_opener.h"
#include "engine/access/session.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace orvanta::dialogs {
class TAboutBox;
}

namespace orvanta::app {

class TfmCompMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmCompMain(QWidget* parent = nullptr);
    ~TfmCompMain() override;

    // The about box created at program start; without one, About creates its own on first use.
    void setAboutBox(dialogs::TAboutBox* box);

    // While a database comparison runs: everything that would change a connection or a table
    // list, or start another command, is disabled or refused; Cancel and the Show options stay
    // live. Switching off restores the command buttons' enabling as it stood before.
    void setRunInProgress(bool running);
    bool runInProgress() const { return runInProgress_; }

    // Controls, named as the window's form names them.
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* CBx1 = nullptr;
    QComboBox* CBx2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* btnDirBrowse1 = nullptr;
    QPushButton* btnDir2 = nullptr;
    FileListBox* FLB1 = nullptr;
    FileListBox* flb2 = nullptr;
    QPushButton* btnTabStru = nullptr;
    QPushButton* btnCompareTable = nullptr;
    QPushButton* btnComparison = nullptr;
    QGroupBox* grp = nullptr;
    QCheckBox* chkSame = nullptr;
    QCheckBox* chkUnmatched = nullptr;
    QCheckBox* chkDifferent = nullptr;
    QLabel* lblProgress = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancelComp = nullptr;
    QPushButton* Help = nullptr;
    QPushButton* btnClose = nullptr;
    QMenu* Database = nullptr;
    QAction* Show = nullptr;
    QAction* comparetable = nullptr;
    QAction* comparedatabase = nullptr;
    QAction* SaveSnapshotA = nullptr;  // "Save Snapshot of A…"
    QAction* SaveSnapshotB = nullptr;  // "Save Snapshot of B…"
    QAction* CheckA = nullptr;         // "Check Database A…"
    QAction* CheckB = nullptr;         // "Check Database B…"
    QAction* Aliases = nullptr;        // "Aliases…"
    QMenu* Help1 = nullptr;
    QAction* h1 = nullptr;
    QAction* about = nullptr;

    // Databases A and B of the default session; other windows reach them as "DB1" and "DB2".
    engine::Database DB1{"DB1"};
    engine::Database DB2{"DB2"};
    // Private session, used once at start to list the engine's aliases.
    engine::Session Session;
    // The process's current directory when the window was created; the help file lives here.
    QString StartDirectory;

    // The database comparison run's working state (filled by RunDatabaseComparison).
    std::vector<std::string> OnlyInA;
    std::vector<std::string> OnlyInB;
    std::vector<std::string> InBoth;
    std::vector<std::string> ResultNamesA;
    std::vector<std::string> ResultWords;
    std::vector<std::string> ResultNamesB;
    bool CancelRequested = false;

    // What Show Table and Compare Table open: the table viewer and the table comparison window.
    // Tests put recorders here.
    std::function<bool(QWidget*, const QString& databaseName, const QString& tableName)> OpenTableViewer;
    std::function<void(QWidget*, const QString& tableName, compare::CompareOpener)> OpenTableCompare;

signals:
    // The window was closed by the user or by Close; the program ends with it.
    void mainWindowClosed();

public slots:
    void FormCreate();
    void FormDestroy();
    void CBx1Change();
    void CBx2Change();
    void Edit1Exit();
    void Edit2Exit();
    void btnDirBrowse1Click();
    void btnDir2Click();
    void FLB1Click();
    void flb2Click();
    void FLB1Change();
    void flb2Change();
    void FLB1Enter();
    void flb2Enter();
    void btnTabStruClick();
    void btnCompareTableClick();
    void HelpClick();
    void aboutClick();
    void btnCloseClick();
    // Writes a structure snapshot of side A / B to a file the user chooses.
    void SaveSnapshotAClick();
    void SaveSnapshotBClick();
    // Checks every table of side A / B for damage and offers to repair the selected ones.
    void CheckAClick();
    void CheckBClick();
    // Lists, adds, edits and removes the engine's aliases, then fills both alias boxes again.
    void AliasesClick();

    // Defined in main_comparison.cpp (the database comparison run).
    void btnComparisonClick();
    void btnCancelCompClick();
    void RunDatabaseComparison();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Side {
        QComboBox* aliases;
        QLineEdit* directory;
        FileListBox* list;
        engine::Database& db;
    };
    Side sideA();
    Side sideB();
    void buildForm();
    // Puts the engine's alias names into both alias boxes, each keeping the alias it showed
    // when that is still there.
    void fillAliasBoxes();
    void openByAlias(const Side& side);
    void openByTypedDirectory(const Side& side);
    void openByPickedDirectory(const Side& side);
    // Disconnects and reconnects `db` by driver "STANDARD" with the one line "PATH=" + path.
    void openByDirectory(engine::Database& db, const QString& path);
    // The selected-entry commands and their enabling, shared by both lists.
    void selectionByUser(FileListBox* selected, FileListBox* other);
    void disableTableCommandsWithoutSelection();
    void saveSnapshot(const Side& side, const QString& letter);
    void checkDatabase(const Side& side, const QString& letter);
    // Both table lists read again (FileListBox::reread): when a comparison starts, and after a
    // window that may have changed a side's tables closes.
    void rereadTableLists();

    QPointer<dialogs::TAboutBox> aboutBox_;
    bool runInProgress_ = false;
    bool closeAfterRun_ = false;
    bool destroying_ = false;
    bool savedTabStru_ = false, savedCompareTable_ = false, savedComparison_ = false;
};

}  // namespace orvanta::app
