#pragma once

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresConnector.h"
#include "platform/data/postgres/PostgresCursor.h"
#include "platform/data/postgres/PostgresResult.h"
#include "platform/data/postgres/PostgresWatch.h"
#include "platform/data/StatementWait.h"

#include <QHash>
#include <QString>

// A PostgreSQL server through libpq. A walk reads a server-side cursor in
// batches, inside a read transaction the driver opens for it and ends when
// the last walk is closed; a long walk asks for its next batch ahead, and
// whatever else is sent first takes that answer for it (SettlePrefetch); look-ups and writes are one round trip each, and
// the BEGIN of a write travels with its first statement (libpq's pipeline).
//
// Names: the server folds unquoted names to lower case and the driver quotes
// every name, so the catalogue's own spelling is used; tables are found
// without regard to case. The alias's schema= (default public) is the only
// schema searched. Following a table is PostgresWatch's; the login and the
// session's settings are in PostgresSession.cpp.
class PostgresDriver : public DatabaseDriver, private PostgresCursor::Source {
public:
    // A statement whose answer has not come by then is given up, and the
    // connection with it (a server that hangs, a network that dropped).
    static constexpr int kAnswerWaitMs = StatementWait::kBoundMs;

    PostgresDriver();
    ~PostgresDriver() override;
    PostgresDriver(const PostgresDriver&) = delete;
    PostgresDriver& operator=(const PostgresDriver&) = delete;

    void Open(const AliasDefinition& alias) override;
    void Close() override;
    bool IsReadOnly() const override { return m_readOnly; }
    bool IsTableReadOnly(const QString& table) override;
    QString TransportWarning() const override { return m_transportWarning; }

    QStringList TableNames() override;
    QList<ColumnInfo> Columns(const QString& table) override;
    QList<QStringList> UniqueKeys(const QString& table) override;
    QString ImplicitRowKey(const QList<ColumnInfo>& columns) const override;

    QString QuoteIdentifier(const QString& name) const override { return QuoteName(name); }
    QString QuoteTable(const QString& table) const override;
    static QString QuoteName(const QString& name);
    // Makes the process non-dumpable when PGPASSWORD is set: it holds the
    // password from its start (the program calls this first thing).
    static void KeepEnvironmentPasswordOutOfCoreDumps();
    QString OrderTerm(const QString& quotedColumn, bool descending) const override;
    QString SameValueTerm(const QString& quotedColumn) const override;
    QString IndexedSameValueTerm(const QString& quotedColumn) const override;
    bool HasIndexLeadingWith(const QString& table, const QStringList& columns) override;
    QString InsertCommand() const override { return QStringLiteral("INSERT"); }
    QString UpdateCommand() const override { return QStringLiteral("UPDATE"); }

    std::unique_ptr<RecordCursor> Query(const QString& sql, const QVariantList& params) override;
    std::unique_ptr<RecordCursor> QueryFew(const QString& sql, const QVariantList& params) override;
    // Each transaction reads its own snapshot: a walk stops no writer.
    bool WalksHoldOffWriters() const override { return false; }
    // The planner's figure (pg_class.reltuples), once the table has been
    // analysed.
    std::optional<qint64> EstimatedRowCount(const QString& quotedTable) override;
    qint64 Execute(const QString& sql, const QVariantList& params) override;
    QVariant LastInsertKey() override { return {}; }

    std::unique_ptr<BulkInsert> BeginBulkInsert(const QString& table, const QStringList& columns) override;

    void BeginWrite() override;
    void Commit() override;
    void Rollback() override;

    ChangeFollowing* Following() override { return &m_following; }
    std::unique_ptr<FindIndexSchema> FindIndex(const FindIndexSchema::Table& table) override;
    std::function<void()> Interrupter() override;

    // The open connection, for tools that load data in bulk (COPY).
    PGconn* Handle() const { return m_connection; }
    QString Schema() const { return m_schema; }

    // The libpq connection keys an alias may hold, besides driver=, readonly=,
    // schema= and busytimeout=.
    static const QStringList& ConnectionKeys();
    // '?' placeholders as $1, $2, ... (outside quoted names and literals).
    static QByteArray NumberPlaceholders(const QString& sql);
    // The error of a failed result, its SQLSTATE mapped to a reason.
    static EDatabaseError ResultError(const PGresult* result, PGconn* connection);
    static const QString& ConnectionLost();
    // The server as the user would recognise it: host (or socket folder) and port.
    static QString ServerOf(PGconn* connection);

    // For the watch, which makes a lost connection again. Whether a
    // transaction is open or about to be.
    bool InTransaction() const { return m_transaction != Transaction::None || m_beginPending; }
    // The transactions and walks of a connection that is gone.
    void ForgetTransaction();
    // A new connection with the keys the lost one was made with, under way
    // on a thread of its own; and, once made, the one the driver uses from
    // then on (the lost one is closed).
    std::unique_ptr<PostgresConnector> StartConnectingAgain() const;
    void TakeConnection(PGconn* connection);
    // The session settings of the alias, on a new connection.
    void SetUpSession();
    // The server is a standby replaying another's changes (a hot standby).
    bool InRecovery() const { return m_inRecovery; }
    // Which server, and which history of it, the connection reached: a
    // standby promoted in its place has another history.
    QString ServerHistory() const { return m_serverHistory; }
    // A statement whose outcome changes nothing for the caller, within the
    // same bound as any other.
    void RunIgnoringResult(const char* sql);
    // A statement is waiting for its answer (the window meanwhile repaints).
    bool IsWaiting() const { return m_waiting; }
    // For work sent on the connection directly (a bulk copy): until what is
    // sent has gone and an answer can be taken, within the same bound as
    // any statement (or boundMs, where the work asked for takes longer);
    // raises a lost connection when the server gave none.
    void AwaitServer(int boundMs = kAnswerWaitMs);

private:
    struct Statement {
        QString sql;
        QVariantList params;
    };
    enum class Transaction { None, Read, Write };

    // Keys of the alias the driver refuses (CheckAliasKeys says why).
    static const QStringList kRefusedKeys;
    static void CheckAliasKeys(const AliasDefinition& alias);
    static QString TransportWarningOf(PGconn* connection);
    static QString OneLine(const char* text);

    void CheckOpen() const;
    // Open, and not waiting for an answer (the window may act meanwhile).
    void CheckReady() const;
    // Runs statements in one round trip; returns the last one's result.
    PostgresResult Pipeline(const QList<Statement>& statements);
    // The answer to the statement sent last: its last result, or its error.
    PostgresResult TakeAnswer();
    EDatabaseError AnswerError(const PGresult* result);
    // The alias asks for a server that takes writes (target_session_attrs).
    bool WantsWritableServer() const;
    // A walk's prefetched batch, when one is on its way, is taken and handed
    // to the walk before anything else is sent; never raises (a failure is
    // the walk's to tell).
    void SettlePrefetch();
    PostgresResult Run(const QString& sql, const QVariantList& params);
    // Until the next result can be taken without blocking, or boundMs.
    void AwaitResult(int boundMs = kAnswerWaitMs);
    void Connect(const AliasDefinition& alias);
    // A statement whose result the caller does not read.
    void Set(const char* sql, const QVariantList& params = {});
    PostgresResult Fetch(const QByteArray& name, quint64 transaction, int rows) override;
    void Prefetch(const QByteArray& name, quint64 transaction, int rows) override;
    void CloseCursor(const QByteArray& name, quint64 transaction) override;
    // Ends the read transaction of the walks (after an error: rolls it back).
    void EndRead(bool commit);
    void EndTransaction();
    void DetachCursors();

    PGconn* m_connection = nullptr;
    // The keys the connection was made with (never a password), and whether
    // the user typed the one it took.
    PostgresConnector::Keywords m_keywords;
    bool m_promptedPassword = false;
    AliasDefinition m_definition;
    bool m_readOnly = false;
    bool m_inRecovery = false;
    bool m_waiting = false;
    bool m_abandoned = false;  // the last statement's answer was given up
    QString m_serverHistory;
    QString m_transportWarning;
    Transaction m_transaction = Transaction::None;
    bool m_beginPending = false;   // BeginWrite() called, BEGIN not yet sent
    quint64 m_generation = 1;      // counts transactions: a cursor lives in one
    quint64 m_cursorCount = 0;
    QHash<QByteArray, PostgresCursor*> m_cursors;  // declared and not yet closed
    QByteArray m_prefetchOf;  // the walk whose next batch is on its way; empty: none
    QString m_schema;
    QString m_alias;
    // What the catalogue said of the columns of the table described last,
    // by quoted name: the comparisons and orderings depend on it.
    struct ColumnTraits {
        bool text = false;     // varchar, text: compared byte for byte
        bool bpchar = false;   // blank-padded: trailing blanks do not count
        bool integer = false;
        bool notNull = false;
    };
    QHash<QString, ColumnTraits> m_traits;

    PostgresWatch m_following{*this};
};
