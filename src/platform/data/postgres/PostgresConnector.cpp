#include "platform/data/postgres/PostgresConnector.h"

#include "platform/data/StatementWait.h"

#include <chrono>
#include <condition_variable>
#include <libpq-fe.h>
#include <mutex>
#include <thread>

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
        // libpq keeps a refused login's SQLSTATE only in its message, and
        // only with the connection's verbosity raised before it starts; the
        // reset then connects as PQconnectdbParams would (connect_timeout,
        // each host in turn).
        PGconn* made = PQconnectStartParams(keys.data(), values.data(), 0);
        if (made && PQstatus(made) != CONNECTION_BAD) {
            PQsetErrorVerbosity(made, PQERRORS_VERBOSE);
            PQreset(made);
            if (PQstatus(made) == CONNECTION_OK)
                PQsetErrorVerbosity(made, PQERRORS_DEFAULT);
        }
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
