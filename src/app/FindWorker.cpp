#include "app/FindWorker.h"

#include "app/CustomerPath.h"
#include "platform/application/Exception.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"
#include "platform/data/StatementWait.h"


namespace {

constexpr int kCountBoundMs = 10 * 60 * 1000;

} // namespace

FindWorker::FindWorker(const QString& alias, const QString& table, Done done)
    : m_done(std::move(done))
{
    m_thread = std::thread([this, alias, table] { Run(alias, table); });
}

FindWorker::~FindWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wanted.reset();
        if (m_running && m_interrupt)
            m_interrupt();
    }
    m_changed.notify_all();
    m_thread.join();
}

void FindWorker::Run(const QString& aliasName, const QString& tableName)
{
    // A count of a text of one or two letters reads every record, which
    // takes long on a large table; nothing waits for it (the next text
    // stops it), so it is not given up at the window's bound.
    StatementWait::SetThreadBoundMs(kCountBoundMs);
    std::unique_ptr<DatabaseDriver> driver;
    std::unique_ptr<FindIndexQuery> query;
    QString reason;
    try {
        const AliasDefinition alias = Engine::ResolveAlias(aliasName);
        driver = Engine::CreateDriver(alias);
        driver->Open(alias);
        query = std::make_unique<FindIndexQuery>(*driver, Engine::TableNameOf(tableName), CustomerPath::FieldNames());
        reason = query->UnavailableReason();
        if (reason.isEmpty()) {
            // What other programs wrote since the index was last caught up,
            // where this connection may write.
            query->CatchUp(100000);
        }
    } catch (const Exception& error) {
        reason = error.Message();
    }
    std::unique_lock lock(m_mutex);
    m_reason = reason;
    m_ready = true;
    if (reason.isEmpty())
        m_interrupt = driver->Interrupter();
    m_changed.notify_all();
    while (!m_stopping) {
        if (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task(*query);
            lock.lock();
            continue;
        }
        if (m_wanted) {
            const auto [generation, text] = *m_wanted;
            m_wanted.reset();
            m_running = generation;
            lock.unlock();
            qint64 count = -1;
            QString error;
            // A stop meant for the count before may come late and stop this
            // one: it is asked again once, unless a newer one waits.
            for (int attempt = 0; attempt < 2 && reason.isEmpty() && count < 0; ++attempt) {
                try {
                    count = query->Count(text);
                } catch (const Exception& failure) {
                    error = failure.Message();
                    std::lock_guard newer(m_mutex);
                    if (m_wanted || m_stopping)
                        break;
                }
            }
            lock.lock();
            m_running = 0;
            // A count stopped for a newer one says nothing.
            if (!error.isEmpty() && !m_wanted)
                m_lastError = error;
            m_done_count = {generation, count};
            m_changed.notify_all();
            lock.unlock();
            m_done(generation, count);
            lock.lock();
            continue;
        }
        m_changed.wait(lock);
    }
    lock.unlock();
    query.reset();
    driver.reset();
}

QString FindWorker::UnavailableReason()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ready; });
    return m_reason;
}

void FindWorker::Count(quint64 generation, const QString& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_wanted = std::make_pair(generation, text);
        if (m_running && m_running < generation && m_interrupt)
            m_interrupt();
    }
    m_changed.notify_all();
}

qint64 FindWorker::WaitForCount(quint64 generation)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopping || m_done_count.first >= generation; });
    return m_done_count.first == generation ? m_done_count.second : -1;
}

QList<FindIndexQuery::Group> FindWorker::Groups(const QString& text, const QStringList& path)
{
    // Waited for under the worker's own lock (std::future would make the
    // program link the dynamic loader for its thread-local state).
    QList<FindIndexQuery::Group> groups;
    bool done = false;
    std::unique_lock lock(m_mutex);
    if (!m_reason.isEmpty() || m_stopping)
        return groups;
    m_tasks.push_back([&](FindIndexQuery& query) {
        QList<FindIndexQuery::Group> found;
        QString error;
        try {
            found = query.Groups(text, path);
        } catch (const Exception& failure) {
            error = failure.Message();
        }
        std::lock_guard answered(m_mutex);
        groups = std::move(found);
        if (!error.isEmpty())
            m_lastError = error;
        done = true;
        m_changed.notify_all();
    });
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return done || m_stopping; });
    return groups;
}

QString FindWorker::LastError()
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}
