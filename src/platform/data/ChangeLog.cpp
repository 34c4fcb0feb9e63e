#include "platform/data/ChangeLog.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"

QString ChangeLog::FindLogTable(const QStringList& tables, const QString& table)
{
    const QString wanted = LogTableName(table);
    QString found;
    for (const QString& candidate : tables) {
        if (candidate == wanted)
            return candidate;
        if (found.isEmpty() && candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            found = candidate;
    }
    return found;
}

QString ChangeLog::Install(const QString& aliasName, const QString& tableName)
{
    const AliasDefinition alias = Engine::ResolveAlias(aliasName);
    std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    if (driver->IsReadOnly())
        throw EDatabaseError(QStringLiteral("The database of alias '%1' is read-only").arg(aliasName),
                             EDatabaseError::Reason::ReadOnly);
    const QString wanted = Engine::TableNameOf(tableName);
    QString table;
    for (const QString& candidate : driver->TableNames()) {
        if (candidate == wanted || (table.isEmpty() && candidate.compare(wanted, Qt::CaseInsensitive) == 0))
            table = candidate;
    }
    if (table.isEmpty())
        throw EDatabaseError(QStringLiteral("Table '%1' does not exist in database '%2'").arg(tableName, aliasName));
    QStringList keyColumns;
    const QList<ColumnInfo> columns = driver->Columns(table);
    for (const ColumnInfo& column : columns) {
        if (column.primaryKeyIndex > 0)
            keyColumns << column.name;
    }
    if (keyColumns.isEmpty())
        keyColumns << driver->ImplicitRowKey(columns);
    if (keyColumns.size() != 1 || keyColumns.first().isEmpty())
        throw EDatabaseError(QStringLiteral("Table '%1' has no one-column key; a change log needs one").arg(table));
    const QStringList schema = driver->ChangeLogSchema(table, keyColumns.first());
    if (schema.isEmpty())
        throw EDatabaseError(QStringLiteral("The driver of alias '%1' keeps no change log").arg(aliasName));
    const QString existing = FindLogTable(driver->TableNames(), table);
    driver->BeginWrite();
    try {
        for (const QString& statement : schema)
            driver->Execute(statement, {});
        driver->Commit();
    } catch (...) {
        driver->Rollback();
        throw;
    }
    return !existing.isEmpty() ? QStringLiteral("The change log %1 of table %2 was there already; its triggers are in place")
                                     .arg(existing, table)
                   : QStringLiteral("Added the change log %1 to table %2").arg(LogTableName(table), table);
}
