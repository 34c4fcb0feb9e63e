// Opening the main window on a million customers: the table is opened and
// walked, the tree built and sorted, and the first company selected.
//
// The database is written once by demo-db (--records 1000000) into
// CUSTOMER_TREE_BENCH_DB, default /tmp/customer-tree-bench-1m.sqlite.
#include "app/Unit1.h"
#include "platform/application/MessageDialog.h"
#include "platform/application/TApplication.h"
#include "platform/application/TQtApplication.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QString benchDatabase()
{
    const QByteArray configured = qgetenv("CUSTOMER_TREE_BENCH_DB");
    return configured.isEmpty() ? QDir::temp().filePath("customer-tree-bench-1m.sqlite")
                                : QString::fromLocal8Bit(configured);
}

void BM_OpenMainWindowOnMillionCustomers(benchmark::State& state)
{
    for (auto _ : state) {
        auto form = std::make_unique<TForm1>();
        benchmark::DoNotOptimize(form->TreeView1->Items()->Count());
        state.PauseTiming();  // tearing the window down is not part of opening it
        state.counters["nodes"] = form->TreeView1->Items()->Count();
        form.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_OpenMainWindowOnMillionCustomers)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TQtApplication app(argc, argv);
    TApplication application;
    MessageDialog::SetTestMode(true);

    const QString database = benchDatabase();
    if (!QFile::exists(database)) {
        const int rc = QProcess::execute(QStringLiteral(DEMO_DB_EXE),
                                         {"--records", "1000000", database});
        if (rc != 0)
            qFatal("demo-db failed to write %s", qPrintable(database));
    }
    QTemporaryDir folder;
    QFile aliases(folder.filePath("aliases.ini"));
    if (!aliases.open(QIODevice::WriteOnly))
        qFatal("cannot write the alias file");
    aliases.write("[DBDEMOS]\ndriver=sqlite\npath=" + database.toUtf8() + "\n");
    aliases.close();
    qputenv("CUSTOMER_TREE_ALIASES", aliases.fileName().toLocal8Bit());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
