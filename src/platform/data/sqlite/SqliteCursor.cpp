#include "platform/data/sqlite/SqliteCursor.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/sqlite/SqliteDriver.h"
#include "platform/data/sqlite/SqliteStatementCache.h"
#include "platform/data/sqlite/SqliteStepper.h"
#include "platform/data/StoredText.h"

#include <sqlite3.h>

#include <utility>

SqliteCursor::SqliteCursor(sqlite3* db, sqlite3_stmt* statement, std::shared_ptr<SqliteStatementCache> statements,
                           std::shared_ptr<SqliteStepper> stepper)
    : m_db(db)
    , m_statement(statement)
    , m_statements(std::move(statements))
    , m_stepper(std::move(stepper))
{
}

SqliteCursor::~SqliteCursor()
{
    if (m_statements)
        m_statements->Give(m_statement);
    else
        sqlite3_finalize(m_statement);
}

bool SqliteCursor::Gone() const
{
    return m_statements && m_statements->IsClosed();
}

bool SqliteCursor::Next()
{
    if (m_done)
        return false;
    if (Gone())
        throw EDatabaseError(QStringLiteral("The walk through the table ended with its connection; start it again"));
    const int rc = m_stepper ? m_stepper->Step(m_statement) : sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    m_done = true;
    // Resetting ends the read and releases its lock at once, not when the
    // cursor is destroyed.
    sqlite3_reset(m_statement);
    if (rc != SQLITE_DONE)
        SqliteDriver::RaiseError(m_db, rc);
    return false;
}

QVariant SqliteCursor::Value(int column) const
{
    if (Gone())
        return {};
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(m_statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_statement, column);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return StoredText::FromBytes(text, sqlite3_column_bytes(m_statement, column));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return QByteArray(data, sqlite3_column_bytes(m_statement, column));
    }
    default:
        return {};
    }
}

void SqliteCursor::ReadInto(int column, QVariant& target) const
{
    if (Gone()) {
        target = QVariant();
        return;
    }
    if (sqlite3_column_type(m_statement, column) == SQLITE_TEXT) {
        const auto* bytes = sqlite3_column_text(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        if (!DecodeTextInto(target, bytes, size))
            target = StoredText::FromBytes(reinterpret_cast<const char*>(bytes), size);
        return;
    }
    target = Value(column);
}

std::optional<QByteArrayView> SqliteCursor::StoredText(int column) const
{
    if (Gone())
        return std::nullopt;
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
}

std::optional<QByteArrayView> SqliteCursor::Text(int column) const
{
    if (Gone())
        return std::nullopt;
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
}
