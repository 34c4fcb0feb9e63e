// Test main for the suites of the layers below the GUI (core, data, the tree
// model): Qt's event loop without widgets, so that these suites show the
// layers work, and link, with nothing of the GUI.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
