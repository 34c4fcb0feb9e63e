#include "app/CommandLine.h"
#include "app/CustomerPath.h"
#include "app/CustomerExport.h"
#include "app/CustomerImport.h"
#include "app/FirstStart.h"
#include "app/QtOptions.h"
#include "app/Unit1.h"
#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/FindIndexQuery.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "platform/gui/BusyWait.h"
#include "platform/gui/PasswordDialog.h"
#include "platform/gui/TApplication.h"
#include "platform/gui/TQtApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Qt ends the process with a terse fatal error when the window system cannot
// be reached; say what is wrong and how to get a display instead.
bool DisplayAvailable(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!QtOptions::Value(arguments, QStringLiteral("display")).isEmpty())
        return true;
    QByteArray platform = QtOptions::Value(arguments, QStringLiteral("platform")).toLocal8Bit();
    if (platform.isEmpty())
        platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;  // offscreen, vnc, ...: the platform was chosen on purpose
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

// With CUSTOMER_TREE_EXIT_WHEN_READY set, the program reports on standard
// error when its window was first painted and when its tree was ready, in
// milliseconds since start, and ends as soon as both have happened: how the
// benchmarks time a whole start-up from outside.
class ReadyReporter : public QObject {
public:
    ReadyReporter(TForm1* form, const QElapsedTimer& clock)
        : m_clock(clock)
    {
        form->installEventFilter(this);
        if (form->IsBuilding())
            connect(form, &TForm1::TreeReady, this, [this] { Reached(m_readyMs); });
        else
            m_readyMs = m_clock.elapsed();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_shownMs < 0)
            Reached(m_shownMs);
        return false;
    }

private:
    void Reached(qint64& moment)
    {
        moment = m_clock.elapsed();
        if (m_shownMs < 0 || m_readyMs < 0 || m_reported)
            return;
        m_reported = true;
        std::fprintf(stderr, "customer-tree: shown-ms=%lld ready-ms=%lld\n", m_shownMs, m_readyMs);
        std::fflush(stderr);
        // Tearing a large tree down is no part of opening it.
        std::_Exit(EXIT_SUCCESS);
    }

    const QElapsedTimer& m_clock;
    qint64 m_shownMs = -1;
    qint64 m_readyMs = -1;
    bool m_reported = false;
};

// With CUSTOMER_TREE_TREE_LOG=<file> set, the program keeps the file holding
// its whole tree as one line, for tests and diagnostics that watch the real
// program from outside: every node, expanded or not, in caption order,
// children in braces after their parent ("France{Paris{Alpha,Beta}},Spain"),
// as the tests print a tree (tests/support/TreeString.h). It is written once
// the tree is ready and again shortly after the tree changed; changes that
// come close together are written once. The file is replaced whole, so a
// reader never sees half a tree. Walking the whole tree sorts the levels of
// companies nobody has opened yet, a cost only this diagnostic pays.
class TreeLogger : public QObject {
public:
    TreeLogger(TForm1* form, QString path)
        : m_tree(form->TreeView1->Items())
        , m_path(std::move(path))
    {
        // Often enough to follow a burst, seldom enough not to walk a large
        // tree after every node.
        m_write.setSingleShot(true);
        m_write.setInterval(50);
        connect(&m_write, &QTimer::timeout, this, &TreeLogger::Write);
        if (form->IsBuilding())
            connect(form, &TForm1::TreeReady, this, &TreeLogger::Follow);
        else
            Follow();
    }

private:
    void Follow()
    {
        if (m_following)
            return;
        m_following = true;
        const auto changed = [this] {
            if (!m_write.isActive())
                m_write.start();
        };
        connect(m_tree, &QAbstractItemModel::rowsInserted, this, changed);
        connect(m_tree, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(m_tree, &QAbstractItemModel::rowsMoved, this, changed);
        connect(m_tree, &QAbstractItemModel::dataChanged, this, changed);
        connect(m_tree, &QAbstractItemModel::layoutChanged, this, changed);
        connect(m_tree, &QAbstractItemModel::modelReset, this, changed);
        changed();
    }

    void Write()
    {
        const QString line = TreeLine(*m_tree) + QLatin1Char('\n');
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(line.toUtf8()) < 0 || !file.commit())
            std::fprintf(stderr, "customer-tree: cannot write the tree to %s: %s\n", m_path.toLocal8Bit().constData(),
                         file.errorString().toLocal8Bit().constData());
    }

    TTreeNodes* m_tree;
    QString m_path;
    QTimer m_write;
    bool m_following = false;
};

} // namespace

// The table every command works on: the window's.
const QString kAlias = QStringLiteral("DBDEMOS");
const QString kTable = QStringLiteral("CUSTOMER.DB");

// Whether a path names the very file standard output is.
static bool IsStandardOutput(const QString& path)
{
    struct stat named {};
    struct stat output {};
    return ::stat(FileName::ToBytes(path).constData(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0
        && named.st_dev == output.st_dev && named.st_ino == output.st_ino;
}

// The commands that do their work and end, without a window: with the
// program's name, so that the alias file and data folder are the window's.
int RunWithoutWindow(int argc, char** argv, const CommandLine& commandLine)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("customer-tree"));
    QCoreApplication::setOrganizationName(QString());
    try {
        switch (commandLine.GetAction()) {
        case CommandLine::Action::InstallChangeLog: {
            // An administrator's explicit step: the program never changes a
            // database's schema by itself.
            const QString done = ChangeLog::Install(kAlias, kTable, commandLine.KeepDays());
            std::fprintf(stdout, "customer-tree: %s\n", done.toLocal8Bit().constData());
            return EXIT_SUCCESS;
        }
        case CommandLine::Action::InstallFindIndex: {
            const QString done = FindIndexQuery::Install(kAlias, kTable, CustomerPath::FieldNames());
            std::fprintf(stdout, "customer-tree: %s\n", done.toLocal8Bit().constData());
            return EXIT_SUCCESS;
        }
        case CommandLine::Action::Export: {
            const qint64 records = CustomerExport::WriteFile(kAlias, kTable, commandLine.File(),
                                                             {commandLine.Encoding(), commandLine.ByteOrderMark()});
            // Standard output is the data itself, under whatever name (/dev/stdout).
            if (commandLine.File() != u"-" && !IsStandardOutput(commandLine.File()))
                std::fprintf(stdout, "customer-tree: exported %lld customers to %s\n", records,
                             ShownText::Escaped(commandLine.File()).toUtf8().constData());
            return EXIT_SUCCESS;
        }
        case CommandLine::Action::Import: {
            const CustomerImport::Result result =
                CustomerImport::ReadFile(kAlias, kTable, commandLine.File(), commandLine.Encoding());
            const QByteArray file = commandLine.File() == u"-" ? QByteArray("standard input")
                                                               : ShownText::Escaped(commandLine.File()).toUtf8();
            if (result.refusedCount > 0) {
                std::fprintf(stderr, "customer-tree: nothing imported from %s: %lld %s refused\n%s", file.constData(),
                             result.refusedCount, result.refusedCount == 1 ? "line" : "lines",
                             ShownText::Message(CustomerImport::RefusalText(result)).toUtf8().constData());
                return EXIT_FAILURE;
            }
            std::fprintf(stdout, "customer-tree: imported %lld customers from %s\n", result.imported, file.constData());
            return EXIT_SUCCESS;
        }
        default:
            return EXIT_FAILURE;
        }
    } catch (const Exception& error) {
        // A message may quote a value, a file name or the database's words.
        std::fprintf(stderr, "customer-tree: %s\n", ShownText::Message(error.Message()).toUtf8().constData());
        return EXIT_FAILURE;
    }
}

int main(int argc, char** argv)
{
    // A password in the environment is in the process's memory from here on.
    PostgresDriver::KeepEnvironmentPasswordOutOfCoreDumps();
    // Read before any application object: --help, --version and a mistake
    // need no display and open no database.
    const CommandLine commandLine = CommandLine::Parse(argc, argv);
    switch (commandLine.GetAction()) {
    case CommandLine::Action::ShowHelp:
        std::fputs(CommandLine::HelpText().toLocal8Bit().constData(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::ShowVersion:
        std::fputs(CommandLine::VersionText().toLocal8Bit().constData(), stdout);
        return EXIT_SUCCESS;
    case CommandLine::Action::Refuse:
        std::fputs(commandLine.Error().toUtf8().constData(), stderr);
        return CommandLine::kUsageExitCode;
    case CommandLine::Action::InstallChangeLog:
    case CommandLine::Action::InstallFindIndex:
    case CommandLine::Action::Export:
    case CommandLine::Action::Import:
        return RunWithoutWindow(argc, argv, commandLine);
    case CommandLine::Action::OpenWindow:
        break;
    }
    QElapsedTimer clock;
    clock.start();
    if (!DisplayAvailable(argc, argv)) {
        std::fprintf(stderr,
            "customer-tree: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
            "Run it in a graphical session, or under a virtual display:\n"
            "    xvfb-run -a %s\n",
            argv[0]);
        return EXIT_FAILURE;
    }

    TQtApplication qtApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("customer-tree"));
    QGuiApplication::setDesktopFileName(QStringLiteral("customer-tree"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/customer-tree.svg")));
    // A database server that wants a password nothing else supplies asks for it.
    PasswordDialog::Install();
    // A statement that keeps the program waiting repaints the window under a busy cursor.
    BusyWait::Install();
    TApplication application;
    try {
        // Declined, the start goes on to today's start-up error, which says
        // what else may be done.
        if (const QString offer = FirstStart::DatabaseToOffer(kAlias); !offer.isEmpty())
            FirstStart::Offer(application.Title(), offer);
        application.CreateForm(Form1);
    } catch (...) {
        TApplication::ShowStartupException();
        return EXIT_FAILURE;
    }
    std::unique_ptr<ReadyReporter> reporter;
    if (qEnvironmentVariableIsSet("CUSTOMER_TREE_EXIT_WHEN_READY"))
        reporter = std::make_unique<ReadyReporter>(Form1, clock);
    std::unique_ptr<TreeLogger> treeLogger;
    if (const QString treeLog = qEnvironmentVariable("CUSTOMER_TREE_TREE_LOG"); !treeLog.isEmpty())
        treeLogger = std::make_unique<TreeLogger>(Form1, treeLog);
    return application.Run();
}
