#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "platform/data/TTable.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/OtherUser.h"
#include "support/TreeString.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <csignal>
#include <memory>

// The window on a primary server and its streaming standby, as
// `scripts/pg-sandbox run --standby` starts them: browsing the standby,
// a post whose answer is lost, and a failover. The suites run in this order
// on one pair of servers; the failover, which ends the pair, comes last.
// The figures they print go to bench/README.md.
namespace {

const QList<CustomerRow> kCustomers = {
    {1, "Alpha", "Paris", "France"},
    {2, "Beta", "Lyon", "France"},
    {3, "Gamma", "Oslo", "Norway"},
};

constexpr int kPrimaryPort = 5432;
// Long enough for any step on a loaded machine; the waits end as soon as
// what they wait for is there.
constexpr int kPatienceMs = 60000;

QString Folder()
{
    return qEnvironmentVariable("CUSTOMER_TREE_TEST_PGHOST");
}

int StandbyPort()
{
    return qEnvironmentVariableIntValue("CUSTOMER_TREE_TEST_STANDBY_PGPORT");
}

// Stops, starts or promotes a server of the pair (pg-sandbox's control).
void Control(const QString& action, const QString& which)
{
    ControlServers(qEnvironmentVariable("CUSTOMER_TREE_TEST_SERVER_CONTROL"), {action, which}, kPatienceMs);
}

// Another user on one server of the pair, in the fixture's schema.
QString OtherUserOn(int port, const QString& schema)
{
    return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4 options='-c search_path=%5'")
        .arg(Folder())
        .arg(port)
        .arg(qEnvironmentVariable("CUSTOMER_TREE_TEST_PGUSER"), qEnvironmentVariable("CUSTOMER_TREE_TEST_PGDATABASE"),
             schema);
}

QList<QStringList> RunOn(int port, const QString& schema, const QString& sql)
{
    return RunAsOtherUser(OtherUserOn(port, schema), sql);
}

QList<CustomerRow> RowsOn(int port, const QString& schema)
{
    return CustomersAsOtherUser(OtherUserOn(port, schema));
}

struct Figures {
    QList<double> samples;
    QString Summary() const
    {
        QList<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.isEmpty())
            return QStringLiteral("no samples");
        return QStringLiteral("min %1 / median %2 / max %3 ms over %4")
            .arg(sorted.first(), 0, 'f', 0)
            .arg(sorted[sorted.size() / 2], 0, 'f', 0)
            .arg(sorted.last(), 0, 'f', 0)
            .arg(sorted.size());
    }
};

void Report(const QString& what, const QString& figure)
{
    std::printf("FIGURE %s: %s\n", qPrintable(what), qPrintable(figure));
    std::fflush(stdout);
}

class StandbyTest : public ::testing::Test, protected FormTestBase {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("CUSTOMER_TREE_TEST_SERVER_CONTROL").isEmpty())
            GTEST_SKIP() << "needs a primary with a standby: scripts/pg-sandbox run --standby";
        CollectErrors();
    }
    void TearDown() override { form.reset(); }

    // The customers on the primary with their change log, the standby
    // caught up, and the window on the alias made of aliasLines.
    void Open(const QStringList& aliasLines)
    {
        DatabaseFixtureOptions options;
        options.backend = DatabaseBackend::Postgres;
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
        ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return RowsOn(StandbyPort(), db->Schema()) == kCustomers; }, kPatienceMs));
        QStringList lines{QStringLiteral("[%1]").arg(db->Alias()), QStringLiteral("driver=postgres"),
                          QStringLiteral("user=%1").arg(qEnvironmentVariable("CUSTOMER_TREE_TEST_PGUSER")),
                          QStringLiteral("dbname=%1").arg(qEnvironmentVariable("CUSTOMER_TREE_TEST_PGDATABASE")),
                          QStringLiteral("schema=%1").arg(db->Schema())};
        db->WriteAliasesText(((lines + aliasLines).join(u'\n') + u'\n').toUtf8());
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // The primary, then the standby, for writing: target_session_attrs
    // picks whichever accepts writes.
    QStringList PairAlias() const
    {
        return {QStringLiteral("host=%1,%1").arg(Folder()),
                QStringLiteral("port=%1,%2").arg(kPrimaryPort).arg(StandbyPort()),
                QStringLiteral("target_session_attrs=read-write")};
    }

    bool TreeShows(const QList<CustomerRow>& rows, int timeoutMs = kPatienceMs) const
    {
        const QString expected = TreeOfRows(rows);
        return QTest::qWaitFor([&] { return Tree() == expected; }, timeoutMs);
    }

    void EditCompany(const QStringList& path, const QString& company)
    {
        Select(path);
        form->Table1->Edit();
        form->Table1->FieldByName("Company")->SetAsString(company);
    }

    // Posts, and returns the error it was refused with ("" when saved).
    QString Post()
    {
        try {
            form->Table1->Post();
        } catch (const EDatabaseError& error) {
            return error.Message();
        }
        return {};
    }

    QString Notice() const { return form->findChild<QLabel*>(QStringLiteral("ChangeNotice"))->text(); }
};

TEST_F(StandbyTest, shouldFollowThePrimaryOnAStandbyWithoutListening)
{
    ASSERT_NO_FATAL_FAILURE(Open({QStringLiteral("host=%1").arg(Folder()), QStringLiteral("port=%1").arg(StandbyPort())}));
    const qint64 logBefore = QFile(Folder() + QStringLiteral("/standby.log")).size();

    // Read-only, and the title says why.
    EXPECT_FALSE(form->Table1->CanModify());
    EXPECT_TRUE(form->windowTitle().contains(QStringLiteral("read-only"))) << form->windowTitle().toStdString();

    // Each change committed on the primary reaches the tree once replayed.
    // Timed from the commit: the replay itself takes about a millisecond
    // here, and the window's looks fall at varying moments after it.
    QList<CustomerRow> rows = kCustomers;
    Figures delays;
    for (int round = 0; round < 12; ++round) {
        const CustomerRow row{100 + round, QStringLiteral("Replayed %1").arg(round), "Bergen", "Norway"};
        QElapsedTimer sinceCommit;
        ASSERT_FALSE(RunOn(kPrimaryPort, db->Schema(),
                           QStringLiteral("INSERT INTO customer (custno, company, city, country) VALUES (%1, '%2', '%3', '%4')")
                               .arg(row.custNo)
                               .arg(row.company, row.city, row.country))
                         .isEmpty());
        sinceCommit.start();
        rows << row;
        ASSERT_TRUE(TreeShows(rows)) << Tree().toStdString();
        delays.samples << double(sinceCommit.elapsed());
        QTest::qWait(37 + 53 * round % 300);
    }
    Report(QStringLiteral("commit on the primary to tree on the standby"), delays.Summary());

    // Idle: what the window asks of the standby while nothing is replayed,
    // seen from the server (each statement's start, sampled far more often
    // than the window looks): the replay position, and, when the primary's
    // own bookkeeping moved it (every 15 s), one read of the log's entries
    // committed since (none), in its cursor's transaction.
    QSet<QString> starts;
    QSet<QString> statements;
    bool settled = false;
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 10000) {
        for (const QStringList& row : RunOn(StandbyPort(), db->Schema(),
                                            "SELECT query_start, query FROM pg_stat_activity "
                                            "WHERE application_name = 'customer-tree' AND datname = current_database()")) {
            // From the first look after the last change's reading.
            settled = settled || (row.size() == 2 && row[1].contains(QStringLiteral("pg_last_wal_replay_lsn")));
            if (settled && row.size() == 2) {
                starts << row[0];
                statements << row[1];
            }
        }
        QTest::qWait(20);
    }
    for (const QString& statement : std::as_const(statements)) {
        EXPECT_TRUE(statement.contains(QStringLiteral("pg_last_wal_replay_lsn"))
                    || statement.contains(QStringLiteral("pg_catalog.pg_current_snapshot()"))
                    || statement == QStringLiteral("BEGIN") || statement == QStringLiteral("COMMIT")
                    || statement.startsWith(QStringLiteral("FETCH FORWARD ")))
            << statement.toStdString();
    }
    Report(QStringLiteral("standby idle cost"),
           QStringLiteral("%1 statements per minute").arg(double(starts.size()) * 60000.0 / double(idle.elapsed()), 0, 'f', 0));

    // No statement the standby refuses was sent (a LISTEN, again and again).
    QFile log(Folder() + QStringLiteral("/standby.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    log.seek(logBefore);
    const QString written = QString::fromUtf8(log.readAll());
    EXPECT_FALSE(written.contains(QStringLiteral("ERROR"))) << written.toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(StandbyTest, shouldKeepTheWindowAnsweringWhileItsServerHangs)
{
    ASSERT_NO_FATAL_FAILURE(Open(PairAlias()));
    // The window's own server process stops answering (as kill -STOP does).
    const QList<QStringList> window = RunOn(kPrimaryPort, db->Schema(),
                                            "SELECT pid FROM pg_stat_activity WHERE application_name = 'customer-tree' "
                                            "AND datname = current_database()");
    ASSERT_EQ(window.size(), 1);
    const pid_t backend = pid_t(window.first().first().toInt());
    EditCompany({"Norway", "Oslo", "Gamma"}, QStringLiteral("Gamma Hung"));
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    bool ticked = false;
    QTimer::singleShot(PostgresDriver::kAnswerWaitMs / 2, [&] { ticked = true; });
    const QString refused = Post();
    ::kill(backend, SIGCONT);

    EXPECT_TRUE(refused.contains(PostgresDriver::ConnectionLost())) << refused.toStdString();
    EXPECT_TRUE(ticked) << "the window did not answer while the post waited";
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    EXPECT_EQ(form->Table1->FieldByName("Company")->AsString(), "Gamma Hung");

    // Connected again, the same post goes through (tried as a user would).
    QString result;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (result = Post()).isEmpty(); }, kPatienceMs)) << result.toStdString();
    QList<CustomerRow> rows = kCustomers;
    rows[2].company = QStringLiteral("Gamma Hung");
    EXPECT_EQ(RowsOn(kPrimaryPort, db->Schema()), rows);
    EXPECT_TRUE(TreeShows(rows)) << Tree().toStdString();
}

TEST_F(StandbyTest, shouldSayAPostWasSavedWhenOnlyItsAnswerWasLost)
{
    ASSERT_NO_FATAL_FAILURE(Open(PairAlias()));
    // The commit waits for a synchronous standby that is not there: the
    // answer never comes, and the window gives it up.
    Control(QStringLiteral("synchronous"), QStringLiteral("on"));
    Control(QStringLiteral("stop"), QStringLiteral("standby"));

    EditCompany({"France", "Paris", "Alpha"}, QStringLiteral("Alpha Saved"));
    bool ticked = false;
    QTimer::singleShot(PostgresDriver::kAnswerWaitMs / 2, [&] { ticked = true; });
    const QString refused = Post();
    EXPECT_TRUE(refused.contains(PostgresDriver::ConnectionLost())) << refused.toStdString();
    EXPECT_TRUE(ticked) << "the window did not answer while the post waited";
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    EXPECT_EQ(form->Table1->FieldByName("Company")->AsString(), "Alpha Saved");

    // The server restarts with the commit in its log; the window finds its
    // own post there, not another user's change.
    Control(QStringLiteral("stop"), QStringLiteral("primary"));
    Control(QStringLiteral("start"), QStringLiteral("primary"));
    Control(QStringLiteral("start"), QStringLiteral("standby"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Table1->State() == TDataSetState::dsBrowse; }, kPatienceMs))
        << Notice().toStdString();
    EXPECT_TRUE(Notice().contains(QStringLiteral("saved"))) << Notice().toStdString();
    QList<CustomerRow> rows = kCustomers;
    rows[0].company = QStringLiteral("Alpha Saved");
    EXPECT_EQ(RowsOn(kPrimaryPort, db->Schema()), rows);
    EXPECT_TRUE(TreeShows(rows)) << Tree().toStdString();
    EXPECT_EQ(Selected(), "France/Paris/Alpha Saved");
    Control(QStringLiteral("synchronous"), QStringLiteral("off"));
    // Only the lost connection was told; nothing blamed another user.
    for (const QString& error : std::as_const(errors))
        EXPECT_FALSE(error.contains(QStringLiteral("another user"))) << error.toStdString();
}

TEST_F(StandbyTest, shouldFollowAFailoverToThePromotedStandbyAndPostThere)
{
    ASSERT_NO_FATAL_FAILURE(Open(PairAlias()));
    QList<CustomerRow> rows = kCustomers;

    // A post confirmed under synchronous replication survives the failover.
    Control(QStringLiteral("synchronous"), QStringLiteral("on"));
    EditCompany({"France", "Lyon", "Beta"}, QStringLiteral("Beta Confirmed"));
    ASSERT_EQ(Post(), "");
    rows[1].company = QStringLiteral("Beta Confirmed");
    Control(QStringLiteral("synchronous"), QStringLiteral("off"));

    // An edit begun before the failover, posted during it.
    EditCompany({"Norway", "Oslo", "Gamma"}, QStringLiteral("Gamma Posted"));

    // A change the standby never receives: the window shows it, then the
    // primary dies.
    Control(QStringLiteral("stop"), QStringLiteral("standby"));
    ASSERT_FALSE(RunOn(kPrimaryPort, db->Schema(),
                       "INSERT INTO customer (custno, company, city, country) VALUES (50, 'Lost', 'Rome', 'Italy')")
                     .isEmpty());
    ASSERT_TRUE(TreeShows(rows + QList<CustomerRow>{{50, "Lost", "Rome", "Italy"}})) << Tree().toStdString();
    Control(QStringLiteral("stop"), QStringLiteral("primary"));
    Control(QStringLiteral("start"), QStringLiteral("standby"));

    // No server takes writes: a post is refused as a lost connection and
    // the typing is kept.
    const QString refused = Post();
    EXPECT_TRUE(refused.contains(PostgresDriver::ConnectionLost())) << refused.toStdString();
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    EXPECT_EQ(form->Table1->FieldByName("Company")->AsString(), "Gamma Posted");

    // The standby is promoted, and another user writes there at once.
    Control(QStringLiteral("promote"), QStringLiteral("standby"));
    QElapsedTimer sincePromotion;
    sincePromotion.start();
    ASSERT_FALSE(RunOn(StandbyPort(), db->Schema(),
                       "INSERT INTO customer (custno, company, city, country) VALUES (60, 'After', 'Bergen', 'Norway')")
                     .isEmpty());
    rows << CustomerRow{60, "After", "Bergen", "Norway"};
    // The lost change goes from the tree, the new one comes.
    ASSERT_TRUE(TreeShows(rows)) << Tree().toStdString();
    const qint64 caughtUp = sincePromotion.elapsed();
    EXPECT_EQ(RowsOn(StandbyPort(), db->Schema()), rows);

    // The same post goes through now (tried as a user would, until it does).
    QString result;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (result = Post()).isEmpty(); }, kPatienceMs)) << result.toStdString();
    const qint64 posted = sincePromotion.elapsed();
    Report(QStringLiteral("promotion to window caught up"), QStringLiteral("%1 ms").arg(caughtUp));
    Report(QStringLiteral("promotion to post accepted"), QStringLiteral("%1 ms").arg(posted));
    rows[2].company = QStringLiteral("Gamma Posted");
    EXPECT_EQ(RowsOn(StandbyPort(), db->Schema()), rows);
    EXPECT_TRUE(TreeShows(rows)) << Tree().toStdString();

    // Another user's later change follows as usual.
    ASSERT_FALSE(RunOn(StandbyPort(), db->Schema(), "UPDATE customer SET company = 'Alpha Later' WHERE custno = 1").isEmpty());
    rows[0].company = QStringLiteral("Alpha Later");
    EXPECT_TRUE(TreeShows(rows)) << Tree().toStdString();
    for (const QString& error : std::as_const(errors))
        EXPECT_FALSE(error.contains(QStringLiteral("another user"))) << error.toStdString();
}

} // namespace
