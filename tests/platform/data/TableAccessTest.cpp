#include "EventLog.h"
#include "TableTestBase.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <unistd.h>

// Two users of one database: changes made meanwhile by someone else, a
// locked database, and databases that must not be written.

namespace {

class TableAccess : public TableTest {
protected:
    // City is null in the second row, which the test of posting over nulls relies on.
    static QList<CustomerRow> Rows()
    {
        return {
            {1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")},
            {2, QStringLiteral("Beta"), QString(), QStringLiteral("France")},
        };
    }

    static QByteArray Digest(const QString& path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    // Each way to start a change must be refused at once, leaving the table in browse state, while
    // reading still works. The walk expects keys 1 and 2, so this fits only databases filled from
    // Rows().
    static void ExpectUnmodifiable(TTable& table)
    {
        EXPECT_FALSE(table.CanModify());
        for (const auto& action : std::initializer_list<std::function<void()>>{
                 [&] { table.Edit(); }, [&] { table.Insert(); }, [&] { table.Delete(); }}) {
            EXPECT_EQ(ErrorOf(action), QStringLiteral("Table1: Cannot modify a read-only dataset"));
            EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
        }
        EXPECT_EQ(WalkAll(table), QList<qint64>({1, 2}));
    }
};

TEST_P(TableAccess, shouldRefuseToOverwriteAChangeMadeMeanwhile)
{
    // The second case changes a column this user did not edit, which must count as a conflict just
    // like the others.
    const struct {
        const char* name;
        const char* otherUser;
    } cases[] = {
        {"changed an edited column", "UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 2"},
        {"changed another column", "UPDATE CUSTOMER SET Street = 'Rue X' WHERE CustNo = 2"},
        {"deleted it", "DELETE FROM CUSTOMER WHERE CustNo = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(Rows(), Options());
        auto table = OpenTable(db);
        table->GotoBookmark(qint64(2));
        table->Edit();
        table->FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Nice"));
        db.Execute(QString::fromUtf8(c.otherUser));
        // Taken after the other user's write, so equality at the end shows that the refused post
        // changed none of these columns.
        const QList<CustomerRow> theirs = db.Rows();

        const QString message = ErrorOf([&] { table->Post(); });

        EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: The record was changed or deleted by another user")))
            << message.toStdString();
        EXPECT_EQ(db.Rows(), theirs);
        EXPECT_EQ(table->State(), TDataSetState::dsEdit);
        // The typed value survives the refusal, so the user does not lose their work.
        EXPECT_EQ(table->FieldByName(QStringLiteral("City"))->AsString(), QStringLiteral("Nice"));
    }
}

TEST_P(TableAccess, shouldSeeAChangeOfCaseEvenWhereTheColumnIgnoresCase)
{
    DatabaseFixtureOptions options = Options();
    // Under these collations the column itself finds paris equal to PARIS, and in SQLite's RTRIM
    // column France equal to France with trailing spaces. A check for changes that compared by the
    // column's own rules would miss both and overwrite them.
    options.ddl = Dialect("CREATE TABLE CUSTOMER(CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                          "City VARCHAR(20) COLLATE NOCASE, Country VARCHAR(20) COLLATE RTRIM)",
                          "CREATE COLLATION nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);"
                          "CREATE TABLE CUSTOMER(CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                          "City VARCHAR(20) COLLATE nocase, Country VARCHAR(20) COLLATE nocase)");
    DatabaseFixture db({{1, QStringLiteral("Alpha"), QStringLiteral("paris"), QStringLiteral("France")}}, options);
    for (const char* otherUser : {"UPDATE CUSTOMER SET City = 'PARIS'", "UPDATE CUSTOMER SET Country = 'France  '"}) {
        SCOPED_TRACE(otherUser);
        // Opened anew for each change. The second round starts from the PARIS left by the first,
        // so only the country can cause its refusal.
        auto table = OpenTable(db);
        table->Edit();
        table->FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("Alpha Two"));
        db.Execute(QString::fromUtf8(otherUser));
        const QList<CustomerRow> theirs = db.Rows();

        const QString message = ErrorOf([&] { table->Post(); });

        EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: The record was changed or deleted by another user")))
            << message.toStdString();
        EXPECT_EQ(db.Rows(), theirs);
    }
}

TEST_P(TableAccess, shouldRefuseToDeleteARecordChangedMeanwhile)
{
    DatabaseFixture db(Rows(), Options());
    auto table = OpenTable(db);
    EventLog log(*table);
    QCoreApplication::processEvents();  // the user looks at the record for a while
    // The table read this record before the change and has not moved since, so its copy is out of
    // date although no edit was ever begun.
    db.Execute(QStringLiteral("UPDATE CUSTOMER SET Company = 'Alpha Two' WHERE CustNo = 1"));

    const QString message = ErrorOf([&] { table->Delete(); });

    EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: The record was changed or deleted by another user")))
        << message.toStdString();
    EXPECT_EQ(db.Rows().size(), 2);
    // BeforeDelete fires before the conflict is found, and AfterDelete must not follow a refused
    // delete.
    EXPECT_EQ(log.events, QStringList({QStringLiteral("BeforeDelete:browse:1")}));
}

TEST_P(TableAccess, shouldLetOthersWriteWhileAWalkWaitsForTheUser)
{
    // The companies leave gaps in the alphabet, so that rows can later be added both behind and
    // ahead of the current one.
    DatabaseFixture db({{1, QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("F")},
                        {2, QStringLiteral("C"), QStringLiteral("X"), QStringLiteral("F")},
                        {3, QStringLiteral("E"), QStringLiteral("X"), QStringLiteral("F")}},
                       Options());
    auto table = OpenTable(db);
    table->Next();  // on C, mid-walk

    QCoreApplication::processEvents();
    // In SQLite this write could not commit while the paused walk still held a read lock, so it
    // also shows that no such lock is kept between steps.
    db.Execute(QStringLiteral("INSERT INTO CUSTOMER (CustNo, Company) VALUES (4, 'B'), (5, 'D')"));

    EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), QStringLiteral("C"));
    // The walk goes on by company from C: D with key 5 was added ahead and is met, while B with
    // key 4 lies behind and is not.
    EXPECT_EQ(WalkRest(*table), QList<qint64>({2, 5, 3}));
}

TEST_P(TableAccess, shouldPostOverNullsWhenNobodyElseChangedTheRecord)
{
    DatabaseFixture db(Rows(), Options());
    auto table = OpenTable(db);
    table->GotoBookmark(qint64(2));  // City and Street are NULL
    table->Edit();
    table->FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("Beta Two"));

    // In SQL a comparison with NULL using = is never true. If the check for changes compared that
    // way, this record would look changed and the post would be refused.
    table->Post();

    EXPECT_EQ(db.Rows()[1], (CustomerRow{2, QStringLiteral("Beta Two"), QString(), QStringLiteral("France")}));
}

TEST_P(TableAccess, shouldWaitForALockedDatabaseThenKeepTheEditForARetry)
{
    auto options = Options();
    // Limits how long the refused post and delete below have to wait.
    options.busyTimeoutMs = 200;
    DatabaseFixture db(Rows(), options);
    auto table = OpenTable(db);
    EventLog log(*table);
    table->Edit();
    table->FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Nice"));
    // Another writer holds the database, or on a server the table.
    db.Execute(Dialect("BEGIN IMMEDIATE", "BEGIN; LOCK TABLE CUSTOMER IN EXCLUSIVE MODE"));

    // The lock is held from this same thread and cannot be released during the wait, so the post
    // must time out. On the server, EXCLUSIVE mode blocks writers but still lets others read.
    const QString message = ErrorOf([&] { table->Post(); });

    EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: The database is locked by another user; the record was not saved")))
        << message.toStdString();
    EXPECT_EQ(table->State(), TDataSetState::dsEdit);
    EXPECT_EQ(table->FieldByName(QStringLiteral("City"))->AsString(), QStringLiteral("Nice"));
    // A delete runs into the same lock. It must not discard the open edit either, since the post
    // after the rollback still needs it.
    EXPECT_TRUE(ErrorOf([&] { table->Delete(); }).contains(QStringLiteral("the record was not deleted")));

    db.Execute(QStringLiteral("ROLLBACK"));
    // The retry succeeds without another Edit or retyping, because nobody changed the record while
    // it was locked.
    table->Post();

    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(db.Rows()[0].city, QStringLiteral("Nice"));
    // The refused post adds nothing to the log. BeforeDelete reports edit, the state in which the
    // delete was tried, and only the successful retry brings AfterPost.
    EXPECT_EQ(log.events, QStringList({QStringLiteral("BeforeEdit:browse:1"), QStringLiteral("BeforeDelete:edit:1"),
                                       QStringLiteral("AfterPost:browse:1")}));
}

TEST_P(TableAccess, shouldNotWriteThroughAReadOnlyAlias)
{
    auto options = Options();
    options.readOnlyAlias = true;
    DatabaseFixture db(Rows(), options);
    // Taken before the table is opened, so that a write made merely by opening would show too.
    const QByteArray before = OnPostgres() ? QByteArray() : Digest(db.DatabasePath());
    auto table = OpenTable(db);

    ExpectUnmodifiable(*table);

    // Closed before the file is compared, so that anything written on closing is included.
    table->Close();
    EXPECT_EQ(db.Rows(), Rows());
    if (!OnPostgres()) {
        EXPECT_EQ(Digest(db.DatabasePath()), before);
        // A leftover journal, write-ahead log or shared-memory file would appear in this list.
        EXPECT_EQ(QDir(db.Folder()).entryList(QDir::Files),
                  QStringList({QStringLiteral("aliases.ini"), QStringLiteral("customers.sqlite")}));
    }
}

TEST_P(TableAccess, shouldNotWriteWhenTheTableIsOpenedReadOnly)
{
    DatabaseFixture db(Rows(), Options());
    // Built by hand because the property is set before the table opens. The alias itself allows
    // writing, so the refusals come from the table's own setting.
    TTable table;
    table.setObjectName(QStringLiteral("Table1"));
    table.SetDatabaseName(db.Alias());
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.SetReadOnly(true);
    table.Open();

    ExpectUnmodifiable(table);
}

TEST_P(TableAccess, shouldBeUnmodifiableWhenTheFileOrFolderCannotBeWritten)
{
    if (OnPostgres())
        GTEST_SKIP() << "a server has no file of the user's: shouldBeUnmodifiableWhenTheServerRefusesWrites covers it";
    // Permission bits do not stop root, so the checks below mean something only for an ordinary
    // user.
    if (RanAsNobody())
        return;

    DatabaseFixture db(Rows(), Options());
    // Both sets of permissions are kept, since each case takes one away and must give it back.
    const QFile::Permissions writable = QFile::permissions(db.DatabasePath());
    const QFile::Permissions folderWritable = QFile::permissions(db.Folder());

    ASSERT_TRUE(QFile::setPermissions(db.DatabasePath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    {
        SCOPED_TRACE("read-only file");
        auto table = OpenTable(db);
        ExpectUnmodifiable(*table);
    }
    // Given back before the next case, so that there only the folder stands in the way.
    QFile::setPermissions(db.DatabasePath(), writable);

    // The folder can still be listed and entered. SQLite has to create its journal beside the
    // database, so a folder without write permission prevents changes even when the file itself is
    // writable.
    ASSERT_TRUE(QFile::setPermissions(db.Folder(), QFile::ReadOwner | QFile::ExeOwner));
    {
        SCOPED_TRACE("read-only folder");
        auto table = OpenTable(db);
        ExpectUnmodifiable(*table);
    }
    // Without write permission on the folder, its files could not be deleted later.
    QFile::setPermissions(db.Folder(), folderWritable);
}

// A write large enough to spill into the database file before its commit,
// so that the journal it leaves when cut off must be rolled back.
const char* const kCutOffWrite =
    "BEGIN; UPDATE CUSTOMER SET Company = Company || ' half'; "
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
    "INSERT INTO CUSTOMER (CustNo, Company, Street) SELECT i + 100, 'Filler ' || i, hex(zeroblob(400)) FROM n";

// What lies in the folder, each file with a digest of its bytes.
QMap<QString, QByteArray> FolderContents(const QString& folder)
{
    // Keyed by file name, so comparing two of these maps shows a file that was added, removed or
    // altered.
    QMap<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        file.open(QIODevice::ReadOnly);
        contents.insert(name, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return contents;
}

// Another user's database in a folder this user cannot write: it is read
// where SQLite still can, and where it cannot the error says what to do.
TEST_P(TableAccess, shouldOpenReadOnlyWhatItCanStillReadInAFolderItCannotWrite)
{
    if (OnPostgres())
        GTEST_SKIP() << "a server keeps no files beside a database of the user's";
    if (RanAsNobody())
        return;
    // A null error means that the table must open, though only for reading. In the other two cases
    // the files beside the database matter: a -wal file holds changes not yet merged into it, and
    // a -journal file holds the old pages needed to undo the cut-off write.
    const struct {
        const char* name;
        const char* journalMode;
        const char* interrupted;  // the write a crash cut off, or none
        QStringList left;         // the files it left beside the database
        const char* error;        // what the refusal says, or none: it opens
    } cases[] = {
        {"write-ahead log, closed cleanly", "WAL", "SELECT 1", {}, nullptr},
        {"write-ahead log with changes not merged", "WAL",
         "INSERT INTO CUSTOMER (CustNo, Company) VALUES (9, 'Late')", {QStringLiteral("-wal")},
         "keeps recent changes in its write-ahead log"},
        {"rollback journal of a cut-off write", "DELETE", kCutOffWrite,
         {QStringLiteral("-journal")}, "holds a write that was cut off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(Rows(), Options());
        // Set before the interrupted statement runs, because the mode decides which kind of file
        // that statement leaves behind.
        db.Execute(QStringLiteral("PRAGMA journal_mode=%1").arg(QLatin1String(c.journalMode)));
        db.FreezeInTheMiddleOf(QString::fromUtf8(c.interrupted), c.left);
        // Recorded after the interruption and before the first attempt to open, so it includes the
        // leftover files.
        const QMap<QString, QByteArray> before = FolderContents(db.Folder());
        const QFile::Permissions writable = QFile::permissions(db.Folder());
        ASSERT_TRUE(QFile::setPermissions(db.Folder(), QFile::ReadOwner | QFile::ExeOwner));

        if (c.error) {
            TTable table;
            table.setObjectName(QStringLiteral("Table1"));
            table.SetDatabaseName(db.Alias());
            table.SetTableName(QStringLiteral("CUSTOMER.DB"));
            const QString message = ErrorOf([&] { table.Open(); });
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.error))) << message.toStdString();
            // Someone with write access lets SQLite merge the log or roll the journal back, after
            // which the database can be read from here again.
            EXPECT_TRUE(message.contains(QStringLiteral("Open it once as a user who may write"))) << message.toStdString();
            // SQLite's own wording would not tell the user what to do, so it must not come
            // through.
            EXPECT_FALSE(message.contains(QStringLiteral("attempt to write a readonly database"))) << message.toStdString();
        } else {
            auto table = OpenTable(db);
            ExpectUnmodifiable(*table);
            // The reason has to name the folder, because the permissions of the database file were
            // left alone.
            EXPECT_TRUE(table->ReadOnlyReason().contains(QStringLiteral("the folder '%1' cannot be written").arg(db.Folder())))
                << table->ReadOnlyReason().toStdString();
        }

        // Compared while the folder is still locked, for refused and successful openings alike:
        // neither may alter a byte.
        EXPECT_EQ(FolderContents(db.Folder()), before);
        QFile::setPermissions(db.Folder(), writable);
    }
}

// readonly=true in a folder that may be written: the database is read as
// any reader would, and no file is left beside it.
TEST_P(TableAccess, shouldLeaveNoFilesBesideTheDatabaseOfAReadOnlyAlias)
{
    if (OnPostgres())
        GTEST_SKIP() << "a server keeps no files beside a database of the user's";
    const struct {
        const char* name;
        const char* journalMode;
        const char* interrupted;
        QStringList left;
    } cases[] = {
        {"write-ahead log", "WAL", "SELECT 1", {}},
        {"write-ahead log with changes not merged", "WAL",
         "UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 1", {QStringLiteral("-wal")}},
        {"rollback journal of a cut-off write", "DELETE", kCutOffWrite,
         {QStringLiteral("-journal")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Options();
        // Here only the alias forbids writing. The folder stays writable, so SQLite is able to
        // deal with the leftover files itself, and each of these cases must open.
        options.readOnlyAlias = true;
        DatabaseFixture db(Rows(), options);
        db.Execute(QStringLiteral("PRAGMA journal_mode=%1").arg(QLatin1String(c.journalMode)));
        db.FreezeInTheMiddleOf(QString::fromUtf8(c.interrupted), c.left);
        {
            // The enclosing block destroys the table before the folder is listed, so files that
            // exist only while it is open do not count.
            auto table = OpenTable(db);
            ExpectUnmodifiable(*table);
            EXPECT_EQ(table->ReadOnlyReason(), QStringLiteral("readonly=true in the alias file"));
            table->GotoBookmark(qint64(1));
            // The cut-off write had changed this to 'Alpha half'. Reading Alpha shows that the
            // unfinished change was undone and not shown to the user.
            EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), QStringLiteral("Alpha"));
        }
        // The -wal or -journal file left by the interruption must be gone as well, not just files
        // made by this opening.
        EXPECT_EQ(QDir(db.Folder()).entryList(QDir::Files),
                  QStringList({QStringLiteral("aliases.ini"), QStringLiteral("customers.sqlite")}));
    }
}

// On a server the rights of the role and the server's own settings decide:
// the table is unmodifiable up front, not after a refused post.
TEST_P(TableAccess, shouldBeUnmodifiableWhenTheServerRefusesWrites)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite has no roles: shouldBeUnmodifiableWhenTheFileOrFolderCannotBeWritten covers it";
    const struct {
        const char* name;
        const char* grant;  // what the role may do; %1 is the role, %2 the schema
    } cases[] = {
        {"may only read", "GRANT SELECT ON %2.customer TO %1"},
        {"may read and update but not delete", "GRANT SELECT, INSERT, UPDATE ON %2.customer TO %1"},
        {"transactions read-only by default",
         "GRANT ALL ON %2.customer TO %1; ALTER ROLE %1 SET default_transaction_read_only = on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(Rows(), Options());
        const QString role = db.MakeRole(QStringLiteral("reader"));
        db.Execute(QStringLiteral("GRANT USAGE ON SCHEMA %2 TO %1").arg(role, db.Schema()));
        db.Execute(QString::fromUtf8(c.grant).arg(role, db.Schema()));
        db.WriteAliasesAs(role);
        {
            auto table = OpenTable(db);
            ExpectUnmodifiable(*table);
        }
        EXPECT_EQ(db.Rows(), Rows());
    }
}

// A role that may log in but not read the table is told so, by name, not
// that the table lacks a key: the catalogue hides from it what it may not read.
TEST_P(TableAccess, shouldNameTheRoleAndTableWhenTheServerRefusesToRead)
{
    if (!OnPostgres())
        GTEST_SKIP() << "SQLite has no roles";
    const struct {
        const char* name;
        const char* grant;  // %1 is the role, %2 the schema
    } cases[] = {
        {"no rights at all", ""},
        {"the schema but not the table", "GRANT USAGE ON SCHEMA %2 TO %1"},
        {"the table but not its schema", "GRANT SELECT ON %2.customer TO %1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(Rows(), Options());
        const QString role = db.MakeRole(QStringLiteral("nobody"));
        if (*c.grant)
            db.Execute(QString::fromUtf8(c.grant).arg(role, db.Schema()));
        db.WriteAliasesAs(role);
        try {
            OpenTable(db);
            ADD_FAILURE() << "opened";
        } catch (const EDatabaseError& error) {
            const QString message = error.Message();
            EXPECT_TRUE(message.contains(QStringLiteral("permission denied"))) << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("'%1'").arg(role))) << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("'customer'"))) << message.toStdString();
            EXPECT_FALSE(message.contains(QStringLiteral("primary key"))) << message.toStdString();
        }
    }
}

// Each test runs on each backend, and those that do not apply skip themselves with a message
// saying why.
INSTANTIATE_TEST_SUITE_P(Backends, TableAccess, AllBackends(), BackendName);

} // namespace
