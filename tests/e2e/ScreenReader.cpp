#include "ScreenReader.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace {

constexpr int kStartMs = 30000;

bool WriteFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Whether another Orca of this user runs: Orca refuses to start beside one,
// in whatever session it runs.
bool OtherOrcaRuns()
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-u"), QString::number(getuid()), QStringLiteral("-x"),
                                          QStringLiteral("orca")});
    pgrep.waitForFinished(10000);
    return pgrep.exitCode() == 0;
}

} // namespace

ScreenReader::ScreenReader(const QString& folder)
    : m_folder(folder)
    , m_log(QDir(folder).filePath(QStringLiteral("orca-debug.txt")))
{
}

ScreenReader::~ScreenReader()
{
    Stop(m_orca);
    Stop(m_bus);
}

void ScreenReader::Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString ScreenReader::Missing()
{
    for (const char* tool : {"orca", "dbus-daemon", "dbus-send", "speech-dispatcher", "pgrep"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    }
    if (!QFile::exists(QStringLiteral("/usr/lib/speech-dispatcher-modules/sd_dummy")))
        return QStringLiteral("speech-dispatcher's dummy module");
    return {};
}

bool ScreenReader::Start()
{
    const QDir folder(m_folder);
    const QString home = folder.filePath(QStringLiteral("reader-home"));
    const QString runtime = folder.filePath(QStringLiteral("reader-runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_session = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        m_session.remove(QString::fromLatin1(name));
    m_session.insert(QStringLiteral("HOME"), home);
    m_session.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral(".config")));
    m_session.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home).filePath(QStringLiteral(".local/share")));
    m_session.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Speech through the dummy module, whose sound goes nowhere.
    if (!WriteFile(QDir(home).filePath(QStringLiteral(".config/speech-dispatcher/speechd.conf")),
                   "AddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule dummy\nAudioOutputMethod \"libao\"\n")
        || !WriteFile(QDir(home).filePath(QStringLiteral(".libao")), "default_driver=null\n")) {
        m_error = QStringLiteral("cannot write the speech settings under %1").arg(home);
        return false;
    }

    m_bus.setProcessEnvironment(m_session);
    m_bus.setStandardErrorFile(folder.filePath(QStringLiteral("session-bus.txt")));
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QByteArray address;
    const QDeadlineTimer deadline(kStartMs);
    while (!address.contains('\n') && !deadline.hasExpired() && m_bus.state() != QProcess::NotRunning) {
        m_bus.waitForReadyRead(100);
        address += m_bus.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
        m_error = QStringLiteral("the session bus did not start");
        return false;
    }
    m_session.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(address.trimmed()));
    // Asking for the accessibility bus starts it.
    QProcess ask;
    ask.setProcessEnvironment(m_session);
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
               QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress")});
    if (!ask.waitForFinished(kStartMs) || ask.exitCode() != 0) {
        m_error = QStringLiteral("the accessibility bus did not start: %1")
                      .arg(QString::fromLocal8Bit(ask.readAllStandardError()));
        return false;
    }
    return true;
}

QProcessEnvironment ScreenReader::Environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_session.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    // As on a desktop where a screen reader runs.
    base.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return base;
}

bool ScreenReader::Listen(const QString& display)
{
    QProcessEnvironment environment = m_session;
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_orca.setProcessEnvironment(environment);
    const QString output = QDir(m_folder).filePath(QStringLiteral("orca-output.txt"));
    m_orca.setStandardOutputFile(output);
    m_orca.setStandardErrorFile(output, QIODevice::Append);
    // Orca's own debug log is written in blocks, so an utterance may reach
    // the file only with the lines that follow it, long after: its
    // customizations file, which it runs at start-up, logs what it says a
    // line at a time instead (and nothing of less weight).
    const QString settings = QDir(m_folder).filePath(QStringLiteral("orca-settings"));
    QString path = m_log;
    path.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    if (!WriteFile(QDir(settings).filePath(QStringLiteral("orca-customizations.py")),
                   QStringLiteral("import orca.debug\n"
                                  "orca.debug.debugLevel = orca.debug.LEVEL_INFO\n"
                                  "orca.debug.debugFile = open('%1', 'w', buffering=1)\n")
                       .arg(path)
                       .toUtf8())) {
        m_error = QStringLiteral("cannot write Orca's settings under %1").arg(settings);
        return false;
    }
    // Orca starts beside no other of this user's, even one in another
    // session (another test's): it is waited for, and a start that lost the
    // race to one is tried again.
    const QDeadlineTimer deadline(4 * kWaitMs);
    while (!deadline.hasExpired()) {
        if (OtherOrcaRuns()) {
            QThread::msleep(500);
            continue;
        }
        QFile::remove(m_log);
        m_orca.start(QStringLiteral("orca"), {QStringLiteral("--user-prefs"), settings});
        if (!m_orca.waitForStarted(kStartMs)) {
            m_error = QStringLiteral("orca did not start: %1").arg(m_orca.errorString());
            return false;
        }
        // Its greeting says it speaks.
        if (WaitFor(QStringLiteral("Screen reader on"), 0, kWaitMs))
            return true;
        if (m_orca.state() == QProcess::Running) {
            m_error = QStringLiteral("orca started, yet said nothing");
            return false;
        }
    }
    QFile said(output);
    m_error = said.open(QIODevice::ReadOnly)
        ? QStringLiteral("orca did not start: %1").arg(QString::fromLocal8Bit(said.readAll()))
        : QStringLiteral("another Orca of this user kept running (Orca runs once per user)");
    return false;
}

// Each utterance is one line of the debug log: SPEECH OUTPUT: 'words' and
// the voice. The echo of a key pressed ends in a space.
QStringList ScreenReader::Spoken() const
{
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression utterance(QStringLiteral("SPEECH OUTPUT: '(.*)'( voice=\\S+)?\\s?\\{"));
    QStringList spoken;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = utterance.match(QString::fromUtf8(line));
        if (match.hasMatch())
            spoken << match.captured(1);
    }
    return spoken;
}

QStringList ScreenReader::SpokenSince(qsizetype mark) const
{
    QStringList words;
    const QStringList spoken = Spoken();
    for (qsizetype i = mark; i < spoken.size(); ++i) {
        if (!spoken[i].endsWith(QLatin1Char(' ')))
            words << spoken[i];
    }
    return words;
}

bool ScreenReader::WaitFor(const QString& words, qsizetype mark, int timeoutMs) const
{
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(200)) {
        if (SpokenSince(mark).join(QLatin1Char(' ')).contains(words))
            return true;
        if (m_orca.state() == QProcess::NotRunning)
            break;
    }
    return SpokenSince(mark).join(QLatin1Char(' ')).contains(words);
}

namespace {

// Orca's log of the events it takes: each event queued is dequeued, or
// dropped with others as a flood ("12 events pruned").
struct EventCounts {
    qsizetype keysTaken = 0;
    qsizetype queued = 0;
};

EventCounts CountEvents(const QString& log)
{
    QFile file(log);
    EventCounts counts;
    if (!file.open(QIODevice::ReadOnly))
        return counts;
    static const QRegularExpression pruned(QStringLiteral("EVENT MANAGER: (\\d+) events pruned"));
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("^^^^^ PROCESS ATSPI_KEY_RELEASED_EVENT"))
            ++counts.keysTaken;
        else if (line.contains("EVENT MANAGER: Queueing "))
            ++counts.queued;
        else if (line.contains("EVENT MANAGER: Dequeued "))
            --counts.queued;
        else if (line.contains("events pruned")) {
            const QRegularExpressionMatch match = pruned.match(QString::fromUtf8(line));
            if (match.hasMatch())
                counts.queued -= match.captured(1).toLongLong();
        }
    }
    return counts;
}

} // namespace

qsizetype ScreenReader::KeysTaken() const
{
    return CountEvents(m_log).keysTaken;
}

bool ScreenReader::WaitCaughtUp(qsizetype keysBefore, int timeoutMs) const
{
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
        const EventCounts counts = CountEvents(m_log);
        if (counts.keysTaken > keysBefore && counts.queued <= 0)
            return true;
        if (m_orca.state() == QProcess::NotRunning)
            break;
    }
    return false;
}
