#include "platform/data/ChangeWatcher.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"

#include <QHash>

namespace {

int g_pollInterval = 300;
int g_wholeTableInterval = 3000;

// Identifies a key among the keys of one batch.
QString KeyText(const QVariant& key)
{
    if (key.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& part : key.toList())
            parts << part.toString();
        return parts.join(QChar(0x1f));
    }
    return key.toString();
}

} // namespace

ChangeWatcher::ChangeWatcher(DatabaseDriver& driver, std::optional<Log> log, Deliver deliver, QObject* parent)
    : QObject(parent)
    , m_driver(driver)
    , m_log(std::move(log))
    , m_deliver(std::move(deliver))
{
    // What is committed now counts as read: the table reads its records
    // after this.
    try {
        m_version = m_driver.DataVersion();
        qint64 first = 0;
        if (m_log)
            LogRange(first, m_lastSeq);
    } catch (const EDatabaseError&) {
        // The first poll that can read sets the baseline.
    }
    m_timer.setInterval(g_pollInterval);
    // A coarse timer lets the system bundle wake-ups: an idle window costs
    // next to nothing.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ChangeWatcher::Poll);
    m_timer.start();
    m_wholeTableTimer.setSingleShot(true);
    connect(&m_wholeTableTimer, &QTimer::timeout, this, &ChangeWatcher::DeliverWholeTable);
}

ChangeWatcher::~ChangeWatcher() = default;

int ChangeWatcher::PollInterval()
{
    return g_pollInterval;
}

void ChangeWatcher::SetPollInterval(int ms)
{
    g_pollInterval = ms;
}

int ChangeWatcher::WholeTableInterval()
{
    return g_wholeTableInterval;
}

void ChangeWatcher::SetWholeTableInterval(int ms)
{
    g_wholeTableInterval = ms;
}

// The sequence numbers the log holds; nullopt when it is empty.
std::optional<qint64> ChangeWatcher::LogRange(qint64& first, qint64& last)
{
    auto cursor = m_driver.Query(m_log->rangeSql, {});
    if (!cursor->Next() || !cursor->Value(1).isValid())
        return std::nullopt;
    first = cursor->Value(0).toLongLong();
    last = cursor->Value(1).toLongLong();
    return last;
}

void ChangeWatcher::Poll()
{
    if (m_delivering)
        return;  // a handler still at work (an error box, say) is not interrupted
    qint64 version = -1;
    try {
        version = m_driver.DataVersion();
    } catch (const EDatabaseError&) {
        return;  // busy or gone for a moment: the next tick tries again
    }
    if (version == m_version && version != -1)
        return;
    if (!m_log) {
        m_version = version;
        ReportWholeTable();
        return;
    }

    TTableChanges changes;
    qint64 lastSeq = m_lastSeq;
    try {
        qint64 first = 0;
        qint64 last = 0;
        if (!LogRange(first, last)) {
            // Emptied by someone: whatever happened is unknown.
            if (m_lastSeq > 0)
                changes.wholeTable = true;
            lastSeq = 0;
        } else if (last < m_lastSeq || first > m_lastSeq + 1) {
            // Renewed, or pruned past what was read: entries were missed.
            changes.wholeTable = true;
            lastSeq = last;
        } else if (last > m_lastSeq) {
            QHash<QString, qsizetype> byKey;
            auto cursor = m_driver.Query(m_log->sinceSql, {m_lastSeq});
            while (cursor->Next()) {
                lastSeq = cursor->Value(0).toLongLong();
                const QString kind = cursor->Value(1).toString();
                const QVariant key = cursor->Value(2);
                const bool exists = cursor->Value(3).isValid();
                const QString text = KeyText(key);
                auto at = byKey.find(text);
                if (at == byKey.end()) {
                    at = byKey.insert(text, changes.records.size());
                    TRecordChange change;
                    change.key = key;
                    change.kind = kind == u"I" ? TRecordChangeKind::Inserted : TRecordChangeKind::Changed;
                    changes.records << change;
                }
                TRecordChange& change = changes.records[*at];
                if (!exists) {
                    change.kind = TRecordChangeKind::Deleted;
                    change.values.clear();
                    continue;
                }
                if (change.kind == TRecordChangeKind::Deleted)
                    change.kind = TRecordChangeKind::Changed;
                change.values.resize(m_log->fieldCount);
                for (int field = 0; field < m_log->fieldCount; ++field)
                    change.values[field] = cursor->Value(4 + field);
            }
        }
    } catch (const EDatabaseError&) {
        return;  // read again at the next tick, from the same place
    }
    m_version = version;
    m_lastSeq = lastSeq;
    if (changes.wholeTable) {
        ReportWholeTable();
        return;
    }
    if (!changes.records.isEmpty())
        Hand(changes);
}

void ChangeWatcher::ReportWholeTable()
{
    if (m_wholeTableTimer.isActive())
        return;  // one report is due already
    if (!m_sinceWholeTable.isValid() || m_sinceWholeTable.elapsed() >= g_wholeTableInterval) {
        DeliverWholeTable();
        return;
    }
    m_wholeTableTimer.start(int(g_wholeTableInterval - m_sinceWholeTable.elapsed()));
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
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_delivering};
    m_deliver(changes);
}
