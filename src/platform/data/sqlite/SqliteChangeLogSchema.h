#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The statements that install a table's change log in an SQLite file;
// sql/sqlite-change-log.sql holds the same for the demo table.
//
// The log <TABLE>_CHANGES(seq, key, kind) and, under the same numbers, each
// entry's history in <TABLE>_CHANGES_VALUES (time, writer, the record's
// columns before and after); row triggers on the table fill both, and drop
// what lies beyond ChangeLog::kKeepEntries; a trigger of the history drops
// the entries older than the days kept every thousandth entry.
namespace SqliteChangeLogSchema {

// Over a log of an earlier version: adds what it lacks, replaces the
// triggers, keeps the entries.
QStringList Install(const QString& table, const QString& keyColumn, const QStringList& columns, int keepDays);

// The trigger that drops entries by age, and the days it keeps them, from
// its text as the file keeps it (nullopt: not a text of ours).
QString AgeTriggerName(const QString& table);
std::optional<int> KeepDaysOf(const QString& ageTriggerSql);

// The statements of Install that put triggers on the table itself, as the
// file keeps their text.
QStringList TableTriggers(const QString& table, const QString& keyColumn, const QStringList& columns);

// What the table's insert trigger writes for records, as two statements
// with the first entry's number and the records' rowids (named rowidColumn)
// as a JSON array, numbered on in its order, and the history's writer (or
// NULL): for a writer that adds many records with triggers off and logs them
// itself.
struct InsertEntry {
    QString log;
    QString history;
};
InsertEntry InsertEntryOf(const QString& table, const QString& keyColumn, const QStringList& columns,
                          const QString& rowidColumn);

} // namespace SqliteChangeLogSchema
