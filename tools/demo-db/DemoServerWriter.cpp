#include "DemoServerWriter.h"

#include "DemoDatabaseWriter.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/postgres/PostgresChangeLogSchema.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "platform/data/postgres/PostgresResult.h"

#include <QHash>
#include <libpq-fe.h>
#include <stdexcept>
#include <unordered_set>

namespace {

// PGRES_COPY_IN counts as success, since the COPY statement only opens the stream that Write then
// feeds. The error text starts with at most 60 characters of the statement.
void Run(PGconn* connection, const QString& sql)
{
    const PostgresResult result = PostgresResult::Exec(connection, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result.Get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
        const QString message = QString::fromUtf8(PQerrorMessage(connection)).simplified();
        throw std::runtime_error(QStringLiteral("%1: %2").arg(sql.left(60), message).toStdString());
    }
}

// A field of COPY's text format: backslash escapes, \N for NULL.
void AppendField(QByteArray& line, const QString& text)
{
    if (text.isNull()) {
        line += "\\N";
        return;
    }
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c; break;
        }
    }
}

// Two independent hashes of a place: a repeat is found without keeping a
// million strings.
struct PlaceKey {
    size_t a;
    size_t b;
    bool operator==(const PlaceKey&) const = default;
};
// Only picks the bucket; equality still compares both halves.
struct PlaceKeyHash {
    size_t operator()(const PlaceKey& key) const { return key.a ^ (key.b * 0x9e3779b97f4a7c15ULL); }
};

// The separators keep "ab" + "c" apart from "a" + "bc", and the two digits at the end tell a null
// city or country from an empty one: they are 00 when both are set and 10 when only the city is
// null. The two seeds give the two halves of the key.
PlaceKey KeyOf(const CustomerRecord& record)
{
    const QString place = record.country + QChar(0x1f) + record.city + QChar(0x1f) + record.company
        + QChar(0x1f) + QString::number(int(record.city.isNull())) + QString::number(int(record.country.isNull()));
    return {qHash(place, size_t(0x51ed270b)), qHash(place, size_t(0x2545f491))};
}

std::unique_ptr<PostgresDriver> Connect(const AliasDefinition& alias)
{
    auto driver = std::make_unique<PostgresDriver>();
    driver->Open(alias);
    return driver;
}

// "db.example.org", or the local server a socket folder reaches.
QString HostOf(PGconn* connection)
{
    const QString host = QString::fromUtf8(PQhost(connection));
    if (host.isEmpty() || host.startsWith(u'/'))
        return QStringLiteral("the local server");
    return host;
}

// Before anything is written: may this user create the table in the schema,
// and replace the one there? The server's own refusal ("permission denied
// for schema public") names neither the right nor who has it.
void CheckRights(PostgresDriver& driver, const QStringList& existing)
{
    const QString schema = driver.Schema();
    const QString where = QStringLiteral("%1 on %2").arg(schema, HostOf(driver.Handle()));
    // A schema owned by pg_database_owner (public, from PostgreSQL 15 on)
    // belongs to whoever owns the database.
    auto rights = driver.QueryFew(
        QStringLiteral("SELECT current_user, pg_catalog.has_schema_privilege(n.oid, 'CREATE'), "
                       "CASE WHEN n.nspowner = 'pg_database_owner'::regrole "
                       "THEN (SELECT pg_catalog.pg_get_userbyid(d.datdba) FROM pg_catalog.pg_database d "
                       "WHERE d.datname = pg_catalog.current_database()) "
                       "ELSE pg_catalog.pg_get_userbyid(n.nspowner) END "
                       "FROM pg_catalog.pg_namespace n WHERE n.nspname = ?"),
        {schema});
    if (!rights->Next())
        return;  // the driver's own open says a schema is missing
    const QString user = rights->Value(0).toString();
    const QString owner = rights->Value(2).toString();
    if (!rights->Value(1).toBool())
        throw std::runtime_error(QStringLiteral("%1 may not create the table in schema %2: that needs CREATE on the "
                                                "schema, which its owner %3 has; run demo-db as %3, or have %3 run "
                                                "GRANT CREATE ON SCHEMA %4 TO %1 first")
                                     .arg(user, where, owner, schema)
                                     .toStdString());
    for (const QString& table : existing) {
        auto tableOwner = driver.QueryFew(
            QStringLiteral("SELECT pg_catalog.pg_get_userbyid(c.relowner), pg_catalog.pg_has_role(c.relowner, 'USAGE') "
                           "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE n.nspname = ? AND c.relname = ?"),
            {schema, table});
        if (tableOwner->Next() && !tableOwner->Value(1).toBool())
            throw std::runtime_error(QStringLiteral("%1 may not replace %2.%3 on %4: only its owner %5 may; run "
                                                    "demo-db --force as %5")
                                         .arg(user, schema, table, HostOf(driver.Handle()), tableOwner->Value(0).toString())
                                         .toStdString());
    }
}

} // namespace

// Only what the string itself sets goes into the alias; host, port and the like stay out of it
// when they are not given.
AliasDefinition DemoServerWriter::AliasOfConnectionString(const QString& connection)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), &error);
    if (!options) {
        // libpq may leave error null, for instance when memory runs out; PQfreemem accepts null.
        const QString message = error ? QString::fromUtf8(error).simplified() : QStringLiteral("cannot be read");
        PQfreemem(error);
        throw std::runtime_error(QStringLiteral("the connection string %1").arg(message).toStdString());
    }
    AliasDefinition alias;
    alias.name = QStringLiteral("(connection string)");
    alias.driver = QStringLiteral("postgres");
    // The array ends with an entry whose keyword is null. Options the string does not mention are
    // listed too, with a null val, and are skipped.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString key = QString::fromUtf8(option->keyword);
        if (key == u"password") {
            // The array has no owner that frees it, so it has to be released before the throw as
            // well as after the loop.
            PQconninfoFree(options);
            throw std::runtime_error("the connection string holds a password: give it through the password file "
                                     "(~/.pgpass), a service file or PGPASSWORD instead");
        }
        alias.options.insert(key, QString::fromUtf8(option->val));
    }
    PQconninfoFree(options);
    return alias;
}

bool DemoServerWriter::TableExists(const AliasDefinition& alias)
{
    auto driver = Connect(alias);
    for (const QString& table : driver->TableNames()) {
        if (table.compare(QStringLiteral("customer"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

qint64 DemoServerWriter::Write(const AliasDefinition& alias, bool replace, const DemoDatabaseWriter::Source& source,
                               const DemoDatabaseWriter::Renamer& renamer, bool changeLog, QString* where)
{
    auto driver = Connect(alias);
    if (driver->IsReadOnly())
        throw std::runtime_error(QStringLiteral("the database of %1 is read-only").arg(alias.name).toStdString());
    PGconn* connection = driver->Handle();
    QStringList existing;
    for (const QString& table : driver->TableNames()) {
        if (table.compare(QStringLiteral("customer"), Qt::CaseInsensitive) == 0)
            existing << table;
    }
    if (!existing.isEmpty() && !replace)
        throw std::runtime_error(QStringLiteral("a table %1 exists in schema %2; use --force to replace it")
                                     .arg(existing.first(), driver->Schema())
                                     .toStdString());
    CheckRights(*driver, existing);

    // The session searches only the catalogue: every table is named with its schema.
    const QByteArray customer = driver->QuoteTable(QStringLiteral("customer")).toUtf8();
    qint64 written = 0;
    try {
        Run(connection, QStringLiteral("BEGIN"));
        for (const QString& table : existing)
            Run(connection, QStringLiteral("DROP TABLE %1").arg(driver->QuoteTable(table)));
        // A log left behind would be taken for the new table's.
        QStringList logsOf = existing;
        if (!logsOf.contains(QStringLiteral("customer")))
            logsOf << QStringLiteral("customer");
        for (const QString& table : std::as_const(logsOf)) {
            for (const QString& statement : PostgresChangeLogSchema::Drop(driver->Schema(), table))
                Run(connection, statement);
        }
        Run(connection, QString::fromUtf8(DemoDatabaseWriter::TableSchema(customer)));
        Run(connection, QStringLiteral("COPY %1 (custno, company, street, city, postalcode, country, phone) FROM STDIN").arg(QString::fromUtf8(customer)));
        std::unordered_set<PlaceKey, PlaceKeyHash> places;
        CustomerRecord record;
        QByteArray batch;
        auto flush = [&] {
            if (PQputCopyData(connection, batch.constData(), int(batch.size())) != 1)
                throw std::runtime_error(QStringLiteral("cannot send the customers: %1")
                                             .arg(QString::fromUtf8(PQerrorMessage(connection)).simplified())
                                             .toStdString());
            batch.clear();
        };
        while (source(record)) {
            const QString company = record.company;
            for (int attempt = 0; !places.insert(KeyOf(record)).second; ++attempt) {
                if (!renamer || attempt > 100)
                    throw std::runtime_error(
                        QStringLiteral("customer %1 repeats a country, city and company").arg(record.custNo).toStdString());
                record.company = renamer(company, attempt);
            }
            batch += QByteArray::number(record.custNo);
            for (const QString* text : {&record.company, &record.street, &record.city, &record.postalCode,
                                        &record.country, &record.phone}) {
                batch += '\t';
                AppendField(batch, *text);
            }
            batch += '\n';
            ++written;
            if (batch.size() > (1 << 20))
                flush();
        }
        flush();
        if (PQputCopyEnd(connection, nullptr) != 1)
            throw std::runtime_error("cannot end the copy");
        const bool copied = PQresultStatus(PostgresResult::Next(connection).Get()) == PGRES_COMMAND_OK;
        PostgresResult::DiscardRemaining(connection);
        if (!copied)
            throw std::runtime_error(QStringLiteral("the server refused the customers: %1")
                                         .arg(QString::fromUtf8(PQerrorMessage(connection)).simplified())
                                         .toStdString());
        // Built once at the end: faster than keeping it sorted row by row.
        Run(connection, QString::fromUtf8(DemoDatabaseWriter::IndexSchema(customer)));
        // The change log is added last: writing the customers logs nothing.
        if (changeLog) {
            for (const QString& statement :
                 driver->Following()->ChangeLogSchema(QStringLiteral("customer"), QStringLiteral("custno"),
                                                      DemoDatabaseWriter::Columns(), ChangeLog::kKeepDays))
                Run(connection, statement);
        }
        Run(connection, QStringLiteral("COMMIT"));
        Run(connection, QStringLiteral("ANALYZE %1").arg(QString::fromUtf8(customer)));
        if (where)
            *where = QStringLiteral("%1.customer on %2").arg(driver->Schema(), HostOf(connection));
    } catch (...) {
        if (PQtransactionStatus(connection) == PQTRANS_ACTIVE) {
            PQputCopyEnd(connection, "demo-db stopped");
            PostgresResult::DiscardRemaining(connection);
        }
        PostgresResult::ExecIgnoringResult(connection, "ROLLBACK");
        throw;
    }
    return written;
}
