#pragma once

#include <QByteArray>
#include <memory>
#include <utility>
#include <vector>

typedef struct pg_conn PGconn;

// A new connection to a server, made on a thread of its own: the host
// name's lookup, the TLS handshake, the login and a host that does not
// answer (libpq gives it connect_timeout, then tries the alias's next host)
// never hold the thread of the window. The window either waits for it the
// way it waits for a statement (it repaints meanwhile), or looks now and
// then whether it is done.
class PostgresConnector {
public:
    using Keywords = std::vector<std::pair<QByteArray, QByteArray>>;

    // Starts connecting; a password among the keywords is wiped once libpq has it.
    explicit PostgresConnector(Keywords keywords);
    // An attempt still under way ends on its own, and its connection is closed then.
    ~PostgresConnector();
    PostgresConnector(const PostgresConnector&) = delete;
    PostgresConnector& operator=(const PostgresConnector&) = delete;

    bool IsDone() const;
    // Until the attempt has ended, the window's events running meanwhile
    // (the statements' wait hook).
    void Wait();
    // Once done: the connection made, or the failed one with libpq's
    // message; the caller owns it. nullptr before.
    PGconn* Take();

private:
    struct Attempt;
    std::shared_ptr<Attempt> m_attempt;
};
