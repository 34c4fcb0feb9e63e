#include "platform/data/ChangeLog.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"
#include "platform/data/RecordCursor.h"

namespace {

// The columns of the range query: min(seq), max(seq), then the two
// transaction numbers of ChangeFollowing::TransactionHorizonTerms.
enum RangeColumn { kFirstSeq, kLastSeq, kEnded, kRunning };
// The columns of the entries query: the entry, then the record it names
// (its key is NULL when the record is gone) and the record's fields.
enum EntryColumn { kSeq, kKind, kLogKey, kRecordKey, kFirstField };

} // namespace

// An exact match wins wherever it stands in the list; otherwise the first name differing only in
// case is returned. With CUSTOMER_CHANGES wanted, a later exact entry beats an earlier
// customer_changes.
QString ChangeLog::FindLogTable(const QStringList& tables, const QString& table)
{
    const QString wanted = LogTableName(table);
    QString found;
    for (const QString& candidate : tables) {
        if (candidate == wanted)
            return candidate;
        if (found.isEmpty() && candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            found = candidate;
    }
    return found;
}

QString ChangeLog::Install(const QString& aliasName, const QString& tableName, std::optional<int> keepDays)
{
    if (keepDays && *keepDays < 1)
        throw EDatabaseError(QStringLiteral("The change log keeps its entries for at least one day"));
    const AliasDefinition alias = Engine::ResolveAlias(aliasName);
    std::unique_ptr<DatabaseDriver> driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    if (driver->IsReadOnly())
        throw EDatabaseError(QStringLiteral("The database of alias '%1' is read-only").arg(aliasName),
                             EDatabaseError::Reason::ReadOnly);
    const QString table = Engine::TableNamed(driver->TableNames(), tableName, aliasName);
    if (table.isEmpty())
        throw EDatabaseError(QStringLiteral("Table '%1' does not exist in database '%2'").arg(tableName, aliasName));
    QStringList keyColumns;
    QStringList columnNames;
    const QList<ColumnInfo> columns = driver->Columns(table);
    for (const ColumnInfo& column : columns) {
        columnNames << column.name;
        if (column.primaryKeyIndex > 0)
            keyColumns << column.name;
    }
    if (keyColumns.isEmpty())
        keyColumns << driver->ImplicitRowKey(columns);
    if (keyColumns.size() != 1 || keyColumns.first().isEmpty())
        throw EDatabaseError(QStringLiteral("Table '%1' has no one-column key; a change log needs one").arg(table));
    ChangeFollowing* following = driver->Following();
    if (!following)
        throw EDatabaseError(QStringLiteral("The driver of alias '%1' keeps no change log").arg(aliasName));
    const QString existing = FindLogTable(driver->TableNames(), table);
    int days = kKeepDays;
    driver->BeginWrite();
    try {
        // Read inside the transaction: no other install changes it meanwhile.
        days = keepDays ? *keepDays : following->ChangeLogKeepDays(table).value_or(kKeepDays);
        const QStringList schema = following->ChangeLogSchema(table, keyColumns.first(), columnNames, days);
        if (schema.isEmpty())
            throw EDatabaseError(QStringLiteral("The driver of alias '%1' keeps no change log").arg(aliasName));
        for (const QString& statement : schema)
            driver->Execute(statement, {});
        driver->Commit();
    } catch (...) {
        driver->Rollback();
        throw;
    }
    const QString done = !existing.isEmpty()
                             ? QStringLiteral("The change log %1 of table %2 was there already; it is up to date, its entries kept")
                                   .arg(existing, table)
                             : QStringLiteral("Added the change log %1 to table %2").arg(LogTableName(table), table);
    return done + QStringLiteral(" (entries are kept for %1 days)").arg(days);
}

ChangeLog::ChangeLog(const DatabaseDriver& driver, ChangeFollowing& following, const QString& logTable,
                     const QString& table, const QString& quotedTable, const QString& quotedKey,
                     const QStringList& quotedFields)
    : m_fieldCount(int(quotedFields.size()))
{
    const ChangeFollowing::CommitReading byCommit = following.ChangeLogByCommit(logTable, table, quotedKey, quotedFields);
    m_seenSql = byCommit.baseline;
    m_windowSql = byCommit.window;
    m_windowSnapshots = byCommit.windowSnapshots;
    const QString log = driver.QuoteTable(logTable);
    const QString seq = QStringLiteral("l.") + driver.QuoteIdentifier(QStringLiteral("seq"));
    const QString kind = QStringLiteral("l.") + driver.QuoteIdentifier(QStringLiteral("kind"));
    const QString logKey = QStringLiteral("l.") + driver.QuoteIdentifier(QStringLiteral("key"));
    const QString key = QStringLiteral("t.") + quotedKey;
    QString fields;
    for (const QString& field : quotedFields)
        fields += QStringLiteral(", t.") + field;
    m_rangeSql =
        QStringLiteral("SELECT min(%1), max(%1), %2 FROM %3 AS l").arg(seq, following.TransactionHorizonTerms(), log);
    // One short query per span that leaves no lock behind; a left join, so
    // that a record gone since reads as a NULL key.
    m_entriesSql = QStringLiteral("SELECT %1, %2, %3, %4%5 FROM %6 AS l LEFT JOIN %7 AS t ON %4 = %3 "
                                  "WHERE %1 > ? AND %1 <= ? ORDER BY %1")
                       .arg(seq, kind, logKey, key, fields, log, quotedTable);
}

std::optional<ChangeLog::Range> ChangeLog::ReadRange(DatabaseDriver& driver) const
{
    auto cursor = driver.QueryFew(m_rangeSql, {});
    return cursor->Next() ? RangeOf(*cursor) : std::nullopt;
}

void ChangeLog::ReadEntries(DatabaseDriver& driver, qint64 from, qint64 to,
                            const std::function<void(const Entry&)>& take) const
{
    // The lower bound in the SQL is exclusive: from 5 to 8 binds 4 and 8 and returns 5, 6, 7 and 8
    // where they exist.
    auto cursor = driver.Query(m_entriesSql, {from - 1, to});
    while (cursor->Next())
        take(EntryOf(*cursor));
}

ChangeLog::Seen ChangeLog::ReadSeen(DatabaseDriver& driver) const
{
    auto cursor = driver.QueryFew(m_seenSql, {});
    if (!cursor->Next())
        throw EDatabaseError(QStringLiteral("The server did not say what it has committed"));
    return SeenOf(*cursor, 0);
}

void ChangeLog::ReadWindow(DatabaseDriver& driver, const Seen& seen, const std::function<void(const Seen&)>& begin,
                           const std::function<void(const Entry&)>& take) const
{
    auto cursor = driver.Query(m_windowSql, QVariantList(m_windowSnapshots, seen.snapshot));
    // The columns of the entries query, a pruning's transaction, then those
    // of the baseline.
    const int prunedUpTo = kFirstField + m_fieldCount;
    bool begun = false;
    while (cursor->Next()) {
        if (!begun) {
            begin(SeenOf(*cursor, prunedUpTo + 1));
            begun = true;
        }
        if (!cursor->Value(kSeq).isValid())
            continue;  // no entry: the row says only what is seen
        Entry entry = EntryOf(*cursor);
        const QVariant pruned = cursor->Value(prunedUpTo);
        if (pruned.isValid()) {
            entry.prunedUpTo = pruned.toLongLong();
            entry.exists = false;
            entry.values.clear();
        }
        take(entry);
    }
    if (!begun)
        throw EDatabaseError(QStringLiteral("The server did not say what it has committed"));
}

ChangeLog::Seen ChangeLog::SeenOf(const RecordCursor& row, int column)
{
    Seen seen;
    seen.snapshot = row.Value(column).toString();
    seen.oldestRunning = row.Value(column + 1).toLongLong();
    const QVariant last = row.Value(column + 2);
    if (last.isValid())
        seen.last = last.toLongLong();
    return seen;
}

std::optional<ChangeLog::Range> ChangeLog::RangeOf(const RecordCursor& row)
{
    // min and max over an empty log still return one row, holding NULLs, so an invalid last number
    // means empty.
    if (!row.Value(kLastSeq).isValid())
        return std::nullopt;
    Range range;
    range.first = row.Value(kFirstSeq).toLongLong();
    range.last = row.Value(kLastSeq).toLongLong();
    const QVariant ended = row.Value(kEnded);
    const QVariant running = row.Value(kRunning);
    // Set together or not at all: ChangeLogReader takes an unset running as a sign that writers
    // commit in sequence order.
    if (ended.isValid() && running.isValid()) {
        range.ended = ended.toLongLong();
        range.running = running.toLongLong();
    }
    return range;
}

ChangeLog::Entry ChangeLog::EntryOf(const RecordCursor& row) const
{
    Entry entry;
    entry.seq = row.Value(kSeq).toLongLong();
    const QString kind = row.Value(kKind).toString();
    entry.kind = kind == u"I" ? TRecordChangeKind::Inserted
               : kind == u"D" ? TRecordChangeKind::Deleted
                              : TRecordChangeKind::Changed;
    entry.key = row.Value(kLogKey);
    // Independent of kind: a record deleted and inserted again exists even for its 'D' entry. An
    // entry with a NULL key joins to nothing, so it never exists.
    entry.exists = row.Value(kRecordKey).isValid();
    if (entry.exists) {
        // Holds exactly m_fieldCount values in the constructor's field order; for a record that is
        // gone the list stays empty.
        entry.values.resize(m_fieldCount);
        for (int field = 0; field < m_fieldCount; ++field)
            entry.values[field] = row.Value(kFirstField + field);
    }
    return entry;
}
