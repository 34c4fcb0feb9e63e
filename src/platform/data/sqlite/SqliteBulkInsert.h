#pragma once

#include "platform/data/BulkInsert.h"

#include <QString>
#include <memory>

class SqliteBulkChangeLog;
class SqliteDriver;
struct sqlite3;
struct sqlite3_stmt;

// One prepared INSERT OR ABORT, bound and stepped per row, inside the
// driver's write transaction: a constraint refuses the row without touching
// others. Triggers fire as for any insert, but for the change log's own,
// whose entries are written at the end (SqliteBulkChangeLog).
class SqliteBulkInsert : public BulkInsert {
public:
    // Begins the write transaction; sql is the prepared insert's text, into
    // table.
    SqliteBulkInsert(SqliteDriver& driver, sqlite3* db, const QString& table, const QString& sql);
    ~SqliteBulkInsert() override;
    SqliteBulkInsert(const SqliteBulkInsert&) = delete;
    SqliteBulkInsert& operator=(const SqliteBulkInsert&) = delete;

    void Text(QByteArrayView text) override;
    void Integer(qint64 value) override;
    void Null() override;
    void EndRow() override;
    void Commit() override;

private:
    void RestoreCache();

    SqliteDriver& m_driver;
    sqlite3* m_db;
    std::unique_ptr<SqliteBulkChangeLog> m_log;  // null: the rows fire the triggers
    sqlite3_stmt* m_statement = nullptr;
    int m_column = 0;
    qint64 m_cacheSize = -2000;  // the connection's own, put back at the end
    bool m_open = false;  // the transaction is still to be ended
};
