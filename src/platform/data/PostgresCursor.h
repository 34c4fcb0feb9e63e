#pragma once

#include "platform/data/RecordCursor.h"

#include <QVector>
#include <deque>

typedef struct pg_result PGresult;
typedef unsigned int Oid;
class PostgresDriver;

// A result of a statement sent in single-row mode: each row arrives as a
// result of its own and is released when the cursor steps on. While it
// streams, the cursor owns its driver's connection; when another statement
// must run meanwhile, the rest of the rows are read into memory first.
class PostgresCursor : public RecordCursor {
public:
    explicit PostgresCursor(PostgresDriver* driver);
    ~PostgresCursor() override;
    PostgresCursor(const PostgresCursor&) = delete;
    PostgresCursor& operator=(const PostgresCursor&) = delete;

    bool Next() override;
    QVariant Value(int column) const override;
    void ReadInto(int column, QVariant& target) const override;

    // Reads every remaining row off the connection.
    void Detach();

private:
    PGresult* Take();
    void Finish();
    void Abandon();

    PostgresDriver* m_driver;
    PGresult* m_row = nullptr;
    std::deque<PGresult*> m_buffered;
    bool m_streaming = true;  // rows still come from the connection
    bool m_done = false;
    QVector<Oid> m_types;
};
