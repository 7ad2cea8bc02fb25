// Speed of the spectral analysis (transform, periodogram and smoothing of one
// series) and of the singular spectrum analysis (trajectory, decomposition, groups
// and reconstruction), on the same kind of monthly series the tests use.
// bench/spectra_baseline.py times the matching library calls.
#include <benchmark/benchmark.h>

#include <vector>

#include "analyses/spectra.h"
#include "analyses/ssa.h"
#include "frame/host_calls.h"
#include "quelmira/numeric/lcg.h"
#include "frame/abi/entry.h"
#include "host/host.h"
#include "host/log.h"

namespace {

// A host with the module bound, as the command has it.
host::Host& bench_host() {
    static host::Host* h = [] {
        auto* made = new host::Host();
        host::log().set_sink(nullptr);
        static int cookie;
        mcn_main(made->record(), &cookie);
        return made;
    }();
    return *h;
}

// One series through the driver's calls: kernel code 0 (none), 1 (PARZEN), 5 (QS),
// 6 (PARZEN, DOMAIN=TIME).
void BM_Spectra(benchmark::State& state) {
    bench_host();
    const auto n = static_cast<int32_t>(state.range(0));
    const int code = static_cast<int>(state.range(1));
    const auto x = numeric_test::series_values(n, 7);
    ZTSSPECTRA* rec = nullptr;
    for (auto _ : state) {
        prepare_spectral_work(&rec, n);
        compute_fourier_auto(rec, x.data());
        int32_t q = 0;
        double *period = nullptr, *P = nullptr, *S = nullptr;
        compute_periodogram(rec, &q, &period, &P, &S);
        clear_zero_frequency(rec);
        smooth_periodogram_by_kernel(code, false, false, 0, 0, rec);
        benchmark::DoNotOptimize(rec->S[q - 1]);
    }
}
BENCHMARK(BM_Spectra)->Args({240, 0})->Args({240, 1})->Args({240, 5})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Spectra)->Args({100000, 5})->Args({100000, 6})->Iterations(1)->Unit(benchmark::kMillisecond);

// One series: create, compute with two threshold groups, destroy.
void BM_Ssa(benchmark::State& state) {
    bench_host();
    const auto L = static_cast<int32_t>(state.range(0));
    const auto n = static_cast<int32_t>(state.range(1));
    const auto x = numeric_test::series_values(n, 11);
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    ZTSSSAOPT* o = nullptr;
    create_ssa_options(pool, L, 2, 0.9, 1, 1, &o);
    for (auto _ : state) {
        ZTSSSA* s = nullptr;
        create_ssa(pool, n, L, 2, &s);
        benchmark::DoNotOptimize(compute_ssa(s, x.data(), n, o));
        destroy_ssa(&s);
    }
    host_pool_destroy(pool);
}
BENCHMARK(BM_Ssa)->Args({24, 240})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ssa)->Args({500, 10499})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
