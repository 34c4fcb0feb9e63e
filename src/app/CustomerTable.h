#pragma once

#include "platform/data/ColumnInfo.h"
#include "platform/data/DatabaseDriver.h"

#include <QList>
#include <QString>
#include <memory>

// The customer table of an alias, opened on a connection of its own for
// copying it in or out: found as the window's table finds it (the alias
// rules of Engine, a ".DB" extension dropped, the name matched without
// regard to case).
class CustomerTable {
public:
    // Raises EDatabaseError: an unknown alias, a missing database or table.
    CustomerTable(const QString& alias, const QString& tableName);

    DatabaseDriver& Driver() const { return *m_driver; }
    // As the database spells it.
    const QString& Name() const { return m_name; }
    const QString& Alias() const { return m_alias; }
    const QList<ColumnInfo>& Columns() const { return m_columns; }
    // The columns whose values must be unique together, by position in Columns().
    const QList<QList<int>>& UniqueKeys() const { return m_uniqueKeys; }
    // The primary key's columns by position (empty when it has none).
    const QList<int>& PrimaryKey() const { return m_primaryKey; }
    // The files of the database on this machine: an SQLite file and the
    // journals beside it (empty for a server's).
    QStringList DatabaseFiles() const;

private:
    std::unique_ptr<DatabaseDriver> m_driver;
    QString m_databaseFile;
    QString m_alias;
    QString m_name;
    QList<ColumnInfo> m_columns;
    QList<QList<int>> m_uniqueKeys;
    QList<int> m_primaryKey;
};
