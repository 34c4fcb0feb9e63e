#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Many rows added to one table in one transaction, the fastest way the
// database offers (a prepared INSERT on SQLite, COPY on PostgreSQL). The rows
// are values, never SQL text. A row is given field by field, in the order of
// the columns the insert was begun with, then ended with EndRow(). Nothing is
// kept until Commit(); an insert destroyed without it is rolled back.
// Failures raise EDatabaseError (a driver may report a refused row only when
// committing).
class BulkInsert {
public:
    virtual ~BulkInsert() = default;

    // UTF-8 text.
    virtual void Text(QByteArrayView text) = 0;
    virtual void Integer(qint64 value) = 0;
    virtual void Null() = 0;
    virtual void EndRow() = 0;
    virtual void Commit() = 0;
};
