#pragma once

#include "platform/data/TTableChanges.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class DatabaseDriver;

// Learns what other users committed to a table, for a table that follows
// them. A timer asks the driver, cheaply, whether another connection has
// committed (DataVersion); only then it reads the table's change log from the
// last sequence number seen, in one short query that leaves no lock behind,
// and hands the keys with their records as they are now to deliver. Without
// a change log (or having fallen behind it) it reports the whole table as
// changed, at most once per WholeTableInterval.
//
// Where writers commit in another order than they took sequence numbers (a
// server), a number missing below the last one read may still come: the
// watcher reads it later, until no transaction that could hold it is left.
class ChangeWatcher : public QObject {
    Q_OBJECT
public:
    using Deliver = std::function<void(const TTableChanges&)>;

    // The change log as the table reads it.
    struct Log {
        // min(seq), max(seq) of the log, then the two transaction numbers of
        // DatabaseDriver::TransactionHorizonTerms.
        QString rangeSql;
        // seq, kind, key, the record's key (NULL when gone), its fields; for
        // ? < seq <= ?, in seq order.
        QString sinceSql;
        int fieldCount = 0;
    };

    // Follows the driver's table (as the database names it).
    ChangeWatcher(DatabaseDriver& driver, const QString& table, std::optional<Log> log, Deliver deliver,
                  QObject* parent = nullptr);
    ~ChangeWatcher() override;

    bool HasLog() const { return m_log.has_value(); }
    // Looks now instead of at the next tick.
    void Poll();

    static int PollInterval();
    static void SetPollInterval(int ms);
    static int WholeTableInterval();
    static void SetWholeTableInterval(int ms);

private:
    struct Range {
        qint64 first = 0;
        qint64 last = 0;
        std::optional<qint64> ended;    // every transaction below has ended
        std::optional<qint64> running;  // every transaction still running is below
    };
    // Sequence numbers from..to not read yet that a transaction below until
    // may still commit.
    struct Hole {
        qint64 from = 0;
        qint64 to = 0;
        qint64 until = 0;
    };

    std::optional<Range> LogRange();
    static bool Pruned(const Range& range, qint64 firstWanted);
    void ReportWholeTable();
    void DeliverWholeTable();
    void Hand(const TTableChanges& changes);

    DatabaseDriver& m_driver;
    std::optional<Log> m_log;
    Deliver m_deliver;
    QTimer m_timer;
    QTimer m_wholeTableTimer;
    QElapsedTimer m_sinceWholeTable;
    qint64 m_version = -1;
    qint64 m_lastSeq = 0;
    QList<Hole> m_holes;  // in order, all below m_lastSeq
    bool m_delivering = false;
};
