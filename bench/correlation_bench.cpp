// Speed of the autocorrelation and cross-correlation analyses on one series (pair):
// 240 months with 24 lags, the default statistics and every statistic, and one long
// series of 10^6 values at NLAG=10000; bench/correlation_baseline.py times the
// library calls on the same series for comparison. Then the velmoranth command on
// many BY groups with and without the two analyses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "analyses/acf.h"
#include "analyses/ccf.h"
#include "command.h"
#include "frame/abi/entry.h"
#include "frame/host_calls.h"
#include "host/host.h"
#include "host/log.h"

namespace {

// A host with the module bound, for the pools the analyses take their arrays from.
struct BoundHost {
    host::Host host;
    BoundHost() {
        host::log().set_sink(nullptr);
        static int cookie;
        mcn_main(host.record(), &cookie);
    }
};

// AR(1) with coefficient 0.5, the series the baseline script makes alike.
std::vector<double> ar1(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> e(0.0, 1.0);
    std::vector<double> x(n);
    double prev = 0;
    for (double& v : x) v = prev = 0.5 * prev + e(rng);
    return x;
}

ZTSACFOPT every_statistic() {
    ZTSACFOPT o{};
    o.given = 1;
    for (auto& f : o.out) f = 1;
    o.count = ACF_ITEM_COUNT;
    return o;
}

void run_acf(benchmark::State& state, const ZTSACFOPT* settings, size_t n, int32_t lags) {
    BoundHost bound;
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    ZTSACF* a = nullptr;
    create_autocorrelation(pool, static_cast<uint32_t>(lags), 1, settings, &a);
    const auto x = ar1(n, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_autocorrelation(a, x.data(), static_cast<int32_t>(n), 0, lags));
    state.SetItemsProcessed(state.iterations());
    destroy_autocorrelation(&a);
    host_pool_destroy(pool);
}

void BM_AutocorrelationDefault(benchmark::State& state) { run_acf(state, nullptr, 240, 24); }
BENCHMARK(BM_AutocorrelationDefault);

void BM_AutocorrelationAll(benchmark::State& state) {
    const auto o = every_statistic();
    run_acf(state, &o, 240, 24);
}
BENCHMARK(BM_AutocorrelationAll);

void BM_AutocorrelationLong(benchmark::State& state) { run_acf(state, nullptr, 1000000, 10000); }
BENCHMARK(BM_AutocorrelationLong)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CrossCorrelationPair(benchmark::State& state) {
    BoundHost bound;
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    ZTSCCF* c = nullptr;
    create_cross_correlation(pool, 1, 24, nullptr, &c);
    const auto x = ar1(240, 7), y = ar1(240, 8);
    for (auto _ : state) benchmark::DoNotOptimize(compute_cross_correlation(c, x.data(), y.data(), 240, 24));
    state.SetItemsProcessed(state.iterations());
    destroy_cross_correlation(&c);
    host_pool_destroy(pool);
}
BENCHMARK(BM_CrossCorrelationPair);

// ---- the command on many BY groups

// VAR a b with CROSSVAR c in BY groups of 240 months, writing OUTSUM=: without the
// correlations, then CORR with OUTCORR= and CROSSCORR with OUTCROSSCORR= at the
// monthly NLAG= of 24, each once with every lag written (25 rows a series, 49 a
// pair) and once with LAGS=(24), which computes the same lags and writes one row.
// The two runs of an analysis differ only in the rows written, which gives the cost
// of a row and so the share of row writing in the analysis' time and in the whole.
struct Variant {
    const char* options;
    const char* statement;
    int rows;  // OUTCORR= or OUTCROSSCORR= rows of a series or pair
};
constexpr Variant kVariants[] = {
    {"", "", 0},
    {" outcorr=work.corr", "corr;", 25},
    {" outcorr=work.corr", "corr / lags=(24);", 1},
    {" outcrosscorr=work.cross", "crosscorr;", 49},
    {" outcrosscorr=work.cross", "crosscorr / lags=(24);", 1},
};
constexpr int kVariantCount = static_cast<int>(std::size(kVariants));
constexpr int kMonths = 240;
constexpr int kSubjectsPerGroup = 2;  // VAR series a and b; pairs (a, c) and (b, c)

void BM_CommandCorrelations(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    benchcmd::TempFolder folder;
    if (!benchcmd::prepare_workload(state, folder, "vm-corr", groups, kMonths)) return;
    for (int v = 0; v < kVariantCount; ++v)
        std::ofstream(folder.dir / ("prog" + std::to_string(v) + ".vm"))
            << "proc velmoranth data=in.sales outsum=work.sum" << kVariants[v].options
            << ";\n  by group;\n  id date interval=month accumulate=total;\n  var a b;\n  crossvar c;\n  "
            << kVariants[v].statement << "\nrun;\n";
    double best[kVariantCount];
    if (!benchcmd::run_programs(state, folder.dir, kVariantCount, best)) return;
    const double subjects = static_cast<double>(groups) * kSubjectsPerGroup;
    state.counters["cpu_s_without"] = best[0];
    auto report = [&](const char* name, int all, int one) {
        const double analysis = best[all] - best[0];
        const double per_row = (best[all] - best[one]) / (subjects * (kVariants[all].rows - kVariants[one].rows));
        const double writing = per_row * subjects * kVariants[all].rows;
        state.counters[std::string("cpu_s_") + name] = best[all];
        state.counters[std::string("us_per_") + name] = analysis / subjects * 1e6;
        state.counters[std::string("rows_share_") + name] = writing / analysis;
        state.counters[std::string("rows_share_of_run_") + name] = writing / best[all];
    };
    report("series", 1, 2);
    report("pair", 3, 4);
}
BENCHMARK(BM_CommandCorrelations)->Arg(10000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace
