#pragma once

#include "platform/data/TRecordWrite.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>

class RecordLeafSync;
class TTable;

// Undo and redo of the changes the window wrote: a post (every field back
// to what the record held before the edit), an insert (the record deleted
// again) and a delete (the record inserted again with every field it had).
// Each step is an ordinary change through the table, so the tree follows it
// as it follows any post or delete; before it is written the record must
// still be as this window left it, else the step is refused with nothing
// written and stays where it was, to be tried again.
class CustomerUndo : public QObject {
    Q_OBJECT
public:
    // tell shows a line to the user ("Undone: delete of 1354 Cayman Divers").
    // sync shows in the tree the record a step acts on.
    CustomerUndo(TTable& table, RecordLeafSync& sync, std::function<void(const QString&)> tell,
                 QObject* parent = nullptr);

    // How many steps are kept; older ones are forgotten.
    static constexpr int kSteps = 1000;

    bool CanUndo() const { return !m_undo.empty(); }
    bool CanRedo() const { return !m_redo.empty(); }
    // Each raises, with nothing written, when the step cannot be done now;
    // with nothing to undo or redo, each only says so.
    void Undo();
    void Redo();

    // values written to the table as an ordinary post: over the current
    // record, or as a new one; the table's own check refuses it when the
    // record changed since it was read. Nothing is left half written.
    static void WriteBack(TTable& table, bool inserting, const QVector<QVariant>& values);

private:
    void Record(const TRecordWrite& write);
    void Step(std::deque<TRecordWrite>& from, std::deque<TRecordWrite>& to, bool undo);
    // The table on the record the step left, holding what it left there.
    void GoToRecordAsLeft(const QVariant& bookmark, const QVector<QVariant>& values, bool undo);
    void EndEditFirst(bool undo);
    QString Describe(TRecordWrite::Kind kind, const QVariant& key, const QVector<QVariant>& values) const;

    TTable& m_table;
    RecordLeafSync& m_sync;
    std::function<void(const QString&)> m_tell;
    std::deque<TRecordWrite> m_undo;  // newest at the back
    std::deque<TRecordWrite> m_redo;
    bool m_stepping = false;
};
