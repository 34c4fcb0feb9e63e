#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/TTable.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/ScopedEnvironment.h"
#include "support/SlowResolver.h"
#include "support/TreeString.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <thread>
#include <unistd.h>

// Two windows posting while an administrator terminates their server
// sessions again and again: the windows keep answering (every event is
// handled soon), and once it stops both follow the table.
namespace {

const QList<CustomerRow> kCustomers = {
    {1, "Alpha", "Paris", "France"},
    {2, "Beta", "Lyon", "France"},
    {3, "Gamma", "Oslo", "Norway"},
};

// How the windows reach the server: its socket, or TCP to a host they name
// (which each connection made looks up, and over which it logs in with a
// password and TLS), at once or from a name server that takes its time.
enum class Transport { Socket, TcpByName, TcpBySlowName };

const char* NameOf(Transport transport)
{
    return transport == Transport::Socket ? "Socket" : transport == Transport::TcpByName ? "TcpByName" : "TcpBySlowName";
}

void PrintTo(Transport transport, std::ostream* os)
{
    *os << NameOf(transport);
}

// How long the slow name server takes for each question (an address is
// asked for twice, IPv4 and IPv6): longer than an event may wait.
constexpr int kLookupDelayMs = 600;

class ConnectionTerminationTest : public ::testing::TestWithParam<Transport>, protected FormTestBase {
protected:
    void SetUp() override
    {
        if (!DatabaseFixture::PostgresAvailable())
            GTEST_SKIP() << DatabaseFixture::PostgresUnavailableReason().toStdString();
        if (GetParam() != Transport::Socket && DatabaseFixture::TcpHost() != u"127.0.0.1")
            GTEST_SKIP() << "the test server listens on no TCP port of 127.0.0.1 (scripts/pg-sandbox run --tcp)";
        QString host = QStringLiteral("localhost");
        if (GetParam() == Transport::TcpBySlowName) {
            resolver = std::make_unique<SlowResolver>(kLookupDelayMs);
            if (!resolver->IsReady())
                GTEST_SKIP() << "no slow name server here: " << resolver->Reason().toStdString();
            host = SlowResolver::Name();
        }
        CollectErrors();
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
        ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        // The windows' sessions by a name of their own: the server is shared
        // with the other tests.
        const QString session = QStringLiteral("application_name=%1").arg(Sessions());
        if (GetParam() == Transport::Socket) {
            db->WriteAliases({session});
        } else {
            const QString role = db->Schema() + QStringLiteral("_tcp");
            QStringList lines{QStringLiteral("[%1]").arg(db->Alias()), session};
            for (const QString& line : db->TcpAliasLines(role))
                lines << (line.startsWith(QStringLiteral("host=")) ? QStringLiteral("host=") + host : line);
            db->Execute(QStringLiteral("GRANT SELECT ON customer_changes TO %1").arg(role));
            db->WriteAliasesText((lines.join(u'\n') + u'\n').toUtf8());
            password = std::make_unique<ScopedEnvironment>("PGPASSWORD", QByteArray(DatabaseFixture::kTcpPassword));
        }
        for (int i = 0; i < 2; ++i) {
            windows.push_back(std::make_unique<TForm1>());
            windows.back()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.back().get()));
        }
    }
    void TearDown() override
    {
        windows.clear();
        resolver.reset();
    }

    // What the rounds saw go wrong: a tree that shows one record while the
    // table is on another, and posts refused for a reason that is not the
    // lost connection (no one else writes a window's record).
    struct Faults {
        QStringList strayTable;
        QStringList falseRefusals;
    };

    // One post of the window's record in turn; a refused one is tried
    // again at the next round, as a user would. A selection that could not
    // reach the record (its read failed with the connection) leaves the
    // table where it was, and the tree with it: the record is chosen again
    // at the next round.
    static void PostOnce(TForm1& window, qint64 custNo, int round, Faults& faults)
    {
        try {
            if (window.Table1->State() == TDataSetState::dsBrowse) {
                const CustomerRow& row = kCustomers[int(custNo - 1)];
                // The city holds the record's company alone, whatever it is called now.
                TTreeNode* city = NodeOfPath(*window.TreeView1->Items(), TStringList{row.country, row.city});
                TTreeNode* leaf = city ? city->Item(0) : nullptr;
                if (!leaf)
                    return;
                window.TreeView1->SetSelected(leaf);
                CheckTreeShowsTable(window, faults);
                if (window.Table1->GetBookmark() != QVariant(custNo))
                    return;
                window.Table1->Edit();
                window.Table1->FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("Round %1").arg(round));
            }
            // A refused post is posted again as it was typed.
            window.Table1->Post();
        } catch (const EDatabaseError& error) {
            if (error.GetReason() != EDatabaseError::Reason::Lost)
                faults.falseRefusals << error.Message();
        }
        CheckTreeShowsTable(window, faults);
    }

    // The selected company is the record in the editor.
    static void CheckTreeShowsTable(TForm1& window, Faults& faults)
    {
        TTreeNode* selected = window.TreeView1->Selected();
        if (!window.DataSource1->Enabled() || !selected || !selected->HasData())
            return;
        if (selected->Data() != window.Table1->GetBookmark())
            faults.strayTable << QStringLiteral("tree on %1, table on %2")
                                     .arg(selected->Data().toString(), window.Table1->GetBookmark().toString());
    }

    static QString Sessions() { return QStringLiteral("terminated-%1").arg(::getpid()); }

    std::unique_ptr<SlowResolver> resolver;
    std::unique_ptr<ScopedEnvironment> password;
    std::vector<std::unique_ptr<TForm1>> windows;
};

TEST_P(ConnectionTerminationTest, shouldKeepEveryWindowAnsweringWhileItsSessionsAreTerminated)
{
    // The administrator: a session of its own, in a thread of its own,
    // terminating the windows' sessions every few milliseconds.
    std::atomic<bool> stop = false;
    std::atomic<int> terminated = 0;
    std::thread administrator([&] {
        PGconn* connection = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
        const QByteArray name = Sessions().toUtf8();
        const char* values[] = {name.constData()};
        while (!stop && PQstatus(connection) == CONNECTION_OK) {
            PGresult* result = PQexecParams(connection, "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid)) "
                                                        "FROM pg_stat_activity WHERE application_name = $1",
                                            1, nullptr, values, nullptr, nullptr, 0);
            if (PQntuples(result) == 1)
                terminated += QByteArray(PQgetvalue(result, 0, 0)).toInt();
            PQclear(result);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        PQfinish(connection);
    });

    // A tick every 20 ms: how late the latest came is how long an event
    // waited for the window. A thread of its own beats meanwhile: a stall
    // it saw too (the process not run on a loaded machine) is the
    // machine's, not a wait of the window's, and is left out.
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> stopBeating = false;
    std::atomic<qint64> lastBeatMs = 0;      // on clock
    std::atomic<qint64> machineStallMs = 0;  // the latest beat since the last tick
    std::thread heart([&] {
        while (!stopBeating) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 now = clock.elapsed();
            const qint64 late = now - lastBeatMs.exchange(now) - 5;
            for (qint64 seen = machineStallMs; late > seen && !machineStallMs.compare_exchange_weak(seen, late);) {
            }
        }
    });
    qint64 longestWaitMs = 0;
    qint64 longestMachineStallMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ping;
    ping.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const qint64 late = sinceTick.restart() - 20;
        // A beat still to come after a stall counts as well.
        const qint64 machine = std::max(machineStallMs.exchange(0), clock.elapsed() - lastBeatMs - 5);
        longestMachineStallMs = std::max(longestMachineStallMs, machine);
        longestWaitMs = std::max(longestWaitMs, late - machine);
    });
    ping.start(20);
    int round = 0;
    Faults faults;
    QTimer poster;
    bool posting = false;
    QObject::connect(&poster, &QTimer::timeout, [&] {
        // A round that comes while a statement of the last is waited for
        // is left out: the user's clicks wait too.
        if (posting)
            return;
        posting = true;
        ++round;
        PostOnce(*windows[0], 1, round, faults);
        PostOnce(*windows[1], 3, round, faults);
        posting = false;
    });
    poster.start(25);
    QElapsedTimer running;
    running.start();
    const bool enough = QTest::qWaitFor([&] { return running.elapsed() >= 5000 && terminated >= 30; }, 60000);
    poster.stop();
    stop = true;
    administrator.join();
    ping.stop();
    stopBeating = true;
    heart.join();
    std::printf("FIGURE longest wait of an event under %d terminations: %lld ms (and the machine's own longest stall "
                "%lld ms, left out)\n",
                terminated.load(), longestWaitMs, longestMachineStallMs);

    EXPECT_TRUE(enough) << terminated.load() << " terminations";
    // No event waits for a connection or a name: the stall this looks for
    // lasted seconds (a name lookup's 600 ms, several times over), the
    // events' own turns take milliseconds (see FIGURE above). The bound
    // leaves room for a loaded machine and the sanitizers' slowdown.
    EXPECT_LT(longestWaitMs, 1500);

    EXPECT_EQ(faults.strayTable, QStringList());
    EXPECT_EQ(faults.falseRefusals, QStringList());

    // Settled, an edit still open is posted: it was refused only while the
    // connection was being made again.
    for (const auto& window : windows) {
        QString refused;
        const bool posted = QTest::qWaitFor(
            [&] {
                try {
                    if (window->Table1->State() != TDataSetState::dsBrowse)
                        window->Table1->Post();
                } catch (const EDatabaseError& error) {
                    refused = error.Message();
                    if (error.GetReason() != EDatabaseError::Reason::Lost)
                        return true;
                }
                return window->Table1->State() == TDataSetState::dsBrowse;
            },
            30000);
        EXPECT_TRUE(posted && window->Table1->State() == TDataSetState::dsBrowse) << refused.toStdString();
    }
    const QString table = TreeOfRows(db->Rows());
    for (const auto& window : windows)
        EXPECT_TRUE(QTest::qWaitFor([&] { return TreeString(*window->TreeView1->Items()) == table; }, 60000))
            << TreeString(*window->TreeView1->Items()).toStdString() << " != " << table.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transports, ConnectionTerminationTest,
                         ::testing::Values(Transport::Socket, Transport::TcpByName, Transport::TcpBySlowName),
                         [](const ::testing::TestParamInfo<Transport>& info) { return NameOf(info.param); });

} // namespace
