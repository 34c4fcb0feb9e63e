#include "platform/data/PostgresBulkInsert.h"

#include "platform/data/PostgresDriver.h"
#include "platform/data/PostgresResult.h"

#include <libpq-fe.h>

namespace {

constexpr qsizetype kSendSize = 1 << 20;

} // namespace

// The connection is non-blocking while the copy runs: every send and every
// answer is waited for through the driver, within the bound any statement
// has, so that a server that hangs ends the copy with a lost connection
// instead of holding the program.
PostgresBulkInsert::PostgresBulkInsert(PostgresDriver& driver, const QString& copySql)
    : m_driver(driver)
    , m_connection(driver.Handle())
{
    m_buffer.reserve(kSendSize + 4096);
    if (PQsetnonblocking(m_connection, 1) != 0)
        Fail();
    m_nonBlocking = true;
    Run("BEGIN");
    m_open = true;
    const PostgresResult result = Answer(copySql.toUtf8());
    if (PQresultStatus(result.Get()) != PGRES_COPY_IN)
        throw PostgresDriver::ResultError(result.Get(), m_connection);
    m_copying = true;
}

PostgresBulkInsert::~PostgresBulkInsert()
{
    try {
        if (m_copying && PQstatus(m_connection) == CONNECTION_OK) {
            while (PQputCopyEnd(m_connection, "the import was stopped") == 0)
                m_driver.AwaitServer();
            Discard();
        }
        if (m_open && PQstatus(m_connection) == CONNECTION_OK) {
            const PostgresResult ignored = Answer("ROLLBACK");
        }
    } catch (...) {
        // A connection given up on: its transaction went with it.
    }
    if (m_nonBlocking)
        PQsetnonblocking(m_connection, 0);
}

PostgresResult PostgresBulkInsert::Answer(const QByteArray& sql)
{
    if (!PQsendQuery(m_connection, sql.constData()))
        Fail();
    m_driver.AwaitServer();
    PostgresResult result = PostgresResult::Next(m_connection);
    if (PQresultStatus(result.Get()) != PGRES_COPY_IN)
        Discard();
    return result;
}

void PostgresBulkInsert::Discard()
{
    for (;;) {
        m_driver.AwaitServer();
        if (!PostgresResult::Next(m_connection))
            return;
    }
}

void PostgresBulkInsert::Run(const char* sql)
{
    const PostgresResult result = Answer(sql);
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
    // Queued, then sent: the server reads as it checks the rows.
    int queued;
    while ((queued = PQputCopyData(m_connection, m_buffer.constData(), int(m_buffer.size()))) == 0)
        m_driver.AwaitServer();
    if (queued != 1)
        Fail();
    m_buffer.clear();
    m_driver.AwaitServer();
}

void PostgresBulkInsert::Fail()
{
    throw PostgresDriver::ResultError(nullptr, m_connection);
}

void PostgresBulkInsert::Commit()
{
    Send();
    m_copying = false;
    int ended;
    while ((ended = PQputCopyEnd(m_connection, nullptr)) == 0)
        m_driver.AwaitServer();
    if (ended != 1)
        Fail();
    {
        m_driver.AwaitServer();
        const PostgresResult result = PostgresResult::Next(m_connection);
        const bool copied = PQresultStatus(result.Get()) == PGRES_COMMAND_OK;
        if (!copied) {
            EDatabaseError error = PostgresDriver::ResultError(result.Get(), m_connection);
            Discard();
            throw error;
        }
        Discard();
    }
    Run("COMMIT");
    m_open = false;
}
