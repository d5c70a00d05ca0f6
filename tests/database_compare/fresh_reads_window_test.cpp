// The main window reads the files as they are when a command starts, and leaves none of them open
// when the command ends. Each case compares A and B through the window's own Compare Databases,
// changes B's copy of the table behind the window's back, and compares again.
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "app/main.h"
#include "app/tabgrd.h"
#include "compare/strudif.h"
#include "dialogs/notifier.h"
#include "dialogs/string_grid.h"
#include "engine/model/table_definition.h"
#include "engine/opener/table_opener.h"
#include "tests/database_compare/compare_fixture.h"
#include "viewer/tabstruc.h"

using namespace orvanta;
using orvanta::fixture::TempDir;
namespace fs = std::filesystem;

namespace {

// ID I (key), NAME A20, QTY S, with a case-insensitive index on NAME (.XG0/.YG0) and QTY required
// (.VAL). `nameSize` and `requiredField` make the variants.
engine::TableData Table(std::uint16_t nameSize = 20, const std::string& requiredField = "QTY")
{
    auto t = fixture::Items("T.DB");
    t.definition.fields[1].size = nameSize;
    engine::CheckSpec check;
    check.field = requiredField;
    check.required = true;
    t.definition.checks = {check};
    return t;
}

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes `bytes` into the existing file `p`: the same file (inode), new contents.
void OverwriteInPlace(const fs::path& p, const std::string& bytes)
{
    struct stat before{}, after{};
    QCOMPARE(::stat(p.c_str(), &before), 0);
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    QCOMPARE(::stat(p.c_str(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(static_cast<std::size_t>(after.st_size), bytes.size());
}

// Descriptors of this process open on files under `dir`.
int DescriptorsUnder(const std::string& dir)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind(dir + "/", 0) == 0) ++n;
    }
    return n;
}

// Closes the modal results window when it appears, after noting its grid's first result row.
class ResultsCatcher {
public:
    ResultsCatcher()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* w = qobject_cast<app::TfmTables*>(QApplication::activeModalWidget())) {
                firstRow = dialogs::CellText(*w->grid, 0, 1) + "|" + dialogs::CellText(*w->grid, 1, 1) + "|" +
                           dialogs::CellText(*w->grid, 2, 1);
                w->btnClose->click();
            }
        });
        timer_.start(5);
    }
    QString firstRow;

private:
    QTimer timer_;
};

}  // namespace

class FreshReadsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;

    std::string a() const { return dir_->sub("a"); }
    std::string b() const { return dir_->sub("b"); }

    std::unique_ptr<app::TfmCompMain> mainWindow()
    {
        auto w = std::make_unique<app::TfmCompMain>();
        w->Edit1->setText(QString::fromStdString(a()));
        w->Edit1Exit();
        w->Edit2->setText(QString::fromStdString(b()));
        w->Edit2Exit();
        return w;
    }

    // Compare Databases as the user starts it: the first result row, or the error box's text.
    QString compare(app::TfmCompMain& w)
    {
        dialogs::ScopedRecordingNotifier notifier;
        ResultsCatcher catcher;
        w.btnComparisonClick();
        if (!notifier.errors.isEmpty()) return notifier.errors.join(QLatin1Char('\n'));
        return catcher.firstRow;
    }

private slots:
    void init()
    {
        dir_ = std::make_unique<TempDir>();
        engine::WriteTables(a(), {Table()});
        engine::WriteTables(b(), {Table()});
        engine::WriteTables(dir_->sub("wider"), {Table(30)});
        engine::WriteTables(dir_->sub("other-check"), {Table(20, "NAME")});
    }
    void cleanup() { dir_.reset(); }

    void eachRunReadsTheFilesAsTheyAreNow_data()
    {
        const QString same = QStringLiteral("T.DB|<-- same -->|T.DB"), differ = QStringLiteral("T.DB|<-- differ -->|T.DB");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("table overwritten in place by another table") << "overwrite" << differ;
        QTest::newRow("table truncated") << "truncate" << "Damaged table header";
        QTest::newRow(".VAL replaced by another table's") << "replace-val" << differ;
        QTest::newRow(".VAL removed") << "remove-val" << differ;
        QTest::newRow(".VAL put back") << "put-back-val" << same;
        QTest::newRow("index companion removed") << "remove-index" << differ;
    }
    void eachRunReadsTheFilesAsTheyAreNow()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        const fs::path tb = b();
        if (change == "put-back-val") fs::remove(tb / "T.VAL");
        auto w = mainWindow();
        const QString before = compare(*w);
        QCOMPARE(before, change == "put-back-val" ? QStringLiteral("T.DB|<-- differ -->|T.DB")
                                                  : QStringLiteral("T.DB|<-- same -->|T.DB"));

        if (change == "overwrite") {
            for (const char* name : {"T.DB", "T.PX", "T.XG0", "T.YG0", "T.VAL"})
                OverwriteInPlace(tb / name, ReadFile(fs::path(dir_->sub("wider")) / name));
        } else if (change == "truncate") {
            fs::resize_file(tb / "T.DB", 100);
        } else if (change == "replace-val") {
            // Replaced the way editors and copy tools do it: a new file renamed over the old one.
            fs::copy_file(fs::path(dir_->sub("other-check")) / "T.VAL", tb / "T.VAL.new");
            fs::rename(tb / "T.VAL.new", tb / "T.VAL");
        } else if (change == "remove-val") {
            fs::remove(tb / "T.VAL");
        } else if (change == "put-back-val") {
            fs::copy_file(fs::path(a()) / "T.VAL", tb / "T.VAL");
        } else if (change == "remove-index") {
            fs::remove(tb / "T.XG0");
            fs::remove(tb / "T.YG0");
        }

        const QString after = compare(*w);
        if (expected.startsWith(QLatin1String("T.DB")))
            QCOMPARE(after, expected);
        else
            QVERIFY2(after.startsWith(expected) && after.contains(QString::fromStdString((tb / "T.DB").string())),
                     qPrintable(after));
        QCOMPARE(DescriptorsUnder(dir_->path()), 0);
    }

    // The table comparison after the run shows the fields as they are now.
    void tableComparisonShowsTheFieldsAsTheyAreNow()
    {
        auto w = mainWindow();
        QCOMPARE(compare(*w), QStringLiteral("T.DB|<-- same -->|T.DB"));
        for (const char* name : {"T.DB", "T.PX", "T.XG0", "T.YG0", "T.VAL"})
            OverwriteInPlace(fs::path(b()) / name, ReadFile(fs::path(dir_->sub("wider")) / name));
        {
            compare::TfmTableCompare tc;
            tc.TableName = QStringLiteral("T.DB");
            tc.RunComparison();
            QStringList differing;
            for (int r = 1; r < tc.grid->rowCount(); ++r)
                if (dialogs::CellText(*tc.grid, 1, r).contains(QLatin1String("differ")))
                    differing << dialogs::CellText(*tc.grid, 0, r);
            QCOMPARE(differing, QStringList{QStringLiteral("NAME")});
            QVERIFY(DescriptorsUnder(dir_->path()) > 0);  // it keeps B's copy open while it exists
        }
        QCOMPARE(DescriptorsUnder(dir_->path()), 0);
    }

    // A run leaves no descriptor open; viewers hold theirs only while they are open.
    void noDescriptorOutlivesItsWindow()
    {
        auto w = mainWindow();
        QCOMPARE(DescriptorsUnder(dir_->path()), 0);
        QCOMPARE(compare(*w), QStringLiteral("T.DB|<-- same -->|T.DB"));
        QCOMPARE(DescriptorsUnder(dir_->path()), 0);

        // The run left T.DB selected in both lists: Show Table opens a viewer on each side.
        dialogs::ScopedRecordingNotifier notifier;
        w->btnTabStruClick();
        QVERIFY(notifier.errors.isEmpty());
        QList<viewer::TfmDbutil*> viewers;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<viewer::TfmDbutil*>(top)) viewers << v;
        QCOMPARE(viewers.size(), 2);
        QVERIFY(DescriptorsUnder(dir_->path()) > 0);
        for (auto* v : viewers) v->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(DescriptorsUnder(dir_->path()), 0);
    }
};

QTEST_MAIN(FreshReadsWindowTest)
#include "fresh_reads_window_test.moc"
