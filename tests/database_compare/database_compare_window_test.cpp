// The results window and the compare-databases command of the main window, on databases written
// by the engine's writer: A is opened by the alias DEV, B by a typed directory.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/main.h"
#include "app/tabgrd.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/database_compare/compare_fixture.h"

using namespace orvanta;
using orvanta::fixture::TempDir;

namespace {

const QString kBlank10(10, QLatin1Char(' '));

QStringList Cells(const QTableWidget& grid)
{
    QStringList rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid.columnCount(); ++c) cells << dialogs::CellText(grid, c, r);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Answers the modal results window when it appears: lets `inspect` look at it, then closes it.
class ResultsWindowCatcher {
public:
    explicit ResultsWindowCatcher(std::function<void(app::TfmTables&)> inspect) : inspect_(std::move(inspect))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* w = qobject_cast<app::TfmTables*>(QApplication::activeModalWidget())) {
                ++shown;
                if (inspect_) inspect_(*w);
                w->btnClose->click();
            }
        });
        timer_.start(5);
    }
    int shown = 0;

private:
    std::function<void(app::TfmTables&)> inspect_;
    QTimer timer_;
};

}  // namespace

class DatabaseCompareWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    QString dirA_, dirB_;

    // A: ITEMS.DB, ONLYA.DB, SAME.DB; B: ITEMS.DB (a wider NAME), ONLYB.DB, SAME.DB.
    void writeDatabases()
    {
        dir_ = std::make_unique<TempDir>();
        auto wider = fixture::Items("ITEMS.DB");
        wider.definition.fields[1].size = 30;
        engine::WriteTables(dir_->sub("a"), {fixture::Items("ITEMS.DB"), fixture::Items("ONLYA.DB"),
                                             fixture::Master("SAME.DB")});
        engine::WriteTables(dir_->sub("b"), {wider, fixture::Items("ONLYB.DB"), fixture::Master("SAME.DB")});
        dirA_ = QString::fromStdString(dir_->sub("a"));
        dirB_ = QString::fromStdString(dir_->sub("b"));
        std::ofstream(dir_->sub("engine.conf")) << "[DEV]\nDRIVER=STANDARD\nPATH=" << dir_->sub("a") << "\n";
        qputenv("ORVANTA_ENGINE_CONFIG", QByteArray::fromStdString(dir_->sub("engine.conf")));
        engine::Session::defaultSession().reloadConfig();
    }

    // The main window with A opened by alias and B by typed directory, both lists filled.
    std::unique_ptr<app::TfmCompMain> mainWindow()
    {
        auto w = std::make_unique<app::TfmCompMain>();
        w->CBx1->setCurrentIndex(w->CBx1->findText(QStringLiteral("DEV")));
        w->CBx1Change();
        w->Edit2->setText(dirB_);
        w->Edit2Exit();
        return w;
    }

private slots:
    void init() { writeDatabases(); }
    void cleanup() { dir_.reset(); }

    void detailsActsOnTheCurrentRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("notice");
        QTest::newRow("matched") << 1 << "SAME.DB" << "";
        QTest::newRow("only in A") << 2 << "" << "No matching table";
        QTest::newRow("only in B") << 3 << "" << "No matching table";
        QTest::newRow("empty row below the results") << 4 << "" << "";
    }
    void detailsActsOnTheCurrentRow()
    {
        QFETCH(int, row);
        QFETCH(QString, opened);
        QFETCH(QString, notice);
        dialogs::ScopedRecordingNotifier notifier;
        app::TfmTables w;
        QStringList calls;
        w.OpenTableCompare = [&](QWidget* owner, const QString& name, compare::CompareOpener how) {
            QVERIFY(owner == &w);
            QVERIFY(how == compare::CompareOpener::ResultsWindow);
            calls << name;
        };
        structure::Grid g;
        g.rows = {{"DEV", "Comparison", ""},
                  {"SAME.DB", "<-- same -->", "SAME.DB"},
                  {"ONLYA.DB", "<-no match->", kBlank10.toStdString()},
                  {kBlank10.toStdString(), "<-no match->", "ONLYB.DB"},
                  {"", "", ""}};
        w.setResults(g);
        QCOMPARE(w.grid->currentRow(), 1);
        w.grid->setCurrentCell(row, 1);
        w.btnCompare->click();
        QCOMPARE(calls, opened.isEmpty() ? QStringList() : QStringList{opened});
        QCOMPARE(notifier.notices, notice.isEmpty() ? QStringList() : QStringList{notice});
        QCOMPARE(w.grid->currentRow(), row);
    }

    void doubleClickActsLikeDetails()
    {
        dialogs::ScopedRecordingNotifier notifier;
        app::TfmTables w;
        QStringList calls;
        w.OpenTableCompare = [&](QWidget*, const QString& name, compare::CompareOpener) { calls << name; };
        structure::Grid g;
        g.rows = {{"", "Comparison", ""}, {"a.db", "<-- same -->", "a.db"}, {"b.db", "<-- differ -->", "b.db"}};
        w.setResults(g);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* vp = w.grid->viewport();
        const auto centre = [&](int row) { return w.grid->visualRect(w.grid->model()->index(row, 1)).center(); };

        QTest::mouseDClick(vp, Qt::LeftButton, {}, centre(2));
        QCOMPARE(w.grid->currentRow(), 2);
        QCOMPARE(calls, QStringList{"b.db"});
        // On the header row: the current row stays and Details runs on it.
        QTest::mouseClick(vp, Qt::LeftButton, {}, centre(0));
        QTest::mouseDClick(vp, Qt::LeftButton, {}, centre(0));
        QCOMPARE(w.grid->currentRow(), 2);
        QCOMPARE(calls, (QStringList{"b.db", "b.db"}));
        QVERIFY(notifier.notices.isEmpty());
    }

    void runShowsTheSelectedResults_data()
    {
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("different");
        QTest::addColumn<bool>("unmatched");
        QTest::addColumn<QStringList>("rows");
        const QString header = QStringLiteral("DEV|Comparison|"), empty = QStringLiteral("||"),
                      items = QStringLiteral("ITEMS.DB|<-- differ -->|ITEMS.DB"),
                      same = QStringLiteral("SAME.DB|<-- same -->|SAME.DB"),
                      onlyA = QStringLiteral("ONLYA.DB|<-no match->|") + kBlank10,
                      onlyB = kBlank10 + QStringLiteral("|<-no match->|ONLYB.DB");
        QTest::newRow("all") << true << true << true << QStringList{header, items, same, onlyA, onlyB};
        QTest::newRow("same") << true << false << false << QStringList{header, same, empty, empty, empty};
        QTest::newRow("different") << false << true << false << QStringList{header, items, empty, empty, empty};
        QTest::newRow("unmatched") << false << false << true << QStringList{header, onlyA, onlyB, empty, empty};
        QTest::newRow("none") << false << false << false << QStringList{header, empty, empty, empty, empty};
    }
    void runShowsTheSelectedResults()
    {
        QFETCH(bool, same);
        QFETCH(bool, different);
        QFETCH(bool, unmatched);
        QFETCH(QStringList, rows);
        dialogs::ScopedRecordingNotifier notifier;
        auto w = mainWindow();
        w->chkSame->setChecked(same);
        w->chkDifferent->setChecked(different);
        w->chkUnmatched->setChecked(unmatched);

        QStringList shownRows;
        bool progressHidden = false;
        ResultsWindowCatcher catcher([&](app::TfmTables& t) {
            shownRows = Cells(*t.grid);
            progressHidden = w->ProgressBar->isHidden() && w->btnCancelComp->isHidden() && w->lblProgress->isHidden();
        });
        w->btnComparisonClick();

        QCOMPARE(notifier.errors, QStringList());
        QCOMPARE(catcher.shown, 1);
        QCOMPARE(shownRows, rows);
        QVERIFY(progressHidden);
        // Both lists keep the last compared common table selected.
        QCOMPARE(w->FLB1->selectedName(), QStringLiteral("SAME.DB"));
        QCOMPARE(w->flb2->selectedName(), QStringLiteral("SAME.DB"));
        QVERIFY(w->btnComparison->isEnabled());
        QVERIFY(w->btnTabStru->isEnabled() == false);  // selection by the run runs no handler
    }

    void duringTheRunOnlyCancelAndShowOptionsAct()
    {
        dialogs::ScopedRecordingNotifier notifier;
        auto w = mainWindow();
        bool checked = false;
        QTimer::singleShot(0, [&] {  // delivered by the run's first message pump
            checked = true;
            QVERIFY(w->runInProgress());
            QVERIFY(!w->ProgressBar->isHidden() && !w->btnCancelComp->isHidden() && !w->lblProgress->isHidden());
            QCOMPARE(w->lblProgress->text(), QStringLiteral("Comparing Table Structures"));
            QCOMPARE(w->ProgressBar->minimum(), 0);
            QCOMPARE(w->ProgressBar->maximum(), 1);  // two common tables
            QCOMPARE(w->FLB1->selectedName(), QStringLiteral("ITEMS.DB"));
            QCOMPARE(w->flb2->selectedName(), QStringLiteral("ITEMS.DB"));
            QVERIFY(w->btnCancelComp->isEnabled() && w->chkSame->isEnabled());
            for (QWidget* c : std::initializer_list<QWidget*>{w->btnComparison, w->btnTabStru, w->btnCompareTable,
                                                              w->CBx1, w->Edit1, w->btnDirBrowse1, w->FLB1, w->flb2})
                QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
            w->btnComparisonClick();  // the menu item stays enabled; a second run is refused
            w->Edit2->setText(dirA_);
            w->Edit2Exit();
            QCOMPARE(w->DB2.directory(), dirB_.toStdString());
            w->chkSame->setChecked(false);  // read when the run has ended
        });
        QStringList shownRows;
        ResultsWindowCatcher catcher([&](app::TfmTables& t) { shownRows = Cells(*t.grid); });
        w->btnComparisonClick();
        QVERIFY(checked);
        QCOMPARE(catcher.shown, 1);
        QCOMPARE(shownRows.at(1), QStringLiteral("ITEMS.DB|<-- differ -->|ITEMS.DB"));
        QCOMPARE(shownRows.at(2), QStringLiteral("ONLYA.DB|<-no match->|") + kBlank10);
        QVERIFY(!w->runInProgress());
        QVERIFY(w->FLB1->isEnabled() && w->Edit1->isEnabled());
    }

    void cancelFailsWithoutResults()
    {
        dialogs::ScopedRecordingNotifier notifier;
        auto w = mainWindow();
        QTimer::singleShot(0, [&] { w->btnCancelComp->click(); });
        ResultsWindowCatcher catcher(nullptr);
        w->btnComparisonClick();
        QCOMPARE(notifier.errors, QStringList{"Process Cancelled."});
        QCOMPARE(catcher.shown, 0);
        QVERIFY(w->ProgressBar->isHidden() && w->btnCancelComp->isHidden() && w->lblProgress->isHidden());
        QVERIFY(!w->runInProgress());
        // The run stopped after the first common table; the one-sided tables were not added.
        QVERIFY(w->ResultNamesA == std::vector<std::string>{"ITEMS.DB"});

        // The flag is cleared when the command starts again.
        w->btnComparisonClick();
        QCOMPARE(catcher.shown, 1);
        QCOMPARE(notifier.errors.size(), 1);
    }

    // A table that cannot be read stops the run with the engine's message; one removed after the
    // lists were read is no error, since the lists are read again when the comparison starts.
    void tableThatCannotBeReadShowsTheEngineError()
    {
        dialogs::ScopedRecordingNotifier notifier;
        auto w = mainWindow();
        {
            std::ofstream damaged(dir_->sub("b/SAME.DB"), std::ios::binary | std::ios::trunc);
            damaged << "not a table";
        }
        ResultsWindowCatcher catcher(nullptr);
        w->btnComparisonClick();
        QCOMPARE(notifier.errors,
                 QStringList{QStringLiteral("Damaged table header (file ends after 1 of 2 bytes at offset 0xA): %1/SAME.DB.")
                                 .arg(dirB_)});
        QCOMPARE(catcher.shown, 0);
        QVERIFY(w->ProgressBar->isHidden());
        QVERIFY(w->ResultWords == std::vector<std::string>{"<-- differ -->"});

        notifier.errors.clear();
        std::filesystem::remove(dir_->sub("b/SAME.DB"));
        w->btnComparisonClick();
        QVERIFY2(notifier.errors.isEmpty(), qPrintable(notifier.errors.join('\n')));
        QCOMPARE(catcher.shown, 1);
        QVERIFY(std::find(w->OnlyInA.begin(), w->OnlyInA.end(), "SAME.DB") != w->OnlyInA.end());
    }

    // A's copy of CHK.DB has an out-of-date .VAL: the run reads it without its check, calls the
    // table different and tells the user once, before the results window.
    void outOfDateValidityFileIsANotice()
    {
        auto checked = fixture::Master("CHK.DB");
        engine::CheckSpec title;
        title.field = "TITLE";
        title.required = true;
        checked.definition.checks = {title};
        engine::WriteTables(dir_->sub("a"), {checked});
        engine::WriteTables(dir_->sub("b"), {checked});
        {
            std::fstream f(dir_->sub("a/CHK.VAL"), std::ios::in | std::ios::out | std::ios::binary);
            const char stamp = static_cast<char>(f.get());
            f.seekp(0);
            f.put(static_cast<char>(stamp + 1));
        }
        dialogs::ScopedRecordingNotifier notifier;
        auto w = mainWindow();
        int noticesBeforeResults = -1;
        ResultsWindowCatcher catcher([&](app::TfmTables&) { noticesBeforeResults = int(notifier.notices.size()); });
        w->btnComparisonClick();
        QCOMPARE(notifier.errors, QStringList());
        QCOMPARE(notifier.notices, QStringList{QStringLiteral("Validity check file is out of date and was ignored: %1/CHK.VAL")
                                                   .arg(dirA_)});
        QCOMPARE(noticesBeforeResults, 1);
        QCOMPARE(w->ResultWords.front(), std::string("<-- differ -->"));  // CHK.DB sorts first
    }

    void emptyListDoesNothing()
    {
        dialogs::ScopedRecordingNotifier notifier;
        auto w = mainWindow();
        std::filesystem::create_directory(dir_->sub("empty"));
        w->Edit2->setText(QString::fromStdString(dir_->sub("empty")));
        w->Edit2Exit();
        ResultsWindowCatcher catcher(nullptr);
        w->comparedatabase->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(catcher.shown, 0);
        QVERIFY(notifier.errors.isEmpty());
        QVERIFY(w->ResultWords.empty());
    }
};

QTEST_MAIN(DatabaseCompareWindowTest)
#include "database_compare_window_test.moc"
