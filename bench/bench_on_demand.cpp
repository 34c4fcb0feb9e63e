// The real window on a table read a level at a time (20,000,000 customers
// and a tenth of that, to show the cost does not follow the table's size),
// in one process, with an event sent to it every 5 ms from another thread.
// Measured, in this order:
//   - the open: from creating the window until its first company is
//     selected, the longest wait in it, and the resident memory then;
//   - opening a country and then a city of about --city-size companies
//     (the city of the table nearest that size, found before the window
//     opens), each until the view has the level, and the memory after;
//   - the group counts: until every country and city is counted, and the
//     longest wait meanwhile;
//   - a change another connection commits to a company of that city,
//     followed through the change log until the tree shows it;
//   - a company of a country not opened moved by another connection to a
//     new city: until the counts of its old city are exact again.
// One line of "key=value" figures goes to standard output.
//
//     build/bench/bench_on_demand FILE.sqlite [--city-size N]
//     scripts/pg-sandbox run -- build/bench/bench_on_demand --postgres SCHEMA [--city-size N]
// Below 5,000,000 records the alias says tree=on-demand.
#include "BenchSupport.h"
#include "BenchWindowApplication.h"
#include "EventPinger.h"
#include "app/LevelCounts.h"
#include "app/OnDemandTree.h"
#include "app/TreeFunc.h"
#include "app/Unit1.h"

#include <QTemporaryDir>
#include <libpq-fe.h>
#include <sqlite3.h>

using namespace bench;

namespace {

struct City {
    QString country;
    QString city;
    qint64 companies = 0;
    qint64 custNo = 0;  // one of its companies
};

// The city nearest size companies, asked of the database directly; other:
// a city of another country, one the window does not read at open.
City CityOfSize(sqlite3* sqlite, PGconn* server, const QString& schema, qint64 size, City& other)
{
    City best;
    QList<City> firstOfCountry;
    const QByteArray groups = server ? "SELECT country, city, count(*), min(custno) FROM " + schema.toUtf8()
                                           + ".customer GROUP BY country, city"
                                     : "SELECT Country, City, count(*), min(CustNo) FROM CUSTOMER GROUP BY Country, City";
    auto consider = [&](const QString& country, const QString& city, qint64 count, qint64 custNo) {
        if (best.companies == 0 || std::llabs(count - size) < std::llabs(best.companies - size))
            best = {country, city, count, custNo};
        if (firstOfCountry.isEmpty() || firstOfCountry.last().country != country)
            firstOfCountry << City{country, city, count, custNo};
    };
    if (sqlite) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(sqlite, groups.constData(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            consider(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
                     QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))),
                     sqlite3_column_int64(statement, 2), sqlite3_column_int64(statement, 3));
        }
        sqlite3_finalize(statement);
    } else {
        PGresult* result = PQexec(server, groups.constData());
        for (int row = 0; row < PQntuples(result); ++row)
            consider(QString::fromUtf8(PQgetvalue(result, row, 0)), QString::fromUtf8(PQgetvalue(result, row, 1)),
                     QByteArray(PQgetvalue(result, row, 2)).toLongLong(), QByteArray(PQgetvalue(result, row, 3)).toLongLong());
        PQclear(result);
    }
    // Not the first country either: the window reads its first city at open.
    for (const City& first : firstOfCountry) {
        if (first.country != best.country && first.country != firstOfCountry.first().country)
            other = first;
    }
    return best;
}

// Sets a column (Company, City) of one customer, as another user.
void Rename(sqlite3* sqlite, PGconn* server, const QString& schema, qint64 custNo, const QString& company,
            const char* column = "Company")
{
    const QByteArray text = company.toUtf8();
    if (sqlite) {
        sqlite3_stmt* statement = nullptr;
        const QByteArray sql = QByteArray("UPDATE CUSTOMER SET ") + column + " = ? WHERE CustNo = ?";
        sqlite3_prepare_v2(sqlite, sql.constData(), -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, custNo);
        if (sqlite3_step(statement) != SQLITE_DONE)
            qFatal("update failed: %s", sqlite3_errmsg(sqlite));
        sqlite3_finalize(statement);
        return;
    }
    const QByteArray key = QByteArray::number(custNo);
    const QByteArray sql =
        "UPDATE " + schema.toUtf8() + ".customer SET " + QByteArray(column).toLower() + " = $1 WHERE custno = $2";
    const char* values[] = {text.constData(), key.constData()};
    PGresult* result = PQexecParams(server, sql.constData(), 2, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_COMMAND_OK)
        qFatal("update failed: %s", PQerrorMessage(server));
    PQclear(result);
}

} // namespace

int main(int argc, char** argv)
{
    const BenchWindowApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s FILE.sqlite | --postgres SCHEMA [--city-size N]\n", argv[0]);
        return 2;
    }
    qint64 citySize = 200'000;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--city-size")); at > 0 && at + 1 < arguments.size())
        citySize = arguments[at + 1].toLongLong();
    QTemporaryDir folder;
    sqlite3* sqlite = nullptr;
    PGconn* server = nullptr;
    QString schema;
    QString aliasLines;
    const bool postgres = arguments[1] == QStringLiteral("--postgres");
    if (postgres) {
        schema = arguments.value(2);
        aliasLines = PostgresAliasLines(schema);
        server = PQconnectdb(qgetenv("CUSTOMER_TREE_TEST_POSTGRES").constData());
        if (PQstatus(server) != CONNECTION_OK)
            qFatal("cannot connect: %s", PQerrorMessage(server));
    } else {
        aliasLines = SqliteAliasLines(arguments[1]);
        sqlite3_open_v2(arguments[1].toUtf8().constData(), &sqlite, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(sqlite, 10000);
    }
    City unread;
    const City city = CityOfSize(sqlite, server, schema, citySize, unread);
    // Forced where the table is too small to be read on demand by itself.
    if (qEnvironmentVariableIsSet("BENCH_FORCE_ON_DEMAND"))
        aliasLines += QStringLiteral("\ntree=on-demand");
    UseAliasFile(folder, aliasLines);

    const long startMiB = ResidentMiB();
    Pinger pinger;
    QElapsedTimer clock;
    clock.start();
    auto* form = new TForm1;
    pinger.Count(Ms(clock));
    form->show();
    WaitFor([&] { return form->TreeView1->Selected() != nullptr; }, 600000);
    const double openMs = Ms(clock);
    const double openWait = pinger.LongestWaitMs();
    const long readyMiB = ResidentMiB();
    if (!form->OnDemand())
        qFatal("the window reads this table whole");
    TTreeNodes& items = *form->TreeView1->Items();
    const int nodesAtOpen = items.Count();

    // The country, then the city.
    clock.restart();
    TTreeNode* country = items.FindRoot(city.country);
    form->TreeView1->expand(items.IndexOf(country));
    QApplication::processEvents();
    const double countryMs = Ms(clock);
    clock.restart();
    TTreeNode* cityNode = country->FindChild(city.city);
    form->TreeView1->expand(items.IndexOf(cityNode));
    form->TreeView1->scrollTo(items.IndexOf(cityNode->GetFirstChild()));
    QApplication::processEvents();
    const double cityMs = Ms(clock);
    const long expandedMiB = ResidentMiB();

    // The counts, beside the window's work.
    pinger.Reset();
    clock.restart();
    WaitFor([&] { return !form->OnDemand()->Counts().IsCounting(); }, 900000);
    const double countMs = Ms(clock);
    const double countWait = pinger.LongestWaitMs();
    const QString tooltip = items.data(items.IndexOf(country), Qt::ToolTipRole).toString();

    // Another user renames a company of the city.
    const QString company = QStringLiteral("Renamed by another user %1").arg(QCoreApplication::applicationPid());
    form->Table1->SetFollowIntervals({.pollMs = 50});
    QApplication::processEvents();
    pinger.Reset();
    Rename(sqlite, server, schema, city.custNo, company);
    clock.restart();
    WaitFor([&] {
        const TTreeNode* leaf = items.FindData(qlonglong(city.custNo));
        return leaf && leaf->TextView() == company;
    }, 600000);
    const double followMs = Ms(clock);
    const double followWait = pinger.LongestWaitMs();

    // Another user moves a company of a country not opened to a new city:
    // the window knows it only from the change log.
    const LevelCounts& counts = form->OnDemand()->Counts();
    const TStringList unreadCity{unread.country, unread.city};
    const LevelCounts::Figure unreadBefore = counts.Of(unreadCity);
    pinger.Reset();
    Rename(sqlite, server, schema, unread.custNo, unread.city + QStringLiteral(" (moved)"), "City");
    clock.restart();
    WaitFor([&] {
        const LevelCounts::Figure now = counts.Of(unreadCity);
        return now.exact && now.count == unreadBefore.count - 1;
    }, 900000);
    const double movedMs = Ms(clock);
    const double movedWait = pinger.LongestWaitMs();

    std::printf("nodes_at_open=%d open_ms=%.0f open_wait_ms=%.0f start_mib=%ld ready_mib=%ld country=%s cities=%d "
                "country_ms=%.0f city=%s companies=%lld city_ms=%.0f expanded_mib=%ld count_ms=%.0f count_wait_ms=%.0f "
                "follow_ms=%.0f follow_wait_ms=%.0f unread_moved_ms=%.0f unread_moved_wait_ms=%.0f tooltip=\"%s\"\n",
                nodesAtOpen, openMs, openWait, startMiB, readyMiB, qPrintable(city.country), country->Count(),
                countryMs, qPrintable(city.city), static_cast<long long>(cityNode->Count()), cityMs, expandedMiB,
                countMs, countWait, followMs, followWait, movedMs, movedWait, qPrintable(tooltip));
    std::fflush(stdout);
    std::_Exit(0);
}
