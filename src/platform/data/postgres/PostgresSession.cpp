#include "platform/data/postgres/PostgresDriver.h"

#include "platform/data/PasswordPrompt.h"
#include "platform/data/postgres/PostgresConnector.h"

#include <libpq-fe.h>
#include <optional>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

// The session's life on the server: the login, with the password it may
// take, and the settings every new connection starts with.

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

} // namespace

void PostgresDriver::KeepEnvironmentPasswordOutOfCoreDumps()
{
    // The process holds PGPASSWORD from its start, and libpq copies it as
    // soon as a connection starts.
    if (!qEnvironmentVariableIsEmpty("PGPASSWORD"))
        KeepOutOfCoreDumps();
}

const QStringList PostgresDriver::kRefusedKeys{QStringLiteral("password"), QStringLiteral("sslpassword"),
                                               QStringLiteral("client_encoding")};

void PostgresDriver::CheckAliasKeys(const AliasDefinition& alias)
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

QString PostgresDriver::TransportWarningOf(PGconn* connection)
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

void PostgresDriver::SetUpSession()
{
    // The path first, by a plain SET that calls nothing by name: until then
    // the role's default path (public, "$user") may hold another role's
    // functions and operators, and an exact match there beats the built-in
    // one. From then on only the catalogue is searched; every table is named
    // with its schema.
    Set("SET search_path = pg_catalog, pg_temp");
    Set("SET client_min_messages = warning");
    Set("SELECT pg_catalog.set_config('lock_timeout', ?, false)", {QStringLiteral("%1ms").arg(m_definition.busyTimeoutMs)});
    if (m_definition.readOnly)
        Set("SET default_transaction_read_only = on");
    // The timeline (the first part of the WAL file's name) tells a promoted
    // standby from the server it replaced, even at the same address.
    auto session = QueryFew(QStringLiteral("SELECT pg_catalog.current_setting('default_transaction_read_only') = 'on', "
                                           "pg_catalog.pg_is_in_recovery(), CASE WHEN pg_catalog.pg_is_in_recovery() "
                                           "THEN '' ELSE pg_catalog.substr(pg_catalog.pg_walfile_name("
                                           "pg_catalog.pg_current_wal_lsn()), 1, 8) END, "
                                           "EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = ?)"),
                            {m_schema});
    session->Next();
    if (!session->Value(3).toBool())
        throw EDatabaseError(QStringLiteral("Schema '%1' does not exist in database '%2' on %3")
                                 .arg(m_schema, QString::fromUtf8(PQdb(m_connection)), ServerOf(m_connection)));
    m_inRecovery = session->Value(1).toBool();
    m_readOnly = m_definition.readOnly || session->Value(0).toBool() || m_inRecovery;
    m_serverHistory = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(PQhost(m_connection)),
                                                     QString::fromUtf8(PQport(m_connection)), session->Value(2).toString());
    m_transportWarning = TransportWarningOf(m_connection);
}

void PostgresDriver::Connect(const AliasDefinition& alias)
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
        if (HoldsPassword(made))
            KeepOutOfCoreDumps();
        return made;
    };

    KeepEnvironmentPasswordOutOfCoreDumps();
    PGconn* connection = connect(nullptr);
    bool declined = false;
    // A mistyped password is asked for again, a few times, as a login
    // prompt would; the server's refusal is told in the next prompt.
    const PasswordPrompt& prompt = PasswordPrompts::Current();
    for (int attempt = 0; prompt && attempt < kPasswordTries && PQstatus(connection) != CONNECTION_OK; ++attempt) {
        const bool refused = attempt > 0 && PQconnectionUsedPassword(connection)
            && OneLine(PQerrorMessage(connection)).contains(QStringLiteral("authentication failed"));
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

    // libpq's message names the server and what it said; it never holds the password.
    const QString said = OneLine(PQerrorMessage(connection));
    const QString user = QString::fromUtf8(PQuser(connection));
    const QString database = QString::fromUtf8(PQdb(connection));
    const QString server = ServerOf(connection);
    const bool needsPassword = PQconnectionNeedsPassword(connection);
    PQfinish(connection);
    const QString start = QStringLiteral("Cannot connect alias '%1' to %2: ").arg(alias.name, server);
    if (needsPassword) {
        throw EDatabaseError(start + QStringLiteral("authentication failed: the server wants a password for user '%1' and %2")
                                         .arg(user, declined ? QStringLiteral("none was given")
                                                             : QStringLiteral("neither the password file, a service file "
                                                                              "nor PGPASSWORD gives one")));
    }
    if (said.contains(QStringLiteral("authentication failed")) || said.contains(QStringLiteral("role \""))) {
        throw EDatabaseError(start + QStringLiteral("authentication failed for user '%1' (%2)").arg(user, said));
    }
    if (said.contains(QStringLiteral("database \"")) && said.contains(QStringLiteral("does not exist"))) {
        throw EDatabaseError(start + QStringLiteral("the database '%1' does not exist there (%2)").arg(database, said));
    }
    throw EDatabaseError(start + QStringLiteral("the server is unreachable (%1)").arg(said));
}


std::unique_ptr<PostgresConnector> PostgresDriver::StartConnectingAgain() const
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

void PostgresDriver::TakeConnection(PGconn* connection)
{
    if (HoldsPassword(connection))
        KeepOutOfCoreDumps();
    if (m_connection)
        PQfinish(m_connection);
    m_connection = connection;
}
