#pragma once

#include <QVariant>
#include <QVector>

// A record a data set has just written, with every field's value (as the
// field reads it) before and after: what it takes to write it back.
struct TRecordWrite {
    enum class Kind { Inserted, Changed, Deleted };
    Kind kind = Kind::Changed;
    // The record's bookmark before and after; invalid where there was no
    // record (before an insert, after a delete).
    QVariant beforeBookmark;
    QVariant afterBookmark;
    QVector<QVariant> before;  // empty for an insert
    QVector<QVariant> after;   // empty for a delete
};
