#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What a driver offers for following other users' changes to a table
// (DatabaseDriver::Following): a cheap sign that something was committed,
// and the change log that says what.
class ChangeFollowing {
public:
    // A number that differs from its previous value once another connection
    // has committed to the database (after WatchTable: to that table; the
    // connection's own commits leave it), or -1 when the driver cannot tell.
    // Called every few hundred milliseconds from the event loop: it must be
    // cheap, and never wait long.
    virtual qint64 DataVersion() = 0;
    // The table whose changes DataVersion is to tell, and whether it has a
    // change log (whose triggers may announce each commit). Until
    // UnwatchTable, or the driver is closed.
    virtual void WatchTable(const QString& table, bool changeLog) = 0;
    virtual void UnwatchTable() = 0;
    // Two expressions for the SELECT list of a read of the change log, for
    // where writers may commit in another order than they took their
    // sequence numbers: transaction numbers such that every transaction below
    // the first has ended, and every one that has not is below the second.
    // "NULL, NULL" where writers commit one at a time, in sequence order.
    virtual QString TransactionHorizonTerms() const = 0;
    // Where a log's entries hold the transaction that wrote them (a server's
    // log), the two queries that read it by commit instead of by number:
    // entries are read once the transaction that wrote them is seen to have
    // ended, which needs no order among their numbers. Both empty where
    // entries are read by number (writers commit one at a time, or a log of
    // an earlier version without the transactions).
    //
    // baseline: one row, (snapshot, its oldest running transaction, the
    // log's highest number or NULL). window, with windowSnapshots
    // parameters, each the snapshot of the previous read: a row per entry
    // whose transaction that snapshot did not see ended and the current one
    // does, in number order, as (seq, kind, key, the record's key, its
    // quotedFields..., a pruning's newest dropped transaction that snapshot
    // had not seen ended, 0 when none) followed by the baseline's three
    // columns; a single row of NULL entry columns when there is none.
    struct CommitReading {
        QString baseline;
        QString window;
        int windowSnapshots = 2;
    };
    virtual CommitReading ChangeLogByCommit(const QString& logTable, const QString& table, const QString& quotedKey,
                                            const QStringList& quotedFields)
    {
        Q_UNUSED(logTable)
        Q_UNUSED(table)
        Q_UNUSED(quotedKey)
        Q_UNUSED(quotedFields)
        return {};
    }
    // Whether writers may commit in another order than their entries'
    // numbers, so that a log read by number may miss a change.
    virtual bool CommitsOutOfOrder() const { return false; }
    // The statements that add a change log to a table with a one-column key:
    // a log table (seq, key, kind 'I'/'U'/'D') filled by triggers, named by
    // ChangeLog::LogTableName(). A driver may ask the database about the key
    // column (its type). Each entry also keeps when and by whom, and the
    // record's columns (all of columns) before and after, for the record's
    // history; entries older than keepDays are dropped as the log grows.
    virtual QStringList ChangeLogSchema(const QString& table, const QString& keyColumn, const QStringList& columns,
                                        int keepDays) = 0;
    // The days the installed log of the table keeps its entries, as its
    // triggers or functions say; nullopt where none is installed (or one
    // that keeps entries whatever their age).
    virtual std::optional<int> ChangeLogKeepDays(const QString& table) = 0;
    // A record's history from the log logTable of the table quotedTable
    // (key column quotedKey): empty where the log keeps none (a log of an
    // earlier version). record, with the key as its parameter: a row per
    // entry of that record, newest first, as (seq, time as ISO 8601 UTC
    // text, who, kind, old values and new values as text that
    // ChangeLogHistory reads: a JSON object by column name, or "Name"=literal
    // pairs with each value as SQLite's quote() gives it). deleted, with a
    // column name and a value (as text) per place column: the same for the
    // records deleted whose old values may have those (the reader checks
    // them), that are not in the table now, each by its newest entry.
    struct HistoryReading {
        QString record;
        QString deleted;
    };
    virtual HistoryReading ChangeLogHistory(const QString& logTable, const QString& table, const QString& quotedKey,
                                            int placeColumns) = 0;
    // True once after the connection was made again to a server with another
    // history than the one read so far (a standby promoted in its primary's
    // place): what was read of the log may not be there, and the numbers
    // after it may name other changes.
    virtual bool TakeHistoryBreak() { return false; }
    // Called as soon as DataVersion may have moved (a notification came in),
    // so that the caller looks then instead of at its next tick: from the
    // event loop, or from within any call to the driver, so it only
    // schedules the look. A driver that cannot tell never calls it; empty:
    // nobody to wake.
    virtual void SetWake(std::function<void()> wake) { Q_UNUSED(wake) }

protected:
    ~ChangeFollowing() = default;
};
