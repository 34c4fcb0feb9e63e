#pragma once

#include "platform/data/BulkInsert.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

typedef struct pg_conn PGconn;
class PostgresConnection;
class PostgresResult;

// COPY ... FROM STDIN in its text format, in a transaction of its own on the
// driver's connection: the server's row triggers (the change log) fire for
// every row and its statement trigger once, as for an INSERT. The server
// checks the rows as they arrive and answers when the copy ends: a refused
// row fails Commit(). Every wait for the server has the bound of the
// driver's statements.
class PostgresBulkInsert : public BulkInsert {
public:
    // copySql: COPY <table> (<columns>) FROM STDIN, names quoted.
    PostgresBulkInsert(PostgresConnection& connection, const QString& copySql);
    ~PostgresBulkInsert() override;
    PostgresBulkInsert(const PostgresBulkInsert&) = delete;
    PostgresBulkInsert& operator=(const PostgresBulkInsert&) = delete;

    void Text(QByteArrayView text) override;
    void Integer(qint64 value) override;
    void Null() override;
    void EndRow() override;
    void Commit() override;

private:
    void Separate();
    void Send();
    void Run(const char* sql);
    // Sends a statement and takes its first result; the rest is discarded
    // unless the copy has begun.
    PostgresResult Answer(const QByteArray& sql);
    void Discard();
    [[noreturn]] void Fail();

    // The connection as it is now: one made again meanwhile (by the watch)
    // is not in the copy, and refuses its rows.
    PGconn* Connection() const;

    PostgresConnection& m_connection;
    QByteArray m_buffer;
    bool m_firstField = true;
    bool m_copying = false;
    QElapsedTimer m_copyTime;  // since the copy began
    bool m_open = false;  // the transaction is still to be ended
    bool m_nonBlocking = false;
};
