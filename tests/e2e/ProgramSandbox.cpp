#include "ProgramSandbox.h"

#include "platform/application/MessageDialog.h"
#include "platform/data/Engine.h"

#include <QDir>
#include <QFile>
#include <QProcess>

ProgramSandbox::ProgramSandbox()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    for (const char* folder : {"data", "config", "runtime"})
        QDir(m_folder.path()).mkpath(QString::fromLatin1(folder));
    // The test run's own settings must not leak into the program.
    for (const QString& name : {QString::fromLatin1(Engine::AliasesVariable), MessageDialog::LogVariable(),
                                QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"),
                                QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XAUTHORITY")})
        m_environment.remove(name);
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(m_folder.path()).filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(m_folder.path()).filePath(QStringLiteral("config")));
    // Qt warns without one; a private one keeps the output clean.
    const QString runtime = QDir(m_folder.path()).filePath(QStringLiteral("runtime"));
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
