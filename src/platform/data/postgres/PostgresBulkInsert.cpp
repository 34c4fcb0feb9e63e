#include "platform/data/postgres/PostgresBulkInsert.h"

#include "platform/data/postgres/PostgresConnection.h"
#include "platform/data/postgres/PostgresErrors.h"
#include "platform/data/StatementWait.h"
#include "platform/data/postgres/PostgresResult.h"

#include <algorithm>
#include <libpq-fe.h>

namespace {

constexpr qsizetype kSendSize = 1 << 20;

} // namespace

// The connection is non-blocking while the copy runs: every send and every
// answer is waited for through the connection, within the bound any statement
// has, so that a server that hangs ends the copy with a lost connection
// instead of holding the program.
PostgresBulkInsert::PostgresBulkInsert(PostgresConnection& connection, const QString& copySql)
    : m_connection(connection)
{
    m_buffer.reserve(kSendSize + 4096);
    if (PQsetnonblocking(Connection(), 1) != 0)
        Fail();
    m_nonBlocking = true;
    Run("BEGIN");
    m_open = true;
    const PostgresResult result = Answer(copySql.toUtf8());
    if (PQresultStatus(result.Get()) != PGRES_COPY_IN)
        throw PostgresErrors::FromResult(result.Get(), Connection());
    m_copying = true;
    m_copyTime.start();
}

PGconn* PostgresBulkInsert::Connection() const
{
    return m_connection.Handle();
}

PostgresBulkInsert::~PostgresBulkInsert()
{
    try {
        if (m_copying && PQstatus(Connection()) == CONNECTION_OK) {
            while (PQputCopyEnd(Connection(), "the import was stopped") == 0)
                m_connection.AwaitServer();
            Discard();
        }
        if (m_open && PQstatus(Connection()) == CONNECTION_OK) {
            const PostgresResult ignored = Answer("ROLLBACK");
        }
    } catch (...) {
        // A connection given up on: its transaction went with it.
    }
    if (m_nonBlocking)
        PQsetnonblocking(Connection(), 0);
}

PostgresResult PostgresBulkInsert::Answer(const QByteArray& sql)
{
    if (!PQsendQuery(Connection(), sql.constData()))
        Fail();
    m_connection.AwaitServer();
    PostgresResult result = PostgresResult::Next(Connection());
    if (PQresultStatus(result.Get()) != PGRES_COPY_IN)
        Discard();
    return result;
}

void PostgresBulkInsert::Discard()
{
    for (;;) {
        m_connection.AwaitServer();
        if (!PostgresResult::Next(Connection()))
            return;
    }
}

void PostgresBulkInsert::Run(const char* sql)
{
    const PostgresResult result = Answer(sql);
    if (PQresultStatus(result.Get()) != PGRES_COMMAND_OK)
        throw PostgresErrors::FromResult(result.Get(), Connection());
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
    while ((queued = PQputCopyData(Connection(), m_buffer.constData(), int(m_buffer.size()))) == 0)
        m_connection.AwaitServer();
    if (queued != 1)
        Fail();
    m_buffer.clear();
    m_connection.AwaitServer();
}

void PostgresBulkInsert::Fail()
{
    throw PostgresErrors::FromResult(nullptr, Connection());
}

void PostgresBulkInsert::Commit()
{
    Send();
    m_copying = false;
    int ended;
    while ((ended = PQputCopyEnd(Connection(), nullptr)) == 0)
        m_connection.AwaitServer();
    if (ended != 1)
        Fail();
    {
        // The server checks the rows as they come, and what it has left at
        // the end (the rows still on the way, the statement's own triggers)
        // takes at most about as long as sending them did: a large import
        // on a busy server is waited for as long, a hung one still given up.
        m_connection.AwaitServer(int(std::max<qint64>(StatementWait::BoundMs(), m_copyTime.elapsed())));
        const PostgresResult result = PostgresResult::Next(Connection());
        const bool copied = PQresultStatus(result.Get()) == PGRES_COMMAND_OK;
        if (!copied) {
            EDatabaseError error = PostgresErrors::FromResult(result.Get(), Connection());
            Discard();
            throw error;
        }
        Discard();
    }
    Run("COMMIT");
    m_open = false;
}
