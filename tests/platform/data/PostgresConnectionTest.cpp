#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"
#include "platform/data/PasswordPrompt.h"
#include "platform/data/StatementWait.h"
#include "platform/data/ChangeFollowing.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

// The server connection's own life: what a refused login tells, and a
// statement given up at its bound is stopped on the server too.

namespace {

QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EDatabaseError& error) {
        return error.Message();
    }
    return {};
}

DatabaseFixtureOptions OnServer()
{
    DatabaseFixtureOptions options;
    options.backend = DatabaseBackend::Postgres;
    return options;
}

// The alias's lines with key= set to value.
QByteArray AliasWith(const DatabaseFixture& db, const QString& key, const QString& value)
{
    QStringList lines{QStringLiteral("[DBDEMOS]")};
    for (const QString& line : db.AliasLines()) {
        if (!line.startsWith(key + u'='))
            lines << line;
    }
    lines << key + u'=' + value;
    return (lines.join(u'\n') + u'\n').toUtf8();
}

std::unique_ptr<DatabaseDriver> OpenDriver(const DatabaseFixture& db)
{
    const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
    auto driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    return driver;
}

class PostgresConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres); }
};

// What went wrong is the server's SQLSTATE and libpq's own state, not its
// words: a database whose name reads like a refused login is still a missing
// database.
TEST_F(PostgresConnectionTest, shouldWordARefusedLoginByWhatTheServerAndLibpqSay)
{
    DatabaseFixture db({{1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")}}, OnServer());
    const QString role = db.MakeRole(QStringLiteral("pw"));
    // Members of password_users must give a password (scripts/pg-sandbox).
    db.Execute(QStringLiteral("ALTER ROLE %1 PASSWORD 'Right-7q'; GRANT password_users TO %1").arg(role));
    const QString nobody = QStringLiteral("nobody_") + db.Schema();
    PasswordPrompts::Install({});
    const ScopedEnvironment passFile("PGPASSFILE", QFile::encodeName(QDir(db.Folder()).filePath(QStringLiteral("none"))));

    const struct {
        const char* name;
        QString key;
        QString value;
        std::optional<QByteArray> password;  // PGPASSWORD
        QString wording;
    } cases[] = {
        {"a wrong password", QStringLiteral("user"), role, QByteArray("Wrong-1x"),
         QStringLiteral("authentication failed for user '%1' (").arg(role)},
        {"no password given", QStringLiteral("user"), role, std::nullopt,
         QStringLiteral("authentication failed: the server wants a password for user '%1' and neither").arg(role)},
        {"an unknown role", QStringLiteral("user"), nobody, std::nullopt,
         QStringLiteral("authentication failed for user '%1' (").arg(nobody)},
        {"an unknown database", QStringLiteral("dbname"), QStringLiteral("nosuch_db"), std::nullopt,
         QStringLiteral("the database 'nosuch_db' does not exist there (")},
        {"an unknown database named like a role", QStringLiteral("dbname"), QStringLiteral("role \"x"), std::nullopt,
         QStringLiteral("the database 'role \"x' does not exist there (")},
        {"an unknown database named like a refusal", QStringLiteral("dbname"), QStringLiteral("authentication failed"),
         std::nullopt, QStringLiteral("the database 'authentication failed' does not exist there (")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.WriteAliasesText(AliasWith(db, c.key, c.value));
        const ScopedEnvironment password("PGPASSWORD", c.password);

        const QString message = ErrorOf([&] { OpenDriver(db); });

        EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot connect alias 'DBDEMOS' to the local server")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(c.wording)) << message.toStdString();
        // The server's words come along, without the codes libpq adds for us.
        EXPECT_FALSE(message.contains(QStringLiteral("LOCATION"))) << message.toStdString();
    }
}

// A statement still running at its bound is cancelled on the server before
// the connection is given up: it does not go on there holding its locks and
// its backend. The connection made again takes statements.
TEST_F(PostgresConnectionTest, shouldCancelOnTheServerAStatementThatPassesItsBound)
{
    DatabaseFixture db({{1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")}}, OnServer());
    const QString name = QStringLiteral("cancel-") + db.Schema();
    db.WriteAliases({QStringLiteral("application_name=") + name});
    auto driver = OpenDriver(db);
    // The watch is what makes a lost connection again.
    driver->Following()->WatchTable(QStringLiteral("customer"), false);
    struct Bound {
        int previous = StatementWait::SetBoundMs(300);
        ~Bound() { StatementWait::SetBoundMs(previous); }
    } bound;

    const QString error = ErrorOf([&] { driver->QueryFew(QStringLiteral("SELECT pg_catalog.pg_sleep(600)"), {}); });

    EXPECT_TRUE(error.contains(QStringLiteral("connection to the database server was lost"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("did not answer for 0.3 seconds"))) << error.toStdString();
    auto sleeping = [&] {
        return db.Scalar(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE application_name = ? "
                                        "AND state = 'active' AND query LIKE '%pg_sleep(600)%'"),
                         {name})
            .toInt();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return sleeping() == 0; }, 20000)) << "the statement still runs on the server";

    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorOf([&] { driver->Following()->DataVersion(); }).isEmpty(); }, 20000))
        << "never connected again";
    auto one = driver->QueryFew(QStringLiteral("SELECT count(*) FROM %1").arg(driver->QuoteTable(QStringLiteral("customer"))), {});
    ASSERT_TRUE(one->Next());
    EXPECT_EQ(one->Value(0).toInt(), 1);
}

} // namespace
