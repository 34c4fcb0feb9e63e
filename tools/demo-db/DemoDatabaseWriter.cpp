#include "DemoDatabaseWriter.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/sqlite/SqliteDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Owns an sqlite3 connection and its statements for the length of a write.
class Connection {
public:
    // The file is there already, empty, made by the caller.
    explicit Connection(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK)
            Fail(QStringLiteral("cannot create %1").arg(path));
    }
    ~Connection()
    {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Execute(const char* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(QStringLiteral("cannot run %1").arg(QLatin1String(sql)));
    }

    // Needs the CUSTOMER table to exist, since SQLite resolves the names while preparing; Insert
    // needs this call before it.
    void PrepareInsert()
    {
        const char* sql = "INSERT INTO CUSTOMER (CustNo, Company, Street, City, PostalCode, Country, Phone) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?)";
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_insert, nullptr) != SQLITE_OK)
            Fail(QStringLiteral("cannot prepare the insert"));
    }

    // False when the row would repeat a Country, City and Company.
    bool Insert(const CustomerRecord& record)
    {
        // A statement must be reset before it can be bound again, also after a step that failed on
        // a constraint. The result is ignored because it only repeats the error of the previous
        // step.
        sqlite3_reset(m_insert);
        sqlite3_bind_int64(m_insert, 1, record.custNo);
        const QString texts[] = {record.company, record.street, record.city, record.postalCode, record.country, record.phone};
        for (int i = 0; i < 6; ++i) {
            // Lives for one pass of the loop only, hence SQLITE_TRANSIENT, which makes SQLite take
            // its own copy. Parameter 1 is the customer number, so text i goes to parameter i + 2.
            const QByteArray utf8 = texts[i].toUtf8();
            if (texts[i].isNull())
                sqlite3_bind_null(m_insert, i + 2);
            else
                sqlite3_bind_text(m_insert, i + 2, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        const int rc = sqlite3_step(m_insert);
        if (rc == SQLITE_DONE)
            return true;
        // The extended code tells a repeated place from other constraint failures: a repeated
        // CustNo or a missing company is no case for renaming and throws below.
        if (sqlite3_extended_errcode(m_db) == SQLITE_CONSTRAINT_UNIQUE)
            return false;
        Fail(QStringLiteral("cannot insert customer %1").arg(record.custNo));
    }

private:
    // Reads the connection's latest error, so call it before any other SQLite call on this
    // connection.
    [[noreturn]] void Fail(const QString& what) const
    {
        throw std::runtime_error(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db))).toStdString());
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

} // namespace

QByteArray DemoDatabaseWriter::TableSchema(const QByteArray& table)
{
    return "CREATE TABLE " + table + " ("
           " CustNo INTEGER PRIMARY KEY,"
           " Company VARCHAR(30) NOT NULL,"
           " Street VARCHAR(30),"
           " City VARCHAR(20),"
           " PostalCode VARCHAR(10),"
           " Country VARCHAR(20),"
           " Phone VARCHAR(20),"
           " UNIQUE (Country, City, Company))";
}

QStringList DemoDatabaseWriter::Columns()
{
    return {QStringLiteral("CustNo"), QStringLiteral("Company"), QStringLiteral("Street"), QStringLiteral("City"),
            QStringLiteral("PostalCode"), QStringLiteral("Country"), QStringLiteral("Phone")};
}

QByteArray DemoDatabaseWriter::IndexSchema(const QByteArray& table)
{
    return "CREATE INDEX CUSTOMER_Company ON " + table + " (Company)";
}

qint64 DemoDatabaseWriter::Write(const QString& path, bool replace, const Source& source, const Renamer& renamer,
                                 bool changeLog)
{
    const QFileInfo target(path);
    if (target.exists() && !replace)
        throw std::runtime_error(QStringLiteral("%1 exists").arg(path).toStdString());
    if (!QDir().mkpath(target.absolutePath()))
        throw std::runtime_error(QStringLiteral("cannot create the folder %1").arg(target.absolutePath()).toStdString());
    // A file of its own, under a name nobody can guess beforehand: in a
    // folder others may write to, a file or link they made under a fixed
    // name would be written into and become the database.
    QString partial;
    int made = -1;
    for (int attempt = 0; made < 0 && attempt < 100; ++attempt) {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        partial = target.absoluteFilePath() + QStringLiteral(".partial-");
        for (int i = 0; i < 8; ++i)
            partial += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
        made = ::open(QFile::encodeName(partial).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (made < 0 && errno != EEXIST)
            break;
    }
    if (made < 0)
        throw std::runtime_error(QStringLiteral("cannot create %1: %2")
                                     .arg(partial, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    ::close(made);

    qint64 written = 0;
    try {
        Connection db(partial);
        // No journal: nobody uses the file before it is complete and renamed into place.
        db.Execute("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-131072;");
        db.Execute(TableSchema().constData());
        db.Execute("BEGIN");
        db.PrepareInsert();
        CustomerRecord record;
        while (source(record)) {
            const QString company = record.company;
            for (int attempt = 0; !db.Insert(record); ++attempt) {
                if (!renamer || attempt > 100)
                    throw std::runtime_error(
                        QStringLiteral("customer %1 repeats a country, city and company").arg(record.custNo).toStdString());
                record.company = renamer(company, attempt);
            }
            ++written;
        }
        // Built once at the end: faster than keeping it sorted row by row.
        db.Execute(IndexSchema().constData());
        // The change log is added last: writing the customers logs nothing.
        if (changeLog) {
            for (const QString& statement : SqliteDriver().ChangeLogSchema(QStringLiteral("CUSTOMER"), QStringLiteral("CustNo"), Columns(), ChangeLog::kKeepDays))
                db.Execute(statement.toUtf8().constData());
        }
        db.Execute("COMMIT");
        db.Execute("PRAGMA journal_mode=DELETE;");
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    if (target.exists() && !QFile::remove(target.absoluteFilePath())) {
        QFile::remove(partial);
        throw std::runtime_error(QStringLiteral("cannot replace %1").arg(path).toStdString());
    }
    if (!QFile::rename(partial, target.absoluteFilePath())) {
        QFile::remove(partial);
        throw std::runtime_error(QStringLiteral("cannot move the new database to %1").arg(path).toStdString());
    }
    return written;
}
