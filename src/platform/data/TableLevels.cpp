#include "platform/data/TableLevels.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/TableStatements.h"

TableLevels::TableLevels(DatabaseDriver& driver, const QString& quotedTable, const QStringList& quotedColumns,
                         const QString& quotedKey)
    : m_driver(driver)
    , m_table(quotedTable)
    , m_columns(quotedColumns)
    , m_key(quotedKey)
{
}

QString TableLevels::PrefixCondition(const QVariantList& prefix, QVariantList& params) const
{
    QStringList terms;
    for (qsizetype level = 0; level < prefix.size(); ++level) {
        const QString& column = m_columns[level];
        if (TableStatements::IsNull(prefix[level])) {
            terms << column + QStringLiteral(" IS NULL");
        } else {
            terms << m_driver.IndexedSameValueTerm(column);
            params << prefix[level];
        }
    }
    return terms.isEmpty() ? QStringLiteral("1 = 1") : terms.join(QStringLiteral(" AND "));
}

QVariantList TableLevels::Values(const QVariantList& prefix, const QVariant& after, int limit) const
{
    const QString& column = m_columns[prefix.size()];
    QVariantList values;
    const bool fromStart = TableStatements::IsNull(after);
    if (fromStart) {
        // min() passes over NULL: whether a row holds it is one more seek.
        QVariantList params;
        const QString where = PrefixCondition(prefix, params);
        auto cursor = m_driver.QueryFew(
            QStringLiteral("SELECT 1 FROM %1 WHERE %2 AND %3 IS NULL LIMIT 1").arg(m_table, where, column), params);
        if (cursor->Next())
            values << QVariant();
        if (limit >= 0 && values.size() >= limit)
            return values;
    }
    // Each step is the smallest value past the one before: a seek in the
    // index, however many rows hold each value.
    QVariantList params;
    const QString first = fromStart ? PrefixCondition(prefix, params) : [&] {
        const QString where = PrefixCondition(prefix, params);
        params << after;
        return QStringLiteral("%1 AND %2 > ?").arg(where, column);
    }();
    const QString next = PrefixCondition(prefix, params);
    QString sql = QStringLiteral("WITH RECURSIVE level(v) AS ("
                                 "SELECT (SELECT min(%1) FROM %2 WHERE %3) "
                                 "UNION ALL "
                                 "SELECT (SELECT min(%1) FROM %2 WHERE %4 AND %1 > level.v) FROM level "
                                 "WHERE level.v IS NOT NULL) "
                                 "SELECT v FROM level WHERE v IS NOT NULL")
                      .arg(column, m_table, first, next);
    if (limit >= 0) {
        sql += QStringLiteral(" LIMIT ?");
        params << qint64(limit - values.size());
    }
    auto cursor = m_driver.QueryFew(sql, params);
    while (cursor->Next())
        values << cursor->Value(0);
    return values;
}

std::vector<TableLevels::Row> TableLevels::Rows(const QVariantList& prefix) const
{
    QVariantList params;
    const QString where = PrefixCondition(prefix, params);
    auto cursor = m_driver.QueryFew(
        QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4").arg(m_columns.last(), m_key, m_table, where), params);
    std::vector<Row> rows;
    while (cursor->Next())
        rows.push_back({cursor->Value(0), cursor->Value(1)});
    return rows;
}

qint64 TableLevels::Count(const QVariantList& prefix) const
{
    QVariantList params;
    const QString where = PrefixCondition(prefix, params);
    auto cursor = m_driver.QueryFew(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(m_table, where), params);
    return cursor->Next() ? cursor->Value(0).toLongLong() : 0;
}

TableLevels::Stretch TableLevels::CountStretch(const QVariantList& prefix, const QVariant& after, int limit) const
{
    const QString& column = m_columns.last();
    Stretch stretch;
    const bool fromStart = TableStatements::IsNull(after);
    if (fromStart) {
        QVariantList params;
        const QString where = PrefixCondition(prefix, params);
        auto cursor = m_driver.QueryFew(
            QStringLiteral("SELECT count(*) FROM %1 WHERE %2 AND %3 IS NULL").arg(m_table, where, column), params);
        stretch.rows = cursor->Next() ? cursor->Value(0).toLongLong() : 0;
    }
    // The next limit values in the index's order, and the last of them.
    QVariantList params;
    QString where = PrefixCondition(prefix, params);
    if (!fromStart) {
        where += QStringLiteral(" AND %1 > ?").arg(column);
        params << after;
    }
    const QVariantList bounds = params;
    params << qint64(limit);
    auto cursor = m_driver.QueryFew(QStringLiteral("SELECT count(*), max(v) FROM (SELECT %1 AS v FROM %2 WHERE %3 AND %1 "
                                                   "IS NOT NULL ORDER BY %1 LIMIT ?) AS stretch")
                                        .arg(column, m_table, where),
                                    params);
    const qint64 taken = cursor->Next() ? cursor->Value(0).toLongLong() : 0;
    stretch.last = taken > 0 ? cursor->Value(1) : after;
    cursor.reset();
    if (taken < limit) {
        stretch.rows += taken;
        stretch.end = true;
        return stretch;
    }
    // Rows holding the last value past the limit belong to this stretch:
    // the next one starts after that value.
    QVariantList upTo = bounds;
    upTo << stretch.last;
    auto counted = m_driver.QueryFew(
        QStringLiteral("SELECT count(*) FROM %1 WHERE %2 AND %3 <= ?").arg(m_table, where, column), upTo);
    stretch.rows += counted->Next() ? counted->Value(0).toLongLong() : 0;
    return stretch;
}
