#include "platform/data/postgres/PostgresConnector.h"

#include "platform/application/ShownText.h"
#include "platform/data/StatementWait.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <libpq-fe.h>
#include <algorithm>
#include <mutex>
#include <poll.h>
#include <thread>

namespace {

// What the server says beside an answer (a trigger's RAISE WARNING, a
// notice of its own) goes to standard error as libpq would put it, but as
// one line with its controls escaped: its text is whoever wrote the
// function's, and raw it could move the cursor, retitle the terminal or
// write a line that reads as the program's own. The severity and the words
// alone, whatever the connection's verbosity.
void ShowNotice(void*, const PGresult* notice)
{
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    QByteArray said = QByteArray(severity ? severity : "NOTICE") + ":  ";
    said += primary ? QByteArray(primary) : QByteArray(PQresultErrorMessage(notice)).trimmed();
    const QByteArray line = ShownText::Escaped(QByteArrayView(said)).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

// connect_timeout as libpq reads it: whole seconds, at least 2; none when
// absent or not positive.
int ConnectTimeoutMs(const PostgresConnector::Keywords& keywords)
{
    QByteArray value = qgetenv("PGCONNECT_TIMEOUT");
    for (const auto& [key, given] : keywords) {
        if (key == "connect_timeout")
            value = given;
    }
    const int seconds = value.trimmed().toInt();
    return seconds <= 0 ? -1 : std::max(seconds, 2) * 1000;
}

// As PQconnectdbParams, with the connection's verbosity raised before the
// server can answer: libpq keeps a refused login's SQLSTATE only in the
// message, and only then. Each host gets connect_timeout; past it, libpq's
// own blocking connect takes over (it alone can go on to the next host),
// from the first host again.
PGconn* Connect(const char* const* keys, const char* const* values, int timeoutMs)
{
    PGconn* made = PQconnectStartParams(keys, values, 0);
    if (!made || PQstatus(made) == CONNECTION_BAD)
        return made;
    PQsetErrorVerbosity(made, PQERRORS_VERBOSE);
    PQsetNoticeReceiver(made, ShowNotice, nullptr);
    using Clock = std::chrono::steady_clock;
    auto hostStarted = Clock::now();
    QByteArray host = QByteArray(PQhost(made)) + ':' + PQport(made);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        pollfd socket{PQsocket(made), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int wait = -1;
        if (timeoutMs > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hostStarted);
            wait = int(std::max<qint64>(timeoutMs - spent.count(), 0));
        }
        if (socket.fd >= 0 && ::poll(&socket, 1, wait) == 0) {
            PQreset(made);
            break;
        }
        state = PQconnectPoll(made);
        const QByteArray now = QByteArray(PQhost(made)) + ':' + PQport(made);
        if (now != host) {
            host = now;
            hostStarted = Clock::now();
        }
    }
    if (PQstatus(made) == CONNECTION_OK)
        PQsetErrorVerbosity(made, PQERRORS_DEFAULT);
    return made;
}

} // namespace

struct PostgresConnector::Attempt {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;  // nobody takes the connection: closed when made
    PGconn* connection = nullptr;
};

PostgresConnector::PostgresConnector(Keywords keywords)
    : m_attempt(std::make_shared<Attempt>())
{
    // The thread owns its copy of the keywords and the attempt's state with
    // the connector: whichever ends last frees them.
    std::thread([attempt = m_attempt, keywords = std::move(keywords)]() mutable {
        std::vector<const char*> keys;
        std::vector<const char*> values;
        for (const auto& [key, value] : keywords) {
            keys.push_back(key.constData());
            values.push_back(value.constData());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        PGconn* made = Connect(keys.data(), values.data(), ConnectTimeoutMs(keywords));
        for (auto& [key, value] : keywords)
            value.fill('\0');
        const std::lock_guard lock(attempt->mutex);
        if (attempt->abandoned) {
            PQfinish(made);
        } else {
            attempt->connection = made;
        }
        attempt->done = true;
        attempt->ended.notify_all();
    }).detach();
}

PostgresConnector::~PostgresConnector()
{
    const std::lock_guard lock(m_attempt->mutex);
    if (m_attempt->done)
        PQfinish(std::exchange(m_attempt->connection, nullptr));
    else
        m_attempt->abandoned = true;
}

bool PostgresConnector::IsDone() const
{
    const std::lock_guard lock(m_attempt->mutex);
    return m_attempt->done;
}

void PostgresConnector::Wait()
{
    // As a statement's answer: a connection made at once is never waited
    // for here; a slow one lets the window's events run now and then.
    StatementWait waited;
    std::unique_lock lock(m_attempt->mutex);
    while (!m_attempt->done) {
        const qint64 elapsed = waited.Elapsed();
        const qint64 slice = elapsed < StatementWait::kQuietMs ? StatementWait::kQuietMs - elapsed : StatementWait::kSliceMs;
        if (m_attempt->ended.wait_for(lock, std::chrono::milliseconds(slice), [this] { return m_attempt->done; }))
            break;
        lock.unlock();
        waited.KeepWindowAlive(StatementWait::kSliceMs);
        lock.lock();
    }
}

PGconn* PostgresConnector::Take()
{
    const std::lock_guard lock(m_attempt->mutex);
    return std::exchange(m_attempt->connection, nullptr);
}
