#include "platform/data/sqlite/SqliteUntrustedFile.h"

#include "platform/data/EDatabaseError.h"

#include <QFile>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

void SqliteUntrustedFile::CheckCompanions(const QString& path, const QString& folder)
{
    struct stat folderStatus {};
    struct stat fileStatus {};
    if (::stat(QFile::encodeName(folder).constData(), &folderStatus) != 0
        || ::stat(QFile::encodeName(path).constData(), &fileStatus) != 0)
        return;  // the open tells
    if (!(folderStatus.st_mode & S_ISVTX) || !(folderStatus.st_mode & S_IWOTH))
        return;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        struct stat status {};
        if (::lstat(QFile::encodeName(companion).constData(), &status) != 0)
            continue;
        if (S_ISREG(status.st_mode) && (status.st_uid == ::geteuid() || status.st_uid == fileStatus.st_uid))
            continue;
        throw EDatabaseError(QStringLiteral("The database file '%1' lies in the folder '%2', which every user may write "
                                            "to, beside '%3', which is not a file of the database's owner nor of yours "
                                            "but of another user (or not a plain file): SQLite would take it for the "
                                            "database's own and write what it holds into the database. Have its owner "
                                            "or an administrator remove it, and keep the database in a folder of your "
                                            "own")
                                 .arg(path, folder, companion));
    }
}

namespace {

// The first column of the first row, or a null text when the statement
// fails or gives none.
QString FirstText(sqlite3* db, const char* sql, const QString& table)
{
    sqlite3_stmt* statement = nullptr;
    QString text;
    const QByteArray name = table.toUtf8();
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_bind_text(statement, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return text;
}

} // namespace

void SqliteUntrustedFile::RefuseVirtualTable(sqlite3* db, const QString& table)
{
    // The schema as SQLite parsed it says; before SQLite 3.37 the schema
    // table does: a virtual table has no pages of its own.
    QString kind = FirstText(db, "SELECT type FROM pragma_table_list(?) WHERE schema = 'main'", table);
    if (kind.isNull())
        kind = FirstText(db, "SELECT CASE WHEN rootpage = 0 THEN 'virtual' ELSE 'table' END FROM sqlite_master "
                             "WHERE type = 'table' AND name = ?", table);
    if (kind != u"virtual" && kind != u"shadow")
        return;
    throw EDatabaseError(QStringLiteral("Table '%1' of the database file '%2' is a %3: its module's code would run on "
                                        "what the file keeps for it, which the file's maker may have crafted. The "
                                        "program reads only plain tables")
                             .arg(table, QString::fromUtf8(sqlite3_db_filename(db, "main")),
                                  kind == u"virtual" ? QStringLiteral("virtual table")
                                                     : QStringLiteral("virtual table's own table")));
}
