#pragma once

#include "platform/data/ChangeFollowing.h"
#include "platform/data/postgres/PostgresConnector.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <memory>
#include <optional>

class PostgresDriver;

// Following a table on a PostgreSQL server, for its driver. With a change
// log, its triggers notify a channel named after the table at each commit;
// the watch LISTENs on it and DataVersion counts the notifications of other
// connections, read from the socket without a round trip. Without a log,
// DataVersion compares the server's statistics counters of the table's
// inserted, updated and deleted rows (less the rows this connection wrote)
// with the highest value seen. A standby sends no notifications and counts
// no replayed rows: there DataVersion asks how far the standby has replayed
// its primary's changes, one tiny query. A lost connection is made again
// by DataVersion, on a thread of its own: a poll never waits for it.
class PostgresWatch final : public ChangeFollowing {
public:
    // A lost connection is tried again at most this often.
    static constexpr int kReconnectIntervalMs = 1000;

    explicit PostgresWatch(PostgresDriver& driver) : m_driver(driver) {}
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

    // What the driver tells the watch and asks of it.
    bool IsWatching() const { return m_watch.has_value(); }
    // The connection was lost and is not yet made again.
    bool IsBroken() const { return m_broken || m_reconnecting; }
    // After the results of a round trip: notifications that came with them
    // are counted now; a connection found gone is made again by the next poll.
    void AfterResults();
    // Rows this connection's statements inserted, updated or deleted: the
    // statistics count them too.
    void CountOwnRows(qint64 rows) { m_ownRows += rows; }
    // The connection is closed.
    void Reset();
    // The connection is up but unfit (its server turned read-only): made
    // again by the next poll, as a lost one.
    void Abandon() { m_broken = true; }

private:
    // Takes a new connection as far as it goes without waiting; true once
    // it is up with its session set.
    bool Reconnect();
    // Counts the notifications of other connections on the watched channel.
    void TakeNotifications();
    void StartWatch();
    qint64 StatisticsVersion();
    qint64 ReplayVersion();

    PostgresDriver& m_driver;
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
        QString replayed;  // a standby's replay position
    };
    std::optional<Watch> m_watch;
    bool m_listening = false;
    qint64 m_ownRows = 0;
    bool m_broken = false;
    bool m_reconnecting = false;
    std::unique_ptr<PostgresConnector> m_connector;  // the connection being made again
    bool m_historyBroken = false;
    QString m_historyBefore;  // the server's history before the connection was lost
    QElapsedTimer m_sinceReconnect;
};
