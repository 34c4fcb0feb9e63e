#include "app/CustomerUndo.h"

#include "app/RecordLeafSync.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/TTable.h"

#include <QScopedValueRollback>
#include <utility>

CustomerUndo::CustomerUndo(TTable& table, RecordLeafSync& sync, std::function<void(const QString&)> tell,
                           QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_sync(sync)
    , m_tell(std::move(tell))
{
    connect(&m_table, &TDataSet::RecordWritten, this, &CustomerUndo::Record);
}

void CustomerUndo::Record(const TRecordWrite& write)
{
    if (m_stepping)
        return;  // an undo or redo moves its own step
    m_undo.push_back(write);
    if (m_undo.size() > size_t(kSteps))
        m_undo.pop_front();
    // A new change starts a new line of history: what was undone before it
    // cannot be redone on top of it.
    m_redo.clear();
}

void CustomerUndo::Undo()
{
    if (m_undo.empty()) {
        m_tell(tr("Nothing to undo."));
        return;
    }
    Step(m_undo, m_redo, true);
}

void CustomerUndo::Redo()
{
    if (m_redo.empty()) {
        m_tell(tr("Nothing to redo."));
        return;
    }
    Step(m_redo, m_undo, false);
}

void CustomerUndo::Step(std::deque<TRecordWrite>& from, std::deque<TRecordWrite>& to, bool undo)
{
    EndEditFirst(undo);
    const TRecordWrite write = from.back();
    {
        const QScopedValueRollback stepping(m_stepping, true);
        // Undone, an insert is a delete and a delete an insert; a change is
        // a change back. Redone, each is itself again.
        using Kind = TRecordWrite::Kind;
        const bool removes = (write.kind == Kind::Inserted) == undo;
        if (write.kind == Kind::Changed) {
            GoToRecordAsLeft(undo ? write.afterBookmark : write.beforeBookmark, undo ? write.after : write.before,
                             undo);
            WriteBack(m_table, false, undo ? write.before : write.after);
        } else if (removes) {
            const bool inserted = write.kind == Kind::Inserted;
            GoToRecordAsLeft(inserted ? write.afterBookmark : write.beforeBookmark,
                             inserted ? write.after : write.before, undo);
            m_table.Delete();
        } else {
            WriteBack(m_table, true, write.kind == Kind::Inserted ? write.after : write.before);
        }
    }
    from.pop_back();
    to.push_back(write);
    // Named by the record as it stands now, or as it was taken away.
    const bool before = write.kind == TRecordWrite::Kind::Changed ? undo : write.kind == TRecordWrite::Kind::Deleted;
    const QString what = Describe(write.kind, before ? write.beforeBookmark : write.afterBookmark,
                                  before ? write.before : write.after);
    m_tell((undo ? tr("Undone: %1") : tr("Redone: %1")).arg(what));
}

// A record typed into is the user's to post or cancel: nothing is undone
// over it. An edit begun but not changed gives way.
void CustomerUndo::EndEditFirst(bool undo)
{
    const TDataSetState state = m_table.State();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)
        return;
    m_table.UpdateRecord();
    if (m_table.Modified()) {
        m_table.DatabaseError(undo ? tr("Post or cancel the record being edited first; nothing was undone")
                                   : tr("Post or cancel the record being edited first; nothing was redone"));
    }
    m_table.Cancel();
}

void CustomerUndo::GoToRecordAsLeft(const QVariant& bookmark, const QVector<QVariant>& values, bool undo)
{
    const QString conflict = undo ? tr("The record was changed or deleted by another user since; nothing was undone")
                                  : tr("The record was changed or deleted by another user since; nothing was redone");
    try {
        m_table.GotoBookmark(bookmark);
    } catch (const EDatabaseError& error) {
        if (error.GetReason() == EDatabaseError::Reason::Conflict)
            m_table.DatabaseError(conflict, EDatabaseError::Reason::Conflict);
        throw;
    }
    if (!TDataSet::SameValues(m_table.CurrentValues(), values))
        m_table.DatabaseError(conflict, EDatabaseError::Reason::Conflict);
    // The tree shows the record the step acts on, as when the user chooses
    // it: the edit or delete then takes out the leaf on show.
    m_sync.ShowCurrentRecord();
}

void CustomerUndo::WriteBack(TTable& table, bool inserting, const QVector<QVariant>& values)
{
    if (inserting)
        table.Insert();
    else
        table.Edit();
    try {
        for (qsizetype i = 0; i < values.size(); ++i)
            table.SetFieldValue(int(i), values[i]);
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
}

QString CustomerUndo::Describe(TRecordWrite::Kind what, const QVariant& key, const QVector<QVariant>& values) const
{
    QString kind;
    switch (what) {
    case TRecordWrite::Kind::Inserted:
        kind = tr("insert");
        break;
    case TRecordWrite::Kind::Changed:
        kind = tr("edit");
        break;
    case TRecordWrite::Kind::Deleted:
        kind = tr("delete");
        break;
    }
    QString company;
    if (const TField* field = m_table.FindField(QStringLiteral("Company")); field && field->Index() < values.size())
        company = field->ToText(values[field->Index()]);
    return tr("%1 of %2 %3").arg(kind, key.toString(), company).trimmed();
}
