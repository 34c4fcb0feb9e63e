#include "platform/data/PostgresCursor.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/PostgresDriver.h"

#include <libpq-fe.h>

namespace {

// Type OIDs of the server's built-in types (pg_type.h), fixed since long.
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kOid = 26;

} // namespace

PostgresCursor::PostgresCursor(PostgresDriver* driver)
    : m_driver(driver)
{
}

PostgresCursor::~PostgresCursor()
{
    if (m_row)
        PQclear(m_row);
    if (m_streaming)
        Abandon();
    for (PGresult* result : m_buffered)
        PQclear(result);
}

PGresult* PostgresCursor::Take()
{
    if (!m_buffered.empty()) {
        PGresult* result = m_buffered.front();
        m_buffered.pop_front();
        return result;
    }
    if (!m_streaming)
        return nullptr;
    PGresult* result = PQgetResult(m_driver->m_connection);
    if (!result)
        Finish();
    return result;
}

void PostgresCursor::Finish()
{
    if (!m_streaming)
        return;
    m_streaming = false;
    if (m_driver->m_streaming == this)
        m_driver->m_streaming = nullptr;
}

void PostgresCursor::Detach()
{
    while (m_streaming) {
        PGresult* result = PQgetResult(m_driver->m_connection);
        if (!result) {
            Finish();
            break;
        }
        m_buffered.push_back(result);
    }
}

void PostgresCursor::Abandon()
{
    PGconn* connection = m_driver->m_connection;
    // Rows already received cost nothing to drop. When the server is still
    // sending, outside a transaction the statement is cancelled rather than
    // read to its end; inside one a cancel would abort the transaction.
    bool busy = true;
    while (busy) {
        if (!PQconsumeInput(connection))
            break;
        if (PQisBusy(connection))
            break;
        PGresult* result = PQgetResult(connection);
        if (!result) {
            busy = false;
            break;
        }
        PQclear(result);
    }
    if (busy && !m_driver->m_inWrite) {
        if (PGcancel* cancel = PQgetCancel(connection)) {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }
    }
    while (busy) {
        PGresult* result = PQgetResult(connection);
        if (!result)
            break;
        PQclear(result);
    }
    Finish();
}

bool PostgresCursor::Next()
{
    if (m_row) {
        PQclear(m_row);
        m_row = nullptr;
    }
    if (m_done)
        return false;
    PGresult* result = Take();
    if (!result) {
        m_done = true;
        return false;
    }
    switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE:
        if (m_types.isEmpty()) {
            const int columns = PQnfields(result);
            m_types.resize(columns);
            for (int column = 0; column < columns; ++column)
                m_types[column] = PQftype(result, column);
        }
        m_row = result;
        return true;
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
        PQclear(result);
        m_done = true;
        while (PGresult* rest = Take())
            PQclear(rest);
        return false;
    default: {
        const EDatabaseError error = PostgresDriver::ResultError(result, m_driver->m_connection);
        PQclear(result);
        m_done = true;
        while (PGresult* rest = Take())
            PQclear(rest);
        throw error;
    }
    }
}

QVariant PostgresCursor::Value(int column) const
{
    if (!m_row || column < 0 || column >= m_types.size() || PQgetisnull(m_row, 0, column))
        return {};
    const char* text = PQgetvalue(m_row, 0, column);
    const int length = PQgetlength(m_row, 0, column);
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
        return QString::fromUtf8(text, length);
    }
}

void PostgresCursor::ReadInto(int column, QVariant& target) const
{
    // As on SQLite: reuse the previous row's string buffer for ASCII text.
    if (m_row && column >= 0 && column < m_types.size() && target.typeId() == QMetaType::QString
        && !PQgetisnull(m_row, 0, column)) {
        const Oid type = m_types[column];
        if (type != kInt2 && type != kInt4 && type != kInt8 && type != kOid && type != kBool && type != kBytea) {
            auto* text = static_cast<QString*>(target.data());
            const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(m_row, 0, column));
            const int size = PQgetlength(m_row, 0, column);
            if (text->isDetached() && text->capacity() >= size) {
                text->resize(size);
                QChar* out = text->data();
                int i = 0;
                for (; i < size && bytes[i] < 0x80; ++i)
                    out[i] = QLatin1Char(char(bytes[i]));
                if (i == size)
                    return;
            }
            *text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), size);
            return;
        }
    }
    target = Value(column);
}
