#pragma once

#include "platform/data/RecordCursor.h"

struct sqlite3;
struct sqlite3_stmt;

// A result stepped directly on the SQLite statement: one row in memory at a
// time, each column converted only when read.
class SqliteCursor : public RecordCursor {
public:
    SqliteCursor(sqlite3* db, sqlite3_stmt* statement);  // takes ownership of the statement
    ~SqliteCursor() override;
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;

    bool Next() override;
    QVariant Value(int column) const override;
    void ReadInto(int column, QVariant& target) const override;
    std::optional<QByteArrayView> Text(int column) const override;
    std::optional<QByteArrayView> StoredText(int column) const override;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement;
    bool m_done = false;
};
