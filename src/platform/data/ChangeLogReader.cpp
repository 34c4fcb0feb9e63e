#include "platform/data/ChangeLogReader.h"

#include <QStringList>

namespace {

// Holes closer than this are read in one query, with the entries between.
constexpr qint64 kMergeGap = 256;
// More holes than this (many rollbacks while a long transaction runs
// elsewhere): one reading of the whole table instead of keeping count.
constexpr qsizetype kMaxHoles = 256;

// Identifies a key among the keys of one round.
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

QList<ChangeLogReader::Span> ChangeLogReader::Begin(const std::optional<ChangeLog::Range>& range)
{
    m_range = range;
    m_reading = false;
    m_readBefore = m_lastSeq;
    m_passedOver.clear();
    m_byKey.clear();
    m_changes = {};
    if (!range) {
        // Emptied by someone: whatever happened is unknown.
        if (m_lastSeq > 0)
            m_changes.wholeTable = true;
        m_lastSeq = 0;
        m_holes.clear();
        return {};
    }
    if (range->last < m_lastSeq || Pruned(*range)) {
        // Renewed, or pruned past what was read: entries were missed.
        m_changes.wholeTable = true;
        m_lastSeq = range->last;
        m_holes.clear();
        return {};
    }
    // The holes, and what came after the last entry read; close spans are
    // read as one, skipping what was read.
    m_reading = true;
    QList<Span> spans;
    auto add = [&](qint64 from, qint64 to) {
        if (!spans.isEmpty() && from <= spans.last().second + kMergeGap)
            spans.last().second = std::max(spans.last().second, to);
        else
            spans.append({from, to});
    };
    for (const Hole& hole : std::as_const(m_holes))
        add(hole.from, hole.to);
    if (range->last > m_lastSeq)
        add(m_lastSeq + 1, range->last);
    return spans;
}

void ChangeLogReader::BeginWindow(const ChangeLog::Seen& now)
{
    m_range.reset();
    m_reading = false;
    m_passedOver.clear();
    m_byKey.clear();
    m_changes = {};
    m_seenNow = now;
    if (!now.last) {
        // Emptied by someone: whatever happened is unknown.
        if (m_lastSeq > 0)
            m_changes.wholeTable = true;
        m_lastSeq = 0;
        return;
    }
    if (*now.last < m_lastSeq) {
        // Made anew: entries were missed.
        m_changes.wholeTable = true;
        m_lastSeq = *now.last;
        return;
    }
    m_reading = true;
    m_readBefore = m_lastSeq;
}

// Whether entries from the first one wanted on are gone. Where writers
// commit in order, an oldest entry past it can only mean that. Where they do
// not, the entries below the oldest may still be to come; only those within
// the triggers' reach (kKeepEntries behind the newest) may have been pruned.
bool ChangeLogReader::Pruned(const ChangeLog::Range& range) const
{
    const qint64 firstWanted = m_holes.isEmpty() ? m_lastSeq + 1 : m_holes.first().from;
    if (range.first <= firstWanted)
        return false;
    return !range.running || firstWanted <= range.last - ChangeLog::kKeepEntries;
}

void ChangeLogReader::Take(const ChangeLog::Entry& entry)
{
    if (!m_reading)
        return;
    if (m_seenNow) {
        if (entry.prunedUpTo) {
            // A pruning dropped entries of a transaction the previous round
            // may not have seen ended (0: it saw them all, and read their
            // entries): unless it saw every transaction up to that one
            // ended, some may never have been read.
            if (*entry.prunedUpTo > 0 && *entry.prunedUpTo >= m_seen->oldestRunning)
                m_changes.wholeTable = true;
            return;
        }
        m_lastSeq = std::max(m_lastSeq, entry.seq);
    } else if (entry.seq <= m_readBefore) {
        if (!FillHole(entry.seq))
            return;  // read before
    } else if (entry.seq > m_lastSeq) {
        PassOver(m_lastSeq + 1, entry.seq - 1);
        m_lastSeq = entry.seq;
    }
    if (!entry.key.isValid()) {
        // The whole table was emptied at once: which records went is unknown.
        m_changes.wholeTable = true;
        return;
    }
    const QString text = KeyText(entry.key);
    auto at = m_byKey.find(text);
    if (at == m_byKey.end()) {
        at = m_byKey.insert(text, m_changes.records.size());
        TRecordChange change;
        change.key = entry.key;
        change.kind = entry.kind == TRecordChangeKind::Inserted ? TRecordChangeKind::Inserted : TRecordChangeKind::Changed;
        change.firstSeq = entry.seq;
        m_changes.records << change;
    }
    // Every entry of a key comes with the record as it is now: the last
    // one read decides whether it is gone.
    TRecordChange& change = m_changes.records[*at];
    if (!entry.exists) {
        change.kind = TRecordChangeKind::Deleted;
        change.values.clear();
        return;
    }
    if (change.kind == TRecordChangeKind::Deleted)
        change.kind = TRecordChangeKind::Changed;
    change.values = entry.values;
}

TTableChanges ChangeLogReader::End()
{
    if (m_seenNow) {
        if (m_seenNow->last)
            m_lastSeq = std::max(m_lastSeq, *m_seenNow->last);
        m_seen = std::exchange(m_seenNow, std::nullopt);
    } else if (m_reading) {
        // Entries the range counted that are gone by now (emptied, say).
        if (m_range->last > m_lastSeq) {
            PassOver(m_lastSeq + 1, m_range->last);
            m_lastSeq = m_range->last;
        }
        m_holes << m_passedOver;
        // A hole whose writers have all ended stays a hole: a rolled-back
        // transaction took those numbers. Without transaction numbers
        // writers commit in order, and there are no holes to wait for.
        const std::optional<qint64> ended = m_range->ended;
        m_holes.removeIf([&](const Hole& hole) { return !ended || hole.until <= *ended; });
        if (m_holes.size() > kMaxHoles) {
            m_changes.wholeTable = true;
            m_holes.clear();
        }
    }
    m_reading = false;
    m_passedOver.clear();
    m_byKey.clear();
    return std::exchange(m_changes, {});
}

// Numbers skipped now may belong to a transaction still running.
void ChangeLogReader::PassOver(qint64 from, qint64 to)
{
    if (from <= to && m_range->running)
        m_passedOver.append(Hole{from, to, *m_range->running});
}

// Takes seq out of the hole that holds it; false when no hole does.
bool ChangeLogReader::FillHole(qint64 seq)
{
    for (qsizetype i = 0; i < m_holes.size(); ++i) {
        Hole& hole = m_holes[i];
        if (seq < hole.from || seq > hole.to)
            continue;
        if (hole.from == hole.to) {
            m_holes.removeAt(i);
        } else if (seq == hole.from) {
            ++hole.from;
        } else if (seq == hole.to) {
            --hole.to;
        } else {
            Hole after = hole;
            after.from = seq + 1;
            hole.to = seq - 1;
            m_holes.insert(i + 1, after);
        }
        return true;
    }
    return false;
}
