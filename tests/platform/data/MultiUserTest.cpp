#include "EventLog.h"
#include "TableTestBase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <iostream>
#include <unistd.h>

// Several users of one table at once, each with a connection of its own:
// whatever the order of their posts and deletes, nobody's change is
// overwritten, and every refusal says so.

namespace {

// Carries the run time in seconds to the workers. An unset variable reads as 0, which is how an
// ordinary run of the suite skips IncrementWorker.
constexpr const char* kWorkerVariable = "CUSTOMER_TREE_INCREMENT_WORKER";
// Replaces the default of 3 seconds. It has to be a positive number: with 0 the workers skip
// themselves and print no tally, so the parent test fails.
constexpr const char* kStressSecondsVariable = "CUSTOMER_TREE_STRESS_SECONDS";
constexpr int kCounters = 3;  // the rows the increments share

class MultiUser : public TableTest {
protected:
    // The keys run from 1 to kCounters without a gap, because the worker's random choice and Hits
    // both count through them.
    static QList<CustomerRow> Rows()
    {
        return {
            {1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")},
            {2, QStringLiteral("Beta"), QStringLiteral("Lyon"), QStringLiteral("France")},
            {3, QStringLiteral("Gamma"), QString(), QStringLiteral("Spain")},
        };
    }

    // One user: a table with a connection of its own.
    static std::unique_ptr<TTable> User(const DatabaseFixture& db, qint64 on)
    {
        // Each call opens another table, and the record is found by its key, so the order in which
        // the table is sorted does not matter here.
        auto table = OpenTable(db);
        table->GotoBookmark(TBookmark(on));
        return table;
    }

    static void Set(TTable& table, const char* field, const QString& text)
    {
        table.FieldByName(QString::fromUtf8(field))->SetAsString(text);
    }

    static QString Get(const TTable& table, const char* field)
    {
        return table.FieldByName(QString::fromUtf8(field))->AsString();
    }

    // The demo schema with one more column. Hits starts at 0 in each row without the fixture
    // naming it, so its final value is the number of increments that reached the row.
    DatabaseFixtureOptions CounterOptions() const
    {
        auto options = Options();
        options.ddl = DatabaseFixture::DemoSchema() + QStringLiteral(";ALTER TABLE CUSTOMER ADD COLUMN Hits INTEGER NOT NULL DEFAULT 0");
        return options;
    }

    // In key order, with key 1 at index 0, so the list can be compared directly with the saved
    // tallies once their unused first element is dropped.
    static QList<qint64> Hits(const DatabaseFixture& db)
    {
        QList<qint64> hits;
        for (int key = 1; key <= kCounters; ++key)
            hits << db.Scalar(QStringLiteral("SELECT Hits FROM CUSTOMER WHERE CustNo = ?"), {key}).toLongLong();
        return hits;
    }

    // Compared as whole messages; the prefix is the object name of the table.
    const QString kNotSaved = QStringLiteral(
        "Table1: The record was changed or deleted by another user since it was read; your changes were not saved");
    const QString kNotDeleted = QStringLiteral(
        "Table1: The record was changed or deleted by another user since it was read; it was not deleted");
};

TEST_P(MultiUser, shouldSaveBothPostsWhenTwoUsersEditDifferentRecords)
{
    DatabaseFixture db(Rows(), Options());
    auto first = User(db, 1);
    auto second = User(db, 2);
    // Both edits are open before either post. The second post therefore meets a table that has
    // changed since its edit began, though not in its own record, and must still go through.
    first->Edit();
    second->Edit();
    Set(*first, "City", QStringLiteral("Nice"));
    Set(*second, "Company", QStringLiteral("Beta Two"));

    first->Post();
    second->Post();

    EXPECT_EQ(db.Rows(), QList<CustomerRow>({
                             {1, QStringLiteral("Alpha"), QStringLiteral("Nice"), QStringLiteral("France")},
                             {2, QStringLiteral("Beta Two"), QStringLiteral("Lyon"), QStringLiteral("France")},
                             {3, QStringLiteral("Gamma"), QString(), QStringLiteral("Spain")},
                         }));
    EXPECT_EQ(first->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(second->State(), TDataSetState::dsBrowse);
}

TEST_P(MultiUser, shouldRefuseTheLaterPostWhenTwoUsersEditTheSameRecord)
{
    DatabaseFixture db(Rows(), Options());
    auto first = User(db, 1);
    auto second = User(db, 1);
    // Attached before the edit so that the log covers the whole attempt.
    EventLog log(*second);
    first->Edit();
    second->Edit();
    // The two users change different columns. The later post must be refused all the same, since a
    // change to a column this user never touched is enough to make their copy stale.
    Set(*first, "City", QStringLiteral("Nice"));
    Set(*second, "Company", QStringLiteral("Alpha Two"));
    first->Post();
    const QList<CustomerRow> firstUsersRows = db.Rows();

    EXPECT_EQ(ErrorOf([&] { second->Post(); }), kNotSaved);

    EXPECT_EQ(db.Rows(), firstUsersRows);
    EXPECT_EQ(firstUsersRows[0], (CustomerRow{1, QStringLiteral("Alpha"), QStringLiteral("Nice"), QStringLiteral("France")}));
    // The refused user still has what they typed, and Cancel shows the record as it now is.
    EXPECT_EQ(second->State(), TDataSetState::dsEdit);
    EXPECT_EQ(Get(*second, "Company"), QStringLiteral("Alpha Two"));
    // Cancel has to fetch the record again: going back to the values read at Edit would show Paris
    // instead of the first user's Nice.
    second->Cancel();
    EXPECT_EQ(Get(*second, "Company"), QStringLiteral("Alpha"));
    EXPECT_EQ(Get(*second, "City"), QStringLiteral("Nice"));
    // The refused post leaves no AfterPost. BeforeEdit reports browse because it fires before the
    // state changes.
    EXPECT_EQ(log.events, QStringList({QStringLiteral("BeforeEdit:browse:1")}));
}

TEST_P(MultiUser, shouldRefuseToPostOrDeleteARecordAnotherUserDeleted)
{
    // In each case the second user entered edit while record 2 still existed. The last case
    // cancels first, so the delete starts from browse state on a record that is already gone, and
    // must be refused with the same words.
    const struct {
        const char* name;
        std::function<void(TTable&)> act;  // by the second user, after the first deleted record 2
        QString message;
    } cases[] = {
        {"post of an edit", [](TTable& t) { Set(t, "City", QStringLiteral("Nice")); t.Post(); }, kNotSaved},
        {"delete while editing", [](TTable& t) { t.Delete(); }, kNotDeleted},
        {"delete while browsing", [](TTable& t) { t.Cancel(); t.Delete(); }, kNotDeleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, since the first user's delete uses up record 2.
        DatabaseFixture db(Rows(), Options());
        auto first = User(db, 2);
        auto second = User(db, 2);
        second->Edit();
        first->Delete();
        const QList<CustomerRow> remaining{Rows()[0], Rows()[2]};
        ASSERT_EQ(db.Rows(), remaining);

        EXPECT_EQ(ErrorOf([&] { c.act(*second); }), c.message);

        EXPECT_EQ(db.Rows(), remaining);
    }
}

TEST_P(MultiUser, shouldWaitForAnotherUsersUnfinishedWriteThenRefuseToOverwriteIt)
{
    auto options = Options();
    // Keeps the wait short: the post below is bound to run into this limit.
    options.busyTimeoutMs = 200;
    DatabaseFixture db(Rows(), options);
    auto table = User(db, 1);
    table->Edit();
    Set(*table, "Company", QStringLiteral("Alpha Two"));
    // Another user changes the record and has not committed yet.
    db.Execute(Dialect("BEGIN IMMEDIATE", "BEGIN"));
    db.Execute(QStringLiteral("UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 1"));

    // The unfinished transaction belongs to this same thread, so it cannot end while Post waits.
    // The post must give up after the timeout and report a lock, not a conflict.
    const QString whileTheyWrite = ErrorOf([&] { table->Post(); });

    EXPECT_TRUE(whileTheyWrite.startsWith(QStringLiteral("Table1: The database is locked by another user; the record was not saved")))
        << whileTheyWrite.toStdString();
    db.Execute(QStringLiteral("COMMIT"));
    const QList<CustomerRow> theirs = db.Rows();
    EXPECT_EQ(theirs[0], (CustomerRow{1, QStringLiteral("Alpha"), QStringLiteral("Lyon"), QStringLiteral("France")}));

    // No second Edit is needed, because the refusal for the lock left the edit open. The reason
    // for refusing is now the committed change.
    EXPECT_EQ(ErrorOf([&] { table->Post(); }), kNotSaved);  // the retry, now that their change is in
    EXPECT_EQ(db.Rows(), theirs);
    table->Cancel();
    EXPECT_EQ(Get(*table, "City"), QStringLiteral("Lyon"));
}

// Run by shouldLoseNoUpdateWhenProcessesIncrementTheSameRows in processes of
// its own: read-modify-write increments of the shared counters until the
// time is up, then one line of tallies. (The suite's name keeps it out of the
// suites ctest lists.)
class MultiUserInChildProcess : public MultiUser {};

TEST_P(MultiUserInChildProcess, IncrementWorker)
{
    const int seconds = qEnvironmentVariableIntValue(kWorkerVariable);
    if (seconds <= 0)
        GTEST_SKIP() << "runs only as a worker process of shouldLoseNoUpdateWhenProcessesIncrementTheSameRows";
    QList<qint64> saved(kCounters + 1, 0);
    QList<qint64> refused(kCounters + 1, 0);
    qint64 conflicts = 0;
    qint64 locked = 0;
    qint64 other = 0;
    qint64 openings = 0;  // opens refused while the others write
    QRandomGenerator random{quint32(getpid())};
    const QDeadlineTimer deadline(seconds * 1000);
    auto table = std::make_unique<TTable>();
    table->setObjectName(QStringLiteral("Table1"));
    table->SetDatabaseName(QStringLiteral("DBDEMOS"));
    table->SetTableName(QStringLiteral("CUSTOMER.DB"));
    table->SetIndexFieldNames(QStringLiteral("Company"));
    while (!table->Active()) {
        try {
            table->Open();
        } catch (const EDatabaseError& error) {
            ASSERT_TRUE(error.Message().contains(QStringLiteral("locked"))) << error.Message().toStdString();
            ++openings;
            ASSERT_FALSE(deadline.hasExpired()) << "never opened";
        }
    }
    while (!deadline.hasExpired()) {
        const int key = 1 + int(random.bounded(kCounters));
        try {
            table->GotoBookmark(TBookmark(qint64(key)));
            table->Edit();
            TField* hits = table->FieldByName(QStringLiteral("Hits"));
            hits->SetValue(hits->Value().toLongLong() + 1);
            table->Post();
            ++saved[key];
        } catch (const EDatabaseError& error) {
            ++refused[key];
            if (error.Message().contains(QStringLiteral("changed or deleted by another user")))
                ++conflicts;
            else if (error.Message().contains(QStringLiteral("locked")))
                ++locked;
            else {
                ++other;
                std::cout << "refused: " << error.Message().toStdString() << std::endl;
            }
            table->Cancel();
        }
        QCoreApplication::processEvents();
    }
    std::cout << "TALLY";
    for (int key = 1; key <= kCounters; ++key)
        std::cout << " saved" << key << "=" << saved[key] << " refused" << key << "=" << refused[key];
    std::cout << " conflicts=" << conflicts << " locked=" << locked << " other=" << other << " openings=" << openings
              << std::endl;
}

TEST_P(MultiUser, shouldLoseNoUpdateWhenProcessesIncrementTheSameRows)
{
    DatabaseFixture db(Rows(), CounterOptions());
    const int seconds = qEnvironmentVariableIsSet(kStressSecondsVariable) ? qEnvironmentVariableIntValue(kStressSecondsVariable) : 3;
    const int processes = 3;
    const QString filter = QStringLiteral("--gtest_filter=Backends/MultiUserInChildProcess.IncrementWorker/%1")
                               .arg(QString::fromStdString(BackendName(::testing::TestParamInfo<DatabaseBackend>(GetParam(), 0))));
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < processes; ++i) {
        auto worker = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kWorkerVariable), QString::number(seconds));
        worker->setProcessEnvironment(environment);
        worker->setProcessChannelMode(QProcess::MergedChannels);
        worker->start(QCoreApplication::applicationFilePath(), {filter});
        ASSERT_TRUE(worker->waitForStarted(10000));
        workers.push_back(std::move(worker));
    }

    QList<qint64> saved(kCounters + 1, 0);
    qint64 refused = 0;
    qint64 conflicts = 0;
    qint64 locked = 0;
    qint64 other = 0;
    qint64 openings = 0;
    const QRegularExpression number(QStringLiteral("(\\w+?)(\\d*)=(\\d+)"));
    for (auto& worker : workers) {
        ASSERT_TRUE(worker->waitForFinished((seconds + 120) * 1000));
        const QString output = QString::fromUtf8(worker->readAll());
        ASSERT_EQ(worker->exitCode(), 0) << output.toStdString();
        const qsizetype at = output.indexOf(QStringLiteral("TALLY"));
        ASSERT_GE(at, 0) << output.toStdString();
        const QString tally = output.mid(at, output.indexOf(u'\n', at) - at);
        for (auto match = number.globalMatch(tally); match.hasNext();) {
            const auto m = match.next();
            const qint64 value = m.captured(3).toLongLong();
            const QString name = m.captured(1);
            if (name == u"saved")
                saved[m.captured(2).toInt()] += value;
            else if (name == u"refused")
                refused += value;
            else if (name == u"conflicts")
                conflicts += value;
            else if (name == u"locked")
                locked += value;
            else if (name == u"other")
                other += value;
            else if (name == u"openings")
                openings += value;
        }
    }

    const QList<qint64> hits = Hits(db);
    const qint64 increments = saved[1] + saved[2] + saved[3];
    const qint64 lost = increments - (hits[0] + hits[1] + hits[2]);
    std::cout << "lost-update stress on " << BackendName(::testing::TestParamInfo<DatabaseBackend>(GetParam(), 0))
              << ": " << processes << " processes, " << seconds << " s: " << increments << " increments saved, "
              << refused << " refused (" << conflicts << " changed by another user, " << locked << " locked, " << other
              << " other), " << openings << " opens refused while locked, " << lost << " lost" << std::endl;
    EXPECT_EQ(hits, saved.mid(1));
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(other, 0);
    EXPECT_GT(increments, 0);
    EXPECT_EQ(db.Rows(), Rows());  // nothing but the counters changed
}

INSTANTIATE_TEST_SUITE_P(Backends, MultiUser, AllBackends(), BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, MultiUserInChildProcess, AllBackends(), BackendName);

} // namespace
