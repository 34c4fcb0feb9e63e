#pragma once

#include <QElapsedTimer>
#include <memory>

// What the program does while a statement keeps it waiting: a server that
// does not answer, a database file's own trigger that does not end. The data
// layer opens no windows of its own: the program installs a hook that
// repaints under a busy cursor. Without one (the command line, the suites of
// the data layer) a wait is only bounded.
class StatementWaitHook {
public:
    virtual ~StatementWaitHook() = default;
    // The wait has gone on past StatementWait::kQuietMs.
    virtual void Begin() = 0;
    // And past StatementWait::kBusyMs: long enough for the user to be told.
    virtual void ShowBusy() = 0;
    // Events other than the user's input: for up to maxMs, or those pending
    // when maxMs is 0. A statement of the same connection started meanwhile
    // is refused by its driver.
    virtual void Pass(int maxMs) = 0;
    // The wait that began is over (busyShown: ShowBusy was called for it).
    virtual void End(bool busyShown) = 0;
};

// One statement's wait: how long it has lasted, and the hook's part in it.
class StatementWait {
public:
    // Shorter waits hold the window's events; no event waits longer.
    static constexpr int kQuietMs = 100;
    // Longer ones show a busy cursor.
    static constexpr int kBusyMs = 500;
    // How often the window gets its events meanwhile.
    static constexpr int kSliceMs = 50;
    // A statement still running after this is given up: a server that has not
    // answered, a database file whose own statements have not ended.
    static constexpr int kBoundMs = 8000;

    // Installs the hook and returns the previous one.
    static std::shared_ptr<StatementWaitHook> Install(std::shared_ptr<StatementWaitHook> hook);
    // The bound in force: kBoundMs unless set otherwise (the suites use a
    // short one). Returns the previous one.
    static int BoundMs();
    static int SetBoundMs(int ms);
    // The bound for the statements of the calling thread alone, whatever
    // the others' (0: theirs again): a thread that works apart from the
    // window, whose waits hold nothing up.
    static void SetThreadBoundMs(int ms);
    // The bound as the messages say it ("8 seconds").
    static QString BoundText();

    StatementWait();
    ~StatementWait();
    StatementWait(const StatementWait&) = delete;
    StatementWait& operator=(const StatementWait&) = delete;

    qint64 Elapsed() const { return m_timer.elapsed(); }
    bool PastBound() const { return m_timer.elapsed() >= m_boundMs; }
    // Past the quiet time, the hook shows the wait and runs the window's
    // events: for up to maxMs, or (maxMs 0, from a statement that computes)
    // those pending, at most once a slice.
    void KeepWindowAlive(int maxMs);

private:
    QElapsedTimer m_timer;
    int m_boundMs;
    std::shared_ptr<StatementWaitHook> m_hook;  // the one in force when the wait began
    bool m_begun = false;
    bool m_busyShown = false;
    qint64 m_lastPassMs = 0;
};
