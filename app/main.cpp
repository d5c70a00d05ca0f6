#include "app/main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QProgressDialog>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/aliases.h"
#include "app/check_window.h"
#include "app/dirdlg.h"
#include "compare/core/database_compare.h"
#include "compare/table_compare_opener.h"
#include "dialogs/about.h"
#include "dialogs/named.h"
#include "dialogs/notes.h"
#include "dialogs/notifier.h"
#include "dialogs/save_file.h"
#include "engine/snapshot/snapshot.h"
#include "structure/snapshot_writer.h"
#include "viewer/viewer_opener.h"
#include "dialogs/string_grid.h"

namespace orvanta::app {
namespace {

using dialogs::Named;

// Drop-down lists that open as a list of at most their maximum visible entries. Some styles open a
// non-editable combo box as a menu as tall as the screen allows, ignoring that maximum.
class ListPopupStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_ComboBox_Popup) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* AliasBoxStyle()
{
    static QPointer<ListPopupStyle> style;
    if (!style) {
        style = new ListPopupStyle;
        style->setParent(qApp);
    }
    return style;
}

QLabel* SideTitle(const char* name, const QString& text, const char* colour)
{
    auto* label = Named(new QLabel(text), name);
    QFont f = label->font();
    f.setBold(true);
    f.setPixelSize(19);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

}  // namespace

TfmCompMain::TfmCompMain(QWidget* parent)
    : QMainWindow(parent), OpenTableViewer(viewer::ShowTable), OpenTableCompare(compare::CompareTable)
{
    buildForm();
    FormCreate();
}

TfmCompMain::~TfmCompMain()
{
    // Focus moves while child widgets are torn down; no handler may run on a half-destroyed window.
    destroying_ = true;
    Edit1->removeEventFilter(this);
    Edit2->removeEventFilter(this);
    FormDestroy();
}

void TfmCompMain::buildForm()
{
    setObjectName(QStringLiteral("fmCompMain"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Orvanta: Database Comparison Utility"));
    resize(703, 600);

    auto* central = new QWidget(this);
    setCentralWidget(central);

    auto makePanel = [](const char* name, QLabel* title, const QString& aliasCaption, QComboBox*& aliases,
                        QLineEdit*& edit, const char* editName, QPushButton*& browse, const char* browseName,
                        FileListBox*& list, const char* listName, const char* comboName) {
        auto* panel = Named(new QFrame, name);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        auto* v = new QVBoxLayout(panel);
        v->addWidget(title);
        v->addWidget(new QLabel(aliasCaption));
        aliases = Named(new QComboBox, comboName);
        aliases->setEditable(false);
        aliases->setMaxVisibleItems(12);
        aliases->setStyle(AliasBoxStyle());
        v->addWidget(aliases);
        v->addWidget(new QLabel(QStringLiteral("Directory ")));
        auto* row = new QHBoxLayout;
        edit = Named(new QLineEdit, editName);
        browse = Named(new QPushButton(QStringLiteral("Browse...")), browseName);
        row->addWidget(edit, 1);
        row->addWidget(browse);
        v->addLayout(row);
        v->addWidget(new QLabel(QStringLiteral("Tables")));
        list = Named(new FileListBox, listName);
        v->addWidget(list, 1);
        return panel;
    };
    Label3 = SideTitle("Label3", QStringLiteral("Database A"), "red");
    Label4 = SideTitle("Label4", QStringLiteral("Database B"), "yellow");
    Panel1 = makePanel("Panel1", Label3, QStringLiteral("Alias"), CBx1, Edit1, "Edit1", btnDirBrowse1,
                       "btnDirBrowse1", FLB1, "FLB1", "CBx1");
    Panel2 = makePanel("Panel2", Label4, QStringLiteral("Alias "), CBx2, Edit2, "Edit2", btnDir2, "btnDir2", flb2,
                       "flb2", "CBx2");

    auto* middle = new QVBoxLayout;
    btnTabStru = Named(new QPushButton(QStringLiteral("Show Table ")), "btnTabStru");
    btnCompareTable = Named(new QPushButton(QStringLiteral("<-Compare Table->")), "btnCompareTable");
    btnComparison = Named(new QPushButton(QStringLiteral("<-Compare Databases->")), "btnComparison");
    QFont big = btnComparison->font();
    big.setBold(true);
    big.setPixelSize(13);
    btnComparison->setFont(big);
    for (QPushButton* b : {btnTabStru, btnCompareTable, btnComparison}) {
        b->setEnabled(false);
        middle->addWidget(b);
    }
    grp = Named(new QGroupBox(QStringLiteral("Show")), "grp");
    auto* checks = new QVBoxLayout(grp);
    chkSame = Named(new QCheckBox(QStringLiteral("Same")), "chkSame");
    chkUnmatched = Named(new QCheckBox(QStringLiteral("Unmatched")), "chkUnmatched");
    chkDifferent = Named(new QCheckBox(QStringLiteral("Different")), "chkDifferent");
    for (QCheckBox* c : {chkSame, chkUnmatched, chkDifferent}) {
        c->setChecked(true);
        checks->addWidget(c);
    }
    middle->addWidget(grp);
    middle->addSpacing(12);
    lblProgress = Named(new QLabel(QStringLiteral("Comparing Table Structures")), "lblProgress");
    ProgressBar = Named(new QProgressBar, "ProgressBar");
    ProgressBar->setRange(0, 100);
    btnCancelComp = Named(new QPushButton(QStringLiteral("Cancel")), "btnCancelComp");
    for (QWidget* w : std::initializer_list<QWidget*>{lblProgress, ProgressBar, btnCancelComp}) {
        w->setVisible(false);
        middle->addWidget(w);
    }
    middle->addStretch(1);

    auto* sides = new QHBoxLayout;
    sides->addWidget(Panel1, 1);
    sides->addLayout(middle);
    sides->addWidget(Panel2, 1);

    auto* bottom = new QHBoxLayout;
    Help = Named(new QPushButton(QStringLiteral("Help")), "Help");
    btnClose = Named(new QPushButton(QStringLiteral("Close")), "btnClose");
    bottom->addWidget(Help);
    bottom->addStretch(1);
    bottom->addWidget(btnClose);

    auto* outer = new QVBoxLayout(central);
    outer->addLayout(sides, 1);
    outer->addLayout(bottom);

    auto* bar = Named(menuBar(), "MainMenu1");
    Database = Named(bar->addMenu(QStringLiteral("Database")), "Database");
    Show = Named(Database->addAction(QStringLiteral("Show table")), "Show");
    comparetable = Named(Database->addAction(QStringLiteral("Compare Table")), "comparetable");
    comparedatabase = Named(Database->addAction(QStringLiteral("Compare Database")), "comparedatabase");
    Database->addSeparator();
    SaveSnapshotA = Named(Database->addAction(QStringLiteral("Save Snapshot of A\u2026")), "SaveSnapshotA");
    SaveSnapshotB = Named(Database->addAction(QStringLiteral("Save Snapshot of B\u2026")), "SaveSnapshotB");
    Database->addSeparator();
    CheckA = Named(Database->addAction(QStringLiteral("Check Database A\u2026")), "CheckA");
    CheckB = Named(Database->addAction(QStringLiteral("Check Database B\u2026")), "CheckB");
    Database->addSeparator();
    Aliases = Named(Database->addAction(QStringLiteral("Aliases\u2026")), "Aliases");
    Help1 = Named(bar->addMenu(QStringLiteral("Help")), "Help1");
    h1 = Named(Help1->addAction(QStringLiteral("Help")), "h1");
    about = Named(Help1->addAction(QStringLiteral("About")), "about");

    connect(CBx1, &QComboBox::activated, this, &TfmCompMain::CBx1Change);
    connect(CBx2, &QComboBox::activated, this, &TfmCompMain::CBx2Change);
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);
    // Enter in a directory box opens the typed directory, exactly as leaving the box does.
    connect(Edit1, &QLineEdit::returnPressed, this, &TfmCompMain::Edit1Exit);
    connect(Edit2, &QLineEdit::returnPressed, this, &TfmCompMain::Edit2Exit);
    connect(btnDirBrowse1, &QPushButton::clicked, this, &TfmCompMain::btnDirBrowse1Click);
    connect(btnDir2, &QPushButton::clicked, this, &TfmCompMain::btnDir2Click);
    connect(FLB1, &FileListBox::Click, this, &TfmCompMain::FLB1Click);
    connect(flb2, &FileListBox::Click, this, &TfmCompMain::flb2Click);
    connect(FLB1, &FileListBox::Change, this, &TfmCompMain::FLB1Change);
    connect(flb2, &FileListBox::Change, this, &TfmCompMain::flb2Change);
    connect(FLB1, &FileListBox::Enter, this, &TfmCompMain::FLB1Enter);
    connect(flb2, &FileListBox::Enter, this, &TfmCompMain::flb2Enter);
    connect(FLB1, &FileListBox::DoubleClick, this, &TfmCompMain::btnTabStruClick);
    connect(flb2, &FileListBox::DoubleClick, this, &TfmCompMain::btnTabStruClick);
    connect(btnTabStru, &QPushButton::clicked, this, &TfmCompMain::btnTabStruClick);
    connect(Show, &QAction::triggered, this, &TfmCompMain::btnTabStruClick);
    connect(btnCompareTable, &QPushButton::clicked, this, &TfmCompMain::btnCompareTableClick);
    connect(comparetable, &QAction::triggered, this, &TfmCompMain::btnCompareTableClick);
    connect(btnComparison, &QPushButton::clicked, this, &TfmCompMain::btnComparisonClick);
    connect(comparedatabase, &QAction::triggered, this, &TfmCompMain::btnComparisonClick);
    connect(btnCancelComp, &QPushButton::clicked, this, &TfmCompMain::btnCancelCompClick);
    connect(Help, &QPushButton::clicked, this, &TfmCompMain::HelpClick);
    connect(h1, &QAction::triggered, this, &TfmCompMain::HelpClick);
    connect(about, &QAction::triggered, this, &TfmCompMain::aboutClick);
    connect(btnClose, &QPushButton::clicked, this, &TfmCompMain::btnCloseClick);
    connect(SaveSnapshotA, &QAction::triggered, this, &TfmCompMain::SaveSnapshotAClick);
    connect(SaveSnapshotB, &QAction::triggered, this, &TfmCompMain::SaveSnapshotBClick);
    connect(CheckA, &QAction::triggered, this, &TfmCompMain::CheckAClick);
    connect(CheckB, &QAction::triggered, this, &TfmCompMain::CheckBClick);
    connect(Aliases, &QAction::triggered, this, &TfmCompMain::AliasesClick);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfmCompMain::FormCreate()
{
    FLB1->clear();
    flb2->clear();
    StartDirectory = QDir::currentPath();
    fillAliasBoxes();
    OnlyInA.clear();
    OnlyInB.clear();
    InBoth.clear();
    ResultNamesA.clear();
    ResultWords.clear();
    ResultNamesB.clear();
    btnComparison->setEnabled(false);
}

void TfmCompMain::fillAliasBoxes()
{
    QStringList aliases;
    try {
        std::vector<std::string> names;
        Session.getAliasNames(names);
        for (const auto& n : names) aliases << QString::fromStdString(n);
    } catch (const std::exception& e) {
        // A malformed engine configuration leaves the alias boxes empty; directories still work.
        dialogs::ShowError(e);
    }
    for (QComboBox* box : {CBx1, CBx2}) {
        const QString shown = box->currentIndex() >= 0 ? box->currentText() : QString();
        box->clear();
        box->addItems(aliases);
        box->setCurrentIndex(shown.isEmpty() ? -1 : box->findText(shown));
    }
}

void TfmCompMain::FormDestroy()
{
    for (auto* list : {&OnlyInA, &OnlyInB, &InBoth, &ResultNamesA, &ResultWords, &ResultNamesB}) {
        list->clear();
        list->shrink_to_fit();
    }
}

void TfmCompMain::setAboutBox(dialogs::TAboutBox* box) { aboutBox_ = box; }

TfmCompMain::Side TfmCompMain::sideA() { return {CBx1, Edit1, FLB1, DB1}; }
TfmCompMain::Side TfmCompMain::sideB() { return {CBx2, Edit2, flb2, DB2}; }

// ---- choosing a side

void TfmCompMain::CBx1Change() { openByAlias(sideA()); }
void TfmCompMain::CBx2Change() { openByAlias(sideB()); }
void TfmCompMain::Edit1Exit() { openByTypedDirectory(sideA()); }
void TfmCompMain::Edit2Exit() { openByTypedDirectory(sideB()); }
void TfmCompMain::btnDirBrowse1Click() { openByPickedDirectory(sideA()); }
void TfmCompMain::btnDir2Click() { openByPickedDirectory(sideB()); }

void TfmCompMain::openByAlias(const Side& side)
{
    if (runInProgress_) return;
    const QString alias = side.aliases->currentText();
    if (alias.isEmpty()) return;
    try {
        side.db.close();
        side.db.setDriverName(std::string());
        side.db.setParams({});
        side.db.setAliasName(alias.toStdString());
        side.db.open();
        const QString dir = QString::fromStdString(side.db.directory());
        side.directory->setText(dir);
        side.directory->setCursorPosition(0);
        side.list->setDirectory(dir);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

void TfmCompMain::openByDirectory(engine::Database& db, const QString& path)
{
    db.close();
    db.setDriverName("STANDARD");
    db.setParams({"PATH=" + path.toStdString()});
    db.open();
}

// The connection gets the typed text made absolute against the directory current before the
// list moved it. A relative "PATH=" would otherwise be resolved by every later table open against
// whatever directory either list showed last.
static QString ConnectionPath(const QString& typed)
{
    if (typed.isEmpty() || QDir::isAbsolutePath(typed)) return typed;
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

void TfmCompMain::openByTypedDirectory(const Side& side)
{
    if (runInProgress_) return;
    try {
        const QString text = side.directory->text();
        const QString path = ConnectionPath(text);
        if (!text.isEmpty()) side.list->setDirectory(text);
        // Typing a directory gives up the alias boxes' entries until the program starts again.
        side.aliases->clear();
        openByDirectory(side.db, path);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

void TfmCompMain::openByPickedDirectory(const Side& side)
{
    if (runInProgress_) return;
    try {
        TfmDirDlg picker(this, StartDirectory);
        picker.exec();
        if (!picker.ChosenDirectory) return;
        side.directory->setText(*picker.ChosenDirectory);
        side.directory->setCursorPosition(0);
        side.list->setDirectory(side.directory->text());
        openByDirectory(side.db, ConnectionPath(side.directory->text()));
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

bool TfmCompMain::eventFilter(QObject* watched, QEvent* event)
{
    if (!destroying_ && event->type() == QEvent::FocusOut && (watched == Edit1 || watched == Edit2)) {
        // Only a move of the focus to another control of this window leaves the box; the window
        // losing activation (a message box, another program) does not.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == Edit1)
                QMetaObject::invokeMethod(this, &TfmCompMain::Edit1Exit, Qt::DirectConnection);
            else
                QMetaObject::invokeMethod(this, &TfmCompMain::Edit2Exit, Qt::DirectConnection);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- enabling

void TfmCompMain::selectionByUser(FileListBox* selected, FileListBox* other)
{
    if (runInProgress_ || !selected->hasSelection()) return;
    btnTabStru->setEnabled(true);
    btnCompareTable->setEnabled(other->hasEntries());
}

void TfmCompMain::FLB1Click() { selectionByUser(FLB1, flb2); }
void TfmCompMain::flb2Click() { selectionByUser(flb2, FLB1); }

void TfmCompMain::disableTableCommandsWithoutSelection()
{
    if (!FLB1->hasSelection() && !flb2->hasSelection()) {
        btnTabStru->setEnabled(false);
        btnCompareTable->setEnabled(false);
    }
}

void TfmCompMain::FLB1Change()
{
    if (runInProgress_) return;
    disableTableCommandsWithoutSelection();
    btnComparison->setEnabled(FLB1->hasEntries() && flb2->hasEntries());
}

// Unlike FLB1Change, a change of B's list may also enable Compare Table.
void TfmCompMain::flb2Change()
{
    if (runInProgress_) return;
    disableTableCommandsWithoutSelection();
    if (FLB1->hasEntries() && flb2->hasEntries()) {
        btnComparison->setEnabled(true);
        if (FLB1->hasSelection() || flb2->hasSelection()) btnCompareTable->setEnabled(true);
    } else {
        btnComparison->setEnabled(false);
    }
}

// Entering a list drops the other list's selection without recomputing the enabling.
void TfmCompMain::FLB1Enter()
{
    if (!runInProgress_) flb2->clearSelectionSilently();
}

void TfmCompMain::flb2Enter()
{
    if (!runInProgress_) FLB1->clearSelectionSilently();
}

void TfmCompMain::setRunInProgress(bool running)
{
    if (running == runInProgress_) return;
    if (running) {
        savedTabStru_ = btnTabStru->isEnabled();
        savedCompareTable_ = btnCompareTable->isEnabled();
        savedComparison_ = btnComparison->isEnabled();
    }
    // Set before disabling: a focused directory box loses the focus here, and its exit handler
    // must not re-open a side in the middle of a run.
    runInProgress_ = running;
    for (QWidget* w : std::initializer_list<QWidget*>{CBx1, CBx2, Edit1, Edit2, btnDirBrowse1, btnDir2, FLB1, flb2,
                                                      btnTabStru, btnCompareTable, btnComparison, Help, btnClose})
        w->setEnabled(!running);
    if (!running) {
        btnTabStru->setEnabled(savedTabStru_);
        btnCompareTable->setEnabled(savedCompareTable_);
        btnComparison->setEnabled(savedComparison_);
        if (closeAfterRun_) {
            closeAfterRun_ = false;
            QTimer::singleShot(0, this, &QWidget::close);
        }
    }
}

// ---- commands

void TfmCompMain::btnTabStruClick()
{
    if (runInProgress_) return;
    try {
        if (FLB1->hasSelection() && !OpenTableViewer(this, QStringLiteral("DB1"), FLB1->selectedName())) return;
        if (flb2->hasSelection()) OpenTableViewer(this, QStringLiteral("DB2"), flb2->selectedName());
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
}

void TfmCompMain::rereadTableLists()
{
    for (FileListBox* list : {FLB1, flb2}) {
        try {
            list->reread();
        } catch (const std::exception& e) {
            dialogs::ShowError(e);
        }
    }
}

void TfmCompMain::btnCompareTableClick()
{
    if (runInProgress_) return;
    rereadTableLists();
    QString tableName;
    if (FLB1->hasSelection()) tableName = FLB1->selectedName();
    if (flb2->hasSelection()) tableName = flb2->selectedName();
    if (tableName.isEmpty()) return;
    try {
        OpenTableCompare(this, tableName, compare::CompareOpener::MainWindow);
    } catch (const std::exception& e) {
        dialogs::ShowError(e);
    }
    rereadTableLists();  // "Make B like A…" may have made or changed B's table
}

void TfmCompMain::HelpClick()
{
    if (runInProgress_) return;
    dialogs::TfmNotes notes(StartDirectory, this);
    notes.exec();
}

void TfmCompMain::aboutClick()
{
    if (runInProgress_) return;
    if (!aboutBox_) aboutBox_ = new dialogs::TAboutBox(this);
    aboutBox_->exec();
}

void TfmCompMain::btnCloseClick() { close(); }

void TfmCompMain::SaveSnapshotAClick() { saveSnapshot(sideA(), QStringLiteral("A")); }
void TfmCompMain::SaveSnapshotBClick() { saveSnapshot(sideB(), QStringLiteral("B")); }

void TfmCompMain::saveSnapshot(const Side& side, const QString& letter)
{
    if (runInProgress_) return;
    if (!side.db.connected() || side.list->directory().isEmpty()) {
        dialogs::ShowNotice(QStringLiteral("Choose database %1 first").arg(letter));
        return;
    }
    const std::string location = side.db.directory();
    const QString name = side.db.aliasName().empty()
                             ? QFileInfo(QFile::decodeName(QByteArray::fromStdString(location))).completeBaseName()
                             : QString::fromStdString(side.db.aliasName());
    // Offered in the side's own folder (the process's current one is the list shown last).
    const QFileInfo shown(side.list->directory());
    const QDir folder(shown.isDir() ? shown.absoluteFilePath() : shown.absolutePath());
    const QString path = dialogs::AskSaveFileName(this, QStringLiteral("Save Snapshot of %1").arg(letter),
                                                  folder.filePath(name + QStringLiteral("-snapshot.json")),
                                                  QStringLiteral("Structure snapshots (*.json)"), QStringLiteral("json"));
    if (path.isEmpty()) return;
    QProgressDialog progress(QStringLiteral("Reading table structures"), QStringLiteral("Cancel"), 0, 100, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    try {
        const engine::Snapshot snapshot = structure::TakeSnapshot(
            side.db.databaseName(), side.db.aliasName(), location, [&](std::size_t done, std::size_t total) {
                progress.setMaximum(static_cast<int>(total));
                progress.setValue(static_cast<int>(done));
                QApplication::processEvents();
                if (progress.wasCanceled()) throw compare::ECancelled();
            });
        engine::WriteSnapshotFile(snapshot, QFile::encodeName(path).toStdString());
        progress.reset();
        std::size_t unreadable = 0;
        for (const auto& t : snapshot.tables) unreadable += t.failed ? 1 : 0;
        QString text = QStringLiteral("Snapshot of %1 tables saved to %2").arg(snapshot.tables.size()).arg(path);
        if (unreadable) text += QStringLiteral(" (%1 could not be read)").arg(unreadable);
        dialogs::ShowNotice(text);
    } catch (const std::exception& e) {
        progress.reset();
        dialogs::ShowError(e);
    }
}

void TfmCompMain::CheckAClick() { checkDatabase(sideA(), QStringLiteral("A")); }
void TfmCompMain::CheckBClick() { checkDatabase(sideB(), QStringLiteral("B")); }

void TfmCompMain::checkDatabase(const Side& side, const QString& letter)
{
    if (runInProgress_) return;
    const std::string location = side.db.connected() ? side.db.directory() : std::string();
    if (location.empty() || side.list->directory().isEmpty() || engine::IsSnapshotPath(location)) {
        dialogs::ShowNotice(QStringLiteral("Choose database %1 (a directory or an alias of one) first").arg(letter));
        return;
    }
    TfmCheck check(letter, location, this);
    if (!check.checkAll()) return;
    check.exec();
    rereadTableLists();  // a repair may have rebuilt tables shown in the lists
}

void TfmCompMain::AliasesClick()
{
    if (runInProgress_) return;
    TfmAliases aliases(this);
    aliases.exec();
    // Both sessions read the configuration again: the private one for the boxes, the default one
    // for the connections opened by alias from now on.
    Session.reloadConfig();
    engine::Session::defaultSession().reloadConfig();
    fillAliasBoxes();
}

void TfmCompMain::closeEvent(QCloseEvent* event)
{
    if (runInProgress_) {
        // Stop the run first; the window closes once it has unwound.
        CancelRequested = true;
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) emit mainWindowClosed();
}

}  // namespace orvanta::app
