#pragma once

#include <QByteArrayView>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The statements of one connection, kept compiled once done for the next
// time the same SQL runs: for the short statements of a post (BEGIN, the
// UPDATE with its still-as-read check, COMMIT, the record read back)
// compiling the SQL costs about as much as running it. A statement taken
// is its taker's alone until given back; a kept one holds no lock (it is
// reset). Cursors share the cache, so one that outlives the connection's
// close finalizes its own statement.
class SqliteStatementCache {
public:
    explicit SqliteStatementCache(sqlite3* db)
        : m_db(db)
    {
    }
    ~SqliteStatementCache() { Close(); }
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    // A kept statement of exactly this SQL (UTF-8), or null.
    sqlite3_stmt* Take(QByteArrayView sql);
    // Done with it: reset and kept (the oldest kept one goes when full), or
    // finalized once the cache is closed.
    void Give(sqlite3_stmt* statement);
    // Before the connection closes: every kept statement is finalized.
    void Close();

private:
    static constexpr size_t kKept = 24;

    sqlite3* m_db;
    std::vector<sqlite3_stmt*> m_kept;  // the most recently given last
};
