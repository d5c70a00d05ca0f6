#pragma once
// The one place that shows message boxes. Windows report failures and notices through it; tests
// install a RecordingNotifier so nothing blocks on a modal box.
#include <QString>
#include <QStringList>
#include <exception>
#include <string>
#include <vector>

class QWidget;

namespace orvanta::dialogs {

class Notifier {
public:
    virtual ~Notifier() = default;
    // The application's standard error box: the application's title as caption, error icon, one
    // OK button; the text gets a full stop appended when its last character sorts after ".".
    virtual void error(const QString& text) = 0;
    // A plain message box: the title as caption, the text, no icon, one OK button.
    virtual void notice(const QString& text) = 0;
    // A yes/no question; true for yes.
    virtual bool confirm(const QString& text) = 0;

    static Notifier& instance();
    // Installs `n` (not owned); nullptr restores the message-box notifier.
    static void setInstance(Notifier* n);
};

// The error box's text for a message (the full-stop rule).
QString ErrorBoxText(const QString& message);

// Shorthands through the current notifier.
void ShowError(const std::exception& e);
void ShowError(const QString& text);
void ShowNotice(const QString& text);
// One notice holding the texts, a line each; nothing when there are none.
void ShowNotices(const std::vector<std::string>& texts);
bool Confirm(const QString& text);

// Records instead of showing; confirm() answers `answer`.
class RecordingNotifier : public Notifier {
public:
    void error(const QString& text) override { errors << ErrorBoxText(text); }
    void notice(const QString& text) override { notices << text; }
    bool confirm(const QString& text) override
    {
        questions << text;
        return answer;
    }
    QStringList errors, notices, questions;
    bool answer = true;
};

// Installs a RecordingNotifier for a scope.
class ScopedRecordingNotifier : public RecordingNotifier {
public:
    ScopedRecordingNotifier() { Notifier::setInstance(this); }
    ~ScopedRecordingNotifier() override { Notifier::setInstance(nullptr); }
};

}  // namespace orvanta::dialogs
