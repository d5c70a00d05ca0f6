#pragma once
// The about box: product name and version beside the program's icon. Created hidden at start and
// shown modally by each About command.
#include <QDialog>
#include <QIcon>

class QFrame;
class QLabel;
class QPushButton;

namespace orvanta::dialogs {

// The program's icon, at the usual sizes; also the icon of every window.
QIcon ProgramIcon();

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QPushButton* OKButton = nullptr;
};

}  // namespace orvanta::dialogs
