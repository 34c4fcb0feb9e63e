#include "platform/data/postgres/PostgresCursor.h"

#include "platform/application/Utf8.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresTypes.h"

#include <libpq-fe.h>

#include <algorithm>
#include <utility>

namespace {

using PostgresTypes::kBool;
using PostgresTypes::kBytea;
using PostgresTypes::kInt2;
using PostgresTypes::kInt4;
using PostgresTypes::kInt8;
using PostgresTypes::kOid;

// The largest batch a walk asks for, and the size from which it asks for
// the next batch ahead.
constexpr int kLargestBatch = 8192;
constexpr int kPrefetchFrom = 4096;

bool IsText(Oid type)
{
    return type != kInt2 && type != kInt4 && type != kInt8 && type != kOid && type != kBool && type != kBytea;
}

} // namespace

PostgresCursor::PostgresCursor(PostgresResult result)
{
    TakeBatch(std::move(result));
}

PostgresCursor::PostgresCursor(Source* source, QByteArray name, quint64 transaction, PostgresResult firstBatch,
                               int batchSize)
    : m_source(source)
    , m_name(std::move(name))
    , m_transaction(transaction)
    , m_batchSize(batchSize)
    , m_open(true)
{
    TakeBatch(std::move(firstBatch));
    m_more = m_rows == batchSize;
    if (!m_more)
        CloseOnServer();
}

PostgresCursor::~PostgresCursor()
{
    if (m_open)
        CloseOnServer();
}

void PostgresCursor::CloseOnServer()
{
    m_open = false;
    if (m_source)
        m_source->CloseCursor(m_name, m_transaction);
}

void PostgresCursor::TakeBatch(PostgresResult batch)
{
    m_result = std::move(batch);
    m_row = -1;
    m_rows = PQntuples(m_result.Get());
    if (m_types.isEmpty()) {
        const int columns = PQnfields(m_result.Get());
        m_types.resize(columns);
        for (int column = 0; column < columns; ++column)
            m_types[column] = PQftype(m_result.Get(), column);
    }
}

void PostgresCursor::FetchBatch()
{
    if (m_failed)
        throw *m_failed;
    if (!m_source)
        throw EDatabaseError(QStringLiteral("The walk through the table ended with its connection; start it again"));
    // Batches grow: a look-at-the-first-rows walk stays cheap, a long one
    // pays few round trips. A prefetched batch has its size already.
    if (!std::exchange(m_prefetching, false))
        m_batchSize = std::min(m_batchSize * 8, kLargestBatch);
    PostgresResult batch = m_source->Fetch(m_name, m_transaction, m_batchSize);
    m_more = PQntuples(batch.Get()) == m_batchSize;
    m_detached.push_back(std::move(batch));
}

bool PostgresCursor::Next()
{
    if (!m_result)
        return false;
    if (++m_row < m_rows)
        return true;
    if (m_detached.empty()) {
        if (!m_more)
            return false;
        FetchBatch();
    }
    TakeBatch(std::move(m_detached.front()));
    m_detached.pop_front();
    m_row = 0;
    if (!m_more && m_open) {
        CloseOnServer();
    } else if (m_more && m_source && m_detached.empty() && !m_prefetching && m_rows >= kPrefetchFrom) {
        // A long walk: the server reads the next rows while these are taken.
        m_batchSize = std::min(m_batchSize * 8, kLargestBatch);
        m_prefetching = true;
        m_source->Prefetch(m_name, m_transaction, m_batchSize);
    }
    return m_rows > 0;
}

void PostgresCursor::TakePrefetched(PostgresResult batch)
{
    m_prefetching = false;
    m_more = PQntuples(batch.Get()) == m_batchSize;
    m_detached.push_back(std::move(batch));
}

void PostgresCursor::PrefetchFailed(const EDatabaseError& error)
{
    m_prefetching = false;
    m_failed = error;
}

void PostgresCursor::Detach()
{
    while (m_more)
        FetchBatch();
    if (m_open)
        CloseOnServer();
    m_source = nullptr;
}

QVariant PostgresCursor::Value(int column) const
{
    if (!m_result || m_row < 0 || m_row >= m_rows || column < 0 || column >= m_types.size()
        || PQgetisnull(m_result.Get(), m_row, column))
        return {};
    const char* text = PQgetvalue(m_result.Get(), m_row, column);
    const int length = PQgetlength(m_result.Get(), m_row, column);
    switch (m_types[column]) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
        return qlonglong(QByteArray::fromRawData(text, length).toLongLong());
    case kBool:
        return length > 0 && text[0] == 't';
    case kBytea: {
        size_t size = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
        QByteArray value(reinterpret_cast<const char*>(bytes), qsizetype(size));
        PQfreemem(bytes);
        return value;
    }
    default:
        // Numbers with a fraction, dates and times stay as the server wrote
        // them: the fields convert them, and the text compares exactly.
        return Utf8ToString(QByteArrayView(text, length));
    }
}

void PostgresCursor::ReadInto(int column, QVariant& target) const
{
    if (m_result && m_row >= 0 && m_row < m_rows && column >= 0 && column < m_types.size()
        && target.typeId() == QMetaType::QString && IsText(m_types[column]) && !PQgetisnull(m_result.Get(), m_row, column)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(m_result.Get(), m_row, column));
        const int size = PQgetlength(m_result.Get(), m_row, column);
        if (!DecodeTextInto(target, bytes, size))
            target = Utf8ToString(QByteArrayView(bytes, size));
        return;
    }
    target = Value(column);
}

std::optional<QByteArrayView> PostgresCursor::Text(int column) const
{
    if (!m_result || m_row < 0 || m_row >= m_rows || column < 0 || column >= m_types.size()
        || PQgetisnull(m_result.Get(), m_row, column))
        return std::nullopt;
    return QByteArrayView(PQgetvalue(m_result.Get(), m_row, column), PQgetlength(m_result.Get(), m_row, column));
}

std::optional<QByteArrayView> PostgresCursor::StoredText(int column) const
{
    if (column < 0 || column >= m_types.size() || !IsText(m_types[column]))
        return std::nullopt;
    return Text(column);
}
