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
// reset). Cursors share the cache: closing the connection finalizes the
// statements of cursors still open too (else the connection could not
// close), and such a cursor then reads nothing more (IsClosed).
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
    // A statement just compiled, from now on the taker's.
    void Taken(sqlite3_stmt* statement) { m_taken.push_back(statement); }
    // Done with it: reset and kept (the oldest kept one goes when full);
    // nothing once the cache is closed (it was finalized then).
    void Give(sqlite3_stmt* statement);
    // Before the connection closes: every statement is finalized, kept or
    // taken.
    void Close();
    bool IsClosed() const { return !m_db; }

private:
    static constexpr size_t kKept = 24;

    sqlite3* m_db;
    std::vector<sqlite3_stmt*> m_kept;  // the most recently given last
    std::vector<sqlite3_stmt*> m_taken;  // out with their takers
};
