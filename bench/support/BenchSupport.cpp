/*
 * Prepares the databases and alias file a benchmark runs on, and drains a tree's idle work while
 * timing it. A run takes a path from the working copy or a schema name, turns it into alias lines,
 * and hands those to the alias file writer, which also sets the environment variable naming the
 * file. Setup failures end the process through qFatal.
 */
#include "BenchSupport.h"

#include "platform/data/Engine.h"

#include "platform/tree/TTreeNodes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <libpq-fe.h>

QString SqliteWorkingCopy(const QTemporaryDir& folder)
{
    const QByteArray configured = qgetenv("CUSTOMER_TREE_BENCH_DB");
    const QString database = configured.isEmpty()
        ? QDir::home().filePath(".cache/customer-tree-bench/customers-1000000.sqlite")
        : QString::fromLocal8Bit(configured);
    if (!QFile::exists(database)) {
        QDir().mkpath(QFileInfo(database).path());
        const int rc = QProcess::execute(QStringLiteral(DEMO_DB_EXE), {"--records", "1000000", database});
        if (rc != 0)
            qFatal("demo-db failed to write %s", qPrintable(database));
    }
    // QFile::copy does not overwrite, so a second call with the same folder ends in qFatal.
    const QString copy = folder.filePath(QStringLiteral("customers.sqlite"));
    if (!QFile::copy(database, copy))
        qFatal("cannot copy %s", qPrintable(database));
    return copy;
}

void UseAliasFile(const QTemporaryDir& folder, const QString& aliasLines)
{
    QFile file(folder.filePath(QStringLiteral("aliases.ini")));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the alias file");
    file.write(("[DBDEMOS]\n" + aliasLines).toUtf8());
    file.close();
    qputenv(Engine::kAliasesVariable, QFile::encodeName(file.fileName()));
}

QString SqliteAliasLines(const QString& path)
{
    return QStringLiteral("driver=sqlite\npath=%1\n").arg(path);
}

QString PostgresAliasLines(const QString& schema)
{
    QString lines = QStringLiteral("driver=postgres\nschema=%1\n").arg(schema);
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData(), &error);
    if (error)
        PQfreemem(error);
    // The list ends at an entry with a null keyword, and is itself null when parsing failed. Unset
    // options are left out of the alias lines.
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (option->val && *option->val)
            lines += QStringLiteral("%1=%2\n").arg(QString::fromUtf8(option->keyword), QString::fromUtf8(option->val));
    }
    PQconninfoFree(options);
    return lines;
}

double MinOf(const std::vector<double>& values)
{
    // values must not be empty: the end iterator would be dereferenced.
    return *std::min_element(values.begin(), values.end());
}

double MaxOf(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

IdleWork FinishIdleWork(const TTreeNodes& tree)
{
    IdleWork sorting;
    QElapsedTimer idle;
    idle.start();
    // Both conditions must clear, and they are read again after each turn. Turns of 3, 12 and 5 ms
    // give a longestTurnMs of 12, while totalMs also counts the time between turns.
    while (tree.UnseenLevels() > 0 || tree.IdleWorkLeft()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        sorting.longestTurnMs = std::max(sorting.longestTurnMs, qint64(turn.elapsed()));
    }
    sorting.totalMs = idle.elapsed();
    return sorting;
}
