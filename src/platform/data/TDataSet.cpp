#include "platform/data/TDataSet.h"

namespace {

bool SameValue(const QVariant& a, const QVariant& b)
{
    const bool aNull = !a.isValid() || a.isNull();
    const bool bNull = !b.isValid() || b.isNull();
    if (aNull || bNull)
        return aNull == bNull;
    return a.typeId() == b.typeId() && a == b;
}

int CodePointCount(const QString& text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text.at(i).isLowSurrogate())
            ++count;
    }
    return count;
}

} // namespace

TDataSet::TDataSet(QObject* parent)
    : QObject(parent)
{
}

TDataSet::~TDataSet() = default;

void TDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TDataSet::Open()
{
    if (Active())
        return;
    try {
        InternalOpen();
        m_buffer = QVector<QVariant>(m_fieldList.size());
        m_original = m_buffer;
        m_state = TDataSetState::dsBrowse;
        m_empty = !InternalFirst();
        m_eof = m_empty;
    } catch (...) {
        m_state = TDataSetState::dsInactive;
        InternalClose();
        DestroyFields();
        throw;
    }
    emit StateChanged();
    emit RecordChanged();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    m_state = TDataSetState::dsInactive;
    m_eof = true;
    m_empty = true;
    InternalClose();
    DestroyFields();
    emit StateChanged();
    emit RecordChanged();
}

bool TDataSet::CanModify() const
{
    return Active() && InternalCanModify();
}

bool TDataSet::Modified() const
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return false;
    for (qsizetype i = 0; i < m_buffer.size(); ++i) {
        if (!SameValue(m_buffer[i], m_original[i]))
            return true;
    }
    return false;
}

QVector<bool> TDataSet::ChangedFields() const
{
    QVector<bool> changed(m_buffer.size());
    for (qsizetype i = 0; i < m_buffer.size(); ++i)
        changed[i] = !SameValue(m_buffer[i], m_original[i]);
    return changed;
}

QVector<QVariant> TDataSet::CurrentValues() const
{
    QVector<QVariant> values(m_fieldList.size());
    for (qsizetype i = 0; i < m_fieldList.size(); ++i)
        values[i] = FieldValue(int(i));
    return values;
}

bool TDataSet::SameValues(const QVector<QVariant>& a, const QVector<QVariant>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!SameValue(a[i], b[i]))
            return false;
    }
    return true;
}

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    m_empty = !InternalFirst();
    m_eof = m_empty;
    emit RecordChanged();
}

void TDataSet::Next()
{
    CheckActive();
    CheckBrowseMode();
    if (m_eof)
        return;
    if (InternalNext())
        emit RecordChanged();
    else
        m_eof = true;
}

TBookmark TDataSet::GetBookmark() const
{
    if (!Active() || m_empty || m_state == TDataSetState::dsInsert)
        return {};
    return InternalGetBookmark();
}

void TDataSet::GotoBookmark(TBookmark bookmark)
{
    if (!bookmark.isValid())
        return;
    CheckActive();
    CheckBrowseMode();
    if (!InternalGotoBookmark(bookmark))
        DatabaseError(QStringLiteral("Record not found"), EDatabaseError::Reason::Conflict);
    m_empty = false;
    m_eof = false;
    emit RecordChanged();
}

TField* TDataSet::FindField(const QString& name) const
{
    // Called for every field of every record of a walk: the name as declared
    // is found without case folding, and names of another length are passed
    // over before any (folding maps each UTF-16 unit to one unit).
    for (TField* field : m_fieldList) {
        if (field->FieldName() == name)
            return field;
    }
    for (TField* field : m_fieldList) {
        const QString& fieldName = field->FieldName();
        if (fieldName.size() == name.size() && fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return field;
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    if (TField* field = FindField(name))
        return field;
    DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}

void TDataSet::Edit()
{
    CheckActive();
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
        return;
    if (m_empty) {
        Insert();
        return;
    }
    CheckCanModify();
    if (BeforeEdit)
        BeforeEdit(this);
    InternalBeginEdit();
    for (qsizetype i = 0; i < m_fieldList.size(); ++i)
        m_original[i] = m_fieldList[i]->FromStorage(InternalFieldValue(int(i)));
    m_buffer = m_original;
    SetState(TDataSetState::dsEdit);
}

void TDataSet::Insert()
{
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    InternalBeginInsert();
    m_original.fill(QVariant());
    m_buffer = m_original;
    SetState(TDataSetState::dsInsert);
    emit RecordChanged();
    if (AfterInsert)
        AfterInsert(this);
}

void TDataSet::Post()
{
    CheckActive();
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    UpdateRecord();
    const bool inserting = m_state == TDataSetState::dsInsert;
    const QVector<bool> changed = inserting ? QVector<bool>(m_buffer.size(), true) : ChangedFields();
    CheckFieldRules(changed);
    TRecordWrite write;
    write.kind = inserting ? TRecordWrite::Kind::Inserted : TRecordWrite::Kind::Changed;
    if (!inserting) {
        write.beforeBookmark = GetBookmark();
        write.before = m_original;
    }
    try {
        InternalPost(inserting, m_buffer, changed);
    } catch (...) {
        LeaveEditWhenUnmodifiable();
        throw;
    }
    m_empty = false;
    m_eof = false;
    SetState(TDataSetState::dsBrowse);
    emit RecordChanged();
    write.afterBookmark = GetBookmark();
    write.after = CurrentValues();
    if (!SameValues(write.before, write.after))
        emit RecordWritten(write);
    if (AfterPost)
        AfterPost(this);
}

void TDataSet::Cancel()
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return;
    const bool editing = m_state == TDataSetState::dsEdit;
    SetState(TDataSetState::dsBrowse);
    if (editing)
        InternalCancelEdit();
    emit RecordChanged();
}

void TDataSet::Delete()
{
    CheckActive();
    if (m_state == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (m_empty)
        DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    CheckCanModify();
    // What is deleted is the record as stored: BeforeDelete reads the fields
    // as they were read, not what an edit typed (or a refused post left
    // behind). Should the delete be refused, the edit goes on as it was.
    const bool editing = m_state == TDataSetState::dsEdit;
    const QVector<QVariant> typed = m_buffer;
    if (editing)
        m_buffer = m_original;
    bool any = false;
    TRecordWrite write;
    write.kind = TRecordWrite::Kind::Deleted;
    try {
        if (BeforeDelete)
            BeforeDelete(this);
        write.beforeBookmark = GetBookmark();
        write.before = CurrentValues();
        any = InternalDelete();
    } catch (...) {
        if (editing)
            m_buffer = typed;
        LeaveEditWhenUnmodifiable();
        throw;
    }
    m_empty = !any;
    m_eof = !any;
    if (m_state != TDataSetState::dsBrowse)
        SetState(TDataSetState::dsBrowse);
    emit RecordChanged();
    emit RecordWritten(write);
    if (AfterDelete)
        AfterDelete(this);
}

void TDataSet::LeaveEditWhenUnmodifiable()
{
    // The storage turned read-only under the edit (a damaged file): the
    // record can be neither posted nor cancelled through the navigator any
    // more, so the edit ends here rather than trapping the user in it.
    if ((m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) && !CanModify())
        Cancel();
}

void TDataSet::UpdateRecord()
{
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert)
        emit UpdateRecordRequested();
}

QString TDataSet::FieldText(int index) const
{
    if (m_state == TDataSetState::dsBrowse && !m_empty) {
        const TField* field = m_fieldList[index];
        const QVariant& stored = InternalFieldValue(index);
        // The common case of a walk, without converting or copying variants.
        if (stored.typeId() == QMetaType::QString
            && (field->DataType() == TFieldType::ftString || field->DataType() == TFieldType::ftUnknown))
            return stored.toString();
        return field->ToText(field->FromStorage(stored));
    }
    return m_fieldList[index]->ToText(FieldValue(index));
}

QStringView TDataSet::FieldTextView(int index, QString& scratch) const
{
    if (m_state == TDataSetState::dsBrowse && !m_empty) {
        const TField* field = m_fieldList[index];
        const QVariant& stored = InternalFieldValue(index);
        if (stored.typeId() == QMetaType::QString
            && (field->DataType() == TFieldType::ftString || field->DataType() == TFieldType::ftUnknown))
            return *static_cast<const QString*>(stored.constData());
    }
    scratch = FieldText(index);
    return scratch;
}

std::optional<QByteArrayView> TDataSet::FieldStoredText(int index) const
{
    if (m_state != TDataSetState::dsBrowse || m_empty)
        return std::nullopt;
    const TFieldType type = m_fieldList[index]->DataType();
    if (type != TFieldType::ftString && type != TFieldType::ftUnknown)
        return std::nullopt;
    return InternalStoredText(index);
}

QVariant TDataSet::FieldValue(int index) const
{
    switch (m_state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
        return m_buffer[index];
    case TDataSetState::dsBrowse:
        if (m_empty)
            return {};
        return m_fieldList[index]->FromStorage(InternalFieldValue(index));
    case TDataSetState::dsInactive:
        break;
    }
    return {};
}

void TDataSet::SetFieldValue(int index, const QVariant& value)
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
    m_buffer[index] = value;
    emit FieldChanged(m_fieldList[index]);
}

void TDataSet::DatabaseError(const QString& message, EDatabaseError::Reason reason) const
{
    const QString name = objectName();
    throw EDatabaseError(name.isEmpty() ? message : QStringLiteral("%1: %2").arg(name, message), reason);
}

TField* TDataSet::AddField(const QString& name, TFieldType type, int size, bool required)
{
    m_fields.push_back(std::make_unique<TField>(this, int(m_fields.size()), name, type, size, required));
    m_fieldList.append(m_fields.back().get());
    return m_fields.back().get();
}

void TDataSet::DestroyFields()
{
    m_fieldList.clear();
    m_fields.clear();
    m_buffer.clear();
    m_original.clear();
}

void TDataSet::CheckActive() const
{
    if (!Active())
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::CheckInactive() const
{
    if (Active())
        DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
}

void TDataSet::CheckCanModify() const
{
    if (!CanModify())
        DatabaseError(QStringLiteral("Cannot modify a read-only dataset"), EDatabaseError::Reason::ReadOnly);
}

void TDataSet::CheckBrowseMode()
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return;
    UpdateRecord();
    if (Modified())
        Post();
    else
        Cancel();
}

void TDataSet::CheckFieldRules(const QVector<bool>& changed) const
{
    for (qsizetype i = 0; i < m_fieldList.size(); ++i) {
        const TField* field = m_fieldList[i];
        const QVariant& value = m_buffer[i];
        // Blanks alone name nothing: a required text of only blanks is as empty.
        if (field->Required()
            && (!value.isValid() || value.isNull()
                || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())))
            DatabaseError(QStringLiteral("Field '%1' must have a value").arg(field->FieldName()));
        // Half of a surrogate pair (pasted from a broken source) has no UTF-8
        // form: a driver would store '?' in its place without a word.
        if (changed[i] && value.typeId() == QMetaType::QString) {
            const QString text = value.toString();
            if (!QStringView(text).isValidUtf16()) {
                qsizetype at = 0;
                while (at < text.size()
                       && !(text[at].isSurrogate()
                            && !(text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()))) {
                    at += text[at].isHighSurrogate() ? 2 : 1;
                }
                DatabaseError(QStringLiteral("Field '%1' holds text that cannot be stored: character %2 is half of a "
                                             "pair (U+%3) with no other half")
                                  .arg(field->FieldName())
                                  .arg(CodePointCount(text.left(at)) + 1)
                                  .arg(QString::number(at < text.size() ? text[at].unicode() : 0, 16)
                                           .toUpper()
                                           .rightJustified(4, u'0')));
            }
        }
        if (changed[i] && field->DataType() == TFieldType::ftString && field->Size() > 0
            && value.typeId() == QMetaType::QString) {
            const int length = CodePointCount(value.toString());
            if (length > field->Size())
                DatabaseError(QStringLiteral("Value of field '%1' is too long: %2 characters, at most %3")
                                  .arg(field->FieldName())
                                  .arg(length)
                                  .arg(field->Size()));
        }
    }
}

void TDataSet::SetState(TDataSetState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit StateChanged();
}
