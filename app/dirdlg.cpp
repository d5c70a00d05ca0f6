#include "app/dirdlg.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <QVBoxLayout>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "structure/text_compare.h"

namespace orvanta::app {
namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kSnapshotRole = Qt::UserRole + 1;  // true for a snapshot file entry

bool IsUnder(const QString& dir, const QString& mount)
{
    if (mount == QLatin1String("/")) return dir.startsWith(QLatin1Char('/'));
    return dir == mount || dir.startsWith(mount + QLatin1Char('/'));
}

}  // namespace

QStringList MountedVolumes()
{
    QStringList out;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        if (!v.isValid() || !v.isReady()) continue;
        const QString root = v.rootPath();
        if (!out.contains(root)) out << root;
    }
    out.removeAll(QStringLiteral("/"));
    out.sort();
    out.prepend(QStringLiteral("/"));
    return out;
}

QString NearestExistingDirectory(const QString& dir)
{
    if (dir.isEmpty()) return QString();
    QString d = QDir::cleanPath(dir);
    for (;;) {
        if (QFileInfo(d).isDir()) return d;
        const QString up = QFileInfo(d).path();
        if (up == d || up.isEmpty() || up == QLatin1String(".")) return QString();
        d = up;
    }
}

QString CurrentDirectoryPath()
{
    const QString cwd = QDir::currentPath();
    if (!cwd.isEmpty() && QFileInfo(cwd).isDir()) return cwd;
    // A deleted current directory has no path of its own any more; the kernel still knows it.
    QString gone = QFile::symLinkTarget(QStringLiteral("/proc/self/cwd"));
    const QString mark = QStringLiteral(" (deleted)");
    if (gone.endsWith(mark)) gone.chop(mark.size());
    return gone;
}

TfmDirDlg::TfmDirDlg(QWidget* parent, const QString& startDirectory)
    : QDialog(parent), startDirectory_(startDirectory)
{
    setObjectName(QStringLiteral("fmDirDlg"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Select Directory"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A fixed client area, centred on the screen.
    setFixedSize(299, 250);
    dialogs::CentreOnScreen(*this);

    DriveComboBox1 = new QComboBox(this);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    DriveComboBox1->addItems(MountedVolumes());
    DirectoryListBox1 = new QListWidget(this);
    DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* v = new QVBoxLayout(this);
    v->addWidget(DriveComboBox1);
    v->addWidget(DirectoryListBox1, 1);
    v->addLayout(buttons);

    connect(DriveComboBox1, &QComboBox::activated, this, &TfmDirDlg::DriveComboBox1Change);
    // A directory opens; a snapshot file is chosen, as OK does with it highlighted.
    connect(DirectoryListBox1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item->data(kSnapshotRole).toBool())
            Button1Click();
        else
            openDirectory(item->data(kPathRole).toString());
    });
    connect(Button1, &QPushButton::clicked, this, &TfmDirDlg::Button1Click);
    // Escape and the close box reject the dialog as Cancel does; ChosenDirectory stays none.
    connect(Button2, &QPushButton::clicked, this, &TfmDirDlg::Button2Click);

    FormCreate();
}

void TfmDirDlg::FormCreate()
{
    ChosenDirectory.reset();
    // The current directory, else (deleted) its nearest existing parent, else the start directory.
    QString dir = NearestExistingDirectory(CurrentDirectoryPath());
    if (dir.isEmpty()) dir = NearestExistingDirectory(startDirectory_);
    if (dir.isEmpty()) dir = QStringLiteral("/");
    openDirectory(dir);
}

bool TfmDirDlg::openDirectory(const QString& dir)
{
    const QString absolute = QDir::isAbsolutePath(dir) ? QDir::cleanPath(dir)
                                                        : QDir::cleanPath(QDir(directory_).absoluteFilePath(dir));
    const QByteArray native = QFile::encodeName(absolute);
    if (!QFileInfo(absolute).isDir()) {
        // Gone since it was listed: go to what is left of its path, so the picker can go on.
        const QString parent = NearestExistingDirectory(absolute);
        if (!parent.isEmpty() && parent != absolute) openDirectory(parent);
        dialogs::ShowError(QStringLiteral("Directory does not exist: %1").arg(absolute));
        return false;
    }
    if (::faccessat(AT_FDCWD, native.constData(), X_OK, AT_EACCESS) != 0) {
        const int err = errno;
        dialogs::ShowError(QStringLiteral("Cannot open the directory %1: %2")
                               .arg(absolute, QString::fromLocal8Bit(std::strerror(err))));
        return false;
    }
    if (DIR* d = ::opendir(native.constData())) {
        ::closedir(d);
    } else {
        const int err = errno;
        dialogs::ShowError(QStringLiteral("Cannot read the directory %1: %2")
                               .arg(absolute, QString::fromLocal8Bit(std::strerror(err))));
        return false;
    }
    directory_ = absolute;
    selectDriveOf(directory_);
    fillDirectoryList();
    return true;
}

void TfmDirDlg::selectDriveOf(const QString& dir)
{
    // The volume is the longest mount point the directory lies under.
    int best = 0;
    for (int i = 0; i < DriveComboBox1->count(); ++i) {
        const QString m = DriveComboBox1->itemText(i);
        if (IsUnder(dir, m) && m.size() > DriveComboBox1->itemText(best).size()) best = i;
    }
    const QSignalBlocker block(DriveComboBox1);
    DriveComboBox1->setCurrentIndex(best);
}

void TfmDirDlg::fillDirectoryList()
{
    DirectoryListBox1->clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirIcon);

    // The path from the root down, one indented entry per level, then the subdirectories.
    QStringList parts = directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QStringLiteral("/");
    int depth = 0;
    auto add = [&](const QString& text, const QString& full, const QIcon& icon, int indent) {
        auto* item = new QListWidgetItem(icon, QString(indent * 2, QLatin1Char(' ')) + text, DirectoryListBox1);
        item->setData(kPathRole, full);
        return item;
    };
    QListWidgetItem* current = add(QStringLiteral("/"), path, openIcon, depth);
    for (const QString& part : parts) {
        path = path == QLatin1String("/") ? path + part : path + QLatin1Char('/') + part;
        current = add(part, path, openIcon, ++depth);
    }
    // The subdirectories in the user's alphabetical order, letter case ignored.
    std::vector<std::string> names;
    for (const QString& s : QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
        names.push_back(QFile::encodeName(s).toStdString());
    structure::SortTextList(names);
    for (const std::string& n : names) {
        const QString s = QFile::decodeName(QByteArray::fromStdString(n));
        add(s, QDir(directory_).filePath(s), closedIcon, depth + 1);
    }
    // Structure snapshots stand for databases too: they follow the subdirectories.
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    const QStringList snapshots = QDir(directory_).entryList({QStringLiteral("*.json"), QStringLiteral("*.JSON")},
                                                             QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& s : snapshots) add(s, QDir(directory_).filePath(s), fileIcon, depth + 1)->setData(kSnapshotRole, true);
    DirectoryListBox1->setCurrentItem(current);
}

void TfmDirDlg::DriveComboBox1Change()
{
    // A volume has no current directory of its own here: keep the process's current directory
    // when it lies on the chosen volume, else start at the volume's root.
    const QString mount = DriveComboBox1->currentText();
    const QString cwd = QDir::currentPath();
    QString target = mount;
    int deepest = 0;
    for (int i = 0; i < DriveComboBox1->count(); ++i) {
        const QString m = DriveComboBox1->itemText(i);
        if (IsUnder(cwd, m) && m.size() >= DriveComboBox1->itemText(deepest).size()) deepest = i;
    }
    if (DriveComboBox1->itemText(deepest) == mount) target = cwd;
    openDirectory(target);
}

void TfmDirDlg::Button1Click()
{
    // A highlighted snapshot file is the choice; otherwise the open directory, whatever entry is
    // highlighted.
    const QListWidgetItem* item = DirectoryListBox1->currentItem();
    if (item && item->data(kSnapshotRole).toBool()) {
        ChosenDirectory = item->data(kPathRole).toString();
        accept();
        return;
    }
    // Never hand back a directory that is gone: the picker moves to what is left and stays open.
    if (directory_.isEmpty() || !QFileInfo(directory_).isDir()) {
        openDirectory(directory_.isEmpty() ? QStringLiteral("/") : directory_);
        return;
    }
    ChosenDirectory = directory_;
    accept();
}

void TfmDirDlg::Button2Click()
{
    ChosenDirectory.reset();
    reject();
}

}  // namespace orvanta::app
