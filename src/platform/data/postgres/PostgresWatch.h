#pragma once

#include "platform/data/ChangeFollowing.h"

#include <QByteArray>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

class PostgresConnection;
class PostgresCursor;

// Following a table on a PostgreSQL server, on the driver's connection. With
// a change log, its triggers notify a channel named after the table at each
// commit; the watch LISTENs on it and DataVersion counts the notifications of
// other connections, read from the socket as they arrive (the connection
// wakes the program's event loop for them, and the watch wakes its caller).
// Without a log, DataVersion compares the server's statistics counters of the table's
// inserted, updated and deleted rows (less the rows this connection wrote)
// with the highest value seen. A standby sends no notifications and counts
// no replayed rows: there DataVersion asks how far the standby has replayed
// its primary's changes, one tiny query. A lost connection is made again
// by DataVersion (PostgresConnection::Reconnect): a poll never waits for it.
class PostgresWatch final : public ChangeFollowing {
public:
    explicit PostgresWatch(PostgresConnection& connection) : m_connection(connection) {}
    PostgresWatch(const PostgresWatch&) = delete;
    PostgresWatch& operator=(const PostgresWatch&) = delete;

    qint64 DataVersion() override;
    void WatchTable(const QString& table, bool changeLog) override;
    void UnwatchTable() override;
    QString TransactionHorizonTerms() const override;
    // The change log's statements (PostgresChangeLogSchema), for the key
    // column's type as the catalogue gives it.
    HistoryReading ChangeLogHistory(const QString& logTable, const QString& table, const QString& quotedKey,
                                    int placeColumns) override;
    QStringList ChangeLogSchema(const QString& table, const QString& keyColumn, const QStringList& columns,
                                int keepDays) override;
    std::optional<int> ChangeLogKeepDays(const QString& table) override;
    bool TakeHistoryBreak() override;
    CommitReading ChangeLogByCommit(const QString& logTable, const QString& table, const QString& quotedKey,
                                    const QStringList& quotedFields) override;
    bool CommitsOutOfOrder() const override { return true; }
    void SetWake(std::function<void()> wake) override { m_wake = std::move(wake); }

    // What the driver tells the watch and asks of it.
    bool IsWatching() const { return m_watch.has_value(); }
    // Rows this connection's statements inserted, updated or deleted: the
    // statistics count them too.
    void CountOwnRows(qint64 rows) { m_ownRows += rows; }
    // The connection is closed.
    void Reset();

private:
    // Counts a notification of another connection on the watched channel.
    void Notified(int backend, const QByteArray& channel);
    // A statement of the watch's own, its rows at once.
    std::unique_ptr<PostgresCursor> Look(const QString& sql, const QVariantList& params);
    QString QuoteTable(const QString& table) const;
    void StartWatch();
    qint64 CurrentVersion();
    qint64 StatisticsVersion();
    qint64 ReplayVersion();

    PostgresConnection& m_connection;
    std::function<void()> m_wake;
    // The table being followed.
    struct Watch {
        QString table;
        bool changeLog = false;
        bool ready = false;         // channel known and listened to / counters known
        QByteArray channel;
        qint64 oid = 0;
        qint64 version = 0;
        qint64 told = 0;  // what DataVersion returned last
        std::optional<qint64> highWater;  // of the counters less own rows
        qint64 lastTotal = -1;
        QString replayed;  // a standby's replay position
    };
    std::optional<Watch> m_watch;
    bool m_listening = false;
    qint64 m_ownRows = 0;
    bool m_historyBroken = false;
    QString m_historyBefore;  // the server's history before the connection was lost
};
