#include "platform/data/ChangeWatcher.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"

#include <QHash>

namespace {

int g_pollInterval = 300;
int g_wholeTableInterval = 3000;

// Holes closer than this are read in one query, with the entries between.
constexpr qint64 kMergeGap = 256;
// More holes than this (many rollbacks while a long transaction runs
// elsewhere): one reading of the whole table instead of keeping count.
constexpr qsizetype kMaxHoles = 256;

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

// Takes seq out of the hole that holds it; false when no hole does.
template <typename Holes>
bool FillHole(Holes& holes, qint64 seq)
{
    for (qsizetype i = 0; i < holes.size(); ++i) {
        auto& hole = holes[i];
        if (seq < hole.from || seq > hole.to)
            continue;
        if (hole.from == hole.to) {
            holes.removeAt(i);
        } else if (seq == hole.from) {
            ++hole.from;
        } else if (seq == hole.to) {
            --hole.to;
        } else {
            auto after = hole;
            after.from = seq + 1;
            hole.to = seq - 1;
            holes.insert(i + 1, after);
        }
        return true;
    }
    return false;
}

} // namespace

ChangeWatcher::ChangeWatcher(DatabaseDriver& driver, const QString& table, std::optional<Log> log, Deliver deliver,
                             QObject* parent)
    : QObject(parent)
    , m_driver(driver)
    , m_log(std::move(log))
    , m_deliver(std::move(deliver))
{
    // What is committed now counts as read: the table reads its records
    // after this.
    try {
        m_driver.WatchTable(table, m_log.has_value());
        m_version = m_driver.DataVersion();
        if (m_log) {
            if (const std::optional<Range> range = LogRange())
                m_lastSeq = range->last;
        }
    } catch (const EDatabaseError&) {
        // The first poll that can read sets the baseline.
    }
    m_timer.setInterval(g_pollInterval);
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

ChangeWatcher::~ChangeWatcher()
{
    try {
        m_driver.UnwatchTable();
    } catch (...) {
        // A connection that is gone listens to nothing either.
    }
}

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
std::optional<ChangeWatcher::Range> ChangeWatcher::LogRange()
{
    auto cursor = m_driver.QueryFew(m_log->rangeSql, {});
    if (!cursor->Next() || !cursor->Value(1).isValid())
        return std::nullopt;
    Range range;
    range.first = cursor->Value(0).toLongLong();
    range.last = cursor->Value(1).toLongLong();
    if (cursor->Value(2).isValid() && cursor->Value(3).isValid()) {
        range.ended = cursor->Value(2).toLongLong();
        range.running = cursor->Value(3).toLongLong();
    }
    return range;
}

// Whether entries from firstWanted on are gone. Where writers commit in
// order, an oldest entry past it can only mean that. Where they do not, the
// entries below the oldest may still be to come; only those within the
// triggers' reach (KeepEntries behind the newest) may have been pruned.
bool ChangeWatcher::Pruned(const Range& range, qint64 firstWanted)
{
    if (range.first <= firstWanted)
        return false;
    return !range.running || firstWanted <= range.last - ChangeLog::KeepEntries;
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
    QList<Hole> holes = m_holes;
    try {
        const std::optional<Range> range = LogRange();
        const qint64 firstWanted = holes.isEmpty() ? m_lastSeq + 1 : holes.first().from;
        if (!range) {
            // Emptied by someone: whatever happened is unknown.
            if (m_lastSeq > 0)
                changes.wholeTable = true;
            lastSeq = 0;
            holes.clear();
        } else if (range->last < m_lastSeq || Pruned(*range, firstWanted)) {
            // Renewed, or pruned past what was read: entries were missed.
            changes.wholeTable = true;
            lastSeq = range->last;
            holes.clear();
        } else {
            // What to read: the holes, and what came after the last entry
            // read; close spans are read as one, skipping what was read.
            QList<std::pair<qint64, qint64>> spans;
            auto addSpan = [&](qint64 from, qint64 to) {
                if (!spans.isEmpty() && from <= spans.last().second + kMergeGap)
                    spans.last().second = std::max(spans.last().second, to);
                else
                    spans.append({from, to});
            };
            for (const Hole& hole : std::as_const(holes))
                addSpan(hole.from, hole.to);
            if (range->last > m_lastSeq)
                addSpan(m_lastSeq + 1, range->last);

            QList<Hole> found;  // numbers passed over now
            auto passOver = [&](qint64 from, qint64 to) {
                if (from <= to && range->running)
                    found.append(Hole{from, to, *range->running});
            };
            QHash<QString, qsizetype> byKey;
            for (const auto& [from, to] : std::as_const(spans)) {
                auto cursor = m_driver.Query(m_log->sinceSql, {from - 1, to});
                while (cursor->Next()) {
                    const qint64 seq = cursor->Value(0).toLongLong();
                    if (seq <= m_lastSeq) {
                        if (!FillHole(holes, seq))
                            continue;  // read before
                    } else if (seq > lastSeq) {
                        passOver(lastSeq + 1, seq - 1);
                        lastSeq = seq;
                    }
                    const QString kind = cursor->Value(1).toString();
                    const QVariant key = cursor->Value(2);
                    if (!key.isValid()) {
                        // The whole table was emptied at once: which records went is unknown.
                        changes.wholeTable = true;
                        continue;
                    }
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
            // Entries the range counted that are gone by now (emptied, say).
            if (range->last > lastSeq) {
                passOver(lastSeq + 1, range->last);
                lastSeq = range->last;
            }
            holes << found;
            // A hole whose writers have all ended stays a hole: a rolled-back
            // transaction took those numbers. Without transaction numbers
            // writers commit in order, and there are no holes to wait for.
            holes.removeIf([&](const Hole& hole) { return !range->ended || hole.until <= *range->ended; });
            if (holes.size() > kMaxHoles) {
                changes.wholeTable = true;
                holes.clear();
            }
        }
    } catch (const EDatabaseError&) {
        return;  // read again at the next tick, from the same place
    }
    m_version = version;
    m_lastSeq = lastSeq;
    m_holes = holes;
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
