#include "support/DatabaseFixture.h"

#include "platform/application/Utf8.h"
#include "platform/data/Engine.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/sqlite/SqliteDriver.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QRandomGenerator>
#include <atomic>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Numbers the fixtures of this process, so that several alive at once have different Qt connection
// names; the PostgreSQL schema name uses it too.
std::atomic<int> g_fixtureCount{0};

QVariant Nullable(const QString& text)
{
    // A null QString becomes SQL NULL, while an empty one stays an empty string; Rows() keeps the
    // same distinction when reading back.
    return text.isNull() ? QVariant() : QVariant(text);
}

constexpr const char* kPostgresVariable = "CUSTOMER_TREE_TEST_POSTGRES";

// Runs SQL on a libpq connection; '?' placeholders take the parameters.
PGresult* RunPostgres(PGconn* connection, const QString& sql, const QVariantList& params)
{
    // The caller owns the result and must PQclear it. On failure it is cleared here and an
    // exception carries the SQL and the server's message.
    PGresult* result = nullptr;
    if (params.isEmpty()) {
        // The simple protocol runs a script of several statements.
        result = PQexec(connection, sql.toUtf8().constData());
    } else {
        QList<QByteArray> texts;
        std::vector<const char*> values;
        for (const QVariant& value : params)
            texts << (value.isValid() && !value.isNull() ? value.toString().toUtf8() : QByteArray());
        // The pointers refer into texts, so texts is filled first and has to outlive the
        // PQexecParams call. A null pointer sends SQL NULL; an empty string sends a pointer to an
        // empty text.
        for (qsizetype i = 0; i < params.size(); ++i)
            values.push_back(params[i].isValid() && !params[i].isNull() ? texts[i].constData() : nullptr);
        const QByteArray text = PostgresDriver::NumberPlaceholders(sql);
        // Without parameter types the server infers them from the statement, so numbers can travel
        // as text. Unlike PQexec, this call accepts a single statement only.
        result = PQexecParams(connection, text.constData(), int(params.size()), nullptr, values.data(), nullptr,
                              nullptr, 0);
    }
    // A null result also reads as a fatal error here, so running out of memory takes the same path
    // as refused SQL.
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = (sql + QStringLiteral(": ") + QString::fromUtf8(PQerrorMessage(connection))).toStdString();
        PQclear(result);
        throw std::runtime_error(message);
    }
    return result;
}

QVariant PostgresValue(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return {};
    const QString text = Utf8ToString(QByteArrayView(PQgetvalue(result, row, column), PQgetlength(result, row, column)));
    switch (PQftype(result, column)) {
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
        return text.toLongLong();
    default:
        return text;
    }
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

QString DatabaseFixture::SqliteDemoSchemaWithChangeLog()
{
    return DemoSchema() + SqliteDriver()
               .ChangeLogSchema(QStringLiteral("CUSTOMER"), QStringLiteral("CustNo"),
                                {QStringLiteral("CustNo"), QStringLiteral("Company"), QStringLiteral("Street"), QStringLiteral("City"),
                                    QStringLiteral("PostalCode"), QStringLiteral("Country"), QStringLiteral("Phone")},
                                ChangeLog::kKeepDays)
               .join(u';')
         + u';';
}

bool DatabaseFixture::PostgresAvailable()
{
    // Looks only at whether the variable is set; a server that does not answer shows up later, as
    // an exception from CreatePostgres.
    return !qEnvironmentVariable(kPostgresVariable).isEmpty();
}

QString DatabaseFixture::PostgresUnavailableReason()
{
    return QStringLiteral("no PostgreSQL server for tests: %1 is not set. ./test starts one "
                          "(scripts/pg-sandbox run -- ctest ... does the same by hand)")
        .arg(QLatin1String(kPostgresVariable));
}

QMap<QString, QString> DatabaseFixture::PostgresConnection()
{
    QMap<QString, QString> keys;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(qgetenv(kPostgresVariable).constData(), &error);
    if (!options) {
        const std::string message = error ? error : "cannot parse the connection";
        PQfreemem(error);
        throw std::runtime_error(message);
    }
    // The parser lists every option libpq knows, ending with a null keyword; those the connection
    // string leaves out have no value and are skipped.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val && *option->val)
            keys.insert(QString::fromUtf8(option->keyword), QString::fromUtf8(option->val));
    }
    PQconninfoFree(options);
    return keys;
}

DatabaseFixture::DatabaseFixture(const QList<CustomerRow>& rows, const DatabaseFixtureOptions& options)
    : m_options(options)
    , m_connection(QStringLiteral("database-fixture-%1").arg(++g_fixtureCount))
{
    if (!m_folder.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    // Remembered apart from the value, since qgetenv gives an empty result both for an unset
    // variable and for an empty one.
    m_hadAliases = qEnvironmentVariableIsSet(Engine::kAliasesVariable);
    m_previousAliases = qgetenv(Engine::kAliasesVariable);

    if (m_options.backend == DatabaseBackend::Postgres)
        CreatePostgres();
    else
        CreateSqlite();
    // One transaction for all rows spares SQLite a commit per row, and other connections see
    // either no rows or the full set.
    Execute(QStringLiteral("BEGIN"));
    for (const CustomerRow& row : rows)
        Insert(row);
    Execute(QStringLiteral("COMMIT"));

    WriteAliases();
    // Comes last because a constructor that throws gets no destructor call: a failure further up
    // leaves the variable as it was.
    qputenv(Engine::kAliasesVariable, QFile::encodeName(AliasesPath()));
}

void DatabaseFixture::CreateSqlite()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(DatabasePath());
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    // The schema may hold triggers, whose bodies have ';' of their own: SQLite
    // runs the whole script.
    const QString ddl = m_options.ddl.isEmpty() ? DemoSchema() : m_options.ddl;
    // The variant holds a sqlite3*, and constData() points at that pointer, hence the extra
    // dereference. The handle still belongs to the Qt driver and must not be closed here.
    const QVariant handle = db.driver()->handle();
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    char* error = nullptr;
    if (sqlite3_exec(connection, ddl.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("cannot create the schema: " + message);
    }
    // Insert() consults these names. With a custom ddl that has no CUSTOMER table the list stays
    // empty.
    QSqlQuery columns(db);
    columns.exec(QStringLiteral("SELECT name FROM pragma_table_info('CUSTOMER')"));
    while (columns.next())
        m_columns << columns.value(0).toString();
}

void DatabaseFixture::CreatePostgres()
{
    if (!PostgresAvailable())
        throw std::runtime_error(PostgresUnavailableReason().toStdString());
    m_postgres = PQconnectdb(qgetenv(kPostgresVariable).constData());
    if (PQstatus(m_postgres) != CONNECTION_OK) {
        // The message lives in the connection object, so it is copied before PQfinish. A failed
        // connection has to be finished too, and no destructor will run to do it.
        const std::string message = PQerrorMessage(m_postgres);
        PQfinish(m_postgres);
        m_postgres = nullptr;
        throw std::runtime_error("cannot connect to the test server: " + message);
    }
    // Tests run in parallel processes: a schema name of their own each.
    m_schema = QStringLiteral("fixture_%1_%2_%3")
                   .arg(getpid())
                   .arg(g_fixtureCount.load())
                   .arg(QRandomGenerator::global()->generate() % 1000000);
    // With the search path set, the unqualified CUSTOMER in the ddl and in later statements means
    // this fixture's own table. There are no parameters, so the three statements can go as one
    // script.
    PQclear(RunPostgres(m_postgres, QStringLiteral("SET client_min_messages = warning; CREATE SCHEMA %1; SET search_path TO %1")
                                        .arg(m_schema),
                        {}));
    const QString ddl = m_options.ddl.isEmpty() ? DemoSchema() : m_options.ddl;
    try {
        PQclear(RunPostgres(m_postgres, ddl, {}));
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("cannot create the schema: ") + error.what());
    }
    // The name is compared in lower case because PostgreSQL folds the unquoted CUSTOMER of the
    // ddl.
    PGresult* columns = RunPostgres(m_postgres,
                                    QStringLiteral("SELECT column_name FROM information_schema.columns "
                                                   "WHERE table_schema = ? AND table_name = 'customer' ORDER BY ordinal_position"),
                                    {m_schema});
    for (int row = 0; row < PQntuples(columns); ++row)
        m_columns << QString::fromUtf8(PQgetvalue(columns, row, 0));
    PQclear(columns);
}

DatabaseFixture::~DatabaseFixture()
{
    if (m_postgres) {
        // A table still open elsewhere may hold a lock: the schema then stays
        // behind in the throwaway server rather than the test hanging.
        if (PQtransactionStatus(m_postgres) != PQTRANS_IDLE)
            PQclear(PQexec(m_postgres, "ROLLBACK"));
        PQclear(PQexec(m_postgres, QStringLiteral("SET lock_timeout = '5s'; DROP SCHEMA IF EXISTS %1 CASCADE")
                                       .arg(m_schema).toUtf8().constData()));
        for (const QString& role : std::as_const(m_roles))
            PQclear(PQexec(m_postgres, QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role).toUtf8().constData()));
        PQfinish(m_postgres);
        m_postgres = nullptr;
    }
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    if (m_hadAliases)
        qputenv(Engine::kAliasesVariable, m_previousAliases);
    else
        qunsetenv(Engine::kAliasesVariable);
}

QString DatabaseFixture::DatabasePath() const
{
    return QDir(m_folder.path()).filePath(QStringLiteral("customers.sqlite"));
}

QString DatabaseFixture::AliasesPath() const
{
    return QDir(m_folder.path()).filePath(QStringLiteral("aliases.ini"));
}

QStringList DatabaseFixture::AliasLines() const
{
    QStringList lines = WhereLines();
    if (!m_options.tree.isEmpty())
        lines << QStringLiteral("tree=%1").arg(m_options.tree);
    return lines;
}

QStringList DatabaseFixture::WhereLines() const
{
    if (m_options.backend == DatabaseBackend::Postgres) {
        QStringList lines{QStringLiteral("driver=postgres")};
        const QMap<QString, QString> keys = PostgresConnection();
        for (auto key = keys.begin(); key != keys.end(); ++key) {
            if (key.key() == u"host" || key.key() == u"port" || key.key() == u"user" || key.key() == u"dbname")
                lines << QStringLiteral("%1=%2").arg(key.key(), key.value());
        }
        lines << QStringLiteral("schema=%1").arg(m_schema);
        return lines;
    }
    return {QStringLiteral("driver=sqlite"), QStringLiteral("path=%1").arg(DatabasePath())};
}

QString DatabaseFixture::TcpHost()
{
    return qEnvironmentVariable("CUSTOMER_TREE_TEST_TCP_PGHOST");
}

QStringList DatabaseFixture::TcpAliasLines(const QString& role, bool tlsRefused)
{
    Execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'%3; GRANT USAGE ON SCHEMA %4 TO %1; "
                           "GRANT SELECT, INSERT, UPDATE, DELETE ON %4.customer TO %1")
                .arg(role, QString::fromLatin1(kTcpPassword),
                     tlsRefused ? QStringLiteral(" IN ROLE tls_refused") : QString(), m_schema));
    m_roles << role;
    QStringList lines;
    for (const QString& line : AliasLines()) {
        if (line.startsWith(QStringLiteral("host=")))
            lines << QStringLiteral("host=") + TcpHost();
        else if (line.startsWith(QStringLiteral("user=")))
            lines << QStringLiteral("user=") + role;
        else
            lines << line;
    }
    return lines;
}

QString DatabaseFixture::MakeRole(const QString& kind)
{
    const QString role = kind + u'_' + m_schema;
    Execute(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    m_roles << role;
    return role;
}

void DatabaseFixture::WriteAliasesAs(const QString& role) const
{
    QStringList lines{QStringLiteral("[%1]").arg(m_options.alias)};
    for (const QString& line : AliasLines())
        lines << (line.startsWith(QStringLiteral("user=")) ? QStringLiteral("user=") + role : line);
    WriteAliasesText((lines.join(u'\n') + u'\n').toUtf8());
}

// Replaces the whole alias file, so a test can call it again with other settings. The extra lines
// go last, still inside the alias's section.
void DatabaseFixture::WriteAliases(const QStringList& extraLines) const
{
    QStringList lines{QStringLiteral("[%1]").arg(m_options.alias)};
    lines << AliasLines() << QStringLiteral("busytimeout=%1").arg(m_options.busyTimeoutMs);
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

// Parameters fill the '?' marks in order. Several statements in one call work only on PostgreSQL
// and without parameters; the SQLite path prepares a single statement.
void DatabaseFixture::Execute(const QString& sql, const QVariantList& params) const
{
    if (m_postgres) {
        PQclear(RunPostgres(m_postgres, sql, params));
        return;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.prepare(sql))
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
    for (const QVariant& param : params)
        query.addBindValue(param);
    if (!query.exec())
        throw std::runtime_error((sql + QStringLiteral(": ") + query.lastError().text()).toStdString());
}

// Returns the first column of the first row, or an invalid QVariant when there is no row.
QVariant DatabaseFixture::Scalar(const QString& sql, const QVariantList& params) const
{
    if (m_postgres) {
        PGresult* result = RunPostgres(m_postgres, sql, params);
        const QVariant value = PQntuples(result) > 0 ? PostgresValue(result, 0, 0) : QVariant();
        PQclear(result);
        return value;
    }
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
    // Leaves out the fields the table has no column for, keeping the three lists in step. With
    // only CustNo and Company the statement is "INSERT INTO CUSTOMER (CustNo,Company) VALUES
    // (?,?)". Case is ignored because PostgreSQL reports custno for CustNo.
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
    if (m_postgres) {
        PGresult* result = RunPostgres(m_postgres, QStringLiteral("SELECT * FROM CUSTOMER ORDER BY CustNo"), {});
        auto text = [&](int row, const char* column) {
            const int index = PQfnumber(result, column);
            if (index < 0 || PQgetisnull(result, row, index))
                return QString();
            QString value = Utf8ToString(PQgetvalue(result, row, index));
            return value.isNull() ? QStringLiteral("") : value;
        };
        QList<CustomerRow> rows;
        for (int row = 0; row < PQntuples(result); ++row)
            rows << CustomerRow{QByteArray(PQgetvalue(result, row, PQfnumber(result, "CustNo"))).toLongLong(),
                                text(row, "Company"), text(row, "City"), text(row, "Country")};
        PQclear(result);
        return rows;
    }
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

// Spoils the type byte that opens the page's header, for the first page containing the marker. The
// marker must be in the main file: text that is still only in a WAL is not found and throws.
void DatabaseFixture::DamagePageHolding(const QByteArray& marker) const
{
    QFile file(DatabasePath());
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open the database file");
    const QByteArray bytes = file.readAll();
    // The size is stored high byte first: 0x10 0x00 gives 4096. 65536 does not fit in two bytes
    // and is stored as 1.
    qsizetype pageSize = (uchar(bytes.at(16)) << 8) | uchar(bytes.at(17));
    if (pageSize == 1)
        pageSize = 65536;
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0)
        throw std::runtime_error("the marker is not in the database file");
    // Pages count from zero here: with 4096-byte pages, a marker at offset 9000 lies in page 2,
    // whose header starts at 8192.
    const qsizetype page = at / pageSize;
    // The first page starts with the file header; its page header follows it.
    if (!file.seek(page * pageSize + (page == 0 ? 100 : 0)) || file.write("\xFF", 1) != 1)
        throw std::runtime_error("cannot write the database file");
    // Count it as a change, as any writer does, so that connections drop the
    // pages they hold and read the file again.
    const quint32 counter = (quint32(uchar(bytes.at(24))) << 24 | quint32(uchar(bytes.at(25))) << 16
                             | quint32(uchar(bytes.at(26))) << 8 | quint32(uchar(bytes.at(27)))) + 1;
    const char next[4] = {char(counter >> 24), char(counter >> 16), char(counter >> 8), char(counter)};
    // Offset 24 is the change counter; 92 holds the counter value for which other header fields
    // are valid, so the two must stay equal.
    for (qint64 offset : {24, 92}) {
        if (!file.seek(offset) || file.write(next, 4) != 4)
            throw std::runtime_error("cannot write the database file");
    }
}

// Leaves the files as a process killed during sql would. That holds only if sql begins a
// transaction and does not commit it. Each suffix names a side file that must exist by then, such
// as "-wal"; a missing one throws.
void DatabaseFixture::FreezeInTheMiddleOf(const QString& sql, const QStringList& suffixes) const
{
    const QString path = DatabasePath();
    sqlite3* other = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open a second connection");
    // A tiny page cache makes the write spill into the file before commit.
    char* error = nullptr;
    // Switching off the automatic checkpoint keeps the WAL's content from being moved into the
    // main file.
    const QByteArray script = ("PRAGMA cache_size=1; PRAGMA wal_autocheckpoint=0; " + sql).toUtf8();
    if (sqlite3_exec(other, script.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        sqlite3_close(other);
        throw std::runtime_error("cannot run the interrupted write: " + message);
    }
    // The empty suffix stands for the database file itself.
    const QStringList files = QStringList{QString()} + suffixes;
    for (const QString& suffix : files) {
        // QFile::copy does not overwrite, so a copy left by an earlier call has to go first.
        QFile::remove(path + suffix + QStringLiteral(".frozen"));
        if (!QFile::copy(path + suffix, path + suffix + QStringLiteral(".frozen")))
            throw std::runtime_error(("cannot copy " + path + suffix).toStdString());
    }
    // Closing rolls the open transaction back and may remove its journal, so it has to wait until
    // the copies are made.
    sqlite3_close(other);
    {
        // The fixture's own connection lets go of the files before they are replaced beneath it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    // All side files go, including those not in suffixes, so that no leftover journal is paired
    // with the restored database. QFile::rename would also refuse an existing target.
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    for (const QString& suffix : files)
        QFile::rename(path + suffix + QStringLiteral(".frozen"), path + suffix);
    // Reopened under the same name, so Execute, Scalar and Rows go on working, now on the
    // interrupted state.
    QSqlDatabase::database(m_connection, false).open();
}
