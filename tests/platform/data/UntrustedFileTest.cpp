#include "TableTestBase.h"

#include "platform/data/Engine.h"
#include "platform/data/sqlite/SqliteDriver.h"
#include "platform/data/StatementWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

// A database file from someone else, with triggers, views and generated
// columns of its own: they run inside the program's statements, and must not
// hold it forever, corrupt the file, reach functions that are not harmless,
// or make it allocate without bound.

namespace {

using ::testing::HasSubstr;

const QList<CustomerRow> kRows = {{1, "Alpha", "Paris", "France"}, {2, "Beta", "Lyon", "France"}};

// Counts forever in constant memory: a statement that never ends.
const char* const kEndlessUpdateTrigger =
    "CREATE TRIGGER forever AFTER UPDATE ON CUSTOMER BEGIN "
    "SELECT count(*) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n); END";

class UntrustedFileTest : public ::testing::Test {
protected:
    // Short, so that a statement that never ends is stopped soon.
    void SetUp() override { m_bound = StatementWait::SetBoundMs(200); }
    void TearDown() override { StatementWait::SetBoundMs(m_bound); }

    static std::unique_ptr<TTable> OpenTable(const DatabaseFixture& db)
    {
        auto table = std::make_unique<TTable>();
        table->SetDatabaseName(db.Alias());
        table->SetTableName(QStringLiteral("CUSTOMER.DB"));
        table->SetIndexFieldNames(QStringLiteral("Company"));
        table->SetActive(true);
        return table;
    }

    // Edits City of the first record (by Company: Alpha) and posts it.
    static QString PostError(TTable& table)
    {
        table.First();
        table.Edit();
        table.FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Nice"));
        return ErrorOf([&] { table.Post(); });
    }

private:
    int m_bound = 0;
};

TEST_F(UntrustedFileTest, shouldStopATriggerThatNeverEndsAtTheBoundAndKeepTheTyping)
{
    DatabaseFixture db(kRows);
    db.Execute(QString::fromUtf8(kEndlessUpdateTrigger));
    const auto table = OpenTable(db);

    const QString error = PostError(*table);

    EXPECT_THAT(error.toStdString(), HasSubstr("kept the program busy for 0.2 seconds with work of its own"));
    EXPECT_EQ(table->State(), TDataSetState::dsEdit);
    EXPECT_EQ(table->FieldByName(QStringLiteral("City"))->AsString(), QStringLiteral("Nice"));
    EXPECT_EQ(db.Rows(), kRows);
    // The connection is as good as before: without the trigger, the same post goes through.
    db.Execute(QStringLiteral("DROP TRIGGER forever"));
    table->Post();
    EXPECT_EQ(db.Rows().first().city, QStringLiteral("Nice"));
}

TEST_F(UntrustedFileTest, shouldRefuseAValueLongerThanTheProgramHoldsWithoutMakingIt)
{
    // 200 MB each, made for every row written (a generated column the table
    // does not show, which SQLite computes on each write all the same).
    const char* const generators[] = {"zeroblob(200000000)", "hex(zeroblob(100000000))",
                                      "zeroblob(100000000) || zeroblob(100000000)"};
    for (const char* generator : generators) {
        SCOPED_TRACE(generator);
        DatabaseFixture db(kRows);
        db.Execute(QStringLiteral("ALTER TABLE CUSTOMER ADD COLUMN Photo BLOB GENERATED ALWAYS AS (%1) VIRTUAL")
                       .arg(QLatin1String(generator)));
        const auto table = OpenTable(db);
        const QString error = PostError(*table);

        EXPECT_THAT(error.toStdString(), HasSubstr("holds or makes a value longer than the 16 MiB the program takes"));
        EXPECT_EQ(table->State(), TDataSetState::dsEdit);
        // (Not the whole row: the fixture's own connection would make the value.)
        EXPECT_EQ(db.Scalar(QStringLiteral("SELECT City FROM CUSTOMER WHERE CustNo = 1")), QVariant(QStringLiteral("Paris")));
    }
}

// SQLite writes a generated column's expression into every statement that
// needs it, afresh for every mention: a chain of columns that each mention
// the one before twice makes a statement's program twice as long with each
// column, and its building, before any step the bound could stop, takes
// memory and time without end (at 22 columns, gigabytes and seconds, and
// twice that with each more). Such a statement is refused long before,
// whether an index on an expression or a trigger of the file's brings the
// chain into the post.
TEST_F(UntrustedFileTest, shouldRefuseAStatementTheFileMakesHugeWithoutBuildingIt)
{
    const QStringList users[] = {
        {"CREATE INDEX CUSTOMER_Grown ON CUSTOMER (length(g18))"},
        {"CREATE TABLE seen (v)", "CREATE TRIGGER grow AFTER UPDATE ON CUSTOMER BEGIN "
                                  "INSERT INTO seen SELECT length(g18) FROM CUSTOMER WHERE CustNo = NEW.CustNo; END"},
    };
    for (const QStringList& user : users) {
        SCOPED_TRACE(user.join(u';').toStdString());
        DatabaseFixture db(kRows);
        db.Execute(QStringLiteral("ALTER TABLE CUSTOMER ADD COLUMN g0 TEXT GENERATED ALWAYS AS (City) VIRTUAL"));
        for (int i = 1; i <= 18; ++i)
            db.Execute(QStringLiteral("ALTER TABLE CUSTOMER ADD COLUMN g%1 TEXT GENERATED ALWAYS AS (g%2 || g%2) VIRTUAL")
                           .arg(i)
                           .arg(i - 1));
        for (const QString& statement : user)
            db.Execute(statement);

        QString error;
        try {
            const auto table = OpenTable(db);
            error = PostError(*table);
        } catch (const EDatabaseError& refused) {
            error = refused.Message();
        }

        EXPECT_THAT(error.toStdString(), HasSubstr("makes statements larger than the program takes"));
        EXPECT_EQ(db.Rows(), kRows);
    }
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A rollback journal that puts pages of another user's making into the
// database: the pages of a copy whose customers that user changed, as a
// write cut off in the middle leaves them.
QByteArray CraftedJournal(const QString& database, const QString& folder)
{
    const QString copy = QDir(folder).filePath(QStringLiteral("copy.sqlite"));
    if (!QFile::copy(database, copy))
        return {};
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(copy).constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; UPDATE CUSTOMER SET City = 'Taken'; "
                     "BEGIN; UPDATE CUSTOMER SET City = 'Other';", nullptr, nullptr, nullptr);
    const QByteArray journal = FileBytes(copy + QStringLiteral("-journal"));
    sqlite3_close(db);
    return journal;
}

// In a folder every user may write to (as /tmp), another user can put a
// file where SQLite looks for the database's journal or write-ahead log;
// SQLite would take it for its own and write the pages it holds into the
// database, which that user may not otherwise write. The database is not
// opened while such a file lies beside it.
TEST_F(UntrustedFileTest, shouldNotTakeAnotherUsersJournalInASharedFolderForTheDatabases)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    constexpr uid_t kFolderOwner = 65534;
    constexpr uid_t kAttacker = 65533;
    for (const char* suffix : {"-journal", "-wal"}) {
        SCOPED_TRACE(suffix);
        DatabaseFixture db(kRows);
        const QString database = db.DatabasePath();
        QTemporaryDir workshop;
        const QByteArray journal = CraftedJournal(database, workshop.path());
        ASSERT_FALSE(journal.isEmpty());
        const QByteArray folder = QFile::encodeName(QFileInfo(database).absolutePath());
        ASSERT_EQ(::chown(folder.constData(), kFolderOwner, kFolderOwner), 0);
        ASSERT_EQ(::chmod(folder.constData(), 01777), 0);
        const QString planted = database + QLatin1String(suffix);
        {
            QFile file(planted);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // A write-ahead log's header would be of its own kind; for the
            // rule it is any file of another user's under that name.
            file.write(journal);
        }
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), kAttacker, kAttacker), 0);
        const QByteArray before = FileBytes(database);

        const QString error = ErrorOf([&] { OpenTable(db); });

        EXPECT_THAT(error.toStdString(), HasSubstr(planted.toStdString()));
        EXPECT_THAT(error.toStdString(), HasSubstr("another user"));
        EXPECT_EQ(FileBytes(database), before) << "the database holds none of the other user's pages";
        QFile::remove(planted);
    }
}

struct UnsafeTriggerCase {
    const char* name;
    QStringList schema;  // besides the demo table
    const char* refusal;
    const char* untouched;  // a count of what the trigger would have written: 0
};

TEST_F(UntrustedFileTest, shouldRefuseATriggerThatReachesWhatAFileMustNot)
{
    const UnsafeTriggerCase cases[] = {
        {"a full-text index's own code run from the file's trigger (a crafted index can take its reader over)",
         {"CREATE VIRTUAL TABLE notes USING fts5(body)", "CREATE TABLE leak (v)",
          "CREATE TRIGGER t AFTER UPDATE ON CUSTOMER BEGIN INSERT INTO leak SELECT count(*) FROM notes WHERE notes MATCH 'x'; END"},
         "unsafe use of virtual table \"notes\"", "SELECT count(*) FROM leak"},
        {"a write into a full-text index's own storage, which its reader trusts",
         {"CREATE VIRTUAL TABLE notes USING fts5(body)",
          "CREATE TRIGGER t AFTER UPDATE ON CUSTOMER BEGIN INSERT INTO notes_data (id, block) VALUES (424242, x'ffffffff'); END"},
         "table notes_data may not be modified", "SELECT count(*) FROM notes_data WHERE id = 424242"},
        // SQLite itself never lets a file's own SQL load an extension: kept
        // as a guard, since a connection that allowed it would run any code.
        {"an extension loaded from the file's own SQL",
         {"CREATE TABLE leak (v)",
          "CREATE TRIGGER t AFTER UPDATE ON CUSTOMER BEGIN INSERT INTO leak SELECT load_extension('libm.so.6', 'cos'); END"},
         "unsafe use of load_extension()", "SELECT count(*) FROM leak"},
    };
    for (const UnsafeTriggerCase& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFixture db(kRows);
        for (const QString& statement : c.schema)
            db.Execute(statement);
        const auto table = OpenTable(db);

        const QString error = PostError(*table);

        EXPECT_THAT(error.toStdString(), HasSubstr(c.refusal));
        EXPECT_EQ(table->State(), TDataSetState::dsEdit);
        EXPECT_EQ(db.Rows(), kRows);
        EXPECT_EQ(db.Scalar(QString::fromUtf8(c.untouched)).toLongLong(), 0);
    }
}

TEST_F(UntrustedFileTest, shouldKeepTheSchemaTableOutOfReachOfStatements)
{
    DatabaseFixture db(kRows);
    const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
    const std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);

    driver->Execute(QStringLiteral("PRAGMA writable_schema = ON"), {});
    const QString error = ErrorOf([&] {
        driver->Execute(QStringLiteral("UPDATE sqlite_master SET sql = 'CREATE TABLE CUSTOMER (x)' WHERE name = 'CUSTOMER'"),
                        {});
    });

    EXPECT_THAT(error.toStdString(), HasSubstr("table sqlite_master may not be modified"));
    driver->Close();
    EXPECT_EQ(db.Rows(), kRows);
}

// A file's header may name the page cache its readers keep (the persistent
// default_cache_size): a walk through the whole table would then keep every
// page it read, as much memory as the file is large. The connection keeps
// the cache of its own size whatever the file says.
TEST_F(UntrustedFileTest, shouldKeepThePageCacheOfItsOwnSizeWhateverTheFileSays)
{
    DatabaseFixture db(kRows);
    db.Execute(QStringLiteral("PRAGMA default_cache_size = 1000000000"));
    // Some 40 MB of customers.
    db.Execute(QStringLiteral("INSERT INTO CUSTOMER (CustNo, Company, City, Country) "
                              "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                              "SELECT i, 'Company ' || i, printf('%.300c', 'c'), 'Country' FROM n"));
    const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
    const std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);

    qint64 rows = 0;
    for (auto cursor = driver->Query(QStringLiteral("SELECT * FROM CUSTOMER"), {}); cursor->Next();)
        ++rows;

    ASSERT_EQ(rows, 100001 - 10 + 2);
    sqlite3* connection = nullptr;
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QStringLiteral("customer-tree-sqlite-")))
            connection = *static_cast<sqlite3* const*>(QSqlDatabase::database(name, false).driver()->handle().constData());
    }
    ASSERT_NE(connection, nullptr);
    int used = 0;
    int highest = 0;
    sqlite3_db_status(connection, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    EXPECT_LT(used, 8 * 1024 * 1024);
}

// A virtual table runs its module's code on whatever the file keeps for it
// (a full-text index's own tables, crafted, can take its reader over, which
// is why the file's triggers may not touch one). The program's own
// statements on the table would reach that code directly: a customer table
// that is a virtual table is refused, naming it, before anything reads it.
TEST_F(UntrustedFileTest, shouldRefuseACustomerTableThatIsAVirtualTable)
{
    for (const char* module : {"fts5(CustNo, Company, City, Country)", "fts4(CustNo, Company, City, Country)",
                               "rtree(CustNo, Company, City)"}) {
        SCOPED_TRACE(module);
        DatabaseFixtureOptions options;
        options.ddl = QStringLiteral("CREATE VIRTUAL TABLE CUSTOMER USING %1").arg(QLatin1String(module));
        DatabaseFixture db({}, options);

        const QString error = ErrorOf([&] { OpenTable(db); });

        EXPECT_THAT(error.toStdString(), HasSubstr("CUSTOMER"));
        EXPECT_THAT(error.toStdString(), HasSubstr("virtual table"));
    }
}

TEST_F(UntrustedFileTest, shouldOpenEveryConnectionDistrustingTheFile)
{
    // What no statement shows: extension loading through the C interface,
    // which a library the program loads could otherwise use.
    DatabaseFixture db(kRows);
    const auto table = OpenTable(db);
    int connections = 0;
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (!name.startsWith(QStringLiteral("customer-tree-sqlite-")))
            continue;
        ++connections;
        const QVariant handle = QSqlDatabase::database(name, false).driver()->handle();
        sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
        int defensive = -1, trusted = -1, extensions = -1;
        sqlite3_db_config(connection, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
        sqlite3_db_config(connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
        sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, -1, &extensions);
        EXPECT_EQ(defensive, 1) << name.toStdString();
        EXPECT_EQ(trusted, 0) << name.toStdString();
        EXPECT_EQ(extensions, 0) << name.toStdString();
        EXPECT_EQ(sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, -1), SqliteDriver::kLongestValueBytes);
        EXPECT_EQ(sqlite3_limit(connection, SQLITE_LIMIT_VDBE_OP, -1), SqliteDriver::kLongestProgram);
    }
    EXPECT_GE(connections, 1);
}

} // namespace
