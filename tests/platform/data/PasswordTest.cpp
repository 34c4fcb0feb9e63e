#include "TableTestBase.h"

#include "platform/data/PasswordPrompt.h"
#include "support/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
        if (IsSkipped())
            return;
        db = std::make_unique<DatabaseFixture>(
            QList<CustomerRow>{{1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")}}, Options());
        role = db->Schema() + QStringLiteral("_pw");
        // Members of password_users must give a password (scripts/pg-sandbox).
        db->Execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE password_users; "
                                   "GRANT USAGE ON SCHEMA %3 TO %1; GRANT ALL ON %3.customer TO %1")
                        .arg(role, kPassword, db->Schema()));
        db->WriteAliasesAs(role);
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

// A connection made on a thread of its own (the find's) opens no prompt:
// the program's prompt is a dialog, which only the window's thread may
// make; that connection is refused for want of a password instead.
TEST_P(Password, shouldAskOnlyOnTheProgramsOwnThread)
{
    std::atomic<int> askedElsewhere = 0;
    PasswordPrompts::Install([&](const PasswordRequest&) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++askedElsewhere;
        return std::optional<QString>(kPassword);
    });
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    QString message;
    std::thread apart([&] { message = OpenWith(nullptr, nullptr); });
    apart.join();
    EXPECT_EQ(askedElsewhere, 0);
    EXPECT_TRUE(message.contains(QStringLiteral("the server wants a password for user '%1'").arg(role))) << message.toStdString();
    EXPECT_EQ(OpenWith(nullptr, nullptr), QString()) << "asked, and answered, on the program's own thread";
}

// A secret in the alias file is refused before anything is sent, and the
// message never repeats it.
TEST_P(Password, shouldRefuseAPasswordOrAKeysPasswordInTheAliasFile)
{
    for (const char* key : {"password", "sslpassword"}) {
        SCOPED_TRACE(key);
        QStringList lines{QStringLiteral("[DBDEMOS]")};
        lines << db->AliasLines() << QStringLiteral("%1=%2").arg(QString::fromLatin1(key), kPassword);
        db->WriteAliasesText((lines.join(u'\n') + u'\n').toUtf8());

        const QString message = ErrorOf([&] { OpenTable(*db); });

        EXPECT_TRUE(message.contains(QStringLiteral("Alias 'DBDEMOS' in %1 holds a password").arg(db->AliasesPath())))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Remove the line %1=").arg(QString::fromLatin1(key))))
            << message.toStdString();
        EXPECT_FALSE(message.contains(kPassword)) << message.toStdString();
    }
}

// Only the server backend, since an SQLite file has no login.
INSTANTIATE_TEST_SUITE_P(Backends, Password, ::testing::Values(DatabaseBackend::Postgres), BackendName);

// While the program holds a password, wherever it came from, a core dump of
// it (or another process of the user attaching to it) would show it: the
// process is made non-dumpable. A login without one leaves it as it was.
// One process per case: the flag stays for the process's life.
enum class Source { Prompt, PasswordFile, ServiceFile, None };

struct DumpCase {
    const char* name;
    Source source;
};

void PrintTo(const DumpCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasswordCoreDump : public ::testing::TestWithParam<DumpCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres); }
};

TEST_P(PasswordCoreDump, shouldKeepAProcessThatHoldsAPasswordOutOfCoreDumps)
{
    DatabaseFixtureOptions options;
    options.backend = DatabaseBackend::Postgres;
    DatabaseFixture db({{1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")}}, options);
    const QString role = db.Schema() + QStringLiteral("_pw");
    db.Execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE password_users; "
                              "GRANT USAGE ON SCHEMA %3 TO %1; GRANT ALL ON %3.customer TO %1")
                   .arg(role, kPassword, db.Schema()));
    struct DropRole {
        const DatabaseFixture& db;
        QString role;
        ~DropRole()
        {
            PasswordPrompts::Install({});
            db.Execute(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
        }
    } dropRole{db, role};
    const Source source = GetParam().source;
    const QDir folder(db.Folder());
    ScopedEnvironment environment("PGPASSWORD", std::nullopt);
    environment.Set("PGPASSFILE", QFile::encodeName(folder.filePath(QStringLiteral("pgpass"))));
    environment.Set("PGSERVICEFILE", QFile::encodeName(folder.filePath(QStringLiteral("services"))));
    auto write = [&](const QString& name, const QString& text) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    };
    QStringList lines{QStringLiteral("[DBDEMOS]")};
    const QMap<QString, QString> server = DatabaseFixture::PostgresConnection();
    if (source == Source::ServiceFile) {
        write(QStringLiteral("services"), QStringLiteral("[customers]\nhost=%1\nport=%2\ndbname=%3\nuser=%4\npassword=%5\n")
                                              .arg(server.value(QStringLiteral("host")), server.value(QStringLiteral("port")),
                                                   server.value(QStringLiteral("dbname")), role, kPassword));
        lines << QStringLiteral("driver=postgres") << QStringLiteral("service=customers")
              << QStringLiteral("schema=%1").arg(db.Schema());
    } else {
        for (const QString& line : db.AliasLines()) {
            const bool asRole = source != Source::None && line.startsWith(QStringLiteral("user="));
            lines << (asRole ? QStringLiteral("user=") + role : line);
        }
    }
    db.WriteAliasesText((lines.join(u'\n') + u'\n').toUtf8());
    if (source == Source::PasswordFile)
        write(QStringLiteral("pgpass"), QStringLiteral("*:*:*:%1:%2\n").arg(role, kPassword));
    if (source == Source::Prompt)
        PasswordPrompts::Install([](const PasswordRequest&) { return std::optional<QString>(kPassword); });
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1) << "dumpable before the login";

    TTable table;
    table.SetDatabaseName(db.Alias());
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.Open();

    EXPECT_EQ(table.FieldByName(QStringLiteral("Company"))->AsString(), QStringLiteral("Alpha"));
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), source == Source::None ? 1 : 0);
}

const DumpCase kDumpCases[] = {
    {"typed at the prompt", Source::Prompt},
    {"from the password file", Source::PasswordFile},
    {"from a service file", Source::ServiceFile},
    {"no password at all", Source::None},
};

std::string DumpCaseName(const ::testing::TestParamInfo<DumpCase>& info)
{
    const char* const names[] = {"Prompt", "PasswordFile", "ServiceFile", "NoPassword"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Sources, PasswordCoreDump, ::testing::ValuesIn(kDumpCases), DumpCaseName);

// libpq takes PGPASSWORD into its own memory as soon as it starts to
// connect, well before the login ends (a server slow to answer, a host that
// never does): the process is out of core dumps from then on, not only once
// the login is over. A listener of the test's own stands for the server: it
// looks at the process when libpq's first bytes arrive, then hangs up.
TEST(PasswordCoreDumpWhileConnecting, shouldKeepAPasswordFromTheEnvironmentOutOfCoreDumpsFromTheStart)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<int> dumpableWhileConnecting{-1};
    std::thread server([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        char first = 0;
        if (::read(connection, &first, 1) == 1)
            dumpableWhileConnecting = ::prctl(PR_GET_DUMPABLE);
        ::close(connection);
    });
    ScopedEnvironment environment("PGPASSWORD", kPassword.toUtf8());
    DatabaseFixture aliases;
    aliases.WriteAliasesText(QStringLiteral("[DBDEMOS]\ndriver=postgres\nhost=127.0.0.1\nport=%1\ndbname=customers\n"
                                            "user=clerk\nsslmode=disable\ngssencmode=disable\n")
                                 .arg(ntohs(address.sin_port))
                                 .toUtf8());
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1) << "dumpable before the login";

    TTable table;
    table.SetDatabaseName(QStringLiteral("DBDEMOS"));
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    EXPECT_ANY_THROW(table.Open());
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);

    EXPECT_EQ(dumpableWhileConnecting.load(), 0);
}

} // namespace
