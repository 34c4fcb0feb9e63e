#include "platform/data/sqlite/SqliteError.h"

#include "platform/data/sqlite/SqliteDriver.h"
#include "platform/data/StatementWait.h"

#include <sqlite3.h>

EDatabaseError SqliteError::Of(sqlite3* db, int resultCode)
{
    int code = resultCode;
    QString message = QString::fromUtf8(sqlite3_errstr(resultCode));
    if (db) {
        const int extended = sqlite3_extended_errcode(db);
        if ((extended & 0xff) == (resultCode & 0xff))
            code = extended;
        message = QString::fromUtf8(sqlite3_errmsg(db));
    }
    EDatabaseError::Reason reason = EDatabaseError::Reason::General;
    const QString file = db ? QString::fromUtf8(sqlite3_db_filename(db, "main")) : QString();
    if (code == SQLITE_READONLY_DBMOVED)
        return EDatabaseError(QStringLiteral("The database file '%1' was moved or deleted while it was open").arg(file),
                              EDatabaseError::Reason::Moved);
    switch (code & 0xff) {
    case SQLITE_INTERRUPT:
        // Only the bound interrupts a statement.
        message = QStringLiteral("The database file '%1' kept the program busy for %2 with work of its own (a "
                                 "trigger, view or generated column of the file's that does not end), so the "
                                 "request was stopped and nothing of it was kept")
                      .arg(file, StatementWait::BoundText());
        break;
    case SQLITE_TOOBIG:
        message = QStringLiteral("The database file '%1' holds or makes a value longer than the %2 MiB the program "
                                 "takes; it was refused")
                      .arg(file)
                      .arg(SqliteDriver::kLongestValueBytes / (1024 * 1024));
        break;
    case SQLITE_NOMEM:
        // What a statement longer than the connection's limit reports.
        message = QStringLiteral("The database file '%1' makes statements larger than the program takes (a generated "
                                 "column, CHECK, index or trigger of the file's that grows without bound), or memory "
                                 "ran out; the request was refused")
                      .arg(file);
        break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        message = QStringLiteral("The database file '%1' is damaged: %2").arg(file, message);
        reason = EDatabaseError::Reason::Damaged;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        reason = EDatabaseError::Reason::Locked;
        break;
    case SQLITE_READONLY:
        reason = EDatabaseError::Reason::ReadOnly;
        break;
    case SQLITE_FULL:
    case SQLITE_IOERR:
        // Said of the file, not of whatever row was being written.
        message = QStringLiteral("Cannot write the database file '%1': %2").arg(file, message);
        reason = EDatabaseError::Reason::Storage;
        break;
    case SQLITE_CONSTRAINT:
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
            reason = EDatabaseError::Reason::KeyViolation;
        break;
    default:
        break;
    }
    return EDatabaseError(message, reason);
}
