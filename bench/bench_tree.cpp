// Path routines and the loader on a tree of a million leaves: about 200
// countries, a few thousand cities of skewed sizes, the largest city holding
// 50,000 companies.
#include "app/TreeFunc.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/tree/TreeLoader.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr int kLeaves = 1'000'000;
constexpr int kCountries = 200;
constexpr int kCities = 3'000;
constexpr int kLargestCity = 50'000;

QString companyName(std::mt19937& rng)
{
    static const char* const words[] = {"Acme", "Nordic", "Blue", "Summit", "Atlas", "Crown", "Delta", "Echo",
                                        "Falcon", "Granite", "Harbor", "Iris", "Juniper", "Kestrel", "Lumen"};
    std::uniform_int_distribution<int> word(0, 14);
    std::uniform_int_distribution<int> number(0, 9'999'999);
    return QStringLiteral("%1 %2 %3").arg(words[word(rng)], words[word(rng)]).arg(number(rng));
}

// The (country, city, company) paths of the benchmark tree, in no particular order.
std::vector<TStringList> makePaths()
{
    std::mt19937 rng(20261215);
    std::vector<TStringList> paths;
    paths.reserve(kLeaves);
    auto cityPath = [](int city) {
        return TStringList{QStringLiteral("Country %1").arg(city % kCountries),
                           QStringLiteral("City %1").arg(city)};
    };
    for (int i = 0; i < kLargestCity; ++i)
        paths.push_back(cityPath(0) << companyName(rng));
    // The other cities get Zipf-like sizes.
    std::vector<double> weights;
    for (int c = 1; c < kCities; ++c)
        weights.push_back(1.0 / c);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    while (static_cast<int>(paths.size()) < kLeaves)
        paths.push_back(cityPath(1 + pick(rng)) << companyName(rng));
    return paths;
}

TTreeNodes& benchTree()
{
    static TTreeNodes* tree = [] {
        CaptionOrder::SetLocale(QLocale::c());
        auto* t = new TTreeNodes;
        t->BeginUpdate();
        int bookmark = 0;
        for (const TStringList& path : makePaths())
            AddTreePath(*t, path, ++bookmark, false);
        t->AlphaSort(true);
        t->EndUpdate();
        return t;
    }();
    return *tree;
}

// Times build, making the benchmark tree from its paths into an empty tree;
// freeing a million nodes is not part of it.
template <typename Build>
void TimeWholeBuilds(benchmark::State& state, const Build& build)
{
    const std::vector<TStringList> paths = makePaths();
    CaptionOrder::SetLocale(QLocale::c());
    for (auto _ : state) {
        auto tree = std::make_unique<TTreeNodes>();
        build(*tree, paths);
        benchmark::DoNotOptimize(tree->Count());
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["leaves"] = kLeaves;
}

void BM_BuildTree(benchmark::State& state)
{
    TimeWholeBuilds(state, [](TTreeNodes& tree, const std::vector<TStringList>& paths) {
        int bookmark = 0;
        for (const TStringList& path : paths)
            AddTreePath(tree, path, ++bookmark, false);
        tree.AlphaSort(true);
    });
}

// The window's build of the same tree: the paths read into the loader in the
// order they come, equal companies found on its threads, the nodes made in one
// load (each level of companies left to be sorted when first looked at).
void BM_LoadTree(benchmark::State& state)
{
    TimeWholeBuilds(state, [](TTreeNodes& tree, const std::vector<TStringList>& paths) {
        TreeLoader loader(3);
        qlonglong bookmark = 0;
        for (const TStringList& path : paths)
            loader.Add(path, ++bookmark);
        loader.Build(tree);
    });
}

void BM_AddTreePathSortedIntoLargestCity(benchmark::State& state)
{
    TTreeNodes& tree = benchTree();
    int n = 0;
    for (auto _ : state) {
        const TStringList path{"Country 0", "City 0", QStringLiteral("Mid Company %1").arg(n++)};
        TTreeNode* leaf = AddTreePath(tree, path, n, true);
        benchmark::DoNotOptimize(leaf);
        state.PauseTiming();
        tree.Delete(leaf);
        state.ResumeTiming();
    }
    state.counters["city_size"] = tree.FindRoot("Country 0")->FindChild("City 0")->Count();
}

void BM_RemoveTreePathLeaf(benchmark::State& state)
{
    TTreeNodes& tree = benchTree();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TStringList path{"Country 0", "City 0", QStringLiteral("Mid Company %1").arg(n++)};
        AddTreePath(tree, path, n, true);
        state.ResumeTiming();
        RemoveTreePath(tree, path, 0);
    }
}

} // namespace

BENCHMARK(BM_AddTreePathSortedIntoLargestCity)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveTreePathLeaf)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildTree)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTree)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
