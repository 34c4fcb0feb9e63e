#include "ProgramSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

// Qt's standard options on the real program's command line: taken by the Qt
// application, never refused as the program's own.

namespace {

class QtOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.IsValid());
        // No display of any kind: only the options can give the program one.
        sandbox.Unset(QStringLiteral("QT_QPA_PLATFORM"));
        sandbox.Unset(QStringLiteral("DISPLAY"));
        sandbox.Unset(QStringLiteral("WAYLAND_DISPLAY"));
    }

    ProgramSandbox sandbox;
};

TEST_F(QtOptionsTest, shouldOpenTheWindowOnThePlatformAndStyleTheOptionsName)
{
    const ProgramSandbox::Result written = sandbox.Run(QStringLiteral(DEMO_DB_EXE));
    ASSERT_EQ(written.exitCode, 0) << written.output.toStdString();
    const QString styleSheet = QDir(sandbox.Folder()).filePath(QStringLiteral("dark.qss"));
    {
        QFile file(styleSheet);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("QTreeView { background: #202020; color: #e0e0e0; }\n");
    }
    sandbox.Set(QStringLiteral("CUSTOMER_TREE_EXIT_WHEN_READY"), QStringLiteral("1"));
    const QStringList lines[] = {
        {"-platform", "offscreen", "-style", "Fusion", "-reverse", "-qwindowtitle", "Customers", "-stylesheet", styleSheet},
        {"--platform", "offscreen", "--style=Fusion", "-widgetcount"},
    };
    for (const QStringList& arguments : lines) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());

        const ProgramSandbox::Result run = sandbox.Run(QStringLiteral(CUSTOMER_TREE_EXE), arguments);

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("ready-ms="))) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(QStringLiteral("unknown option"))) << run.output.toStdString();
    }
    EXPECT_TRUE(sandbox.Boxes().isEmpty());
}

TEST_F(QtOptionsTest, shouldStillAnswerVersionAndRefuseItsOwnMistakesWithoutADisplay)
{
    const ProgramSandbox::Result version =
        sandbox.Run(QStringLiteral(CUSTOMER_TREE_EXE), {"-style", "Fusion", "-reverse", "--version"});
    const ProgramSandbox::Result wrong = sandbox.Run(QStringLiteral(CUSTOMER_TREE_EXE), {"-style", "Fusion", "--exprt"});

    EXPECT_EQ(version.exitCode, 0) << version.output.toStdString();
    EXPECT_EQ(version.output, QStringLiteral("customer-tree " CUSTOMER_TREE_VERSION "\n"));
    EXPECT_EQ(wrong.exitCode, 2) << wrong.output.toStdString();
    EXPECT_TRUE(wrong.output.startsWith(QStringLiteral("customer-tree: unknown option '--exprt'"))) << wrong.output.toStdString();
    EXPECT_TRUE(sandbox.Boxes().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sandbox.DefaultDatabasePath()).path()));
}

} // namespace
