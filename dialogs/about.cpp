#include "dialogs/about.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "dialogs/string_grid.h"

namespace orvanta::dialogs {

QIcon ProgramIcon()
{
    // packaging/orvanta.svg, drawn at each size when the program was built.
    QIcon icon;
    for (int size : {ORVANTA_ICON_SIZES})
        icon.addFile(QStringLiteral(":/orvanta/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    dialogs::KeepOnScreen(*this);
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // Raised inner and lowered outer bevel.
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(2);
    Panel1->setMidLineWidth(1);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setFixedSize(65, 57);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(orvanta::dialogs::ProgramIcon().pixmap(64, 64));
    ProductName = new QLabel(QStringLiteral("Orvanta"), Panel1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    Version = new QLabel(QStringLiteral("Version 1.0"), Panel1);
    Version->setObjectName(QStringLiteral("Version"));

    auto* texts = new QVBoxLayout;
    texts->addWidget(ProductName);
    texts->addWidget(Version);
    texts->addStretch(1);
    auto* inPanel = new QHBoxLayout(Panel1);
    inPanel->addWidget(ProgramIcon, 0, Qt::AlignTop);
    inPanel->addLayout(texts, 1);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* v = new QVBoxLayout(this);
    v->addWidget(Panel1, 1);
    v->addWidget(OKButton, 0, Qt::AlignHCenter);

    // A dialog border: the client area is fixed (grown only if the texts would not fit).
    setFixedSize(sizeHint().expandedTo(QSize(298, 213)));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

}  // namespace orvanta::dialogs
