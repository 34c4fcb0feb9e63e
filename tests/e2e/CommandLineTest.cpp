#include "ProgramSandbox.h"

#include "platform/data/Engine.h"
#include "support/DatabaseFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

struct MeasuredRun {
    int exitCode = -1;
    QByteArray output;  // standard output and error together
    long peakKib = 0;   // the child's largest resident set
};

// Runs the program with its arguments as the very bytes given (QProcess
// would convert them from QStrings) and reports its peak memory, which only
// wait4 tells for one child. Outside the sanitizers the child gets 4 GiB of
// address space at most: a program that reads without bound then fails
// instead of taking the machine's memory.
MeasuredRun RunMeasured(const ProgramSandbox& sandbox, const QList<QByteArray>& arguments)
{
    QList<QByteArray> environment;
    const QProcessEnvironment variables = sandbox.Environment();
    for (const QString& name : variables.keys())
        environment << (name + QLatin1Char('=') + variables.value(name)).toLocal8Bit();
    std::vector<char*> argv{const_cast<char*>(CUSTOMER_TREE_EXE)};
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const QByteArray& variable : environment)
        envp.push_back(const_cast<char*>(variable.constData()));
    envp.push_back(nullptr);
    int pipeEnds[2];
    MeasuredRun run;
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{4ull << 30, 4ull << 30};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        ::dup2(pipeEnds[1], 1);
        ::dup2(pipeEnds[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char chunk[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        run.output.append(chunk, got);
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage {};
    if (::wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.peakKib = usage.ru_maxrss;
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
    const DatabaseFixture db({{1, "Alpha, Ltd", "Paris", "France"}, {2, "Beta", "Oslo", QStringLiteral("")}});
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db.AliasesPath());
    const QString file = QDir(sandbox.Folder()).filePath(QStringLiteral("customers.csv"));

    const ProgramRun toFile = RunProgram(sandbox, {QStringLiteral("--export"), file});
    const ProgramRun toOutput = RunProgram(sandbox, {QStringLiteral("--export"), QStringLiteral("-")});
    // Standard output by its other name: the data alone, as for "-".
    const ProgramRun toNamedOutput = RunProgram(sandbox, {QStringLiteral("--export"), QStringLiteral("/dev/stdout")});
    QFile exported(file);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const QByteArray csv = exported.readAll();
    db.Execute("DELETE FROM CUSTOMER");
    const ProgramRun fromInput = RunProgram(sandbox, {QStringLiteral("--import"), QStringLiteral("-")}, csv);

    EXPECT_EQ(toFile.exitCode, 0) << toFile.errors.toStdString();
    EXPECT_EQ(toFile.output, "customer-tree: exported 2 customers to " + file.toLocal8Bit() + "\n");
    EXPECT_EQ(csv, QByteArray("CustNo,Company,Street,City,PostalCode,Country,Phone\r\n"
                              "1,\"Alpha, Ltd\",,Paris,,France,\r\n2,Beta,,Oslo,,\"\",\r\n"));
    EXPECT_EQ(toOutput.output, csv);
    EXPECT_TRUE(toOutput.errors.isEmpty()) << toOutput.errors.toStdString();
    EXPECT_EQ(toNamedOutput.output, csv) << toNamedOutput.errors.toStdString();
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
                          "  record 3 (line 3): duplicate CustNo 1 (already in the table)\n"
                          "  record 4 (line 4): CustNo 'three' is not a whole number\n");
    EXPECT_EQ(db.Rows().size(), 1);
}

// A file name is the bytes given: one that is not UTF-8 names that file,
// not its nearest UTF-8 spelling, and is shown with the odd byte escaped.
TEST(CommandLine, shouldUseAFileNameByteForByte)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    const DatabaseFixture db({{1, "Alpha", "Paris", "France"}});
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db.AliasesPath());
    const QByteArray folder = QFile::encodeName(sandbox.Folder());
    const QByteArray file = folder + "/name\xff.csv";

    const MeasuredRun exported = RunMeasured(sandbox, {"--export", file});
    db.Execute("DELETE FROM CUSTOMER");
    const MeasuredRun imported = RunMeasured(sandbox, {"--import", file});

    EXPECT_EQ(exported.exitCode, 0) << exported.output.toStdString();
    EXPECT_EQ(exported.output, "customer-tree: exported 1 customers to " + folder + "/name\\xff.csv\n");
    struct stat status {};
    EXPECT_EQ(::stat(file.constData(), &status), 0);
    EXPECT_NE(::stat((folder + "/name\xEF\xBF\xBD.csv").constData(), &status), 0);
    EXPECT_EQ(imported.exitCode, 0) << imported.output.toStdString();
    EXPECT_EQ(db.Rows(), (QList<CustomerRow>{{1, "Alpha", "Paris", "France"}}));
}

// Input without end, or a line of 2 GB, is refused at its first line within
// a bounded memory: far below what the input would take.
TEST(CommandLine, shouldRefuseEndlessInputWithinBoundedMemory)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    const DatabaseFixture db({{1, "Alpha", "Paris", "France"}});
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db.AliasesPath());
    const QByteArray folder = QFile::encodeName(sandbox.Folder());
    const QByteArray small = folder + "/small.csv";
    QFile smallFile(QFile::decodeName(small));
    ASSERT_TRUE(smallFile.open(QIODevice::WriteOnly));
    smallFile.write("CustNo,Company\n2,Beta\n");
    smallFile.close();
    const MeasuredRun usual = RunMeasured(sandbox, {"--import", small});
    ASSERT_EQ(usual.exitCode, 0) << usual.output.toStdString();

    // A header of 2 GB without a line end, written by a child of its own
    // into a FIFO: nothing of it is kept on disk. The writer ends when the
    // program closes its end.
    const QByteArray fifo = folder + "/long-header.csv";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QProcess writer;
    writer.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"),
                                             QStringLiteral("yes CustNo | tr -d '\\n' | head -c 2147483648 > \"$0\""),
                                             QFile::decodeName(fifo)});
    ASSERT_TRUE(writer.waitForStarted());
    const struct {
        QByteArray file;
        QList<QByteArray> encoding;
        const char* says;
    } cases[] = {
        {"/dev/zero", {}, "customer-tree: Record 1 (line 1), the header: a NUL character"},
        {"/dev/urandom", {}, "customer-tree: "},
        {fifo, {}, "customer-tree: Record 1 (line 1), the header: longer than "},
        // Converted as a stream, the text is bounded the same.
        {"/dev/zero", {"--encoding", "utf-16"}, "customer-tree: Record 1 (line 1), the header: a NUL character"},
        {"/dev/zero", {"--encoding", "windows-1252"}, "customer-tree: Record 1 (line 1), the header: a NUL character"},
        {"/dev/urandom", {"--encoding", "shift_jis"}, "customer-tree: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + " " + c.encoding.join(' ').toStdString());

        const MeasuredRun run = RunMeasured(sandbox, QList<QByteArray>{"--import", c.file} + c.encoding);

        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        EXPECT_TRUE(run.output.startsWith(c.says)) << run.output.left(500).toStdString();
        EXPECT_LT(run.peakKib, usual.peakKib + 100 * 1024) << "usual: " << usual.peakKib << " KiB";
    }
    writer.kill();
    writer.waitForFinished();
    EXPECT_EQ(db.Rows().size(), 2);
}

// A sheet saved as plain CSV on a western desktop: refused with what it
// looks like and the option that reads it, which then does; out again in
// the same encoding, or in UTF-8 with the byte order mark a spreadsheet
// looks for. A name no converter has is a wrong command line.
TEST(CommandLine, shouldRoundTripASpreadsheetsWindows1252File)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    const DatabaseFixture db;
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db.AliasesPath());
    const QDir folder(sandbox.Folder());
    const QByteArray sheet = "CustNo,Company,City,Country\r\n"
                             "1,Panader\xED" "a La Espiga,Bogot\xE1,Colombia\r\n"
                             "2,\"Caf\xE9 do Pesco\xE7o\r\nFiliale\",S\xE3o Paulo,Brasil\r\n"
                             "3,O\x92Higgins Ferreter\xED" "a,Valpara\xED" "so,Chile\r\n";
    const QString file = folder.filePath(QStringLiteral("sheet.csv"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(sheet);
    }

    const ProgramRun refused = RunProgram(sandbox, {QStringLiteral("--import"), file});
    const ProgramRun imported =
        RunProgram(sandbox, {QStringLiteral("--import"), file, QStringLiteral("--encoding"), QStringLiteral("windows-1252")});
    const QString back = folder.filePath(QStringLiteral("back.csv"));
    const ProgramRun exported =
        RunProgram(sandbox, {QStringLiteral("--export"), back, QStringLiteral("--encoding=windows-1252")});
    const ProgramRun marked = RunProgram(sandbox, {QStringLiteral("--export"), QStringLiteral("-"), QStringLiteral("--bom")});
    const QString never = folder.filePath(QStringLiteral("never.csv"));
    const ProgramRun unknown = RunProgram(sandbox, {QStringLiteral("--export"), never, QStringLiteral("--encoding"), QStringLiteral("latin-99")});

    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.errors, "customer-tree: nothing imported from " + file.toUtf8() + ": 3 lines refused\n"
                              "  record 2 (line 2): Company is not valid UTF-8\n"
                              "  record 3 (line 3): Company is not valid UTF-8\n"
                              "  record 4 (line 5): Company is not valid UTF-8\n"
                              "The file is not UTF-8: it looks like Windows-1252; save it as UTF-8, or import it with "
                              "--encoding windows-1252\n");
    EXPECT_EQ(imported.exitCode, 0) << imported.errors.toStdString();
    EXPECT_EQ(db.Rows(), (QList<CustomerRow>{{1, "Panadería La Espiga", "Bogotá", "Colombia"},
                                             {2, "Café do Pescoço\r\nFiliale", "São Paulo", "Brasil"},
                                             {3, "O’Higgins Ferretería", "Valparaíso", "Chile"}}));
    EXPECT_EQ(exported.exitCode, 0) << exported.errors.toStdString();
    QFile backFile(back);
    ASSERT_TRUE(backFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(backFile.readAll(), "CustNo,Company,Street,City,PostalCode,Country,Phone\r\n"
                                  "1,Panader\xED" "a La Espiga,,Bogot\xE1,,Colombia,\r\n"
                                  "2,\"Caf\xE9 do Pesco\xE7o\r\nFiliale\",,S\xE3o Paulo,,Brasil,\r\n"
                                  "3,O\x92Higgins Ferreter\xED" "a,,Valpara\xED" "so,,Chile,\r\n");
    EXPECT_EQ(marked.exitCode, 0) << marked.errors.toStdString();
    EXPECT_TRUE(marked.output.startsWith("\xEF\xBB\xBF" "CustNo,Company,Street,City,PostalCode,Country,Phone\r\n"
                                         "1,Panader\xC3\xAD" "a La Espiga,"))
        << marked.output.toStdString();
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.errors.startsWith("customer-tree: unknown encoding 'latin-99' for --encoding")) << unknown.errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(never));
}

} // namespace
