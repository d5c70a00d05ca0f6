// Database > "Check Database A…" / "Check Database B…": every table of the side checked into the
// grid, "Repair…" for the selected tables with a preview that can be declined, the tables checked
// again afterwards; a side that is no directory is refused with a notice.
#include <QItemSelectionModel>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "app/check_window.h"
#include "app/main.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "tests/check/check_fixtures.h"

using orvanta::app::TfmCheck;
using orvanta::app::TfmCompMain;
using orvanta::dialogs::CellText;
using orvanta::dialogs::ScopedRecordingNotifier;
namespace fixtures = orvanta::engine::check::fixtures;

namespace {

// The grid's rows below the header, as "table | file | where | problem".
QStringList Rows(const TfmCheck& w)
{
    QStringList out;
    for (int r = 1; r < w.grdProblems->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 4; ++c) cells << CellText(*w.grdProblems, c, r);
        out << cells.join(QStringLiteral(" | "));
    }
    return out;
}

void SelectTable(TfmCheck& w, const QString& table)
{
    w.grdProblems->clearSelection();
    for (int r = 1; r < w.grdProblems->rowCount(); ++r)
        if (CellText(*w.grdProblems, 0, r) == table)
            w.grdProblems->selectionModel()->select(w.grdProblems->model()->index(r, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace

class CheckWindowTest : public QObject {
    Q_OBJECT

private slots:
    void checksRepairsAndChecksAgain()
    {
        QTemporaryDir dir;
        const std::string path = QDir(dir.path()).canonicalPath().toStdString();
        fixtures::WriteParadox(path);
        std::filesystem::remove(std::filesystem::path(path) / "ORDERS.PX");

        TfmCheck w(QStringLiteral("A"), path);
        QVERIFY(w.checkAll());
        QCOMPARE(Rows(w), QStringList({"LINES.DB |  |  | ok", "ORDERS.DB | ORDERS.PX |  | the primary index file is missing"}));
        QVERIFY(w.lblSummary->text().startsWith(QStringLiteral("2 tables checked: 1 with problems.")));
        QVERIFY(w.btnRepair->isEnabled());

        // Nothing selected: nothing to repair.
        ScopedRecordingNotifier notes;
        w.grdProblems->clearSelection();
        w.btnRepairClick();
        QCOMPARE(notes.notices, QStringList({"Select the rows of the tables to repair"}));

        // Declined at the preview: nothing written.
        notes.notices.clear();
        notes.answer = false;
        SelectTable(w, QStringLiteral("ORDERS.DB"));
        w.btnRepairClick();
        QCOMPARE(notes.questions.size(), 1);
        QVERIFY2(notes.questions[0].contains(QStringLiteral("ORDERS.DB: rebuilt from its 200 records\n    ORDERS.PX: the primary index file is missing")),
                 qPrintable(notes.questions[0]));
        QVERIFY(!std::filesystem::exists(std::filesystem::path(path) / "ORDERS.PX"));

        notes.answer = true;
        w.btnRepairClick();
        QCOMPARE(notes.notices.size(), 1);
        QVERIFY2(notes.notices[0].startsWith(QStringLiteral("ORDERS.DB: repaired\nBackup: ")), qPrintable(notes.notices[0]));
        QCOMPARE(Rows(w), QStringList({"LINES.DB |  |  | ok", "ORDERS.DB |  |  | ok"}));
        QVERIFY(!w.btnRepair->isEnabled());
        QVERIFY(notes.errors.isEmpty());
    }

    void theMenuOffersBothSides()
    {
        ScopedRecordingNotifier notes;
        TfmCompMain main;
        QCOMPARE(main.CheckA->text(), QStringLiteral("Check Database A\u2026"));
        QCOMPARE(main.CheckB->text(), QStringLiteral("Check Database B\u2026"));
        QVERIFY(main.Database->actions().contains(main.CheckA));
        // No database chosen yet.
        main.CheckBClick();
        QCOMPARE(notes.notices, QStringList({"Choose database B (a directory or an alias of one) first"}));
    }

    void damageShownReadOnlyNamesTheRemedy()
    {
        QVERIFY(orvanta::engine::check::IsDamageReason("primary index file is missing"));
        QVERIFY(orvanta::engine::check::IsDamageReason("index file T.X02 does not match the table"));
        QVERIFY(!orvanta::engine::check::IsDamageReason("table is encrypted"));
        QVERIFY(!orvanta::engine::check::IsDamageReason("another program is using it"));
    }
};

QTEST_MAIN(CheckWindowTest)
#include "check_window_test.moc"
