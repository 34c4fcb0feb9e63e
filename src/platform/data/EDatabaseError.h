#pragma once

#include "platform/application/Exception.h"

// Errors of the database layer: opening, reading and writing tables. The
// reason lets the table word a driver failure for the user (a locked database,
// a key violation) without parsing driver text.
class EDatabaseError : public Exception {
public:
    enum class Reason {
        General,
        Locked,        // another writer holds the database beyond the wait limit
        KeyViolation,  // a unique or primary key would be duplicated
        Conflict,      // the record changed or vanished since it was read
        ReadOnly,      // the database refuses writes
        Damaged,       // the database file is corrupt or no database at all
        Moved,         // the database file was moved or deleted while open
        Lost,          // the connection to the server was lost (or it stopped answering)
        Storage,       // the database could not store it: a full disk, an I/O error
    };

    explicit EDatabaseError(QString message, Reason reason = Reason::General)
        : Exception(std::move(message))
        , m_reason(reason)
    {
    }

    QString ClassName() const override { return QStringLiteral("EDatabaseError"); }
    Reason GetReason() const { return m_reason; }

private:
    Reason m_reason;
};
