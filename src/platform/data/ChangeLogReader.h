#pragma once

#include "platform/data/ChangeLog.h"
#include "platform/data/TTableChanges.h"

#include <QHash>
#include <QList>
#include <optional>
#include <utility>

// What a follower has read of a change log, and what it learns from the
// log's next entries. Plain bookkeeping: the caller runs the queries.
//
// One round: Begin with the log's range says which sequence numbers to
// read; Take each entry read, in sequence order; End tells the changes,
// each record once, or that the whole table may have changed. A round that
// fails half-way is dropped by keeping a copy from before it.
//
// Where writers commit in another order than they took sequence numbers (a
// server), a number missing below the last one read may still come: it is
// read again each round until no transaction that could hold it is left.
//
// A log whose entries hold their writer's transaction is read by commit
// instead (ChangeLog::BySnapshot): each round reads the entries whose
// transactions the previous round's snapshot did not see ended and this
// round's does. A transaction that has ended stays ended in every later
// snapshot, so each committed entry is read in exactly one round, whatever
// its number. BeginWindow, then Take each entry, then End.
class ChangeLogReader {
public:
    // Sequence numbers from..to, inclusive.
    using Span = std::pair<qint64, qint64>;

    // Everything up to lastSeq counts as read.
    explicit ChangeLogReader(qint64 lastSeq = 0)
        : m_lastSeq(lastSeq)
    {
    }

    // The spans to read of a log whose range is this (nullopt: empty); none
    // when End can tell without reading.
    QList<Span> Begin(const std::optional<ChangeLog::Range>& range);
    // Reading by commit: everything committed as seen says counts as read.
    explicit ChangeLogReader(const ChangeLog::Seen& seen)
        : m_lastSeq(seen.last.value_or(0))
        , m_seen(seen)
    {
    }
    // What the next window starts from.
    const ChangeLog::Seen& Seen() const { return *m_seen; }
    // A round by commit, with what is seen now (its entries come next).
    void BeginWindow(const ChangeLog::Seen& now);
    void Take(const ChangeLog::Entry& entry);
    TTableChanges End();

private:
    // Sequence numbers from..to not read yet that a transaction below until
    // may still commit.
    struct Hole {
        qint64 from = 0;
        qint64 to = 0;
        qint64 until = 0;
    };

    bool Pruned(const ChangeLog::Range& range) const;
    bool FillHole(qint64 seq);
    void PassOver(qint64 from, qint64 to);

    qint64 m_lastSeq = 0;
    QList<Hole> m_holes;  // in order, all below m_lastSeq

    std::optional<ChangeLog::Seen> m_seen;  // reading by commit
    std::optional<ChangeLog::Seen> m_seenNow;

    // The round under way.
    std::optional<ChangeLog::Range> m_range;
    bool m_reading = false;     // Begin asked for entries
    qint64 m_readBefore = 0;    // m_lastSeq when the round began
    QList<Hole> m_passedOver;   // numbers missing below entries read now
    QHash<QString, qsizetype> m_byKey;
    TTableChanges m_changes;
};
