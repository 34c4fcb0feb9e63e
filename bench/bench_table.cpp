// Table walk: TTable's First/Next reading Country, City and Company of every
// record, against the sqlite3 C API stepping the same ordered query on the
// same file, in the same run. Prints the ratio of the two (goal: <= 1.3).
//
//   bench_table                 1,000,000 synthetic customers (written once by demo-db)
//   BENCH_RECORDS=N bench_table another size
//   BENCH_DB=/path.sqlite       a database of your own (must hold CUSTOMER)
#include "platform/data/Engine.h"
#include "platform/data/TTable.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <sqlite3.h>

namespace {

// Set once by main before the benchmarks run. The sqlite3 walk opens this path directly, while
// TTable reaches the same file through the DBDEMOS alias.
QString g_database;
// Best times start at the largest double, so the first measured pass replaces them. A value still
// at that maximum tells main that the walk never ran, for example because a benchmark filter left
// it out.
double g_tableSeconds = std::numeric_limits<double>::max();
double g_sqliteSeconds = std::numeric_limits<double>::max();

// The statement TTable runs for IndexFieldNames "Company": every column, in
// index order with ties by key.
QByteArray OrderedQuery(const TTable& table)
{
    QStringList columns;
    // Names are quoted so that they stay identifiers whatever they contain. Fields CustNo and
    // Company give SELECT "CustNo", "Company" FROM "CUSTOMER" and so on.
    for (const TField* field : table.Fields())
        columns << u'"' + field->FieldName() + u'"';
    return QStringLiteral("SELECT %1 FROM \"CUSTOMER\" ORDER BY \"Company\", \"CustNo\"").arg(columns.join(u", ")).toUtf8();
}

class Timer {
public:
    explicit Timer(double& best) : m_best(best), m_start(std::chrono::steady_clock::now()) {}
    ~Timer()
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        m_best = std::min(m_best, seconds);
    }

private:
    double& m_best;
    std::chrono::steady_clock::time_point m_start;
};

// DBDEMOS is looked up as an alias, so main has to write the alias file and set its environment
// variable before a benchmark calls this.
void OpenTable(TTable& table)
{
    table.setObjectName(QStringLiteral("Table1"));
    table.SetDatabaseName(QStringLiteral("DBDEMOS"));
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.SetIndexFieldNames(QStringLiteral("Company"));
    table.Open();
}

void BM_TableWalk(benchmark::State& state)
{
    TTable table;
    // Opened outside the loop, so the cost of opening is in neither the reported time nor the
    // ratio.
    OpenTable(table);
    qint64 records = 0;
    for (auto _ : state) {
        Timer timer(g_tableSeconds);
        qsizetype characters = 0;
        // Restarted on each pass, so the counter reports the records of one walk and not the sum
        // of five.
        records = 0;
        for (table.First(); !table.Eof(); table.Next()) {
            // The lookup by field name is repeated for every record on purpose of measurement: it
            // is part of the time compared with sqlite3.
            characters += table.FieldByName(QStringLiteral("Country"))->AsString().size();
            characters += table.FieldByName(QStringLiteral("City"))->AsString().size();
            characters += table.FieldByName(QStringLiteral("Company"))->AsString().size();
            ++records;
        }
        benchmark::DoNotOptimize(characters);
    }
    state.counters["records"] = double(records);
}

// The same walk as the tree build does it: also the bookmark of each record.
void BM_TableWalkWithBookmarks(benchmark::State& state)
{
    // No Timer is used in this benchmark, so its passes never enter the printed ratio.
    TTable table;
    OpenTable(table);
    for (auto _ : state) {
        qsizetype characters = 0;
        qint64 keys = 0;
        for (table.First(); !table.Eof(); table.Next()) {
            keys += table.GetBookmark().toLongLong();
            characters += table.FieldByName(QStringLiteral("Country"))->AsString().size();
            characters += table.FieldByName(QStringLiteral("city"))->AsString().size();
            characters += table.FieldByName(QStringLiteral("Company"))->AsString().size();
        }
        benchmark::DoNotOptimize(characters);
        benchmark::DoNotOptimize(keys);
    }
}

void BM_Sqlite3Walk(benchmark::State& state)
{
    QByteArray sql;
    {
        // This table exists only to supply the field list. The scope destroys it before the
        // sqlite3 connection is opened, and just the SQL text is kept.
        TTable table;
        OpenTable(table);
        sql = OrderedQuery(table);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(g_database).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // The same connection settings as the table's driver: SQLite's defaults.
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        // The message belongs to the connection, so it is passed on before the close. A failed
        // prepare leaves the statement null, so there is nothing to finalize.
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    int company = -1, city = -1, country = -1;
    // The SELECT follows the table's field order, so the three positions are found by name, once,
    // outside the timed loop.
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const QByteArray name = sqlite3_column_name(statement, i);
        if (name == "Company")
            company = i;
        else if (name == "City")
            city = i;
        else if (name == "Country")
            country = i;
    }
    for (auto _ : state) {
        Timer timer(g_sqliteSeconds);
        qsizetype bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // The text is fetched before its size because sqlite3_column_text may convert the
            // value, and sqlite3_column_bytes then gives the length of that UTF-8 text.
            benchmark::DoNotOptimize(sqlite3_column_text(statement, country));
            bytes += sqlite3_column_bytes(statement, country);
            benchmark::DoNotOptimize(sqlite3_column_text(statement, city));
            bytes += sqlite3_column_bytes(statement, city);
            benchmark::DoNotOptimize(sqlite3_column_text(statement, company));
            bytes += sqlite3_column_bytes(statement, company);
        }
        // Rewinds the statement so that the next pass runs the query again from the first row. It
        // happens while the Timer is alive, so it counts towards the pass.
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(bytes);
    }
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

BENCHMARK(BM_Sqlite3Walk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TableWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TableWalkWithBookmarks)->Unit(benchmark::kMillisecond)->Iterations(3);

// Returns the database path, or an empty string when demo-db fails. BENCH_DB wins over
// BENCH_RECORDS and is returned unchecked.
QString PrepareDatabase()
{
    const QString own = qEnvironmentVariable("BENCH_DB");
    if (!own.isEmpty())
        return own;
    const qint64 records = qEnvironmentVariableIsSet("BENCH_RECORDS") ? qEnvironmentVariable("BENCH_RECORDS").toLongLong()
                                                                       : 1000000;
    // The record count is part of the name, so sizes don't overwrite each other: 5000 records give
    // customer-tree-bench-5000.sqlite. An existing file is reused as it is; delete it to have it
    // written again.
    const QString path = QDir::temp().filePath(QStringLiteral("customer-tree-bench-%1.sqlite").arg(records));
    if (QFileInfo::exists(path))
        return path;
    // Found relative to this executable, which needs the QCoreApplication made in main and ties
    // the benchmark to the build folder layout.
    const QString demoDb = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/demo-db/demo-db");
    std::fprintf(stderr, "Writing %lld synthetic customers to %s ...\n", records, qPrintable(path));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(demoDb, {QStringLiteral("--records"), QString::number(records), QStringLiteral("--seed"),
                           QStringLiteral("1"), path});
    // The -1 turns off the default 30 second timeout, as writing many records can take longer.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "demo-db (%s) failed\n", qPrintable(demoDb));
        return {};
    }
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_database = PrepareDatabase();
    if (g_database.isEmpty())
        return 1;
    // Removes its folder when main returns, so it is declared here to keep the alias file in place
    // throughout the benchmarks.
    QTemporaryDir folder;
    const QString aliases = folder.filePath(QStringLiteral("aliases.ini"));
    {
        // The scope closes the file, which flushes the alias to disk before a table is opened.
        QFile file(aliases);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("[DBDEMOS]\ndriver=sqlite\npath=%1\n").arg(g_database).toUtf8());
    }
    qputenv(Engine::kAliasesVariable, QFile::encodeName(aliases));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only if both walks were timed; 1.2 s against 1.0 s prints 1.20.
    if (g_tableSeconds < std::numeric_limits<double>::max() && g_sqliteSeconds < std::numeric_limits<double>::max())
        std::printf("Table walk / sqlite3 walk (best of each): %.3f s / %.3f s = %.2f\n", g_tableSeconds,
                    g_sqliteSeconds, g_tableSeconds / g_sqliteSeconds);
    return 0;
}
