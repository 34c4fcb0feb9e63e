#pragma once

#include <QString>
#include <QStringList>

// The statements that install and drop a table's change log on a PostgreSQL
// server; sql/postgres-change-log.sql holds the same for a server's
// administrator.
namespace PostgresChangeLogSchema {

// How often the log's triggers drop the entries beyond
// ChangeLog::kKeepEntries: the statement that takes a multiple of this
// number drops the entries that far behind its own.
inline constexpr int kPruneEvery = 1000;

// The log table (each entry with its writer's transaction, and an index on
// it), statement triggers that log the keys of the records each statement
// touched, one that notifies the listeners (and logs a TRUNCATE as an entry
// without a key), and SELECT on the log for the table's readers. Over a log
// of an earlier version it adds what that lacks and keeps the entries. The
// functions run as their owner, so writers need no rights on the log; they
// name the log with its schema and search only the server's catalogue
// (search_path pg_catalog, pg_temp), so nothing a writer makes can run in
// their place. To be run in one transaction: the first statement narrows
// the search_path for the rest of it. Needs PostgreSQL 14 or later
// (CREATE OR REPLACE TRIGGER). The functions are executable by their owner
// alone (a trigger needs no such right) and refuse to run for any table but
// the one whose oid is tableOid. Nobody but the functions may write the
// log, whatever rights the installer hands out by default; the statements
// refuse to go on over a log table or functions of these names that
// another role made. Everything is made as the table's owner (SET LOCAL
// ROLE when the installer is another role that may act as it), so that
// the functions have that role's rights and no more.
struct KeyType {
    QString declared;       // as format_type() gives it, for the log's column
    QString qualifiedName;  // the type named with its schema, for the casts
};
// Each entry also keeps its time, the writer's session role and the
// record's columns before and after (jsonb); entries older than keepDays go
// as the log grows.
QStringList Install(const QString& schema, const QString& table, const QString& keyColumn, const KeyType& keyType,
                    qint64 tableOid, int keepDays);
// Takes the change log of a table (its log table and its functions, with
// their triggers) away again.
QStringList Drop(const QString& schema, const QString& table);

} // namespace PostgresChangeLogSchema
