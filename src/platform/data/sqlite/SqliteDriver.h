#pragma once

#include "platform/data/DatabaseDriver.h"

#include <QString>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class SqliteStatementCache;
class SqliteStepper;

// SQLite through Qt's QSQLITE driver: Qt opens the connection (never
// creating a file), and statements run on its sqlite3 handle, which lets a
// cursor step rows without copying them and gives exact result codes.
//
// A database file may come from anyone: its schema is not trusted. The
// connection is in defensive mode (no statement can corrupt the file), runs
// none of the functions and virtual tables SQLite does not call harmless from
// the file's triggers, views and generated columns, loads no extensions, and
// holds no value longer than kLongestValueBytes nor builds a statement longer
// than kLongestProgram; a statement that runs long is bounded (SqliteStepper).
class SqliteDriver : public DatabaseDriver, public ChangeFollowing {
public:
    // The longest text, blob or row a statement may make or read. A post
    // holds a record in a few copies at once (as read, as typed, bound,
    // written), so that a record at this length still costs well under
    // 100 MiB; a customer's value of this length is no customer's.
    static constexpr int kLongestValueBytes = 16 * 1024 * 1024;
    // The most instructions a statement's program may have. SQLite writes
    // the expressions of the file's generated columns, CHECKs and indexes
    // into the statements that touch them, afresh for every mention, so
    // that a chain of columns doubles a statement with each link, and builds
    // it before the first step. The program's own statements, triggers
    // included, need some thousands on a table of a thousand columns.
    static constexpr int kLongestProgram = 100000;

    SqliteDriver();
    ~SqliteDriver() override;
    SqliteDriver(const SqliteDriver&) = delete;
    SqliteDriver& operator=(const SqliteDriver&) = delete;

    void Open(const AliasDefinition& alias) override;
    void Close() override;
    bool IsReadOnly() const override { return m_readOnly; }
    QString ReadOnlyReason() const override { return m_readOnlyReason; }

    QStringList TableNames() override;
    QList<ColumnInfo> Columns(const QString& table) override;
    QList<QStringList> UniqueKeys(const QString& table) override;
    QString ImplicitRowKey(const QList<ColumnInfo>& columns) const override;

    QString QuoteIdentifier(const QString& name) const override;
    QString OrderTerm(const QString& quotedColumn, bool descending) const override;
    QString SameValueTerm(const QString& quotedColumn) const override;
    // A constraint's own ON CONFLICT clause may say REPLACE: OR ABORT overrides it.
    QString InsertCommand() const override { return QStringLiteral("INSERT OR ABORT"); }
    QString UpdateCommand() const override { return QStringLiteral("UPDATE OR ABORT"); }

    std::unique_ptr<RecordCursor> Query(const QString& sql, const QVariantList& params) override;
    qint64 Execute(const QString& sql, const QVariantList& params) override;
    QVariant LastInsertKey() override;

    std::unique_ptr<BulkInsert> BeginBulkInsert(const QString& table, const QStringList& columns) override;

    void BeginWrite() override;
    void Commit() override;
    void Rollback() override;

    ChangeFollowing* Following() override { return this; }
    std::unique_ptr<FindIndexSchema> FindIndex(const FindIndexSchema::Table& table) override;
    std::function<void()> Interrupter() override;
    // PRAGMA data_version: it tells any other connection's commit, whatever
    // the table, and so needs no watch.
    qint64 DataVersion() override;
    void WatchTable(const QString&, bool) override {}
    void UnwatchTable() override {}
    // Writers commit one at a time, in sequence order.
    QString TransactionHorizonTerms() const override { return QStringLiteral("NULL, NULL"); }
    QStringList ChangeLogSchema(const QString& table, const QString& keyColumn, const QStringList& columns,
                                int keepDays) override;
    std::optional<int> ChangeLogKeepDays(const QString& table) override;

    HistoryReading ChangeLogHistory(const QString& logTable, const QString& table, const QString& quotedKey,
                                    int placeColumns) override;

    // The field type SQLite's affinity rules give a declared column type.
    static TFieldType FieldTypeOf(const QString& declaredType);
    // Raises EDatabaseError for an SQLite result code, with its reason.
    [[noreturn]] static void RaiseError(sqlite3* db, int resultCode);

    // For a bulk insert's own statement: sqlite3_step, bounded as any other
    // statement of the connection.
    int Step(sqlite3_stmt* statement);
    // Raises EDatabaseError while a statement of the connection is running.
    void CheckIdle() const;
    // Who this connection names as the writer of its entries in the history
    // table historyTable (NameOwnWrites); NULL where it names none there.
    QVariant OwnWriter(const QString& historyTable) const;

private:
    // A statement of sql with params bound: one kept compiled when there is.
    sqlite3_stmt* Prepare(const QString& sql, const QVariantList& params);
    // Done with a statement from Prepare.
    void Release(sqlite3_stmt* statement);
    void CheckOpen() const;
    void Connect(const QString& path, const QString& uriQuery, int busyTimeoutMs, bool readOnly);
    // Reads the schema; raises (closing the connection) or, when raise is
    // false, returns the extended result code of the failure.
    int CheckReadable(bool raise = true);
    // Has this connection name the account it runs as in the history of
    // each change log it writes to: the file's own triggers cannot know who
    // wrote, so each transaction (BeginWrite to Commit) names the entries it
    // added before it commits.
    void NameOwnWrites();

    QString m_connectionName;
    sqlite3* m_db = nullptr;
    std::shared_ptr<SqliteStatementCache> m_statements;  // of m_db
    std::shared_ptr<SqliteStepper> m_stepper;            // of m_db
    qint64 m_dataVersion = -1;  // as read last
    bool m_readOnly = false;
    QString m_readOnlyReason;
    struct History {
        QString table;     // a log's history, as the file names it
        qint64 before = 0; // its newest entry when the transaction began
    };
    std::vector<History> m_histories;
    QString m_account;
};
