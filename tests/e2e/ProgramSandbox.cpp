#include "ProgramSandbox.h"

#include "platform/gui/MessageDialog.h"

#include <QDir>
#include <QFile>
#include <QProcess>

ProgramSandbox::ProgramSandbox()
{
    for (const char* folder : {"home", "data", "config", "runtime"})
        QDir(m_folder.path()).mkpath(QString::fromLatin1(folder));
    // The program starts from a short list of the test run's variables and
    // nothing else: an alias file, a display, a message log, Qt settings, or a
    // desktop session's bus of the machine it runs on (which may answer
    // nothing, and Qt then waits on it before the window shows) never leak in.
    // The sanitizers' settings go along: the program stops at a report as its
    // tests do, with the same suppressions.
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {QStringLiteral("PATH"), QStringLiteral("LANG"), QStringLiteral("LC_ALL"),
                                QStringLiteral("TZ"), QStringLiteral("TMPDIR"), QStringLiteral("LD_LIBRARY_PATH"),
                                QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                                QStringLiteral("LSAN_OPTIONS")}) {
        if (inherited.contains(name))
            m_environment.insert(name, inherited.value(name));
    }
    const QDir folder(m_folder.path());
    m_environment.insert(QStringLiteral("HOME"), folder.filePath(QStringLiteral("home")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    // Qt warns without one; a private one keeps the output clean.
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_environment.insert(MessageDialog::LogVariable(), MessageLog());
}

QString ProgramSandbox::MessageLog() const
{
    return QDir(m_folder.path()).filePath(QStringLiteral("message-boxes.jsonl"));
}

QString ProgramSandbox::DefaultDatabasePath() const
{
    return QDir(m_environment.value(QStringLiteral("XDG_DATA_HOME")))
        .filePath(QStringLiteral("customer-tree/DBDEMOS.sqlite"));
}

ProgramSandbox::Result ProgramSandbox::Run(const QString& program, const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Result result;
    result.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = result.finished ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

QList<MessageBoxRecord> ProgramSandbox::Boxes() const
{
    return MessageDialog::ReadLog(MessageLog());
}
