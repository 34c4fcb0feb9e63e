#pragma once

#include "platform/data/TTableChanges.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <optional>

class ChangeFollowing;
class DatabaseDriver;
class RecordCursor;

// The change log of a table: a table beside it, <TABLE>_CHANGES(seq, key,
// kind), that triggers fill with the key of every record inserted ('I'),
// changed ('U') or deleted ('D'). A program following the table reads it
// from the last sequence number it saw. A change of key is logged as a
// delete of the old key and an insert of the new one; an entry without a key
// says that any record may have gone (the table was emptied at once).
// On a server each entry also holds its writer's transaction, and the log is
// read by commit instead (BySnapshot): writers there commit in any order.
//
// The program never adds it by itself: Install is an administrator's
// explicit action (customer-tree --install-change-log, or the SQL file in
// sql/).
//
// An instance is the reading of one table's log: the queries a follower
// asks (the driver words those by commit), and what their rows mean.
class ChangeLog {
public:
    // How many entries the triggers keep at least; a reader that falls
    // further behind re-reads the whole table instead.
    static constexpr int kKeepEntries = 100000;
    // How many days entries are kept unless the installer says otherwise.
    static constexpr int kKeepDays = 90;

    // The sequence numbers the log holds now.
    struct Range {
        qint64 first = 0;
        qint64 last = 0;
        // Where writers may commit in another order than they took their
        // numbers (a server): every transaction below ended has ended, and
        // every one still running is below running. Unset where writers
        // commit one at a time, in sequence order.
        std::optional<qint64> ended;
        std::optional<qint64> running;
    };

    // Where entries are read by commit (BySnapshot): what the reads so far
    // have seen.
    struct Seen {
        QString snapshot;           // the server's snapshot, as text
        qint64 oldestRunning = 0;   // its oldest transaction still running
        std::optional<qint64> last; // the log's highest number then; unset: empty
    };

    // One entry, with the record it names as it is now.
    struct Entry {
        qint64 seq = 0;
        TRecordChangeKind kind = TRecordChangeKind::Changed;  // as logged
        QVariant key;  // invalid: the whole table was emptied at once
        bool exists = false;
        QVector<QVariant> values;  // the record's fields, when it exists
        // A pruning's entry, with the newest transaction among the entries
        // it dropped that the previous round had not seen ended (0: none):
        // no record.
        std::optional<qint64> prunedUpTo;
    };

    // The log's name follows the table's case: a server that folds unquoted
    // names to lower case keeps "customer", whose log is then
    // customer_changes, a name that needs no quotes either.
    static QString LogTableName(const QString& table)
    {
        return table + (table == table.toLower() ? QStringLiteral("_changes") : QStringLiteral("_CHANGES"));
    }
    // Where a log keeps its entries' history apart from the entries (SQLite:
    // a table beside the log, numbered as the log).
    static QString HistoryTableName(const QString& table)
    {
        return LogTableName(table) + (table == table.toLower() ? QStringLiteral("_values") : QStringLiteral("_VALUES"));
    }
    // The log of the table among the database's tables, as the database
    // spells it (names that differ only in case are the same name to
    // SQLite); empty when there is none.
    static QString FindLogTable(const QStringList& tables, const QString& table);

    // Adds the change log to the table of the alias (tableName as TTable
    // takes it, "CUSTOMER.DB"), in one transaction; does nothing to a log
    // that is there already. Raises EDatabaseError. Returns what it did.
    // Over a log of an earlier version it adds what that lacks, keeping its
    // entries. keepDays: entries older than that are dropped (1 or more);
    // unset, a log installed before keeps the age it had (else kKeepDays).
    static QString Install(const QString& alias, const QString& tableName, std::optional<int> keepDays = std::nullopt);

    // The reading of logTable for the table quotedTable whose one key column
    // is quotedKey; an entry comes with the record's quotedFields, in that
    // order. Names are quoted by the driver.
    // table is the table's name as the database spells it.
    ChangeLog(const DatabaseDriver& driver, ChangeFollowing& following, const QString& logTable, const QString& table,
              const QString& quotedTable, const QString& quotedKey, const QStringList& quotedFields);

    // Whether the entries are read by the commits of the transactions that
    // wrote them (ReadSeen, ReadWindow) rather than by number (ReadRange,
    // ReadEntries).
    bool BySnapshot() const { return !m_windowSql.isEmpty(); }
    // What counts as seen from now on.
    Seen ReadSeen(DatabaseDriver& driver) const;
    // What is seen now (to begin, once), then the entries committed since
    // what seen says, one at a time, in number order.
    void ReadWindow(DatabaseDriver& driver, const Seen& seen, const std::function<void(const Seen&)>& begin,
                    const std::function<void(const Entry&)>& take) const;

    // The log's range; nullopt when it is empty. Raises EDatabaseError (a
    // log this user may not read, say).
    std::optional<Range> ReadRange(DatabaseDriver& driver) const;
    // The entries from..to (inclusive) in sequence order, one at a time.
    void ReadEntries(DatabaseDriver& driver, qint64 from, qint64 to,
                     const std::function<void(const Entry&)>& take) const;

    // A row of the range query, and of the entries query.
    static std::optional<Range> RangeOf(const RecordCursor& row);
    Entry EntryOf(const RecordCursor& row) const;
    static Seen SeenOf(const RecordCursor& row, int column);

private:
    QString m_rangeSql;
    QString m_entriesSql;
    QString m_seenSql;
    QString m_windowSql;
    int m_windowSnapshots = 2;  // the window's parameters, each the previous snapshot
    int m_fieldCount = 0;
};
