#include "VirtualDisplay.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString kServer = QStringLiteral("Xvfb");
const QString kWindowInfo = QStringLiteral("xwininfo");
const QString kImport = QStringLiteral("import");
const QString kInput = QStringLiteral("xdotool");

constexpr int kStartTimeoutMs = 15000;
constexpr int kToolTimeoutMs = 15000;

int Number(const QString& text, const QString& label)
{
    const QRegularExpression pattern(QStringLiteral("^\\s*%1:\\s*(-?\\d+)\\s*$").arg(QRegularExpression::escape(label)),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

bool VirtualDisplay::Available(QString* missing)
{
    for (const QString& tool : {kServer, kWindowInfo, kImport, kInput}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            if (missing)
                *missing = tool;
            return false;
        }
    }
    return true;
}

VirtualDisplay::VirtualDisplay()
{
    // -displayfd 1: the server chooses a free display and writes its number
    // to our end of its standard output once it accepts connections.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // -noreset: by default the server starts afresh whenever its last client
    // leaves, and a client that connects meanwhile is turned away; each of
    // the tools the tests run is such a last client, and the program under
    // test, starting beside them, was seen to be refused ("could not connect").
    m_server.start(kServer, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("cannot start Xvfb: %1").arg(m_server.errorString());
        return;
    }
    QByteArray output;
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!output.contains('\n') && !deadline.hasExpired() && m_server.state() == QProcess::Running) {
        m_server.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        output += m_server.readAllStandardOutput();
    }
    bool ok = false;
    const int number = output.trimmed().toInt(&ok);
    if (!output.contains('\n') || !ok) {
        m_error = QStringLiteral("Xvfb gave no display number (it said '%1')").arg(QString::fromLocal8Bit(output));
        return;
    }
    m_display = QStringLiteral(":%1").arg(number);
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

QString VirtualDisplay::RunTool(const QString& program, const QStringList& arguments) const
{
    QProcess tool;
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(program, QStringList{QStringLiteral("-display"), m_display} + arguments);
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

std::optional<VirtualDisplay::Window> VirtualDisplay::FindWindow(const QString& name) const
{
    const QString info = RunTool(kWindowInfo, {QStringLiteral("-name"), name});
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-fA-F]+)")).match(info);
    if (!id.hasMatch())
        return std::nullopt;
    Window window;
    window.id = id.captured(1);
    window.geometry = QRect(Number(info, QStringLiteral("Absolute upper-left X")),
                            Number(info, QStringLiteral("Absolute upper-left Y")), Number(info, QStringLiteral("Width")),
                            Number(info, QStringLiteral("Height")));
    window.viewable = info.contains(QStringLiteral("Map State: IsViewable"));
    return window;
}

QString VirtualDisplay::WindowTree() const
{
    return RunTool(kWindowInfo, {QStringLiteral("-root"), QStringLiteral("-tree")});
}

bool VirtualDisplay::IsTopLevel(const QString& id) const
{
    // Only the root's own children are listed, one a line, each led by its id.
    const QString children = RunTool(kWindowInfo, {QStringLiteral("-root"), QStringLiteral("-children")});
    const QRegularExpression line(QStringLiteral("^\\s+%1\\s").arg(QRegularExpression::escape(id)),
                                  QRegularExpression::MultilineOption);
    return line.match(children).hasMatch();
}

bool VirtualDisplay::RunInput(const QStringList& arguments) const
{
    // xdotool takes the display from the environment, not from an option.
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(kInput, arguments);
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool VirtualDisplay::Click(const QPoint& point) const
{
    return RunInput({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
}

bool VirtualDisplay::Focus(const QString& id) const
{
    return RunInput({QStringLiteral("windowfocus"), id});
}

bool VirtualDisplay::Key(const QString& keys) const
{
    return RunInput({QStringLiteral("key"), keys});
}

bool VirtualDisplay::Type(const QString& text) const
{
    return RunInput({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

QImage VirtualDisplay::Screenshot(const QString& path) const
{
    QProcess tool;
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(kImport, {QStringLiteral("-display"), m_display, QStringLiteral("-window"), QStringLiteral("root"),
                         QStringLiteral("png:-")});
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    const QImage image = QImage::fromData(tool.readAllStandardOutput(), "PNG");
    if (!path.isEmpty() && !image.isNull())
        image.save(path, "PNG");
    return image;
}
