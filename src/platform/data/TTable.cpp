#include "platform/data/TTable.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/ChangeLogHistory.h"

#include "platform/application/TApplication.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/ChangeWatcher.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"

#include <QMetaObject>
#include <utility>

namespace {

bool IsNull(const QVariant& value)
{
    return !value.isValid() || value.isNull();
}

const QString kConflictSaved = QStringLiteral(
    "The record was changed or deleted by another user since it was read; your changes were not saved");
const QString kConflictDeleted = QStringLiteral(
    "The record was changed or deleted by another user since it was read; it was not deleted");

} // namespace

TTable::TTable(QObject* parent)
    : TDataSet(parent)
{
}

TTable::~TTable()
{
    // Released without signals: listeners must not see a half-destroyed table.
    m_watcher.reset();
    m_cursor.reset();
    m_driver.reset();
}

void TTable::SetDatabaseName(const QString& alias)
{
    if (alias == m_databaseName)
        return;
    CheckInactive();
    m_databaseName = alias;
}

void TTable::SetTableName(const QString& tableName)
{
    if (tableName == m_tableName)
        return;
    CheckInactive();
    m_tableName = tableName;
}

void TTable::SetReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    CheckInactive();
    m_readOnly = readOnly;
}

void TTable::SetIndexFieldNames(const QString& fieldNames)
{
    if (!Active()) {
        m_indexFieldNames = fieldNames;
        return;
    }
    const QList<int> order = ResolveIndex(fieldNames);
    // The current record stays; the next Next() continues in the new order.
    if (State() == TDataSetState::dsBrowse)
        Materialise();
    m_indexFieldNames = fieldNames;
    m_orderColumns = order;
}

qint64 TTable::RecordCount() const
{
    CheckActive();
    try {
        auto cursor = m_driver->QueryFew(QStringLiteral("SELECT count(*) FROM %1").arg(m_quotedTable), {});
        return cursor->Next() ? cursor->Value(0).toLongLong() : 0;
    } catch (const EDatabaseError& error) {
        // Counting changes nothing, but a damaged file found on the way
        // turns the table read-only all the same.
        const_cast<TTable*>(this)->Fail(error, QStringLiteral("the records could not be counted"));
    }
}

qint64 TTable::EstimatedRecordCount() const
{
    CheckActive();
    try {
        if (const std::optional<qint64> estimate = m_driver->EstimatedRowCount(m_quotedTable))
            return *estimate;
    } catch (const EDatabaseError&) {
        // The statistics are out of reach: the count says it.
    }
    return RecordCount();
}

QList<int> TTable::ResolveIndex(const QString& fieldNames) const
{
    QList<int> order;
    for (const QString& part : fieldNames.split(u';')) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        const int index = FieldByName(name)->Index();
        if (!order.contains(index))
            order << index;
    }
    for (int key : m_keyColumns) {
        if (!order.contains(key))
            order << key;
    }
    return order;
}

QString TTable::ReadOnlyReason() const
{
    return Active() && !m_modifiable ? m_readOnlyReason : QString();
}

QString TTable::TransportWarning() const
{
    return Active() && m_driver ? m_driver->TransportWarning() : QString();
}

void TTable::InternalOpen()
{
    m_opening = true;
    QList<ColumnInfo> columns;
    QList<QStringList> uniqueKeys;
    QString implicitKey;
    try {
        const AliasDefinition alias = Engine::ResolveAlias(m_databaseName);
        m_driver = Engine::CreateDriver(alias);
        m_driver->Open(alias);

        const QString wanted = Engine::TableNameOf(m_tableName);
        const QStringList tables = m_driver->TableNames();
        QString table;
        for (const QString& candidate : tables) {
            if (candidate == wanted) {
                table = candidate;
                break;
            }
            if (table.isEmpty() && candidate.compare(wanted, Qt::CaseInsensitive) == 0)
                table = candidate;
        }
        if (table.isEmpty())
            throw EDatabaseError(Engine::MissingTableText(alias, m_tableName));
        columns = m_driver->Columns(table);
        uniqueKeys = m_driver->UniqueKeys(table);
        m_quotedTable = m_driver->QuoteTable(table);
        m_table = table;
        if (std::none_of(columns.begin(), columns.end(), [](const ColumnInfo& c) { return c.primaryKeyIndex > 0; })) {
            implicitKey = m_driver->ImplicitRowKey(columns);
            if (implicitKey.isEmpty())
                throw EDatabaseError(QStringLiteral("Table '%1' has no primary key").arg(table));
        }
        m_modifiable = !m_readOnly && !m_driver->IsTableReadOnly(table);
        m_readOnlyReason = m_readOnly ? QStringLiteral("the table is opened read-only") : m_driver->ReadOnlyReason();
        m_transportWarning = m_driver->TransportWarning();
        if (!m_modifiable && m_readOnlyReason.isEmpty())
            m_readOnlyReason = QStringLiteral("the database does not let this user change the table");
    } catch (const EDatabaseError& error) {
        m_driver.reset();
        Fail(error, QStringLiteral("the table could not be opened"));
    }

    m_quotedColumns.clear();
    QList<std::pair<int, int>> keyOrder;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const ColumnInfo& column = columns[i];
        AddField(column.name, column.type, column.size, column.notNull);
        m_quotedColumns << m_driver->QuoteIdentifier(column.name);
        if (column.primaryKeyIndex > 0)
            keyOrder << std::make_pair(column.primaryKeyIndex, int(i));
    }
    std::sort(keyOrder.begin(), keyOrder.end());
    m_keyColumns.clear();
    for (const auto& key : keyOrder)
        m_keyColumns << key.second;
    if (!implicitKey.isEmpty()) {
        m_keyColumns << int(m_quotedColumns.size());
        m_quotedColumns << m_driver->QuoteIdentifier(implicitKey);
    }
    m_uniqueKeys.clear();
    for (const QStringList& key : uniqueKeys) {
        QList<int> fields;
        for (const QString& name : key) {
            if (const TField* field = FindField(name))
                fields << field->Index();
        }
        if (fields.size() == key.size())
            m_uniqueKeys << fields;
    }
    m_selectSql = QStringLiteral("SELECT %1 FROM %2").arg(m_quotedColumns.join(QStringLiteral(", ")), m_quotedTable);
    m_orderColumns = ResolveIndex(m_indexFieldNames);
    m_row = QVector<QVariant>(m_quotedColumns.size());
    m_rowStamp = QVector<quint64>(m_quotedColumns.size(), 0);
    m_onCursor = false;
    if (m_followChanges)
        StartWatching();
}

ChangeLogHistory TTable::History() const
{
    if (!Active() || !m_driver)
        DatabaseError(QStringLiteral("The table is not open"));
    const QString log = ChangeLog::FindLogTable(m_driver->TableNames(), m_table);
    if (log.isEmpty())
        DatabaseError(QStringLiteral("Table %1 has no change log, so no history of its records is kept").arg(m_table));
    if (m_keyColumns.size() != 1)
        DatabaseError(QStringLiteral("Table %1 has no one-column key; its history cannot be read").arg(m_table));
    return ChangeLogHistory(*m_driver, log, m_table, m_quotedColumns[m_keyColumns.first()]);
}

void TTable::InternalClose()
{
    m_watcher.reset();
    CloseWalk();
    m_driver.reset();
    m_modifiable = false;
    m_opening = false;
    m_readOnlyReason.clear();
    m_row.clear();
    m_rowStamp.clear();
    m_originalRow.clear();
    m_quotedColumns.clear();
    m_keyColumns.clear();
    m_orderColumns.clear();
    m_uniqueKeys.clear();
}

QString TTable::OrderBy(bool descending) const
{
    QStringList terms;
    for (int column : m_orderColumns)
        terms << m_driver->OrderTerm(m_quotedColumns[column], descending);
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

const QVariant& TTable::RowValue(int column) const
{
    if (m_onCursor && m_rowStamp[column] != m_stamp) {
        const int at = m_cursorColumn.isEmpty() ? column : m_cursorColumn[column];
        if (at < 0) {
            // Not asked for: the record is read whole (Materialise).
            const_cast<TTable*>(this)->Materialise();
            return m_row[column];
        }
        m_cursor->ReadInto(at, m_row[column]);
        m_rowStamp[column] = m_stamp;
    }
    return m_row[column];
}

std::optional<QByteArrayView> TTable::InternalStoredText(int index) const
{
    // On the cursor only: a row read whole holds values, not bytes.
    if (!m_onCursor || !m_cursor)
        return std::nullopt;
    const int at = m_cursorColumn.isEmpty() ? index : m_cursorColumn[index];
    if (at < 0)
        return std::nullopt;
    return m_cursor->StoredText(at);
}

const QVariant& TTable::InternalFieldValue(int index) const
{
    return RowValue(index);
}

void TTable::ClearRow()
{
    m_row.fill(QVariant());
    ++m_stamp;
}

void TTable::CloseWalk()
{
    m_cursor.reset();
    m_cursorColumn.clear();
    m_pendingWalk.clear();
    m_onCursor = false;
    m_holdWalk = false;
}

void TTable::HoldWalk()
{
    m_holdWalk = m_cursor && m_driver && !m_driver->WalksHoldOffWriters();
}

void TTable::FirstAsStored(const QList<int>& fields)
{
    m_firstAsStored = m_driver && !m_driver->WalksHoldOffWriters();
    m_walkFields = fields;
    struct Reset {
        TTable& table;
        ~Reset()
        {
            table.m_firstAsStored = false;
            table.m_walkFields.clear();
        }
    } reset{*this};
    First();
    HoldWalk();
}

bool TTable::BookmarksAreWholeNumbers() const
{
    return m_keyColumns.size() == 1 && m_keyColumns.first() < Fields().size()
        && Fields()[m_keyColumns.first()]->DataType() == TFieldType::ftInteger;
}

void TTable::Materialise()
{
    if (!m_onCursor) {
        CloseWalk();
        return;
    }
    if (!m_cursorColumn.isEmpty()) {
        // The cursor has some of the columns: the record is read whole by
        // its key.
        for (int column : m_keyColumns)
            RowValue(column);
        const QVector<QVariant> partial = m_row;
        CloseWalk();
        if (!ReadRecord(KeyOf(partial))) {
            // Gone meanwhile: what was read of it, never another row's values.
            for (qsizetype column = 0; column < m_row.size(); ++column) {
                if (m_rowStamp[column] != m_stamp)
                    m_row[column] = QVariant();
            }
        }
        return;
    }
    for (qsizetype column = 0; column < m_row.size(); ++column)
        RowValue(int(column));
    CloseWalk();
}

bool TTable::StepWalk()
{
    // Keep the current row's key: when the walk ends, that row must stay
    // current, and its cursor is gone by then.
    if (m_onCursor) {
        for (int column : m_keyColumns)
            RowValue(column);
    }
    for (;;) {
        if (m_cursor && m_cursor->Next()) {
            ++m_stamp;
            m_onCursor = true;
            if (!m_releaseQueued) {
                m_releaseQueued = true;
                QMetaObject::invokeMethod(this, &TTable::ReleaseWalk, Qt::QueuedConnection);
            }
            return true;
        }
        if (m_pendingWalk.isEmpty())
            break;
        const Statement next = m_pendingWalk.takeFirst();
        m_cursor.reset();
        m_cursorColumn.clear();
        m_cursor = m_driver->Query(next.first, next.second);
    }
    const bool wasOnCursor = m_onCursor;
    CloseWalk();
    if (wasOnCursor && !ReadRecord(KeyOf(m_row))) {
        // Gone meanwhile: keep what was read of it, never another row's values.
        for (qsizetype column = 0; column < m_row.size(); ++column) {
            if (m_rowStamp[column] != m_stamp)
                m_row[column] = QVariant();
        }
    }
    return false;
}

void TTable::ReleaseWalk()
{
    m_releaseQueued = false;
    if (m_holdWalk)
        return;  // the next step queues the release again
    if (Active())
        Materialise();
}

bool TTable::InternalFirst()
{
    const bool opening = std::exchange(m_opening, false);
    CloseWalk();
    ClearRow();
    try {
        // As stored: no order, so the database reads its rows as they lie.
        const QString order = m_firstAsStored ? QString() : OrderBy(false);
        if (m_walkFields.isEmpty()) {
            m_cursor = m_driver->Query(m_selectSql + order, {});
        } else {
            QVector<int> at(m_quotedColumns.size(), -1);
            QStringList asked;
            for (qsizetype column = 0; column < m_quotedColumns.size(); ++column) {
                if (m_walkFields.contains(int(column)) || m_keyColumns.contains(int(column))) {
                    at[column] = int(asked.size());
                    asked << m_quotedColumns[column];
                }
            }
            m_cursor = m_driver->Query(
                QStringLiteral("SELECT %1 FROM %2").arg(asked.join(QStringLiteral(", ")), m_quotedTable) + order, {});
            m_cursorColumn = at;
        }
        return StepWalk();
    } catch (const EDatabaseError& error) {
        CloseWalk();
        m_opening = opening;
        Fail(error, opening ? QStringLiteral("the table could not be opened") : QStringLiteral("the records could not be read"));
    }
}

bool TTable::InternalNext()
{
    try {
        if (!m_onCursor) {
            CloseWalk();
            m_pendingWalk = WalkFrom(m_row, false);
        }
        return StepWalk();
    } catch (const EDatabaseError& error) {
        // The failed cursor no longer holds the row; read it again by its key.
        const bool wasOnCursor = m_onCursor;
        CloseWalk();
        if (wasOnCursor) {
            try {
                ReadRecord(KeyOf(m_row));
            } catch (const EDatabaseError&) {
                // Reported below; the key columns read stay current.
            }
        }
        Fail(error, QStringLiteral("the next record could not be read"));
    }
}

QList<TTable::Statement> TTable::WalkFrom(const QVector<QVariant>& row, bool backwards, bool firstOnly) const
{
    // "After this row" in the order (c1, ..., cn) is: same c1..c(n-1) and a
    // greater cn, then same c1..c(n-2) and a greater c(n-1), and so on. One
    // query per step keeps each an index range read in order, for any mix of
    // NULLs (which sort first).
    QList<Statement> walk;
    for (qsizetype i = m_orderColumns.size() - 1; i >= 0; --i) {
        QStringList conditions;
        QVariantList params;
        for (qsizetype j = 0; j < i; ++j) {
            const int column = m_orderColumns[j];
            if (IsNull(row[column])) {
                conditions << m_quotedColumns[column] + QStringLiteral(" IS NULL");
            } else {
                conditions << m_quotedColumns[column] + QStringLiteral(" = ?");
                params << row[column];
            }
        }
        const int column = m_orderColumns[i];
        const QString& quoted = m_quotedColumns[column];
        if (!backwards) {
            if (IsNull(row[column])) {
                conditions << quoted + QStringLiteral(" IS NOT NULL");
            } else {
                conditions << quoted + QStringLiteral(" > ?");
                params << row[column];
            }
        } else {
            if (IsNull(row[column]))
                continue;  // nothing sorts before NULL
            conditions << QStringLiteral("(%1 < ? OR %1 IS NULL)").arg(quoted);
            params << row[column];
        }
        QString sql = m_selectSql + QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")) + OrderBy(backwards);
        if (backwards || firstOnly)
            sql += QStringLiteral(" LIMIT 1");
        walk << Statement(sql, params);
    }
    return walk;
}

QVariantList TTable::KeyOf(const QVector<QVariant>& row) const
{
    QVariantList key;
    for (int column : m_keyColumns)
        key << row[column];
    return key;
}

QVariantList TTable::KeyOfBookmark(const TBookmark& bookmark) const
{
    if (m_keyColumns.size() == 1)
        return {bookmark};
    return bookmark.toList();
}

std::optional<TRecordChangeKind> TTable::EditedRecordChange()
{
    if (State() != TDataSetState::dsEdit || !m_driver)
        return std::nullopt;
    try {
        QVariantList params;
        const QString same = RowCondition(m_originalRow, params);
        if (m_driver->QueryFew(QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(m_quotedTable, same), params)->Next())
            return std::nullopt;
        QStringList conditions;
        QVariantList key;
        for (int column : m_keyColumns) {
            conditions << m_quotedColumns[column] + QStringLiteral(" = ?");
            key << m_originalRow[column];
        }
        const bool exists = m_driver
                                ->QueryFew(QStringLiteral("SELECT 1 FROM %1 WHERE %2")
                                               .arg(m_quotedTable, conditions.join(QStringLiteral(" AND "))),
                                           key)
                                ->Next();
        return exists ? TRecordChangeKind::Changed : TRecordChangeKind::Deleted;
    } catch (const EDatabaseError&) {
        return std::nullopt;  // a post will tell, with the reason
    }
}

bool TTable::ReadRecord(const QVariantList& key)
{
    if (key.size() != m_keyColumns.size() || std::any_of(key.begin(), key.end(), IsNull))
        return false;
    QStringList conditions;
    for (int column : m_keyColumns)
        conditions << m_quotedColumns[column] + QStringLiteral(" = ?");
    auto cursor = m_driver->QueryFew(m_selectSql + QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")), key);
    if (!cursor->Next())
        return false;
    QVector<QVariant> row(m_row.size());
    for (qsizetype column = 0; column < row.size(); ++column)
        row[column] = cursor->Value(int(column));
    cursor.reset();
    CloseWalk();
    m_row = row;
    ++m_stamp;
    return true;
}

bool TTable::InternalGotoBookmark(const TBookmark& bookmark)
{
    const QVariantList key = KeyOfBookmark(bookmark);
    if (m_readBackStamp == m_stamp && key == KeyOf(m_row))
        return true;
    try {
        return ReadRecord(key);
    } catch (const EDatabaseError& error) {
        Fail(error, QStringLiteral("the record could not be read"));
    }
}

TBookmark TTable::InternalGetBookmark() const
{
    if (m_keyColumns.size() == 1)
        return RowValue(m_keyColumns.first());
    QVariantList key;
    for (int column : m_keyColumns)
        key << RowValue(column);
    return key;
}

void TTable::InternalBeginEdit()
{
    Materialise();
    m_originalRow = m_row;
}

void TTable::InternalBeginInsert()
{
    Materialise();
}

void TTable::InternalCancelEdit()
{
    // Show the record as it is now stored, which may be someone else's newer
    // version; when it is gone the values as read stay.
    try {
        ReadRecord(KeyOf(m_originalRow));
    } catch (const EDatabaseError&) {
        // A read that fails (a locked database) leaves the values as read.
    }
}

QString TTable::RowCondition(const QVector<QVariant>& row, QVariantList& params) const
{
    QStringList conditions;
    for (qsizetype column = 0; column < m_quotedColumns.size(); ++column) {
        if (IsNull(row[column])) {
            conditions << m_quotedColumns[column] + QStringLiteral(" IS NULL");
        } else {
            // Exact: another user's change of case or trailing blanks is a change.
            conditions << m_driver->SameValueTerm(m_quotedColumns[column]);
            params << row[column];
        }
    }
    return conditions.join(QStringLiteral(" AND "));
}

void TTable::CheckKeys(bool inserting, const QVector<QVariant>& values, const QVector<bool>& changed)
{
    for (const QList<int>& key : m_uniqueKeys) {
        if (!inserting && std::none_of(key.begin(), key.end(), [&](int field) { return changed[field]; }))
            continue;
        if (std::any_of(key.begin(), key.end(), [&](int field) { return IsNull(values[field]); }))
            continue;  // NULLs never collide
        QStringList conditions;
        QVariantList params;
        for (int field : key) {
            conditions << m_quotedColumns[field] + QStringLiteral(" = ?");
            params << values[field];
        }
        if (!inserting) {
            QStringList self;
            for (int column : m_keyColumns) {
                self << m_quotedColumns[column] + QStringLiteral(" = ?");
                params << m_originalRow[column];
            }
            conditions << QStringLiteral("NOT (%1)").arg(self.join(QStringLiteral(" AND ")));
        }
        auto cursor = m_driver->QueryFew(QStringLiteral("SELECT 1 FROM %1 WHERE %2 LIMIT 1")
                                          .arg(m_quotedTable, conditions.join(QStringLiteral(" AND "))),
                                      params);
        if (!cursor->Next())
            continue;
        QStringList parts;
        for (int field : key) {
            const TField* f = Fields()[field];
            const QString text = f->ToText(values[field]);
            parts << QStringLiteral("%1 %2").arg(
                f->FieldName(), f->DataType() == TFieldType::ftString ? QStringLiteral("'%1'").arg(text) : text);
        }
        QString named = parts.takeLast();
        if (!parts.isEmpty())
            named = parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + named;
        throw EDatabaseError(QStringLiteral("Key violation: a record with %1 already exists").arg(named),
                             EDatabaseError::Reason::KeyViolation);
    }
}

void TTable::Fail(const EDatabaseError& error, const QString& notDone)
{
    switch (error.GetReason()) {
    case EDatabaseError::Reason::Locked:
        DatabaseError(QStringLiteral("The database is locked by another user; %1. Try again later").arg(notDone),
                      EDatabaseError::Reason::Locked);
    case EDatabaseError::Reason::KeyViolation:
        DatabaseError(error.Message().startsWith(QStringLiteral("Key violation"))
                          ? error.Message()
                          : QStringLiteral("Key violation: %1").arg(error.Message()),
                      EDatabaseError::Reason::KeyViolation);
    case EDatabaseError::Reason::Damaged:
    case EDatabaseError::Reason::Moved:
        if (Active() && !m_opening) {
            const bool wasModifiable = m_modifiable;
            m_modifiable = false;
            m_readOnlyReason = error.Message();
            if (wasModifiable) {
                emit StateChanged();
                DatabaseError(QStringLiteral("%1; %2. The table is read-only from now on").arg(error.Message(), notDone),
                              error.GetReason());
            }
            DatabaseError(QStringLiteral("%1; %2").arg(error.Message(), notDone), error.GetReason());
        }
        DatabaseError(error.Message(), error.GetReason());
    default:
        DatabaseError(error.Message(), error.GetReason());
    }
}

TTable::PostOutcome TTable::CheckUnconfirmedPost()
{
    if (!m_unconfirmedPost)
        return PostOutcome::Unknown;
    const UnconfirmedPost post = *m_unconfirmedPost;
    if (!ReadRecord(post.key)) {
        m_unconfirmedPost.reset();
        return PostOutcome::NotSaved;
    }
    const auto same = [](const QVariant& stored, const QVariant& posted) {
        return IsNull(stored) ? IsNull(posted) : !IsNull(posted) && stored.toString() == posted.toString();
    };
    m_unconfirmedPost.reset();
    for (qsizetype field = 0; field < post.values.size(); ++field) {
        if (post.changed.value(field) && !same(m_row.value(field), post.values[field]))
            return PostOutcome::NotSaved;
    }
    return PostOutcome::Saved;
}

bool TTable::PostIfSavedMeanwhile()
{
    if (!m_unconfirmedPost || (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert))
        return false;
    const UnconfirmedPost post = *m_unconfirmedPost;
    try {
        if (CheckUnconfirmedPost() != PostOutcome::Saved) {
            return false;
        }
    } catch (const EDatabaseError&) {
        m_unconfirmedPost = post;  // still unknown: asked again later
        return false;
    }
    m_unconfirmedPost = post;  // the post finds it saved and ends the edit
    Post();
    return true;
}

void TTable::InternalPost(bool inserting, const QVector<QVariant>& values, const QVector<bool>& changed)
{
    const QString notSaved = QStringLiteral("the record was not saved");
    Materialise();
    if (m_unconfirmedPost) {
        // The last post's answer was lost: it is only posted again when it
        // was not saved, and never taken for another user's change.
        const UnconfirmedPost post = *m_unconfirmedPost;
        PostOutcome outcome = PostOutcome::Unknown;
        try {
            outcome = CheckUnconfirmedPost();
        } catch (const EDatabaseError& error) {
            m_unconfirmedPost = post;
            Fail(error, notSaved);
        }
        if (outcome == PostOutcome::Saved) {
            if (post.values == values)
                return;  // read again as stored: the edit ends as saved
            // Typed on after the lost answer: the rest goes onto the saved record.
            m_originalRow = m_row;
            inserting = false;
        }
    }
    try {
        m_driver->BeginWrite();
    } catch (const EDatabaseError& error) {
        Fail(error, notSaved);
    }
    QVariantList key;
    bool wrote = false;
    bool committing = false;
    try {
        CheckKeys(inserting, values, changed);
        const int fieldCount = int(values.size());
        if (inserting) {
            QStringList columns;
            QStringList marks;
            QVariantList params;
            for (int field = 0; field < fieldCount; ++field) {
                // Unset columns are left out so that their defaults apply.
                if (IsNull(values[field]))
                    continue;
                columns << m_quotedColumns[field];
                marks << QStringLiteral("?");
                params << values[field];
            }
            m_driver->Execute(columns.isEmpty()
                                  ? QStringLiteral("%1 INTO %2 DEFAULT VALUES").arg(m_driver->InsertCommand(), m_quotedTable)
                                  : QStringLiteral("%1 INTO %2 (%3) VALUES (%4)")
                                        .arg(m_driver->InsertCommand(), m_quotedTable, columns.join(QStringLiteral(", ")),
                                             marks.join(QStringLiteral(", "))),
                              params);
            wrote = true;
            for (int column : m_keyColumns)
                key << (column < fieldCount ? values[column] : m_driver->LastInsertKey());
        } else {
            QStringList assignments;
            QVariantList params;
            for (int field = 0; field < fieldCount; ++field) {
                if (!changed[field])
                    continue;
                assignments << m_quotedColumns[field] + QStringLiteral(" = ?");
                params << values[field];
            }
            if (!assignments.isEmpty()) {
                const QString condition = RowCondition(m_originalRow, params);
                const qint64 rows = m_driver->Execute(QStringLiteral("%1 %2 SET %3 WHERE %4")
                                                          .arg(m_driver->UpdateCommand(), m_quotedTable,
                                                               assignments.join(QStringLiteral(", ")), condition),
                                                      params);
                if (rows != 1)
                    throw EDatabaseError(kConflictSaved, EDatabaseError::Reason::Conflict);
                wrote = true;
            }
            // An unchanged key is found again as it was read (the bytes stored,
            // where they are no valid UTF-8), not as the editor shows it.
            for (int column : m_keyColumns)
                key << (column < fieldCount && changed[column] ? values[column] : m_originalRow[column]);
        }
        committing = true;
        m_driver->Commit();
    } catch (const EDatabaseError& error) {
        m_driver->Rollback();
        // The COMMIT went out and no answer came: it may have been saved.
        // The next post, or the record seen changed, finds out.
        if (committing && wrote && error.GetReason() == EDatabaseError::Reason::Lost)
            m_unconfirmedPost = UnconfirmedPost{key, values, changed};
        Fail(error, notSaved);
    }
    bool found = false;
    try {
        found = ReadRecord(key);
    } catch (const EDatabaseError&) {
        // Written, but not readable now: the values posted stay current.
    }
    if (!found) {
        if (!wrote)
            DatabaseError(kConflictSaved, EDatabaseError::Reason::Conflict);
        for (int field = 0; field < int(values.size()); ++field)
            m_row[field] = values[field];
        ++m_stamp;
        return;
    }
    m_readBackStamp = m_stamp;
}

void TTable::InternalPostEnded()
{
    m_readBackStamp.reset();
}

bool TTable::InternalDelete()
{
    const QString notDeleted = QStringLiteral("the record was not deleted");
    Materialise();
    const QVector<QVariant> row = State() == TDataSetState::dsEdit ? m_originalRow : m_row;
    try {
        m_driver->BeginWrite();
    } catch (const EDatabaseError& error) {
        Fail(error, notDeleted);
    }
    try {
        QVariantList params;
        const QString condition = RowCondition(row, params);
        if (m_driver->Execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_quotedTable, condition), params) != 1)
            throw EDatabaseError(kConflictDeleted, EDatabaseError::Reason::Conflict);
        m_driver->Commit();
    } catch (const EDatabaseError& error) {
        m_driver->Rollback();
        Fail(error, notDeleted);
    }

    // The next record in index order becomes current, else the previous one:
    // one row each way is all it takes, so no walk is started.
    try {
        CloseWalk();
        for (const bool backwards : {false, true}) {
            for (const Statement& statement : WalkFrom(row, backwards, true)) {
                auto cursor = m_driver->QueryFew(statement.first, statement.second);
                if (cursor->Next()) {
                    QVector<QVariant> neighbour(m_row.size());
                    for (qsizetype column = 0; column < neighbour.size(); ++column)
                        neighbour[column] = cursor->Value(int(column));
                    m_row = neighbour;
                    ++m_stamp;
                    return true;
                }
            }
        }
    } catch (const EDatabaseError&) {
        // The record is deleted; failing to find its neighbour leaves the table without a current record.
        CloseWalk();
    }
    ClearRow();
    return false;
}

void TTable::SetFollowChanges(bool follow)
{
    if (follow == m_followChanges)
        return;
    m_followChanges = follow;
    if (!follow)
        m_watcher.reset();
    else if (Active())
        StartWatching();
}

void TTable::SetFollowIntervals(const TFollowIntervals& intervals)
{
    m_followIntervals = intervals;
    if (m_watcher)
        m_watcher->SetIntervals(intervals);
}

bool TTable::HasChangeLog() const
{
    return m_watcher && m_watcher->HasLog();
}

void TTable::CheckForChanges()
{
    if (m_watcher)
        m_watcher->Poll();
}

QString TTable::SlowFollowingReason() const
{
    return m_watcher ? m_slowFollowingReason : QString();
}

void TTable::StartWatching()
{
    std::optional<ChangeLog> log;
    QString logTable;
    m_slowFollowingReason.clear();
    try {
        logTable = ChangeLog::FindLogTable(m_driver->TableNames(), m_table);
        ChangeFollowing* following = m_driver->Following();
        if (following && m_keyColumns.size() == 1 && !logTable.isEmpty()) {
            ChangeLog reading(*m_driver, *following, logTable, m_table, m_quotedTable,
                              m_quotedColumns[m_keyColumns.first()], m_quotedColumns.mid(0, Fields().size()));
            if (following->CommitsOutOfOrder() && !reading.BySnapshot())
                qCWarning(lcFollow).noquote()
                    << "The change log of table" << m_table
                    << "is of an earlier version, read by number: a change whose writer commits after a newer "
                       "one may be missed. Install it again (customer-tree --install-change-log or "
                       "sql/postgres-change-log.sql); its entries are kept.";
            // A log this user may not read (a server's rights) is no log.
            reading.ReadRange(*m_driver);
            log = reading;
        }
    } catch (const EDatabaseError& error) {
        // Unreadable catalogue or log: follow without a log, and say why
        // where the user sees it (a log is there, so it was meant to be used).
        qCInfo(lcFollow).noquote() << "Following table" << m_table << "without its change log:" << error.Message();
        if (!logTable.isEmpty())
            m_slowFollowingReason = error.GetReason() == EDatabaseError::Reason::ReadOnly
                ? QStringLiteral("no right to read %1").arg(logTable)
                : QStringLiteral("%1 cannot be read: %2").arg(logTable, error.Message());
    }
    m_watcher = std::make_unique<ChangeWatcher>(
        *m_driver, m_table, log, [this](const TTableChanges& changes) { ReportExternalChanges(changes); },
        m_followIntervals, this);
}

void TTable::ReportExternalChanges(const TTableChanges& changes)
{
    // A connection made again (what was committed meanwhile is reported as
    // a change) may have lost its encryption.
    if (const QString warning = TransportWarning(); warning != m_transportWarning) {
        m_transportWarning = warning;
        emit TransportChanged();
    }
    if (!OnExternalChanges)
        return;
    // Called from the event loop: nothing may escape to it.
    try {
        OnExternalChanges(this, changes);
    } catch (...) {
        TApplication::HandleCurrentException(this);
    }
}
