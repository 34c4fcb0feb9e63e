#pragma once

#include "platform/data/TTableChanges.h"

#include <QElapsedTimer>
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
class ChangeWatcher : public QObject {
    Q_OBJECT
public:
    using Deliver = std::function<void(const TTableChanges&)>;

    // The change log as the table reads it.
    struct Log {
        QString rangeSql;  // min(seq), max(seq) of the log
        QString sinceSql;  // seq, kind, key, the record's key (NULL when gone), its fields; seq > ?
        int fieldCount = 0;
    };

    ChangeWatcher(DatabaseDriver& driver, std::optional<Log> log, Deliver deliver, QObject* parent = nullptr);
    ~ChangeWatcher() override;

    bool HasLog() const { return m_log.has_value(); }
    // Looks now instead of at the next tick.
    void Poll();

    static int PollInterval();
    static void SetPollInterval(int ms);
    static int WholeTableInterval();
    static void SetWholeTableInterval(int ms);

private:
    std::optional<qint64> LogRange(qint64& first, qint64& last);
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
    bool m_delivering = false;
};
