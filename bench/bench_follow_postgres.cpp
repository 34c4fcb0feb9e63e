// The main window following another connection's commits on a table of
// 1,000,000 customers with its change log on a PostgreSQL server:
//   - BM_CommitToTree: from the other connection's COMMIT (an autocommitted
//     UPDATE renaming a customer) until the tree shows the change, with the
//     window's own 300 ms timer: the notification travels, the window wakes
//     on its connection's socket (code before that found it at the timer's
//     next tick), the log is read and the tree changed (real time, manual
//     timing);
//   - BM_CommitToTreePoll20: the same with a 20 ms timer.
// Each is repeated; min, median and max are reported. After them, the
// window's CPU time while the table is idle for BENCH_IDLE_S seconds
// (default 30).
//
// Run it beside a server:
//     scripts/pg-sandbox run -- build/bench/bench_follow_postgres
// It reads the connection from CUSTOMER_TREE_TEST_POSTGRES and writes its
// customers once into the schema bench_follow_<N> (demo-db, with the change
// log). BENCH_RECORDS=N (default 1,000,000).
#include "BenchServer.h"
#include "BenchSupport.h"
#include "BenchWindowApplication.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <limits>
#include <sys/resource.h>

namespace {

qint64 g_records = 1000000;
QString g_schema;

QString Scalar(PGconn* connection, const QString& sql, const QList<QByteArray>& params = {})
{
    std::vector<const char*> values;
    for (const QByteArray& param : params)
        values.push_back(param.constData());
    PGresult* result = PQexecParams(connection, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)
        qFatal("%s: %s", qPrintable(sql), PQerrorMessage(connection));
    const QString value = PQntuples(result) > 0 ? QString::fromUtf8(PQgetvalue(result, 0, 0)) : QString();
    PQclear(result);
    return value;
}

// The other user: a connection of its own, each statement its own commit.
PGconn* otherUser()
{
    static PGconn* connection = BenchServerConnect(g_schema);
    return connection;
}

TForm1& benchForm()
{
    static TForm1* form = [] {
        TForm1::SetBackgroundBuildThreshold(std::numeric_limits<qint64>::max());
        QElapsedTimer clock;
        clock.start();
        auto* f = new TForm1;
        f->show();
        std::fprintf(stderr, "window open with its tree in %lld ms\n", clock.elapsed());
        if (!f->Table1->HasChangeLog())
            qFatal("the table has no change log");
        // Expand the first country and its first city, as a user would have.
        TTreeNode* country = f->TreeView1->Items()->GetFirstNode();
        f->TreeView1->expand(f->TreeView1->Items()->IndexOf(country));
        f->TreeView1->expand(f->TreeView1->Items()->IndexOf(country->GetFirstChild()));
        QApplication::processEvents();
        // A window that has been open a little while: the cities nobody
        // looked at are sorted in idle moments (a turn of that sorting would
        // hold up a change that arrives meanwhile).
        const IdleWork sorting = FinishIdleWork(*f->TreeView1->Items());
        std::fprintf(stderr, "unseen levels sorted while idle in %lld ms, the longest turn %lld ms\n", sorting.totalMs,
                     sorting.longestTurnMs);
        // The first external change builds the tree's key index (one walk):
        // a one-time cost, measured apart.
        clock.restart();
        f->TreeView1->Items()->FindData(qlonglong(1));
        std::fprintf(stderr, "key index built in %lld ms\n", clock.elapsed());
        return f;
    }();
    return *form;
}

// Renames a customer by another user; returns the new name. The names of
// each run are its own: a run after another on the same server's table
// (whose renames it keeps) never sets a name the tree already shows.
QString renameByOtherUser(qint64 custNo, int n)
{
    static QHash<qint64, QString> original;
    static const QString run = QString::number(QDateTime::currentSecsSinceEpoch() % (36 * 36 * 36 * 36), 36);
    const QByteArray key = QByteArray::number(custNo);
    if (!original.contains(custNo))
        original[custNo] = Scalar(otherUser(), QStringLiteral("SELECT company FROM customer WHERE custno = $1"), {key});
    const QString name = original[custNo].left(16) + QStringLiteral(" %1v%2").arg(run).arg(n);
    Scalar(otherUser(), QStringLiteral("UPDATE customer SET company = $1 WHERE custno = $2"), {name.toUtf8(), key});
    return name;
}

bool treeShows(TForm1& form, qint64 custNo, const QString& company)
{
    const TTreeNode* leaf = form.TreeView1->Items()->FindData(qlonglong(custNo));
    return leaf && leaf->Text() == company;
}

void CommitToTree(benchmark::State& state, int pollMs)
{
    TForm1& form = benchForm();
    form.Table1->SetFollowIntervals({.pollMs = pollMs});
    static int n = 0;  // across repetitions: every commit a new name
    for (auto _ : state) {
        const qint64 custNo = 1 + (n * 7919) % g_records;
        // Commits fall anywhere in the poll period.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < (pollMs / 8 + 1) * (n % 9))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const QString name = renameByOtherUser(custNo, n++);
        QElapsedTimer clock;
        clock.start();
        while (!treeShows(form, custNo, name)) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
            if (clock.elapsed() > 10000)
                qFatal("the tree never showed the change");
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
}

void BM_CommitToTree(benchmark::State& state)
{
    CommitToTree(state, 300);
}

void BM_CommitToTreePoll20(benchmark::State& state)
{
    CommitToTree(state, 20);
}


double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

BENCHMARK(BM_CommitToTree)->Iterations(1)->Repetitions(50)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf)->ReportAggregatesOnly(true);
BENCHMARK(BM_CommitToTreePoll20)->Iterations(1)->Repetitions(50)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", MinOf)->ComputeStatistics("max", MaxOf)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    const BenchWindowApplication application(argc, argv);
    if (qEnvironmentVariable("CUSTOMER_TREE_TEST_POSTGRES").isEmpty()) {
        std::fprintf(stderr, "no server: run it as scripts/pg-sandbox run -- %s\n", argv[0]);
        return 1;
    }
    if (qEnvironmentVariableIsSet("BENCH_RECORDS"))
        g_records = qEnvironmentVariable("BENCH_RECORDS").toLongLong();
    g_schema = QStringLiteral("bench_follow_%1").arg(g_records);

    QTemporaryDir folder;
    PGconn* connection = BenchServerCustomers(g_schema, g_records, folder);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Idle: the window polls at its usual interval and nobody writes.
    TForm1& form = benchForm();
    form.Table1->SetFollowIntervals({.pollMs = 300});
    const int idleSeconds = qEnvironmentVariableIsSet("BENCH_IDLE_S") ? qEnvironmentVariableIntValue("BENCH_IDLE_S") : 30;
    const double cpuBefore = cpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(idleSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("idle %d s: %.3f s of CPU (%.3f%% of one core)\n", idleSeconds, cpu, 100.0 * cpu / idleSeconds);
    PQfinish(connection);
    return 0;
}
