#pragma once

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/PostgresResult.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <optional>

class PostgresCursor;

// A PostgreSQL server through libpq. A walk reads a server-side cursor in
// batches, inside a read transaction the driver opens for it and ends when
// the last walk is closed; look-ups and writes are one round trip each, and
// the BEGIN of a write travels with its first statement (libpq's pipeline).
//
// Names: the server folds unquoted names to lower case and the driver quotes
// every name, so the catalogue's own spelling is used; tables are found
// without regard to case. The alias's schema= (default public) is the only
// schema searched.
//
// Following a table: with a change log, its triggers notify a channel named
// after the table at each commit; the driver LISTENs on it and DataVersion
// counts the notifications of other connections, read from the socket
// without a round trip. Without a log, DataVersion compares the server's
// statistics counters of the table's inserted, updated and deleted rows
// (less the rows this connection wrote) with the highest value seen. A lost
// connection is made again, without blocking, by DataVersion.
class PostgresDriver : public DatabaseDriver {
public:
    PostgresDriver();
    ~PostgresDriver() override;
    PostgresDriver(const PostgresDriver&) = delete;
    PostgresDriver& operator=(const PostgresDriver&) = delete;

    void Open(const AliasDefinition& alias) override;
    void Close() override;
    bool IsReadOnly() const override { return m_readOnly; }
    bool IsTableReadOnly(const QString& table) override;

    QStringList TableNames() override;
    QList<ColumnInfo> Columns(const QString& table) override;
    QList<QStringList> UniqueKeys(const QString& table) override;
    QString ImplicitRowKey(const QList<ColumnInfo>& columns) const override;

    QString QuoteIdentifier(const QString& name) const override;
    QString OrderTerm(const QString& quotedColumn, bool descending) const override;
    QString SameValueTerm(const QString& quotedColumn) const override;
    QString InsertCommand() const override { return QStringLiteral("INSERT"); }
    QString UpdateCommand() const override { return QStringLiteral("UPDATE"); }

    std::unique_ptr<RecordCursor> Query(const QString& sql, const QVariantList& params) override;
    std::unique_ptr<RecordCursor> QueryFew(const QString& sql, const QVariantList& params) override;
    qint64 Execute(const QString& sql, const QVariantList& params) override;
    QVariant LastInsertKey() override { return {}; }

    void BeginWrite() override;
    void Commit() override;
    void Rollback() override;

    qint64 DataVersion() override;
    void WatchTable(const QString& table, bool changeLog) override;
    void UnwatchTable() override;
    QString TransactionHorizonTerms() const override;
    // The log table, a row trigger that logs each record's key, a statement
    // trigger that notifies the listeners (and logs a TRUNCATE as an entry
    // without a key), and SELECT on the log for the table's readers. The
    // functions run as their owner, so writers need no rights on the log; they
    // name the log with its schema and search only the server's catalogue
    // (search_path pg_catalog, pg_temp), so nothing a writer makes can run in
    // their place. To be run in one transaction: the first statement narrows
    // the search_path for the rest of it. Needs PostgreSQL 14 or later
    // (CREATE OR REPLACE TRIGGER).
    QStringList ChangeLogSchema(const QString& table, const QString& keyColumn) override;
    // Takes the change log of a table (its log table and its functions, with
    // their triggers) away again.
    QStringList DropChangeLogSchema(const QString& table) const;
    // How often the log's trigger drops the entries beyond
    // ChangeLog::KeepEntries: every so many entries, not at each one.
    static constexpr int ChangeLogPruneEvery = 1000;
    // A lost connection is tried again at most this often.
    static constexpr int ReconnectIntervalMs = 2000;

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

private:
    friend class PostgresCursor;

    struct Statement {
        QString sql;
        QVariantList params;
    };
    enum class Transaction { None, Read, Write };

    void CheckOpen() const;
    // The session settings of the alias, on a new connection.
    void SetUpSession();
    // The transactions and walks of a connection that is gone.
    void ForgetTransaction();
    // Takes a new connection as far as it goes without waiting; true once
    // it is up with its session set.
    bool Reconnect();
    // Counts the notifications of other connections on the watched channel.
    void TakeNotifications();
    void StartWatch();
    qint64 StatisticsVersion();
    QString QuoteLiteral(const QString& text) const;
    // Runs statements in one round trip; returns the last one's result.
    PostgresResult Pipeline(const QList<Statement>& statements);
    PostgresResult Run(const QString& sql, const QVariantList& params);
    void Connect(const AliasDefinition& alias);
    // A statement whose result the caller does not read.
    void Set(const char* sql, const QVariantList& params = {});
    // A cursor's next batch; its transaction must still be the current one.
    PostgresResult Fetch(const QByteArray& name, quint64 transaction, int rows);
    void CloseCursor(const QByteArray& name, quint64 transaction);
    // Ends the read transaction of the walks (after an error: rolls it back).
    void EndRead(bool commit);
    void EndTransaction();
    void DetachCursors();

    PGconn* m_connection = nullptr;
    AliasDefinition m_definition;
    bool m_readOnly = false;
    Transaction m_transaction = Transaction::None;
    bool m_beginPending = false;   // BeginWrite() called, BEGIN not yet sent
    quint64 m_generation = 1;      // counts transactions: a cursor lives in one
    quint64 m_cursorCount = 0;
    QHash<QByteArray, PostgresCursor*> m_cursors;  // declared and not yet closed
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

    // The table being followed.
    struct Watch {
        QString table;
        bool changeLog = false;
        bool ready = false;         // channel known and listened to / counters known
        QByteArray channel;
        qint64 oid = 0;
        qint64 version = 0;
        std::optional<qint64> highWater;  // of the counters less own rows
        qint64 lastTotal = -1;
    };
    std::optional<Watch> m_watch;
    bool m_listening = false;
    // Rows this connection's statements inserted, updated or deleted: the
    // statistics count them too.
    qint64 m_ownRows = 0;
    // The connection was lost and is not yet made again.
    bool m_broken = false;
    bool m_reconnecting = false;
    int m_resetPolling = 0;
    QElapsedTimer m_sinceReconnect;
};
