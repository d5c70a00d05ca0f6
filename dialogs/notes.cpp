#include "dialogs/notes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "dialogs/notifier.h"
#include "dialogs/rtf_reader.h"
#include "dialogs/string_grid.h"

namespace orvanta::dialogs {

TfmNotes::TfmNotes(const QString& startDirectory, QWidget* parent, const QString& programDirectory)
    : QDialog(parent), startDirectory_(startDirectory), programDirectory_(programDirectory)
{
    setObjectName(QStringLiteral("fmNotes"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("Orvanta Help"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(428, 412);
    setSizeGripEnabled(true);

    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setMinimumSize(200, 150);
    RichEdit1->resize(417, 345);
    QPalette pal = RichEdit1->palette();
    pal.setColor(QPalette::Base, QColor(0, 255, 255));
    pal.setColor(QPalette::Text, Qt::black);
    RichEdit1->setPalette(pal);
    QFont f = RichEdit1->font();
    f.setPixelSize(13);
    RichEdit1->setFont(f);
    RichEdit1->document()->setDefaultFont(f);
    RichEdit1->setPlainText(QStringLiteral("RichEdit1"));

    Button1 = new QPushButton(QStringLiteral("Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, &TfmNotes::Button1Click);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(Button1);
    auto* v = new QVBoxLayout(this);
    v->addWidget(RichEdit1, 1);
    v->addLayout(row);

    FormCreate();
}

QString TfmNotes::NotesPath(const QString& startDirectory, const QString& programDirectory)
{
    const QString here = startDirectory.endsWith(QLatin1Char('/')) ? startDirectory + QStringLiteral("notes.rtf")
                                                                   : startDirectory + QStringLiteral("/notes.rtf");
    if (QFileInfo::exists(here) || programDirectory.isEmpty()) return here;
    // Started from a menu the start directory is usually the home folder, which holds no help.
    const QString installed =
        QDir::cleanPath(programDirectory + QStringLiteral("/" ORVANTA_DATA_FROM_BIN "/notes.rtf"));
    return QFileInfo::exists(installed) ? installed : here;
}

QString TfmNotes::ProgramDirectory() { return QCoreApplication::applicationDirPath(); }

void TfmNotes::FormCreate()
{
    const QString path = NotesPath(startDirectory_, programDirectory_);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The viewer still opens, with its design text, after the error box.
        ShowError(QStringLiteral("Cannot open file %1").arg(path));
        return;
    }
    // A help text is a few pages; the cap keeps a stray huge file from exhausting memory.
    constexpr qint64 kMaxHelpBytes = 32 * 1024 * 1024;
    LoadRichText(file.read(kMaxHelpBytes), *RichEdit1->document());
    // The help opens at its first line.
    RichEdit1->moveCursor(QTextCursor::Start);
    RichEdit1->ensureCursorVisible();
}

void TfmNotes::Button1Click() { accept(); }

}  // namespace orvanta::dialogs
