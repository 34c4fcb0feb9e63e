#include "platform/data/postgres/PostgresConnection.h"

#include "platform/data/postgres/PostgresErrors.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <libpq-fe.h>

PostgresConnection::PostgresConnection() = default;

PostgresConnection::~PostgresConnection()
{
    Close();
}

const QStringList& PostgresConnection::ConnectionKeys()
{
    // libpq's own list, so that every key of the libpq in use is taken and
    // a misspelt one is not mistaken for one.
    static const QStringList keys = [] {
        QStringList all;
        PQconninfoOption* options = PQconndefaults();
        for (const PQconninfoOption* option = options; option && option->keyword; ++option)
            all << QString::fromLatin1(option->keyword);
        PQconninfoFree(options);
        return all;
    }();
    return keys;
}

QString PostgresConnection::ServerOf(PGconn* connection)
{
    const QString host = QString::fromUtf8(PQhost(connection));
    const QString port = QString::fromUtf8(PQport(connection));
    if (host.isEmpty() || host.startsWith(u'/'))
        return QStringLiteral("the local server (socket folder %1, port %2)")
            .arg(host.isEmpty() ? QStringLiteral("default") : host, port);
    return QStringLiteral("server %1 port %2").arg(host, port);
}

void PostgresConnection::Open(const AliasDefinition& alias, const QString& schema)
{
    Close();
    CheckAliasKeys(alias);
    m_definition = alias;
    m_schema = schema;
    Connect(alias);
    try {
        SetUpSession();
    } catch (const EDatabaseError&) {
        Close();
        throw;
    }
    WatchSocket();
}

void PostgresConnection::Close()
{
    StopWatchingSocket();
    m_connector.reset();
    m_settleAhead = {};
    m_broken = false;
    m_abandoned = false;
    m_sinceReconnect.invalidate();
    m_readOnly = false;
    m_inRecovery = false;
    m_serverHistory.clear();
    m_transportWarning.clear();
    if (m_connection) {
        PQfinish(m_connection);
        m_connection = nullptr;
    }
}

bool PostgresConnection::WantsWritableServer() const
{
    const QString attributes = m_definition.options.value(QStringLiteral("target_session_attrs")).trimmed();
    return !m_definition.readOnly && (attributes == u"read-write" || attributes == u"primary");
}

bool PostgresConnection::InTransaction() const
{
    return m_connection && PQtransactionStatus(m_connection) != PQTRANS_IDLE;
}

void PostgresConnection::SetUpSession()
{
    // The path first, by a plain SET that calls nothing by name: until then
    // the role's default path (public, "$user") may hold another role's
    // functions and operators, and an exact match there beats the built-in
    // one. From then on only the catalogue is searched; every table is named
    // with its schema.
    const PostgresResult path = Exec(QStringLiteral("SET search_path = pg_catalog, pg_temp"));
    const PostgresResult messages = Exec(QStringLiteral("SET client_min_messages = warning"));
    const PostgresResult lock = Exec(QStringLiteral("SELECT pg_catalog.set_config('lock_timeout', ?, false)"),
                                     {QStringLiteral("%1ms").arg(m_definition.busyTimeoutMs)});
    if (m_definition.readOnly) {
        const PostgresResult readOnly = Exec(QStringLiteral("SET default_transaction_read_only = on"));
    }
    // The timeline (the first part of the WAL file's name) tells a promoted
    // standby from the server it replaced, even at the same address.
    const PostgresResult session = Exec(
        QStringLiteral("SELECT pg_catalog.current_setting('default_transaction_read_only') = 'on', "
                       "pg_catalog.pg_is_in_recovery(), CASE WHEN pg_catalog.pg_is_in_recovery() "
                       "THEN '' ELSE pg_catalog.substr(pg_catalog.pg_walfile_name("
                       "pg_catalog.pg_current_wal_lsn()), 1, 8) END, "
                       "EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = ?)"),
        {m_schema});
    auto flag = [&](int column) { return PQntuples(session.Get()) > 0 && *PQgetvalue(session.Get(), 0, column) == 't'; };
    if (!flag(3))
        throw EDatabaseError(QStringLiteral("Schema '%1' does not exist in database '%2' on %3")
                                 .arg(m_schema, QString::fromUtf8(PQdb(m_connection)), ServerOf(m_connection)));
    m_inRecovery = flag(1);
    m_readOnly = m_definition.readOnly || flag(0) || m_inRecovery;
    m_serverHistory = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(PQhost(m_connection)),
                                                     QString::fromUtf8(PQport(m_connection)),
                                                     QString::fromUtf8(PQgetvalue(session.Get(), 0, 2)));
    m_transportWarning = TransportWarningOf(m_connection);
}

void PostgresConnection::AfterResults()
{
    if (!m_connection)
        return;
    if (PQstatus(m_connection) == CONNECTION_BAD)
        Lost();
    else
        TakeNotifications();
}

void PostgresConnection::Lost()
{
    m_broken = true;
    // Its number may be given to another file: never looked at again (the
    // notifier goes with the connection; this may run in its own signal).
    if (m_notifier)
        m_notifier->setEnabled(false);
    m_notifierPaused = false;
}

bool PostgresConnection::ConsumeInput()
{
    if (!m_connection)
        return false;
    if (!PQconsumeInput(m_connection)) {
        if (PQstatus(m_connection) == CONNECTION_BAD)
            Lost();
        return false;
    }
    TakeNotifications();
    return true;
}

void PostgresConnection::TakeNotifications()
{
    while (PGnotify* notification = PQnotifies(m_connection)) {
        const int backend = notification->be_pid;
        const QByteArray channel(notification->relname);
        PQfreemem(notification);
        if (m_notificationHook)
            m_notificationHook(backend, channel);
    }
}

void PostgresConnection::SetNotificationHook(NotificationHook hook)
{
    m_notificationHook = std::move(hook);
    if (m_notificationHook)
        WatchSocket();
    else
        StopWatchingSocket();
}

void PostgresConnection::WatchSocket()
{
    // What the server sends between statements is read as it arrives: the
    // program's event loop wakes on the socket. Without an event loop (a
    // tool on the command line) it is read at the next statement or look.
    StopWatchingSocket();
    if (!m_notificationHook || !m_connection || PQstatus(m_connection) != CONNECTION_OK
        || !QAbstractEventDispatcher::instance())
        return;
    const int socket = PQsocket(m_connection);
    if (socket < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    QSocketNotifier* notifier = m_notifier.get();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, notifier] {
        // A statement waited for reads its own answer (the notifier is off
        // meanwhile); a connection that is gone, or that has another socket
        // now, is not looked at again: libpq closed the socket, whose number
        // the system may give to another file.
        if (m_waiting)
            return;
        if (!m_connection || PQsocket(m_connection) != notifier->socket() || !ConsumeInput())
            notifier->setEnabled(false);
    });
}

void PostgresConnection::StopWatchingSocket()
{
    // Before the connection is freed, or given up: its socket is closed then.
    m_notifier.reset();
    m_notifierPaused = false;
}

void PostgresConnection::Replace(PGconn* connection)
{
    StopWatchingSocket();
    KeepOutOfCoreDumpsIfHoldingPassword(connection);
    if (m_connection)
        PQfinish(m_connection);
    m_connection = connection;
}

bool PostgresConnection::Reconnect()
{
    if (!m_connector) {
        if (m_sinceReconnect.isValid() && m_sinceReconnect.elapsed() < kReconnectIntervalMs)
            return false;
        m_sinceReconnect.start();
        // What lived on the lost connection went with it.
        m_settleAhead = {};
        StopWatchingSocket();
        if (m_replaced)
            m_replaced();
        // Made on a thread of its own: a host that does not answer is given
        // its connect_timeout there, then the next host is tried, while the
        // window goes on.
        m_connector = StartConnectingAgain();
    }
    if (!m_connector->IsDone())
        return false;
    PGconn* made = m_connector->Take();
    m_connector.reset();
    if (PQstatus(made) != CONNECTION_OK) {
        PQfinish(made);
        return false;
    }
    Replace(made);
    m_broken = false;
    try {
        SetUpSession();
    } catch (const EDatabaseError&) {
        m_broken = true;
        return false;
    }
    WatchSocket();
    return true;
}
