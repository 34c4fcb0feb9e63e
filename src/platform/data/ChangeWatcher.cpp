#include "platform/data/ChangeWatcher.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"

#include <algorithm>

// Debug lines (each look that fails alike) only when asked for:
// QT_LOGGING_RULES="customertree.follow.debug=true".
Q_LOGGING_CATEGORY(lcFollow, "customertree.follow", QtInfoMsg)

ChangeWatcher::ChangeWatcher(DatabaseDriver& driver, const QString& table, std::optional<ChangeLog> log,
                             Deliver deliver, const TFollowIntervals& intervals, QObject* parent)
    : QObject(parent)
    , m_driver(driver)
    , m_following(driver.Following())
    , m_log(std::move(log))
    , m_deliver(std::move(deliver))
    , m_table(table)
    , m_intervals(intervals)
{
    // What is committed now counts as read: the table reads its records
    // after this.
    if (m_following)
        m_following->SetWake([this] { Wake(); });
    try {
        if (m_following)
            m_following->WatchTable(table, m_log.has_value());
        m_version = DataVersion();
        m_reader = ReaderFromNow();
    } catch (const EDatabaseError& error) {
        // The first poll that can read sets the baseline.
        Failed(error);
    }
    m_timer.setInterval(m_intervals.pollMs);
    // A coarse timer lets the system bundle wake-ups: an idle window costs
    // next to nothing.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ChangeWatcher::Poll);
    m_timer.start();
    // Named and owned like any child, so that a test can bring a due
    // report forward instead of waiting on the clock.
    m_wholeTableTimer.setParent(this);
    m_wholeTableTimer.setObjectName(QStringLiteral("WholeTableTimer"));
    m_wholeTableTimer.setSingleShot(true);
    connect(&m_wholeTableTimer, &QTimer::timeout, this, &ChangeWatcher::DeliverWholeTable);
}

// What is committed now counts as read.
ChangeLogReader ChangeWatcher::ReaderFromNow() const
{
    if (!m_log)
        return ChangeLogReader();
    if (m_log->BySnapshot())
        return ChangeLogReader(m_log->ReadSeen(m_driver));
    const std::optional<ChangeLog::Range> range = m_log->ReadRange(m_driver);
    return ChangeLogReader(range ? range->last : 0);
}

ChangeWatcher::~ChangeWatcher()
{
    try {
        if (m_following) {
            m_following->SetWake({});
            m_following->UnwatchTable();
        }
    } catch (...) {
        // A connection that is gone listens to nothing either.
    }
}

qint64 ChangeWatcher::DataVersion()
{
    return m_following ? m_following->DataVersion() : -1;
}

void ChangeWatcher::SetIntervals(const TFollowIntervals& intervals)
{
    m_intervals = intervals;
    m_timer.setInterval(m_intervals.pollMs);
    if (m_wholeTableTimer.isActive())
        StartWholeTableTimer();
}

void ChangeWatcher::Wake()
{
    if (std::exchange(m_woken, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_woken = false;
            Poll();
        },
        Qt::QueuedConnection);
}

void ChangeWatcher::Poll()
{
    if (m_delivering) {
        m_lookAfterDelivery = true;
        return;  // a handler still at work (an error box, say) is not interrupted
    }
    qint64 version = -1;
    TTableChanges changes;
    try {
        version = DataVersion();
        if (version == m_version && version != -1) {
            Succeeded();
            return;
        }
        if (m_following && m_following->TakeHistoryBreak())
            m_historyBroken = true;  // kept until a round gets through
        if (m_historyBroken) {
            // Another server took over (a standby promoted): changes the old
            // one committed may be gone, and the log's numbers after the last
            // one read may name other changes. The whole table is read, and
            // the log from where this server's log ends now.
            m_reader = ReaderFromNow();
            changes.wholeTable = true;
        } else if (m_log) {
            // A round that fails is read again at the next tick, from the
            // same place.
            ChangeLogReader reader = m_reader;
            auto take = [&](const ChangeLog::Entry& entry) { reader.Take(entry); };
            if (m_log->BySnapshot()) {
                m_log->ReadWindow(
                    m_driver, reader.Seen(), [&](const ChangeLog::Seen& now) { reader.BeginWindow(now); }, take);
            } else {
                const QList<ChangeLogReader::Span> spans = reader.Begin(m_log->ReadRange(m_driver));
                for (const auto& [from, to] : spans)
                    m_log->ReadEntries(m_driver, from, to, take);
            }
            changes = reader.End();
            m_reader = reader;
        } else {
            changes.wholeTable = true;
        }
    } catch (const EDatabaseError& error) {
        Failed(error);  // busy or gone for a moment: the next tick tries again
        return;
    }
    Succeeded();
    m_version = version;
    m_historyBroken = false;
    if (changes.wholeTable)
        ReportWholeTable();
    else if (!changes.records.isEmpty())
        Hand(changes);
}

void ChangeWatcher::ReportWholeTable()
{
    if (m_wholeTableTimer.isActive())
        return;  // one report is due already
    if (!m_sinceWholeTable.isValid() || m_sinceWholeTable.elapsed() >= m_intervals.wholeTableMs) {
        DeliverWholeTable();
        return;
    }
    StartWholeTableTimer();
}

void ChangeWatcher::StartWholeTableTimer()
{
    const qint64 left = m_intervals.wholeTableMs - (m_sinceWholeTable.isValid() ? m_sinceWholeTable.elapsed() : 0);
    m_wholeTableTimer.start(int(std::max<qint64>(left, 0)));
}

void ChangeWatcher::DeliverWholeTable()
{
    m_sinceWholeTable.start();
    TTableChanges changes;
    changes.wholeTable = true;
    Hand(changes);
}

void ChangeWatcher::Hand(const TTableChanges& changes)
{
    m_delivering = true;
    struct Reset {
        ChangeWatcher& watcher;
        ~Reset()
        {
            watcher.m_delivering = false;
            // A look put off meanwhile is taken now, not at the next tick.
            if (std::exchange(watcher.m_lookAfterDelivery, false))
                watcher.Wake();
        }
    } reset{*this};
    m_deliver(changes);
}

// Each tick that fails alike would say the same again (a server down for a
// minute): a failure is told once, until following works again.
void ChangeWatcher::Failed(const EDatabaseError& error)
{
    if (error.Message() == m_failure) {
        qCDebug(lcFollow).noquote() << "Following table" << m_table << "still fails:" << error.Message();
        return;
    }
    m_failure = error.Message();
    qCWarning(lcFollow).noquote() << "Following table" << m_table << "failed, trying again at the next look:"
                                  << m_failure;
}

void ChangeWatcher::Succeeded()
{
    if (m_failure.isEmpty())
        return;
    m_failure.clear();
    qCInfo(lcFollow).noquote() << "Following table" << m_table << "again";
}
