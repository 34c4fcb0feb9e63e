#include "platform/data/postgres/PostgresConnection.h"

#include "platform/data/postgres/PostgresErrors.h"
#include "platform/data/postgres/PostgresParameters.h"
#include "platform/data/postgres/PostgresStatementText.h"
#include "platform/data/StatementWait.h"

#include <QSocketNotifier>
#include <chrono>
#include <condition_variable>
#include <libpq-fe.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

// Sending, and waiting for the answer within a bound.

namespace {

// How long a cancel request is given to reach the server before the
// connection is given up anyway (the request goes on, on its own thread).
constexpr int kCancelWaitMs = 1000;

QString SecondsText(int ms)
{
    const QString seconds = QString::number(ms / 1000.0);
    return seconds == u"1" ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

} // namespace

void PostgresConnection::PauseSocketWatch()
{
    // The window's events run while the wait reads the socket itself.
    if (m_notifier && m_notifier->isEnabled()) {
        m_notifier->setEnabled(false);
        m_notifierPaused = true;
    }
}

void PostgresConnection::ResumeSocketWatch()
{
    if (!m_notifier)
        return;
    if (!m_connection || PQstatus(m_connection) != CONNECTION_OK || PQsocket(m_connection) != m_notifier->socket())
        StopWatchingSocket();  // gone: libpq closed the socket
    else if (std::exchange(m_notifierPaused, false))
        m_notifier->setEnabled(true);
}

void PostgresConnection::Await(int boundMs)
{
    // A server that answers at once is never waited for here; one that is
    // slow gets the window's hook meanwhile (it repaints, no input is taken,
    // under a busy cursor), and a bound.
    if (boundMs <= 0)
        boundMs = StatementWait::BoundMs();
    constexpr int kQuietWaitMs = StatementWait::kQuietMs;
    constexpr int kSliceMs = StatementWait::kSliceMs;
    StatementWait waited;
    struct Waiting {
        PostgresConnection& connection;
        ~Waiting()
        {
            connection.m_waiting = false;
            connection.ResumeSocketWatch();
        }
    } waiting{*this};
    m_waiting = true;
    for (;;) {
        const int flushed = PQflush(m_connection);
        if (flushed < 0 || (flushed == 0 && !PQisBusy(m_connection)))
            return;  // a failure is PQgetResult's to tell
        pollfd socket{PQsocket(m_connection), short(flushed == 1 ? POLLIN | POLLOUT : POLLIN), 0};
        if (socket.fd < 0)
            return;
        const qint64 elapsed = waited.Elapsed();
        const int slice = elapsed < kQuietWaitMs ? int(kQuietWaitMs - elapsed) : kSliceMs;
        const int ready = ::poll(&socket, 1, slice);
        if (ready > 0 && (socket.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(m_connection))
            return;
        if (ready > 0)
            continue;
        if (waited.Elapsed() >= boundMs) {
            // Given up: the statement is cancelled on the server, so that it
            // does not go on there holding its locks, and the connection is
            // closed as if the server had gone (it is made again).
            Cancel(waited);
            m_abandoned = true;
            m_abandonedAfterMs = boundMs;
            ::shutdown(socket.fd, SHUT_RDWR);
            PQconsumeInput(m_connection);
            return;
        }
        PauseSocketWatch();
        waited.KeepWindowAlive(kSliceMs);
    }
}

void PostgresConnection::Cancel(StatementWait& waited)
{
    // PQcancel connects to the server anew, which a network that dropped
    // would hold for minutes: it runs on a thread of its own, waited for a
    // moment only.
    PGcancel* cancel = PQgetCancel(m_connection);
    if (!cancel)
        return;
    struct Request {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    auto request = std::make_shared<Request>();
    std::thread([request, cancel] {
        char error[256];
        PQcancel(cancel, error, int(sizeof error));
        PQfreeCancel(cancel);
        const std::lock_guard lock(request->mutex);
        request->done = true;
        request->ended.notify_all();
    }).detach();
    const qint64 until = waited.Elapsed() + kCancelWaitMs;
    std::unique_lock lock(request->mutex);
    while (!request->done && waited.Elapsed() < until) {
        if (request->ended.wait_for(lock, std::chrono::milliseconds(StatementWait::kSliceMs / 5),
                                    [&] { return request->done; }))
            break;
        lock.unlock();
        PauseSocketWatch();
        waited.KeepWindowAlive(0);
        lock.lock();
    }
}

void PostgresConnection::AwaitServer(int boundMs)
{
    m_abandoned = false;
    Await(boundMs);
    if (m_abandoned)
        throw AnswerError(nullptr);
}

EDatabaseError PostgresConnection::AnswerError(const PGresult* result)
{
    // A server that stopped answering is told as a lost connection, with
    // how long it was waited for.
    if (m_abandoned)
        return EDatabaseError(QStringLiteral("%1: the server did not answer for %2")
                                  .arg(PostgresErrors::ConnectionLost(), SecondsText(m_abandonedAfterMs)),
                              EDatabaseError::Reason::Lost);
    // A server that turned read-only under a session that wants one taking
    // writes (a failover manager demoting it): made again, to whichever host
    // takes writes now.
    if (PostgresErrors::IsReadOnlySession(result) && WantsWritableServer()) {
        Abandon();
        return PostgresErrors::ServerTurnedReadOnly(result, m_connection);
    }
    return PostgresErrors::FromResult(result, m_connection);
}

PostgresResult PostgresConnection::TakeAnswer()
{
    // As PQexecParams: the last result counts.
    PostgresResult result;
    Await();
    while (PostgresResult next = PostgresResult::Next(m_connection)) {
        result = std::move(next);
        Await();
    }
    // An answer given up stays given up, whatever came in meanwhile (a
    // commit that ended as the cancel arrived is found later, in the log).
    const ExecStatusType status = result ? PQresultStatus(result.Get()) : PGRES_FATAL_ERROR;
    if (m_abandoned || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK))
        throw AnswerError(result.Get());
    return result;
}

PostgresResult PostgresConnection::Exec(const QString& sql, const QVariantList& params)
{
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("The database is not open"));
    if (IsBroken())
        throw EDatabaseError(PostgresErrors::ConnectionLost(), EDatabaseError::Reason::Lost);
    if (m_waiting)
        throw EDatabaseError(QStringLiteral("The database server has not yet answered the previous request; "
                                            "try again in a moment"));
    SettleAnswerAhead();
    struct After {
        PostgresConnection& connection;
        ~After() { connection.AfterResults(); }
    } after{*this};
    BeginRound();
    const QByteArray text = PostgresStatementText::NumberPlaceholders(sql);
    const PostgresParameters p(params);
    if (!PQsendQueryParams(m_connection, text.constData(), int(p.values.size()), p.types.data(), p.values.data(),
                           p.lengths.data(), p.formats.data(), 0))
        throw AnswerError(nullptr);
    return TakeAnswer();
}

void PostgresConnection::RunIgnoringResult(const char* sql)
{
    // Bounded as any statement: a hung server never holds the window here
    // (a rollback on the way out of an error, closing the window).
    if (!m_connection || m_waiting || PQstatus(m_connection) != CONNECTION_OK)
        return;
    SettleAnswerAhead();
    if (PQstatus(m_connection) != CONNECTION_OK || !PQsendQuery(m_connection, sql))
        return;
    Await();
    while (const PostgresResult result = PostgresResult::Next(m_connection))
        Await();
}

bool PostgresConnection::SendAhead(const QByteArray& sql, Settle settle)
{
    // Only on an idle connection, so that at most one is ever on its way.
    if (m_settleAhead || m_waiting || !m_connection || PQstatus(m_connection) != CONNECTION_OK || IsBroken()
        || PQisBusy(m_connection))
        return false;
    if (!PQsendQuery(m_connection, sql.constData()))
        return false;
    m_settleAhead = std::move(settle);
    return true;
}

PostgresResult PostgresConnection::TakeAnswerAhead()
{
    m_settleAhead = {};
    struct After {
        PostgresConnection& connection;
        ~After() { connection.AfterResults(); }
    } after{*this};
    BeginRound();
    return TakeAnswer();
}

void PostgresConnection::SettleAnswerAhead()
{
    if (!m_settleAhead || m_waiting)
        return;
    const Settle settle = std::exchange(m_settleAhead, {});
    try {
        PostgresResult batch = TakeAnswerAhead();
        settle(std::move(batch), nullptr);
    } catch (const EDatabaseError& error) {
        settle(PostgresResult(), &error);
    }
}
