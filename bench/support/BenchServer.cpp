#include "BenchServer.h"

#include "BenchSupport.h"
#include "platform/data/ChangeLog.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <libpq-fe.h>

namespace {

QString Scalar(PGconn* connection, const QString& sql)
{
    PGresult* result = PQexec(connection, sql.toUtf8().constData());
    if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)
        qFatal("%s: %s", qPrintable(sql), PQerrorMessage(connection));
    const QString value = PQntuples(result) > 0 ? QString::fromUtf8(PQgetvalue(result, 0, 0)) : QString();
    PQclear(result);
    return value;
}

} // namespace

PGconn* BenchServerConnect(const QString& schema)
{
    PGconn* connection = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
    if (PQstatus(connection) != CONNECTION_OK)
        qFatal("cannot connect: %s", PQerrorMessage(connection));
    if (!schema.isEmpty())
        PQclear(PQexec(connection, QStringLiteral("SET client_min_messages = warning; SET search_path TO %1").arg(schema).toUtf8().constData()));
    return connection;
}

PGconn* BenchServerCustomers(const QString& schema, qint64 records, const QTemporaryDir& folder)
{
    PGconn* admin = BenchServerConnect({});
    Scalar(admin, QStringLiteral("SET client_min_messages = warning; CREATE SCHEMA IF NOT EXISTS %1").arg(schema));
    PQfinish(admin);
    UseAliasFile(folder, PostgresAliasLines(schema));
    PGconn* connection = BenchServerConnect(schema);
    const bool written = Scalar(connection, QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                                                           "AND tablename = 'customer'")) == u"1"
        && Scalar(connection, QStringLiteral("SELECT count(*) FROM customer")).toLongLong() == records;
    if (!written) {
        std::fprintf(stderr, "Writing %lld synthetic customers into schema %s ...\n", records, qPrintable(schema));
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(DEMO_DB_EXE), {QStringLiteral("--records"), QString::number(records),
                                                    QStringLiteral("--seed"), QStringLiteral("1"), QStringLiteral("--force"),
                                                    QStringLiteral("--alias"), QStringLiteral("DBDEMOS")});
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            qFatal("demo-db failed");
    }
    // demo-db writes the log; a schema written without it gets it here.
    std::fprintf(stderr, "%s\n", qPrintable(ChangeLog::Install(QStringLiteral("DBDEMOS"), QStringLiteral("CUSTOMER.DB"))));
    Scalar(connection, QStringLiteral("VACUUM ANALYZE customer"));
    std::printf("%lld customers on %s (%s)\n", records,
                qPrintable(Scalar(connection, QStringLiteral("SELECT version()")).section(u' ', 0, 1)),
                qPrintable(Scalar(connection, QStringLiteral("SELECT current_setting('fsync')")) == u"on"
                               ? QStringLiteral("fsync on")
                               : QStringLiteral("fsync off")));
    std::fflush(stdout);
    return connection;
}
