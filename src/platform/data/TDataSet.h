#pragma once

#include "platform/data/EDatabaseError.h"
#include "platform/data/TField.h"
#include "platform/data/TRecordWrite.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// The record's primary-key value; an invalid QVariant means "no bookmark".
using TBookmark = QVariant;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet*)>;

// A set of records with one current record, its state machine (browse, edit,
// insert) and the editing events in the order the program relies on. What is
// stored where is left to the subclass (TTable) through the Internal* hooks.
// objectName() is the component name put in front of the errors it raises.
class TDataSet : public QObject {
    Q_OBJECT
public:
    explicit TDataSet(QObject* parent = nullptr);
    ~TDataSet() override;

    bool Active() const { return m_state != TDataSetState::dsInactive; }
    void SetActive(bool active);
    void Open();
    void Close();  // a record being edited or inserted is cancelled
    TDataSetState State() const { return m_state; }

    void First();
    void Next();
    bool Eof() const { return m_eof; }
    bool IsEmpty() const { return m_empty; }
    bool CanModify() const;
    // The record being edited or inserted differs from what it started as.
    bool Modified() const;

    TBookmark GetBookmark() const;
    // Invalid bookmark: does nothing. While editing or inserting the record is
    // first posted when modified, else cancelled. A bookmark of a record that
    // no longer exists raises "Record not found".
    // Takes the bookmark by value: ending an edit first runs handlers that
    // may destroy whatever held it (a tree node, say).
    void GotoBookmark(TBookmark bookmark);

    TField* FieldByName(const QString& name) const;  // raises "<Name>: Field '<name>' not found"
    TField* FindField(const QString& name) const;    // nullptr when none
    const QList<TField*>& Fields() const { return m_fieldList; }

    void Edit();
    void Insert();
    void Post();
    void Cancel();
    void Delete();
    // Asks data-aware controls to push typed text into the fields.
    void UpdateRecord();

    TDataSetNotifyEvent BeforeEdit;
    TDataSetNotifyEvent BeforeDelete;
    TDataSetNotifyEvent AfterInsert;
    TDataSetNotifyEvent AfterPost;
    TDataSetNotifyEvent AfterDelete;

    // Used by TField: the current value of a field and setting it.
    QVariant FieldValue(int index) const;
    QString FieldText(int index) const;
    // FieldText as a view of the text the data set holds, valid until it
    // moves, without copying it; what must be converted goes into scratch.
    QStringView FieldTextView(int index, QString& scratch) const;
    // A text field of the current record as the database stores it, where
    // the data set reads it straight from the database: its bytes, which
    // read as QString::fromUtf8 reads them are FieldText. nullopt otherwise
    // (FieldText tells then). Valid until the data set moves.
    std::optional<QByteArrayView> FieldStoredText(int index) const;
    void SetFieldValue(int index, const QVariant& value);
    // Every field's value, in field order.
    QVector<QVariant> CurrentValues() const;
    // Field values alike: NULL equals only NULL, others by type and value.
    static bool SameValues(const QVector<QVariant>& a, const QVector<QVariant>& b);

    // Raises EDatabaseError with the component name in front ("Table1: ...").
    [[noreturn]] void DatabaseError(const QString& message,
        EDatabaseError::Reason reason = EDatabaseError::Reason::General) const;

signals:
    void StateChanged();   // state or Active changed (CanModify may have changed too)
    void RecordChanged();  // the current record changed (moved, posted, cancelled, re-read, inserted blank)
    void FieldChanged(TField* field);
    void UpdateRecordRequested();
    // A post or delete was written; sent before AfterPost or AfterDelete.
    void RecordWritten(const TRecordWrite& write);

protected:
    // Opens the storage and declares the fields with AddField; leaves no
    // record current (Open() calls InternalFirst next).
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    // Each returns whether a record is current afterwards.
    virtual bool InternalFirst() = 0;
    virtual bool InternalNext() = 0;  // false at the end: the last record stays current
    virtual bool InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual TBookmark InternalGetBookmark() const = 0;
    // The stored value of a field of the current record (browse state).
    virtual const QVariant& InternalFieldValue(int index) const = 0;
    // The same as stored text, where it can be had without converting it.
    virtual std::optional<QByteArrayView> InternalStoredText(int) const { return std::nullopt; }
    virtual bool InternalCanModify() const = 0;
    // Called before the state becomes edit or insert.
    virtual void InternalBeginEdit() {}
    virtual void InternalBeginInsert() {}
    // Writes the record and makes the written record current. Raises, with
    // nothing written, when the write is refused.
    virtual void InternalPost(bool inserting, const QVector<QVariant>& values, const QVector<bool>& changed) = 0;
    // Called when an edit is cancelled, to re-read the record.
    virtual void InternalCancelEdit() {}
    // Removes the current record and makes the next one (else the previous
    // one) current; returns whether any record is current.
    virtual bool InternalDelete() = 0;

    TField* AddField(const QString& name, TFieldType type, int size, bool required);
    void DestroyFields();
    void CheckActive() const;
    void CheckInactive() const;

private:
    void CheckCanModify() const;
    void CheckBrowseMode();
    void CheckFieldRules(const QVector<bool>& changed) const;
    void LeaveEditWhenUnmodifiable();
    QVector<bool> ChangedFields() const;
    void SetState(TDataSetState state);

    TDataSetState m_state = TDataSetState::dsInactive;
    bool m_eof = true;
    bool m_empty = true;
    std::vector<std::unique_ptr<TField>> m_fields;
    QList<TField*> m_fieldList;
    QVector<QVariant> m_buffer;    // the record being edited or inserted
    QVector<QVariant> m_original;  // what it held when the edit or insert began
};
