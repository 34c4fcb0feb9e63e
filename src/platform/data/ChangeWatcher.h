#pragma once

#include "platform/data/ChangeLog.h"
#include "platform/data/ChangeLogReader.h"
#include "platform/data/TFollowIntervals.h"
#include "platform/data/TTableChanges.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class ChangeFollowing;
class DatabaseDriver;
class EDatabaseError;

// Why following stalled (a failed poll, a log that cannot be read): the
// window says nothing, the log does.
Q_DECLARE_LOGGING_CATEGORY(lcFollow)

// Learns what other users committed to a table, for a table that follows
// them. It asks the driver, cheaply, whether another connection has
// committed (DataVersion) as soon as the driver wakes it (a server's
// notification) and at each tick of a timer (for drivers that cannot tell,
// and whatever a wake-up missed); only then it reads the table's change log from
// where it left off (by commit on a server, by number elsewhere;
// ChangeLogReader keeps count) and hands the keys
// with their records as they are now to deliver. Without a change log (or
// having fallen behind it) it reports the whole table as changed, at most
// once per whole-table interval.
class ChangeWatcher : public QObject {
    Q_OBJECT
public:
    using Deliver = std::function<void(const TTableChanges&)>;

    // Follows the driver's table (as the database names it).
    ChangeWatcher(DatabaseDriver& driver, const QString& table, std::optional<ChangeLog> log, Deliver deliver,
                  const TFollowIntervals& intervals, QObject* parent = nullptr);
    ~ChangeWatcher() override;

    bool HasLog() const { return m_log.has_value(); }
    // Looks now instead of at the next tick.
    void Poll();
    // Takes effect at once: a report that is due comes at the new interval's end.
    void SetIntervals(const TFollowIntervals& intervals);

private:
    ChangeLogReader ReaderFromNow() const;
    void ReportWholeTable();
    void StartWholeTableTimer();
    void DeliverWholeTable();
    void Hand(const TTableChanges& changes);
    // A look at the next turn of the event loop (once, however often woken).
    void Wake();
    void Failed(const EDatabaseError& error);
    void Succeeded();
    qint64 DataVersion();

    DatabaseDriver& m_driver;
    ChangeFollowing* m_following;  // null: every poll reads, as if something changed
    std::optional<ChangeLog> m_log;
    ChangeLogReader m_reader;
    Deliver m_deliver;
    QString m_table;
    TFollowIntervals m_intervals;
    QTimer m_timer;
    QTimer m_wholeTableTimer;
    QElapsedTimer m_sinceWholeTable;
    qint64 m_version = -1;
    bool m_delivering = false;
    bool m_woken = false;  // a look is scheduled
    bool m_lookAfterDelivery = false;  // a look came while the handler was at work
    bool m_historyBroken = false;  // another server took over; not yet read again
    QString m_failure;  // the last failure logged, until a poll succeeds
};
