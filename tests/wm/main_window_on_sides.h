#pragma once
// The main window as the window-manager tests start from it: on screen, with no aliases, A and B
// typed in as the folders root/A and root/B, and A's first table selected.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/main.h"
#include "engine/access/session.h"

namespace orvanta::test {

inline void ShowMainWindowOnSides(app::TfmCompMain& w, const QString& root)
{
    qputenv("ORVANTA_ENGINE_CONFIG", QFile::encodeName(root + "/engine.conf"));  // no aliases
    engine::Session::defaultSession().reloadConfig();
    QDir::setCurrent(root);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Edit1->setText(root + "/A");
    w.Edit1Exit();
    w.Edit2->setText(root + "/B");
    w.Edit2Exit();
    w.FLB1->setCurrentRow(0);
    QVERIFY(w.btnCompareTable->isEnabled());
}

}  // namespace orvanta::test
