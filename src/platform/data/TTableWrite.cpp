#include "platform/data/TTable.h"

#include "platform/data/DatabaseDriver.h"
#include "platform/data/EDatabaseError.h"

// Edits, posts and deletes: each write runs in one transaction that first
// checks that the record is still stored as it was read.

namespace {

constexpr auto IsNull = &TableStatements::IsNull;

const QString kConflictSaved = QStringLiteral(
    "The record was changed or deleted by another user since it was read; your changes were not saved");
const QString kConflictDeleted = QStringLiteral(
    "The record was changed or deleted by another user since it was read; it was not deleted");

} // namespace

std::optional<TRecordChangeKind> TTable::EditedRecordChange()
{
    if (State() != TDataSetState::dsEdit || !m_driver)
        return std::nullopt;
    try {
        const Statement same = m_statements.SameRow(m_originalRow);
        if (m_driver->QueryFew(same.first, same.second)->Next())
            return std::nullopt;
        const Statement key = m_statements.SameKey(m_originalRow);
        const bool exists = m_driver->QueryFew(key.first, key.second)->Next();
        return exists ? TRecordChangeKind::Changed : TRecordChangeKind::Deleted;
    } catch (const EDatabaseError&) {
        return std::nullopt;  // a post will tell, with the reason
    }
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

void TTable::CheckKeys(bool inserting, const QVector<QVariant>& values, const QVector<bool>& changed)
{
    for (const QList<int>& key : m_uniqueKeys) {
        if (!inserting && std::none_of(key.begin(), key.end(), [&](int field) { return changed[field]; }))
            continue;
        if (std::any_of(key.begin(), key.end(), [&](int field) { return IsNull(values[field]); }))
            continue;  // NULLs never collide
        const Statement taken = m_statements.KeyTaken(key, values, inserting, m_originalRow);
        auto cursor = m_driver->QueryFew(taken.first, taken.second);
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
            const Statement insert = m_statements.Insert(values);
            m_driver->Execute(insert.first, insert.second);
            wrote = true;
            for (int column : KeyColumns())
                key << (column < fieldCount ? values[column] : m_driver->LastInsertKey());
        } else {
            const Statement update = m_statements.Update(values, changed, m_originalRow);
            if (!update.first.isEmpty()) {
                if (m_driver->Execute(update.first, update.second) != 1)
                    throw EDatabaseError(kConflictSaved, EDatabaseError::Reason::Conflict);
                wrote = true;
            }
            // An unchanged key is found again as it was read (the bytes stored,
            // where they are no valid UTF-8), not as the editor shows it.
            for (int column : KeyColumns())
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
    }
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
        const Statement remove = m_statements.Delete(row);
        if (m_driver->Execute(remove.first, remove.second) != 1)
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
            for (const Statement& statement : m_statements.WalkFrom(row, backwards, true)) {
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
