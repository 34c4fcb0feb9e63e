#include "ProgramSandbox.h"

#include "platform/data/Engine.h"
#include "platform/data/postgres/PostgresDriver.h"
#include "support/DatabaseFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

// The command line's import and export when what they write to fails: a
// full file system (a small tmpfs, where the test may mount one) and a
// server that stops answering in the middle of an import.

namespace {

// A file system of its own, nearly full: a filler takes all but `spare`
// bytes. Only root may mount one; elsewhere the test skips.
class FullFileSystem {
public:
    FullFileSystem(const QString& folder, qint64 spare)
        : m_path(QDir(folder).filePath(QStringLiteral("small")))
    {
        QDir().mkpath(m_path);
        if (::geteuid() != 0 || ::mount("tmpfs", m_path.toLocal8Bit().constData(), "tmpfs", 0, "size=4m") != 0)
            return;
        m_mounted = true;
        m_spare = spare;
    }
    ~FullFileSystem()
    {
        if (m_mounted)
            ::umount2(m_path.toLocal8Bit().constData(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool IsMounted() const { return m_mounted; }
    QString Path(const QString& name) const { return QDir(m_path).filePath(name); }
    // Fills what is left but the spare bytes.
    void Fill() const
    {
        QFile filler(Path(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        filler.resize(std::max<qint64>(0, filler.size() - m_spare));
    }

private:
    QString m_path;
    bool m_mounted = false;
    qint64 m_spare = 0;
};

struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray errors;
};

QByteArray Customers(int from, int count)
{
    QByteArray csv = "CustNo,Company,City,Country\n";
    for (int i = from; i < from + count; ++i)
        csv += QByteArray::number(i) + ",Customer " + QByteArray::number(i) + ",City "
            + QByteArray::number(i % 97) + ",Country " + QByteArray::number(i % 13) + "\n";
    return csv;
}

ProgramRun RunProgram(const ProgramSandbox& sandbox, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(sandbox.Environment());
    process.start(QStringLiteral(CUSTOMER_TREE_EXE), arguments);
    ProgramRun run;
    run.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.errors = process.readAllStandardError();
    return run;
}

TEST(StorageFailure, shouldNameTheDatabaseFileAndTheExportFileOnAFullDisk)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    FullFileSystem disk(sandbox.Folder(), 8192);
    if (!disk.IsMounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    const DatabaseFixture db({{1, "Alpha", "Paris", "France"}});
    // The database on the small file system, and an alias naming it there.
    const QString database = disk.Path(QStringLiteral("customers.sqlite"));
    ASSERT_TRUE(QFile::copy(db.DatabasePath(), database));
    const QString aliases = QDir(sandbox.Folder()).filePath(QStringLiteral("aliases.ini"));
    {
        QFile file(aliases);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[DBDEMOS]\ndriver=sqlite\npath=%1\n").arg(database).toUtf8());
    }
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), aliases);
    // Customers that fit, then the disk filled, then more that do not;
    // the export of those that fit does not fit either.
    const QString first = QDir(sandbox.Folder()).filePath(QStringLiteral("first.csv"));
    const QString more = QDir(sandbox.Folder()).filePath(QStringLiteral("more.csv"));
    for (const auto& [path, from] : {std::pair{first, 10}, std::pair{more, 100000}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Customers(from, 20000));
    }
    const ProgramRun fits = RunProgram(sandbox, {QStringLiteral("--import"), first});
    ASSERT_EQ(fits.exitCode, 0) << fits.errors.toStdString();
    ASSERT_NO_FATAL_FAILURE(disk.Fill());

    const ProgramRun import = RunProgram(sandbox, {QStringLiteral("--import"), more});
    const QString exportPath = disk.Path(QStringLiteral("out.csv"));
    const ProgramRun exported = RunProgram(sandbox, {QStringLiteral("--export"), exportPath});

    ASSERT_TRUE(import.finished);
    EXPECT_EQ(import.exitCode, 1);
    EXPECT_TRUE(import.errors.contains(database.toLocal8Bit())) << import.errors.toStdString();
    EXPECT_TRUE(import.errors.contains("full")) << import.errors.toStdString();
    EXPECT_FALSE(import.errors.contains("line ")) << import.errors.toStdString();
    ASSERT_TRUE(exported.finished);
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_TRUE(exported.errors.contains(("Cannot write " + exportPath).toLocal8Bit())) << exported.errors.toStdString();
    EXPECT_TRUE(exported.errors.contains("No space left on device")) << exported.errors.toStdString();
}

// The import's server stops answering (as kill -STOP does) while the rows
// are sent: the import ends with a lost connection within the bound of any
// statement, instead of waiting for ever.
TEST(StorageFailure, shouldEndAnImportWhoseServerHangsWithALostConnection)
{
    if (!DatabaseFixture::PostgresAvailable())
        GTEST_SKIP() << DatabaseFixture::PostgresUnavailableReason().toStdString();
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());
    DatabaseFixtureOptions options;
    options.backend = DatabaseBackend::Postgres;
    const DatabaseFixture db({{1, "Alpha", "Paris", "France"}}, options);
    sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db.AliasesPath());
    const QString input = QDir(sandbox.Folder()).filePath(QStringLiteral("many.csv"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Far more than the socket holds: the copy is still sending when
        // its server is stopped.
        file.write(Customers(10, 400000));
    }

    // The copy is held at its start by another session's lock until its
    // server is stopped: however fast the server, it is stopped mid-copy.
    // (The watcher below looks from outside any transaction: within one,
    // the server's view of its sessions stands still.)
    PGconn* locker = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
    ASSERT_EQ(PQstatus(locker), CONNECTION_OK) << PQerrorMessage(locker);
    auto run = [&](const QString& sql) {
        PGresult* result = PQexec(locker, sql.toUtf8().constData());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        return ok;
    };
    ASSERT_TRUE(run(QStringLiteral("BEGIN; LOCK TABLE \"%1\".customer IN SHARE MODE").arg(db.Schema())))
        << PQerrorMessage(locker);
    PGconn* watcher = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
    ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);

    QProcess import;
    import.setProcessEnvironment(sandbox.Environment());
    import.start(QStringLiteral(CUSTOMER_TREE_EXE), {QStringLiteral("--import"), input});
    ASSERT_TRUE(import.waitForStarted());
    pid_t backend = 0;
    const bool seen = QTest::qWaitFor(
        [&] {
            PGresult* found = PQexec(watcher, "SELECT pid FROM pg_stat_activity WHERE application_name = 'customer-tree' "
                                              "AND query LIKE 'COPY %' AND state = 'active' AND wait_event_type = 'Lock'");
            if (PQntuples(found) == 1)
                backend = pid_t(QByteArray(PQgetvalue(found, 0, 0)).toInt());
            PQclear(found);
            return backend != 0 || import.state() == QProcess::NotRunning;
        },
        60000);
    ASSERT_TRUE(seen && backend != 0) << "the import's copy was not seen: " << import.readAllStandardError().toStdString();
    PQfinish(watcher);
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    EXPECT_TRUE(run(QStringLiteral("COMMIT"))) << PQerrorMessage(locker);
    PQfinish(locker);
    // A bound only against a program that waits for ever, as generous as
    // any of this suite's: the program's own is a few seconds, which a
    // loaded machine (running the sanitizers' build) may stretch.
    const bool ended = import.waitForFinished(PostgresDriver::kAnswerWaitMs * 15);
    ::kill(backend, SIGCONT);
    if (!ended)
        import.kill();
    ASSERT_TRUE(ended) << "the import still waits for its server";
    const QByteArray errors = import.readAllStandardError();
    EXPECT_EQ(import.exitCode(), 1);
    EXPECT_TRUE(errors.contains(PostgresDriver::ConnectionLost().toUtf8())) << errors.toStdString();
    EXPECT_TRUE(errors.contains("did not answer")) << errors.toStdString();
    EXPECT_EQ(db.Rows().size(), 1);
}

} // namespace
