#include "platform/data/postgres/PostgresErrors.h"

#include <QByteArray>
#include <libpq-fe.h>

namespace {

QString OneLine(const char* text)
{
    return QString::fromUtf8(text).simplified();
}

QByteArray StateOf(const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return QByteArray(state ? state : "");
}

// The server ended the session (shut down, crashed, terminated it), or the
// connection itself failed.
bool EndsTheConnection(const QByteArray& state)
{
    return state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

// libpq's own words for a connection that broke before any SQLSTATE came.
bool SaysConnectionBroke(const QString& text)
{
    static const char* const phrases[] = {"server closed the connection", "no connection to the server",
                                          "could not receive data", "could not send data", "invalid socket",
                                          "connection not open", "terminating connection"};
    for (const char* phrase : phrases) {
        if (text.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

} // namespace

const QString& PostgresErrors::ConnectionLost()
{
    static const QString text = QStringLiteral("The connection to the database server was lost");
    return text;
}

EDatabaseError PostgresErrors::FromResult(const PGresult* result, PGconn* connection)
{
    const QByteArray code = StateOf(result);
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString said = primary ? QString::fromUtf8(primary).simplified() : OneLine(PQerrorMessage(connection));
    if ((connection && PQstatus(connection) == CONNECTION_BAD) || EndsTheConnection(code)
        || (code.isEmpty() && SaysConnectionBroke(said))) {
        const QString detail = said.isEmpty() ? OneLine(PQerrorMessage(connection)) : said;
        return EDatabaseError(detail.isEmpty() ? ConnectionLost() : QStringLiteral("%1: %2").arg(ConnectionLost(), detail),
                              EDatabaseError::Reason::Lost);
    }
    EDatabaseError::Reason reason = EDatabaseError::Reason::General;
    if (code == "55P03" || code == "40001" || code == "40P01")
        reason = EDatabaseError::Reason::Locked;
    else if (code == "23505")
        reason = EDatabaseError::Reason::KeyViolation;
    else if (code == "25006" || code == "42501")
        reason = EDatabaseError::Reason::ReadOnly;
    else if (code.startsWith("53") || code == "58030")
        reason = EDatabaseError::Reason::Storage;  // the server's text names the file
    return EDatabaseError(said, reason);
}

bool PostgresErrors::IsReadOnlySession(const PGresult* result)
{
    return StateOf(result) == "25006";
}

EDatabaseError PostgresErrors::ServerTurnedReadOnly(const PGresult* result, PGconn* connection)
{
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return EDatabaseError(QStringLiteral("%1: the server no longer takes writes (%2); connecting to one that does, "
                                         "try again in a moment")
                              .arg(ConnectionLost(), primary ? OneLine(primary) : OneLine(PQerrorMessage(connection))),
                          EDatabaseError::Reason::Lost);
}
