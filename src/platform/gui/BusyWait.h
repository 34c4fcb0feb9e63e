#pragma once

#include "platform/data/StatementWait.h"

#include <QObject>
#include <memory>

// The window while a statement keeps the program waiting: it repaints and
// runs its timers under a busy cursor, and takes no input meanwhile, nor a
// request to close (the statement in progress would be pulled from under it).
class BusyWait : public StatementWaitHook {
public:
    // Makes this the hook the database drivers use.
    static void Install();

    void Begin() override;
    void Pass(int maxMs) override;
    void ShowBusy() override;
    void End(bool busyShown) override;

private:
    // Only the thread of the window may run its events.
    static bool OnWindowThread();

    class CloseFilter : public QObject {
    protected:
        bool eventFilter(QObject* watched, QEvent* event) override;
    };

    int m_depth = 0;  // waits begun and not ended: a statement of another connection may wait inside one
    std::unique_ptr<CloseFilter> m_closeFilter;  // while waiting
};
