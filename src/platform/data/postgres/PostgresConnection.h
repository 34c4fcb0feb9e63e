#pragma once

#include "platform/data/AliasDefinition.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresConnector.h"
#include "platform/data/postgres/PostgresResult.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>

class QSocketNotifier;
class StatementWait;

// One connection to a PostgreSQL server and its whole life: the login (with
// the password it may take, its refusal told from the server's SQLSTATE and
// libpq's own state), the session's settings, the wait for an answer within a
// bound (a statement past it is cancelled on the server, then the connection
// is given up), making a lost connection again without waiting for it, and
// what the server is (its identity and history). While a statement keeps it
// waiting it reaches the program only through the statements' wait hook
// (StatementWait). Statements, walks and transactions are the driver's;
// following a table is the watch's, on this same connection.
class PostgresConnection {
public:
    PostgresConnection();
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // The libpq connection keys an alias may hold, besides driver=, readonly=,
    // schema= and busytimeout=.
    static const QStringList& ConnectionKeys();
    // Makes the process non-dumpable when PGPASSWORD is set: it holds the
    // password from its start (the program calls this first thing).
    static void KeepEnvironmentPasswordOutOfCoreDumps();
    // The server as the user would recognise it: host (or socket folder) and port.
    static QString ServerOf(PGconn* connection);

    // Logs in with the alias's keys and sets the session up; raises what
    // went wrong, worded for the user.
    void Open(const AliasDefinition& alias, const QString& schema);
    void Close();
    // The libpq connection, null when closed; a connection made again
    // replaces it (never keep it across a statement).
    PGconn* Handle() const { return m_connection; }
    QString Schema() const { return m_schema; }

    // What the session found the server to be.
    bool IsReadOnly() const { return m_readOnly; }
    // A standby replaying another's changes (a hot standby).
    bool InRecovery() const { return m_inRecovery; }
    // Which server, and which history of it: a standby promoted in its place
    // has another history.
    QString ServerHistory() const { return m_serverHistory; }
    QString TransportWarning() const { return m_transportWarning; }
    // The alias asks for a server that takes writes (target_session_attrs).
    bool WantsWritableServer() const;
    // The server has a transaction of this session open.
    bool InTransaction() const;

    // --- answers (PostgresConnectionWait.cpp)
    // Until the next result can be taken without blocking. A statement still
    // unanswered after boundMs (0: the bound in force, StatementWait) is
    // cancelled on the server and the connection given up (Abandoned()).
    void Await(int boundMs = 0);
    // As Await, raising a lost connection when the answer was given up.
    void AwaitServer(int boundMs = 0);
    // A statement is waiting for its answer (the window meanwhile repaints).
    bool IsWaiting() const { return m_waiting; }
    // Whether the answer to what was sent since BeginRound was given up.
    void BeginRound() { m_abandoned = false; }
    bool Abandoned() const { return m_abandoned; }
    // The error of a failed answer (nullptr: the connection's own): a lost
    // connection says so, and how long it was waited for when its answer was
    // given up; a server turned read-only under a session that wants one
    // taking writes makes the connection unfit.
    EDatabaseError AnswerError(const PGresult* result);
    // The answer to the statement sent last: its last result, or its error
    // raised.
    PostgresResult TakeAnswer();
    // One statement with '?' parameters, on its own round trip (in whatever
    // transaction the session has open; a BEGIN the driver has not sent yet
    // is not sent with it); its last result, or its error raised. Refused
    // while the connection is lost or a statement is waited for.
    PostgresResult Exec(const QString& sql, const QVariantList& params = {});
    // A statement whose outcome changes nothing for the caller, within the
    // same bound as any other; nothing when the connection is not fit.
    void RunIgnoringResult(const char* sql);
    // After the results of a round trip: a connection found gone is marked
    // broken, notifications that came with the results are handed on.
    void AfterResults();

    // An answer asked for ahead (a walk's next batch): whatever else is sent
    // first takes it and hands it to settle; at most one is on its way.
    using Settle = std::function<void(PostgresResult batch, const EDatabaseError* error)>;
    bool SendAhead(const QByteArray& sql, Settle settle);
    // The answer ahead for the caller itself, raising its error.
    PostgresResult TakeAnswerAhead();
    // Hands the answer ahead, if any, to its settle.
    void SettleAnswerAhead();

    // --- lost and made again
    // The connection was lost (or is unfit) and is not yet made again.
    bool IsBroken() const { return m_broken || m_connector; }
    // Up but unfit (its server turned read-only): made again as a lost one.
    void Abandon() { m_broken = true; }
    // One step of making a lost connection again, never waiting: true once
    // a new one is up with its session set (it replaces the lost one, which
    // is freed). Tried at most every kReconnectIntervalMs.
    static constexpr int kReconnectIntervalMs = 1000;
    bool Reconnect();
    // Called when the connection is given up for a new one: what lived on
    // it (transactions, walks) is gone.
    void OnReplaced(std::function<void()> replaced) { m_replaced = std::move(replaced); }

    // --- notifications (PostgresConnection.cpp)
    // Each notification the server sends, as it is read: with the results
    // of a statement, and between statements as soon as it arrives on the
    // socket (the program's event loop wakes for it). Empty: none wanted.
    using NotificationHook = std::function<void(int backend, const QByteArray& channel)>;
    void SetNotificationHook(NotificationHook hook);
    // Reads what the server sent meanwhile, without waiting; false when the
    // connection turned out lost.
    bool ConsumeInput();

private:
    // PostgresConnectionLogin.cpp
    static const QStringList kRefusedKeys;
    static void CheckAliasKeys(const AliasDefinition& alias);
    static QString TransportWarningOf(PGconn* connection);
    void Connect(const AliasDefinition& alias);
    [[noreturn]] void RefuseLogin(PGconn* connection, bool declined) const;
    static void KeepOutOfCoreDumpsIfHoldingPassword(PGconn* connection);
    std::unique_ptr<PostgresConnector> StartConnectingAgain() const;
    // PostgresConnection.cpp
    void SetUpSession();
    void Replace(PGconn* connection);
    void Forget();
    void TakeNotifications();
    void WatchSocket();
    void StopWatchingSocket();
    // The connection turned out lost: libpq has closed its socket.
    void Lost();
    // PostgresConnectionWait.cpp
    void Cancel(StatementWait& waited);
    void PauseSocketWatch();
    void ResumeSocketWatch();

    PGconn* m_connection = nullptr;
    // The keys the connection was made with (never a password), and whether
    // the user typed the one it took.
    PostgresConnector::Keywords m_keywords;
    bool m_promptedPassword = false;
    AliasDefinition m_definition;
    QString m_schema;
    bool m_readOnly = false;
    bool m_inRecovery = false;
    QString m_serverHistory;
    QString m_transportWarning;

    bool m_waiting = false;
    bool m_abandoned = false;  // the last answer was given up
    int m_abandonedAfterMs = 0;
    Settle m_settleAhead;  // an answer asked for ahead is on its way

    bool m_broken = false;
    std::unique_ptr<PostgresConnector> m_connector;  // the connection being made again
    QElapsedTimer m_sinceReconnect;
    std::function<void()> m_replaced;

    NotificationHook m_notificationHook;
    std::unique_ptr<QSocketNotifier> m_notifier;  // on the socket of m_connection only
    bool m_notifierPaused = false;                 // off while a wait runs the window's events
};
