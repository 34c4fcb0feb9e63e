#pragma once

#include "ProgramSandbox.h"
#include "VirtualDisplay.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// The real program on a display of the test's own, and what the tests know
// of its window.

// Where the window stands and, relative to the window (no frame without a
// window manager), where its controls are.
inline const QRect kFormBounds(231, 135, 528, 355);
inline const QRect kTreeView(3, 3, 167, 255);
inline const QRect kCustNoText(240, 23, 54, 18);   // inside DBEdit1's frame
inline const QRect kNavigator(237, 130, 130, 20);  // five buttons of equal width
inline const QRect kCompanyEdit(237, 42, 173, 24);  // DBEdit2

// Insert, Delete, Edit, Post, Cancel: the inside of button index, without its frame.
enum NavigatorButtonIndex { kInsert, kDelete, kEdit, kPost, kCancel };
QRect NavigatorButton(int index);

using Pixel = std::function<bool(QRgb)>;
int CountPixels(const QImage& image, const QRect& area, const Pixel& wanted);
QRect BoundsOf(const QImage& image, const QRect& area, const Pixel& wanted);
bool Saturated(QRgb pixel);
bool Dark(QRgb pixel);
// The selection's colour, focused or not.
bool Highlight(QRgb pixel);

// A file for a failure's evidence (screenshots), kept beside the test executable.
QString ArtefactPath(const QString& name);

// Runs the real program until the test ends, then terminates it. What it
// prints goes to a file: a pipe nobody reads while the test waits could fill
// and stop the program.
class RunningProgram {
public:
    RunningProgram(const QProcessEnvironment& environment, const QString& outputFile,
                   const QString& program = QStringLiteral(CUSTOMER_TREE_EXE));
    ~RunningProgram() { Terminate(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Whether it runs still; asks the system, with no event loop to tell.
    bool IsRunning();
    // Ends it as a session's end would (SIGTERM); true when it was still running.
    bool Terminate();
    // What the system says the process is doing (for failure reports): its
    // scheduler state, the kernel function it waits in, and its threads'
    // stacks where gdb is installed.
    std::string Condition() const;
    std::string Output() const;

private:
    QProcess m_process;
    QString m_outputFile;
};

// A test of the real program under a real X server. The test prepares the
// sandbox (a database, variables), then StartProgram.
class ProgramOnADisplay : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 30000;

    // Skips the test when the X server or its tools are not installed.
    void SetUp() override;

    // Starts the program in the sandbox's environment and waits until the X
    // server shows its window.
    void StartProgram();

    // The window as the screen shows it once painted with a company selected
    // (a highlighted row in the tree, a CustNo in DBEdit1), saved under name.
    QImage PaintedWindow(const QString& name);
    // The window as the screen shows it now, saved under name.
    QImage WindowNow(const QString& name);

    // A point of the window, on the screen.
    QPoint OnScreen(const QPoint& point) const { return window.geometry.topLeft() + point; }

    // Waits until check holds; false when it never did.
    static bool Eventually(const std::function<bool()>& check, int timeoutMs = kWaitMs);

    ProgramSandbox sandbox;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<RunningProgram> program;  // ends before its display does
    VirtualDisplay::Window window;
};
