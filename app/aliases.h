#pragma once
// The aliases of the engine configuration, listed and changed in a window (Database > "Aliases…"):
// add, edit and remove, each written to the configuration file at once with its other lines kept.
#include <QDialog>
#include <QString>
#include <functional>

#include "engine/access/config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orvanta::app {

// One alias's name, directory and code page, for Add and Edit. OK hands the values to `apply`,
// which writes them and throws on refusal: the message is shown and the dialog stays open.
class TfmAliasEdit : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(const engine::AliasDef&)>;
    TfmAliasEdit(QWidget* parent, const QString& caption, const engine::AliasDef& alias, Apply apply);

    engine::AliasDef alias() const;

    QLineEdit* edtName = nullptr;
    QLineEdit* edtDirectory = nullptr;
    QPushButton* btnBrowse = nullptr;
    QComboBox* CBxCodePage = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    void btnBrowseClick();
    void btnOKClick();

private:
    Apply apply_;
};

class TfmAliases : public QDialog {
    Q_OBJECT
public:
    // `file`: the configuration file (the user's, EngineConfig::DefaultPath(), by default).
    explicit TfmAliases(QWidget* parent = nullptr, const QString& file = QString());

    QLabel* lblFile = nullptr;
    QTableWidget* grdAliases = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnRemove = nullptr;
    QPushButton* btnClose = nullptr;

public slots:
    void btnAddClick();
    void btnEditClick();
    void btnRemoveClick();

private:
    // Reads the file again and lists its aliases; `select` (when found) becomes the current row.
    void fill(const QString& select = QString());
    const engine::AliasDef* current() const;
    // Opens the editor on `alias`; what OK writes is listed and selected.
    void edit(const QString& caption, const engine::AliasDef& alias, TfmAliasEdit::Apply apply);
    void updateButtons();

    std::string file_;
    engine::EngineConfig config_;
};

}  // namespace orvanta::app
