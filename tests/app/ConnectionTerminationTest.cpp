#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/TTable.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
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

class ConnectionTerminationTest : public ::testing::Test, protected FormTestBase {
protected:
    void SetUp() override
    {
        if (!DatabaseFixture::PostgresAvailable())
            GTEST_SKIP() << DatabaseFixture::PostgresUnavailableReason().toStdString();
        CollectErrors();
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
        ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        // The windows' sessions by a name of their own: the server is shared
        // with the other tests.
        db->WriteAliases({QStringLiteral("application_name=%1").arg(Sessions())});
        for (int i = 0; i < 2; ++i) {
            windows.push_back(std::make_unique<TForm1>());
            windows.back()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(windows.back().get()));
        }
    }
    void TearDown() override { windows.clear(); }

    // One post of the window's record in turn; a refused one is tried
    // again at the next round, as a user would.
    static void PostOnce(TForm1& window, qint64 custNo, int round)
    {
        try {
            if (window.Table1->State() == TDataSetState::dsBrowse) {
                const QList<CustomerRow>& rows = kCustomers;
                const CustomerRow& row = rows[int(custNo - 1)];
                // The city holds the record's company alone, whatever it is called now.
                TTreeNode* city = NodeOfPath(*window.TreeView1->Items(), TStringList{row.country, row.city});
                TTreeNode* leaf = city ? city->Item(0) : nullptr;
                if (!leaf)
                    return;
                window.TreeView1->SetSelected(leaf);
                window.Table1->Edit();
                window.Table1->FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("Round %1").arg(round));
            }
            // A refused post is posted again as it was typed.
            window.Table1->Post();
        } catch (const EDatabaseError&) {
        }
    }

    static QString Sessions() { return QStringLiteral("terminated-%1").arg(::getpid()); }

    std::vector<std::unique_ptr<TForm1>> windows;
};

TEST_F(ConnectionTerminationTest, shouldKeepEveryWindowAnsweringWhileItsSessionsAreTerminated)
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
    // waited for the window.
    qint64 longestWaitMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ping;
    ping.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        longestWaitMs = std::max(longestWaitMs, sinceTick.restart() - 20);
    });
    ping.start(20);
    int round = 0;
    QTimer poster;
    QObject::connect(&poster, &QTimer::timeout, [&] {
        ++round;
        PostOnce(*windows[0], 1, round);
        PostOnce(*windows[1], 3, round);
    });
    poster.start(25);
    QElapsedTimer running;
    running.start();
    const bool enough = QTest::qWaitFor([&] { return running.elapsed() >= 5000 && terminated >= 30; }, 60000);
    poster.stop();
    stop = true;
    administrator.join();
    ping.stop();
    std::printf("FIGURE longest wait of an event under %d terminations: %lld ms\n", terminated.load(), longestWaitMs);

    EXPECT_TRUE(enough) << terminated.load() << " terminations";
    // A generous bound: a failure is a stall of seconds, not a slow machine.
    EXPECT_LT(longestWaitMs, 2000);

    // Settled, an edit still open is cancelled (the user's way out of a
    // refused post), and both windows show the table.
    for (const auto& window : windows) {
        if (window->Table1->State() != TDataSetState::dsBrowse)
            window->Table1->Cancel();
    }
    const QString table = TreeOfRows(db->Rows());
    for (const auto& window : windows)
        EXPECT_TRUE(QTest::qWaitFor([&] { return TreeString(*window->TreeView1->Items()) == table; }, 60000))
            << TreeString(*window->TreeView1->Items()).toStdString() << " != " << table.toStdString();
}

} // namespace
