#pragma once

#include "platform/data/BulkInsert.h"

#include <QString>

class SqliteDriver;
struct sqlite3;
struct sqlite3_stmt;

// One prepared INSERT OR ABORT, bound and stepped per row, inside the
// driver's write transaction: triggers (the change log) fire as for any
// insert, and a constraint refuses the row without touching others.
class SqliteBulkInsert : public BulkInsert {
public:
    // Begins the write transaction; sql is the prepared insert's text.
    SqliteBulkInsert(SqliteDriver& driver, sqlite3* db, const QString& sql);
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
    sqlite3_stmt* m_statement = nullptr;
    int m_column = 0;
    qint64 m_cacheSize = -2000;  // the connection's own, put back at the end
    bool m_open = false;  // the transaction is still to be ended
};
