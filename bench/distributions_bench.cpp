// Speed of the count-distribution fits and the fitted distribution on a wide count
// vector: observations with values up to 100,000, so about 1e5 cells of which only a
// few are non-zero.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "distributions/fit.h"
#include "frame/abi/entry.h"
#include "frame/host_calls.h"
#include "host/host.h"
#include "host/log.h"

namespace {

std::vector<int32_t> wide_counts(int64_t observations) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int32_t> value(0, 100000);
    std::vector<int32_t> counts(100001, 0);
    counts[100000] = 1;  // the largest value is there
    for (int64_t i = 1; i < observations; ++i) ++counts[static_cast<size_t>(value(rng))];
    return counts;
}

void BM_FitEveryDistribution(benchmark::State& state) {
    host::Host h;
    host::log().set_sink(nullptr);
    static int cookie;
    mcn_main(h.record(), &cookie);
    const std::vector<int32_t> counts = wide_counts(state.range(0));
    const auto L = static_cast<int32_t>(counts.size());
    for (auto _ : state) {
        ZTSDFIT* fit = nullptr;
        create_distribution_fit(qm::host_record()->default_pool, 0, nullptr, &fit);
        benchmark::DoNotOptimize(fit_count_distributions(fit, counts.data(), L, 10, 1e-12, 0.05));
        benchmark::DoNotOptimize(compute_fitted_distribution(fit, counts.data(), L));
        free_distribution_fit(&fit);
    }
}
BENCHMARK(BM_FitEveryDistribution)->Arg(240)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
