// "Make B like A…" in the table comparison window: the preview shows the plan, a loss must be
// accepted by ticking the box that names it, Cancel leaves B as it was, and after the sync the
// comparison is run again and finds the table the same. With linked tables, masters are written
// first and a dependent that waited for its master is planned again and written after it; what
// an interrupted change left in B is completed before anything is planned.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "app/tabgrd.h"
#include "compare/core/database_compare.h"
#include "compare/strudif.h"
#include "compare/detail_dialog.h"
#include "structure/table_list.h"
#include "compare/sync_dialog.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/access/session.h"
#include "engine/access/table.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"

using namespace orvanta;
using namespace orvanta::engine;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> Snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out[e.path().filename().string()] = ss.str();
    }
    return out;
}

TableData Items(bool newStructure)
{
    TableData t;
    t.definition.format = TableFormat::Paradox7;
    t.definition.tableName = "ITEMS.DB";
    t.definition.keyFields = 1;
    if (newStructure) {
        t.definition.fields = {{"CODE", 'A', 6, 0}, {"NAME", 'A', 30, 0}, {"PRICE", 'N', 0, 0}};
    } else {
        t.definition.fields = {{"CODE", 'A', 6, 0}, {"NAME", 'A', 20, 0}, {"OLD", 'S', 0, 0}};
        t.records = {{Value::string("A1"), Value::string("first"), Value::integer(1)},
                     {Value::string("B2"), Value::string("second"), Value::null()}};
    }
    return t;
}

struct Pair {
    fs::path root;
    std::unique_ptr<Database> db1, db2;
    Pair()
    {
        char tmpl[] = "/tmp/orvanta-syncwin-XXXXXX";
        root = ::mkdtemp(tmpl);
        WriteTables((root / "A").string(), {Items(true)});
        WriteTables((root / "B").string(), {Items(false)});
        db1 = std::make_unique<Database>("DB1");
        db1->setDriverName("STANDARD");
        db1->setParams({"PATH=" + (root / "A").string()});
        db2 = std::make_unique<Database>("DB2");
        db2->setDriverName("STANDARD");
        db2->setParams({"PATH=" + (root / "B").string()});
    }
    // Compare Databases on the pair.
    compare::DatabaseComparison Compare() const
    {
        compare::DatabaseComparison r;
        compare::RunDatabaseComparison(structure::ListTableFiles((root / "A").string()),
                                       structure::ListTableFiles((root / "B").string()), "DB1", "DB2", r);
        return r;
    }
    ~Pair()
    {
        db1.reset();
        db2.reset();
        fs::remove_all(root);
    }
};

}  // namespace

class SyncWindowTest : public QObject {
    Q_OBJECT

private slots:
    void previewNamesTheLossAndCancelLeavesB()
    {
        Pair p;
        dialogs::ScopedRecordingNotifier notes;
        const auto before = Snapshot(p.root / "B");
        compare::TfmTableCompare w;
        w.TableName = QStringLiteral("ITEMS.DB");
        w.RunComparison();
        QString shown;
        bool syncEnabledBeforeTick = true;
        w.confirmSync = [&](compare::SyncPreviewDialog& d) {
            shown = d.planText->toPlainText();
            syncEnabledBeforeTick = d.btnSync->isEnabled();
            [&] { QVERIFY(d.chkAcceptLoss->isVisibleTo(&d)); }();
            [&] { QVERIFY(d.chkAcceptLoss->text().contains(QStringLiteral("OLD: field dropped"))); }();
            return false;  // Cancel
        };
        QTest::mouseClick(w.btnMakeBLikeA, Qt::LeftButton);
        QVERIFY(shown.contains(QStringLiteral("ITEMS.DB: will be changed, losing data")));
        QVERIFY(shown.contains(QStringLiteral("field added: PRICE (N)")));
        QVERIFY(shown.contains(QStringLiteral("field dropped: OLD (S)")));
        QVERIFY(shown.contains(QStringLiteral("field changed: NAME A20 -> A30")));
        QVERIFY(!syncEnabledBeforeTick);
        QCOMPARE(Snapshot(p.root / "B"), before);
    }

    void acceptedSyncWritesBAndComparesAgain()
    {
        Pair p;
        dialogs::ScopedRecordingNotifier notes;
        compare::TfmTableCompare w;
        w.TableName = QStringLiteral("ITEMS.DB");
        w.RunComparison();
        QVERIFY(dialogs::CellText(*w.grid, 1, 2) != QStringLiteral("<--same-->"));
        w.confirmSync = [&](compare::SyncPreviewDialog& d) {
            d.chkAcceptLoss->setChecked(true);
            [&] { QVERIFY(d.btnSync->isEnabled()); }();
            return true;
        };
        QTest::mouseClick(w.btnMakeBLikeA, Qt::LeftButton);
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join(QLatin1Char('\n'))));
        QCOMPARE(notes.notices.size(), 1);
        QVERIFY(notes.notices[0].contains(QStringLiteral("Made like A: ITEMS.DB")));
        QVERIFY(notes.notices[0].contains(QStringLiteral("orvanta-backup-")));
        // The comparison ran again: every field is the same now.
        for (int r = 1; r < w.grid->rowCount(); ++r)
            QCOMPARE(dialogs::CellText(*w.grid, 1, r), QStringLiteral("<--same-->"));
    }

    void resultsWindowSyncsTheSelectedOrEveryDifferingTable()
    {
        Pair p;
        TableData created = Items(true);
        created.definition.tableName = "NEWT.DB";
        WriteTables((p.root / "A").string(), {created});
        // The same table in both, and one whose fields only stand in another order in B, which
        // the comparison counts as the same.
        TableData same = Items(true), reordered = Items(true);
        same.definition.tableName = "SAME.DB";
        reordered.definition.tableName = "REORD.DB";
        WriteTables((p.root / "A").string(), {same, reordered});
        std::swap(reordered.definition.fields[1], reordered.definition.fields[2]);
        reordered.records = {{Value::string("A1"), Value::dbl(1.5), Value::string("first")}};
        WriteTables((p.root / "B").string(), {same, reordered});
        dialogs::ScopedRecordingNotifier notes;
        const auto results = p.Compare();
        for (std::size_t r = 0; r < results.resultCount(); ++r)
            if (results.resultNamesA[r] == "REORD.DB") QCOMPARE(QString::fromStdString(results.resultWords[r]), QString::fromLatin1(compare::kWordSame));
        app::TfmTables w;
        w.setResults(compare::ResultsGrid(results, "", "", {}).grid);
        w.setComparison(results);
        QString shown;
        w.confirmSync = [&](compare::SyncPreviewDialog& d) {
            shown = d.planText->toPlainText();
            d.chkAcceptLoss->setChecked(true);
            return !shown.contains(QStringLiteral("NEWT.DB")) ? false : true;
        };
        // The current row (ITEMS.DB, which differs) is selected: only it is planned.
        QTest::mouseClick(w.btnMakeBLikeA, Qt::LeftButton);
        QVERIFY(shown.contains(QStringLiteral("ITEMS.DB: will be changed")));
        QVERIFY(!shown.contains(QStringLiteral("NEWT.DB")));
        QVERIFY(!w.syncedB);
        // Nothing selected: every table whose plan has work (or is only in A).
        w.grid->clearSelection();
        QTest::mouseClick(w.btnMakeBLikeA, Qt::LeftButton);
        QVERIFY(shown.contains(QStringLiteral("ITEMS.DB: will be changed")));
        QVERIFY(shown.contains(QStringLiteral("NEWT.DB: will be created")));
        QVERIFY2(shown.contains(QStringLiteral("REORD.DB: will be changed\n  fields reordered as in A")), qPrintable(shown));
        QVERIFY(!shown.contains(QStringLiteral("SAME.DB")));
        QVERIFY(w.syncedB);
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join(QLatin1Char('\n'))));
        QVERIFY(p.Compare().allSame());
    }

    // A dependent whose master is only in A: the master is written first (whatever order the
    // tables come in), and the dependent, which its plan refused for want of the master, is
    // planned again once the master is there and written.
    void aDependentWaitingForItsMasterIsWrittenAfterIt()
    {
        Pair p;
        TableData cust;
        cust.definition.format = TableFormat::Paradox7;
        cust.definition.tableName = "CUST.DB";
        cust.definition.fields = {{"ID", 'I', 0, 0}, {"NAME", 'A', 20, 0}};
        cust.definition.keyFields = 1;
        TableData orders;
        orders.definition.format = TableFormat::Paradox7;
        orders.definition.tableName = "ORDERS.DB";
        orders.definition.fields = {{"ONO", 'I', 0, 0}, {"CUST", 'I', 0, 0}, {"NOTE", 'A', 10, 0}};
        orders.definition.keyFields = 1;
        IndexSpec byCust;
        byCust.fields = {"CUST"};
        orders.definition.indexes = {byCust};
        orders.records = {{Value::integer(1), Value::null(), Value::string("first")}};
        WriteTables((p.root / "B").string(), {orders});
        orders.definition.fields[2].size = 20;
        RefIntSpec link;
        link.name = "ordcust";
        link.masterTable = "CUST.DB";
        link.childFields = {"CUST"};
        orders.definition.refInts = {link};
        WriteTables((p.root / "A").string(), {cust, orders});
        dialogs::ScopedRecordingNotifier notes;
        QString shown;
        const bool wrote = compare::MakeBLikeA(nullptr, {"ORDERS.DB", "CUST.DB"}, "DB1", "DB2",
                                               [&](compare::SyncPreviewDialog& d) {
                                                   shown = d.planText->toPlainText();
                                                   return true;
                                               });
        QVERIFY(wrote);
        QVERIFY2(shown.indexOf(QStringLiteral("CUST.DB")) < shown.indexOf(QStringLiteral("ORDERS.DB")), qPrintable(shown));
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join(QLatin1Char('\n'))));
        const compare::DatabaseComparison r = p.Compare();
        int same = 0;  // ITEMS.DB, which the pair makes differ, is not synchronised here
        for (std::size_t i = 0; i < r.resultCount(); ++i)
            if (r.resultNamesA[i] == "CUST.DB" || r.resultNamesA[i] == "ORDERS.DB") {
                QVERIFY2(r.resultWords[i] != compare::kWordDiffer, r.resultNamesA[i].c_str());
                ++same;
            }
        QCOMPARE(same, 2);
    }
    // The window's sync is the one orvanta-cli makes: it first completes what an interrupted change
    // left in B. Here a sync that created NEWT.DB was killed after its journal was complete; the
    // run moves that table in before planning, so it plans a table that is there (and the same)
    // instead of creating an empty one over the staged records.
    void anInterruptedChangeInBIsCompletedBeforeThePlan()
    {
        Pair p;
        TableData newt;
        newt.definition.format = TableFormat::Paradox7;
        newt.definition.tableName = "NEWT.DB";
        newt.definition.fields = {{"ID", 'I', 0, 0}, {"NAME", 'A', 20, 0}};
        newt.definition.keyFields = 1;
        WriteTables((p.root / "A").string(), {newt});
        newt.records = {{Value::integer(7), Value::string("kept")}};
        const fs::path staging = p.root / "B" / ".orvanta-stage-NEWT.DB";
        WriteTables(staging.string(), {newt});
        std::string journal = "ORVANTA-JOURNAL 1\n";
        for (const auto& e : fs::directory_iterator(staging)) journal += "MOVE " + e.path().filename().string() + "\n";
        journal += "END\n";
        std::ofstream((p.root / "B" / "NEWT.DB.ojn").string(), std::ios::binary) << journal;

        dialogs::ScopedRecordingNotifier notes;
        QString shown;
        compare::MakeBLikeA(nullptr, {"NEWT.DB"}, "DB1", "DB2", [&](compare::SyncPreviewDialog& d) {
            shown = d.planText->toPlainText();
            return true;
        });
        QVERIFY2(shown.contains(QStringLiteral("NEWT.DB: same, nothing to do")), qPrintable(shown));
        QVERIFY(!fs::exists(staging));
        QVERIFY(!fs::exists(p.root / "B" / "NEWT.DB.ojn"));
        Table t;
        t.setDatabaseName("DB2");
        t.setTableName("NEWT.DB");
        t.open();
        QCOMPARE(t.recordCount(), std::uint64_t(1));
    }

    // A field whose name differs only in letter case: the results window calls the table the
    // same, and "Make B like A…" agrees: nothing to preview, nothing written.
    void aLetterCaseDifferenceIsNoWorkForMakeBLikeA()
    {
        Pair p;
        TableData upper = Items(true), lower = Items(true);
        upper.definition.tableName = lower.definition.tableName = "CASES.DB";
        lower.definition.fields[1].name = "Name";
        WriteTables((p.root / "A").string(), {upper});
        WriteTables((p.root / "B").string(), {lower});
        fs::remove(p.root / "B" / "ITEMS.DB");
        fs::remove(p.root / "A" / "ITEMS.DB");
        const auto before = Snapshot(p.root / "B");
        dialogs::ScopedRecordingNotifier notes;
        const auto results = p.Compare();
        QVERIFY(results.allSame());
        app::TfmTables w;
        w.setResults(compare::ResultsGrid(results, "", "", {}).grid);
        w.setComparison(results);
        QString shown;
        w.confirmSync = [&](compare::SyncPreviewDialog& d) {
            shown = d.planText->toPlainText();
            return true;
        };
        w.grid->clearSelection();
        QTest::mouseClick(w.btnMakeBLikeA, Qt::LeftButton);
        QVERIFY2(!shown.contains(QStringLiteral("CASES.DB")), qPrintable(shown));
        QVERIFY(!w.syncedB);
        QCOMPARE(Snapshot(p.root / "B"), before);
        QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join(QLatin1Char('\n'))));
    }

    // A limit reads the same in the preview as in the validity check detail dialog, whatever its
    // size: one number text everywhere (no "1e+05" beside "100000").
    void limitsReadTheSameInThePreviewAndTheDetailDialog()
    {
        struct Case {
            double maximum;
            const char* text;
        } cases[] = {{100000, "100000"}, {0.5, "0.5"}, {123456789012, "123456789012"}, {0.0001, "0.0001"}, {1e20, "1e+20"}};
        for (const Case& c : cases) {
            Pair p;
            TableData limited = Items(true);
            limited.definition.tableName = "LIMITS.DB";
            CheckSpec required;
            required.field = "PRICE";
            required.required = true;
            limited.definition.checks = {required};
            WriteTables((p.root / "B").string(), {limited});
            CheckSpec price;
            price.field = "PRICE";
            price.maximum = Value::dbl(c.maximum);
            limited.definition.checks = {price};
            WriteTables((p.root / "A").string(), {limited});
            dialogs::ScopedRecordingNotifier notes;
            compare::TfmTableCompare w;
            w.TableName = QStringLiteral("LIMITS.DB");
            w.RunComparison();
            QString max;
            w.showDetail = [&](compare::DetailDialog& d) {
                for (int r = 1; r < d.grid->rowCount(); ++r)
                    if (dialogs::CellText(*d.grid, 0, r) == QStringLiteral("Max")) max = dialogs::CellText(*d.grid, 1, r);
            };
            w.grdVk->setCurrentCell(1, 0);
            w.btnVKDetClick();
            QString shown;
            w.confirmSync = [&](compare::SyncPreviewDialog& d) {
                shown = d.planText->toPlainText();
                return false;
            };
            w.btnMakeBLikeAClick();
            QVERIFY2(notes.errors.isEmpty(), qPrintable(notes.errors.join(QLatin1Char('\n'))));
            QCOMPARE(max, QString::fromLatin1(c.text));
            QVERIFY2(shown.contains(QStringLiteral("maximum ") + c.text), qPrintable(shown));
        }
    }
};

QTEST_MAIN(SyncWindowTest)
#include "sync_window_test.moc"
