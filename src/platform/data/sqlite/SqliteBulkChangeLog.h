#pragma once

#include <QString>
#include <memory>
#include <vector>

class SqliteDriver;
struct sqlite3;

// The change log's part in a bulk insert. A row trigger costs SQLite more
// than the row it fires for (a program of its own to run, and the
// statement's journal to undo both), so that an insert through the log's
// triggers takes three times as long as one without. Where the table's only
// triggers are the log's own, exactly as this program installs them, the
// rows go in with triggers off for this connection alone, and at the end
// the log gets what its insert trigger would have written, in the same
// transaction: the newest kKeepEntries records' entries and history, their
// numbers as if each row had taken one, and older entries dropped as the
// trigger drops them. Any other trigger on the table, or a log of another
// version, and every row fires the triggers as before.
class SqliteBulkChangeLog {
public:
    // Null where the rows are to fire the triggers. Turns triggers off for
    // the connection: statements made from now on have none.
    static std::unique_ptr<SqliteBulkChangeLog> Begin(SqliteDriver& driver, sqlite3* db, const QString& table);
    ~SqliteBulkChangeLog();
    SqliteBulkChangeLog(const SqliteBulkChangeLog&) = delete;
    SqliteBulkChangeLog& operator=(const SqliteBulkChangeLog&) = delete;

    // A row went in as this rowid.
    void Took(qint64 rowid);
    // Turns triggers on again and writes the entries, inside the
    // transaction; raises EDatabaseError.
    void Write();

private:
    SqliteBulkChangeLog(SqliteDriver& driver, sqlite3* db) : m_driver(driver), m_db(db) {}
    void EnableTriggers(bool on);

    SqliteDriver& m_driver;
    sqlite3* m_db;
    bool m_off = false;
    QString m_logSql;
    QString m_historySql;
    QString m_pruneLogSql;
    QString m_pruneHistorySql;
    QString m_lastSql;
    QString m_log;  // as the file spells it
    QString m_history;
    std::vector<qint64> m_rowids;  // the newest rows, a ring of kKeepEntries
    qint64 m_rows = 0;
};
