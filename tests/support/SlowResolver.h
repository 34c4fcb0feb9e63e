#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

// Host names looked up slowly, for the thread that makes this and the
// threads it starts from then on: that thread gets a mount namespace of its
// own in which /etc/resolv.conf names a name server of this object's on
// 127.0.0.x port 53, which answers every question after delayMs (a name of
// Name() with 127.0.0.1, any other with no address). Needs the rights to
// make the namespace and to take port 53 (root); IsReady() says whether it
// could, and why not in Reason(). Undone, back in the first namespace,
// when it goes.
class SlowResolver {
public:
    explicit SlowResolver(int delayMs);
    ~SlowResolver();
    SlowResolver(const SlowResolver&) = delete;
    SlowResolver& operator=(const SlowResolver&) = delete;

    bool IsReady() const { return m_ready; }
    QString Reason() const { return m_reason; }
    // A name no hosts file knows: only the name server gives its address.
    static QString Name() { return QStringLiteral("server.customer-tree.test"); }

private:
    void Answer();

    int m_delayMs;
    bool m_ready = false;
    QString m_reason;
    int m_firstNamespace = -1;
    bool m_inOwnNamespace = false;
    int m_socket = -1;
    std::atomic<bool> m_stop = false;
    std::thread m_server;
};
