#include "platform/data/sqlite/SqliteBulkInsert.h"

#include "platform/data/sqlite/SqliteBulkChangeLog.h"
#include "platform/data/sqlite/SqliteDriver.h"

#include <sqlite3.h>

SqliteBulkInsert::SqliteBulkInsert(SqliteDriver& driver, sqlite3* db, const QString& table, const QString& sql)
    : m_driver(driver)
    , m_db(db)
{
    m_driver.CheckIdle();
    // Rows come in key order but the other indexes take them anywhere: with
    // the default cache of 2 MB, pages would go to the disk and come back
    // again many times over. The cache only grows as far as it is used.
    sqlite3_stmt* cacheSize = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA cache_size", -1, &cacheSize, nullptr) == SQLITE_OK
        && sqlite3_step(cacheSize) == SQLITE_ROW)
        m_cacheSize = sqlite3_column_int64(cacheSize, 0);
    sqlite3_finalize(cacheSize);
    sqlite3_exec(m_db, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);
    // Each row's insert, with the change log's triggers writing more rows,
    // keeps a statement journal to undo just that row: in memory, not in a
    // temporary file written row after row. (Set outside a transaction:
    // SQLite refuses it inside one.)
    sqlite3_exec(m_db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    try {
        // The write lock before the table's triggers are looked at: another
        // program may add one while this waits for the lock, and rows put
        // in with triggers off would not fire it. Held, nothing changes the
        // schema until the commit.
        m_driver.BeginWrite();
        m_open = true;
        // Before the insert is compiled: it is made without the triggers then.
        m_log = SqliteBulkChangeLog::Begin(m_driver, m_db, table);
        const QByteArray utf8 = sql.toUtf8();
        const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK)
            SqliteDriver::RaiseError(m_db, rc);
    } catch (...) {
        m_log.reset();
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        if (m_open) {
            try {
                m_driver.Rollback();
            } catch (...) {
                // The connection is gone: so is the transaction.
            }
        }
        RestoreCache();
        throw;
    }
}

SqliteBulkInsert::~SqliteBulkInsert()
{
    sqlite3_finalize(m_statement);
    if (m_open) {
        try {
            m_driver.Rollback();
        } catch (...) {
            // The connection is gone: so is the transaction.
        }
    }
    RestoreCache();
}

void SqliteBulkInsert::RestoreCache()
{
    const QByteArray sql = "PRAGMA cache_size = " + QByteArray::number(m_cacheSize);
    sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, "PRAGMA temp_store = DEFAULT", nullptr, nullptr, nullptr);
}

void SqliteBulkInsert::Text(QByteArrayView text)
{
    // The bytes are copied only when the row is stepped: the caller's
    // buffer lives until EndRow.
    sqlite3_bind_text(m_statement, ++m_column, text.data() ? text.data() : "", int(text.size()), SQLITE_STATIC);
}

void SqliteBulkInsert::Integer(qint64 value)
{
    sqlite3_bind_int64(m_statement, ++m_column, value);
}

void SqliteBulkInsert::Null()
{
    sqlite3_bind_null(m_statement, ++m_column);
}

void SqliteBulkInsert::EndRow()
{
    m_column = 0;
    const int rc = m_driver.Step(m_statement);
    sqlite3_reset(m_statement);
    if (rc != SQLITE_DONE)
        SqliteDriver::RaiseError(m_db, rc);
    if (m_log)
        m_log->Took(sqlite3_last_insert_rowid(m_db));
}

void SqliteBulkInsert::Commit()
{
    if (m_log) {
        m_log->Write();
        m_log.reset();
    }
    m_driver.Commit();
    m_open = false;
}
