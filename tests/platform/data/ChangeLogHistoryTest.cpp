#include "TableTestBase.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/ChangeLogHistory.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <libpq-fe.h>
#include <pwd.h>

// A record's history as the change log keeps it: who changed it, when, and
// its columns before and after, on both engines; the companies deleted from
// a place; and a log of the version before history, upgraded in place.

namespace {

const QList<CustomerRow> kRows = {
    {1, "Alpha", "Paris", "France"}, {2, "Beta", "Lyon", "France"}, {3, "Gamma", "Paris", "USA"}};

QString AccountName()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Another user of the database: on a server a connection of a role of its
// own, on SQLite another program's connection (the fixture's, which fills in
// no writer).
class OtherUser {
public:
    OtherUser(const DatabaseFixture& db, const QString& role)
        : m_db(db)
    {
        if (db.Backend() != DatabaseBackend::Postgres)
            return;
        db.Execute(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT USAGE ON SCHEMA %2 TO %1; "
                                  "GRANT SELECT, INSERT, UPDATE, DELETE ON customer TO %1")
                       .arg(role, db.Schema()));
        m_role = role;
        const QByteArray conninfo = qgetenv("CUSTOMER_TREE_TEST_POSTGRES") + " user=" + role.toUtf8();
        m_connection = PQconnectdb(conninfo.constData());
        if (PQstatus(m_connection) != CONNECTION_OK)
            ADD_FAILURE() << PQerrorMessage(m_connection);
        Run(QStringLiteral("SET search_path TO ") + db.Schema());
    }
    ~OtherUser()
    {
        if (!m_connection)
            return;
        PQfinish(m_connection);
        m_db.Execute(QStringLiteral("DROP OWNED BY %1 CASCADE; DROP ROLE %1").arg(m_role));
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    void Run(const QString& sql) const
    {
        if (!m_connection) {
            m_db.Execute(sql);
            return;
        }
        PGresult* result = PQexec(m_connection, sql.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            ADD_FAILURE() << sql.toStdString() << ": " << PQerrorMessage(m_connection);
    }
    // The name the log gives this user's changes.
    QString Name() const { return m_role; }

private:
    const DatabaseFixture& m_db;
    QString m_role;
    PGconn* m_connection = nullptr;
};

class ChangeLogHistoryTest : public TableTest {
protected:
    // The name the log gives this program's own changes.
    QString OwnName(const DatabaseFixture& db) const
    {
        return OnPostgres() ? db.Scalar("SELECT CAST(session_user AS text)").toString() : AccountName();
    }
    QString Value(const ChangeLogHistory::Version& version, bool after, const char* column) const
    {
        return (after ? version.after : version.before).value(Folded(column)).toString();
    }
};

// The window's edit and another user's, newest first, each with its writer,
// a time on the clock that wrote it, and the record before and after.
TEST_P(ChangeLogHistoryTest, shouldKeepWhoWhenAndTheValuesOfEachChangeByTwoUsers)
{
    auto db = MakeDatabase(kRows);
    ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
    const OtherUser other(*db, QStringLiteral("clerk_") + db->Schema());
    auto table = OpenTable(*db);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);

    table->GotoBookmark(qlonglong(1));
    table->Edit();
    table->FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("Aleph"));
    table->Post();
    other.Run(Folded("UPDATE CUSTOMER SET Phone = '555', City = 'Lyon' WHERE CustNo = 1"));
    // A new key is another record: its history starts there.
    other.Run(Folded("UPDATE CUSTOMER SET CustNo = 20 WHERE CustNo = 2"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);

    const QList<ChangeLogHistory::Version> versions = table->History().OfRecord(qlonglong(1));
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0].who, other.Name()) << "another program names no writer on SQLite";
    EXPECT_EQ(versions[1].who, OwnName(*db));
    for (const ChangeLogHistory::Version& version : versions) {
        EXPECT_EQ(version.kind, TRecordChangeKind::Changed);
        EXPECT_TRUE(version.when >= before && version.when <= after) << version.when.toString().toStdString();
    }
    EXPECT_GE(versions[0].when, versions[1].when);
    EXPECT_EQ(Value(versions[1], false, "Company"), "Alpha");
    EXPECT_EQ(Value(versions[1], true, "Company"), "Aleph");
    EXPECT_EQ(Value(versions[0], false, "City"), "Paris");
    EXPECT_EQ(Value(versions[0], true, "City"), "Lyon");
    EXPECT_EQ(Value(versions[0], true, "Phone"), "555");
    EXPECT_TRUE(versions[0].before.value(Folded("Phone")).isNull());
    EXPECT_EQ(versions[0].after.value(Folded("CustNo")).toLongLong(), 1);

    const QList<ChangeLogHistory::Version> renumbered = table->History().OfRecord(qlonglong(2));
    ASSERT_EQ(renumbered.size(), 1);
    EXPECT_EQ(renumbered[0].kind, TRecordChangeKind::Deleted);
    EXPECT_EQ(Value(renumbered[0], false, "Company"), "Beta");
    const QList<ChangeLogHistory::Version> born = table->History().OfRecord(qlonglong(20));
    ASSERT_EQ(born.size(), 1);
    EXPECT_EQ(born[0].kind, TRecordChangeKind::Inserted);
    EXPECT_EQ(Value(born[0], true, "Company"), "Beta");
}

// A place's deleted companies are those gone from it and not back, each as
// it was when it went, every column included; newest first.
TEST_P(ChangeLogHistoryTest, shouldListTheCompaniesDeletedFromAPlaceThatAreNotBack)
{
    auto db = MakeDatabase(kRows);
    db->Execute(Folded("UPDATE CUSTOMER SET Street = 'Rue ' || CAST(CustNo AS VARCHAR(5)), Phone = 'it''s \"1\"\n2'"));
    ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
    auto table = OpenTable(*db);
    table->GotoBookmark(qlonglong(1));
    table->Delete();
    db->Execute(Folded("DELETE FROM CUSTOMER WHERE CustNo = 2"));
    db->Execute(Folded("DELETE FROM CUSTOMER WHERE CustNo = 3"));
    db->Execute(Folded("INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (3, 'Gamma', 'Paris', 'USA')"));

    const ChangeLogHistory history = table->History();
    const QString country = Folded("Country");
    const QString city = Folded("City");
    auto keys = [](const QList<ChangeLogHistory::Version>& versions) {
        QList<qlonglong> found;
        for (const ChangeLogHistory::Version& version : versions)
            found << version.before.value(QStringLiteral("CustNo"), version.before.value(QStringLiteral("custno"))).toLongLong();
        return found;
    };
    const QList<ChangeLogHistory::Version> france = history.DeletedFrom({{country, QStringLiteral("France")}});
    EXPECT_EQ(keys(france), (QList<qlonglong>{2, 1}));
    EXPECT_EQ(keys(history.DeletedFrom({{country, QStringLiteral("France")}, {city, QStringLiteral("Paris")}})),
              QList<qlonglong>{1});
    EXPECT_EQ(keys(history.DeletedFrom({{country, QStringLiteral("USA")}})), QList<qlonglong>{});
    ASSERT_EQ(france.size(), 2);
    EXPECT_EQ(Value(france[1], false, "Street"), "Rue 1");
    EXPECT_EQ(Value(france[1], false, "Phone"), "it's \"1\"\n2");
    EXPECT_EQ(france[1].kind, TRecordChangeKind::Deleted);
}

// Runs a change log's SQL file as an administrator would, with the
// database's own shell (psql's variables as -v name=value); false where that
// shell is not installed.
bool RunSqlFile(const DatabaseFixture& db, const QString& file, const QStringList& variables = {})
{
    const bool server = db.Backend() == DatabaseBackend::Postgres;
    QProcess shell;
    if (server) {
        shell.setProgram(QStandardPaths::findExecutable("psql"));
        QStringList arguments{"-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "schema=" + db.Schema()};
        for (const QString& variable : variables)
            arguments << "-v" << variable;
        shell.setArguments(arguments << "-f" << file << QString::fromLocal8Bit(qgetenv("CUSTOMER_TREE_TEST_POSTGRES")));
    } else {
        shell.setProgram(QStandardPaths::findExecutable("sqlite3"));
        shell.setArguments({db.DatabasePath()});
        shell.setStandardInputFile(file);
    }
    if (shell.program().isEmpty())
        return false;
    shell.start();
    EXPECT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.exitCode(), 0) << file.toStdString() << ": " << shell.readAllStandardError().toStdString();
    return true;
}

QString EarlierLog(const char* version, bool server)
{
    return QStringLiteral(CUSTOMER_TREE_SOURCE_DIR "/tests/platform/data/earlier-change-log/%1/%2-change-log.sql")
        .arg(QLatin1String(version), server ? "postgres" : "sqlite");
}

// A log as an earlier version installed it (the one before history, and the
// one before this), kept for 30 days where it could say: installing again
// keeps its entries and their history, and its age; a table that followed
// through it goes on following, and changes from then on have their history.
TEST_P(ChangeLogHistoryTest, shouldUpgradeTheLogOfAnEarlierVersionInPlaceKeepingItsEntries)
{
    for (const char* version : {"keys-only", "history"}) {
        SCOPED_TRACE(version);
        const bool hadHistory = QLatin1String(version) == u"history";
        auto db = MakeDatabase(kRows);
        // As an administrator who had it keep its entries 30 days.
        QFile earlier(EarlierLog(version, OnPostgres()));
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        QByteArray text = earlier.readAll();
        text.replace("'-90 days'", "'-30 days'").replace("make_interval(days => 90)", "make_interval(days => 30)");
        QTemporaryDir folder;
        QFile edited(folder.filePath("change-log.sql"));
        ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
        edited.write(text);
        edited.close();
        if (!RunSqlFile(*db, edited.fileName()))
            GTEST_SKIP() << "the database's own shell is not installed";
        db->Execute(Folded("UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 1"));
        const QString logText = Dialect("SELECT group_concat(kind || \"key\", ' ') FROM (SELECT * FROM CUSTOMER_CHANGES ORDER BY seq)",
                                        "SELECT string_agg(kind || \"key\", ' ' ORDER BY seq) FROM customer_changes");
        ASSERT_EQ(db->Scalar(logText).toString(), "U1");

        auto follower = std::make_unique<TTable>();
        follower->SetDatabaseName(db->Alias());
        follower->SetTableName(QStringLiteral("CUSTOMER.DB"));
        follower->SetFollowChanges(true);
        QStringList reports;
        follower->OnExternalChanges = [&](TTable*, const TTableChanges& changes) {
            for (const TRecordChange& change : changes.records)
                reports << change.key.toString();
            if (changes.wholeTable)
                reports << QStringLiteral("whole");
        };
        follower->SetActive(true);
        ASSERT_TRUE(follower->HasChangeLog());
        QCoreApplication::processEvents();  // the table lets go of its first read

        const QString done = ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        EXPECT_TRUE(done.contains("was there already")) << done.toStdString();
        EXPECT_TRUE(done.contains(hadHistory ? "kept for 30 days" : "kept for 90 days")) << done.toStdString();
        EXPECT_EQ(db->Scalar(logText).toString(), "U1") << "the entries are kept";

        db->Execute(Folded("UPDATE CUSTOMER SET City = 'Lille' WHERE CustNo = 2"));
        EXPECT_TRUE(QTest::qWaitFor([&] {
            follower->CheckForChanges();
            return !reports.isEmpty();
        }, 10000));
        EXPECT_EQ(reports, QStringList{QStringLiteral("2")});
        EXPECT_EQ(db->Scalar(logText).toString(), "U1 U2");

        auto table = OpenTable(*db);
        const QList<ChangeLogHistory::Version> before = table->History().OfRecord(qlonglong(1));
        if (hadHistory) {
            ASSERT_EQ(before.size(), 1) << "the entry from before keeps its history";
            EXPECT_EQ(Value(before[0], true, "City"), "Nice");
        } else {
            EXPECT_TRUE(before.isEmpty()) << "the entry from before has no history";
        }
        const QList<ChangeLogHistory::Version> versions = table->History().OfRecord(qlonglong(2));
        ASSERT_EQ(versions.size(), 1);
        EXPECT_EQ(Value(versions[0], false, "City"), "Lyon");
        EXPECT_EQ(Value(versions[0], true, "City"), "Lille");
    }
}

// Installing again keeps the days the log was given unless told others, by
// the program as by the SQL file.
TEST_P(ChangeLogHistoryTest, shouldKeepTheInstalledAgeUnlessToldAnother)
{
    auto db = MakeDatabase(kRows);
    auto install = [&](std::optional<int> days) { return ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"), days); };
    EXPECT_TRUE(install(std::nullopt).contains("kept for 90 days"));
    EXPECT_TRUE(install(30).contains("kept for 30 days"));
    EXPECT_TRUE(install(std::nullopt).contains("kept for 30 days"));
    const QString file = QStringLiteral(CUSTOMER_TREE_SOURCE_DIR "/sql/%1-change-log.sql").arg(OnPostgres() ? "postgres" : "sqlite");
    if (RunSqlFile(*db, file)) {
        EXPECT_TRUE(install(std::nullopt).contains("kept for 30 days")) << "the file kept them";
        if (OnPostgres()) {
            RunSqlFile(*db, file, {"keep_days=12"});
            EXPECT_TRUE(install(std::nullopt).contains("kept for 12 days")) << "the file's own days";
        }
    }
    EXPECT_TRUE(install(45).contains("kept for 45 days"));
    EXPECT_TRUE(install(std::nullopt).contains("kept for 45 days"));
}

// Entries older than the days kept go once the log reaches its next
// thousandth entry, as entries beyond the count kept do; younger ones stay.
TEST_P(ChangeLogHistoryTest, shouldDropTheEntriesOlderThanTheDaysKept)
{
    auto db = MakeDatabase(kRows);
    ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"), 30);
    for (int round = 0; round < 3; ++round)
        db->Execute(Folded("UPDATE CUSTOMER SET Phone = ? WHERE CustNo = 1"), {QString::number(round)});
    if (OnPostgres()) {
        db->Execute("UPDATE customer_changes SET changed_at = changed_at - interval '31 days' WHERE seq <= 2");
        db->Execute("SELECT setval(pg_get_serial_sequence('customer_changes', 'seq'), 998)");
    } else {
        db->Execute("UPDATE CUSTOMER_CHANGES_VALUES SET changed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-31 days') "
                    "WHERE seq <= 2");
        db->Execute("UPDATE sqlite_sequence SET seq = 998 WHERE name = 'CUSTOMER_CHANGES'");
    }
    db->Execute(Folded("UPDATE CUSTOMER SET Phone = 'a' WHERE CustNo = 2"));
    db->Execute(Folded("UPDATE CUSTOMER SET Phone = 'b' WHERE CustNo = 2"));

    const QString kept = Dialect("SELECT group_concat(seq, ' ') FROM (SELECT seq FROM CUSTOMER_CHANGES ORDER BY seq)",
                                 "SELECT string_agg(CAST(seq AS text), ' ' ORDER BY seq) FROM customer_changes WHERE seq > 0");
    EXPECT_EQ(db->Scalar(kept).toString(), "3 999 1000");
    if (!OnPostgres()) {
        EXPECT_EQ(db->Scalar("SELECT group_concat(seq, ' ') FROM (SELECT seq FROM CUSTOMER_CHANGES_VALUES ORDER BY seq)")
                      .toString(),
                  "3 999 1000");
    } else {
        EXPECT_EQ(db->Scalar("SELECT string_agg(kind || CAST(seq AS text), ' ') FROM customer_changes WHERE seq < 0").toString(),
                  "P-1000")
            << "a window that had not read them reads the whole table";
    }
    auto table = OpenTable(*db);
    EXPECT_EQ(table->History().OfRecord(qlonglong(1)).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangeLogHistoryTest, AllBackends(), BackendName);

} // namespace
