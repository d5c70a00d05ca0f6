#pragma once
// The directory picker: a drive selector (the mounted volumes) and a directory list that shows
// the open directory's path from the root down, then its subdirectories and its structure
// snapshot files (*.json), which can be chosen in place of a directory.
#include <QDialog>
#include <QString>
#include <optional>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace orvanta::app {

class TfmDirDlg : public QDialog {
    Q_OBJECT
public:
    // `startDirectory` is where the picker goes when the process's current directory is gone and
    // no parent of it is left either (the main window passes its StartDirectory).
    explicit TfmDirDlg(QWidget* parent = nullptr, const QString& startDirectory = QString());

    // The directory open when OK was pressed, or the snapshot file highlighted then (or double
    // clicked); none after Cancel, Escape or the close box.
    std::optional<QString> ChosenDirectory;

    // The directory the list is open on.
    const QString& directory() const { return directory_; }
    // Opens `dir` in the list (and its volume in the drive selector). A directory that is gone
    // opens its nearest existing parent instead; one that cannot be entered or read is reported
    // (error box) and the list stays where it was. Returns whether `dir` itself was opened.
    bool openDirectory(const QString& dir);

    QComboBox* DriveComboBox1 = nullptr;
    QListWidget* DirectoryListBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

public slots:
    void FormCreate();
    void DriveComboBox1Change();
    void Button1Click();
    void Button2Click();

private:
    void fillDirectoryList();
    void selectDriveOf(const QString& dir);

    QString directory_;
    QString startDirectory_;
};

// `dir`, or its nearest parent that exists as a directory; empty when none does.
QString NearestExistingDirectory(const QString& dir);
// The process's current directory, also when it was deleted (then the path it had).
QString CurrentDirectoryPath();

// Mount points to offer as drives, "/" first, then the others in name order.
QStringList MountedVolumes();

}  // namespace orvanta::app
