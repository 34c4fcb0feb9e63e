#include "app/CustomerTable.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"

#include <algorithm>

CustomerTable::CustomerTable(const QString& alias, const QString& tableName)
    : m_alias(alias)
{
    const AliasDefinition definition = Engine::ResolveAlias(alias);
    m_driver = Engine::CreateDriver(definition);
    m_driver->Open(definition);
    if (definition.driver == u"sqlite")
        m_databaseFile = definition.path;
    m_name = Engine::TableNamed(m_driver->TableNames(), tableName, alias);
    if (m_name.isEmpty())
        throw EDatabaseError(Engine::MissingTableText(definition, tableName));
    m_columns = m_driver->Columns(m_name);
    auto positionOf = [this](const QString& name) {
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        }
        return -1;
    };
    for (const QStringList& key : m_driver->UniqueKeys(m_name)) {
        QList<int> positions;
        for (const QString& column : key)
            positions << positionOf(column);
        if (!positions.contains(-1))
            m_uniqueKeys << positions;
    }
    QList<std::pair<int, int>> primary;
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].primaryKeyIndex > 0)
            primary.append({m_columns[i].primaryKeyIndex, int(i)});
    }
    std::sort(primary.begin(), primary.end());
    for (const auto& [order, position] : primary)
        m_primaryKey << position;
}

QStringList CustomerTable::DatabaseFiles() const
{
    if (m_databaseFile.isEmpty())
        return {};
    return {m_databaseFile, m_databaseFile + QStringLiteral("-journal"), m_databaseFile + QStringLiteral("-wal"),
            m_databaseFile + QStringLiteral("-shm")};
}
