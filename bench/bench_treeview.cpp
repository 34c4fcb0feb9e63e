// The tree view showing a million leaves: what one posted change costs with
// the view attached, including the view's own layout work afterwards.
#include "app/TreeFunc.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr int kLeaves = 1'000'000;
constexpr int kLargestCity = 50'000;

TTreeView& benchView()
{
    static TTreeView* view = [] {
        CaptionOrder::SetLocale(QLocale::c());
        auto* v = new TTreeView;
        v->resize(400, 600);
        v->show();
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> city(1, 2999);
        TTreeNodes& items = *v->Items();
        {
            TTreeNodes::UpdateScope update(items);
            for (int i = 0; i < kLeaves; ++i) {
                const int c = i < kLargestCity ? 0 : city(rng);
                AddTreePath(items, {QStringLiteral("Country %1").arg(c % 200), QStringLiteral("City %1").arg(c),
                                    QStringLiteral("Company %1").arg(i)}, i, false);
            }
            items.AlphaSort(true);
        }
        v->SetSelected(items.FindRoot("Country 0")->FindChild("City 0")->GetFirstChild());
        QApplication::processEvents();
        return v;
    }();
    return *view;
}

// Building the million-leaf tree while a shown view is attached, as the
// window's build does (compare BM_BuildTree of bench_tree, without a view).
void BM_BuildTreeWithViewAttached(benchmark::State& state)
{
    CaptionOrder::SetLocale(QLocale::c());
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> city(1, 2999);
    std::vector<TStringList> paths;
    paths.reserve(kLeaves);
    for (int i = 0; i < kLeaves; ++i) {
        const int c = i < kLargestCity ? 0 : city(rng);
        paths.push_back({QStringLiteral("Country %1").arg(c % 200), QStringLiteral("City %1").arg(c),
                         QStringLiteral("Company %1").arg(i)});
    }
    for (auto _ : state) {
        auto view = std::make_unique<TTreeView>();
        view->resize(400, 600);
        view->show();
        QApplication::processEvents();
        {
            TTreeNodes::UpdateScope update(*view->Items());
            int bookmark = 0;
            for (const TStringList& path : paths)
                AddTreePath(*view->Items(), path, ++bookmark, false);
            view->Items()->AlphaSort(true);
        }
        view->SetSelected(view->Items()->Item(2));
        QApplication::processEvents();
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

// A record moved within the largest city, as the program does after a post:
// old path out, new path in and sorted, new leaf selected; then the view lays
// out and paints what changed.
void BM_PostCycleInExpandedLargestCity(benchmark::State& state)
{
    TTreeView& view = benchView();
    TTreeNodes& items = *view.Items();
    TStringList old{"Country 0", "City 0", view.Selected()->Text()};
    int n = 0;
    for (auto _ : state) {
        const TStringList next{"Country 0", "City 0", QStringLiteral("Company moved %1").arg(n++)};
        {
            TTreeNodes::UpdateScope update(items);
            RemoveTreePath(items, old, 0);
            view.SetSelected(AddTreePath(items, next, n, true));
        }
        QApplication::processEvents();
        old = next;
    }
}

// The same with the large city collapsed: the view's share of the cost
// follows the rows it shows (here about two hundred), not the million.
void BM_PostCycleWithLargeCityCollapsed(benchmark::State& state)
{
    TTreeView& view = benchView();
    TTreeNodes& items = *view.Items();
    view.collapseAll();
    TStringList old{"Country 7", "City 7", "Company collapsed"};
    view.SetSelected(AddTreePath(items, old, -1, true));
    QApplication::processEvents();
    int n = 0;
    for (auto _ : state) {
        const TStringList next{"Country 7", "City 7", QStringLiteral("Company collapsed %1").arg(n++)};
        {
            TTreeNodes::UpdateScope update(items);
            RemoveTreePath(items, old, 0);
            view.SetSelected(AddTreePath(items, next, n, true));
        }
        QApplication::processEvents();
        old = next;
    }
}

} // namespace

BENCHMARK(BM_BuildTreeWithViewAttached)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostCycleInExpandedLargestCity)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostCycleWithLargeCityCollapsed)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
