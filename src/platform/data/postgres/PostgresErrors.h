#pragma once

#include "platform/data/EDatabaseError.h"

#include <QString>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

// What a server's refusal or a connection's failure means to the program:
// its SQLSTATE mapped to a reason, the program's own wording first (a lost
// connection is said as one whatever the server's last words were) and the
// server's text after it.
namespace PostgresErrors {

const QString& ConnectionLost();
// The error of a failed result (nullptr: the connection's own message).
EDatabaseError FromResult(const PGresult* result, PGconn* connection);
// The statement was refused because the session is read-only (a server
// that is a standby now, or being made read-only by a failover manager).
bool IsReadOnlySession(const PGresult* result);
// A session that found its server read-only where the alias asks for one
// that takes writes: it connects again (to the next host) instead.
EDatabaseError ServerTurnedReadOnly(const PGresult* result, PGconn* connection);

} // namespace PostgresErrors
