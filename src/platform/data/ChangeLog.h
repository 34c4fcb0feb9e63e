#pragma once

#include <QString>

// The change log of a table: a table beside it, <TABLE>_CHANGES(seq, key,
// kind), that triggers fill with the key of every record inserted ('I'),
// changed ('U') or deleted ('D'), in commit order. A program following the
// table reads it from the last sequence number it saw. A change of key is
// logged as a delete of the old key and an insert of the new one.
//
// The program never adds it by itself: Install is an administrator's
// explicit action (customer-tree --install-change-log, or the SQL file in
// sql/).
class ChangeLog {
public:
    // How many entries the triggers keep; a reader that falls further behind
    // re-reads the whole table instead.
    static constexpr int KeepEntries = 100000;

    static QString LogTableName(const QString& table) { return table + QStringLiteral("_CHANGES"); }

    // Adds the change log to the table of the alias (tableName as TTable
    // takes it, "CUSTOMER.DB"), in one transaction; does nothing to a log
    // that is there already. Raises EDatabaseError. Returns what it did.
    static QString Install(const QString& alias, const QString& tableName);
};
