#pragma once

#include <utility>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef unsigned int Oid;

// Owns one libpq result: every statement's result is asked for through this
// type and cleared when its owner goes, on every path, errors included. A
// result is never held as a bare pointer, so none can be left behind.
class [[nodiscard]] PostgresResult {
public:
    PostgresResult() = default;
    explicit PostgresResult(PGresult* result) noexcept : m_result(result) {}
    ~PostgresResult();
    PostgresResult(PostgresResult&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    PostgresResult& operator=(PostgresResult&& other) noexcept;
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;

    static PostgresResult Exec(PGconn* connection, const char* command);
    static PostgresResult ExecParams(PGconn* connection, const char* command, int count, const Oid* types,
                                     const char* const* values, const int* lengths, const int* formats);
    // The next result of the query sent last; empty when it has no more.
    static PostgresResult Next(PGconn* connection);
    // Runs a statement whose outcome changes nothing for the caller (a
    // ROLLBACK on the way out of an error).
    static void ExecIgnoringResult(PGconn* connection, const char* command);
    // Clears the results of the query sent last that are still to come.
    static void DiscardRemaining(PGconn* connection);

    // Borrowed: valid while this owner holds it.
    PGresult* Get() const noexcept { return m_result; }
    explicit operator bool() const noexcept { return m_result != nullptr; }

private:
    PGresult* m_result = nullptr;
};
