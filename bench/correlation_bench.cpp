// Speed of the autocorrelation and cross-correlation analyses on one series (pair):
// 240 months with 24 lags, the default statistics and every statistic, and one long
// series of 10^6 values at NLAG=10000. bench/correlation_baseline.py times the
// library calls on the same series for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "analyses/acf.h"
#include "analyses/ccf.h"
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
    for (auto _ : state) benchmark::DoNotOptimize(compute_autocorrelation(a, x.data(), static_cast<int32_t>(n), 0, lags));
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

}  // namespace
