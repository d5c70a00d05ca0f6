#include "app/aliases.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

#include "app/dirdlg.h"
#include "dialogs/named.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"

namespace orvanta::app {
namespace {

using dialogs::Named;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Offered in the code page box; any other iconv name may be typed.
const char* const kCodePages[] = {"", "CP437", "CP850", "CP852", "CP857", "CP860", "CP861", "CP863", "CP865",
                                  "CP866", "CP1250", "CP1251", "CP1252", "CP1253", "CP1254", "CP1257"};

}  // namespace

// ---- the list

TfmAliases::TfmAliases(QWidget* parent, const QString& file)
    : QDialog(parent), file_(file.isEmpty() ? engine::EngineConfig::DefaultPath() : file.toStdString())
{
    setObjectName(QStringLiteral("fmAliases"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Aliases"));
    resize(620, 360);

    lblFile = Named(new QLabel(QStringLiteral("Engine configuration: %1").arg(Q(file_))), "lblFile");
    lblFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grdAliases = Named(new QTableWidget(0, 3), "grdAliases");
    grdAliases->setHorizontalHeaderLabels({QStringLiteral("Alias"), QStringLiteral("Directory"), QStringLiteral("Code page")});
    grdAliases->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdAliases->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdAliases->setSelectionMode(QAbstractItemView::SingleSelection);
    grdAliases->verticalHeader()->hide();
    grdAliases->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);

    btnAdd = Named(new QPushButton(QStringLiteral("Add\u2026")), "btnAdd");
    btnEdit = Named(new QPushButton(QStringLiteral("Edit\u2026")), "btnEdit");
    btnRemove = Named(new QPushButton(QStringLiteral("Remove")), "btnRemove");
    btnClose = Named(new QPushButton(QStringLiteral("Close")), "btnClose");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {btnAdd, btnEdit, btnRemove}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto* row = new QHBoxLayout;
    row->addWidget(grdAliases, 1);
    row->addLayout(buttons);
    auto* v = new QVBoxLayout(this);
    v->addWidget(lblFile);
    v->addLayout(row, 1);

    connect(btnAdd, &QPushButton::clicked, this, &TfmAliases::btnAddClick);
    connect(btnEdit, &QPushButton::clicked, this, &TfmAliases::btnEditClick);
    connect(btnRemove, &QPushButton::clicked, this, &TfmAliases::btnRemoveClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(grdAliases, &QTableWidget::cellDoubleClicked, this, &TfmAliases::btnEditClick);
    connect(grdAliases, &QTableWidget::itemSelectionChanged, this, &TfmAliases::updateButtons);
    fill();
}

void TfmAliases::fill(const QString& select)
{
    try {
        config_ = engine::EngineConfig::LoadFile(file_);
    } catch (const std::exception& e) {
        // A malformed file is listed empty; every change is refused with the same message.
        config_ = engine::EngineConfig{};
        dialogs::ShowError(e);
    }
    grdAliases->setRowCount(0);
    int selectRow = -1;
    for (const auto& a : config_.aliases) {
        const int r = grdAliases->rowCount();
        grdAliases->insertRow(r);
        grdAliases->setItem(r, 0, new QTableWidgetItem(Q(a.name)));
        grdAliases->setItem(r, 1, new QTableWidgetItem(Q(a.path)));
        grdAliases->setItem(r, 2, new QTableWidgetItem(Q(a.codePage)));
        if (Q(a.name) == select) selectRow = r;
    }
    grdAliases->resizeColumnToContents(0);
    grdAliases->resizeColumnToContents(2);
    if (selectRow >= 0) grdAliases->selectRow(selectRow);
    updateButtons();
}

const engine::AliasDef* TfmAliases::current() const
{
    const auto rows = grdAliases->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const int r = rows.front().row();
    return r < int(config_.aliases.size()) ? &config_.aliases[std::size_t(r)] : nullptr;
}

void TfmAliases::updateButtons()
{
    const bool selected = current() != nullptr;
    btnEdit->setEnabled(selected);
    btnRemove->setEnabled(selected);
}

void TfmAliases::btnAddClick()
{
    edit(QStringLiteral("Add Alias"), engine::AliasDef{}, [this](const engine::AliasDef& a) { engine::AddAlias(file_, a); });
}

void TfmAliases::btnEditClick()
{
    const engine::AliasDef* a = current();
    if (!a) return;
    const std::string name = a->name;
    edit(QStringLiteral("Edit Alias"), *a,
         [this, name](const engine::AliasDef& changed) { engine::ChangeAlias(file_, name, changed); });
}

void TfmAliases::edit(const QString& caption, const engine::AliasDef& alias, TfmAliasEdit::Apply apply)
{
    TfmAliasEdit editor(this, caption, alias, std::move(apply));
    if (editor.exec() == QDialog::Accepted) fill(Q(editor.alias().name));
}

void TfmAliases::btnRemoveClick()
{
    const engine::AliasDef* a = current();
    if (!a) return;
    const std::string name = a->name;
    if (!dialogs::Confirm(QStringLiteral("Remove the alias %1?").arg(Q(name)))) return;
    try {
        engine::RemoveAlias(file_, name);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
    fill();
}

// ---- one alias

TfmAliasEdit::TfmAliasEdit(QWidget* parent, const QString& caption, const engine::AliasDef& alias, Apply apply)
    : QDialog(parent), apply_(std::move(apply))
{
    setObjectName(QStringLiteral("fmAliasEdit"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(caption);

    edtName = Named(new QLineEdit(Q(alias.name)), "edtName");
    edtDirectory = Named(new QLineEdit(Q(alias.path)), "edtDirectory");
    edtDirectory->setMinimumWidth(320);
    btnBrowse = Named(new QPushButton(QStringLiteral("Browse...")), "btnBrowse");
    CBxCodePage = Named(new QComboBox, "CBxCodePage");
    CBxCodePage->setEditable(true);
    for (const char* cp : kCodePages) CBxCodePage->addItem(QString::fromLatin1(cp));
    CBxCodePage->setCurrentText(Q(alias.codePage));
    CBxCodePage->setToolTip(QStringLiteral("For the tables that store no code page (Paradox 3.x, dBASE without a "
                                           "known language driver); empty: CP437"));

    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(edtDirectory, 1);
    dirRow->addWidget(btnBrowse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Alias"), edtName);
    form->addRow(QStringLiteral("Directory"), dirRow);
    form->addRow(QStringLiteral("Code page"), CBxCodePage);

    btnOK = Named(new QPushButton(QStringLiteral("OK")), "btnOK");
    btnOK->setDefault(true);
    btnCancel = Named(new QPushButton(QStringLiteral("Cancel")), "btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* v = new QVBoxLayout(this);
    v->addLayout(form);
    v->addLayout(buttons);

    connect(btnBrowse, &QPushButton::clicked, this, &TfmAliasEdit::btnBrowseClick);
    connect(btnOK, &QPushButton::clicked, this, &TfmAliasEdit::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

engine::AliasDef TfmAliasEdit::alias() const
{
    engine::AliasDef a;
    a.name = edtName->text().toStdString();
    a.path = edtDirectory->text().toStdString();
    a.codePage = CBxCodePage->currentText().trimmed().toStdString();
    return a;
}

void TfmAliasEdit::btnBrowseClick()
{
    TfmDirDlg picker(this);
    if (!edtDirectory->text().isEmpty()) picker.openDirectory(edtDirectory->text());
    picker.exec();
    if (picker.ChosenDirectory) edtDirectory->setText(*picker.ChosenDirectory);
}

void TfmAliasEdit::btnOKClick()
{
    try {
        apply_(alias());
        accept();
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

}  // namespace orvanta::app
