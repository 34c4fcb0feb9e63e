#pragma once

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresConnection.h"
#include "platform/data/postgres/PostgresCursor.h"
#include "platform/data/postgres/PostgresResult.h"
#include "platform/data/postgres/PostgresStatementText.h"
#include "platform/data/postgres/PostgresWatch.h"
#include "platform/data/StatementWait.h"

#include <QHash>
#include <QString>

// A PostgreSQL server through libpq: statements, walks and transactions on
// the connection (PostgresConnection) that owns the login, the wait within a
// bound and making a lost connection again. A walk reads a server-side cursor
// in batches, inside a read transaction the driver opens for it and ends when
// the last walk is closed; a long walk asks for its next batch ahead, and
// whatever else is sent first takes that answer for it; look-ups and writes
// are one round trip each, and the BEGIN of a write travels with its first
// statement (libpq's pipeline).
//
// Names: the server folds unquoted names to lower case and the driver quotes
// every name, so the catalogue's own spelling is used; tables are found
// without regard to case. The alias's schema= (default public) is the only
// schema searched (PostgresCatalog.cpp). Following a table is PostgresWatch's.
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
    bool IsReadOnly() const override { return m_connection.IsReadOnly(); }
    bool IsTableReadOnly(const QString& table) override;
    QString TransportWarning() const override { return m_connection.TransportWarning(); }

    QStringList TableNames() override;
    QList<ColumnInfo> Columns(const QString& table) override;
    QList<QStringList> UniqueKeys(const QString& table) override;
    QString ImplicitRowKey(const QList<ColumnInfo>& columns) const override;

    QString QuoteIdentifier(const QString& name) const override { return QuoteName(name); }
    QString QuoteTable(const QString& table) const override;
    static QString QuoteName(const QString& name) { return PostgresStatementText::QuoteName(name); }
    // Makes the process non-dumpable when PGPASSWORD is set: it holds the
    // password from its start (the program calls this first thing).
    static void KeepEnvironmentPasswordOutOfCoreDumps() { PostgresConnection::KeepEnvironmentPasswordOutOfCoreDumps(); }
    QString OrderTerm(const QString& quotedColumn, bool descending) const override;
    QString SameValueTerm(const QString& quotedColumn) const override;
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
    PGconn* Handle() const { return m_connection.Handle(); }
    QString Schema() const { return m_connection.Schema(); }

    // The libpq connection keys an alias may hold, besides driver=, readonly=,
    // schema= and busytimeout=.
    static const QStringList& ConnectionKeys() { return PostgresConnection::ConnectionKeys(); }
    // '?' placeholders as $1, $2, ... (outside quoted names and literals).
    static QByteArray NumberPlaceholders(const QString& sql) { return PostgresStatementText::NumberPlaceholders(sql); }
    // The error of a failed result, its SQLSTATE mapped to a reason.
    static EDatabaseError ResultError(const PGresult* result, PGconn* connection);
    static const QString& ConnectionLost();
    // The server as the user would recognise it: host (or socket folder) and port.
    static QString ServerOf(PGconn* connection) { return PostgresConnection::ServerOf(connection); }

private:
    struct Statement {
        QString sql;
        QVariantList params;
    };
    enum class Transaction { None, Read, Write };

    void CheckOpen() const;
    // Open, and not waiting for an answer (the window may act meanwhile).
    void CheckReady() const;
    // Runs statements in one round trip; returns the last one's result.
    PostgresResult Pipeline(const QList<Statement>& statements);
    PostgresResult Run(const QString& sql, const QVariantList& params);
    PostgresResult Fetch(const QByteArray& name, quint64 transaction, int rows) override;
    void Prefetch(const QByteArray& name, quint64 transaction, int rows) override;
    void CloseCursor(const QByteArray& name, quint64 transaction) override;
    // Whether a transaction is open or about to be.
    bool InTransaction() const { return m_transaction != Transaction::None || m_beginPending; }
    // The transactions and walks of a connection that is gone.
    void ForgetTransaction();
    // Ends the read transaction of the walks (after an error: rolls it back).
    void EndRead(bool commit);
    void EndTransaction();
    void DetachCursors();

    PostgresConnection m_connection;
    QString m_alias;
    Transaction m_transaction = Transaction::None;
    bool m_beginPending = false;   // BeginWrite() called, BEGIN not yet sent
    quint64 m_generation = 1;      // counts transactions: a cursor lives in one
    quint64 m_cursorCount = 0;
    QHash<QByteArray, PostgresCursor*> m_cursors;  // declared and not yet closed
    QByteArray m_prefetchOf;  // the walk whose next batch is on its way; empty: none
    // What the catalogue said of the columns of the table described last,
    // by quoted name: the comparisons and orderings depend on it.
    struct ColumnTraits {
        bool text = false;     // varchar, text: compared byte for byte
        bool bpchar = false;   // blank-padded: trailing blanks do not count
        bool integer = false;
        bool notNull = false;
    };
    QHash<QString, ColumnTraits> m_traits;

    PostgresWatch m_following{m_connection};
};
