#pragma once

#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresResult.h"
#include "platform/data/RecordCursor.h"

#include <QByteArray>
#include <QVector>
#include <deque>
#include <optional>

// Rows of a query on the server, a batch at a time: either one whole result
// (a look-up), or a server-side cursor read with FETCH in growing batches
// (a walk), so that memory holds one batch however large the table. The
// server plans a cursor for its first rows, so a walk starts at once. A long
// walk asks for its next batch as it starts reading one, so that the server
// prepares the rows while the caller takes the last ones in.
class PostgresCursor : public RecordCursor {
public:
    // What a walk asks of the connection that declared its cursor.
    class Source {
    public:
        // The next rows; the transaction must still be the current one.
        // Takes the answer to the walk's Prefetch when one is on its way.
        virtual PostgresResult Fetch(const QByteArray& name, quint64 transaction, int rows) = 0;
        // Asks for the next rows without waiting for them. The source hands
        // them over with TakePrefetched when another statement needs the
        // connection first; a busy connection may ignore the request.
        virtual void Prefetch(const QByteArray& name, quint64 transaction, int rows) = 0;
        // The walk needs its server-side cursor no more.
        virtual void CloseCursor(const QByteArray& name, quint64 transaction) = 0;

    protected:
        ~Source() = default;
    };

    // A whole result.
    explicit PostgresCursor(PostgresResult result);
    // A declared server-side cursor and its first batch.
    PostgresCursor(Source* source, QByteArray name, quint64 transaction, PostgresResult firstBatch, int batchSize);
    ~PostgresCursor() override;
    PostgresCursor(const PostgresCursor&) = delete;
    PostgresCursor& operator=(const PostgresCursor&) = delete;

    bool Next() override;
    QVariant Value(int column) const override;
    void ReadInto(int column, QVariant& target) const override;
    std::optional<QByteArrayView> Text(int column) const override;
    std::optional<QByteArrayView> StoredText(int column) const override;

    // Reads the rest of a server-side cursor's rows into memory, so that it
    // outlives the transaction it was declared in.
    void Detach();
    // Whether the server still holds rows of the walk for it to fetch.
    bool FetchesMore() const { return m_source && m_more; }
    // The transaction ended, and the server's cursor with it.
    void Orphan() { m_source = nullptr; }
    // The answer to a Prefetch, taken by the source before another
    // statement; a failed one is raised when the walk reaches it.
    void TakePrefetched(PostgresResult batch);
    void PrefetchFailed(const EDatabaseError& error);

private:
    void TakeBatch(PostgresResult batch);
    // The next batch from the server, into m_detached.
    void FetchBatch();
    void CloseOnServer();

    Source* m_source = nullptr;  // null for a whole result
    QByteArray m_name;
    quint64 m_transaction = 0;
    PostgresResult m_result;
    int m_row = -1;
    int m_rows = 0;
    int m_batchSize = 0;
    bool m_more = false;       // the server may hold more rows
    bool m_open = false;       // the server's cursor is declared and not yet closed
    bool m_prefetching = false;  // a Prefetch is on its way
    QVector<Oid> m_types;
    std::deque<PostgresResult> m_detached;  // batches read ahead, still to read
    std::optional<EDatabaseError> m_failed;  // the error of a batch read ahead
};
