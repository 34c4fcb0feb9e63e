#include "platform/data/sqlite/SqliteDriver.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"
#include "platform/data/sqlite/SqliteStatementCache.h"
#include "platform/data/sqlite/SqliteStepper.h"
#include "platform/data/sqlite/SqliteUntrustedFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <atomic>
#include <unistd.h>
#include <sqlite3.h>

// The SQLite connection's opening: the file's access decides its mode, and
// the untrusted file's settings are made before anything reads its schema.

namespace {

std::atomic<int> g_connectionCount{0};

} // namespace

SqliteDriver::SqliteDriver()
    : m_connectionName(QStringLiteral("customer-tree-sqlite-%1").arg(++g_connectionCount))
{
}

SqliteDriver::~SqliteDriver()
{
    Close();
}

void SqliteDriver::Open(const AliasDefinition& alias)
{
    Close();
    m_readOnlyReason.clear();
    m_histories.clear();
    if (alias.path.isEmpty())
        throw EDatabaseError(QStringLiteral("Alias '%1' names no database file").arg(alias.name));
    const QFileInfo file(alias.path);
    if (!file.exists())
        throw EDatabaseError(Engine::MissingFileText(alias));
    if (!file.isFile())
        throw EDatabaseError(QStringLiteral("'%1' of alias '%2' is not a database file")
                                 .arg(file.absoluteFilePath(), alias.name));
    const QString path = file.absoluteFilePath();
    const QString folder = file.absolutePath();
    const bool fileWritable = ::access(QFile::encodeName(path).constData(), W_OK) == 0;
    const bool folderWritable = ::access(QFile::encodeName(folder).constData(), W_OK) == 0;

    SqliteUntrustedFile::CheckCompanions(path, folder);

    if (fileWritable && folderWritable) {
        // Even for readonly=true the connection may write the file itself, as
        // any SQLite reader that may does: it rolls back a write a crash cut
        // off, and removes the write-ahead log files when it closes instead of
        // leaving them beside the file. query_only keeps every change of data out.
        Connect(path, QStringLiteral("mode=rw"), alias.busyTimeoutMs, false);
        if (alias.readOnly) {
            sqlite3_exec(m_db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
            m_readOnlyReason = QStringLiteral("readonly=true in the alias file");
        }
        CheckReadable();
    } else {
        // SQLite writes a journal beside the file, so an unwritable folder
        // makes the database as read-only as an unwritable file.
        m_readOnlyReason = !fileWritable ? QStringLiteral("the file '%1' cannot be written").arg(path)
                                         : QStringLiteral("the folder '%1' cannot be written").arg(folder);
        Connect(path, QStringLiteral("mode=ro"), alias.busyTimeoutMs, true);
        const int code = CheckReadable(false);
        const int primary = code & 0xff;
        // What SQLite cannot do without writing: roll back a write a crash
        // cut off, or share a write-ahead log. The files beside the database
        // tell which (the result codes differ between SQLite versions).
        const bool needsWrite = primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
        const auto cutOffWrite = [&] {
            QFile journal(path + QStringLiteral("-journal"));
            char first = 0;
            return journal.open(QIODevice::ReadOnly) && journal.getChar(&first) && first != 0;
        };
        const auto writeAheadLog = [&] {
            QFile header(path);
            const QByteArray start = header.open(QIODevice::ReadOnly) ? header.read(20) : QByteArray();
            return start.size() == 20 && (start.at(18) == 2 || start.at(19) == 2);
        };
        if (needsWrite && cutOffWrite()) {
            Close();
            throw EDatabaseError(
                QStringLiteral("The database file '%1' holds a write that was cut off (its journal '%1-journal' is left "
                               "beside it). It cannot be read until that write is rolled back, which needs write access "
                               "to the file and to its folder '%2'. Open it once as a user who may write both (or ask "
                               "the file's owner to), then try again")
                    .arg(path, folder),
                EDatabaseError::Reason::ReadOnly);
        }
        if (needsWrite && writeAheadLog()) {
            // Reading a database in write-ahead-log mode needs a shared
            // memory file beside it, which cannot be made here. With no log
            // left over, the file holds every change, and is read as it is.
            Close();
            const QFileInfo log(path + QStringLiteral("-wal"));
            if (log.exists() && log.size() > 0) {
                throw EDatabaseError(
                    QStringLiteral("The database file '%1' keeps recent changes in its write-ahead log '%1-wal', and "
                                   "reading them needs a '%1-shm' file that cannot be made in the folder '%2'. Open it "
                                   "once as a user who may write to that folder (or ask the file's owner to), then try "
                                   "again")
                        .arg(path, folder),
                    EDatabaseError::Reason::ReadOnly);
            }
            m_readOnlyReason = QStringLiteral("the folder '%1' cannot be written; the file is read as it was when "
                                              "opened, without changes made since")
                                   .arg(folder);
            Connect(path, QStringLiteral("mode=ro&immutable=1"), alias.busyTimeoutMs, true);
            CheckReadable();
        } else if (code != SQLITE_OK) {
            CheckReadable();
        }
    }
    if (alias.readOnly && m_readOnlyReason.isEmpty())
        m_readOnlyReason = QStringLiteral("readonly=true in the alias file");
    m_readOnly = alias.readOnly || !fileWritable || !folderWritable || sqlite3_db_readonly(m_db, "main") == 1;
    if (m_readOnly && m_readOnlyReason.isEmpty())
        m_readOnlyReason = QStringLiteral("the database takes no writes");
    if (!m_readOnly)
        NameOwnWrites();
    // No memory map: the tree is read in key order, which visits each page of
    // the table once, and pages of a mapped file would count against the
    // program's memory for as long as it runs. For the same reason the page
    // cache keeps SQLite's own default size, whatever the file's header asks
    // for (its persistent default_cache_size): else a walk through the table
    // would keep as much as the file is large.
    sqlite3_exec(m_db, "PRAGMA cache_size = -2000", nullptr, nullptr, nullptr);
}

void SqliteDriver::Connect(const QString& path, const QString& uriQuery, int busyTimeoutMs, bool readOnly)
{
    Close();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!db.isValid()) {
        Close();
        throw EDatabaseError(QStringLiteral("The SQLite driver of Qt (QSQLITE) is not available"));
    }
    // The URI's mode never includes "create": a missing file must stay missing.
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery(uriQuery);
    db.setDatabaseName(url.toString(QUrl::FullyEncoded));
    QStringList options{QStringLiteral("QSQLITE_OPEN_URI"), QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs)};
    if (readOnly)
        options << QStringLiteral("QSQLITE_OPEN_READONLY");
    db.setConnectOptions(options.join(u';'));
    if (!db.open()) {
        const QString reason = db.lastError().text();
        Close();
        throw EDatabaseError(QStringLiteral("Cannot open database file '%1': %2").arg(path, reason));
    }
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        Close();
        throw EDatabaseError(QStringLiteral("The SQLite driver gave no connection handle"));
    }
    m_db = *static_cast<sqlite3* const*>(handle.constData());
    // The file's schema is someone else's: set before anything reads it.
    int defensive = 0;
    int trusted = 1;
    int extensions = 1;
    const bool distrusted = sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) == SQLITE_OK
        && sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) == SQLITE_OK
        && sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &extensions) == SQLITE_OK
        && sqlite3_enable_load_extension(m_db, 0) == SQLITE_OK && defensive == 1 && trusted == 0 && extensions == 0;
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, kLongestValueBytes);
    sqlite3_limit(m_db, SQLITE_LIMIT_VDBE_OP, kLongestProgram);
    if (!distrusted || sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH, -1) != kLongestValueBytes
        || sqlite3_limit(m_db, SQLITE_LIMIT_VDBE_OP, -1) != kLongestProgram) {
        Close();
        throw EDatabaseError(QStringLiteral("The SQLite library (version %1) cannot open '%2' safely: it lacks the "
                                            "defensive mode or the untrusted schema of SQLite 3.31 and later")
                                 .arg(QString::fromUtf8(sqlite3_libversion()), path));
    }
    m_statements = std::make_shared<SqliteStatementCache>(m_db);
    m_stepper = std::make_shared<SqliteStepper>(m_db);
}

int SqliteDriver::CheckReadable(bool raise)
{
    // SQLite reads the file only when first asked: read the schema now so
    // that a file that is not a database (or cannot be read) fails here, not
    // on the first query.
    const QString path = QString::fromUtf8(sqlite3_db_filename(m_db, "main"));
    try {
        Query(QStringLiteral("SELECT count(*) FROM sqlite_master"), {})->Next();
        return SQLITE_OK;
    } catch (const EDatabaseError& error) {
        const int code = sqlite3_extended_errcode(m_db);
        if (!raise)
            return code;
        Close();
        if (error.GetReason() == EDatabaseError::Reason::Damaged)
            throw;
        throw EDatabaseError(QStringLiteral("Cannot read database file '%1': %2").arg(path, error.Message()),
                             error.GetReason());
    }
}

void SqliteDriver::Close()
{
    if (m_stepper) {
        m_stepper->Detach();
        m_stepper.reset();
    }
    m_dataVersion = -1;
    if (m_statements) {
        m_statements->Close();
        m_statements.reset();
    }
    m_db = nullptr;
    m_readOnly = false;
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}
