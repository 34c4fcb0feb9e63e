#include "TableTestBase.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"
#include "platform/data/postgres/PostgresChangeLogSchema.h"
#include "support/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QList<CustomerRow> kRows = {
    {1, "Alpha", "Paris", "France"},
    {2, "Beta", "Lyon", "France"},
    {3, "Gamma", "Oslo", "Norway"},
    {4, "Delta", "Oslo", "Norway"},
};

// Long enough for a notification to travel or a connection to be made
// again on a loaded machine; the waits end as soon as it has happened.
constexpr int kWaitMs = 20000;

// The warnings logged under one category while it lives.
class LoggedWarnings {
public:
    explicit LoggedWarnings(const char* category)
    {
        s_category = category;
        s_warnings.clear();
        m_previous = qInstallMessageHandler(&Capture);
    }
    ~LoggedWarnings() { qInstallMessageHandler(m_previous); }
    LoggedWarnings(const LoggedWarnings&) = delete;
    LoggedWarnings& operator=(const LoggedWarnings&) = delete;

    QStringList Warnings() const { return s_warnings; }

private:
    static void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, s_category) == 0)
            s_warnings << message;
    }

    static inline const char* s_category = nullptr;
    static inline QStringList s_warnings;
    QtMessageHandler m_previous = nullptr;
};

// A port of 127.0.0.1 that takes no connection, as a machine that is gone:
// its one place in the queue of connections is taken, so that the system
// drops every further request unanswered.
class DeadHost {
public:
    DeadHost()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0
            || ::connect(m_queued, reinterpret_cast<sockaddr*>(&address), size) != 0)
            throw std::runtime_error("cannot make a port that takes no connection");
        m_port = ntohs(address.sin_port);
    }
    ~DeadHost()
    {
        ::close(m_queued);
        ::close(m_listener);
    }
    DeadHost(const DeadHost&) = delete;
    DeadHost& operator=(const DeadHost&) = delete;

    int Port() const { return m_port; }

private:
    int m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int m_queued = ::socket(AF_INET, SOCK_STREAM, 0);
    int m_port = 0;
};

// What the table reported: each event's records as "kind key city", or "whole".
class TableFollowTest : public TableTest {
protected:
    void TearDown() override
    {
        table.reset();
        db.reset();
    }

    // The fixture's table, with its change log installed as an administrator
    // does, before the table is opened.
    void MakeDatabase(bool changeLog = true)
    {
        // The table lets go of the database, and the fixture of its alias
        // file, before the next are made.
        table.reset();
        db.reset();
        events.clear();
        db = std::make_unique<DatabaseFixture>(kRows, Options());
        if (changeLog)
            ChangeLog::Install(db->Alias(), "CUSTOMER.DB");
    }

    void OpenTable()
    {
        table = std::make_unique<TTable>();
        table->setObjectName("Table1");
        table->SetDatabaseName(db->Alias());
        table->SetTableName("CUSTOMER.DB");
        table->SetFollowChanges(true);
        table->SetFollowIntervals(intervals);
        table->OnExternalChanges = [this](TTable* t, const TTableChanges& changes) {
            if (changes.wholeTable) {
                events << "whole";
                return;
            }
            QStringList records;
            const int city = t->FieldByName("City")->Index();
            for (const TRecordChange& change : changes.records) {
                const char* kind = change.kind == TRecordChangeKind::Inserted ? "I"
                                 : change.kind == TRecordChangeKind::Changed  ? "U"
                                                                               : "D";
                records << QStringLiteral("%1 %2%3").arg(kind, change.key.toString(),
                                                         change.values.isEmpty() ? QString() : " " + change.values[city].toString());
            }
            events << records.join(", ");
        };
        table->Open();
        // Back in the event loop the walk's cursor lets go of the file.
        QCoreApplication::processEvents();
    }

    void Open(bool changeLog = true)
    {
        MakeDatabase(changeLog);
        OpenTable();
    }

    // Looks until the table reported something new (at once on SQLite; a
    // server's notification or statistics travel for a moment).
    bool NewReport()
    {
        const qsizetype before = events.size();
        return QTest::qWaitFor([&] {
            table->CheckForChanges();
            return events.size() > before;
        }, kWaitMs);
    }

    // The table open, and another user's insert of customer 9 reported.
    void OpenWithAnInsertReported()
    {
        Open();
        db->Insert({9, "Kappa", "Bergen", "Norway"});
        ASSERT_TRUE(NewReport());
        ASSERT_EQ(events, QStringList{"I 9 Bergen"});
    }

    // The server ends the sessions of the connections named name, as when
    // it restarts or an administrator ends them.
    void EndSessions(const QString& name) const
    {
        ASSERT_TRUE(db->Scalar("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                               "WHERE application_name = ?",
                               {name})
                        .toBool());
    }

    // Another user's insert, until the table has reported it.
    void ExpectAnotherUsersInsertFollowed()
    {
        db->Insert({9, "Kappa", "Bergen", "Norway"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("I 9 Bergen"); }, kWaitMs))
            << events.join(" | ").toStdString();
    }

    // A post of the table's own goes through.
    void ExpectPostSaved()
    {
        table->GotoBookmark(1);
        table->Edit();
        table->FieldByName("City")->SetAsString("Nice");
        EXPECT_NO_THROW(table->Post());
        EXPECT_EQ(db->Rows()[0].city, "Nice");
    }

    // Customers from..from+count-1, in statements of at most batch rows: a
    // server logs a statement that changes more than the log keeps as one
    // entry for the whole table.
    static void InsertMany(const DatabaseFixture& writer, int from, int count, int batch = 10000)
    {
        for (int first = from; first < from + count; first += batch) {
            const int last = std::min(from + count, first + batch) - 1;
            writer.Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                                          "INSERT INTO CUSTOMER (CustNo, Company, City, Country) SELECT i, 'C' || i, 'X', 'Y' FROM n")
                               .arg(first)
                               .arg(last));
        }
    }

    // The server counts a connection's written rows in its statistics up to
    // some seconds after the commit; a test has the writer's counted now.
    static void CountedNow(const DatabaseFixture& writer)
    {
        if (writer.Backend() == DatabaseBackend::Postgres)
            writer.Execute("SELECT pg_stat_force_next_flush()");
    }

    // The SQL of the engine's own shell that runs a file into the fixture's
    // database, or an empty program when the shell is not installed.
    QString ShellOf(const DatabaseFixture& fixture, const QString& file, QStringList& arguments, QString& input) const
    {
        if (!OnPostgres()) {
            arguments = {fixture.DatabasePath()};
            input = file;
            return QStandardPaths::findExecutable("sqlite3");
        }
        arguments = {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "schema=" + fixture.Schema(), "-f", file,
                     QString::fromLocal8Bit(qgetenv("CUSTOMER_TREE_TEST_POSTGRES"))};
        return QStandardPaths::findExecutable("psql");
    }

    // The change log's objects as the catalogue holds them, the fixture's
    // own schema name taken out.
    QStringList LogObjectsOf(const DatabaseFixture& fixture) const
    {
        QStringList objects;
        if (!OnPostgres()) {
            for (const char* name : {"CUSTOMER_CHANGES", "CUSTOMER_CHANGES_VALUES", "CUSTOMER_CHANGES_VALUES_key",
                                     "CUSTOMER_CHANGES_insert", "CUSTOMER_CHANGES_update", "CUSTOMER_CHANGES_rekey",
                                     "CUSTOMER_CHANGES_delete", "CUSTOMER_CHANGES_age"})
                objects << fixture.Scalar("SELECT sql FROM sqlite_master WHERE name = ?", {name}).toString();
            return objects;
        }
        for (const char* sql : {
                 "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod) || ' ' || attnotnull::text || ' ' "
                 "|| attidentity::text, ', ' ORDER BY attnum) FROM pg_attribute "
                 "WHERE attrelid = 'customer_changes'::regclass AND attnum > 0",
                 "SELECT string_agg(pg_get_constraintdef(oid), '; ' ORDER BY pg_get_constraintdef(oid)) FROM pg_constraint "
                 "WHERE conrelid = 'customer_changes'::regclass",
                 "SELECT pg_get_functiondef('customer_changes_log'::regproc)",
                 "SELECT pg_get_functiondef('customer_changes_notify'::regproc)",
                 "SELECT string_agg(pg_get_triggerdef(oid), '; ' ORDER BY tgname) FROM pg_trigger "
                 "WHERE tgrelid = 'customer'::regclass AND NOT tgisinternal",
                 "SELECT relacl::text FROM pg_class WHERE oid = 'customer_changes'::regclass",
                 "SELECT string_agg(pg_get_indexdef(indexrelid), '; ' ORDER BY indexrelid::regclass::text) FROM pg_index "
                 "WHERE indrelid = 'customer_changes'::regclass",
                 "SELECT coalesce(relacl::text, '-') FROM pg_class "
                 "WHERE oid = pg_get_serial_sequence('customer_changes', 'seq')::regclass",
                 "SELECT string_agg(coalesce(proacl::text, '-'), '; ' ORDER BY proname) FROM pg_proc "
                 "WHERE oid IN ('customer_changes_log'::regproc, 'customer_changes_notify'::regproc)"})
            objects << fixture.Scalar(sql)
                           .toString()
                           .replace(fixture.Schema(), "<schema>")
                           .replace(QStringLiteral("CAST(%1 AS pg_catalog.oid)")
                                        .arg(fixture.Scalar("SELECT CAST(CAST('customer'::regclass AS oid) AS text)").toString()),
                                    "CAST(<customer> AS pg_catalog.oid)");
        return objects;
    }

    std::unique_ptr<DatabaseFixture> db;
    std::unique_ptr<TTable> table;
    TFollowIntervals intervals;  // of the next table opened
    QStringList events;
};

TEST_P(TableFollowTest, shouldReportEachRecordAnotherUserChangedOnceWithItsValuesNow)
{
    Open();
    ASSERT_TRUE(table->HasChangeLog());
    db->Execute("BEGIN");
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    db->Execute("UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 2");
    db->Execute("UPDATE CUSTOMER SET City = 'Nantes' WHERE CustNo = 2");
    db->Execute("UPDATE CUSTOMER SET CustNo = 30 WHERE CustNo = 3");
    db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 4");
    db->Execute("UPDATE CUSTOMER SET City = 'Vik' WHERE CustNo = 9");
    db->Execute("COMMIT");

    ASSERT_TRUE(NewReport());

    EXPECT_EQ(events, QStringList{"I 9 Vik, U 2 Nantes, D 3, I 30 Oslo, D 4"});
    table->CheckForChanges();
    EXPECT_EQ(events.size(), 1) << "nothing new, nothing reported";
}

TEST_P(TableFollowTest, shouldReportAnotherUsersCommitsFromTheEventLoop)
{
    intervals.pollMs = 20;
    Open();
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, kWaitMs));
    EXPECT_EQ(events, QStringList{"I 9 Bergen"});
}

TEST_P(TableFollowTest, shouldNotReportItsOwnPostsAndDeletes)
{
    // A post reads its record back and a delete looks for the next one: on
    // a server the notifications of their own commits are in by then.
    Open();
    table->GotoBookmark(2);
    table->Edit();
    table->FieldByName("City")->SetAsString("Nice");
    table->Post();
    table->GotoBookmark(3);
    table->Delete();

    table->CheckForChanges();
    EXPECT_TRUE(events.isEmpty()) << events.join(" | ").toStdString();
}

// What the table follows by is the driver's DataVersion: it tells other
// connections' commits, never the connection's own, with a change log or
// without (statistics counters on a server).
TEST_P(TableFollowTest, shouldTellOnlyOtherConnectionsCommitsByTheDataVersion)
{
    for (const bool changeLog : {true, false}) {
        SCOPED_TRACE(changeLog ? "with a change log" : "without a change log");
        MakeDatabase(changeLog);
        CountedNow(*db);
        const AliasDefinition alias = Engine::ResolveAlias(db->Alias());
        std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
        driver->Open(alias);
        const QString customer = OnPostgres() ? "customer" : "CUSTOMER";
        ChangeFollowing* following = driver->Following();
        ASSERT_NE(following, nullptr);
        following->WatchTable(customer, changeLog);
        const qint64 before = following->DataVersion();

        driver->BeginWrite();
        driver->Execute(QStringLiteral("UPDATE %1 SET City = 'Nice' WHERE CustNo = 2").arg(driver->QuoteTable(customer)), {});
        driver->Commit();
        // The next statement's answer comes after the commit's notification
        // and, asked for, after its rows are counted.
        driver->QueryFew(OnPostgres() ? "SELECT pg_stat_force_next_flush()" : "SELECT 1", {});
        EXPECT_EQ(following->DataVersion(), before) << "its own commit";

        db->Insert({9, "Kappa", "Bergen", "Norway"});
        CountedNow(*db);
        EXPECT_TRUE(QTest::qWaitFor([&] { return following->DataVersion() != before; }, kWaitMs)) << "another's commit";
        following->UnwatchTable();
    }
}

TEST_P(TableFollowTest, shouldReportTheWholeTableWithoutChangeLogAtMostOncePerInterval)
{
    // Longer than any test runs: whatever the machine's speed, what comes
    // after the first report falls into its interval.
    intervals.wholeTableMs = 3600 * 1000;
    MakeDatabase(false);
    CountedNow(*db);
    OpenTable();
    EXPECT_FALSE(table->HasChangeLog());
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    CountedNow(*db);
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events, QStringList{"whole"});

    db->Insert({10, "Lambda", "Bergen", "Norway"});
    CountedNow(*db);
    table->CheckForChanges();
    db->Insert({11, "My", "Bergen", "Norway"});
    CountedNow(*db);
    table->CheckForChanges();
    EXPECT_EQ(events.size(), 1) << "coalesced with what comes in the interval";
    // One report is due at the interval's end; it is brought forward.
    auto* due = table->findChild<QTimer*>("WholeTableTimer");
    ASSERT_NE(due, nullptr);
    ASSERT_TRUE(due->isActive());
    due->start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, kWaitMs));
    table->CheckForChanges();
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"whole", "whole"})) << "both later changes in the one report";
}

TEST_P(TableFollowTest, shouldReportNothingWithoutChangeLogUntilAnotherUserChangesTheTable)
{
    // Never a reading of the whole table for an idle one.
    MakeDatabase(false);
    CountedNow(*db);
    OpenTable();
    for (int poll = 0; poll < 3; ++poll)
        table->CheckForChanges();
    EXPECT_TRUE(events.isEmpty()) << events.join(" | ").toStdString();

    db->Execute("UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 2");
    CountedNow(*db);
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events, QStringList{"whole"});
}

TEST_P(TableFollowTest, shouldReportTheWholeTableWhenEntriesItMissedArePruned)
{
    if (OnPostgres())
        GTEST_SKIP() << "on a server entries missing below the oldest may be still to commit; only the triggers' "
                        "pruning counts (shouldReportTheWholeTableWhenTheTriggersPrunedEntriesItMissed)";
    ASSERT_NO_FATAL_FAILURE(OpenWithAnInsertReported());

    db->Execute("BEGIN");
    db->Insert({10, "Lambda", "Bergen", "Norway"});
    db->Insert({11, "My", "Bergen", "Norway"});
    db->Execute("DELETE FROM CUSTOMER_CHANGES WHERE seq < (SELECT max(seq) FROM CUSTOMER_CHANGES)");
    db->Execute("COMMIT");
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events, (QStringList{"I 9 Bergen", "whole"}));
}

TEST_P(TableFollowTest, shouldReportTheWholeTableWhenTheTriggersPrunedEntriesItMissed)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithAnInsertReported());

    // So many changes in one transaction that the entry of the first is dropped.
    db->Execute("BEGIN");
    db->Insert({10, "Lambda", "Bergen", "Norway"});
    InsertMany(*db, 1000, ChangeLog::kKeepEntries + PostgresChangeLogSchema::kPruneEvery + 1);
    db->Execute("COMMIT");
    ASSERT_EQ(db->Scalar("SELECT count(*) FROM CUSTOMER_CHANGES WHERE \"key\" = 10").toLongLong(), 0);
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events, (QStringList{"I 9 Bergen", "whole"}));
}

// A window that kept up has read every entry the triggers drop: pruning
// alone never makes it read the whole table, also while another session's
// transaction runs across its rounds (on a server shared with other
// databases, one of theirs runs at almost any time).
TEST_P(TableFollowTest, shouldReadOnlyTheChangesWhenThePrunedEntriesWereRead)
{
    for (const bool otherRunning : {false, true}) {
        if (otherRunning && !OnPostgres())
            break;  // SQLite lets one writer in at a time
        SCOPED_TRACE(otherRunning ? "another transaction running" : "alone");
        Open();
        std::unique_ptr<DatabaseDriver> other;
        if (otherRunning) {
            const AliasDefinition alias = Engine::ResolveAlias(db->Alias());
            other = Engine::CreateDriver(alias);
            other->Open(alias);
            other->BeginWrite();
            other->Execute(QStringLiteral("CREATE TEMPORARY TABLE held_open (i integer)"), {});
        }
        const int batch = 10000;
        for (int first = 1000; first < 1000 + ChangeLog::kKeepEntries + 2 * batch; first += batch) {
            InsertMany(*db, first, batch, batch);
            ASSERT_TRUE(NewReport());
            ASSERT_NE(events.last(), "whole") << "after the customers from " << first;
        }
        EXPECT_LT(db->Scalar("SELECT count(\"key\") FROM CUSTOMER_CHANGES").toLongLong(),
                  ChangeLog::kKeepEntries + 2 * batch)
            << "the oldest entries went";
    }
}

// A writer that ran across the window's last round, then committed, and
// whose entry the triggers dropped before the window read it: what it
// changed is known only from the whole table.
TEST_P(TableFollowTest, shouldReportTheWholeTableWhenAWriterRunningAtTheLastRoundIsPrunedUnread)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite lets one writer in at a time: no writer runs across a round";
    ASSERT_NO_FATAL_FAILURE(OpenWithAnInsertReported());
    const AliasDefinition alias = Engine::ResolveAlias(db->Alias());
    std::unique_ptr<DatabaseDriver> slower = Engine::CreateDriver(alias);
    slower->Open(alias);
    slower->BeginWrite();
    slower->Execute(QStringLiteral("INSERT INTO %1 (custno, company, city, country) VALUES (10, 'Lambda', 'Bergen', 'Norway')")
                        .arg(slower->QuoteTable(QStringLiteral("customer"))),
                    {});
    db->Insert({11, "My", "Oslo", "Norway"});
    ASSERT_TRUE(NewReport());
    ASSERT_EQ(events.last(), "I 11 Oslo");

    slower->Commit();
    InsertMany(*db, 1000, ChangeLog::kKeepEntries + PostgresChangeLogSchema::kPruneEvery + 1);
    ASSERT_EQ(db->Scalar("SELECT count(*) FROM CUSTOMER_CHANGES WHERE \"key\" = 10").toLongLong(), 0);
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events.last(), "whole");
}

TEST_P(TableFollowTest, shouldReportTheWholeTableWhenAnotherUserEmptiesItAtOnce)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite has no TRUNCATE; its DELETE without WHERE runs the row triggers";
    Open();
    db->Execute("TRUNCATE CUSTOMER");
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events, QStringList{"whole"});

    // One statement that changes more records than the log keeps.
    InsertMany(*db, 1000, ChangeLog::kKeepEntries + 1, ChangeLog::kKeepEntries + 1);
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM CUSTOMER_CHANGES WHERE \"key\" IS NULL").toLongLong(), 2);
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events, (QStringList{"whole", "whole"}));
}

// On a server each writer takes its sequence number when it writes and
// commits later: a number below one read already may still come.
TEST_P(TableFollowTest, shouldReportAnEntryThatCommitsAfterANewerOne)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite lets one writer in at a time: entries commit in the order of their numbers";
    struct Case {
        const char* end;       // how the slower writer ends
        QStringList reported;  // after the faster writer's two commits and that end
    };
    const Case cases[] = {
        {"COMMIT", {"I 10 Oslo", "I 9 Bergen", "I 11 Oslo"}},
        {"ROLLBACK", {"I 10 Oslo", "I 11 Oslo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        Open();
        const AliasDefinition alias = Engine::ResolveAlias(db->Alias());
        std::unique_ptr<DatabaseDriver> slower = Engine::CreateDriver(alias);
        slower->Open(alias);
        slower->BeginWrite();
        slower->Execute(QStringLiteral("INSERT INTO %1 (custno, company, city, country) VALUES (9, 'Kappa', 'Bergen', 'Norway')")
                            .arg(slower->QuoteTable(QStringLiteral("customer"))),
                        {});

        db->Insert({10, "Lambda", "Oslo", "Norway"});
        ASSERT_TRUE(NewReport());
        if (QByteArray(c.end) == "COMMIT") {
            slower->Commit();
            ASSERT_TRUE(NewReport());
        } else {
            slower->Rollback();
        }
        db->Insert({11, "My", "Oslo", "Norway"});
        ASSERT_TRUE(NewReport());

        EXPECT_EQ(events, c.reported);
    }
}

// The server restarted, or an administrator ended the session: the table
// says so when it is used meanwhile, connects again on its own, and catches
// up from the change log.
TEST_P(TableFollowTest, shouldFollowAgainAfterTheServerConnectionIsLost)
{
    if (!OnPostgres())
        GTEST_SKIP() << "an SQLite file has no server connection to lose";
    intervals.pollMs = 20;
    for (const bool postMeanwhile : {false, true}) {
        SCOPED_TRACE(postMeanwhile ? "a post while the connection is gone" : "nothing done meanwhile");
        const LoggedWarnings logged("customertree.follow");
        MakeDatabase();
        const QString name = "follow-" + db->Schema();
        db->WriteAliases({"application_name=" + name});
        OpenTable();
        ASSERT_NO_FATAL_FAILURE(EndSessions(name));

        if (postMeanwhile) {
            const QString error = ErrorOf([&] {
                table->GotoBookmark(2);
                table->Edit();
                table->FieldByName("City")->SetAsString("Nice");
                table->Post();
            });
            EXPECT_TRUE(error.contains("connection to the database server was lost")) << error.toStdString();
            if (table->State() != TDataSetState::dsBrowse)
                table->Cancel();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectAnotherUsersInsertFollowed());
        // A failed look says why, once for as long as it fails alike. (After
        // a post the driver is already connecting again, and a look may
        // find it done.)
        QStringList warnings = logged.Warnings();
        if (!postMeanwhile) {
            EXPECT_FALSE(warnings.filter("connection to the database server was lost").isEmpty())
                << warnings.join('\n').toStdString();
        }
        EXPECT_EQ(warnings.removeDuplicates(), 0) << warnings.join('\n').toStdString();

        ExpectPostSaved();
    }
}

// On a server another user's commit is heard as it arrives: with the
// table's own timer stopped and nothing asking it to look, the event comes
// while the event loop runs. A connection made again after one was lost
// (looked at by hand here, as the timer would) is heard on its new socket
// as the first was.
TEST_P(TableFollowTest, shouldReportAServerCommitAsItArrivesWithoutWaitingForTheTimer)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite tells a commit only when asked (data_version)";
    intervals.pollMs = std::numeric_limits<int>::max();
    MakeDatabase();
    const QString name = "wake-" + db->Schema();
    db->WriteAliases({"application_name=" + name});
    OpenTable();

    db->Insert({9, "Kappa", "Bergen", "Norway"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("I 9 Bergen"); }, kWaitMs))
        << events.join(" | ").toStdString();

    ASSERT_TRUE(db->Scalar("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                           "WHERE application_name = ?",
                           {name})
                    .toBool());
    db->Insert({10, "Lambda", "Narvik", "Norway"});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        table->CheckForChanges();
        return events.contains("I 10 Narvik");
    }, kWaitMs)) << events.join(" | ").toStdString();
    db->Execute("UPDATE customer SET city = 'Tromso' WHERE custno = 3");
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.contains("U 3 Tromso"); }, kWaitMs))
        << events.join(" | ").toStdString();
}

// The alias names two hosts and the first never answers: a connection made
// again gives it connect_timeout and goes on to the second, as the first
// connection did.
TEST_P(TableFollowTest, shouldFollowAgainThroughTheNextHostWhenTheFirstNeverAnswers)
{
    if (!OnPostgres())
        GTEST_SKIP() << "an SQLite file has no server to reach";
    if (DatabaseFixture::TcpHost().isEmpty())
        GTEST_SKIP() << "the test server listens on no TCP port (scripts/pg-sandbox run --tcp)";
    intervals.pollMs = 20;
    const DeadHost dead;
    MakeDatabase();
    const QString name = "hosts-" + db->Schema();
    const QString role = db->Schema() + "_hosts";
    QStringList lines{"[DBDEMOS]"};
    for (const QString& line : db->TcpAliasLines(role)) {
        if (line.startsWith("host="))
            lines << QStringLiteral("host=127.0.0.1,%1").arg(line.mid(5));
        else if (line.startsWith("port="))
            lines << QStringLiteral("port=%1,%2").arg(dead.Port()).arg(line.mid(5));
        else
            lines << line;
    }
    lines << "connect_timeout=2" << "application_name=" + name;
    db->Execute(QStringLiteral("GRANT SELECT ON customer_changes TO %1").arg(role));
    db->WriteAliasesText((lines.join(u'\n') + u'\n').toUtf8());
    const ScopedEnvironment password("PGPASSWORD", QByteArray(DatabaseFixture::kTcpPassword));
    OpenTable();

    ASSERT_NO_FATAL_FAILURE(EndSessions(name));
    ASSERT_NO_FATAL_FAILURE(ExpectAnotherUsersInsertFollowed());
    ExpectPostSaved();
}

// Writers need no rights on the log (its triggers run as their owner);
// whoever could read the table when the log was added may read the log, and
// a reader given the table later, without the log, follows as without one.
TEST_P(TableFollowTest, shouldLetTheTablesUsersFollowWithTheRightsTheyHave)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite has no users: whoever may read the file reads its log";
    MakeDatabase(false);
    const QString clerk = db->MakeRole("clerk");
    const QString late = db->MakeRole("late");
    db->Execute(QStringLiteral("GRANT USAGE ON SCHEMA %3 TO %1, %2; GRANT SELECT, INSERT, UPDATE, DELETE ON customer TO %1")
                    .arg(clerk, late, db->Schema()));
    ChangeLog::Install(db->Alias(), "CUSTOMER.DB");
    db->Execute(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON customer TO %1").arg(late));

    struct Case {
        QString role;
        bool changeLog;
        // After the role's own post and another user's insert: the log holds
        // both, and the post comes along.
        const char* reported;
    };
    for (const Case& c : {Case{clerk, true, "U 2 Nice, I 9 Bergen"}, Case{late, false, "whole"}}) {
        SCOPED_TRACE(c.role.toStdString());
        table.reset();
        events.clear();
        db->WriteAliasesAs(c.role);
        CountedNow(*db);
        OpenTable();
        EXPECT_EQ(table->HasChangeLog(), c.changeLog);
        EXPECT_EQ(table->SlowFollowingReason(), c.changeLog ? "" : "no right to read customer_changes");

        table->GotoBookmark(2);
        table->Edit();
        table->FieldByName("City")->SetAsString(c.changeLog ? "Nice" : "Vik");
        EXPECT_NO_THROW(table->Post()) << "the log's trigger writes as its owner";
        db->Insert({9, "Kappa", "Bergen", "Norway"});
        CountedNow(*db);
        ASSERT_TRUE(NewReport());
        EXPECT_EQ(events.last(), c.reported);
        db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 9");
    }
    table.reset();
}

TEST_P(TableFollowTest, shouldKeepTheNewestEntriesOfTheLog)
{
    // SQLite's triggers drop the oldest entry at each new one; a server's
    // every so many entries.
    const int pruneEvery = OnPostgres() ? PostgresChangeLogSchema::kPruneEvery : 1;
    const int inserted = ChangeLog::kKeepEntries + pruneEvery + 9;
    Open();
    InsertMany(*db, 1000, inserted);
    // A server's log also notes each pruning, in an entry without a key.
    const qint64 kept = db->Scalar("SELECT count(\"key\") FROM CUSTOMER_CHANGES").toLongLong();
    EXPECT_GE(kept, ChangeLog::kKeepEntries);
    EXPECT_LT(kept, ChangeLog::kKeepEntries + pruneEvery);
    EXPECT_EQ(db->Scalar("SELECT min(\"key\") FROM CUSTOMER_CHANGES").toLongLong(), 1000 + inserted - kept)
        << "the oldest went";
    EXPECT_EQ(db->Scalar("SELECT max(\"key\") FROM CUSTOMER_CHANGES").toLongLong(), 1000 + inserted - 1);
}

// A log of an earlier version (entries without their transaction, a row
// trigger) is still followed, by number, with a warning; installing again
// upgrades it in place and keeps its entries.
TEST_P(TableFollowTest, shouldUpgradeALogOfAnEarlierVersionKeepingItsEntries)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite's log is read by number: one writer commits at a time";
    MakeDatabase(false);
    db->Execute("CREATE TABLE customer_changes (seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, \"key\" integer, "
                "kind char(1) NOT NULL CHECK (kind IN ('I', 'U', 'D')), CHECK (\"key\" IS NOT NULL OR kind = 'D'))");
    db->Execute("CREATE FUNCTION customer_changes_log() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN "
                "IF TG_OP = 'DELETE' THEN INSERT INTO customer_changes (\"key\", kind) VALUES (OLD.custno, 'D'); "
                "ELSE INSERT INTO customer_changes (\"key\", kind) VALUES (NEW.custno, CASE TG_OP WHEN 'INSERT' THEN 'I' "
                "ELSE 'U' END); END IF; RETURN NULL; END $$");
    db->Execute("CREATE FUNCTION customer_changes_notify() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN "
                "PERFORM pg_notify('table_changes_' || md5(format('%I.%I', TG_TABLE_SCHEMA, TG_TABLE_NAME)), ''); "
                "RETURN NULL; END $$");
    db->Execute("CREATE TRIGGER customer_changes_log AFTER INSERT OR UPDATE OR DELETE ON customer FOR EACH ROW "
                "EXECUTE FUNCTION customer_changes_log()");
    db->Execute("CREATE TRIGGER customer_changes_notify AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON customer "
                "FOR EACH STATEMENT EXECUTE FUNCTION customer_changes_notify()");
    {
        const LoggedWarnings warnings("customertree.follow");
        OpenTable();
        ASSERT_EQ(warnings.Warnings().size(), 1);
        EXPECT_TRUE(warnings.Warnings().first().contains("earlier version")) << warnings.Warnings().first().toStdString();
    }
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    ASSERT_TRUE(NewReport());

    ChangeLog::Install(db->Alias(), "CUSTOMER.DB");
    EXPECT_EQ(db->Scalar("SELECT string_agg(kind || \"key\" || '@' || xid, ' ' ORDER BY seq) FROM customer_changes").toString(),
              "I9@0")
        << "the entry is kept, as seen by everyone";
    EXPECT_EQ(db->Scalar("SELECT string_agg(tgname, ' ' ORDER BY tgname) FROM pg_trigger "
                         "WHERE tgrelid = 'customer'::regclass AND NOT tgisinternal")
                  .toString(),
              "customer_changes_delete customer_changes_insert customer_changes_notify customer_changes_update");
    // The open table goes on by number; one opened now reads by commit.
    db->Insert({10, "Lambda", "Oslo", "Norway"});
    ASSERT_TRUE(NewReport());
    {
        const LoggedWarnings warnings("customertree.follow");
        OpenTable();
        EXPECT_EQ(warnings.Warnings(), QStringList());
    }
    db->Execute("UPDATE customer SET city = 'Bergen' WHERE custno = 10");
    ASSERT_TRUE(NewReport());
    EXPECT_EQ(events, (QStringList{"I 9 Bergen", "I 10 Oslo", "U 10 Bergen"}));
}

// The change log as the program installs it and as the repository's SQL file
// does: the same objects, and a log that works.
TEST_P(TableFollowTest, shouldInstallTheSameChangeLogByProgramAndBySqlFile)
{
    const QString file = QStringLiteral(CUSTOMER_TREE_SOURCE_DIR "/sql/%1-change-log.sql").arg(OnPostgres() ? "postgres" : "sqlite");
    // Readers of the table become readers of its log.
    const QString readers = Dialect("SELECT 1", "GRANT SELECT ON CUSTOMER TO PUBLIC");
    DatabaseFixture byProgram(kRows, Options());
    byProgram.Execute(readers);
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(CUSTOMER_TREE_EXE, {"--install-change-log"});
    ASSERT_TRUE(program.waitForFinished(30000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
    const QString logName = ChangeLog::LogTableName(OnPostgres() ? "customer" : "CUSTOMER");
    EXPECT_TRUE(program.readAll().contains("Added the change log " + logName.toUtf8()));
    program.start(CUSTOMER_TREE_EXE, {"--install-change-log"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << "a second run finds it in place";
    EXPECT_TRUE(program.readAll().contains("was there already"));
    const QStringList installed = LogObjectsOf(byProgram);

    DatabaseFixture byFile(kRows, Options());
    byFile.Execute(readers);
    QStringList arguments;
    QString input;
    const QString shell = ShellOf(byFile, file, arguments, input);
    if (shell.isEmpty())
        GTEST_SKIP() << "the database's own shell is not installed to run " << file.toStdString();
    for (int run = 0; run < 2; ++run) {
        QProcess process;
        if (!input.isEmpty())
            process.setStandardInputFile(input);
        process.start(shell, arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << "run " << run + 1 << ": " << process.readAllStandardError().toStdString();
    }

    EXPECT_EQ(LogObjectsOf(byFile), installed);
    for (const QString& sql : installed)
        EXPECT_FALSE(sql.isEmpty());
    byFile.Execute("UPDATE CUSTOMER SET CustNo = 7 WHERE CustNo = 1");
    EXPECT_EQ(byFile.Scalar(Dialect("SELECT group_concat(kind || \"key\", ' ') FROM CUSTOMER_CHANGES",
                                    "SELECT string_agg(kind || \"key\", ' ' ORDER BY seq) FROM CUSTOMER_CHANGES"))
                  .toString(),
              "D1 I7");
}

TEST_P(TableFollowTest, shouldRefuseToInstallTheChangeLogOnAReadOnlyDatabase)
{
    DatabaseFixtureOptions options = Options();
    options.readOnlyAlias = true;
    DatabaseFixture fixture(kRows, options);
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(CUSTOMER_TREE_EXE, {"--install-change-log"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_TRUE(program.readAll().contains("read-only"));
    EXPECT_FALSE(fixture.Scalar(Dialect("SELECT count(*) FROM sqlite_master WHERE name = 'CUSTOMER_CHANGES'",
                                        "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                                        "AND tablename = 'customer_changes'"))
                     .toBool());
}

INSTANTIATE_TEST_SUITE_P(Backends, TableFollowTest, AllBackends(), BackendName);

} // namespace
