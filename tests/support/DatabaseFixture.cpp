#include "support/DatabaseFixture.h"

#include "platform/data/Engine.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <sqlite3.h>
#include <stdexcept>

namespace {

std::atomic<int> g_fixtureCount{0};

QVariant Nullable(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

} // namespace

QString DatabaseFixture::DemoSchema()
{
    return QStringLiteral(
        "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, Street VARCHAR(30), "
        "City VARCHAR(20), PostalCode VARCHAR(10), Country VARCHAR(20), Phone VARCHAR(20), "
        "UNIQUE (Country, City, Company));"
        "CREATE INDEX CUSTOMER_Company ON CUSTOMER (Company);");
}

DatabaseFixture::DatabaseFixture(const QList<CustomerRow>& rows, const DatabaseFixtureOptions& options)
    : m_options(options)
    , m_connection(QStringLiteral("database-fixture-%1").arg(++g_fixtureCount))
{
    if (!m_folder.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    m_hadAliases = qEnvironmentVariableIsSet(Engine::AliasesVariable);
    m_previousAliases = qgetenv(Engine::AliasesVariable);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(DatabasePath());
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    // The schema may hold triggers, whose bodies have ';' of their own: SQLite
    // runs the whole script.
    const QString ddl = m_options.ddl.isEmpty() ? DemoSchema() : m_options.ddl;
    const QVariant handle = db.driver()->handle();
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    char* error = nullptr;
    if (sqlite3_exec(connection, ddl.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("cannot create the schema: " + message);
    }
    QSqlQuery columns(db);
    columns.exec(QStringLiteral("SELECT name FROM pragma_table_info('CUSTOMER')"));
    while (columns.next())
        m_columns << columns.value(0).toString();
    Execute(QStringLiteral("BEGIN"));
    for (const CustomerRow& row : rows)
        Insert(row);
    Execute(QStringLiteral("COMMIT"));

    WriteAliases();
    qputenv(Engine::AliasesVariable, QFile::encodeName(AliasesPath()));
}

DatabaseFixture::~DatabaseFixture()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    if (m_hadAliases)
        qputenv(Engine::AliasesVariable, m_previousAliases);
    else
        qunsetenv(Engine::AliasesVariable);
}

QString DatabaseFixture::DatabasePath() const
{
    return QDir(m_folder.path()).filePath(QStringLiteral("customers.sqlite"));
}

QString DatabaseFixture::AliasesPath() const
{
    return QDir(m_folder.path()).filePath(QStringLiteral("aliases.ini"));
}

void DatabaseFixture::WriteAliases(const QStringList& extraLines) const
{
    QStringList lines{QStringLiteral("[%1]").arg(m_options.alias), QStringLiteral("driver=sqlite"),
                      QStringLiteral("path=%1").arg(DatabasePath()),
                      QStringLiteral("busytimeout=%1").arg(m_options.busyTimeoutMs)};
    if (m_options.readOnlyAlias)
        lines << QStringLiteral("readonly=true");
    lines << extraLines;
    WriteAliasesText((lines.join(u'\n') + u'\n').toUtf8());
}

void DatabaseFixture::WriteAliasesText(const QByteArray& text) const
{
    QFile file(AliasesPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("cannot write the alias file");
}

void DatabaseFixture::Execute(const QString& sql, const QVariantList& params) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.prepare(sql))
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
    for (const QVariant& param : params)
        query.addBindValue(param);
    if (!query.exec())
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
}

QVariant DatabaseFixture::Scalar(const QString& sql, const QVariantList& params) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(sql);
    for (const QVariant& param : params)
        query.addBindValue(param);
    if (!query.exec())
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
    return query.next() ? query.value(0) : QVariant();
}

void DatabaseFixture::Insert(const CustomerRow& row) const
{
    QStringList columns;
    QStringList marks;
    QVariantList params;
    auto add = [&](const char* column, const QVariant& value) {
        if (m_columns.contains(QLatin1String(column), Qt::CaseInsensitive)) {
            columns << QLatin1String(column);
            marks << QStringLiteral("?");
            params << value;
        }
    };
    add("CustNo", row.custNo);
    add("Company", Nullable(row.company));
    add("City", Nullable(row.city));
    add("Country", Nullable(row.country));
    Execute(QStringLiteral("INSERT INTO CUSTOMER (%1) VALUES (%2)").arg(columns.join(u','), marks.join(u',')), params);
}

QList<CustomerRow> DatabaseFixture::Rows() const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT * FROM CUSTOMER ORDER BY CustNo")))
        throw std::runtime_error(query.lastError().text().toStdString());
    const QSqlRecord record = query.record();
    auto text = [&](const char* column) {
        const int index = record.indexOf(QLatin1String(column));
        if (index < 0 || query.isNull(index))
            return QString();
        QString value = query.value(index).toString();
        return value.isNull() ? QStringLiteral("") : value;
    };
    QList<CustomerRow> rows;
    while (query.next())
        rows << CustomerRow{query.value(record.indexOf(QStringLiteral("CustNo"))).toLongLong(), text("Company"),
                            text("City"), text("Country")};
    return rows;
}

void DatabaseFixture::DamagePageHolding(const QByteArray& marker) const
{
    QFile file(DatabasePath());
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open the database file");
    const QByteArray bytes = file.readAll();
    qsizetype pageSize = (uchar(bytes.at(16)) << 8) | uchar(bytes.at(17));
    if (pageSize == 1)
        pageSize = 65536;
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0)
        throw std::runtime_error("the marker is not in the database file");
    const qsizetype page = at / pageSize;
    // The first page starts with the file header; its page header follows it.
    if (!file.seek(page * pageSize + (page == 0 ? 100 : 0)) || file.write("\xFF", 1) != 1)
        throw std::runtime_error("cannot write the database file");
    // Count it as a change, as any writer does, so that connections drop the
    // pages they hold and read the file again.
    const quint32 counter = (quint32(uchar(bytes.at(24))) << 24 | quint32(uchar(bytes.at(25))) << 16
                             | quint32(uchar(bytes.at(26))) << 8 | quint32(uchar(bytes.at(27)))) + 1;
    const char next[4] = {char(counter >> 24), char(counter >> 16), char(counter >> 8), char(counter)};
    for (qint64 offset : {24, 92}) {
        if (!file.seek(offset) || file.write(next, 4) != 4)
            throw std::runtime_error("cannot write the database file");
    }
}

void DatabaseFixture::FreezeInTheMiddleOf(const QString& sql, const QStringList& suffixes) const
{
    const QString path = DatabasePath();
    sqlite3* other = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open a second connection");
    // A tiny page cache makes the write spill into the file before commit.
    char* error = nullptr;
    const QByteArray script = ("PRAGMA cache_size=1; PRAGMA wal_autocheckpoint=0; " + sql).toUtf8();
    if (sqlite3_exec(other, script.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(other);
        throw std::runtime_error("cannot run the interrupted write: " + message);
    }
    const QStringList files = QStringList{QString()} + suffixes;
    for (const QString& suffix : files) {
        QFile::remove(path + suffix + QStringLiteral(".frozen"));
        if (!QFile::copy(path + suffix, path + suffix + QStringLiteral(".frozen")))
            throw std::runtime_error(("cannot copy " + path + suffix).toStdString());
    }
    sqlite3_close(other);
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    for (const QString& suffix : files)
        QFile::rename(path + suffix + QStringLiteral(".frozen"), path + suffix);
    QSqlDatabase::database(m_connection, false).open();
}
