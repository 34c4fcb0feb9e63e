#pragma once

#include "platform/data/EDatabaseError.h"

struct sqlite3;

// An SQLite result code as the user is told it: the connection's own message
// (or the code's), and the reason the table words it by.
class SqliteError {
public:
    static EDatabaseError Of(sqlite3* db, int resultCode);
};
