#pragma once

// What the whole-window benchmarks measure the window by: the longest an
// event waited for it (an event sent every 5 ms from another thread), its
// resident memory, and the event loop run until something is done.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace bench {

inline double Ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

inline long ResidentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? long(fields[1].toLongLong() * sysconf(_SC_PAGESIZE) / (1024 * 1024)) : -1;
}

// Another thread writes the time into a pipe every 5 ms, as the display
// server sends the window its events; the window's event loop reads them
// (a socket notifier, as it reads the display's connection). How long the
// oldest unread one waited is how long the window left an event waiting.
// It also samples the resident memory.
class Pinger {
public:
    Pinger()
    {
        if (pipe(m_pipe) != 0)
            qFatal("pipe");
        m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Read(); });
        m_writer = std::thread([this] {
            while (!m_stop) {
                const qint64 now = Now();
                if (write(m_pipe[1], &now, sizeof now) != sizeof now)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
            }
        });
        Reset();
    }
    ~Pinger()
    {
        m_stop = true;
        m_writer.join();
        close(m_pipe[1]);
        close(m_pipe[0]);
    }
    void Reset()
    {
        Read();
        m_longest = 0;
        m_peakMiB = ResidentMiB();
    }
    // A wait measured apart (work done before the event loop ran).
    void Count(double ms)
    {
        m_longest = std::max(m_longest, ms);
        if (m_verbose)
            std::fprintf(stderr, "wait of %.0f ms counted apart\n", ms);
    }
    double LongestWaitMs()
    {
        Read();
        return m_longest;
    }
    long PeakMiB() const { return m_peakMiB; }

private:
    static constexpr int kTickMs = 5;
    static qint64 Now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Read()
    {
        qint64 sent[64];
        pollfd ready{m_pipe[0], POLLIN, 0};
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            const ssize_t got = read(m_pipe[0], sent, sizeof sent);
            if (got <= 0)
                break;
            const qint64 now = Now();
            // The oldest waited longest.
            const double waited = double(now - sent[0]) / 1e6;
            m_longest = std::max(m_longest, waited);
            if (m_verbose && waited > 50)
                std::fprintf(stderr, "wait of %.0f ms\n", waited);
        }
        if (++m_reads % 4 == 0)
            m_peakMiB = std::max(m_peakMiB, ResidentMiB());
    }
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::thread m_writer;
    std::atomic<bool> m_stop{false};
    double m_longest = 0;
    long m_peakMiB = 0;
    long m_reads = 0;
    const bool m_verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
};

inline void WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (clock.elapsed() > timeoutMs)
            qFatal("timed out");
    }
}

} // namespace bench
