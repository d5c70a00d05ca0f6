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
    explicit TfmDirDlg(QWidget* parent = nullptr);

    // The directory open when OK was pressed, or the snapshot file highlighted then (or double
    // clicked); none after Cancel, Escape or the close box.
    std::optional<QString> ChosenDirectory;

    // The directory the list is open on.
    const QString& directory() const { return directory_; }
    // Opens `dir` in the list (and its volume in the drive selector).
    void openDirectory(const QString& dir);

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
};

// Mount points to offer as drives, "/" first, then the others in name order.
QStringList MountedVolumes();

}  // namespace orvanta::app
