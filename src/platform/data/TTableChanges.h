#pragma once

#include <QList>
#include <QVariant>
#include <QVector>

enum class TRecordChangeKind { Inserted, Changed, Deleted };

// One record that another user inserted, changed or deleted: its key (a
// bookmark of the table) and, unless it is gone, its stored values as they
// are now, one per field.
struct TRecordChange {
    QVariant key;
    TRecordChangeKind kind = TRecordChangeKind::Changed;
    QVector<QVariant> values;  // empty when deleted
    // The change log's number of the first entry of this record read in the
    // round: its old values there are where the record was before (0: not
    // read from a log).
    qint64 firstSeq = 0;
};

// What a table learnt other users changed since it last looked: the records,
// each once, in the order of their first change; or, where it cannot tell
// which (no change log, or fallen behind it), that the whole table may have
// changed.
struct TTableChanges {
    bool wholeTable = false;
    QList<TRecordChange> records;
};
