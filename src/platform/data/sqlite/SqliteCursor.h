#pragma once

#include "platform/data/RecordCursor.h"

#include <memory>

struct sqlite3;
struct sqlite3_stmt;
class SqliteStatementCache;
class SqliteStepper;

// A result stepped directly on the SQLite statement: one row in memory at a
// time, each column converted only when read.
class SqliteCursor : public RecordCursor {
public:
    // Takes the statement; gives it back to statements when done (or
    // finalizes it, without one).
    SqliteCursor(sqlite3* db, sqlite3_stmt* statement, std::shared_ptr<SqliteStatementCache> statements = {},
                 std::shared_ptr<SqliteStepper> stepper = {});
    ~SqliteCursor() override;
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;

    bool Next() override;
    QVariant Value(int column) const override;
    void ReadInto(int column, QVariant& target) const override;
    std::optional<QByteArrayView> Text(int column) const override;
    std::optional<QByteArrayView> StoredText(int column) const override;

private:
    // Its connection closed, which finalized the statement.
    bool Gone() const;

    sqlite3* m_db;
    sqlite3_stmt* m_statement;
    std::shared_ptr<SqliteStatementCache> m_statements;
    std::shared_ptr<SqliteStepper> m_stepper;  // steps bounded in time, one at a time
    bool m_done = false;
};
