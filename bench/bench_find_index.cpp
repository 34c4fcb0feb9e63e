// The find in the database on a table too large to hold (the on-demand
// tree's find), through the table's find index: for each text, a key typed
// to the count (FindIndexQuery::Count) and the countries that hold matches
// with their counts (Groups at the root, what a jump asks first), min /
// median / max over the rounds; beside them, once, the plain count a
// program without the index would ask (every row read).
//
//     CUSTOMER_TREE_ALIASES=FILE build/bench/bench_find_index [--rounds N] [--short-rounds N] [--no-plain]
//
// Texts of one or two letters have no trigram to look up: the file keeps
// their counts, but their groups (and on the server their counts) read
// every record. They are measured last, in --short-rounds rounds (default 1).
//
// The alias DBDEMOS of FILE names the database: the table written by
// demo-db --records N and the index added by customer-tree --install-find-index.
#include "platform/application/TextFolding.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"
#include "platform/data/FindIndexQuery.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/StatementWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int TextFoldingLength(const QString& text)
{
    return int(TextFolding::Fold(text).size());
}

QString Line(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.front(), 0, 'f', 1)
        .arg(values[values.size() / 2], 0, 'f', 1)
        .arg(values.back(), 0, 'f', 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("customer-tree"));
    int rounds = 5;
    int shortRounds = 1;
    bool plain = true;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--rounds" && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else if (QByteArray(argv[i]) == "--short-rounds" && i + 1 < argc)
            shortRounds = std::max(1, atoi(argv[++i]));
        else if (QByteArray(argv[i]) == "--no-plain")
            plain = false;
    }
    // A full scan of tens of millions of rows is what is measured here.
    StatementWait::SetBoundMs(3600 * 1000);
    const AliasDefinition alias = Engine::ResolveAlias(QStringLiteral("DBDEMOS"));
    auto driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    const QString table = alias.driver == u"postgres" ? QStringLiteral("customer") : QStringLiteral("CUSTOMER");
    const QStringList path{QStringLiteral("Country"), QStringLiteral("City"), QStringLiteral("Company")};
    FindIndexQuery find(*driver, table, path);
    if (const QString reason = find.UnavailableReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "bench_find_index: the find is unavailable because %s\n", reason.toUtf8().constData());
        return 1;
    }
    qint64 records = 0;
    QString company;
    {
        auto row = driver->QueryFew(QStringLiteral("SELECT count(*) FROM %1").arg(driver->QuoteTable(table)), {});
        row->Next();
        records = row->Value(0).toLongLong();
        auto named = driver->QueryFew(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 777777")
                                          .arg(driver->QuoteIdentifier(alias.driver == u"postgres" ? "company" : "Company"),
                                               driver->QuoteTable(table),
                                               driver->QuoteIdentifier(alias.driver == u"postgres" ? "custno" : "CustNo")),
                                      {});
        company = named->Next() ? named->Value(0).toString() : QStringLiteral("Kalo");
    }
    // Typed as a user types them; "Kàlo" folds to an ASCII text, "ÖST" too.
    const QStringList texts{QStringLiteral("ros"), QStringLiteral("rose"), company, company.left(8),
                            QStringLiteral("777777"), QStringLiteral("Kàlo"), QStringLiteral("ÖST"), QStringLiteral("qzx"),
                            QStringLiteral("r"), QStringLiteral("ro"), QStringLiteral("Ö"), QStringLiteral("ÖS")};
    std::printf("%s, %lld customers, %d rounds, %d for 1-2 letters (ms: min / median / max)\n",
                alias.driver.toUtf8().constData(), records, rounds, shortRounds);
    std::printf("%-26s %10s %24s %24s %14s\n", "text", "matches", "key -> count", "countries with counts", "plain count");
    for (const QString& text : texts) {
        std::vector<double> counts;
        std::vector<double> groups;
        qint64 matches = 0;
        const int textRounds = TextFoldingLength(text) < FindIndexSchema::kShortestIndexed ? shortRounds : rounds;
        for (int round = 0; round < textRounds; ++round) {
            QElapsedTimer clock;
            clock.start();
            matches = find.Count(text);
            counts.push_back(clock.nsecsElapsed() / 1e6);
            clock.restart();
            find.Groups(text, {});
            groups.push_back(clock.nsecsElapsed() / 1e6);
        }
        QString plainMs = QStringLiteral("-");
        if (plain) {
            // As a program without the index asks: every row's captions.
            QElapsedTimer clock;
            clock.start();
            const QString like = QStringLiteral("%") + text + QStringLiteral("%");
            QStringList terms;
            for (const QString& column : path)
                terms << driver->QuoteIdentifier(alias.driver == u"postgres" ? column.toLower() : column)
                             + (alias.driver == u"postgres" ? QStringLiteral(" ILIKE ?") : QStringLiteral(" LIKE ?"));
            auto row = driver->QueryFew(QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                                            .arg(driver->QuoteTable(table), terms.join(QStringLiteral(" OR "))),
                                        {like, like, like});
            row->Next();
            plainMs = QString::number(clock.nsecsElapsed() / 1e6, 'f', 0);
        }
        std::printf("%-26s %10lld %24s %24s %14s\n", ('\'' + text + '\'').toUtf8().constData(), matches,
                    Line(counts).toUtf8().constData(), Line(groups).toUtf8().constData(), plainMs.toUtf8().constData());
        std::fflush(stdout);
    }
    return 0;
}
