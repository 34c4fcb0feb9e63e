#include "ProgramOnDisplay.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QThread>
#include <iostream>
#include <optional>

// Index runs from 0 to 4, from the left. The division drops the remainder: a navigator 103 wide
// gives buttons of 20, and index 2 starts at left + 43 with an inner width of 14. The inset of 3
// leaves out the button's edges.
QRect NavigatorButton(int index)
{
    const int width = kNavigator.width() / 5;
    return QRect(kNavigator.left() + index * width + 3, kNavigator.top() + 3, width - 6, kNavigator.height() - 6);
}

// The area must lie inside the image, as QImage::pixel() is undefined outside it. QRect's bottom()
// and right() are the last row and column, hence <=.
int CountPixels(const QImage& image, const QRect& area, const Pixel& wanted)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += wanted(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// Uniting with a null rectangle gives the other one, so the first match sets the bounds. Matches
// at (4,2) and (9,5) give a 6 by 4 rectangle at (4,2); no match leaves it invalid, with width 0.
QRect BoundsOf(const QImage& image, const QRect& area, const Pixel& wanted)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (wanted(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Greys have saturation 0. The lower limit on value drops near-black pixels, which can be fully
// saturated: (20,0,0) has saturation 255 but value 20.
bool Saturated(QRgb pixel)
{
    const QColor colour(pixel);
    return colour.hsvSaturation() > 100 && colour.value() > 60;
}

bool Dark(QRgb pixel)
{
    return QColor(pixel).lightness() < 100;
}

// Compares with the style of the test's own process, so the program must draw with the same
// highlight colours. Both colour groups count because the window may lack the focus. QColor::rgb()
// has alpha 255, so the pixel's alpha is set to that first.
bool Highlight(QRgb pixel)
{
    const QPalette palette = QApplication::style()->standardPalette();
    return (pixel | 0xff000000u) == palette.color(QPalette::Active, QPalette::Highlight).rgb()
        || (pixel | 0xff000000u) == palette.color(QPalette::Inactive, QPalette::Highlight).rgb();
}

QString ArtefactPath(const QString& name)
{
    QDir folder(QCoreApplication::applicationDirPath());
    folder.mkpath(QStringLiteral("e2e-artifacts"));
    return folder.filePath(QStringLiteral("e2e-artifacts/") + name);
}

RunningProgram::RunningProgram(const QProcessEnvironment& environment, const QString& outputFile,
                               const QString& program)
    : m_outputFile(outputFile)
{
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(outputFile);
    m_process.setStandardErrorFile(outputFile, QIODevice::Append);
    m_process.start(program, QStringList{});
    m_process.waitForStarted();
}

bool RunningProgram::IsRunning()
{
    // Without an event loop QProcess does not notice that the child has ended; a wait of 0 ms
    // brings state() up to date without blocking.
    if (m_process.state() == QProcess::Running)
        m_process.waitForFinished(0);
    return m_process.state() == QProcess::Running;
}

bool RunningProgram::Terminate()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    // Asks the process to end and kills it after 5 seconds. The result is true in both cases.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    return true;
}

// Collects what Linux tells about the live process, so it must be called before the process is
// stopped. Sources that cannot be read are left out.
std::string RunningProgram::Condition() const
{
    const qint64 pid = m_process.processId();
    if (pid <= 0)
        return "not running\n";
    std::string condition;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("State:") || line.startsWith("Threads:"))
                condition += line.toStdString() + "\n";
        }
    }
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    if (wchan.open(QIODevice::ReadOnly))
        condition += "waits in: " + wchan.readAll().toStdString() + "\n";
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (!gdb.isEmpty()) {
        QProcess debugger;
        debugger.setProcessChannelMode(QProcess::MergedChannels);
        // gdb halts the program while attached and lets it go when the batch ends. With merged
        // channels its own error messages land in the report too.
        debugger.start(gdb, {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                             QStringLiteral("-ex"), QStringLiteral("thread apply all bt 20")});
        if (debugger.waitForFinished(30000))
            condition += debugger.readAll().toStdString();
        else
            debugger.kill();
    }
    return condition;
}

std::string RunningProgram::Output() const
{
    QFile file(m_outputFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The skip returns from this function only; a derived SetUp() must check IsSkipped() before it
// goes on.
void ProgramOnADisplay::SetUp()
{
    QString missing;
    if (!VirtualDisplay::Available(&missing))
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/install-deps installs it)";
}

// The assertions return from this function only, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE.
void ProgramOnADisplay::StartProgram()
{
    ASSERT_TRUE(sandbox.IsValid());
    // A start that never reaches the X server is retried once, on a new
    // server, and reported with the first attempt's state: seen rarely on
    // a loaded machine, before any code of the program's own had run (the
    // server showed not even Qt's own helper windows). A program that ends
    // without a window is not waited for.
    std::string attempts;
    std::optional<VirtualDisplay::Window> found;
    for (int attempt = 1; attempt <= 2 && !found; ++attempt) {
        display = std::make_unique<VirtualDisplay>();
        ASSERT_TRUE(display->IsRunning()) << display->Error().toStdString();
        // Must come before the sandbox's environment is handed to the new process. Each attempt
        // writes its own output file, so the second does not overwrite the first.
        sandbox.Set(QStringLiteral("DISPLAY"), display->Display());
        program = std::make_unique<RunningProgram>(
            sandbox.Environment(), QDir(sandbox.Folder()).filePath(QStringLiteral("output-%1.txt").arg(attempt)));
        for (const QDeadlineTimer deadline(kWaitMs); !deadline.hasExpired() && program->IsRunning();
             QThread::msleep(100)) {
            found = display->FindWindow(QStringLiteral("Form1"));
            if (found && found->viewable)
                break;
        }
        if (found && found->viewable)
            break;
        // A window that exists but is not viewable would otherwise end the loop and pass the check
        // after it as a success.
        found.reset();
        const QString windows = display->WindowTree();
        attempts += "attempt " + std::to_string(attempt) + ": no window Form1 appeared"
            + (program->IsRunning() ? "" : " and the program ended") + "; the display holds:\n"
            + windows.toStdString() + "the program is:\n" + program->Condition() + "and said:\n"
            + program->Output() + "\n";
        std::cout << attempts << std::flush;
        // The first count in the listing decides: "3 children" ends the attempts, "0 children"
        // allows the second.
        const QRegularExpressionMatch rootChildren = QRegularExpression(QStringLiteral("(\\d+) child")).match(windows);
        if (rootChildren.hasMatch() && rootChildren.captured(1) != QStringLiteral("0"))
            break;  // the program reached the server, yet shows no window: no second chance
        // The program goes before its display, so that it does not lose the server while running.
        program.reset();
        display.reset();
    }
    if (!found)
        FAIL() << attempts;
    window = *found;
}

// Takes screenshots until the tree shows a highlight and the CustNo field dark text. At the
// deadline it returns the last picture, perhaps unfinished, or a null image if no screenshot
// succeeded, so callers check the size.
QImage ProgramOnADisplay::PaintedWindow(const QString& name)
{
    const QString artefact = ArtefactPath(name + QStringLiteral("-screen.png"));
    QImage form;
    for (const QDeadlineTimer deadline(kWaitMs); !deadline.hasExpired(); QThread::msleep(200)) {
        const QImage screen = display->Screenshot(artefact);
        if (screen.isNull())
            continue;
        form = screen.copy(window.geometry);
        if (CountPixels(form, kTreeView, Highlight) > 200 && CountPixels(form, kCustNoText, Dark) > 10)
            break;
    }
    const QString windowArtefact = ArtefactPath(name + QStringLiteral(".png"));
    form.save(windowArtefact, "PNG");
    std::cout << "screenshots: " << artefact.toStdString() << ", " << windowArtefact.toStdString() << std::endl;
    return form;
}

// Takes one picture without waiting for any content; null if the screenshot fails. Reusing a name
// overwrites the earlier file.
QImage ProgramOnADisplay::WindowNow(const QString& name)
{
    const QImage screen = display->Screenshot();
    if (screen.isNull())
        return {};
    const QImage form = screen.copy(window.geometry);
    form.save(ArtefactPath(name + QStringLiteral(".png")), "PNG");
    return form;
}

bool ProgramOnADisplay::Eventually(const std::function<bool()>& check, int timeoutMs)
{
    for (const QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(100)) {
        if (check())
            return true;
    }
    // A last check catches a condition that came true during the final sleep, and makes a timeout
    // of 0 check exactly once.
    return check();
}
