#include "platform/data/sqlite/SqliteStatementCache.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

sqlite3_stmt* SqliteStatementCache::Take(QByteArrayView sql)
{
    for (auto kept = m_kept.rbegin(); kept != m_kept.rend(); ++kept) {
        if (QByteArrayView(sqlite3_sql(*kept)) == sql) {
            sqlite3_stmt* statement = *kept;
            m_kept.erase(std::next(kept).base());
            m_taken.push_back(statement);
            return statement;
        }
    }
    return nullptr;
}

void SqliteStatementCache::Give(sqlite3_stmt* statement)
{
    if (!statement || !m_db)
        return;
    const auto taken = std::find(m_taken.begin(), m_taken.end(), statement);
    if (taken != m_taken.end())
        m_taken.erase(taken);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (m_kept.size() == kKept) {
        sqlite3_finalize(m_kept.front());
        m_kept.erase(m_kept.begin());
    }
    m_kept.push_back(statement);
}

void SqliteStatementCache::Close()
{
    for (sqlite3_stmt* statement : m_kept)
        sqlite3_finalize(statement);
    for (sqlite3_stmt* statement : m_taken)
        sqlite3_finalize(statement);
    m_kept.clear();
    m_taken.clear();
    m_db = nullptr;
}
