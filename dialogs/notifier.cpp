#include "dialogs/notifier.h"

#include <QApplication>
#include <QMessageBox>

namespace orvanta::dialogs {
namespace {

class MessageBoxNotifier : public Notifier {
public:
    void error(const QString& text) override
    {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), ErrorBoxText(text), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
    void notice(const QString& text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
    bool confirm(const QString& text) override
    {
        QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                        QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
        return box.exec() == QMessageBox::Yes;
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
