#include "platform/data/sqlite/SqliteDriver.h"

#include "platform/data/EDatabaseError.h"

#include <QVariant>
#include <algorithm>
#include <limits>

namespace {

// The name inside the quotes QuoteIdentifier put around it.
QString Unquoted(const QString& quoted)
{
    if (quoted.size() < 2 || !quoted.startsWith(u'"') || !quoted.endsWith(u'"'))
        return quoted;
    QString name = quoted.mid(1, quoted.size() - 2);
    name.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return name;
}

} // namespace

std::optional<qint64> SqliteDriver::EstimatedRowCount(const QString& quotedTable)
{
    // The first number of each of the table's rows there is how many rows the
    // table (or a partial index's share of it) held when it was analysed.
    try {
        auto stats = QueryFew(QStringLiteral("SELECT stat FROM sqlite_stat1 WHERE tbl = ? COLLATE NOCASE"), {Unquoted(quotedTable)});
        std::optional<qint64> analysed;
        while (stats->Next()) {
            bool ok = false;
            const qint64 rows = stats->Value(0).toString().section(u' ', 0, 0).toLongLong(&ok);
            if (ok && rows >= 0)
                analysed = std::max(analysed.value_or(0), rows);
        }
        if (analysed)
            return analysed;
    } catch (const EDatabaseError&) {
        // Never analysed: there is no sqlite_stat1.
    }
    // Each row's key is its own: at most as many rows as keys between the
    // smallest and the largest. Each end is one look-up (a min or max alone
    // in its query); a table without row keys or a column that takes the
    // name gives no whole numbers and no figure.
    auto ends = QueryFew(QStringLiteral("SELECT (SELECT max(rowid) FROM %1), (SELECT min(rowid) FROM %1)").arg(quotedTable),
                         {});
    if (!ends->Next())
        return std::nullopt;
    const QVariant largest = ends->Value(0);
    const QVariant smallest = ends->Value(1);
    if (largest.isNull() && smallest.isNull())
        return 0;
    if (largest.typeId() != QMetaType::LongLong || smallest.typeId() != QMetaType::LongLong)
        return std::nullopt;
    const qint64 high = largest.toLongLong();
    const qint64 low = smallest.toLongLong();
    qint64 span = 0;
    if (low > high || __builtin_sub_overflow(high, low, &span) || span == std::numeric_limits<qint64>::max())
        return std::nullopt;
    return span + 1;
}
