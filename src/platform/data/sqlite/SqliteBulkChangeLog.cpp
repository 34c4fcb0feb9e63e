#include "platform/data/sqlite/SqliteBulkChangeLog.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/ColumnInfo.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/sqlite/SqliteChangeLogSchema.h"
#include "platform/data/sqlite/SqliteDriver.h"

#include <algorithm>
#include <sqlite3.h>

namespace {

bool Compiles(sqlite3* db, const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement, nullptr);
    sqlite3_finalize(statement);
    return rc == SQLITE_OK;
}

} // namespace

std::unique_ptr<SqliteBulkChangeLog> SqliteBulkChangeLog::Begin(SqliteDriver& driver, sqlite3* db, const QString& table)
{
    const QString log = ChangeLog::FindLogTable(driver.TableNames(), table);
    if (log.isEmpty())
        return nullptr;
    const QList<ColumnInfo> columns = driver.Columns(table);
    QStringList names;
    QStringList keys;
    for (const ColumnInfo& column : columns) {
        names << column.name;
        if (column.primaryKeyIndex > 0)
            keys << column.name;
    }
    const QString rowid = driver.ImplicitRowKey(columns);
    if (keys.isEmpty())
        keys << rowid;
    if (keys.size() != 1 || keys.first().isEmpty() || rowid.isEmpty())
        return nullptr;
    // The table's triggers, a connection's temporary ones included, are to
    // be the log's own and nothing else: what they do is what is written
    // here instead.
    QStringList installed;
    {
        auto cursor = driver.Query(QStringLiteral("SELECT sql FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE "
                                                  "UNION ALL SELECT sql FROM temp.sqlite_master WHERE type = 'trigger' "
                                                  "AND tbl_name = ?1 COLLATE NOCASE"),
                                   {table});
        while (cursor->Next())
            installed << cursor->Value(0).toString();
    }
    QStringList expected = SqliteChangeLogSchema::TableTriggers(table, keys.first(), names);
    installed.sort();
    expected.sort();
    if (installed != expected)
        return nullptr;
    const SqliteChangeLogSchema::InsertEntry entry = SqliteChangeLogSchema::InsertEntryOf(table, keys.first(), names, rowid);
    // A table without rowids has none to name its rows by.
    if (!Compiles(db, entry.log) || !Compiles(db, entry.history))
        return nullptr;

    std::unique_ptr<SqliteBulkChangeLog> bulk(new SqliteBulkChangeLog(driver, db));
    const QString quotedLog = driver.QuoteIdentifier(log);
    const QString quotedHistory = driver.QuoteIdentifier(ChangeLog::HistoryTableName(table));
    bulk->m_logSql = entry.log;
    bulk->m_historySql = entry.history;
    bulk->m_pruneLogSql = QStringLiteral("DELETE FROM main.%1 WHERE seq <= ?").arg(quotedLog);
    bulk->m_pruneHistorySql = QStringLiteral("DELETE FROM main.%1 WHERE seq <= ?").arg(quotedHistory);
    // The number the next entry would take: AUTOINCREMENT never gives one
    // again, even once its entry is gone.
    bulk->m_lastSql = QStringLiteral("SELECT max(coalesce((SELECT seq FROM main.sqlite_sequence WHERE name = ?), 0), "
                                     "coalesce((SELECT max(seq) FROM main.%1), 0))")
                          .arg(quotedLog);
    bulk->m_log = log;
    bulk->m_history = ChangeLog::HistoryTableName(table);
    bulk->EnableTriggers(false);
    return bulk;
}

SqliteBulkChangeLog::~SqliteBulkChangeLog()
{
    if (m_off)
        EnableTriggers(true);
}

void SqliteBulkChangeLog::EnableTriggers(bool on)
{
    // SQLite builds a statement's triggers into it when it compiles it, and
    // compiles every statement again once this changes.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, nullptr);
    m_off = !on;
}

void SqliteBulkChangeLog::Took(qint64 rowid)
{
    if (m_rowids.size() < size_t(ChangeLog::kKeepEntries))
        m_rowids.push_back(rowid);
    else
        m_rowids[size_t(m_rows % ChangeLog::kKeepEntries)] = rowid;
    ++m_rows;
}

void SqliteBulkChangeLog::Write()
{
    EnableTriggers(true);
    if (m_rows == 0)
        return;
    qint64 seq = 0;
    {
        auto cursor = m_driver.Query(m_lastSql, {m_log});
        if (cursor->Next())
            seq = cursor->Value(0).toLongLong();
    }
    // The rows older than the newest kKeepEntries would have had their
    // entries dropped by the rows after them: they keep only their numbers.
    const qint64 kept = std::min<qint64>(m_rows, ChangeLog::kKeepEntries);
    seq += m_rows - kept;
    const qint64 oldest = m_rows > kept ? m_rows % kept : 0;
    // One statement each for all of them: a statement's own costs (its
    // journal, the numbering's row) are most of an entry's.
    QByteArray rowids;
    rowids.reserve(kept * 12 + 2);
    rowids += '[';
    for (qint64 i = 0; i < kept; ++i) {
        if (i > 0)
            rowids += ',';
        rowids += QByteArray::number(m_rowids[size_t((oldest + i) % kept)]);
    }
    rowids += ']';
    const QString array = QString::fromLatin1(rowids);
    m_driver.Execute(m_logSql, {seq + 1, array});
    // Named here as Commit would name them: rewritten there, each entry's
    // row would be written twice.
    m_driver.Execute(m_historySql, {seq + 1, array, m_driver.OwnWriter(m_history)});
    seq += kept;
    m_driver.Execute(m_pruneLogSql, {seq - ChangeLog::kKeepEntries});
    m_driver.Execute(m_pruneHistorySql, {seq - ChangeLog::kKeepEntries});
}
