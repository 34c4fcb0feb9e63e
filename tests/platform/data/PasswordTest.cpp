/*
 * Logs in to PostgreSQL as a role made for the test, whose password is known only here, and checks
 * where the connection gets that password. SetUp creates the role and rewrites the alias file to
 * use it, and TearDown drops it again. OpenWith arranges libpq's own sources for one attempt and
 * returns the error text. The tests install a prompt first, so they can tell whether and how often
 * it was asked.
 */
#include "TableTestBase.h"

#include "platform/data/PasswordPrompt.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>

// A server that wants a password: it comes from libpq's password file or
// the environment, else from the prompt the program installed; it is never
// read from the alias file and never appears in a message.

namespace {

const QString kPassword = QStringLiteral("Pw-7f#Zq9");

class Password : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        // A skipped base set-up leaves db null. TearDown still runs then, which is why it tests
        // the pointer.
        if (IsSkipped())
            return;
        db = std::make_unique<DatabaseFixture>(
            QList<CustomerRow>{{1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")}}, Options());
        // Roles belong to the whole server and not to a schema, so the name is built from this
        // fixture's schema to keep it apart from others.
        role = db->Schema() + QStringLiteral("_pw");
        // Members of password_users must give a password (scripts/pg-sandbox).
        db->Execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE password_users; "
                                   "GRANT USAGE ON SCHEMA %3 TO %1; GRANT ALL ON %3.customer TO %1")
                        .arg(role, kPassword, db->Schema()));
        QStringList lines{QStringLiteral("[DBDEMOS]")};
        // Only the user line is exchanged; the other settings of the alias are carried over as
        // they are.
        for (const QString& line : db->AliasLines())
            lines << (line.startsWith(QStringLiteral("user=")) ? QStringLiteral("user=") + role : line);
        db->WriteAliasesText((lines.join(u'\n') + u'\n').toUtf8());
        passFile = QDir(db->Folder()).filePath(QStringLiteral("pgpass"));
    }

    void TearDown() override
    {
        // The prompts capture local variables of a test by reference, so none may stay installed
        // after the test has ended.
        PasswordPrompts::Install({});
        // DROP OWNED comes first because it takes back the grants; PostgreSQL refuses to drop a
        // role that still holds privileges.
        if (db)
            db->Execute(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
    }

    // Opens Table1 with libpq's password sources as given; returns the error, "" when it opened.
    QString OpenWith(const QByteArray* passwordFile, const QByteArray* environment)
    {
        QByteArray fileName = QFile::encodeName(passFile);
        if (passwordFile) {
            QFile file(passFile);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(*passwordFile);
            file.close();
            // libpq ignores a password file that the group or others can access.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        } else {
            // An earlier call in the same test may have left the file behind.
            QFile::remove(passFile);
        }
        // Set even when the file does not exist. Otherwise libpq would turn to the password file
        // in the home directory of whoever runs the tests. PGPASSWORD is cleared below for the
        // same reason.
        ScopedEnvironment scoped("PGPASSFILE", fileName);
        if (environment)
            scoped.Set("PGPASSWORD", *environment);
        else
            scoped.Unset("PGPASSWORD");
        return ErrorOf([&] {
            auto table = OpenTable(*db);
            EXPECT_EQ(table->FieldByName(QStringLiteral("Company"))->AsString(), QStringLiteral("Alpha"));
        });
    }

    std::unique_ptr<DatabaseFixture> db;
    QString role;
    QString passFile;
};

TEST_P(Password, shouldTakeThePasswordFromLibpqsOwnSourcesWithoutAsking)
{
    int asked = 0;
    // Counts the calls and declines, so a wrongly asked prompt cannot help the table open.
    PasswordPrompts::Install([&](const PasswordRequest&) {
        ++asked;
        return std::optional<QString>();
    });
    // The fields are host, port, database, user and password, and a star matches anything. A colon
    // or backslash in the password would have to be escaped here.
    const QByteArray line = QStringLiteral("*:*:*:%1:%2\n").arg(role, kPassword).toUtf8();
    const QByteArray password = kPassword.toUtf8();

    EXPECT_EQ(OpenWith(&line, nullptr), QString()) << "password file";
    EXPECT_EQ(OpenWith(nullptr, &password), QString()) << "PGPASSWORD";
    EXPECT_EQ(asked, 0);
}

TEST_P(Password, shouldAskWhenNothingGivesThePasswordAndNeverShowIt)
{
    const QString wrong = QStringLiteral("not-it-Xq1");
    // Three attempts are the limit: the second case succeeds on the last of them and the third
    // case uses them up. Declining after a wrong password must report the failed login, not a
    // missing password.
    const struct {
        const char* name;
        bool prompt;                               // a prompt is installed
        QList<std::optional<QString>> answers;     // one per time it is asked
        const char* message;                       // "" when the table opens
    } cases[] = {
        {"the right password typed", true, {kPassword}, ""},
        {"a wrong password, then the right one", true, {wrong, wrong, kPassword}, ""},
        {"a wrong password three times", true, {wrong, wrong, wrong}, "authentication failed for user '%1'"},
        {"a wrong password, then declined", true, {wrong, std::nullopt}, "authentication failed for user '%1'"},
        {"the prompt declined", true, {std::nullopt},
         "authentication failed: the server wants a password for user '%1' and none was given"},
        {"no prompt at all", false, {}, "authentication failed: the server wants a password for user '%1' and neither the password file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<PasswordRequest> requests;
        if (c.prompt) {
            PasswordPrompts::Install([&](const PasswordRequest& request) {
                requests << request;
                // Declines once the listed answers run out, so one question too many shows up in
                // the count below instead of reading past the list.
                return requests.size() <= c.answers.size() ? c.answers[requests.size() - 1] : std::optional<QString>();
            });
        } else {
            PasswordPrompts::Install({});
        }

        const QString message = OpenWith(nullptr, nullptr);

        if (*c.message == 0) {
            EXPECT_EQ(message, QString());
        } else {
            EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: Cannot connect alias 'DBDEMOS' to the local server")))
                << message.toStdString();
            // The expected text names the role, which differs from run to run and is therefore
            // filled in here.
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.message).arg(role))) << message.toStdString();
        }
        EXPECT_FALSE(message.contains(kPassword));
        EXPECT_FALSE(message.contains(wrong));
        ASSERT_EQ(requests.size(), c.answers.size()) << "asked once per answer, at most three times";
        for (qsizetype i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].alias, QStringLiteral("DBDEMOS"));
            EXPECT_EQ(requests[i].user, role);
            EXPECT_EQ(requests[i].database, DatabaseFixture::PostgresConnection().value(QStringLiteral("dbname")));
            // False for the first request of an opening and true for each later one.
            EXPECT_EQ(requests[i].refused, i > 0) << "the prompt after a refused password says so";
        }
    }
    // Nothing the project writes holds it.
    QFile aliases(db->AliasesPath());
    ASSERT_TRUE(aliases.open(QIODevice::ReadOnly));
    EXPECT_FALSE(aliases.readAll().contains(kPassword.toUtf8()));
}

// Only the server backend, since an SQLite file has no login.
INSTANTIATE_TEST_SUITE_P(Backends, Password, ::testing::Values(DatabaseBackend::Postgres), BackendName);

} // namespace
