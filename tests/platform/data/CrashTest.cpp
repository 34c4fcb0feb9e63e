/*
 * Starts a separate writer process on a database file, kills it after a random few milliseconds,
 * and compares what the file then holds with what the process printed before it died. Each round
 * replays that output into a map of expected record generations, then reads the file back and
 * checks its integrity, its rows and the agreement of their columns. The same file goes through
 * all rounds, and what is stored after one kill becomes the expectation for the next. A write that
 * was announced but never confirmed may have gone either way, so its key is left out of the row
 * comparison.
 */
#include "TableTestBase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <random>
#include <signal.h>
#include <sqlite3.h>

// A writer killed at random moments (SIGKILL, no chance to tidy up) leaves a
// database that is intact and holds every write it reported committed, and
// no record half-written. CUSTOMER_TREE_CRASH_KILLS sets how many kills (30
// by default), CUSTOMER_TREE_CRASH_SEED the seed of their moments.

namespace {

class Crash : public TableTest {
protected:
    // CustNo -> generation of the record as it must be stored.
    using Expected = QMap<qint64, int>;

    // integrity is "ok" when SQLite finds no damage, otherwise its messages run together or
    // "cannot open". A row listed in halfWritten is in rows as well.
    struct Stored {
        QString integrity;
        Expected rows;
        QStringList halfWritten;
    };

    // Opens the file as the next user would (rolling back a cut-off write).
    static Stored Read(const QString& path)
    {
        Stored stored;
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
        // Write access is needed because SQLite rolls back a leftover journal when the file is
        // first read.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            stored.integrity = QStringLiteral("cannot open");
            // SQLite usually hands back a handle even when opening fails, and it must still be
            // closed; closing null does nothing.
            sqlite3_close(db);
            return stored;
        }
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            stored.integrity += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        // Each text column repeats the generation, so a row mixing two writes gives itself away.
        // Customer 7 at generation 3 must read C7-g3, City-g3 and Land-g3; with City-g2 it would
        // count as half-written.
        static const QRegularExpression company(QStringLiteral("^C(\\d+)-g(\\d+)$"));
        sqlite3_prepare_v2(db, "SELECT CustNo, Company, City, Country FROM CUSTOMER", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const qint64 custNo = sqlite3_column_int64(statement, 0);
            auto text = [&](int column) {
                return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
            };
            const auto match = company.match(text(1));
            const QString generation = match.captured(2);
            if (!match.hasMatch() || match.captured(1).toLongLong() != custNo
                || text(2) != QStringLiteral("City-g") + generation || text(3) != QStringLiteral("Land-g") + generation)
                stored.halfWritten << QStringLiteral("%1|%2|%3|%4").arg(custNo).arg(text(1), text(2), text(3));
            stored.rows.insert(custNo, generation.toInt());
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return stored;
    }

    // In SQLite's rollback journal a header that starts with a nonzero byte marks a transaction
    // still open; a finished one has its journal deleted, emptied or its header zeroed. Call this
    // before Read, which rolls the write back and clears the evidence.
    static bool CutOffWriteLeft(const QString& path)
    {
        QFile journal(path + QStringLiteral("-journal"));
        char first = 0;
        return journal.open(QIODevice::ReadOnly) && journal.getChar(&first) && first != 0;
    }
};

TEST_P(Crash, shouldKeepEveryCommittedWriteOfAWriterKilledAtRandom)
{
    bool ok = false;
    int kills = qEnvironmentVariableIntValue("CUSTOMER_TREE_CRASH_KILLS", &ok);
    if (!ok || kills <= 0)
        kills = 30;
    unsigned seed = qEnvironmentVariable("CUSTOMER_TREE_CRASH_SEED").toUInt(&ok);
    if (!ok)
        seed = 20261215;
    // One generator supplies both the writer's seed and its lifetime, so a seed repeats the same
    // choices, though the exact point of death still depends on the machine's timing.
    std::mt19937 random(seed);

    QList<CustomerRow> rows;
    Expected expected;
    for (int i = 1; i <= 20; ++i) {
        rows << CustomerRow{i, QStringLiteral("C%1-g0").arg(i), QStringLiteral("City-g0"), QStringLiteral("Land-g0")};
        expected.insert(i, 0);
    }
    auto db = MakeDatabase(rows);

    int killsInTransaction = 0;
    int killsInPost = 0;
    int committed = 0;
    int lost = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE(kill);
        QProcess writer;
        writer.start(QStringLiteral(TABLE_WRITER_EXE), {db->Alias(), QString::number(random())});
        ASSERT_TRUE(writer.waitForStarted());
        QByteArray output;
        // Waiting for "ready" keeps the start of the process out of its lifetime, so that the kill
        // falls among the writes.
        while (!output.contains("ready\n") && writer.waitForReadyRead(10000))
            output += writer.readAllStandardOutput();
        ASSERT_TRUE(output.contains("ready\n")) << writer.readAllStandardError().toStdString();
        // Let it write for a while, then kill it where it happens to be.
        const int lifetimeMs = int(5 + random() % 120);
        QElapsedTimer alive;
        alive.start();
        // waitForReadyRead returns as soon as output arrives, hence the loop until the time is
        // used up.
        while (alive.elapsed() < lifetimeMs)
            writer.waitForReadyRead(int(lifetimeMs - alive.elapsed()));
        ::kill(pid_t(writer.processId()), SIGKILL);
        // Lines printed before the kill may still sit in the pipe; they count as reported, so they
        // are collected once the process has ended.
        writer.waitForFinished();
        output += writer.readAllStandardOutput();
        if (CutOffWriteLeft(db->DatabasePath()))
            ++killsInTransaction;

        // Replay what it reported; the write under way when it died may or
        // may not have been committed.
        qint64 pendingKey = -1;
        // At most one write is open at a time. For example "post", a word other than "delete", 7
        // and 3 opens a write of customer 7, and the next "done" sets expected[7] to 3. A
        // "refused" drops it and leaves expected alone.
        QStringList pending;
        for (const QByteArray& line : output.split('\n')) {
            const QStringList words = QString::fromUtf8(line).split(u' ');
            if (words.first() == u"post") {
                pending = words;
                pendingKey = words[2].toLongLong();
            } else if (words.first() == u"done" && !pending.isEmpty()) {
                if (pending[1] == u"delete")
                    expected.remove(pendingKey);
                else
                    expected.insert(pendingKey, pending[3].toInt());
                ++committed;
                pending.clear();
                pendingKey = -1;
            } else if (words.first() == u"refused") {
                pending.clear();
                pendingKey = -1;
            }
        }
        // An entry still pending means the writer died between announcing a write and reporting
        // its outcome.
        if (!pending.isEmpty())
            ++killsInPost;

        const Stored stored = Read(db->DatabasePath());
        EXPECT_EQ(stored.integrity, QStringLiteral("ok"));
        EXPECT_TRUE(stored.halfWritten.isEmpty()) << stored.halfWritten.join(u',').toStdString();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (it.key() == pendingKey)
                continue;
            // Generations start at 0, so the default of -1 makes a missing row differ from any
            // expected one.
            if (stored.rows.value(it.key(), -1) != it.value()) {
                ++lost;
                ADD_FAILURE() << "customer " << it.key() << " should be at generation " << it.value() << ", is "
                              << (stored.rows.contains(it.key()) ? std::to_string(stored.rows.value(it.key())) : "gone");
            }
        }
        for (auto it = stored.rows.cbegin(); it != stored.rows.cend(); ++it) {
            if (it.key() != pendingKey && !expected.contains(it.key()))
                ADD_FAILURE() << "customer " << it.key() << " is stored, yet its delete was reported or its insert never";
        }
        // Whatever became of the interrupted write is what the next writer finds.
        expected = stored.rows;
    }
    std::printf("crash test (seed %u): %d kills, %d inside a transaction (%d during a post), %d posts committed, "
                "%d rows lost\n",
                seed, kills, killsInTransaction, killsInPost, committed, lost);
    std::fflush(stdout);
    EXPECT_EQ(lost, 0);
    // Without a single committed write the loss check above would pass and prove nothing.
    EXPECT_GT(committed, 0);
}

// The checks open the database file and its journal directly, so the suite runs on SQLite alone.
INSTANTIATE_TEST_SUITE_P(Backends, Crash, ::testing::Values(DatabaseBackend::Sqlite), BackendName);

} // namespace
