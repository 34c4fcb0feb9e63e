#include "platform/data/postgres/PostgresConnection.h"

#include "platform/data/PasswordPrompt.h"

#include <QRegularExpression>
#include <libpq-fe.h>
#include <optional>
#ifdef __linux__
#include <sys/prctl.h>
#endif

// The login, with the password it may take, and what a refused one tells
// the user.

namespace {

// How often a mistyped password is asked for before the login fails.
constexpr int kPasswordTries = 3;

// A process that has held a password keeps out of core dumps (and of
// ptrace by other processes of the user) until it ends: the password's
// copies in memory that was freed are not wiped.
void KeepOutOfCoreDumps()
{
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

// libpq holds a password for the connection's life when one was used, or
// when the password file, a service file or PGPASSWORD gave one.
bool HoldsPassword(PGconn* connection)
{
    const char* password = PQpass(connection);
    return PQconnectionUsedPassword(connection) || (password && *password);
}

// The server's refusal of a login, as libpq tells it with the connection's
// verbosity (PostgresConnector): its SQLSTATE and, apart, its words as the
// default verbosity says them. A failure before the server said anything
// (no server there) has no SQLSTATE.
struct Refusal {
    QByteArray state;
    QString said;
};

Refusal RefusalOf(PGconn* connection)
{
    const QString message = QString::fromUtf8(PQerrorMessage(connection));
    // "...failed: FATAL:  28P01: password authentication failed ..." once per
    // host tried: the last host's counts.
    // (A SQLSTATE always holds a digit; the severity before it never does.)
    static const QRegularExpression code(QStringLiteral(R"((:\s+)((?=[A-Z]*[0-9])[0-9A-Z]{5}):\s)"));
    static const QRegularExpression location(QStringLiteral(R"(^LOCATION:.*$)"),
                                             QRegularExpression::MultilineOption);
    Refusal refusal;
    for (const QRegularExpressionMatch& match : code.globalMatch(message))
        refusal.state = match.captured(2).toLatin1();
    QString said = message;
    said.replace(location, QString());
    said.replace(code, QStringLiteral("\\1"));
    refusal.said = said.simplified();
    return refusal;
}

// Invalid authorization: a password refused, a role the server does not
// know or may not log in as.
bool IsAuthorizationState(const QByteArray& state)
{
    return state.startsWith("28");
}

} // namespace

void PostgresConnection::KeepEnvironmentPasswordOutOfCoreDumps()
{
    // The process holds PGPASSWORD from its start, and libpq copies it as
    // soon as a connection starts.
    if (!qEnvironmentVariableIsEmpty("PGPASSWORD"))
        KeepOutOfCoreDumps();
}

void PostgresConnection::KeepOutOfCoreDumpsIfHoldingPassword(PGconn* connection)
{
    if (HoldsPassword(connection))
        KeepOutOfCoreDumps();
}

const QStringList PostgresConnection::kRefusedKeys{QStringLiteral("password"), QStringLiteral("sslpassword"),
                                                   QStringLiteral("client_encoding")};

void PostgresConnection::CheckAliasKeys(const AliasDefinition& alias)
{
    // A secret in a file the user keeps for settings would be read by
    // whoever can read that file, or a copy of it.
    const QStringList keys = alias.options.keys();
    if (keys.contains(u"password"))
        throw EDatabaseError(
            QStringLiteral("Alias '%1' in %2 holds a password: a password is never read from the alias file. "
                           "Remove the line password=; the password comes from the password file (~/.pgpass), "
                           "a service file, PGPASSWORD, or is asked for when connecting")
                .arg(alias.name, alias.definedIn));
    if (keys.contains(u"sslpassword"))
        throw EDatabaseError(
            QStringLiteral("Alias '%1' in %2 holds a password: the password of the client key is never read from the "
                           "alias file. Remove the line sslpassword=; the key's password comes from a service file, "
                           "or the key is kept unencrypted in a file only its user can read")
                .arg(alias.name, alias.definedIn));
    if (keys.contains(u"client_encoding"))
        throw EDatabaseError(QStringLiteral("Alias '%1' in %2 sets client_encoding: the program always talks UTF8 "
                                            "with the server. Remove the line client_encoding=")
                                 .arg(alias.name, alias.definedIn));
}

QString PostgresConnection::TransportWarningOf(PGconn* connection)
{
    // A Unix socket never leaves the machine; TCP without TLS can be read
    // and changed on the way.
    const QString host = QString::fromUtf8(PQhost(connection));
    if (host.isEmpty() || host.startsWith(u'/') || PQsslInUse(connection))
        return {};
    return QStringLiteral("the connection to server %1 port %2 is plain TCP; sslmode=verify-full in the alias makes "
                          "it encrypted to the server it names")
        .arg(host, QString::fromUtf8(PQport(connection)));
}

void PostgresConnection::Connect(const AliasDefinition& alias)
{
    m_keywords.clear();
    m_promptedPassword = false;
    for (const QString& key : ConnectionKeys()) {
        const QString value = alias.options.value(key).trimmed();
        if (!value.isEmpty() && !kRefusedKeys.contains(key))
            m_keywords.emplace_back(key.toUtf8(), value.toUtf8());
    }
    m_keywords.emplace_back("client_encoding", "UTF8");
    m_keywords.emplace_back("fallback_application_name", "customer-tree");
    // A server that went away without closing the connection (a host that
    // died, a network that dropped) is noticed within seconds, not hours;
    // a host that does not answer is given up for the next one as soon.
    const std::pair<const char*, const char*> bounds[] = {
        {"connect_timeout", "10"}, {"keepalives_idle", "10"}, {"keepalives_interval", "3"}, {"keepalives_count", "3"}};
    for (const auto& [key, value] : bounds) {
        if (!alias.options.contains(QString::fromLatin1(key)) && ConnectionKeys().contains(QString::fromLatin1(key)))
            m_keywords.emplace_back(key, value);
    }

    auto connect = [&](QByteArray* password) {
        PostgresConnector::Keywords keywords = m_keywords;
        if (password)
            keywords.emplace_back("password", std::move(*password));
        PostgresConnector connector(std::move(keywords));
        connector.Wait();
        PGconn* made = connector.Take();
        KeepOutOfCoreDumpsIfHoldingPassword(made);
        return made;
    };

    KeepEnvironmentPasswordOutOfCoreDumps();
    PGconn* connection = connect(nullptr);
    bool declined = false;
    // A mistyped password is asked for again, a few times, as a login
    // prompt would; the server's refusal is told in the next prompt.
    const PasswordPrompt& prompt = PasswordPrompts::Current();
    for (int attempt = 0; prompt && attempt < kPasswordTries && PQstatus(connection) != CONNECTION_OK; ++attempt) {
        const bool refused =
            attempt > 0 && PQconnectionUsedPassword(connection) && RefusalOf(connection).state == "28P01";
        if (!PQconnectionNeedsPassword(connection) && !refused)
            break;
        const PasswordRequest request{alias.name, QString::fromUtf8(PQuser(connection)), ServerOf(connection),
                                      QString::fromUtf8(PQdb(connection)), refused};
        // What is typed is in memory from the first key on.
        KeepOutOfCoreDumps();
        std::optional<QString> answer = prompt(request);
        if (!answer) {
            declined = true;
            break;
        }
        QByteArray password = answer->toUtf8();
        answer->fill(QChar(u'\0'));
        PQfinish(connection);
        connection = connect(&password);
        m_promptedPassword = true;
    }
    if (PQstatus(connection) == CONNECTION_OK) {
        m_connection = connection;
        m_promptedPassword = m_promptedPassword && PQconnectionUsedPassword(connection);
        return;
    }
    RefuseLogin(connection, declined);
}

void PostgresConnection::RefuseLogin(PGconn* connection, bool declined) const
{
    // libpq's message names the server and what it said; it never holds the
    // password. What the failure was is the server's SQLSTATE and libpq's
    // own state, never the words, which the server may say in any language.
    const Refusal refusal = RefusalOf(connection);
    const QString user = QString::fromUtf8(PQuser(connection));
    const QString database = QString::fromUtf8(PQdb(connection));
    const QString server = ServerOf(connection);
    const bool needsPassword = PQconnectionNeedsPassword(connection);
    PQfinish(connection);
    const QString start = QStringLiteral("Cannot connect alias '%1' to %2: ").arg(m_definition.name, server);
    if (needsPassword) {
        throw EDatabaseError(start + QStringLiteral("authentication failed: the server wants a password for user '%1' and %2")
                                         .arg(user, declined ? QStringLiteral("none was given")
                                                             : QStringLiteral("neither the password file, a service file "
                                                                              "nor PGPASSWORD gives one")));
    }
    if (IsAuthorizationState(refusal.state))
        throw EDatabaseError(start + QStringLiteral("authentication failed for user '%1' (%2)").arg(user, refusal.said));
    if (refusal.state == "3D000")
        throw EDatabaseError(start + QStringLiteral("the database '%1' does not exist there (%2)").arg(database, refusal.said));
    if (!refusal.state.isEmpty())
        throw EDatabaseError(start + QStringLiteral("the server refused the connection (%1)").arg(refusal.said));
    throw EDatabaseError(start + QStringLiteral("the server is unreachable (%1)").arg(refusal.said));
}

std::unique_ptr<PostgresConnector> PostgresConnection::StartConnectingAgain() const
{
    // With the alias's keys, as the first time: every host of it is tried
    // again from the first. A password the user typed is the one libpq
    // holds for the lost connection; any other comes from where it came
    // from then (the password file, PGPASSWORD), for the host reached.
    PostgresConnector::Keywords keywords = m_keywords;
    if (m_promptedPassword && m_connection) {
        if (const char* password = PQpass(m_connection))
            keywords.emplace_back("password", QByteArray(password));
    }
    return std::make_unique<PostgresConnector>(std::move(keywords));
}
