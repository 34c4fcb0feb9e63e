/*
 * Starts the built executable as a child process and compares its exit code and both output
 * streams, mostly byte for byte. Each test has its own sandbox, whose environment goes to the
 * child, so variables must be set before the run. The tests on customers also create a database
 * and pass the location of its alias file through that environment. They then change or read the
 * table through the fixture, between and after the runs.
 */
#include "ProgramSandbox.h"

#include "platform/data/Engine.h"
#include "support/DatabaseFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

// The real executable's command line: what needs neither a display nor a
// database, the refusals, and the customers in and out through files and
// the standard streams.

namespace {

// The defaults stand for a run that gave no result: -1 matches none of the exit codes the tests
// expect, and both streams stay empty.
struct ProgramRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs the program with separate output and error streams.
ProgramRun RunProgram(const ProgramSandbox& sandbox, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(sandbox.Environment());
    process.start(QStringLiteral(CUSTOMER_TREE_EXE), arguments);
    // Closing the channel after the write gives the child end of file on standard input. Without
    // it, an import from "-" would wait for more lines until the timeout.
    process.write(input);
    process.closeWriteChannel();
    ProgramRun run;
    // Also true when the executable could not be started. After a timeout the return destroys the
    // QProcess, which kills the child; after a crash the exit code would mean nothing, so it is
    // not read.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

// No display, no alias file, no database: --help and --version still answer.
TEST(CommandLine, shouldAnswerHelpAndVersionWithoutADisplayOrADatabase)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    // Help is compared by its first words only. The version text includes the line end, so 1.2
    // would not pass for 1.20.
    const struct {
        const char* argument;
        const char* starts;
    } cases[] = {{"--help", "Usage: customer-tree"}, {"-h", "Usage: customer-tree"},
                 {"--version", "customer-tree " CUSTOMER_TREE_VERSION "\n"}, {"-v", "customer-tree " CUSTOMER_TREE_VERSION "\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);

        const ProgramRun run = RunProgram(sandbox, {QString::fromLatin1(c.argument)});

        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(run.output.startsWith(c.starts)) << run.output.toStdString();
        EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    }
    EXPECT_TRUE(sandbox.Boxes().isEmpty());
    // Looks for the folder of the default database, not the file: the program must not even have
    // created the place for it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(sandbox.DefaultDatabasePath()).path()));
}

// With a display at hand a wrong command line still opens no window.
TEST(CommandLine, shouldRefuseAnUnknownOptionByNameWithExitCodeTwoAndNoWindow)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    // The offscreen platform lets Qt create windows without a screen, so a missing display cannot
    // be what keeps the window away.
    sandbox.Set(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // "--help-me" begins with a valid option; matching by prefix would print the help and exit
    // with 0.
    for (const char* option : {"--x", "-x", "--help-me"}) {
        SCOPED_TRACE(option);

        const ProgramRun run = RunProgram(sandbox, {QString::fromLatin1(option)});

        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.output.isEmpty());
        EXPECT_EQ(run.errors, QByteArray("customer-tree: unknown option '") + option
                                  + "'\nTry 'customer-tree --help' for the options.\n");
    }
    EXPECT_TRUE(sandbox.Boxes().isEmpty());
}

TEST(CommandLine, shouldCarryCustomersThroughFilesAndTheStandardStreams)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    // The comma forces quotes in the CSV, and Beta's country is empty but not null.
    const DatabaseFixture db({{1, "Alpha, Ltd", "Paris", "France"}, {2, "Beta", "Oslo", QStringLiteral("")}});
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db.AliasesPath());
    const QString file = QDir(sandbox.Folder()).filePath(QStringLiteral("customers.csv"));

    const ProgramRun toFile = RunProgram(sandbox, {QStringLiteral("--export"), file});
    const ProgramRun toOutput = RunProgram(sandbox, {QStringLiteral("--export"), QStringLiteral("-")});
    QFile exported(file);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const QByteArray csv = exported.readAll();
    // The import needs an empty table, since a CustNo already present is refused as a duplicate.
    db.Execute("DELETE FROM CUSTOMER");
    const ProgramRun fromInput = RunProgram(sandbox, {QStringLiteral("--import"), QStringLiteral("-")}, csv);

    EXPECT_EQ(toFile.exitCode, 0) << toFile.errors.toStdString();
    EXPECT_EQ(toFile.output, "customer-tree: exported 2 customers to " + file.toLocal8Bit() + "\n");
    // A null field is written as nothing, an empty text as "". That difference lets the import
    // restore Beta's empty country.
    EXPECT_EQ(csv, QByteArray("CustNo,Company,Street,City,PostalCode,Country,Phone\r\n"
                              "1,\"Alpha, Ltd\",,Paris,,France,\r\n2,Beta,,Oslo,,\"\",\r\n"));
    // With "-" the standard output carries the CSV alone, without the summary line that an export
    // to a file prints.
    EXPECT_EQ(toOutput.output, csv);
    EXPECT_TRUE(toOutput.errors.isEmpty()) << toOutput.errors.toStdString();
    EXPECT_EQ(fromInput.exitCode, 0) << fromInput.errors.toStdString();
    EXPECT_EQ(fromInput.output, "customer-tree: imported 2 customers from standard input\n");
    EXPECT_EQ(db.Rows(), (QList<CustomerRow>{{1, "Alpha, Ltd", "Paris", "France"}, {2, "Beta", "Oslo", QStringLiteral("")}}));
}

TEST(CommandLine, shouldListRefusedLinesOnStandardErrorAndImportNothing)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    const DatabaseFixture db({{1, "Alpha", "Paris", "France"}});
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db.AliasesPath());

    const ProgramRun run = RunProgram(sandbox, {QStringLiteral("--import"), QStringLiteral("-")},
                               "CustNo,Company\n2,Beta\n1,Again\nthree,Gamma\n");

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.isEmpty());
    EXPECT_EQ(run.errors, "customer-tree: nothing imported from standard input: 2 lines refused\n"
                          "  line 3: duplicate CustNo 1 (already in the table)\n"
                          "  line 4: CustNo 'three' is not a whole number\n");
    EXPECT_EQ(db.Rows().size(), 1);
}

} // namespace
