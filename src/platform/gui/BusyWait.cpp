#include "platform/gui/BusyWait.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>

void BusyWait::Install()
{
    StatementWait::Install(std::make_shared<BusyWait>());
}

bool BusyWait::OnWindowThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return qobject_cast<const QGuiApplication*>(application) && QThread::currentThread() == application->thread();
}

void BusyWait::Begin()
{
    if (!OnWindowThread())
        return;
    if (m_depth++ == 0) {
        m_closeFilter = std::make_unique<CloseFilter>();
        QCoreApplication::instance()->installEventFilter(m_closeFilter.get());
    }
}

void BusyWait::ShowBusy()
{
    if (OnWindowThread())
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

void BusyWait::Pass(int maxMs)
{
    if (!OnWindowThread())
        return;
    if (maxMs > 0)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, maxMs);
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void BusyWait::End(bool busyShown)
{
    if (!OnWindowThread() || m_depth == 0)
        return;
    if (busyShown)
        QGuiApplication::restoreOverrideCursor();
    if (--m_depth == 0)
        m_closeFilter.reset();
}

bool BusyWait::CloseFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
