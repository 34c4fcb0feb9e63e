#include "platform/data/sqlite/SqliteFindIndex.h"

#include "platform/application/FileName.h"
#include "platform/application/TextFolding.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/sqlite/FindShortCounts.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString Suffixed(const QString& table, const char* lower, const char* upper)
{
    return table + QLatin1String(table == table.toLower() ? lower : upper);
}

QString Literal(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

// Records folded into the index per statement batch.
constexpr qint64 kFoldBatch = 5000;

} // namespace

SqliteFindIndex::SqliteFindIndex(const Table& table)
    : m_table(table)
{
}

QString SqliteFindIndex::IndexName(const QString& table)
{
    return Suffixed(table, "_find", "_FIND");
}

QString SqliteFindIndex::PendingName(const QString& table)
{
    return Suffixed(table, "_find_pending", "_FIND_PENDING");
}

QString SqliteFindIndex::ShortName(const QString& table)
{
    return Suffixed(table, "_find_short", "_FIND_SHORT");
}

QString SqliteFindIndex::Quote(const QString& name) const
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QList<SqliteFindIndex::Object> SqliteFindIndex::Objects() const
{
    const QString index = IndexName(m_table.name);
    const QString pending = Quote(PendingName(m_table.name));
    QStringList columns;
    for (const QString& column : m_table.pathColumns)
        columns << Quote(column);
    // A record's rowid is noted once, whatever wrote it: no statement of a
    // trigger may meet a conflict, as the statement that fired it decides
    // what a conflict does (an INSERT OR ABORT would fail).
    auto note = [&](const char* row) {
        return QStringLiteral("INSERT INTO %1 (\"row\") SELECT %2.rowid WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE \"row\" = %2.rowid);")
            .arg(pending, QLatin1String(row));
    };
    auto trigger = [&](const char* suffix, const QString& event, const QString& body) {
        const QString name = index + QLatin1String(suffix);
        return Object{QStringLiteral("trigger"), name,
                      QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 BEGIN %4 END")
                          .arg(Quote(name), event, Quote(m_table.name), body)};
    };
    return {
        {QStringLiteral("table"), PendingName(m_table.name),
         QStringLiteral("CREATE TABLE %1 (\"row\" INTEGER PRIMARY KEY)").arg(pending)},
        {QStringLiteral("table"), index,
         QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(%2, tokenize = 'trigram case_sensitive 1')")
             .arg(Quote(index), columns.join(QStringLiteral(", ")))},
        {QStringLiteral("table"), ShortName(m_table.name),
         QStringLiteral("CREATE TABLE %1 (\"text\" TEXT PRIMARY KEY, \"count\" INTEGER NOT NULL) WITHOUT ROWID")
             .arg(Quote(ShortName(m_table.name)))},
        trigger("_insert", QStringLiteral("INSERT"), note("NEW")),
        trigger("_update", QStringLiteral("UPDATE"), note("OLD") + u' ' + note("NEW")),
        trigger("_delete", QStringLiteral("DELETE"), note("OLD")),
    };
}

QStringList SqliteFindIndex::CheckStatements() const
{
    const QString index = IndexName(m_table.name);
    QStringList ours;
    QStringList names;
    QStringList tables{Literal(index.toLower()), Literal(PendingName(m_table.name).toLower()),
                       Literal(ShortName(m_table.name).toLower())};
    for (const char* shadow : {"_data", "_idx", "_content", "_docsize", "_config"})
        tables << Literal((index + QLatin1String(shadow)).toLower());
    QStringList triggers;
    for (const Object& object : Objects()) {
        ours << QStringLiteral("(m.type = %1 AND m.name = %2 AND m.sql = %3)")
                    .arg(Literal(object.type), Literal(object.name), Literal(object.sql));
        names << Literal(object.name.toLower());
        if (object.type == u"trigger")
            triggers << Literal(object.name.toLower());
    }
    // Names are the same to SQLite whatever the case of their ASCII letters.
    const QString foreign =
        QStringLiteral("SELECT count(*) FROM main.sqlite_master AS m WHERE (lower(m.name) IN (%1) AND NOT (%2)) "
                       "OR (m.type = 'trigger' AND lower(m.tbl_name) IN (%3) AND lower(m.name) NOT IN (%4))")
            .arg(names.join(QStringLiteral(", ")), ours.join(QStringLiteral(" OR ")), tables.join(QStringLiteral(", ")),
                 triggers.join(QStringLiteral(", ")));
    const QString message =
        QStringLiteral("the find index is not installed: %1, %2, %3 or a trigger on them is not what this program "
                       "makes; another program's object there could take its place. Drop it first")
            .arg(index, PendingName(m_table.name), ShortName(m_table.name));
    return {
        QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS \"find_index_check\" (\"in the way\" INTEGER, CONSTRAINT %1 CHECK (\"in the way\" = 0))")
            .arg(Quote(message)),
        QStringLiteral("INSERT INTO temp.\"find_index_check\" %1").arg(foreign),
        QStringLiteral("DROP TABLE temp.\"find_index_check\""),
    };
}

QStringList SqliteFindIndex::Install(DatabaseDriver& driver)
{
    Q_UNUSED(driver)
    QStringList statements = CheckStatements();
    for (const Object& object : Objects()) {
        if (object.type == u"trigger") {
            statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(Quote(object.name)) << object.sql;
        } else {
            QString create = object.sql;
            create.replace(QRegularExpression(QStringLiteral("^CREATE (VIRTUAL )?TABLE ")), QStringLiteral("CREATE \\1TABLE IF NOT EXISTS "));
            statements << create;
        }
    }
    // The counts of an index that holds nothing yet are all 0: they are
    // kept from now on. Over an index the program filled before the counts
    // were kept (or the SQL file made them beside it), they are left
    // unmarked: the short texts are looked for in every record until
    // AfterInstall counts them.
    statements << QStringLiteral("INSERT OR IGNORE INTO main.%1 (\"text\", \"count\") SELECT '', 0 WHERE NOT EXISTS "
                                 "(SELECT 1 FROM main.%2)")
                      .arg(Quote(ShortName(m_table.name)), Quote(IndexName(m_table.name) + QStringLiteral("_content")));
    return statements;
}

bool SqliteFindIndex::IsInstalled(DatabaseDriver& driver)
{
    auto row = driver.QueryFew(QStringLiteral("SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = ? AND sql = ?"),
                               {Objects()[1].name, Objects()[1].sql});
    return row->Next() && row->Value(0).toInt() > 0;
}

// A new index takes every record folded now; one there before, the records
// that wait.
void SqliteFindIndex::AfterInstall(DatabaseDriver& driver, bool wasInstalled)
{
    if (wasInstalled && !ShortCountsKept(driver))
        CountShortTexts(driver);
    CatchUp(driver, wasInstalled ? std::numeric_limits<qint64>::max() : -1);
}

bool SqliteFindIndex::ShortCountsKept(DatabaseDriver& driver) const
{
    auto row = driver.QueryFew(QStringLiteral("SELECT count(*) FROM main.%1 WHERE \"text\" = ''").arg(Quote(ShortName(m_table.name))), {});
    return row->Next() && row->Value(0).toLongLong() > 0;
}

// Every entry of the index counted anew, the records that wait too (their
// entries are taken out again as they are folded).
void SqliteFindIndex::CountShortTexts(DatabaseDriver& driver)
{
    const QString counts = Quote(ShortName(m_table.name));
    FindShortCounts changes;
    {
        auto cursor = driver.Query(QStringLiteral("SELECT f.c0, f.c1, f.c2 FROM main.%1 AS f")
                                       .arg(Quote(IndexName(m_table.name) + QStringLiteral("_content"))),
                                   {});
        while (cursor->Next())
            changes.Add({cursor->Value(0).toString(), cursor->Value(1).toString(), cursor->Value(2).toString()}, 1);
    }
    driver.Execute(QStringLiteral("DELETE FROM main.%1").arg(counts), {});
    AddShortCounts(driver, changes);
    driver.Execute(QStringLiteral("INSERT INTO main.%1 (\"text\", \"count\") VALUES ('', 0)").arg(counts), {});
}

void SqliteFindIndex::AddShortCounts(DatabaseDriver& driver, const FindShortCounts& changes) const
{
    const QString add = QStringLiteral("INSERT INTO main.%1 (\"text\", \"count\") VALUES (?, ?) ON CONFLICT (\"text\") "
                                       "DO UPDATE SET \"count\" = \"count\" + excluded.\"count\"")
                            .arg(Quote(ShortName(m_table.name)));
    for (const auto& [text, change] : changes.Changes())
        driver.Execute(add, {text, change});
}

QString SqliteFindIndex::Missing(DatabaseDriver& driver)
{
    {
        auto file = driver.QueryFew(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main'"), {});
        const QString path = file->Next() ? file->Value(0).toString() : QString();
        struct stat status {};
        if (path.isEmpty() || ::stat(FileName::ToBytes(path).constData(), &status) != 0)
            return QStringLiteral("the database is not a file of its own");
        if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)))
            return QStringLiteral("the database file may be written by another user, and a full-text index's tables "
                                  "run their module's code on what they hold");
    }
    const QList<Object> objects = Objects();
    for (const Object& object : objects) {
        auto row = driver.QueryFew(QStringLiteral("SELECT type, sql FROM main.sqlite_master WHERE lower(name) = lower(?)"),
                                   {object.name});
        if (!row->Next())
            return QStringLiteral("%1 is missing (customer-tree --install-find-index adds the index)").arg(object.name);
        if (row->Value(0).toString() != object.type || row->Value(1).toString() != object.sql)
            return QStringLiteral("%1 is not the find index this program installs").arg(object.name);
    }
    QStringList tables{IndexName(m_table.name), PendingName(m_table.name), ShortName(m_table.name)};
    for (const char* shadow : {"_data", "_idx", "_content", "_docsize", "_config"})
        tables << IndexName(m_table.name) + QLatin1String(shadow);
    for (const QString& table : tables) {
        auto row = driver.QueryFew(QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'trigger' AND lower(tbl_name) = lower(?)"),
                                   {table});
        if (row->Next())
            return QStringLiteral("the trigger %1 on %2 is not the find index's").arg(row->Value(0).toString(), table);
    }
    return {};
}

// A long text is looked up by its first characters alone (a phrase of
// trigrams in a row: FTS5 reads every one's list of entries, and the lists of
// the common ones are long), and the whole text is looked for in the few
// records those find.
QVariantList SqliteFindIndex::CountPatterns(const QString& folded) const
{
    const QVariantList values = Patterns(folded);
    if (folded.isEmpty() || folded.size() >= kShortestIndexed)
        return values;
    return QVariantList{folded} + values + values;
}

QVariantList SqliteFindIndex::Patterns(const QString& folded) const
{
    QVariantList values;
    if (folded.size() >= kShortestIndexed) {
        QString phrase = folded.left(kLookedUp);
        phrase.replace(u'"', QStringLiteral("\"\""));
        values << u'"' + phrase + u'"';
        if (folded.size() <= kLookedUp)
            return values;
    }
    for (qsizetype column = 0; column < m_table.pathColumns.size(); ++column)
        values << folded;
    return values;
}

// The index (or the records that wait) first, then the table by rowid: a
// CROSS JOIN keeps SQLite's planner, which has no figures of the tables,
// from reading the whole table to look each record up in the index.
//
// What the index holds for the records that wait is not read: they are
// read from the table instead (PendingSql). A short text has no trigram to
// look up: the folded captions are read one after the other from the
// index's own table of them (a plain table: reading it through the
// full-text table's module takes several times as long).
QString SqliteFindIndex::From(qsizetype length) const
{
    const bool shortText = length < kShortestIndexed;
    if (!shortText)
        return QStringLiteral("main.%1 AS f CROSS JOIN main.%2 AS c ON c.rowid = f.rowid")
            .arg(Quote(IndexName(m_table.name)), Quote(m_table.name));
    return QStringLiteral("main.%1 AS f CROSS JOIN main.%2 AS c ON c.rowid = f.id")
        .arg(Quote(IndexName(m_table.name) + QStringLiteral("_content")), Quote(m_table.name));
}

QString SqliteFindIndex::Condition(qsizetype length) const
{
    const bool shortText = length < kShortestIndexed;
    const bool longText = length > kLookedUp;
    QString condition;
    if (shortText) {
        QStringList terms;
        for (int column = 0; column < m_table.pathColumns.size(); ++column)
            terms << QStringLiteral("instr(f.c%1, ?) > 0").arg(column);
        condition = u'(' + terms.join(QStringLiteral(" OR ")) + u')';
    } else {
        condition = QStringLiteral("f.%1 MATCH ?").arg(Quote(IndexName(m_table.name)));
        if (longText) {
            QStringList terms;
            for (const QString& column : m_table.pathColumns)
                terms << QStringLiteral("instr(f.%1, ?) > 0").arg(Quote(column));
            condition += QStringLiteral(" AND (") + terms.join(QStringLiteral(" OR ")) + u')';
        }
    }
    return condition + QStringLiteral(" AND f.%1 NOT IN (SELECT p.\"row\" FROM main.%2 AS p)")
                           .arg(shortText ? QStringLiteral("id") : QStringLiteral("rowid"), Quote(PendingName(m_table.name)));
}

// The index alone, without the table: an entry whose record another
// program's INSERT OR REPLACE took away (which fires no delete trigger
// unless that program turned recursive triggers on) is counted, though no
// group holds it.
//
// A short text's count is kept (CatchUp): less the entries of the records
// that wait which hold it (the caller counts those records as they are
// now). Until the counts are kept, every entry is read.
QString SqliteFindIndex::CountSql(qsizetype length) const
{
    const bool shortText = length < kShortestIndexed;
    const QString index = Quote(IndexName(m_table.name) + (shortText ? QStringLiteral("_content") : QString()));
    const QString read = QStringLiteral("SELECT count(*) FROM main.%1 AS f WHERE %2").arg(index, Condition(length));
    if (!shortText || length == 0)
        return read;
    QStringList terms;
    for (int column = 0; column < m_table.pathColumns.size(); ++column)
        terms << QStringLiteral("instr(f.c%1, ?) > 0").arg(column);
    const QString counts = Quote(ShortName(m_table.name));
    return QStringLiteral("SELECT CASE WHEN EXISTS (SELECT 1 FROM main.%1 WHERE \"text\" = '') "
                          "THEN coalesce((SELECT s.\"count\" FROM main.%1 AS s WHERE s.\"text\" = ?), 0) - "
                          "(SELECT count(*) FROM main.%2 AS p CROSS JOIN main.%3 AS f ON f.id = p.\"row\" WHERE %4) "
                          "ELSE (%5) END")
        .arg(counts, Quote(PendingName(m_table.name)), index, terms.join(QStringLiteral(" OR ")), read);
}

QString SqliteFindIndex::GroupsSql(int depth, qsizetype length) const
{
    auto caption = [&](int level) {
        return QStringLiteral("coalesce(c.%1, '') COLLATE BINARY").arg(Quote(m_table.pathColumns[level]));
    };
    QStringList within;
    for (int level = 0; level < depth; ++level)
        within << caption(level) + QStringLiteral(" = ?");
    within << Condition(length);
    const QString from = From(length);
    if (depth + 1 == m_table.pathColumns.size())
        return QStringLiteral("SELECT %1, c.%2 FROM %3 WHERE %4")
            .arg(caption(depth), Quote(m_table.keyColumn), from, within.join(QStringLiteral(" AND ")));
    return QStringLiteral("SELECT %1, count(*) FROM %2 WHERE %3 GROUP BY 1")
        .arg(caption(depth), from, within.join(QStringLiteral(" AND ")));
}

QString SqliteFindIndex::KeyRecordSql() const
{
    QStringList captions;
    for (const QString& column : m_table.pathColumns)
        captions << QStringLiteral("coalesce(c.%1, '')").arg(Quote(column));
    return QStringLiteral("SELECT %1 FROM main.%2 AS c WHERE c.%3 = ?")
        .arg(captions.join(QStringLiteral(", ")), Quote(m_table.name), Quote(m_table.keyColumn));
}

QString SqliteFindIndex::PendingSql() const
{
    QStringList captions;
    for (const QString& column : m_table.pathColumns)
        captions << QStringLiteral("coalesce(c.%1, '')").arg(Quote(column));
    return QStringLiteral("SELECT %1, c.%2 FROM main.%3 AS p CROSS JOIN main.%4 AS c ON c.rowid = p.\"row\"")
        .arg(captions.join(QStringLiteral(", ")), Quote(m_table.keyColumn), Quote(PendingName(m_table.name)),
             Quote(m_table.name));
}

// limit < 0: every record of a new index (nothing waits: all are read from
// the table), else up to limit of those that wait.
qint64 SqliteFindIndex::CatchUp(DatabaseDriver& driver, qint64 limit)
{
    const QString index = Quote(IndexName(m_table.name));
    const QString pending = Quote(PendingName(m_table.name));
    const QString table = Quote(m_table.name);
    QStringList columns;
    QStringList read;
    for (const QString& column : m_table.pathColumns) {
        columns << Quote(column);
        read << QStringLiteral("c.") + Quote(column);
    }
    const QString insert = QStringLiteral("INSERT INTO main.%1 (rowid, %2) VALUES (?, ?, ?, ?)").arg(index, columns.join(QStringLiteral(", ")));
    auto folded = [](const QVariant& value) { return TextFolding::Fold(value.toString()); };
    struct Row {
        qint64 rowid;
        bool exists;
        QVariantList captions;
        bool indexed;
        QStringList entry;  // what the index holds for it
    };
    const bool everything = limit < 0;
    // The short texts' counts follow the index's entries, where they are kept.
    const bool counted = ShortCountsKept(driver);
    FindShortCounts changes;
    qint64 after = std::numeric_limits<qint64>::min();
    qint64 done = 0;
    while (limit < 0 || done < limit) {
        std::vector<Row> rows;
        const qint64 batch = limit < 0 ? kFoldBatch : std::min(kFoldBatch, limit - done);
        auto cursor = everything
            ? driver.Query(QStringLiteral("SELECT c.rowid, 1, %1 FROM main.%2 AS c WHERE c.rowid > ? ORDER BY c.rowid LIMIT ?")
                               .arg(read.join(QStringLiteral(", ")), table),
                           {after, batch})
            : driver.Query(QStringLiteral("SELECT p.\"row\", c.rowid IS NOT NULL, %1, f.id IS NOT NULL, f.c0, f.c1, f.c2 "
                                          "FROM main.%2 AS p LEFT JOIN main.%3 AS c ON c.rowid = p.\"row\" "
                                          "LEFT JOIN main.%4 AS f ON f.id = p.\"row\" WHERE p.\"row\" > ? ORDER BY p.\"row\" LIMIT ?")
                               .arg(read.join(QStringLiteral(", ")), pending, table, Quote(IndexName(m_table.name) + QStringLiteral("_content"))),
                           {after, batch});
        while (cursor->Next()) {
            const bool indexed = !everything && cursor->Value(5).toBool();
            rows.push_back({cursor->Value(0).toLongLong(), cursor->Value(1).toBool(),
                            {cursor->Value(2), cursor->Value(3), cursor->Value(4)}, indexed,
                            indexed ? QStringList{cursor->Value(6).toString(), cursor->Value(7).toString(), cursor->Value(8).toString()}
                                    : QStringList()});
        }
        cursor.reset();
        if (rows.empty())
            break;
        for (const Row& row : rows) {
            if (row.indexed) {
                driver.Execute(QStringLiteral("DELETE FROM main.%1 WHERE rowid = ?").arg(index), {row.rowid});
                if (counted)
                    changes.Add(row.entry, -1);
            }
            if (row.exists) {
                const QStringList entry{folded(row.captions[0]), folded(row.captions[1]), folded(row.captions[2])};
                driver.Execute(insert, {row.rowid, entry[0], entry[1], entry[2]});
                if (counted)
                    changes.Add(entry, 1);
            }
            if (!everything)
                driver.Execute(QStringLiteral("DELETE FROM main.%1 WHERE \"row\" = ?").arg(pending), {row.rowid});
        }
        if (!everything && !changes.IsEmpty()) {
            AddShortCounts(driver, changes);
            changes = FindShortCounts();
        }
        after = rows.back().rowid;
        done += qint64(rows.size());
    }
    if (everything) {
        AddShortCounts(driver, changes);
        driver.Execute(QStringLiteral("DELETE FROM main.%1").arg(pending), {});
        // One segment: a text is looked up once, not in each batch's.
        driver.Execute(QStringLiteral("INSERT INTO main.%1 (%1) VALUES ('optimize')").arg(index), {});
    }
    auto left = driver.QueryFew(QStringLiteral("SELECT count(*) FROM main.%1").arg(pending), {});
    return left->Next() ? left->Value(0).toLongLong() : 0;
}
