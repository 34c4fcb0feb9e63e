// The main window on a large customer table: opening it, and what a post or
// a delete costs with the tree following it, against the same UPDATE or
// DELETE with its commit through the sqlite3 C API on the same file.
//
// The database is written once by demo-db (--records 1000000) into
// CUSTOMER_TREE_BENCH_DB, default ~/.cache/customer-tree-bench/customers-1000000.sqlite
// (the file bench_program uses too), and copied for the run: the benchmarks
// change records.
#include "BenchSupport.h"
#include "BenchWindowApplication.h"
#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/gui/MessageDialog.h"

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <limits>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// The copy the benchmarks work on: they change records.
QString g_workingCopy;
// A second copy on the same disk, for the plain statements that take turns
// with the window's posts: on the window's own file they would make its
// connection read its pages afresh after each of them.
QString g_plainCopy;

// A city and one of its companies, picked by size.
struct Place {
    QString country;
    QString city;
    qint64 custNo = 0;
    qint64 companies = 0;
};

Place PickCity(bool largest)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(g_workingCopy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = QByteArray("SELECT Country, City, min(CustNo), count(*) AS n FROM CUSTOMER "
                                      "GROUP BY Country, City HAVING n > 1 ORDER BY n ")
                         + (largest ? "DESC" : "ASC") + " LIMIT 1";
    sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr);
    Place place;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        place.country = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        place.city = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        place.custNo = sqlite3_column_int64(statement, 2);
        place.companies = sqlite3_column_int64(statement, 3);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return place;
}

TForm1& BenchForm()
{
    static TForm1* form = [] {
        TForm1::SetBackgroundBuildThreshold(std::numeric_limits<qint64>::max());
        auto* f = new TForm1;
        // The plain statements below come from another connection: the
        // window must not spend the measured time following them.
        f->Table1->SetFollowChanges(false);
        f->show();
        QApplication::processEvents();
        // As a window open for a while: the levels the open left unsorted
        // have been sorted in idle moments, which would otherwise land in
        // the first measured cycles.
        // Their turns, and the first look-up of a record's leaf (which
        // makes the tree's key index), are what the window's user may feel:
        // the longest of each goes to standard error for bench/run.
        const IdleWork sorting = FinishIdleWork(*f->TreeView1->Items());
        QElapsedTimer keyIndex;
        keyIndex.start();
        f->TreeView1->Items()->FindData(qlonglong(1));
        std::fprintf(stderr, "idle-work-ms=%lld longest-turn-ms=%lld key-index-ms=%lld\n", sorting.totalMs, sorting.longestTurnMs,
                     qint64(keyIndex.elapsed()));
        return f;
    }();
    return *form;
}

void SelectRecord(TForm1& form, const Place& place)
{
    form.Table1->GotoBookmark(place.custNo);
    const QString company = form.Table1->FieldByName("Company")->AsString();
    TTreeNode* node = FindChildByText(form.TreeView1, FindChildByText(form.TreeView1,
                          FindChildByText(form.TreeView1, nullptr, place.country), place.city), company);
    form.TreeView1->SetSelected(node);
    QApplication::processEvents();
}

// What a cycle measures: the whole of it with the window's layout and paint
// (what the user waits for), or only the Post and Delete calls themselves,
// each with its statement, commit and tree update (typing into the editor
// and painting left out).
enum class Measure { WithPaint, CallsOnly };

// Runs step untimed when only the calls are measured.
template <class Step>
void UntimedIf(benchmark::State& state, Measure measure, Step&& step)
{
    if (measure == Measure::CallsOnly) {
        state.PauseTiming();
        step();
        state.ResumeTiming();
    } else {
        step();
    }
}

// Edit puts the record into edit state and the Company gets one of two
// names in turn, each sorting next to the record's own.
void EditCompany(TForm1& form, const QString& base, int n)
{
    form.Table1->Edit();
    form.Table1->FieldByName("Company")->SetAsString(base.left(24) + QStringLiteral(" %1").arg(n % 2));
}

// Edit the Company of one record, post it, let the window lay out and paint:
// the tree's old leaf goes, the new one is added sorted and selected.
void PostCycle(benchmark::State& state, bool largest, Measure measure)
{
    TForm1& form = BenchForm();
    const Place place = PickCity(largest);
    SelectRecord(form, place);
    const QString base = form.Table1->FieldByName("Company")->AsString();
    int n = 0;
    for (auto _ : state) {
        UntimedIf(state, measure, [&] { EditCompany(form, base, n++); });
        form.Table1->Post();
        UntimedIf(state, measure, [] { QApplication::processEvents(); });
    }
    state.SetLabel(std::to_string(place.companies) + " companies in the city");
}

void BM_PostSmallCity(benchmark::State& state) { PostCycle(state, false, Measure::WithPaint); }
void BM_PostLargestCityExpanded(benchmark::State& state) { PostCycle(state, true, Measure::WithPaint); }
void BM_PostCallSmallCity(benchmark::State& state) { PostCycle(state, false, Measure::CallsOnly); }
void BM_PostCallLargestCityExpanded(benchmark::State& state) { PostCycle(state, true, Measure::CallsOnly); }

// Delete the record and insert it again: two changes of the tree.
void DeleteCycle(benchmark::State& state, bool largest, Measure measure)
{
    TForm1& form = BenchForm();
    const Place place = PickCity(largest);
    SelectRecord(form, place);
    const QString company = form.Table1->FieldByName("Company")->AsString();
    MessageDialog::SetTestMode(true);
    for (auto _ : state) {
        form.Table1->Delete();
        UntimedIf(state, measure, [&] {
            QApplication::processEvents();
            form.Table1->Insert();
            form.Table1->FieldByName("CustNo")->SetAsString(QString::number(place.custNo));
            form.Table1->FieldByName("Company")->SetAsString(company);
            form.Table1->FieldByName("City")->SetAsString(place.city);
            form.Table1->FieldByName("Country")->SetAsString(place.country);
        });
        form.Table1->Post();
        UntimedIf(state, measure, [] { QApplication::processEvents(); });
    }
}

void BM_DeleteAndInsertSmallCity(benchmark::State& state) { DeleteCycle(state, false, Measure::WithPaint); }
void BM_DeleteAndInsertLargestCityExpanded(benchmark::State& state) { DeleteCycle(state, true, Measure::WithPaint); }
void BM_DeleteAndInsertCallsSmallCity(benchmark::State& state) { DeleteCycle(state, false, Measure::CallsOnly); }
void BM_DeleteAndInsertCallsLargestCityExpanded(benchmark::State& state)
{
    DeleteCycle(state, true, Measure::CallsOnly);
}

// The baselines: the same statements, each in its own transaction with its
// commit, on a connection with SQLite's default settings.
sqlite3* OpenPlainConnection(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 3000);
    return db;
}

sqlite3* PlainConnection()
{
    static sqlite3* db = OpenPlainConnection(g_workingCopy);
    return db;
}

void RunStatement(sqlite3* db, const char* sql, const QVariantList& params)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    for (int i = 0; i < params.size(); ++i) {
        if (params[i].typeId() == QMetaType::QString) {
            const QByteArray text = params[i].toString().toUtf8();
            sqlite3_bind_text(statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(statement, i + 1, params[i].toLongLong());
        }
    }
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    // A baseline that did not write would flatter nothing but itself.
    if (rc != SQLITE_DONE || sqlite3_changes(db) != 1)
        qFatal("plain statement failed (%d, %d rows): %s", rc, sqlite3_changes(db), sql);
}

void BM_PlainUpdateAndCommit(benchmark::State& state)
{
    const Place place = PickCity(false);
    int n = 0;
    for (auto _ : state)
        RunStatement(PlainConnection(), "UPDATE CUSTOMER SET Company = ? WHERE CustNo = ?",
            {QStringLiteral("Plain update %1").arg(n++ % 2), place.custNo});
}

void BM_PlainDeleteAndInsert(benchmark::State& state)
{
    const Place place = PickCity(false);
    for (auto _ : state) {
        RunStatement(PlainConnection(), "DELETE FROM CUSTOMER WHERE CustNo = ?", {place.custNo});
        RunStatement(PlainConnection(), "INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (?, ?, ?, ?)",
            {place.custNo, QStringLiteral("Plain insert"), place.city, place.country});
    }
}

// A post with the paint and the plain UPDATE + commit in turns, a block of
// each at a time, each timed on its own: the post as the benchmark's time,
// the plain statement beside it. How long the disk takes to flush drifts
// over minutes, and a ratio of figures taken minutes apart would measure
// that drift as well. (Turns of single statements would not do: two files
// written one after the other make every flush slower.)
void PostAgainstPlain(benchmark::State& state, bool largest)
{
    TForm1& form = BenchForm();
    const Place place = PickCity(largest);
    SelectRecord(form, place);
    const QString base = form.Table1->FieldByName("Company")->AsString();
    static sqlite3* plain = OpenPlainConnection(g_plainCopy);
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
                RunStatement(plain, "UPDATE CUSTOMER SET Company = ? WHERE CustNo = ?",
                             {QStringLiteral("Plain update %1").arg(i % 2), place.custNo});
            }
            plainTime += Clock::now() - plainStart;
            plainStatements += kBlock;
        }
        const Clock::time_point postStart = Clock::now();
        EditCompany(form, base, n++);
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

void BM_OpenMainWindow(benchmark::State& state)
{
    for (auto _ : state) {
        auto form = std::make_unique<TForm1>();
        benchmark::DoNotOptimize(form->TreeView1->Items()->Count());
        state.PauseTiming();  // tearing the window down is not part of opening it
        state.SetLabel(std::to_string(form->TreeView1->Items()->Count()) + " nodes");
        form.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_OpenMainWindow)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUpdateAndCommit)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostSmallCity)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostLargestCityExpanded)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostAgainstPlainSmallCity)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostAgainstPlainLargestCityExpanded)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainDeleteAndInsert)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteAndInsertSmallCity)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteAndInsertLargestCityExpanded)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostCallSmallCity)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostCallLargestCityExpanded)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteAndInsertCallsSmallCity)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeleteAndInsertCallsLargestCityExpanded)->Repetitions(5)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    const BenchWindowApplication application(argc, argv);

    QTemporaryDir folder;
    g_workingCopy = SqliteWorkingCopy(folder);
    g_plainCopy = folder.filePath(QStringLiteral("plain.sqlite"));
    if (!QFile::copy(g_workingCopy, g_plainCopy))
        qFatal("cannot copy %s", qPrintable(g_workingCopy));
    // The copies on disk before anything is timed: their pages written back
    // in the background would slow whichever benchmark comes first.
    ::sync();
    UseAliasFile(folder, SqliteAliasLines(g_workingCopy));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
