/*
 * Streams rows to the server with COPY inside a transaction of its own. The constructor begins the
 * transaction and starts the copy, the field methods fill a buffer in COPY's text format, and
 * EndRow sends it once it reaches kSendSize. Only Commit makes the rows permanent; an object
 * destroyed before that stops the copy and rolls back. m_copying and m_open tell the destructor
 * which of the two is still to be done.
 */
#include "platform/data/PostgresBulkInsert.h"

#include "platform/data/PostgresDriver.h"
#include "platform/data/PostgresResult.h"

#include <libpq-fe.h>

namespace {

constexpr qsizetype kSendSize = 1 << 20;

} // namespace

PostgresBulkInsert::PostgresBulkInsert(PGconn* connection, const QString& copySql)
    : m_connection(connection)
{
    m_buffer.reserve(kSendSize + 4096);
    Run("BEGIN");
    m_open = true;
    const PostgresResult result = PostgresResult::Exec(m_connection, copySql.toUtf8().constData());
    if (PQresultStatus(result.Get()) != PGRES_COPY_IN)
        throw PostgresDriver::ResultError(result.Get(), m_connection);
    m_copying = true;
}

PostgresBulkInsert::~PostgresBulkInsert()
{
    if (m_copying) {
        // An error text makes the server fail the COPY. This comes before the ROLLBACK, since the
        // connection takes no other command while copying.
        PQputCopyEnd(m_connection, "the import was stopped");
        PostgresResult::DiscardRemaining(m_connection);
    }
    if (m_open)
        PostgresResult::ExecIgnoringResult(m_connection, "ROLLBACK");
}

void PostgresBulkInsert::Run(const char* sql)
{
    const PostgresResult result = PostgresResult::Exec(m_connection, sql);
    if (PQresultStatus(result.Get()) != PGRES_COMMAND_OK)
        throw PostgresDriver::ResultError(result.Get(), m_connection);
}

void PostgresBulkInsert::Separate()
{
    if (!m_firstField)
        m_buffer += '\t';
    m_firstField = false;
}

void PostgresBulkInsert::Text(QByteArrayView text)
{
    Separate();
    // COPY's text format: a backslash, tab or line end is escaped.
    for (const char c : text) {
        switch (c) {
        case '\\': m_buffer += "\\\\"; break;
        case '\t': m_buffer += "\\t"; break;
        case '\n': m_buffer += "\\n"; break;
        case '\r': m_buffer += "\\r"; break;
        default: m_buffer += c; break;
        }
    }
}

void PostgresBulkInsert::Integer(qint64 value)
{
    Separate();
    m_buffer += QByteArray::number(value);
}

void PostgresBulkInsert::Null()
{
    Separate();
    // Text doubles its backslashes, so a field holding these same two characters is not read as
    // NULL.
    m_buffer += "\\N";
}

void PostgresBulkInsert::EndRow()
{
    m_buffer += '\n';
    m_firstField = true;
    if (m_buffer.size() >= kSendSize)
        Send();
}

void PostgresBulkInsert::Send()
{
    if (m_buffer.isEmpty())
        return;
    if (PQputCopyData(m_connection, m_buffer.constData(), int(m_buffer.size())) != 1)
        Fail();
    m_buffer.clear();
}

void PostgresBulkInsert::Fail()
{
    throw PostgresDriver::ResultError(nullptr, m_connection);
}

void PostgresBulkInsert::Commit()
{
    Send();
    // Cleared before the copy is ended, so that the destructor does not end it again if a later
    // step throws; m_open stays set and still brings the ROLLBACK.
    m_copying = false;
    if (PQputCopyEnd(m_connection, nullptr) != 1)
        Fail();
    {
        // The server reports refused rows only here, after the copy has ended.
        const PostgresResult result = PostgresResult::Next(m_connection);
        const bool copied = PQresultStatus(result.Get()) == PGRES_COMMAND_OK;
        if (!copied) {
            EDatabaseError error = PostgresDriver::ResultError(result.Get(), m_connection);
            // The remaining results must be read before the connection can take the destructor's
            // ROLLBACK.
            PostgresResult::DiscardRemaining(m_connection);
            throw error;
        }
        PostgresResult::DiscardRemaining(m_connection);
    }
    Run("COMMIT");
    m_open = false;
}
