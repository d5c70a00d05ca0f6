#pragma once
// A list of the table files of one directory, with the notifications the main window's enabling
// rules are written against: Click for a selection made by the user, Change after a re-read or a
// user selection that moved the selected entry, Enter when the list receives the focus. Changes
// made by the program itself (selectSilently, clearSelectionSilently) notify nobody.
#include <QListWidget>
#include <QString>
#include <string>
#include <vector>

namespace orvanta::app {

class FileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit FileListBox(QWidget* parent = nullptr);

    static QString mask() { return QStringLiteral("*.db;*.dbf"); }

    // The directory shown; empty before the first one.
    const QString& directory() const { return directory_; }
    // Shows `dir` (relative to the process's current directory) and makes it the current
    // directory. A structure snapshot file shows the tables it holds, and its directory becomes
    // the current one. A new directory starts with no selection, at the top, and Change follows. A
    // directory the list already shows is not read again: its entries and selection stay and no
    // Change follows (reread() refreshes it). Throws EngineError (NotFound) for a directory that
    // does not exist.
    void setDirectory(const QString& dir);
    // Reads the directory shown again, so that the list never keeps a stale listing (a table made
    // or removed since, by this program or another): the selection and the scroll position stay
    // where their names are still listed, else the list has no selection and starts at the top.
    // Change follows only when the entries changed.
    void reread();

    // The entries as the directory stores them (the bytes the engine opens them by).
    const std::vector<std::string>& entries() const { return names_; }
    bool hasEntries() const { return count() > 0; }
    bool hasSelection() const;
    int selectedRow() const;
    QString selectedName() const;  // empty without a selection

    void selectSilently(int row);
    void clearSelectionSilently();

signals:
    void Click();
    void Change();
    void Enter();
    void DoubleClick();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void userSelectionChanged();
    // Fills the list with `names` without notifying anybody.
    void fill(const std::vector<std::string>& names);

    QString directory_;
    std::vector<std::string> names_;
    bool silent_ = false;
    bool selectionChangedByPress_ = false;
};

}  // namespace orvanta::app
