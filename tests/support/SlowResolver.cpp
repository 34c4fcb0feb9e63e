#include "support/SlowResolver.h"

#include <QByteArray>
#include <QTemporaryFile>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kServerAddress = "127.0.0.77";

QString Failed(const char* what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The name of a question in its dotted form, and where the question ends.
QByteArray QuestionName(const QByteArray& packet, int& end)
{
    QByteArray name;
    int at = 12;
    while (at < packet.size() && packet[at] != 0) {
        const int length = static_cast<unsigned char>(packet[at]);
        if (!name.isEmpty())
            name += '.';
        name += packet.mid(at + 1, length);
        at += length + 1;
    }
    end = at + 1 + 4;  // the zero, the type and the class
    return name.toLower();
}

} // namespace

SlowResolver::SlowResolver(int delayMs)
    : m_delayMs(delayMs)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        m_reason = Failed("cannot take port 53 of 127.0.0.77 for a name server");
        return;
    }
    m_firstNamespace = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (m_firstNamespace < 0 || ::unshare(CLONE_NEWNS) != 0) {
        m_reason = Failed("cannot make a mount namespace");
        return;
    }
    m_inOwnNamespace = true;
    // Nothing mounted here is seen outside.
    QTemporaryFile configuration;
    configuration.setAutoRemove(false);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !configuration.open()) {
        m_reason = Failed("cannot keep the mounts of the namespace to itself");
        return;
    }
    configuration.write(QByteArray("nameserver ") + kServerAddress + "\noptions timeout:5 attempts:1\n");
    configuration.close();
    const QByteArray path = configuration.fileName().toLocal8Bit();
    const bool mounted = ::mount(path.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path.constData());  // the mount keeps it
    if (!mounted) {
        m_reason = Failed("cannot put a resolv.conf of its own in place");
        return;
    }
    m_server = std::thread([this] { Answer(); });
    m_ready = true;
}

SlowResolver::~SlowResolver()
{
    m_stop = true;
    if (m_server.joinable())
        m_server.join();
    if (m_inOwnNamespace)
        ::setns(m_firstNamespace, CLONE_NEWNS);
    if (m_firstNamespace >= 0)
        ::close(m_firstNamespace);
    if (m_socket >= 0)
        ::close(m_socket);
}

void SlowResolver::Answer()
{
    while (!m_stop) {
        pollfd socket{m_socket, POLLIN, 0};
        if (::poll(&socket, 1, 50) <= 0)
            continue;
        char buffer[512];
        sockaddr_storage from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 12)
            continue;
        const QByteArray question(buffer, int(got));
        int end = 0;
        const QByteArray name = QuestionName(question, end);
        if (end > question.size())
            continue;
        const bool address = name == Name().toLatin1() && question[end - 4] == 0 && question[end - 3] == 1;
        // The answer: the question's header and question, then the address
        // (a pointer to the question's name, type A, class IN, 60 s, 4 bytes).
        QByteArray answer = question.left(end);
        answer[2] = char(0x81);  // an answer to a recursive question
        answer[3] = char(0x80);  // recursion available, no error
        answer[6] = 0;
        answer[7] = address ? 1 : 0;
        answer[8] = answer[9] = answer[10] = answer[11] = 0;
        if (address)
            answer += QByteArray("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_delayMs);
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::sendto(m_socket, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
    }
}
