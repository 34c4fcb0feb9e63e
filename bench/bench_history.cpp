// Opening a record's history (what Ctrl+H reads: TTable::History() and
// ChangeLogHistory::OfRecord) in a change log of 10,000,000 entries, on an
// SQLite file and, beside a server, on PostgreSQL:
//   build/bench/bench_history [--entries N] [--rounds N]
//   scripts/pg-sandbox run -- build/bench/bench_history
// The log is filled directly (its own tables, no triggers): entries for
// 1,000,000 keys, about ten per record, as a busy table's log would hold.
// Prints min / median / max of the open, in milliseconds, per engine.
#include "BenchSupport.h"

#include "platform/data/ChangeLogHistory.h"
#include "platform/data/TTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <vector>

namespace {

qint64 g_entries = 10000000;
int g_rounds = 200;

void DemoDb(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(DEMO_DB_EXE), arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("demo-db failed: %s", process.readAllStandardError().constData());
}

// min / median / max of opening the history of random records of the table.
QString TimeOpens()
{
    TTable table;
    table.SetDatabaseName(QStringLiteral("DBDEMOS"));
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.SetActive(true);
    std::vector<double> times;
    qint64 versions = 0;
    for (int round = 0; round < g_rounds; ++round) {
        const qlonglong key = 1 + QRandomGenerator::global()->bounded(999999);
        QElapsedTimer timer;
        timer.start();
        const ChangeLogHistory history = table.History();
        versions += history.OfRecord(key).size();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return QStringLiteral("%1 / %2 / %3 ms (%4 versions a record)")
        .arg(times.front(), 0, 'f', 2)
        .arg(times[times.size() / 2], 0, 'f', 2)
        .arg(times.back(), 0, 'f', 2)
        .arg(double(versions) / double(g_rounds), 0, 'f', 1);
}

void Sqlite(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("history.sqlite"));
    DemoDb({QStringLiteral("--records"), QStringLiteral("1000"), path});
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    const QByteArray fill = QStringLiteral(
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN; DELETE FROM CUSTOMER_CHANGES; DELETE FROM CUSTOMER_CHANGES_VALUES; "
        "INSERT INTO CUSTOMER_CHANGES (seq, \"key\", kind) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < %1) SELECT i, 1 + i % 1000000, 'U' FROM n; "
        "INSERT INTO CUSTOMER_CHANGES_VALUES SELECT seq, \"key\", 'U', '2027-01-01T00:00:00.000Z', 'someone', "
        "'\"CustNo\"=' || \"key\" || ',\"Company\"=''Before'',\"City\"=''Paris'',\"Country\"=''France''', "
        "'\"CustNo\"=' || \"key\" || ',\"Company\"=''After'',\"City\"=''Paris'',\"Country\"=''France''' "
        "FROM CUSTOMER_CHANGES; COMMIT; ANALYZE;")
                               .arg(g_entries)
                               .toUtf8();
    char* error = nullptr;
    if (sqlite3_exec(db, fill.constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s", error);
    sqlite3_close(db);
    UseAliasFile(folder, SqliteAliasLines(path));
    std::printf("| SQLite | %lld | %s |\n", static_cast<long long>(g_entries), qPrintable(TimeOpens()));
}

void Run(PGconn* connection, const QString& sql)
{
    PGresult* result = PQexec(connection, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        qFatal("%s: %s", qPrintable(sql), PQerrorMessage(connection));
}

void Postgres(const QTemporaryDir& folder)
{
    const QString schema = QStringLiteral("bench_history");
    PGconn* connection = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
    if (PQstatus(connection) != CONNECTION_OK)
        qFatal("%s", PQerrorMessage(connection));
    Run(connection, QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE; CREATE SCHEMA %1").arg(schema));
    UseAliasFile(folder, PostgresAliasLines(schema));
    DemoDb({QStringLiteral("--records"), QStringLiteral("1000"), QStringLiteral("--alias"), QStringLiteral("DBDEMOS")});
    Run(connection,
        QStringLiteral("INSERT INTO %1.customer_changes (\"key\", kind, changed_at, changed_by, old_values, new_values) "
                       "SELECT 1 + i % 1000000, 'U', now(), 'someone', "
                       "jsonb_build_object('custno', 1 + i % 1000000, 'company', 'Before', 'city', 'Paris', 'country', 'France'), "
                       "jsonb_build_object('custno', 1 + i % 1000000, 'company', 'After', 'city', 'Paris', 'country', 'France') "
                       "FROM generate_series(1, %2) AS i")
            .arg(schema)
            .arg(g_entries));
    Run(connection, QStringLiteral("VACUUM ANALYZE %1.customer_changes").arg(schema));
    std::printf("| PostgreSQL | %lld | %s |\n", static_cast<long long>(g_entries), qPrintable(TimeOpens()));
    Run(connection, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
    PQfinish(connection);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == u"--entries")
            g_entries = arguments[i + 1].toLongLong();
        else if (arguments[i] == u"--rounds")
            g_rounds = arguments[i + 1].toInt();
    }
    std::printf("| engine | log entries | history of a record opened (min / median / max) |\n|---|---|---|\n");
    {
        QTemporaryDir folder;
        Sqlite(folder);
    }
    if (!qEnvironmentVariableIsEmpty("CUSTOMER_TREE_TEST_POSTGRES")) {
        QTemporaryDir folder;
        Postgres(folder);
    }
    return 0;
}
