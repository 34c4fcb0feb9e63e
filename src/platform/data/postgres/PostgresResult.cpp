#include "platform/data/postgres/PostgresResult.h"

#include <libpq-fe.h>

PostgresResult::~PostgresResult()
{
    PQclear(m_result);
}

PostgresResult& PostgresResult::operator=(PostgresResult&& other) noexcept
{
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

PostgresResult PostgresResult::Exec(PGconn* connection, const char* command)
{
    return PostgresResult(PQexec(connection, command));
}

PostgresResult PostgresResult::ExecParams(PGconn* connection, const char* command, int count, const Oid* types,
                                          const char* const* values, const int* lengths, const int* formats)
{
    return PostgresResult(PQexecParams(connection, command, count, types, values, lengths, formats, 0));
}

PostgresResult PostgresResult::Next(PGconn* connection)
{
    return PostgresResult(PQgetResult(connection));
}

void PostgresResult::ExecIgnoringResult(PGconn* connection, const char* command)
{
    const PostgresResult ignored = Exec(connection, command);
}

void PostgresResult::DiscardRemaining(PGconn* connection)
{
    while (Next(connection)) {
    }
}
