// The main window following another connection's commits on a table of
// 1,000,000 customers with its change log:
//   - BM_CommitToTree: from the other connection's COMMIT until the tree
//     shows the change, with the window's own timer doing the looking (real
//     time, manual timing);
//   - BM_ApplyOneChange: the window's work for one changed record: the poll
//     that notices it, the read of the change log and the tree's update,
//     with layout and paint;
//   - BM_ApplyBurst10000: the same for one commit that changed 10,000
//     records (one update bracket).
// Each is repeated; min, median and max are reported.
//
// The database is the bench file of 1,000,000 customers (written by demo-db
// into CUSTOMER_TREE_BENCH_DB, default ~/.cache/customer-tree-bench/
// customers-1000000.sqlite), copied, with the change log added to the copy.
#include "BenchSupport.h"
#include "BenchWindowApplication.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/sqlite/SqliteDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <limits>
#include <sqlite3.h>

namespace {

QString g_workingCopy;

// The other user: a connection of its own, with SQLite's default settings.
sqlite3* otherUser()
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open_v2(g_workingCopy.toUtf8().constData(), &d, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(d, 3000);
        return d;
    }();
    return db;
}

void exec(const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(otherUser(), sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(sql), error);
}

TForm1& benchForm()
{
    static TForm1* form = [] {
        TForm1::SetBackgroundBuildThreshold(std::numeric_limits<qint64>::max());
        auto* f = new TForm1;
        f->show();
        // Expand the first country and its first city, as a user would have.
        TTreeNode* country = f->TreeView1->Items()->GetFirstNode();
        f->TreeView1->expand(f->TreeView1->Items()->IndexOf(country));
        f->TreeView1->expand(f->TreeView1->Items()->IndexOf(country->GetFirstChild()));
        QApplication::processEvents();
        // A window that has been open a little while: the cities nobody
        // looked at are sorted in idle moments.
        const IdleWork sorting = FinishIdleWork(*f->TreeView1->Items());
        std::fprintf(stderr, "unseen levels sorted while idle in %lld ms, the longest turn %lld ms\n", sorting.totalMs,
                     sorting.longestTurnMs);
        // The first external change builds the tree's key index (one walk):
        // a one-time cost, measured apart.
        QElapsedTimer clock;
        clock.start();
        f->TreeView1->Items()->FindData(qlonglong(1));
        std::fprintf(stderr, "key index built in %lld ms\n", clock.elapsed());
        return f;
    }();
    return *form;
}

QString companyOf(qint64 custNo)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(otherUser(), "SELECT Company FROM CUSTOMER WHERE CustNo = ?", -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, custNo);
    QString company;
    if (sqlite3_step(statement) == SQLITE_ROW)
        company = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return company;
}

// Renames a customer by another user; returns the new name.
QString renameByOtherUser(qint64 custNo, int n)
{
    static QHash<qint64, QString> original;
    if (!original.contains(custNo))
        original[custNo] = companyOf(custNo);
    const QString name = original[custNo].left(22) + QStringLiteral(" v%1").arg(n);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(otherUser(), "UPDATE CUSTOMER SET Company = ? WHERE CustNo = ?", -1, &statement, nullptr);
    const QByteArray text = name.toUtf8();
    sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, custNo);
    if (sqlite3_step(statement) != SQLITE_DONE)
        qFatal("update failed: %s", sqlite3_errmsg(otherUser()));
    sqlite3_finalize(statement);
    return name;
}

bool treeShows(TForm1& form, qint64 custNo, const QString& company)
{
    const TTreeNode* leaf = form.TreeView1->Items()->FindData(qlonglong(custNo));
    return leaf && leaf->Text() == company;
}

void BM_CommitToTree(benchmark::State& state)
{
    TForm1& form = benchForm();
    form.Table1->SetFollowIntervals({.pollMs = 300});
    static int n = 0;  // across repetitions: every commit a new name
    for (auto _ : state) {
        const qint64 custNo = 1 + (n * 7919) % 1000000;
        // Commits fall anywhere in the poll period.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 37 * (n % 9))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const QString name = renameByOtherUser(custNo, n++);
        QElapsedTimer clock;
        clock.start();
        if (treeShows(form, custNo, name))
            qFatal("shown before the window looked: %s / %s", qPrintable(name), qPrintable(form.TreeView1->Items()->FindData(qlonglong(custNo))->Text()));
        while (!treeShows(form, custNo, name)) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            if (clock.elapsed() > 10000)
                qFatal("the tree never showed the change");
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

void BM_ApplyOneChange(benchmark::State& state)
{
    TForm1& form = benchForm();
    static int n = 1000;
    for (auto _ : state) {
        const qint64 custNo = 1 + (n * 104729) % 1000000;
        const QString name = renameByOtherUser(custNo, n++);
        QElapsedTimer clock;
        clock.start();
        form.Table1->CheckForChanges();
        QApplication::processEvents();  // layout and paint
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!treeShows(form, custNo, name))
            qFatal("the change was not applied");
    }
}

void BM_ApplyBurst10000(benchmark::State& state)
{
    TForm1& form = benchForm();
    static int n = 0;
    for (auto _ : state) {
        // 10,000 customers spread over the table move to another city of
        // their country (alternating), in one commit.
        const int round = n++;
        exec(QStringLiteral("UPDATE CUSTOMER SET City = CASE WHEN City LIKE '%~' THEN substr(City, 1, length(City) - 1) "
                            "ELSE substr(City, 1, 19) || '~' END WHERE CustNo % 100 = %1")
                 .arg(round % 100));
        QElapsedTimer clock;
        clock.start();
        form.Table1->CheckForChanges();
        QApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

} // namespace

BENCHMARK(BM_CommitToTree)->Iterations(1)->Repetitions(25)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf)->ReportAggregatesOnly(true);
BENCHMARK(BM_ApplyOneChange)->Iterations(1)->Repetitions(50)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf)->ReportAggregatesOnly(true);
BENCHMARK(BM_ApplyBurst10000)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    const BenchWindowApplication application(argc, argv);

    QTemporaryDir folder;
    g_workingCopy = SqliteWorkingCopy(folder);
    for (const QString& statement : SqliteDriver().ChangeLogSchema(
             "CUSTOMER", "CustNo", {"CustNo", "Company", "Street", "City", "PostalCode", "Country", "Phone"},
             ChangeLog::kKeepDays))
        exec(statement);
    UseAliasFile(folder, SqliteAliasLines(g_workingCopy));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
