#include "TableTestBase.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/ChangeWatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

const QList<CustomerRow> kRows = {
    {1, "Alpha", "Paris", "France"},
    {2, "Beta", "Lyon", "France"},
    {3, "Gamma", "Oslo", "Norway"},
    {4, "Delta", "Oslo", "Norway"},
};

// What the table reported: each event's records as "kind key city", or "whole".
class TableFollowTest : public TableTest {
protected:
    void Open(bool changeLog = true)
    {
        DatabaseFixtureOptions options = Options();
        if (changeLog)
            options.ddl = DatabaseFixture::SqliteDemoSchemaWithChangeLog();
        db = std::make_unique<DatabaseFixture>(kRows, options);
        table = std::make_unique<TTable>();
        table->setObjectName("Table1");
        table->SetDatabaseName(db->Alias());
        table->SetTableName("CUSTOMER.DB");
        table->SetFollowChanges(true);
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

    std::unique_ptr<DatabaseFixture> db;
    std::unique_ptr<TTable> table;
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

    table->CheckForChanges();

    EXPECT_EQ(events, QStringList{"I 9 Vik, U 2 Nantes, D 3, I 30 Oslo, D 4"});
    table->CheckForChanges();
    EXPECT_EQ(events.size(), 1) << "nothing new, nothing reported";
}

TEST_P(TableFollowTest, shouldReportAnotherUsersCommitsFromTheEventLoop)
{
    ChangeWatcher::SetPollInterval(20);
    Open();
    ChangeWatcher::SetPollInterval(300);
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, 5000));
    EXPECT_EQ(events, QStringList{"I 9 Bergen"});
}

TEST_P(TableFollowTest, shouldNotReportItsOwnPostsAndDeletes)
{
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

TEST_P(TableFollowTest, shouldReportTheWholeTableWithoutChangeLogAtMostOncePerInterval)
{
    ChangeWatcher::SetWholeTableInterval(400);
    Open(false);
    EXPECT_FALSE(table->HasChangeLog());
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    table->CheckForChanges();
    EXPECT_EQ(events, QStringList{"whole"});

    db->Insert({10, "Lambda", "Bergen", "Norway"});
    table->CheckForChanges();
    db->Insert({11, "My", "Bergen", "Norway"});
    table->CheckForChanges();
    EXPECT_EQ(events.size(), 1) << "coalesced with what comes in the interval";
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(events, (QStringList{"whole", "whole"}));
    ChangeWatcher::SetWholeTableInterval(3000);
}

TEST_P(TableFollowTest, shouldReportTheWholeTableWhenEntriesItMissedArePruned)
{
    Open();
    db->Insert({9, "Kappa", "Bergen", "Norway"});
    table->CheckForChanges();
    ASSERT_EQ(events, QStringList{"I 9 Bergen"});

    db->Execute("BEGIN");
    db->Insert({10, "Lambda", "Bergen", "Norway"});
    db->Insert({11, "My", "Bergen", "Norway"});
    db->Execute("DELETE FROM CUSTOMER_CHANGES WHERE seq < (SELECT max(seq) FROM CUSTOMER_CHANGES)");
    db->Execute("COMMIT");
    table->CheckForChanges();
    EXPECT_EQ(events, (QStringList{"I 9 Bergen", "whole"}));
}

TEST_P(TableFollowTest, shouldKeepTheNewestEntriesOfTheLog)
{
    Open();
    db->Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                               "INSERT INTO CUSTOMER (CustNo, Company, City, Country) SELECT i, 'C' || i, 'X', 'Y' FROM n")
                    .arg(1000 + ChangeLog::KeepEntries + 9));
    EXPECT_EQ(db->Scalar("SELECT count(*) FROM CUSTOMER_CHANGES").toLongLong(), ChangeLog::KeepEntries);
    EXPECT_EQ(db->Scalar("SELECT min(\"key\") FROM CUSTOMER_CHANGES").toLongLong(), 1010);
}

// The change log as the program installs it and as the repository's SQL file
// does: the same objects, and a log that works.
TEST_P(TableFollowTest, shouldInstallTheSameChangeLogByProgramAndBySqlFile)
{
    auto schemaOf = [](const DatabaseFixture& fixture) {
        QStringList objects;
        for (const char* name : {"CUSTOMER_CHANGES", "CUSTOMER_CHANGES_insert", "CUSTOMER_CHANGES_update",
                                 "CUSTOMER_CHANGES_rekey", "CUSTOMER_CHANGES_delete"})
            objects << fixture.Scalar("SELECT sql FROM sqlite_master WHERE name = ?", {name}).toString();
        return objects;
    };
    DatabaseFixture byProgram(kRows, Options());
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(CUSTOMER_TREE_EXE, {"--install-change-log"});
    ASSERT_TRUE(program.waitForFinished(30000));
    ASSERT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
    EXPECT_TRUE(program.readAll().contains("Added the change log CUSTOMER_CHANGES"));
    program.start(CUSTOMER_TREE_EXE, {"--install-change-log"});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << "a second run finds it in place";
    const QStringList installed = schemaOf(byProgram);

    DatabaseFixture byFile(kRows, Options());
    QProcess shell;
    shell.setStandardInputFile(CUSTOMER_TREE_SOURCE_DIR "/sql/sqlite-change-log.sql");
    shell.start("sqlite3", {byFile.DatabasePath()});
    ASSERT_TRUE(shell.waitForFinished(30000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

    EXPECT_EQ(schemaOf(byFile), installed);
    for (const QString& sql : installed)
        EXPECT_FALSE(sql.isEmpty());
    byFile.Execute("UPDATE CUSTOMER SET CustNo = 7 WHERE CustNo = 1");
    EXPECT_EQ(byFile.Scalar("SELECT group_concat(kind || \"key\", ' ') FROM CUSTOMER_CHANGES").toString(), "D1 I7");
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
    EXPECT_FALSE(fixture.Scalar("SELECT count(*) FROM sqlite_master WHERE name = 'CUSTOMER_CHANGES'").toBool());
}

INSTANTIATE_TEST_SUITE_P(Backends, TableFollowTest, ::testing::Values(DatabaseBackend::Sqlite), BackendName);

} // namespace
