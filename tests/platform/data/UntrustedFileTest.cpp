#include "TableTestBase.h"

#include "platform/data/Engine.h"
#include "platform/data/SqliteDriver.h"
#include "platform/data/StatementWait.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <gmock/gmock.h>
#include <sqlite3.h>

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

    static QString ErrorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const EDatabaseError& error) {
            return error.Message();
        }
        return {};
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
    }
    EXPECT_GE(connections, 1);
}

} // namespace
