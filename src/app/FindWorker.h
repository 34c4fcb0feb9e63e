#pragma once

#include "platform/data/FindIndexQuery.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class DatabaseDriver;

// IndexedFind's connection and the thread it runs on: the connection is
// made, used and closed there alone. Counts come one at a time, the newest
// first: one asked for while another runs stops that one. Everything else
// is asked for and waited for.
class FindWorker {
public:
    // done runs on the worker's thread with the count, or -1 when the count
    // was stopped or failed.
    using Done = std::function<void(quint64 generation, qint64 count)>;

    FindWorker(const QString& alias, const QString& table, Done done);
    ~FindWorker();
    FindWorker(const FindWorker&) = delete;
    FindWorker& operator=(const FindWorker&) = delete;

    // Why the find cannot run (the connection failed, the index is not
    // there); waits until the connection is made.
    QString UnavailableReason();
    // Counts text as the count numbered generation (numbers only grow).
    void Count(quint64 generation, const QString& text);
    // Waits for the count numbered generation: its count, or -1.
    qint64 WaitForCount(quint64 generation);
    QList<FindIndexQuery::Group> Groups(const QString& text, const QStringList& path);
    // Why the last count or look-up failed, for the window's message.
    QString LastError();

private:
    void Run(const QString& alias, const QString& table);

    Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_stopping = false;
    QString m_reason;
    QString m_lastError;
    std::function<void()> m_interrupt;
    // The count asked for and not begun, the one running, the last done.
    std::optional<std::pair<quint64, QString>> m_wanted;
    quint64 m_running = 0;
    std::pair<quint64, qint64> m_done_count{0, -1};
    std::deque<std::function<void(FindIndexQuery&)>> m_tasks;
    std::thread m_thread;
};
