#include "platform/data/TTable.h"

#include "platform/data/ChangeWatcher.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/Engine.h"

#include <QMetaObject>
#include <utility>

TTable::TTable(QObject* parent)
    : TDataSet(parent)
{
}

TTable::~TTable()
{
    // Released without signals: listeners must not see a half-destroyed table.
    m_watcher.reset();
    // The watcher was given a reference to the driver and the cursor came from it, so the driver
    // goes last.
    m_cursor.reset();
    m_driver.reset();
}

void TTable::SetDatabaseName(const QString& alias)
{
    if (alias == m_databaseName)
        return;
    // Checked after the comparison, so setting the name it already has is accepted on an open
    // table too.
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
    m_statements.SetOrder(order);
}

qint64 TTable::RecordCount() const
{
    CheckActive();
    try {
        auto cursor = m_driver->QueryFew(m_statements.Count(), {});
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
        if (const std::optional<qint64> estimate = m_driver->EstimatedRowCount(m_statements.QuotedTable()))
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
    for (int key : KeyColumns()) {
        if (!order.contains(key))
            order << key;
    }
    return order;
}

QString TTable::ReadOnlyReason() const
{
    // The reason is filled in from the driver on opening even when the table can be changed, so it
    // counts only when m_modifiable is false.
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
    QString quotedTable;
    try {
        const AliasDefinition alias = Engine::ResolveAlias(m_databaseName);
        m_driver = Engine::CreateDriver(alias);
        m_driver->Open(alias);
        m_treeSetting = alias.tree;

        const QString table = Engine::TableNamed(m_driver->TableNames(), m_tableName, alias.name);
        if (table.isEmpty())
            throw EDatabaseError(Engine::MissingTableText(alias, m_tableName));
        columns = m_driver->Columns(table);
        uniqueKeys = m_driver->UniqueKeys(table);
        quotedTable = m_driver->QuoteTable(table);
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

    QStringList quotedColumns;
    QList<std::pair<int, int>> keyOrder;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const ColumnInfo& column = columns[i];
        AddField(column.name, column.type, column.size, column.notNull);
        quotedColumns << m_driver->QuoteIdentifier(column.name);
        if (column.primaryKeyIndex > 0)
            keyOrder << std::make_pair(column.primaryKeyIndex, int(i));
    }
    std::sort(keyOrder.begin(), keyOrder.end());
    QList<int> keyColumns;
    for (const auto& key : keyOrder)
        keyColumns << key.second;
    if (!implicitKey.isEmpty()) {
        keyColumns << int(quotedColumns.size());
        quotedColumns << m_driver->QuoteIdentifier(implicitKey);
    }
    m_statements = TableStatements(*m_driver, quotedTable, quotedColumns, keyColumns);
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
    m_statements.SetOrder(ResolveIndex(m_indexFieldNames));
    m_row = QVector<QVariant>(quotedColumns.size());
    m_rowStamp = QVector<quint64>(quotedColumns.size(), 0);
    m_onCursor = false;
    if (m_followChanges)
        StartWatching();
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
    m_statements = TableStatements();
    m_uniqueKeys.clear();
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

// Empties the values but keeps the length, since m_row is indexed by column even when no record is
// current.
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

// Lets the walk outlive the return to the event loop, but only where an open walk does not hold
// off writers. Any CloseWalk ends the hold.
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
    return KeyColumns().size() == 1 && KeyColumns().first() < Fields().size()
        && Fields()[KeyColumns().first()]->DataType() == TFieldType::ftInteger;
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
        for (int column : KeyColumns())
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
        for (int column : KeyColumns())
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

// Runs from the event loop after a burst of steps, so that an idle table leaves no cursor open
// unless the walk is held.
void TTable::ReleaseWalk()
{
    m_releaseQueued = false;
    if (m_holdWalk)
        return;  // the next step queues the release again
    // The table may have been closed between queueing and this call.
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
        const bool ordered = !m_firstAsStored;
        if (m_walkFields.isEmpty()) {
            m_cursor = m_driver->Query(m_statements.SelectAll(ordered), {});
        } else {
            QVector<int> at;
            m_cursor = m_driver->Query(m_statements.SelectSome(m_walkFields, ordered, at), {});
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
            m_pendingWalk = m_statements.WalkFrom(m_row, false);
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

QVariantList TTable::KeyOf(const QVector<QVariant>& row) const
{
    QVariantList key;
    for (int column : KeyColumns())
        key << row[column];
    return key;
}

QVariantList TTable::KeyOfBookmark(const TBookmark& bookmark) const
{
    if (KeyColumns().size() == 1)
        return {bookmark};
    return bookmark.toList();
}

bool TTable::ReadRecord(const QVariantList& key)
{
    if (key.size() != KeyColumns().size() || std::any_of(key.begin(), key.end(), TableStatements::IsNull))
        return false;
    const Statement read = m_statements.ReadByKey(key);
    auto cursor = m_driver->QueryFew(read.first, read.second);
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
    try {
        return ReadRecord(key);
    } catch (const EDatabaseError& error) {
        Fail(error, QStringLiteral("the record could not be read"));
    }
}

TBookmark TTable::InternalGetBookmark() const
{
    if (KeyColumns().size() == 1)
        return RowValue(KeyColumns().first());
    QVariantList key;
    for (int column : KeyColumns())
        key << RowValue(column);
    return key;
}

// Raises the error again under the component's name, with what was not done added where that
// helps. Every branch ends in DatabaseError, which does not return, so callers roll back or clean
// up before calling and need no return value after it.
void TTable::Fail(const EDatabaseError& error, const QString& notDone)
{
    switch (error.GetReason()) {
    case EDatabaseError::Reason::Locked:
        DatabaseError(QStringLiteral("The database is locked by another user; %1. Try again later").arg(notDone),
                      EDatabaseError::Reason::Locked);
    case EDatabaseError::Reason::KeyViolation:
        // The text from CheckKeys already begins with these words; one from the database gets them
        // put in front.
        DatabaseError(error.Message().startsWith(QStringLiteral("Key violation"))
                          ? error.Message()
                          : QStringLiteral("Key violation: %1").arg(error.Message()),
                      EDatabaseError::Reason::KeyViolation);
    case EDatabaseError::Reason::Damaged:
    case EDatabaseError::Reason::Moved:
        if (Active() && !m_opening) {
            // State and reason are set before the signal, so listeners asking for them see the new
            // ones. Later errors of this kind find the table read-only already and neither signal
            // nor announce it again.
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
