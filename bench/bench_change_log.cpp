// What the change log's triggers cost a bulk write on a PostgreSQL server,
// against the same write on the same table without them, in the same run:
//
//   one statement   INSERT ... SELECT of N new customers (one statement, as
//                   COPY and --import are), N = 100,000 / 200,000 / 400,000 /
//                   1,000,000;
//   in statements   the same N customers in statements of 10,000 rows in one
//                   transaction: every row is logged and the log pruned as it
//                   goes (a statement past the log's size is logged as one
//                   entry for the whole table, so this is the case that pays
//                   per row);
//   copy            COPY of the 1,000,000 customers, as --import sends them.
//
// Each figure is one transaction's wall time, from BEGIN to COMMIT, on a
// table emptied (TRUNCATE, the log too) before it; with and without the log
// take turns round by round.
//
// Run it beside a server: scripts/pg-sandbox run -- build/bench/bench_change_log
// BENCH_ROUNDS=R (default 3), BENCH_SIZES=a,b,... (default the four above).
#include "platform/data/ChangeLog.h"
#include "platform/data/postgres/PostgresChangeLogSchema.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libpq-fe.h>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSchema = "bench_change_log";

PGconn* g_connection = nullptr;

void Run(const QString& sql)
{
    PGresult* result = PQexec(g_connection, sql.toUtf8().constData());
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql.left(200)), PQerrorMessage(g_connection));
        std::exit(1);
    }
    PQclear(result);
}

QString Scalar(const QString& sql)
{
    PGresult* result = PQexec(g_connection, sql.toUtf8().constData());
    const QString value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
        ? QString::fromUtf8(PQgetvalue(result, 0, 0))
        : QString();
    PQclear(result);
    return value;
}

// The demo table, in a schema of its own, with or without the log.
void MakeTable(const QString& table, bool changeLog)
{
    Run(QStringLiteral("DROP TABLE IF EXISTS %1.%2 CASCADE; DROP TABLE IF EXISTS %1.%2_changes")
            .arg(QLatin1String(kSchema), table));
    Run(QStringLiteral("CREATE TABLE %1.%2 (custno integer PRIMARY KEY, company varchar(30) NOT NULL, street varchar(30), "
                       "city varchar(20), postalcode varchar(10), country varchar(20), phone varchar(20), "
                       "UNIQUE (country, city, company)); CREATE INDEX ON %1.%2 (company)")
            .arg(QLatin1String(kSchema), table));
    if (!changeLog)
        return;
    const qint64 oid = Scalar(QStringLiteral("SELECT CAST(CAST('%1.%2' AS regclass) AS oid)").arg(QLatin1String(kSchema), table))
                           .toLongLong();
    Run(QStringLiteral("BEGIN"));
    for (const QString& statement : PostgresChangeLogSchema::Install(
             QString::fromLatin1(kSchema), table, QStringLiteral("custno"), {QStringLiteral("integer"), QStringLiteral("pg_catalog.int4")},
             oid, ChangeLog::kKeepDays))
        Run(statement);
    Run(QStringLiteral("COMMIT"));
}

QString Rows(const QString& table, qint64 from, qint64 to)
{
    return QStringLiteral("INSERT INTO %1.%2 (custno, company, street, city, postalcode, country, phone) "
                          "SELECT i, 'Company ' || i, 'Street ' || i, 'City ' || (i % 5000), '12345', 'Country ' || (i % 200), "
                          "'555-0100' FROM generate_series(%3, %4) AS i")
        .arg(QLatin1String(kSchema), table)
        .arg(from)
        .arg(to);
}

double Time(const std::function<void()>& action)
{
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Empty(const QString& table, bool changeLog)
{
    Run(QStringLiteral("TRUNCATE %1.%2").arg(QLatin1String(kSchema), table));
    if (changeLog)
        Run(QStringLiteral("TRUNCATE %1.%2_changes").arg(QLatin1String(kSchema), table));
    Run(QStringLiteral("VACUUM ANALYZE %1.%2").arg(QLatin1String(kSchema), table));
}

double OneStatement(const QString& table, qint64 rows)
{
    return Time([&] {
        Run(QStringLiteral("BEGIN"));
        Run(Rows(table, 1, rows));
        Run(QStringLiteral("COMMIT"));
    });
}

double InStatements(const QString& table, qint64 rows)
{
    return Time([&] {
        Run(QStringLiteral("BEGIN"));
        for (qint64 from = 1; from <= rows; from += 10000)
            Run(Rows(table, from, std::min(rows, from + 9999)));
        Run(QStringLiteral("COMMIT"));
    });
}

double Copy(const QString& table, qint64 rows)
{
    QByteArray data;
    data.reserve(int(rows * 64));
    for (qint64 i = 1; i <= rows; ++i)
        data += QStringLiteral("%1\tCompany %1\tStreet %1\tCity %2\t12345\tCountry %3\t555-0100\n")
                    .arg(i)
                    .arg(i % 5000)
                    .arg(i % 200)
                    .toUtf8();
    return Time([&] {
        Run(QStringLiteral("BEGIN"));
        PGresult* start = PQexec(g_connection, QStringLiteral("COPY %1.%2 (custno, company, street, city, postalcode, "
                                                              "country, phone) FROM STDIN")
                                                   .arg(QLatin1String(kSchema), table)
                                                   .toUtf8()
                                                   .constData());
        const bool copying = PQresultStatus(start) == PGRES_COPY_IN;
        PQclear(start);
        if (!copying || PQputCopyData(g_connection, data.constData(), int(data.size())) != 1 || PQputCopyEnd(g_connection, nullptr) != 1) {
            std::fprintf(stderr, "copy: %s\n", PQerrorMessage(g_connection));
            std::exit(1);
        }
        PGresult* result = PQgetResult(g_connection);
        if (PQresultStatus(result) != PGRES_COMMAND_OK) {
            std::fprintf(stderr, "copy: %s\n", PQerrorMessage(g_connection));
            std::exit(1);
        }
        PQclear(result);
        while ((result = PQgetResult(g_connection)))
            PQclear(result);
        Run(QStringLiteral("COMMIT"));
    });
}

struct Figures {
    std::vector<double> seconds;
    QString Text() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return QStringLiteral("%1 / %2 / %3")
            .arg(sorted.front(), 0, 'f', 2)
            .arg(sorted[sorted.size() / 2], 0, 'f', 2)
            .arg(sorted.back(), 0, 'f', 2);
    }
    double Median() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

} // namespace

int main()
{
    if (qEnvironmentVariable("CUSTOMER_TREE_TEST_POSTGRES").isEmpty()) {
        std::fprintf(stderr, "no server: run it as scripts/pg-sandbox run -- bench_change_log\n");
        return 1;
    }
    const int rounds = qEnvironmentVariableIsSet("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : 3;
    QList<qint64> sizes{100000, 200000, 400000, 1000000};
    if (qEnvironmentVariableIsSet("BENCH_SIZES")) {
        sizes.clear();
        for (const QString& size : qEnvironmentVariable("BENCH_SIZES").split(u','))
            sizes << size.toLongLong();
    }
    g_connection = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
    if (PQstatus(g_connection) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s\n", PQerrorMessage(g_connection));
        return 1;
    }
    Run(QStringLiteral("SET client_min_messages = warning; CREATE SCHEMA IF NOT EXISTS %1").arg(QLatin1String(kSchema)));
    const QString plain = QStringLiteral("plain");
    const QString logged = QStringLiteral("customer");
    MakeTable(plain, false);
    MakeTable(logged, true);

    // (what, rows, with log) -> seconds of each round
    std::map<std::tuple<QString, qint64, bool>, Figures> figures;
    for (int round = 0; round < rounds; ++round) {
        for (const qint64 rows : std::as_const(sizes)) {
            for (const char* what : {"one statement", "in statements"}) {
                for (const bool changeLog : {round % 2 == 0, round % 2 != 0}) {
                    const QString& table = changeLog ? logged : plain;
                    Empty(table, changeLog);
                    const double seconds = QByteArray(what) == "one statement" ? OneStatement(table, rows)
                                                                                : InStatements(table, rows);
                    figures[{QString::fromLatin1(what), rows, changeLog}].seconds.push_back(seconds);
                    std::fprintf(stderr, "round %d %s %lld %s: %.2f s\n", round + 1, what, rows,
                                 changeLog ? "with log" : "without", seconds);
                }
            }
        }
        for (const bool changeLog : {round % 2 == 0, round % 2 != 0}) {
            const QString& table = changeLog ? logged : plain;
            Empty(table, changeLog);
            const qint64 rows = sizes.last();
            const double seconds = Copy(table, rows);
            figures[{QStringLiteral("copy"), rows, changeLog}].seconds.push_back(seconds);
            std::fprintf(stderr, "round %d copy %lld %s: %.2f s\n", round + 1, rows, changeLog ? "with log" : "without", seconds);
        }
    }

    std::printf("| write | rows | with the log, s (min / median / max) | without, s (min / median / max) | median ratio |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const char* what : {"one statement", "in statements", "copy"}) {
        for (const qint64 rows : std::as_const(sizes)) {
            const auto with = figures.find({QString::fromLatin1(what), rows, true});
            const auto without = figures.find({QString::fromLatin1(what), rows, false});
            if (with == figures.end() || without == figures.end())
                continue;
            std::printf("| %s | %lld | %s | %s | %.2f |\n", what, rows, qPrintable(with->second.Text()),
                        qPrintable(without->second.Text()), with->second.Median() / without->second.Median());
        }
    }
    Run(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(QLatin1String(kSchema)));
    PQfinish(g_connection);
    return 0;
}
