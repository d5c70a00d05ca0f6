#include "dialogs/notifier.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace orvanta::dialogs {
namespace {

// What a window manager's title bar takes beside the caption: the window icon, the buttons and
// their padding (openbox's default theme needs about 130 px; a box sized from the text alone showed
// "O…a" for the program's title).
constexpr int kTitleBarRoom = 160;

int CaptionRoom(const QString& caption)
{
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);  // title bars draw their caption bold
    return QFontMetrics(bold).horizontalAdvance(caption) + kTitleBarRoom;
}

// A message box at least as wide as its caption needs in the title bar: the box sizes itself from
// its text, which for a short notice leaves the caption cut.
int ShowBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, QApplication::applicationName(), text, buttons, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("NotifierBox"));
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(CaptionRoom(box.windowTitle()), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box.exec();
}

class MessageBoxNotifier : public Notifier {
public:
    void error(const QString& text) override { ShowBox(QMessageBox::Critical, ErrorBoxText(text), QMessageBox::Ok); }
    void notice(const QString& text) override { ShowBox(QMessageBox::NoIcon, text, QMessageBox::Ok); }
    bool confirm(const QString& text) override
    {
        return ShowBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
};

MessageBoxNotifier g_boxes;
Notifier* g_current = nullptr;

}  // namespace

Notifier& Notifier::instance() { return g_current ? *g_current : g_boxes; }
void Notifier::setInstance(Notifier* n) { g_current = n; }

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.')) return message + ".";
    return message;
}

void ShowError(const std::exception& e) { Notifier::instance().error(QString::fromUtf8(e.what())); }
void ShowError(const QString& text) { Notifier::instance().error(text); }
void ShowNotice(const QString& text) { Notifier::instance().notice(text); }
void ShowNotices(const std::vector<std::string>& texts)
{
    if (texts.empty()) return;
    QStringList lines;
    for (const auto& t : texts) lines << QString::fromStdString(t);
    ShowNotice(lines.join(QLatin1Char('\n')));
}
bool Confirm(const QString& text) { return Notifier::instance().confirm(text); }

}  // namespace orvanta::dialogs
