// Speed of the guarded vector operations (the guard's cost shows at small n) and of the
// special and probability functions on the arguments the analyses give them.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numeric/blas_wrappers.h"
#include "numeric/probability.h"
#include "numeric/special_functions.h"

namespace {

std::vector<double> random_vector(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

void BM_ComputeDot(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const auto x = random_vector(n, 1), y = random_vector(n, 2);
    for (auto _ : state) benchmark::DoNotOptimize(compute_dot(x.data(), y.data(), n));
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComputeDot)->Arg(2)->Arg(3)->Arg(16)->Arg(1000)->Arg(100000);

void BM_ApplyAxpy(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    const auto x = random_vector(n, 3);
    auto y = random_vector(n, 4);
    for (auto _ : state) {
        apply_axpy(y.data(), x.data(), n, 1e-9);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ApplyAxpy)->Arg(3)->Arg(1000);

// Arguments spread over the branches: central and tail normal values, the
// white-noise chi-square tails, t probabilities of a fit.
void BM_NormalCdf(benchmark::State& state) {
    const auto x = random_vector(1024, 5);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(compute_normal_cdf(8.0 * x[i++ & 1023]));
}
BENCHMARK(BM_NormalCdf);

void BM_NormalQuantile(benchmark::State& state) {
    auto p = random_vector(1024, 6);
    for (double& v : p) v = 0.5 + 0.4999 * v;
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(compute_normal_quantile(p[i++ & 1023]));
}
BENCHMARK(BM_NormalQuantile);

void BM_ChisqUpperTail(benchmark::State& state) {
    const auto df = static_cast<int32_t>(state.range(0));
    auto x = random_vector(1024, 7);
    for (double& v : x) v = df * (1.0 + 0.5 * v);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(compute_chisq_upper_tail(x[i++ & 1023], df));
}
BENCHMARK(BM_ChisqUpperTail)->Arg(6)->Arg(24)->Arg(1000);

void BM_TTwoSidedProb(benchmark::State& state) {
    auto x = random_vector(1024, 8);
    for (double& v : x) v = 10.0 * v * v;
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(compute_t_two_sided_prob(x[i++ & 1023], 48));
}
BENCHMARK(BM_TTwoSidedProb);

}  // namespace
