#pragma once

#include <QString>
#include <QStringList>

// The change log of a table: a table beside it, <TABLE>_CHANGES(seq, key,
// kind), that triggers fill with the key of every record inserted ('I'),
// changed ('U') or deleted ('D'). A program following the table reads it
// from the last sequence number it saw. A change of key is logged as a
// delete of the old key and an insert of the new one; an entry without a key
// says that any record may have gone (the table was emptied at once).
//
// The program never adds it by itself: Install is an administrator's
// explicit action (customer-tree --install-change-log, or the SQL file in
// sql/).
class ChangeLog {
public:
    // How many entries the triggers keep at least; a reader that falls
    // further behind re-reads the whole table instead.
    static constexpr int KeepEntries = 100000;

    // The log's name follows the table's case: a server that folds unquoted
    // names to lower case keeps "customer", whose log is then
    // customer_changes, a name that needs no quotes either.
    static QString LogTableName(const QString& table)
    {
        return table + (table == table.toLower() ? QStringLiteral("_changes") : QStringLiteral("_CHANGES"));
    }
    // The log of the table among the database's tables, as the database
    // spells it (names that differ only in case are the same name to
    // SQLite); empty when there is none.
    static QString FindLogTable(const QStringList& tables, const QString& table);

    // Adds the change log to the table of the alias (tableName as TTable
    // takes it, "CUSTOMER.DB"), in one transaction; does nothing to a log
    // that is there already. Raises EDatabaseError. Returns what it did.
    static QString Install(const QString& alias, const QString& tableName);
};
