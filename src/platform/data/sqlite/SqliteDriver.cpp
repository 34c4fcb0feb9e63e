#include "platform/data/sqlite/SqliteDriver.h"

#include "platform/data/sqlite/SqliteStatementCache.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/sqlite/SqliteBulkInsert.h"
#include "platform/data/sqlite/SqliteChangeLogSchema.h"
#include "platform/data/sqlite/SqliteUntrustedFile.h"
#include "platform/data/sqlite/SqliteCursor.h"
#include "platform/data/sqlite/SqliteError.h"
#include "platform/data/sqlite/SqliteFindIndex.h"
#include "platform/data/sqlite/SqliteStepper.h"
#include "platform/data/StoredText.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <pwd.h>
#include <unistd.h>
#include <vector>
#include <sqlite3.h>

namespace {

// The account the program runs as, by its user id (not by what the
// environment says).
QString AccountName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(geteuid());
}

void Bind(sqlite3* db, sqlite3_stmt* statement, int position, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(statement, position);
    } else if (value.typeId() == qMetaTypeId<StoredText>()) {
        // Text as it was read, not valid UTF-8: compared byte for byte.
        const QByteArray& bytes = static_cast<const StoredText*>(value.constData())->bytes;
        rc = sqlite3_bind_text64(statement, position, bytes.constData(), sqlite3_uint64(bytes.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(statement, position, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(statement, position, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(statement, position, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(statement, position, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default: {
            QString text;
            if (value.typeId() == QMetaType::QDate)
                text = value.toDate().toString(Qt::ISODate);
            else if (value.typeId() == QMetaType::QDateTime)
                text = value.toDateTime().toString(Qt::ISODateWithMs);
            else
                text = value.toString();
            const QByteArray utf8 = text.toUtf8();
            rc = sqlite3_bind_text64(statement, position, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        throw SqliteError::Of(db, rc);
}

} // namespace

ChangeFollowing::HistoryReading SqliteDriver::ChangeLogHistory(const QString& logTable, const QString& table,
                                                                const QString& quotedKey, int placeColumns)
{
    Q_UNUSED(logTable)
    const QString wanted = ChangeLog::HistoryTableName(table);
    QString name;
    for (const QString& candidate : TableNames()) {
        if (candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            name = candidate;
    }
    if (name.isEmpty())
        return {};
    const QString history = QuoteTable(name);
    const QString columns = QStringLiteral("h.seq, h.changed_at, h.changed_by, h.kind, h.old_values, h.new_values");
    QString place;
    for (int i = 0; i < placeColumns; ++i)
        place += QStringLiteral(" AND instr(h.old_values, '\"' || replace(?, '\"', '\"\"') || '\"=' || quote(?)) > 0");
    HistoryReading reading;
    reading.record = QStringLiteral("SELECT %1 FROM %2 AS h WHERE h.\"key\" = ? ORDER BY h.seq DESC").arg(columns, history);
    reading.deleted = QStringLiteral("SELECT %1 FROM %2 AS h WHERE h.kind = 'D'%3 "
                                     "AND h.seq = (SELECT max(n.seq) FROM %2 AS n WHERE n.\"key\" = h.\"key\") "
                                     "AND NOT EXISTS (SELECT 1 FROM %4 AS t WHERE t.%5 = h.\"key\") ORDER BY h.seq DESC")
                          .arg(columns, history, place, QuoteTable(table), quotedKey);
    return reading;
}

void SqliteDriver::NameOwnWrites()
{
    m_histories.clear();
    auto cursor = Query(QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'table' "
                                       "AND name LIKE '%\\_changes\\_values' ESCAPE '\\'"),
                        {});
    while (cursor->Next())
        m_histories.push_back({cursor->Value(0).toString(), 0});
    if (!m_histories.empty())
        m_account = AccountName();
}

QVariant SqliteDriver::OwnWriter(const QString& historyTable) const
{
    for (const History& history : m_histories) {
        if (history.table.compare(historyTable, Qt::CaseInsensitive) == 0)
            return m_account;
    }
    return {};
}

void SqliteDriver::CheckOpen() const
{
    if (!m_db)
        throw EDatabaseError(QStringLiteral("The database is not open"));
}

void SqliteDriver::CheckIdle() const
{
    if (m_stepper)
        m_stepper->CheckIdle();
}

int SqliteDriver::Step(sqlite3_stmt* statement)
{
    return m_stepper ? m_stepper->Step(statement) : sqlite3_step(statement);
}

sqlite3_stmt* SqliteDriver::Prepare(const QString& sql, const QVariantList& params)
{
    CheckOpen();
    CheckIdle();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = m_statements ? m_statements->Take(utf8) : nullptr;
    if (!statement) {
        const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                          &statement, nullptr);
        if (rc != SQLITE_OK) {
            const EDatabaseError error = SqliteError::Of(m_db, rc);
            sqlite3_finalize(statement);
            throw error;
        }
        if (m_statements)
            m_statements->Taken(statement);
    }
    try {
        for (qsizetype i = 0; i < params.size(); ++i)
            Bind(m_db, statement, int(i + 1), params[i]);
    } catch (...) {
        Release(statement);
        throw;
    }
    return statement;
}

void SqliteDriver::Release(sqlite3_stmt* statement)
{
    if (m_statements)
        m_statements->Give(statement);
    else
        sqlite3_finalize(statement);
}

std::unique_ptr<RecordCursor> SqliteDriver::Query(const QString& sql, const QVariantList& params)
{
    return std::make_unique<SqliteCursor>(m_db, Prepare(sql, params), m_statements, m_stepper);
}

qint64 SqliteDriver::Execute(const QString& sql, const QVariantList& params)
{
    sqlite3_stmt* statement = Prepare(sql, params);
    int rc = Step(statement);
    while (rc == SQLITE_ROW)
        rc = Step(statement);
    if (rc != SQLITE_DONE) {
        const EDatabaseError error = SqliteError::Of(m_db, rc);
        Release(statement);
        throw error;
    }
    Release(statement);
    return sqlite3_changes64(m_db);
}

QVariant SqliteDriver::LastInsertKey()
{
    CheckOpen();
    return qlonglong(sqlite3_last_insert_rowid(m_db));
}

std::unique_ptr<BulkInsert> SqliteDriver::BeginBulkInsert(const QString& table, const QStringList& columns)
{
    CheckOpen();
    CheckIdle();
    QStringList quoted;
    for (const QString& column : columns)
        quoted << QuoteIdentifier(column);
    const QString sql = QStringLiteral("%1 INTO %2 (%3) VALUES (%4)")
                            .arg(InsertCommand(), QuoteIdentifier(table), quoted.join(QStringLiteral(", ")),
                                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    return std::make_unique<SqliteBulkInsert>(*this, m_db, table, sql);
}

void SqliteDriver::BeginWrite()
{
    // IMMEDIATE takes the write lock now (waiting up to the busy timeout), so
    // the checks made inside the transaction still hold when it writes.
    Execute(QStringLiteral("BEGIN IMMEDIATE"), {});
    // Where this transaction's history entries will begin.
    for (History& history : m_histories) {
        auto cursor = Query(QStringLiteral("SELECT coalesce(max(seq), 0) FROM main.%1").arg(QuoteIdentifier(history.table)), {});
        history.before = cursor->Next() ? cursor->Value(0).toLongLong() : 0;
    }
}

void SqliteDriver::Commit()
{
    // The entries this transaction's writes added are this program's: they
    // are named with its account in one statement, inside the transaction.
    for (const History& history : m_histories) {
        Execute(QStringLiteral("UPDATE main.%1 SET changed_by = ? WHERE seq > ? AND changed_by IS NULL")
                    .arg(QuoteIdentifier(history.table)),
                {m_account, history.before});
    }
    Execute(QStringLiteral("COMMIT"), {});
}

void SqliteDriver::Rollback()
{
    if (!m_db || sqlite3_get_autocommit(m_db))
        return;
    try {
        Execute(QStringLiteral("ROLLBACK"), {});
    } catch (const EDatabaseError&) {
        // Nothing more to undo: SQLite rolls back by itself when ROLLBACK fails.
    }
}

QStringList SqliteDriver::TableNames()
{
    QStringList names;
    auto cursor = Query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                       "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
                        {});
    while (cursor->Next())
        names << cursor->Value(0).toString();
    return names;
}

TFieldType SqliteDriver::FieldTypeOf(const QString& declaredType)
{
    const QString type = declaredType.toUpper();
    if (type.contains(u"BOOL"))
        return TFieldType::ftBoolean;
    if (type.contains(u"DATETIME") || type.contains(u"TIMESTAMP"))
        return TFieldType::ftDateTime;
    if (type.contains(u"DATE"))
        return TFieldType::ftDate;
    if (type.contains(u"INT"))
        return TFieldType::ftInteger;
    if (type.contains(u"CHAR") || type.contains(u"CLOB") || type.contains(u"TEXT"))
        return TFieldType::ftString;
    if (type.contains(u"BLOB"))
        return TFieldType::ftBlob;
    if (type.contains(u"REAL") || type.contains(u"FLOA") || type.contains(u"DOUB") || type.contains(u"NUM")
        || type.contains(u"DEC"))
        return TFieldType::ftFloat;
    // An undeclared type holds anything; text shows every value.
    return TFieldType::ftString;
}

QList<ColumnInfo> SqliteDriver::Columns(const QString& table)
{
    static const QRegularExpression sizePattern(QStringLiteral("\\(\\s*(\\d+)"));
    SqliteUntrustedFile::RefuseVirtualTable(m_db, table);
    QList<ColumnInfo> columns;
    auto cursor = Query(QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid"),
                        {table});
    while (cursor->Next()) {
        ColumnInfo column;
        column.name = cursor->Value(0).toString();
        column.declaredType = cursor->Value(1).toString();
        column.type = FieldTypeOf(column.declaredType);
        column.primaryKeyIndex = cursor->Value(3).toInt();
        // A key column always has a value, even where SQLite would accept NULL.
        column.notNull = cursor->Value(2).toInt() != 0 || column.primaryKeyIndex > 0;
        if (column.type == TFieldType::ftString) {
            const auto match = sizePattern.match(column.declaredType);
            if (match.hasMatch())
                column.size = match.captured(1).toInt();
        }
        columns << column;
    }
    return columns;
}

QList<QStringList> SqliteDriver::UniqueKeys(const QString& table)
{
    QList<QStringList> keys;
    QList<ColumnInfo> keyColumns;
    for (const ColumnInfo& column : Columns(table)) {
        if (column.primaryKeyIndex > 0)
            keyColumns << column;
    }
    std::sort(keyColumns.begin(), keyColumns.end(),
              [](const ColumnInfo& a, const ColumnInfo& b) { return a.primaryKeyIndex < b.primaryKeyIndex; });
    if (!keyColumns.isEmpty()) {
        QStringList primaryKey;
        for (const ColumnInfo& column : keyColumns)
            primaryKey << column.name;
        keys << primaryKey;
    }

    QStringList indexes;
    {
        auto cursor = Query(QStringLiteral("SELECT name FROM pragma_index_list(?) "
                                           "WHERE \"unique\" = 1 AND origin <> 'pk' AND partial = 0"),
                            {table});
        while (cursor->Next())
            indexes << cursor->Value(0).toString();
    }
    for (const QString& index : indexes) {
        QStringList columns;
        bool onColumnsOnly = true;
        auto cursor = Query(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {index});
        while (cursor->Next()) {
            const QVariant name = cursor->Value(0);
            if (!name.isValid())
                onColumnsOnly = false;  // an index on an expression
            columns << name.toString();
        }
        if (onColumnsOnly && !columns.isEmpty())
            keys << columns;
    }
    return keys;
}

QString SqliteDriver::ImplicitRowKey(const QList<ColumnInfo>& columns) const
{
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        const bool taken = std::any_of(columns.begin(), columns.end(), [&](const ColumnInfo& column) {
            return column.name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0;
        });
        if (!taken)
            return QString::fromLatin1(candidate);
    }
    return {};
}

QString SqliteDriver::QuoteIdentifier(const QString& name) const
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString SqliteDriver::OrderTerm(const QString& quotedColumn, bool descending) const
{
    // SQLite already sorts NULL first in ascending and last in descending order.
    return descending ? quotedColumn + QStringLiteral(" DESC") : quotedColumn;
}

void SqliteDriver::RaiseError(sqlite3* db, int resultCode)
{
    throw SqliteError::Of(db, resultCode);
}

QString SqliteDriver::SameValueTerm(const QString& quotedColumn) const
{
    return quotedColumn + QStringLiteral(" = ? COLLATE BINARY");
}

qint64 SqliteDriver::DataVersion()
{
    // While a statement of the window's own runs, nothing new is seen.
    if (m_stepper && m_stepper->IsBusy())
        return m_dataVersion;
    auto cursor = Query(QStringLiteral("PRAGMA data_version"), {});
    m_dataVersion = cursor->Next() ? cursor->Value(0).toLongLong() : -1;
    return m_dataVersion;
}

QStringList SqliteDriver::ChangeLogSchema(const QString& table, const QString& keyColumn, const QStringList& columns,
                                          int keepDays)
{
    return SqliteChangeLogSchema::Install(table, keyColumn, columns, keepDays);
}

std::optional<int> SqliteDriver::ChangeLogKeepDays(const QString& table)
{
    auto cursor = Query(QStringLiteral("SELECT sql FROM main.sqlite_master WHERE type = 'trigger' AND name = ? COLLATE NOCASE"),
                        {SqliteChangeLogSchema::AgeTriggerName(table)});
    return cursor->Next() ? SqliteChangeLogSchema::KeepDaysOf(cursor->Value(0).toString()) : std::nullopt;
}

std::unique_ptr<FindIndexSchema> SqliteDriver::FindIndex(const FindIndexSchema::Table& table)
{
    return std::make_unique<SqliteFindIndex>(table);
}

std::function<void()> SqliteDriver::Interrupter()
{
    CheckOpen();
    // sqlite3_interrupt may be called from any thread while the connection is open.
    return [db = m_db] { sqlite3_interrupt(db); };
}
