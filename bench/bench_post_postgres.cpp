// A post in the main window on a table of 1,000,000 customers with its
// change log (history included) on a PostgreSQL server, against the plain
// UPDATE with its commit from another connection (libpq, autocommit) on a
// record of the same city: both pay the log's triggers. The goal is a post
// within 1.5 times the plain statement.
//   - BM_PostAgainstPlainSmallCity: a company of the smallest city with
//     more than one;
//   - BM_PostAgainstPlainLargestCityExpanded: of the largest, its city
//     expanded in the tree.
// Each post is the Company edited, Post, and the window's layout and paint;
// the plain statements come in blocks of 16 between posts, each timed on its
// own, so that both see the server in the same state. The counters say the
// plain statement's mean time and the ratio.
//
// Run it beside a server:
//     scripts/pg-sandbox run -- build/bench/bench_post_postgres
// It reads the connection from CUSTOMER_TREE_TEST_POSTGRES and writes its
// customers once into the schema bench_post_<N> (demo-db, with the change
// log). BENCH_RECORDS=N (default 1,000,000).
#include "BenchServer.h"
#include "BenchSupport.h"
#include "BenchWindowApplication.h"
#include "app/TreeFunc.h"
#include "app/Unit1.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <libpq-fe.h>
#include <limits>

namespace {

qint64 g_records = 1000000;
QString g_schema;

QStringList Row(PGconn* connection, const QString& sql, const QList<QByteArray>& params = {})
{
    std::vector<const char*> values;
    for (const QByteArray& param : params)
        values.push_back(param.constData());
    PGresult* result = PQexecParams(connection, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK)
        qFatal("%s: %s", qPrintable(sql), PQerrorMessage(connection));
    // A baseline that did not write would flatter nothing but itself.
    if (PQresultStatus(result) == PGRES_COMMAND_OK && QByteArray(PQcmdTuples(result)) == "0")
        qFatal("%s changed nothing", qPrintable(sql));
    QStringList row;
    for (int column = 0; PQntuples(result) > 0 && column < PQnfields(result); ++column)
        row << QString::fromUtf8(PQgetvalue(result, 0, column));
    PQclear(result);
    return row;
}

// A city, a company of it for the window and another for the plain
// statement.
struct Place {
    QString country;
    QString city;
    qint64 custNo = 0;
    qint64 plainCustNo = 0;
    qint64 companies = 0;
};

Place PickCity(PGconn* connection, bool largest)
{
    const QStringList row = Row(connection, QStringLiteral("SELECT country, city, min(custno), max(custno), count(*) AS n FROM customer "
                                                           "GROUP BY country, city HAVING count(*) > 1 ORDER BY n %1 LIMIT 1")
                                                .arg(largest ? "DESC" : "ASC"));
    return {row[0], row[1], row[2].toLongLong(), row[3].toLongLong(), row[4].toLongLong()};
}

TForm1& BenchForm()
{
    static TForm1* form = [] {
        TForm1::SetBackgroundBuildThreshold(std::numeric_limits<qint64>::max());
        auto* f = new TForm1;
        if (!f->Table1->HasChangeLog())
            qFatal("the table has no change log");
        // The plain statements come from another connection: the window
        // must not spend the measured time following them.
        f->Table1->SetFollowChanges(false);
        f->show();
        QApplication::processEvents();
        FinishIdleWork(*f->TreeView1->Items());
        f->TreeView1->Items()->FindData(qlonglong(1));
        return f;
    }();
    return *form;
}

void SelectRecord(TForm1& form, const Place& place, bool expand)
{
    form.Table1->GotoBookmark(place.custNo);
    const QString company = form.Table1->FieldByName("Company")->AsString();
    TTreeNode* city = FindChildByText(form.TreeView1, FindChildByText(form.TreeView1, nullptr, place.country), place.city);
    if (expand)
        form.TreeView1->expand(form.TreeView1->Items()->IndexOf(city));
    form.TreeView1->SetSelected(FindChildByText(form.TreeView1, city, company));
    QApplication::processEvents();
}

void PostAgainstPlain(benchmark::State& state, bool largest)
{
    static PGconn* plain = BenchServerConnect(g_schema);
    TForm1& form = BenchForm();
    const Place place = PickCity(plain, largest);
    SelectRecord(form, place, largest);
    const QString base = form.Table1->FieldByName("Company")->AsString();
    const QByteArray plainKey = QByteArray::number(place.plainCustNo);
    const QString plainBase = Row(plain, QStringLiteral("SELECT company FROM customer WHERE custno = $1"), {plainKey}).first();
    constexpr int kBlock = 16;
    using Clock = std::chrono::steady_clock;
    Clock::duration postTime{};
    Clock::duration plainTime{};
    qint64 plainStatements = 0;
    int n = 0;
    for (auto _ : state) {
        if (n % kBlock == 0) {
            const Clock::time_point plainStart = Clock::now();
            for (int i = 0; i < kBlock; ++i) {
                const QByteArray name = (plainBase.left(24) + QStringLiteral(" %1").arg(i % 2)).toUtf8();
                Row(plain, QStringLiteral("UPDATE customer SET company = $1 WHERE custno = $2"), {name, plainKey});
            }
            plainTime += Clock::now() - plainStart;
            plainStatements += kBlock;
        }
        const Clock::time_point postStart = Clock::now();
        form.Table1->Edit();
        form.Table1->FieldByName("Company")->SetAsString(base.left(24) + QStringLiteral(" %1").arg(n++ % 2));
        form.Table1->Post();
        QApplication::processEvents();
        const Clock::duration post = Clock::now() - postStart;
        state.SetIterationTime(std::chrono::duration<double>(post).count());
        postTime += post;
    }
    const double postUs = std::chrono::duration<double, std::micro>(postTime).count() / double(state.iterations());
    const double plainUs = std::chrono::duration<double, std::micro>(plainTime).count() / double(plainStatements);
    state.counters["plain_us"] = plainUs;
    state.counters["ratio"] = postUs / plainUs;
    state.SetLabel(std::to_string(place.companies) + " companies in the city");
}

void BM_PostAgainstPlainSmallCity(benchmark::State& state) { PostAgainstPlain(state, false); }
void BM_PostAgainstPlainLargestCityExpanded(benchmark::State& state) { PostAgainstPlain(state, true); }

} // namespace

BENCHMARK(BM_PostAgainstPlainSmallCity)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostAgainstPlainLargestCityExpanded)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    const BenchWindowApplication application(argc, argv);
    if (qEnvironmentVariable("CUSTOMER_TREE_TEST_POSTGRES").isEmpty()) {
        std::fprintf(stderr, "no server: run it as scripts/pg-sandbox run -- %s\n", argv[0]);
        return 1;
    }
    if (qEnvironmentVariableIsSet("BENCH_RECORDS"))
        g_records = qEnvironmentVariable("BENCH_RECORDS").toLongLong();
    g_schema = QStringLiteral("bench_post_%1").arg(g_records);

    QTemporaryDir folder;
    PGconn* connection = BenchServerCustomers(g_schema, g_records, folder);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PQfinish(connection);
    return 0;
}
