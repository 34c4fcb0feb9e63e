#include "platform/data/TableStatements.h"

#include "platform/data/DatabaseDriver.h"

TableStatements::TableStatements(const DatabaseDriver& driver, const QString& quotedTable,
                                 const QStringList& quotedColumns, const QList<int>& keyColumns)
    : m_driver(&driver)
    , m_quotedTable(quotedTable)
    , m_quotedColumns(quotedColumns)
    , m_keyColumns(keyColumns)
    , m_selectSql(QStringLiteral("SELECT %1 FROM %2").arg(quotedColumns.join(QStringLiteral(", ")), quotedTable))
{
}

QString TableStatements::Count() const
{
    return QStringLiteral("SELECT count(*) FROM %1").arg(m_quotedTable);
}

QString TableStatements::SelectAll(bool ordered) const
{
    return ordered ? m_selectSql + OrderBy(false) : m_selectSql;
}

QString TableStatements::SelectSome(const QList<int>& columns, bool ordered, QVector<int>& at) const
{
    at = QVector<int>(m_quotedColumns.size(), -1);
    QStringList asked;
    for (qsizetype column = 0; column < m_quotedColumns.size(); ++column) {
        if (columns.contains(int(column)) || m_keyColumns.contains(int(column))) {
            at[column] = int(asked.size());
            asked << m_quotedColumns[column];
        }
    }
    return QStringLiteral("SELECT %1 FROM %2").arg(asked.join(QStringLiteral(", ")), m_quotedTable)
        + (ordered ? OrderBy(false) : QString());
}

QString TableStatements::OrderBy(bool descending) const
{
    QStringList terms;
    for (int column : m_orderColumns)
        terms << m_driver->OrderTerm(m_quotedColumns[column], descending);
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

QList<TableStatements::Statement> TableStatements::WalkFrom(const QVector<QVariant>& row, bool backwards,
                                                            bool firstOnly) const
{
    // "After this row" in the order (c1, ..., cn) is: same c1..c(n-1) and a
    // greater cn, then same c1..c(n-2) and a greater c(n-1), and so on. One
    // query per step keeps each an index range read in order, for any mix of
    // NULLs (which sort first).
    QList<Statement> walk;
    for (qsizetype i = m_orderColumns.size() - 1; i >= 0; --i) {
        QStringList conditions;
        QVariantList params;
        for (qsizetype j = 0; j < i; ++j) {
            const int column = m_orderColumns[j];
            if (IsNull(row[column])) {
                conditions << m_quotedColumns[column] + QStringLiteral(" IS NULL");
            } else {
                conditions << m_quotedColumns[column] + QStringLiteral(" = ?");
                params << row[column];
            }
        }
        const int column = m_orderColumns[i];
        const QString& quoted = m_quotedColumns[column];
        if (!backwards) {
            if (IsNull(row[column])) {
                conditions << quoted + QStringLiteral(" IS NOT NULL");
            } else {
                conditions << quoted + QStringLiteral(" > ?");
                params << row[column];
            }
        } else {
            if (IsNull(row[column]))
                continue;  // nothing sorts before NULL
            conditions << QStringLiteral("(%1 < ? OR %1 IS NULL)").arg(quoted);
            params << row[column];
        }
        QString sql = m_selectSql + QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")) + OrderBy(backwards);
        if (backwards || firstOnly)
            sql += QStringLiteral(" LIMIT 1");
        walk << Statement(sql, params);
    }
    return walk;
}

QString TableStatements::KeyCondition() const
{
    QStringList conditions;
    for (int column : m_keyColumns)
        conditions << m_quotedColumns[column] + QStringLiteral(" = ?");
    return conditions.join(QStringLiteral(" AND "));
}

TableStatements::Statement TableStatements::ReadByKey(const QVariantList& key) const
{
    return {m_selectSql + QStringLiteral(" WHERE ") + KeyCondition(), key};
}

QString TableStatements::RowCondition(const QVector<QVariant>& row, QVariantList& params) const
{
    QStringList conditions;
    for (qsizetype column = 0; column < m_quotedColumns.size(); ++column) {
        if (IsNull(row[column])) {
            conditions << m_quotedColumns[column] + QStringLiteral(" IS NULL");
        } else {
            // Exact: another user's change of case or trailing blanks is a change.
            conditions << m_driver->SameValueTerm(m_quotedColumns[column]);
            params << row[column];
        }
    }
    return conditions.join(QStringLiteral(" AND "));
}

TableStatements::Statement TableStatements::SameRow(const QVector<QVariant>& row) const
{
    QVariantList params;
    const QString same = RowCondition(row, params);
    return {QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(m_quotedTable, same), params};
}

TableStatements::Statement TableStatements::SameKey(const QVector<QVariant>& row) const
{
    QVariantList key;
    for (int column : m_keyColumns)
        key << row[column];
    return {QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(m_quotedTable, KeyCondition()), key};
}

TableStatements::Statement TableStatements::KeyTaken(const QList<int>& key, const QVector<QVariant>& values,
                                                     bool inserting, const QVector<QVariant>& original) const
{
    QStringList conditions;
    QVariantList params;
    for (int field : key) {
        conditions << m_quotedColumns[field] + QStringLiteral(" = ?");
        params << values[field];
    }
    if (!inserting) {
        for (int column : m_keyColumns)
            params << original[column];
        conditions << QStringLiteral("NOT (%1)").arg(KeyCondition());
    }
    return {QStringLiteral("SELECT 1 FROM %1 WHERE %2 LIMIT 1")
                .arg(m_quotedTable, conditions.join(QStringLiteral(" AND "))),
            params};
}

TableStatements::Statement TableStatements::Insert(const QVector<QVariant>& values) const
{
    QStringList columns;
    QStringList marks;
    QVariantList params;
    for (qsizetype field = 0; field < values.size(); ++field) {
        if (IsNull(values[field]))
            continue;
        columns << m_quotedColumns[field];
        marks << QStringLiteral("?");
        params << values[field];
    }
    if (columns.isEmpty())
        return {QStringLiteral("%1 INTO %2 DEFAULT VALUES").arg(m_driver->InsertCommand(), m_quotedTable), params};
    return {QStringLiteral("%1 INTO %2 (%3) VALUES (%4)")
                .arg(m_driver->InsertCommand(), m_quotedTable, columns.join(QStringLiteral(", ")),
                     marks.join(QStringLiteral(", "))),
            params};
}

TableStatements::Statement TableStatements::Update(const QVector<QVariant>& values, const QVector<bool>& changed,
                                                   const QVector<QVariant>& original) const
{
    QStringList assignments;
    QVariantList params;
    for (qsizetype field = 0; field < values.size(); ++field) {
        if (!changed[field])
            continue;
        assignments << m_quotedColumns[field] + QStringLiteral(" = ?");
        params << values[field];
    }
    if (assignments.isEmpty())
        return {};
    const QString condition = RowCondition(original, params);
    return {QStringLiteral("%1 %2 SET %3 WHERE %4")
                .arg(m_driver->UpdateCommand(), m_quotedTable, assignments.join(QStringLiteral(", ")), condition),
            params};
}

TableStatements::Statement TableStatements::Delete(const QVector<QVariant>& row) const
{
    QVariantList params;
    const QString condition = RowCondition(row, params);
    return {QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_quotedTable, condition), params};
}
