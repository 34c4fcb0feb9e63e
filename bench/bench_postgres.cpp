// The table on a PostgreSQL server against libpq alone, in the same run on
// the same server and rows:
//
//   open walk   TTable Open, First/Next to Eof reading the bookmark, Country,
//               City and Company of every record, against libpq reading the
//               same ordered statement in single-row mode (and, for
//               reference, as one whole result). Goal: at most 1.5x.
//   post        TTable Edit, a new City, Post (one transaction with the
//               key and conflict checks), against a plain
//               UPDATE ... WHERE custno = $1 in its own transaction. Goal: 1.5x.
//   delete      TTable Delete (conflict check, then the next record made
//               current), against a plain DELETE ... WHERE custno = $1.
//
// Run it beside a server: scripts/pg-sandbox run -- build/bench/bench_postgres
// (PG_SANDBOX_DURABLE=1 for a server that waits for the disk on commit). It
// reads the connection from CUSTOMER_TREE_TEST_POSTGRES and writes its
// customers once into the schema bench_<N>. BENCH_RECORDS=N (default
// 1,000,000), BENCH_REPEAT=R (default 5), BENCH_WRITES=W writes per repetition
// (default 500).
#include "BenchSupport.h"
#include "platform/data/TTable.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Samples of one measurement in seconds, one per repetition. Its summaries need at least one
// sample, because on an empty vector Min and Max would dereference the end iterator.
struct Figures {
    std::vector<double> seconds;

    double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Max() const { return *std::max_element(seconds.begin(), seconds.end()); }
    // Sorts a copy, so the samples keep their order. With five samples it returns index 2, the
    // middle one; with four it also returns index 2, the upper of the two middle values and not
    // their average.
    double Median() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// Uses a steady clock, so a change of the system time does not shift the result. Objects local to
// the action are destroyed before the second reading, so their cleanup counts too.
double Time(const std::function<void()>& action)
{
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux this is the highest resident size so far, in KB. It does not fall when memory is freed,
// so main has to read it before the step that needs the most memory.
long MaxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ends the program if the server cannot be reached, so a caller that gets a connection back can
// use it and closes it with PQfinish. An empty schema leaves the server's own search_path in
// place.
PGconn* Connect(const QString& schema)
{
    PGconn* connection = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
    if (PQstatus(connection) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot connect: %s\n", PQerrorMessage(connection));
        std::exit(1);
    }
    // With search_path set, the bare table name customer in the later statements means the one in
    // this benchmark's schema.
    if (!schema.isEmpty())
        PQclear(PQexec(connection, QStringLiteral("SET client_min_messages = warning; SET search_path TO %1").arg(schema).toUtf8().constData()));
    return connection;
}

// Returns the first column of the first row, or a null string when the query fails or finds no
// row. Main relies on this: without a customer table the count reads as 0, which differs from a
// wanted 1,000,000 and starts the writing.
QString Scalar(PGconn* connection, const char* sql)
{
    PGresult* result = PQexec(connection, sql);
    const QString value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
        ? QString::fromUtf8(PQgetvalue(result, 0, 0))
        : QString();
    // PQgetvalue points into the result, so the text has to be copied into value before this frees
    // it.
    PQclear(result);
    return value;
}

// For statements the benchmark cannot go on without: a failure prints the SQL with the server's
// message and ends the program. Rows that come back are discarded.
void Run(PGconn* connection, const QString& sql)
{
    PGresult* result = PQexec(connection, sql.toUtf8().constData());
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), PQerrorMessage(connection));
        std::exit(1);
    }
    PQclear(result);
}

void Report(const char* what, const Figures& ours, const Figures& theirs, const char* unit, double scale)
{
    std::printf("%-34s TTable   min %8.3f  median %8.3f  max %8.3f %s\n", what, ours.Min() * scale, ours.Median() * scale,
                ours.Max() * scale, unit);
    std::printf("%-34s libpq    min %8.3f  median %8.3f  max %8.3f %s\n", "", theirs.Min() * scale,
                theirs.Median() * scale, theirs.Max() * scale, unit);
    // The scale would cancel out, so the raw seconds are divided. 0.30 s against 0.20 s prints
    // 1.50; a figure above 1 means TTable took longer.
    std::printf("%-34s ratio    min %8.2f  median %8.2f\n", "", ours.Min() / theirs.Min(), ours.Median() / theirs.Median());
}

// Ordering by Company gives the walk the row order of the libpq statement in main, so both sides
// ask the server for comparable work.
void OpenTable(TTable& table)
{
    table.setObjectName(QStringLiteral("Table1"));
    table.SetDatabaseName(QStringLiteral("DBDEMOS"));
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.SetIndexFieldNames(QStringLiteral("Company"));
    table.Open();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Tested before connecting, because PQconnectdb given an empty string falls back on libpq's
    // defaults and could reach another server, where the steps below would create a schema and
    // change rows.
    if (qEnvironmentVariable("CUSTOMER_TREE_TEST_POSTGRES").isEmpty()) {
        std::fprintf(stderr, "no server: run it as scripts/pg-sandbox run -- %s\n", argv[0]);
        return 1;
    }
    const qint64 records = qEnvironmentVariableIsSet("BENCH_RECORDS") ? qEnvironmentVariable("BENCH_RECORDS").toLongLong() : 1000000;
    const int repeat = qEnvironmentVariableIsSet("BENCH_REPEAT") ? qEnvironmentVariableIntValue("BENCH_REPEAT") : 5;
    const int writes = qEnvironmentVariableIsSet("BENCH_WRITES") ? qEnvironmentVariableIntValue("BENCH_WRITES") : 500;
    // The size is part of the name, so runs with different BENCH_RECORDS keep separate tables and
    // do not overwrite each other.
    const QString schema = QStringLiteral("bench_%1").arg(records);

    PGconn* admin = Connect({});
    Run(admin, QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(schema));
    // QTemporaryDir deletes its folder when destroyed, so it lives in main's own scope and
    // outlasts the tables opened further down.
    QTemporaryDir folder;
    UseAliasFile(folder, PostgresAliasLines(schema));

    PGconn* connection = Connect(schema);
    // The row count alone decides whether the table from an earlier run is used again.
    if (Scalar(connection, "SELECT count(*) FROM customer").toLongLong() != records) {
        std::fprintf(stderr, "Writing %lld synthetic customers into schema %s ...\n", records, qPrintable(schema));
        const QString demoDb = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/demo-db/demo-db");
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(demoDb, {QStringLiteral("--records"), QString::number(records), QStringLiteral("--seed"),
                               QStringLiteral("1"), QStringLiteral("--force"), QStringLiteral("--alias"),
                               QStringLiteral("DBDEMOS")});
        // The -1 waits without a time limit. A demo-db that could not be started also ends up
        // here, since waitForFinished then returns false.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "demo-db failed\n");
            return 1;
        }
    }
    // Updates and deletes of an earlier run leave dead rows behind; this clears them and refreshes
    // the planner's statistics before anything is timed. It is sent alone because VACUUM cannot
    // run inside a transaction block.
    Run(connection, QStringLiteral("VACUUM ANALYZE customer"));
    std::printf("%lld customers on %s (%s), %d repetitions\n", records,
                qPrintable(Scalar(connection, "SELECT version()").section(u' ', 0, 1)),
                qPrintable(Scalar(connection, "SELECT current_setting('fsync')") == u"on" ? QStringLiteral("fsync on")
                                                                                         : QStringLiteral("fsync off")),
                repeat);

    // The statement TTable runs for IndexFieldNames "Company".
    const QByteArray ordered = "SELECT custno, company, street, city, postalcode, country, phone "
                               "FROM customer ORDER BY company, custno";
    Figures tableWalk, streamWalk, wholeWalk;
    qint64 walked = 0;
    const long rssBefore = MaxRssKb();
    long rssAfterTable = 0;
    for (int i = 0; i < repeat; ++i) {
        // libpq, one row at a time.
        streamWalk.seconds.push_back(Time([&] {
            qsizetype bytes = 0;
            PQsendQuery(connection, ordered.constData());
            // Has to come right after PQsendQuery and before the first PQgetResult; otherwise
            // libpq collects the whole result in memory first.
            PQsetSingleRowMode(connection);
            // The loop runs until PQgetResult returns null, which libpq requires before the
            // connection takes another command. After the last row comes one more result without
            // rows, hence the status test before values are read.
            while (PGresult* result = PQgetResult(connection)) {
                if (PQresultStatus(result) == PGRES_SINGLE_TUPLE) {
                    bytes += qsizetype(std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10));
                    // Positions in the ordered statement: 5 is country, 3 is city and 1 is
                    // company, the fields the TTable walk reads by name.
                    for (int column : {5, 3, 1})
                        bytes += PQgetlength(result, 0, column);
                }
                PQclear(result);
            }
            if (bytes == 0)
                std::printf("?");
        }));
        // TTable: open, then the walk the tree build makes.
        tableWalk.seconds.push_back(Time([&] {
            TTable table;
            OpenTable(table);
            qsizetype characters = 0;
            // Reset in each repetition, so the number printed later is the count of the last walk
            // and not a sum.
            walked = 0;
            for (table.First(); !table.Eof(); table.Next()) {
                characters += table.GetBookmark().toLongLong();
                characters += table.FieldByName(QStringLiteral("Country"))->AsString().size();
                characters += table.FieldByName(QStringLiteral("city"))->AsString().size();
                characters += table.FieldByName(QStringLiteral("Company"))->AsString().size();
                ++walked;
            }
            if (characters == 0)
                std::printf("?");
        }));
        rssAfterTable = MaxRssKb();
    }
    // Runs after the other walks and not among them: the peak memory figure cannot go down again,
    // so one whole result held earlier would hide what TTable needed.
    for (int i = 0; i < std::min(repeat, 3); ++i) {
        // libpq, the whole result at once (memory grows with the table).
        wholeWalk.seconds.push_back(Time([&] {
            PGresult* result = PQexec(connection, ordered.constData());
            qsizetype bytes = 0;
            for (int row = 0; row < PQntuples(result); ++row)
                for (int column : {0, 5, 3, 1})
                    bytes += PQgetlength(result, row, column);
            PQclear(result);
            if (bytes == 0)
                std::printf("?");
        }));
    }
    std::printf("\nOpen walk of %lld records (s)\n", walked);
    Report("  vs libpq single-row", tableWalk, streamWalk, "s", 1);
    std::printf("  libpq whole result (reference)          min %8.3f  median %8.3f  max %8.3f s\n", wholeWalk.Min(),
                wholeWalk.Median(), wholeWalk.Max());
    std::printf("  peak memory: %ld MB before the walks, %ld MB after the TTable and single-row walks, %ld MB after "
                "the whole-result walks\n",
                rssBefore / 1024, rssAfterTable / 1024, MaxRssKb() / 1024);

    // Writes on keys spread over the table: one key per write, none twice.
    Figures tablePost, plainUpdate, tableDelete, plainDelete;
    qint64 key = 1000;
    // Steps through the table by 97 and continues where the last call stopped, so the phases draw
    // different keys. The first key is 1000 + 97 = 1097, giving customer 1098, the next 1195. With
    // the default settings 10,000 keys are drawn, the last being customer 971001, so the remainder
    // does not wrap around.
    auto nextKeys = [&](int count) {
        std::vector<qint64> keys;
        for (int i = 0; i < count; ++i) {
            key += 97;
            keys.push_back(1 + key % records);
        }
        return keys;
    };
    for (int i = 0; i < repeat; ++i) {
        TTable table;
        OpenTable(table);
        const std::vector<qint64> ours = nextKeys(writes);
        double seconds = 0;
        for (qint64 custNo : ours) {
            // Finding the record stays outside the timing; the seconds added up below cover Edit,
            // the new value and Post.
            table.GotoBookmark(TBookmark(custNo));
            seconds += Time([&] {
                table.Edit();
                table.FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Bench %1").arg(i));
                table.Post();
            });
        }
        tablePost.seconds.push_back(seconds / writes);

        const std::vector<qint64> theirs = nextKeys(writes);
        plainUpdate.seconds.push_back(Time([&] {
            for (qint64 custNo : theirs) {
                const QByteArray city = QStringLiteral("Plain %1").arg(i).toUtf8();
                const QByteArray keyText = QByteArray::number(custNo);
                // These pointers refer to the two byte arrays above, which must stay alive until
                // PQexecParams returns. The values go as text and the server infers their types.
                const char* values[] = {city.constData(), keyText.constData()};
                PQclear(PQexecParams(connection, "UPDATE customer SET city = $1 WHERE custno = $2", 2, nullptr, values,
                                     nullptr, nullptr, 0));
            }
        }) / writes);
    }
    for (int i = 0; i < repeat; ++i) {
        // Both key lists are drawn before either side deletes, because the rows of both have to be
        // saved first.
        const std::vector<qint64> ours = nextKeys(writes);
        const std::vector<qint64> theirs = nextKeys(writes);
        // Kept aside and put back afterwards, so every run sees the same table.
        QStringList all;
        for (qint64 custNo : ours)
            all << QString::number(custNo);
        for (qint64 custNo : theirs)
            all << QString::number(custNo);
        // A temporary table belongs to its session, so saving and restoring must use this same
        // connection. The pg_temp prefix keeps the DROP away from a permanent table of that name.
        Run(connection, QStringLiteral("DROP TABLE IF EXISTS pg_temp.kept; CREATE TEMP TABLE kept AS SELECT * FROM customer "
                                       "WHERE custno IN (%1)")
                            .arg(all.join(u',')));
        {
            // The inner block closes this table before the plain deletes and the restoring begin.
            TTable table;
            OpenTable(table);
            double seconds = 0;
            for (qint64 custNo : ours) {
                table.GotoBookmark(TBookmark(custNo));
                seconds += Time([&] { table.Delete(); });
            }
            tableDelete.seconds.push_back(seconds / writes);
        }
        plainDelete.seconds.push_back(Time([&] {
            for (qint64 custNo : theirs) {
                const QByteArray keyText = QByteArray::number(custNo);
                const char* values[] = {keyText.constData()};
                PQclear(PQexecParams(connection, "DELETE FROM customer WHERE custno = $1", 1, nullptr, values, nullptr,
                                     nullptr, 0));
            }
        }) / writes);
        // The columns line up without being named because kept was created by SELECT * from the
        // same table.
        Run(connection, QStringLiteral("INSERT INTO customer SELECT * FROM pg_temp.kept"));
    }
    std::printf("\nOne write, %d per repetition (ms)\n", writes);
    Report("  post vs UPDATE WHERE custno=$1", tablePost, plainUpdate, "ms", 1000);
    Report("  delete vs DELETE WHERE custno=$1", tableDelete, plainDelete, "ms", 1000);

    PQfinish(connection);
    PQfinish(admin);
    return 0;
}
