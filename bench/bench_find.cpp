// Finding a customer in the real window on 1,000,000 customers (Ctrl+F):
//   - keystroke to count shown: from a key typed into the find field until
//     the label shows the new count (the count runs in turns of the event
//     loop; the longest turn is what the window made the user wait);
//   - jump: Enter, until the match is selected, its record current and the
//     label says "K of N"; then the repaint apart;
//   - the peak resident memory of the process, after the open and at the end;
// against the plain query a program without the tree would send for each
// text typed so far: SELECT CustNo, Company, City, Country FROM CUSTOMER
// WHERE Company LIKE '%text%' OR City LIKE ... OR Country LIKE ..., every row
// read (sqlite3 C API, or libpq).
//
//     build/bench/bench_find [--rounds N]                                  # SQLite
//     scripts/pg-sandbox run -- build/bench/bench_find --postgres [--rounds N]
//
// SQLite: the file bench_program uses (a copy). PostgreSQL: the schema
// bench_find_1000000 of the sandbox's server, written once by demo-db.
#include "BenchSupport.h"
#include "BenchWindowApplication.h"
#include "app/CustomerFind.h"
#include "app/FindBar.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <limits>
#include <sqlite3.h>
#include <sys/resource.h>

namespace {

// Texts typed a key at a time: a company's word, a city, a country, a
// CustNo, and a text nobody has.
const QStringList kTyped = {QStringLiteral("trading"), QStringLiteral("fenunlis"), QStringLiteral("ananvaia"),
                            QStringLiteral("777777"), QStringLiteral("qzx")};
constexpr int kJumps = 20;

struct Figures {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    QString Line() const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            return QStringLiteral("-");
        return QStringLiteral("%1 / %2 / %3")
            .arg(sorted.front(), 0, 'f', 1)
            .arg(sorted[sorted.size() / 2], 0, 'f', 1)
            .arg(sorted.back(), 0, 'f', 1);
    }
};

// A key pressed and released in widget, as the keyboard sends it.
void Key(QWidget* widget, int key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

double Ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

long PeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The plain query for text, every row read; returns the rows.
qint64 PlainQuerySqlite(sqlite3* db, const QString& text)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT CustNo, Company, City, Country FROM CUSTOMER "
                       "WHERE Company LIKE ?1 OR City LIKE ?1 OR Country LIKE ?1",
                       -1, &statement, nullptr);
    const QByteArray pattern = ("%" + text + "%").toUtf8();
    sqlite3_bind_text(statement, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
    qint64 rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < 4; ++column)
            sqlite3_column_text(statement, column);
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

qint64 PlainQueryPostgres(PGconn* connection, const QString& text)
{
    const QByteArray pattern = ("%" + text + "%").toUtf8();
    const char* values[] = {pattern.constData()};
    PGresult* result = PQexecParams(connection,
                                    "SELECT custno, company, city, country FROM customer "
                                    "WHERE company LIKE $1 OR city LIKE $1 OR country LIKE $1",
                                    1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        qFatal("plain query: %s", PQerrorMessage(connection));
    const qint64 rows = PQntuples(result);
    PQclear(result);
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    const BenchWindowApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool postgres = arguments.contains(QStringLiteral("--postgres"));
    int rounds = 5;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rounds")); at > 0 && at + 1 < arguments.size())
        rounds = arguments[at + 1].toInt();

    QTemporaryDir folder;
    sqlite3* sqlite = nullptr;
    PGconn* server = nullptr;
    if (postgres) {
        if (qEnvironmentVariable("CUSTOMER_TREE_TEST_POSTGRES").isEmpty()) {
            std::fprintf(stderr, "no server: run it as scripts/pg-sandbox run -- %s --postgres\n", argv[0]);
            return 1;
        }
        const QString schema = QStringLiteral("bench_find_1000000");
        UseAliasFile(folder, PostgresAliasLines(schema));
        server = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
        if (PQstatus(server) != CONNECTION_OK)
            qFatal("cannot connect: %s", PQerrorMessage(server));
        PQclear(PQexec(server, ("SET client_min_messages = warning; CREATE SCHEMA IF NOT EXISTS " + schema
                                + "; SET search_path TO " + schema).toUtf8().constData()));
        PGresult* count = PQexec(server, "SELECT count(*) FROM customer");
        const bool written = PQresultStatus(count) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(count, 0, 0)) == "1000000";
        PQclear(count);
        if (!written) {
            std::fprintf(stderr, "Writing 1,000,000 synthetic customers into schema %s ...\n", qPrintable(schema));
            QProcess demo;
            demo.setProcessChannelMode(QProcess::ForwardedChannels);
            demo.start(QStringLiteral(DEMO_DB_EXE), {"--records", "1000000", "--seed", "1", "--force", "--alias", "DBDEMOS"});
            if (!demo.waitForFinished(-1) || demo.exitCode() != 0)
                qFatal("demo-db failed");
            PQclear(PQexec(server, "VACUUM ANALYZE customer"));
        }
    } else {
        const QString copy = SqliteWorkingCopy(folder);
        UseAliasFile(folder, SqliteAliasLines(copy));
        sqlite3_open_v2(copy.toUtf8().constData(), &sqlite, SQLITE_OPEN_READONLY, nullptr);
    }

    TForm1::SetBackgroundBuildThreshold(std::numeric_limits<qint64>::max());
    QElapsedTimer clock;
    clock.start();
    auto* form = new TForm1;
    form->Table1->SetFollowChanges(false);
    form->show();
    QApplication::processEvents();
    const double openMs = Ms(clock);
    // As a window open for a while: its idle work (sorting, key index) is done.
    FinishIdleWork(*form->TreeView1->Items());
    const long peakAfterOpen = PeakMiB();

    FindBar& bar = *form->Find();
    clock.restart();
    bar.Open();  // Ctrl+F
    QApplication::processEvents();
    const double openFieldMs = Ms(clock);
    Figures keystroke, longestTurn, jump, repaint, plain;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& text : kTyped) {
            bar.Field()->selectAll();
            Key(bar.Field(), Qt::Key_Delete);
            QApplication::processEvents();
            for (const QChar key : text) {
                clock.restart();
                double turn = 0;
                Key(bar.Field(), key.isDigit() ? Qt::Key_0 + key.digitValue() : Qt::Key_A + (key.unicode() - 'a'), QString(key));
                turn = Ms(clock);
                while (!bar.Find().IsCounted()) {
                    QElapsedTimer turnClock;
                    turnClock.start();
                    QApplication::processEvents();
                    turn = std::max(turn, Ms(turnClock));
                }
                keystroke.Add(Ms(clock));
                if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                    std::fprintf(stderr, "%s: %.1f ms, longest turn %.1f, count %d\n", qPrintable(bar.Field()->text()),
                                 Ms(clock), turn, bar.Find().Count());
                longestTurn.Add(turn);
            }
            if (bar.Find().Count() > 0) {
                for (int i = 0; i < kJumps; ++i) {
                    clock.restart();
                    Key(bar.Field(), Qt::Key_Return, QStringLiteral("\r"));
                    jump.Add(Ms(clock));
                    clock.restart();
                    form->repaint();
                    QApplication::processEvents();
                    repaint.Add(Ms(clock));
                }
            }
        }
    }
    const long peakAfterFinds = PeakMiB();
    // The plain queries come after, in the same process: libpq keeps a
    // whole result in memory, which is no part of the window's.
    for (int round = 0; round < rounds; ++round) {
        for (const QString& text : kTyped) {
            for (qsizetype typed = 1; typed <= text.size(); ++typed) {
                clock.restart();
                postgres ? PlainQueryPostgres(server, text.left(typed)) : PlainQuerySqlite(sqlite, text.left(typed));
                plain.Add(Ms(clock));
            }
        }
    }
    std::printf("%s, 1,000,000 customers: window with its tree in %.0f ms; %d rounds of typing %s\n",
                postgres ? "PostgreSQL" : "SQLite", openMs, rounds, qPrintable(kTyped.join(QStringLiteral(", "))));
    std::printf("| what | ms (min / median / max) |\n|---|---|\n");
    std::printf("| keystroke to count shown | %s |\n", qPrintable(keystroke.Line()));
    std::printf("| longest turn of the event loop in it | %s |\n", qPrintable(longestTurn.Line()));
    std::printf("| jump to a match (Enter) | %s |\n", qPrintable(jump.Line()));
    std::printf("| repaint after the jump | %s |\n", qPrintable(repaint.Line()));
    std::printf("| plain LIKE query per text typed so far, every row read | %s |\n", qPrintable(plain.Line()));
    std::printf("the find field shown on the first Ctrl+F in %.1f ms\n", openFieldMs);
    std::printf("peak resident memory: %ld MiB after the open, %ld MiB after the finds\n", peakAfterOpen, peakAfterFinds);
    delete form;
    if (sqlite)
        sqlite3_close(sqlite);
    if (server)
        PQfinish(server);
    return 0;
}
