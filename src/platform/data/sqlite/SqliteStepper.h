#pragma once

#include "platform/data/StatementWait.h"

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// Every statement of one SQLite connection runs through here. The file may
// be someone else's, with triggers, views and generated columns that run
// inside the program's own statements: one that runs long lets the window
// repaint under a busy cursor (SQLite's progress handler), and past the
// bound it is interrupted. Only one statement of the connection runs at a
// time: one started while another waits (a timer's, from the window's events)
// is refused, as SQLite allows nothing else on the connection meanwhile.
class SqliteStepper {
public:
    explicit SqliteStepper(sqlite3* db);
    ~SqliteStepper();
    SqliteStepper(const SqliteStepper&) = delete;
    SqliteStepper& operator=(const SqliteStepper&) = delete;

    // The connection is closing: a cursor may keep this a while longer.
    void Detach();
    // sqlite3_step within the bound; SQLITE_INTERRUPT once it passed.
    int Step(sqlite3_stmt* statement);
    // A statement of the connection is running (the window's events run meanwhile).
    bool IsBusy() const { return m_stepping; }
    // Raises EDatabaseError while IsBusy.
    void CheckIdle() const;

private:
    static int Progress(void* self);

    sqlite3* m_db;
    bool m_stepping = false;
    // From the first look of a step on: most steps (a row of a walk) end
    // before it, and never read the clock.
    std::optional<StatementWait> m_wait;
};
