// Writes pictures of the results window, the table comparison window, the preview of "Make B like
// A…" and an index detail dialog with a long option text, on the demo databases:
//   window_screenshots [OUTPUT_DIR]   (default docs/ of the source tree)
// Files: results-window.png, table-comparison.png, sync-preview.png, index-details.png.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>

#include "app/main.h"
#include "app/tabgrd.h"
#include "compare/core/database_compare.h"
#include "compare/indxdefn.h"
#include "compare/strudif.h"
#include "compare/sync_dialog.h"
#include "demo/demo_databases.h"
#include "dialogs/notifier.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "engine/sync/table_plan.h"

namespace {

void ChooseAlias(QComboBox* box, const QString& alias)
{
    const int i = box->findText(alias);
    box->setCurrentIndex(i);
    emit box->activated(i);
}

bool Save(QWidget& window, const QString& path)
{
    window.show();
    QApplication::processEvents();
    const bool saved = window.grab().save(path);
    std::printf("%s\n", qPrintable(path));
    return saved;
}

// One dBASE table whose index options read long: unique and descending in A, descending in B.
orvanta::engine::TableData Events(bool unique)
{
    orvanta::engine::TableData t;
    t.definition.format = orvanta::engine::TableFormat::DBase4;
    t.definition.tableName = "events.dbf";
    t.definition.fields = {{"EVENTID", 'N', 8}, {"STARTS", 'D'}};
    orvanta::engine::IndexSpec tag;
    tag.name = "STARTS";
    tag.fields = {"STARTS"};
    tag.unique = unique;
    tag.descending = true;
    t.definition.indexes = {tag};
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace orvanta;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanta "));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(ORVANTA_SOURCE_DIR "/docs");

    // A fixed folder, so the pictures show the same paths on every run.
    const QString demo = QDir::tempPath() + QStringLiteral("/orvanta-demo");
    QDir(demo).removeRecursively();
    demo::WriteDemo(demo.toStdString());
    qputenv("ORVANTA_ENGINE_CONFIG", QFile::encodeName(demo + "/engine.conf"));
    QDir::setCurrent(demo);

    dialogs::ScopedRecordingNotifier notes;
    bool ok = true;
    app::TfmCompMain w;
    ChooseAlias(w.CBx1, QStringLiteral("Dev"));
    ChooseAlias(w.CBx2, QStringLiteral("Customer"));

    // The results window, as Compare Databases fills it.
    w.RunDatabaseComparison();
    compare::DatabaseComparison results;
    results.resultNamesA = w.ResultNamesA;
    results.resultWords = w.ResultWords;
    results.resultNamesB = w.ResultNamesB;
    const auto table = compare::ResultsGrid(results, w.DB1.aliasName(), w.DB2.aliasName(), {true, true, true});
    {
        app::TfmTables window(&w);
        window.setResults(table.grid);
        ok = Save(window, out + "/results-window.png") && ok;
    }

    // The table comparison window on a table that drifted in its fields.
    {
        compare::TfmTableCompare window(&w);
        window.TableName = QStringLiteral("CUSTOMER.DB");
        window.RunComparison();
        ok = Save(window, out + "/table-comparison.png") && ok;
    }

    // The preview of "Make B like A…" for every table that differs (nothing is written).
    {
        std::vector<engine::TableSyncPlan> plans;
        for (std::size_t r = 0; r < results.resultCount(); ++r)
            if (results.resultWords[r] == compare::kWordDiffer)
                plans.push_back(engine::PlanTableSyncOf(w.DB1.databaseName(), results.resultNamesA[r],
                                                        w.DB2.databaseName(), results.resultNamesB[r]));
        compare::SyncPreviewDialog dialog(plans, &w);
        ok = Save(dialog, out + "/sync-preview.png") && ok;
    }

    // An index detail dialog whose option texts are long.
    const QString extra = demo + "/options";
    engine::WriteTables((extra + "/a").toStdString(), {Events(true)});
    engine::WriteTables((extra + "/b").toStdString(), {Events(false)});
    w.Edit1->setText(extra + "/a");
    w.Edit1Exit();
    w.Edit2->setText(extra + "/b");
    w.Edit2Exit();
    {
        compare::TfmIndexDefn dialog(&w);
        dialog.TableName = QStringLiteral("events.dbf");
        dialog.ItemKey = QStringLiteral("STARTS");
        dialog.LoadDefinition();
        ok = Save(dialog, out + "/index-details.png") && ok;
    }

    QDir(demo).removeRecursively();
    for (const QString& e : notes.errors) std::fprintf(stderr, "error box: %s\n", qPrintable(e));
    if (!ok || !notes.errors.isEmpty()) {
        std::fprintf(stderr, "window_screenshots: could not write the pictures to %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
