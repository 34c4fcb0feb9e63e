#include "ProgramSandbox.h"
#include "VirtualDisplay.h"

#include <QApplication>
#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QProcess>
#include <QSet>
#include <QStyle>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

// The real program on the demo database under a real X server: the window
// it opens, read back from the server and from a screenshot of the screen.

namespace {

constexpr int kWaitMs = 30000;
const QRect kFormBounds(231, 135, 528, 355);
// Controls, relative to the window (no frame without a window manager).
const QRect kTreeView(3, 3, 167, 255);
const QRect kCustNoText(240, 23, 54, 18);   // inside DBEdit1's frame
const QRect kNavigator(237, 130, 130, 20);  // five buttons of equal width

using Pixel = std::function<bool(QRgb)>;

int CountPixels(const QImage& image, const QRect& area, const Pixel& wanted)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += wanted(image.pixel(x, y)) ? 1 : 0;
    return count;
}

QRect BoundsOf(const QImage& image, const QRect& area, const Pixel& wanted)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (wanted(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

bool Saturated(QRgb pixel)
{
    const QColor colour(pixel);
    return colour.hsvSaturation() > 100 && colour.value() > 60;
}

bool Dark(QRgb pixel)
{
    return QColor(pixel).lightness() < 100;
}

QRect NavigatorButton(int index)
{
    const int width = kNavigator.width() / 5;
    return QRect(kNavigator.left() + index * width + 3, kNavigator.top() + 3, width - 6, kNavigator.height() - 6);
}

// Runs the real program until the test ends, then terminates it. What it
// prints goes to a file: a pipe nobody reads while the test waits could fill
// and stop the program.
class RunningProgram {
public:
    RunningProgram(const QProcessEnvironment& environment, const QString& outputFile)
        : m_outputFile(outputFile)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(outputFile);
        m_process.setStandardErrorFile(outputFile, QIODevice::Append);
        m_process.start(QStringLiteral(CUSTOMER_TREE_EXE), QStringList{});
        m_process.waitForStarted();
    }
    ~RunningProgram() { Terminate(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool IsRunning() const { return m_process.state() == QProcess::Running; }
    // Ends it as a session's end would (SIGTERM); true when it was still running.
    bool Terminate()
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        return true;
    }
    std::string Output() const
    {
        QFile file(m_outputFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    QProcess m_process;
    QString m_outputFile;
};

QString ArtefactPath(const QString& name)
{
    QDir folder(QCoreApplication::applicationDirPath());
    folder.mkpath(QStringLiteral("e2e-artifacts"));
    return folder.filePath(QStringLiteral("e2e-artifacts/") + name);
}

} // namespace

TEST(MainWindowOnARealDisplay, shouldOpenAt231x135WithTheFirstCompanySelectedAndShowNoBox)
{
    QString missing;
    if (!VirtualDisplay::Available(&missing))
        GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/install-deps installs it)";

    // Given the demo database where the alias DBDEMOS finds it by default
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    const ProgramSandbox::Result written = sandbox.Run(QStringLiteral(DEMO_DB_EXE));
    ASSERT_EQ(written.exitCode, 0) << written.output.toStdString();
    ASSERT_TRUE(QFileInfo::exists(sandbox.DefaultDatabasePath())) << written.output.toStdString();
    VirtualDisplay display;
    ASSERT_TRUE(display.IsRunning()) << display.Error().toStdString();
    sandbox.Set(QStringLiteral("DISPLAY"), display.Display());

    // When the program starts
    RunningProgram program(sandbox.Environment(), QDir(sandbox.Folder()).filePath(QStringLiteral("output.txt")));
    std::optional<VirtualDisplay::Window> window;
    for (const QDeadlineTimer deadline(kWaitMs); !deadline.hasExpired(); QThread::msleep(100)) {
        ASSERT_TRUE(program.IsRunning()) << "the program ended: " << program.Output();
        window = display.FindWindow(QStringLiteral("Form1"));
        if (window && window->viewable)
            break;
    }

    // Then its one top-level window shows at the stored place and size
    if (!window || !window->viewable) {
        const QString windows = display.WindowTree();
        program.Terminate();
        FAIL() << "no window Form1 appeared; the display holds:\n"
               << windows.toStdString() << "the program said:\n" << program.Output();
    }
    EXPECT_EQ(window->geometry, kFormBounds);
    EXPECT_TRUE(display.IsTopLevel(window->id));

    // and, once painted, the tree highlights a company (the third row:
    // country, city, company) and the editor shows its record
    const QPalette palette = QApplication::style()->standardPalette();
    const QSet<QRgb> highlights{palette.color(QPalette::Active, QPalette::Highlight).rgb(),
                                palette.color(QPalette::Inactive, QPalette::Highlight).rgb()};
    const Pixel highlight = [&](QRgb pixel) { return highlights.contains(pixel | 0xff000000u); };
    const QString artefact = ArtefactPath(QStringLiteral("Form1-screen.png"));
    QImage form;
    for (const QDeadlineTimer deadline(kWaitMs); !deadline.hasExpired(); QThread::msleep(200)) {
        const QImage screen = display.Screenshot(artefact);
        ASSERT_FALSE(screen.isNull()) << "no screenshot";
        form = screen.copy(kFormBounds);
        if (CountPixels(form, kTreeView, highlight) > 200 && CountPixels(form, kCustNoText, Dark) > 10)
            break;
    }
    ASSERT_EQ(form.size(), kFormBounds.size());
    const QString windowArtefact = ArtefactPath(QStringLiteral("Form1.png"));
    form.save(windowArtefact, "PNG");
    std::cout << "screenshots: " << artefact.toStdString() << ", " << windowArtefact.toStdString() << std::endl;

    QSet<QRgb> colours;
    for (int y = 0; y < form.height(); y += 3)
        for (int x = 0; x < form.width(); x += 3)
            colours << form.pixel(x, y);
    EXPECT_GT(colours.size(), 8) << "the window is (nearly) one colour";

    const QRect band = BoundsOf(form, kTreeView, highlight);
    ASSERT_TRUE(band.isValid()) << "no selection highlight in the tree";
    EXPECT_GE(band.width(), kTreeView.width() / 2) << "the highlight is no row";
    EXPECT_GE(band.top() - kTreeView.top(), band.height() * 3 / 2) << "the selected row is not the third";
    EXPECT_GT(CountPixels(form, kCustNoText, Dark), 10) << "DBEdit1 shows no CustNo";

    // Insert, Delete and Edit are enabled (coloured icons), Post and Cancel not.
    for (int button = 0; button < 5; ++button) {
        const bool enabled = CountPixels(form, NavigatorButton(button), Saturated) > 5;
        EXPECT_EQ(enabled, button < 3) << "navigator button " << button;
    }

    // Finally it is still running (nothing crashed while it was looked at) and
    // never showed a message box.
    EXPECT_TRUE(program.Terminate()) << program.Output();
    EXPECT_TRUE(sandbox.Boxes().isEmpty()) << sandbox.Boxes().front().text.toStdString();
}
