#pragma once

#include <QVariant>

// A forward-only result of a query, positioned on one row at a time. Values
// are read on demand so that walking a large table reads only the columns
// asked for.
class RecordCursor {
public:
    virtual ~RecordCursor() = default;
    // Steps to the next row; false when there is none. Raises EDatabaseError.
    virtual bool Next() = 0;
    // A column of the current row; NULL is an invalid QVariant.
    virtual QVariant Value(int column) const = 0;
    // Value() into a variant that held the column's previous value, whose
    // storage a driver may reuse.
    virtual void ReadInto(int column, QVariant& target) const { target = Value(column); }
};
