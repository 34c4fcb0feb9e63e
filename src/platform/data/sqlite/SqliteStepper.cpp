#include "platform/data/sqlite/SqliteStepper.h"

#include "platform/data/EDatabaseError.h"

#include <sqlite3.h>

namespace {

// Virtual machine steps between two looks at the clock: some tens of
// microseconds of work, so that a look costs nothing measurable.
constexpr int kStepsPerLook = 4096;

} // namespace

SqliteStepper::SqliteStepper(sqlite3* db)
    : m_db(db)
{
    sqlite3_progress_handler(m_db, kStepsPerLook, &SqliteStepper::Progress, this);
}

SqliteStepper::~SqliteStepper()
{
    Detach();
}

void SqliteStepper::Detach()
{
    if (m_db)
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    m_db = nullptr;
}

void SqliteStepper::CheckIdle() const
{
    if (m_stepping) {
        throw EDatabaseError(QStringLiteral("The database file is still busy with the previous request; "
                                            "try again in a moment"));
    }
}

int SqliteStepper::Step(sqlite3_stmt* statement)
{
    CheckIdle();
    m_stepping = true;
    const int rc = sqlite3_step(statement);
    m_stepping = false;
    if (m_wait)
        m_wait.reset();
    return rc;
}

int SqliteStepper::Progress(void* context)
{
    auto* self = static_cast<SqliteStepper*>(context);
    if (!self->m_stepping)
        return 0;  // reading the schema for a statement being prepared
    if (!self->m_wait)
        self->m_wait.emplace();
    if (self->m_wait->PastBound())
        return 1;  // SQLite ends the statement with SQLITE_INTERRUPT
    try {
        self->m_wait->KeepWindowAlive(0);
    } catch (...) {
        // Nothing may unwind through SQLite; the window's own errors are
        // reported by the application's safety net before they get here.
    }
    return 0;
}
