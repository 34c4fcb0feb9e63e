// Test main for suites that need Qt's event loop and widgets: one application
// for the whole run (tests are started with QT_QPA_PLATFORM=offscreen), with
// the program's safety net, application object and wait hook (a statement
// that keeps the program waiting repaints the window), and message boxes in
// test mode so that no box ever waits for a user.
#include "platform/gui/BusyWait.h"
#include "platform/gui/MessageDialog.h"
#include "platform/gui/TApplication.h"
#include "platform/gui/TQtApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Headless unless told otherwise, so that listing the tests (ctest's
    // discovery runs without the tests' environment) works without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TQtApplication app(argc, argv);
    TApplication application;
    BusyWait::Install();
    MessageDialog::SetTestMode(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
