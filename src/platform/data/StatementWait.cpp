#include "platform/data/StatementWait.h"

#include <QString>
#include <QThreadStorage>

namespace {

std::shared_ptr<StatementWaitHook>& Hook()
{
    static std::shared_ptr<StatementWaitHook> hook;
    return hook;
}

int g_boundMs = StatementWait::kBoundMs;
// A thread's own bound, where it set one (0: none). Qt's storage: a
// thread_local of the program's own would make it link the dynamic loader.
QThreadStorage<int>& ThreadBoundMs()
{
    static QThreadStorage<int> bound;
    return bound;
}

} // namespace

std::shared_ptr<StatementWaitHook> StatementWait::Install(std::shared_ptr<StatementWaitHook> hook)
{
    std::swap(Hook(), hook);
    return hook;
}

int StatementWait::BoundMs()
{
    const int own = ThreadBoundMs().hasLocalData() ? ThreadBoundMs().localData() : 0;
    return own ? own : g_boundMs;
}

void StatementWait::SetThreadBoundMs(int ms)
{
    ThreadBoundMs().setLocalData(ms);
}

int StatementWait::SetBoundMs(int ms)
{
    return std::exchange(g_boundMs, ms);
}

QString StatementWait::BoundText()
{
    const QString seconds = QString::number(g_boundMs / 1000.0);
    return seconds == u"1" ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

StatementWait::StatementWait()
    : m_boundMs(BoundMs())
    , m_hook(Hook())
{
    m_timer.start();
}

StatementWait::~StatementWait()
{
    if (m_begun)
        m_hook->End(m_busyShown);
}

void StatementWait::KeepWindowAlive(int maxMs)
{
    if (!m_hook)
        return;
    const qint64 elapsed = m_timer.elapsed();
    if (elapsed < kQuietMs)
        return;
    if (!m_begun) {
        m_begun = true;
        m_hook->Begin();
    } else if (maxMs == 0 && elapsed - m_lastPassMs < kSliceMs) {
        return;
    }
    if (!m_busyShown && elapsed >= kBusyMs) {
        m_busyShown = true;
        m_hook->ShowBusy();
    }
    m_hook->Pass(maxMs);
    m_lastPassMs = m_timer.elapsed();
}
