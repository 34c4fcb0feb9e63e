#include "platform/data/sqlite/SqliteChangeLogSchema.h"

#include "platform/data/ChangeLog.h"

#include <QRegularExpression>

namespace {

QString Quote(const QString& name)
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

const QString kNow = QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");

// The record's columns of row as "Name"=literal pairs, each value as quote()
// writes it (ChangeLogHistory reads them back). The JSON functions are not
// for a file's triggers: without trusted schema SQLite refuses them there,
// and quote() keeps every value exactly, blobs and reals included.
QString ValuesOf(const QStringList& columns, const QString& row)
{
    QStringList pairs;
    for (const QString& column : columns) {
        QString name = Quote(column) + u'=';
        if (!pairs.isEmpty())
            name.prepend(u',');
        name.replace(u'\'', QStringLiteral("''"));
        pairs << QStringLiteral("'%1' || quote(%2.%3)").arg(name, row, Quote(column));
    }
    return pairs.join(QStringLiteral(" || "));
}

QString Trigger(const QString& table, const char* suffix)
{
    return Quote(ChangeLog::LogTableName(table) + QLatin1String(suffix));
}

} // namespace

QString SqliteChangeLogSchema::AgeTriggerName(const QString& table)
{
    return ChangeLog::LogTableName(table) + QStringLiteral("_age");
}

std::optional<int> SqliteChangeLogSchema::KeepDaysOf(const QString& ageTriggerSql)
{
    static const QRegularExpression days(QStringLiteral("'now', '-(\\d{1,5}) days'"));
    const QRegularExpressionMatch match = days.match(ageTriggerSql);
    bool ok = false;
    const int kept = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
    return ok && kept >= 1 ? std::optional<int>(kept) : std::nullopt;
}

QStringList SqliteChangeLogSchema::Install(const QString& table, const QString& keyColumn, const QStringList& columns,
                                           int keepDays)
{
    const QString log = Quote(ChangeLog::LogTableName(table));
    const QString history = Quote(ChangeLog::HistoryTableName(table));
    // Every thousandth entry also drops those among the oldest that are
    // older than the days kept: a trigger of its own, whose WHEN on the
    // entry's number is all the other entries cost.
    const QString aged = QStringLiteral("SELECT o.seq FROM (SELECT seq, changed_at FROM %1 ORDER BY seq LIMIT 2000) AS o "
                                        "WHERE o.changed_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-%2 days')")
                             .arg(history)
                             .arg(keepDays);
    QStringList statements{
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (seq INTEGER PRIMARY KEY AUTOINCREMENT, \"key\" NOT NULL, "
                       "kind TEXT NOT NULL CHECK (kind IN ('I', 'U', 'D')))")
            .arg(log),
        // A record's history beside the log (a log of an earlier version
        // keeps its entries, with no history for them): looked up by key.
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (seq INTEGER PRIMARY KEY, \"key\" NOT NULL, kind TEXT NOT NULL, "
                       "changed_at TEXT NOT NULL, changed_by TEXT, old_values TEXT, new_values TEXT)")
            .arg(history),
        QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (\"key\", seq)")
            .arg(Quote(ChangeLog::HistoryTableName(table) + QStringLiteral("_key")), history),
    };
    for (const char* suffix : {"_insert", "_update", "_rekey", "_delete"})
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(Trigger(table, suffix));
    statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(Trigger(table, "_age"))
               << QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 WHEN NEW.seq % 1000 = 0 BEGIN "
                                 "DELETE FROM %3 WHERE seq IN (%4); DELETE FROM %2 WHERE seq IN (%4); END")
                      .arg(Trigger(table, "_age"), history, log, aged);
    statements << TableTriggers(table, keyColumn, columns);
    return statements;
}

QStringList SqliteChangeLogSchema::TableTriggers(const QString& table, const QString& keyColumn, const QStringList& columns)
{
    const QString log = Quote(ChangeLog::LogTableName(table));
    const QString history = Quote(ChangeLog::HistoryTableName(table));
    const QString on = Quote(table);
    const QString key = Quote(keyColumn);
    // Each write also drops the entries older than the newest kKeepEntries:
    // one row at a time, a range of the log's own key.
    const QString prune = QStringLiteral("DELETE FROM %1 WHERE seq <= last_insert_rowid() - %3; "
                                         "DELETE FROM %2 WHERE seq <= last_insert_rowid() - %3;")
                              .arg(log, history)
                              .arg(ChangeLog::kKeepEntries);
    // An entry of the log and its line of history, under the same number.
    // Who wrote it is left to the writer: this program fills it in for its
    // own writes (SqliteDriver::NameOwnWrites); another program leaves it
    // empty.
    auto entry = [&](const char* row, const char* kind) {
        const bool removed = QLatin1String(kind) == u"D";
        const bool added = QLatin1String(kind) == u"I";
        return QStringLiteral("INSERT INTO %1 (\"key\", kind) VALUES (%2.%3, '%4'); "
                              "INSERT INTO %5 (seq, \"key\", kind, changed_at, old_values, new_values) "
                              "VALUES (last_insert_rowid(), %2.%3, '%4', %6, %7, %8);")
            .arg(log, QLatin1String(row), key, QLatin1String(kind), history, kNow,
                 added ? QStringLiteral("NULL") : ValuesOf(columns, QLatin1String(removed ? row : "OLD")),
                 removed ? QStringLiteral("NULL") : ValuesOf(columns, QStringLiteral("NEW")));
    };
    return {
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 %4 END")
            .arg(Trigger(table, "_insert"), on, entry("NEW", "I"), prune),
        QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 WHEN OLD.%3 IS NEW.%3 BEGIN %4 %5 END")
            .arg(Trigger(table, "_update"), on, key, entry("NEW", "U"), prune),
        // A new key is another record: the old one is gone, the new one came.
        QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 WHEN OLD.%3 IS NOT NEW.%3 BEGIN %4 %5 %6 END")
            .arg(Trigger(table, "_rekey"), on, key, entry("OLD", "D"), entry("NEW", "I"), prune),
        QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3 %4 END")
            .arg(Trigger(table, "_delete"), on, entry("OLD", "D"), prune),
    };
}

SqliteChangeLogSchema::InsertEntry SqliteChangeLogSchema::InsertEntryOf(const QString& table, const QString& keyColumn,
                                                                        const QStringList& columns,
                                                                        const QString& rowidColumn)
{
    // Numbered on from the first in the array's order (the entries take
    // their numbers in any order; CROSS JOIN has them come in that one).
    const QString records = QStringLiteral("FROM json_each(?2) AS r CROSS JOIN main.%1 AS t ON t.%2 = r.value")
                                .arg(Quote(table), Quote(rowidColumn));
    const QString key = QStringLiteral("t.") + Quote(keyColumn);
    return {
        QStringLiteral("INSERT INTO main.%1 (seq, \"key\", kind) SELECT ?1 + r.key, %2, 'I' %3")
            .arg(Quote(ChangeLog::LogTableName(table)), key, records),
        QStringLiteral("INSERT INTO main.%1 (seq, \"key\", kind, changed_at, changed_by, old_values, new_values) "
                       "SELECT ?1 + r.key, %2, 'I', %3, ?3, NULL, %4 %5")
            .arg(Quote(ChangeLog::HistoryTableName(table)), key, kNow, ValuesOf(columns, QStringLiteral("t")), records),
    };
}
