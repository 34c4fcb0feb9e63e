// The real window on a large table (10,000,000 customers), in one process,
// with an event sent to it every 5 ms from another thread, as the display
// server's would come: the longest one of them waited is the longest the
// window left an event waiting. Measured, in this order:
//   - the open: from creating the window until its tree is ready, the first
//     company selected; the longest wait in it (the window's creation, which
//     starts the read before the event loop runs, counts as one wait);
//   - the resident memory at ready, and after the idle work (the levels the
//     open left unsorted sorted, the key index made), with the longest wait
//     of that work;
//   - find: keys typed into the find field one at a time, each until the
//     count is shown, and the longest wait in it;
//   - a change another connection commits, followed until the tree shows it:
//     through the change log when the table has one, else by reading the
//     whole table again beside the window (then also the peak resident
//     memory while that happens).
// One line of figures goes to standard output, "key=value" pairs, for
// bench/run-large to collect over rounds.
//
//     build/bench/bench_large FILE.sqlite
//     scripts/pg-sandbox run -- build/bench/bench_large --postgres SCHEMA
#include "BenchSupport.h"
#include "BenchWindowApplication.h"
#include "EventPinger.h"
#include "app/CustomerFind.h"
#include "app/FindBar.h"
#include "app/TreeFollower.h"
#include "app/Unit1.h"
#include "platform/tree/TTreeNode.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

void Key(QWidget* widget, QChar key)
{
    const int code = key.isDigit() ? Qt::Key_0 + key.digitValue() : Qt::Key_A + (key.toLower().unicode() - 'a');
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(key));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(key));
    QApplication::sendEvent(widget, &release);
}

// The other user: renames customer custNo, committed.
struct OtherUser {
    sqlite3* sqlite = nullptr;
    PGconn* server = nullptr;
    QString schema;

    void Rename(qint64 custNo, const QString& company)
    {
        const QByteArray text = company.toUtf8();
        if (sqlite) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(sqlite, "UPDATE CUSTOMER SET Company = ? WHERE CustNo = ?", -1, &statement, nullptr);
            sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(statement, 2, custNo);
            if (sqlite3_step(statement) != SQLITE_DONE)
                qFatal("update failed: %s", sqlite3_errmsg(sqlite));
            sqlite3_finalize(statement);
            return;
        }
        const QByteArray key = QByteArray::number(custNo);
        const QByteArray sql = "UPDATE " + schema.toUtf8() + ".customer SET company = $1 WHERE custno = $2";
        const char* values[] = {text.constData(), key.constData()};
        PGresult* result = PQexecParams(server, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(result) != PGRES_COMMAND_OK)
            qFatal("update failed: %s", PQerrorMessage(server));
        PQclear(result);
    }
};

// The whole-table tree at any size: the tree read on demand, which a table
// this large would get by itself, has a benchmark of its own
// (bench/run-on-demand).
const QString kWholeTree = QStringLiteral("tree=whole\n");

} // namespace

int main(int argc, char** argv)
{
    const BenchWindowApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s FILE.sqlite | --postgres SCHEMA [--keys r,ro,ros]\n", argv[0]);
        return 2;
    }
    QStringList keys = {QStringLiteral("r"), QStringLiteral("ro"), QStringLiteral("ros"), QStringLiteral("rose")};
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--keys")); at > 0 && at + 1 < arguments.size())
        keys = arguments[at + 1].split(',');
    QTemporaryDir folder;
    OtherUser other;
    const bool postgres = arguments[1] == QStringLiteral("--postgres");
    if (postgres) {
        other.schema = arguments.value(2);
        UseAliasFile(folder, PostgresAliasLines(other.schema) + kWholeTree);
        other.server = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
        if (PQstatus(other.server) != CONNECTION_OK)
            qFatal("cannot connect: %s", PQerrorMessage(other.server));
    } else {
        UseAliasFile(folder, SqliteAliasLines(arguments[1]) + kWholeTree);
        sqlite3_open_v2(arguments[1].toUtf8().constData(), &other.sqlite, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(other.sqlite, 10000);
    }

    // The floor: a plain unordered read of the four columns through the
    // sqlite3 C API, every text touched (on a server, bench/run-large times
    // psql's COPY).
    double plainMs = -1;
    if (other.sqlite) {
        QElapsedTimer plain;
        plain.start();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(other.sqlite, "SELECT CustNo, Country, City, Company FROM CUSTOMER", -1, &statement, nullptr);
        size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 4; ++column)
                bytes += size_t(sqlite3_column_bytes(statement, column)) + (sqlite3_column_text(statement, column) ? 1 : 0);
        }
        sqlite3_finalize(statement);
        plainMs = Ms(plain);
        if (bytes == 0)
            std::fprintf(stderr, "the table is empty\n");
    }

    Pinger pinger;
    QElapsedTimer clock;
    clock.start();
    auto* form = new TForm1;
    pinger.Count(Ms(clock));
    form->show();
    bool ready = !form->IsBuilding();
    QObject::connect(form, &TForm1::TreeReady, [&ready] { ready = true; });
    WaitFor([&] { return ready; }, 600000);
    const double openMs = Ms(clock);
    const double openWait = pinger.LongestWaitMs();
    const long readyMiB = ResidentMiB();
    const long customers = form->TreeView1->Items()->Count();

    pinger.Reset();
    clock.restart();
    WaitFor([&] {
        const TTreeNodes& tree = *form->TreeView1->Items();
        return tree.UnseenLevels() == 0 && !tree.IdleWorkLeft();
    }, 600000);
    const double idleMs = Ms(clock);
    const double idleWait = pinger.LongestWaitMs();
    const long idleMiB = ResidentMiB();

    // Find, a key at a time.
    FindBar& bar = *form->Find();
    bar.Open();
    QApplication::processEvents();
    QString findFigures;
    pinger.Reset();
    for (const QString& text : keys) {
        bar.Field()->selectAll();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(bar.Field(), &press);
        WaitFor([&] { return bar.IsCounted(); }, 600000);
        for (qsizetype typed = 0; typed < text.size(); ++typed) {
            clock.restart();
            Key(bar.Field(), text[typed]);
            WaitFor([&] { return bar.IsCounted(); }, 600000);
            if (typed + 1 == text.size() || typed == text.size() - 1)
                findFigures += QStringLiteral(" find_%1_ms=%2").arg(text.left(typed + 1)).arg(Ms(clock), 0, 'f', 1);
        }
    }
    const double findWait = pinger.LongestWaitMs();
    bar.Field()->selectAll();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(bar.Field(), &escape);
    QApplication::processEvents();

    // Another user's change, followed.
    const qint64 custNo = 4242;
    const QString company = QStringLiteral("Renamed by another user %1").arg(QCoreApplication::applicationPid());
    form->Table1->SetFollowIntervals({.pollMs = 50});
    QApplication::processEvents();
    pinger.Reset();
    other.Rename(custNo, company);
    clock.restart();
    WaitFor([&] {
        const TTreeNode* leaf = form->TreeView1->Items()->FindData(qlonglong(custNo));
        return leaf && leaf->TextView() == company;
    }, 600000);
    const double followMs = Ms(clock);
    const double followWait = pinger.LongestWaitMs();
    const long followPeakMiB = pinger.PeakMiB();

    if (plainMs >= 0)
        std::printf("plain_read_ms=%.0f open_per_plain=%.2f ", plainMs, openMs / plainMs);
    std::printf("nodes=%ld open_ms=%.0f open_wait_ms=%.0f ready_mib=%ld idle_ms=%.0f idle_wait_ms=%.0f idle_mib=%ld%s "
                "find_wait_ms=%.0f follow_ms=%.0f follow_wait_ms=%.0f follow_peak_mib=%ld\n",
                customers, openMs, openWait, readyMiB, idleMs, idleWait, idleMiB, qPrintable(findFigures), findWait,
                followMs, followWait, followPeakMiB);
    std::fflush(stdout);
    std::_Exit(0);  // tearing a large tree down is no part of what is measured
}
