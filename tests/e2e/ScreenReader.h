#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A real screen reader (Orca) for one test, in a session of the test's own:
// a session bus, the accessibility bus it starts, and speech through
// speech-dispatcher's dummy module, so nothing is played. What Orca says is
// read from its debug log, one utterance a line.
//
// First the session (Start), whose variables the program under test gets
// (Environment), so that Qt's bridge finds the accessibility bus when the
// program starts; then Orca on the program's display (Listen).
class ScreenReader {
public:
    // Prepares a session under folder (a home of the test's own).
    explicit ScreenReader(const QString& folder);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Empty when the tools are there; else what is missing.
    static QString Missing();

    // Starts the session bus and the accessibility bus; false with Error() set
    // when they cannot start.
    bool Start();
    // What a program needs to be heard in this session.
    QProcessEnvironment Environment(QProcessEnvironment base) const;
    // Starts Orca on display and waits until it speaks; false with Error() set
    // when it cannot start (another Orca of this user that never ends, no
    // speech).
    bool Listen(const QString& display);
    QString Error() const { return m_error; }

    // Every utterance so far, in order, with Orca's echo of the keys pressed
    // (which ends in a space).
    QStringList Spoken() const;
    // How many utterances so far: where a step's words start.
    qsizetype Mark() const { return Spoken().size(); }
    // Waits until an utterance after mark contains words; false when none did
    // within timeoutMs.
    bool WaitFor(const QString& words, qsizetype mark, int timeoutMs = kWaitMs) const;
    // The utterances from mark on, without Orca's echo of the keys pressed.
    QStringList SpokenSince(qsizetype mark) const;

    // How many keys Orca has taken so far (their releases).
    qsizetype KeysTaken() const;
    // Waits until Orca has taken a key after keysBefore and handled every
    // event it queued: keys pressed faster than Orca reads the events they
    // cause pile up, and past 50 queued events Orca drops some of them
    // (a notification among them), as a flood. False when it did not
    // within timeoutMs.
    bool WaitCaughtUp(qsizetype keysBefore, int timeoutMs = kWaitMs) const;

    // Orca reads a busy machine's events late: a step may take long to be
    // spoken.
    static constexpr int kWaitMs = 60000;

private:
    void Stop(QProcess& process);

    QString m_folder;
    QProcessEnvironment m_session;
    QProcess m_bus;
    QProcess m_orca;
    QString m_log;
    QString m_error;
};
