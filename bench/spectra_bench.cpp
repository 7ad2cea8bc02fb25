// Speed of the spectral analysis (transform, periodogram and smoothing of one
// series) and of the singular spectrum analysis (trajectory, decomposition, groups
// and reconstruction), on the same kind of monthly series the tests use.
// bench/spectra_baseline.py times the matching library calls; the long series'
// curve below is run beside numpy's by bench/periodogram_curve.py.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analyses/spectra.h"
#include "analyses/ssa.h"
#include "command.h"
#include "frame/abi/entry.h"
#include "frame/host_calls.h"
#include "host/host.h"
#include "host/log.h"
#include "quelmira/numeric/lcg.h"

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

// The command on BY groups of 240 months: OUTSUM= alone, then with SPECTRA and
// OUTSPECTRA= (default items, then PARZEN), then with SSA and OUTSSA=. The processor
// time of each run is the least over the iterations; the time per series of an
// analysis is its run's time beyond the run without it, over the VAR series.
struct CommandVariant {
    const char* name;
    const char* options;
    const char* statement;
};
constexpr CommandVariant kCommandVariants[] = {
    {"without", "", ""},
    {"spectra", " outspectra=work.spec", "spectra;"},
    {"parzen", " outspectra=work.spec", "spectra p s parzen;"},
    {"ssa", " outssa=work.ssa", "ssa / length=24;"},
};
constexpr int kCommandVariantCount = static_cast<int>(std::size(kCommandVariants));
constexpr int kSeriesPerGroup = 2;  // VAR a b

void BM_CommandSpectra(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    benchcmd::TempFolder folder;
    if (!benchcmd::prepare_workload(state, folder, "vm-spectra", groups, 240)) return;
    for (int v = 0; v < kCommandVariantCount; ++v)
        std::ofstream(folder.dir / ("prog" + std::to_string(v) + ".vm"))
            << "proc velmoranth data=in.sales outsum=work.sum" << kCommandVariants[v].options
            << ";\n  by group;\n  id date interval=month accumulate=total;\n  var a b;\n  "
            << kCommandVariants[v].statement << "\nrun;\n";
    double best[kCommandVariantCount];
    if (!benchcmd::run_programs(state, folder.dir, kCommandVariantCount, best)) return;
    const double series = static_cast<double>(groups) * kSeriesPerGroup;
    for (int v = 0; v < kCommandVariantCount; ++v) {
        state.counters[std::string("cpu_s_") + kCommandVariants[v].name] = best[v];
        if (v > 0)
            state.counters[std::string("us_per_series_") + kCommandVariants[v].name] =
                (best[v] - best[0]) / series * 1e6;
    }
}
BENCHMARK(BM_CommandSpectra)->Arg(10000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The transform and periodogram of one long series in process, as the spectral
// driver runs them for a series (work record sized, Fourier coefficients, P), at
// lengths the mixed-radix transform takes (2^20, 10^6) and at lengths whose half
// length it refuses, which go through the chirp-z transform (720,720, 997,920,
// 999,999). One benchmark per length; bench/periodogram_curve.py runs each in a
// process of its own beside numpy's rfft with 2|X|^2/n and prints both.
//
// Counters: first_ms, the first series (the record's arrays allocated, the tables
// filled); best_ms, the fastest of the next five series in the same record;
// rss_mib, the resident size before the first series; peak_mib, the peak resident
// size after the last.
// VmRSS or VmHWM of this process in MiB (0 when /proc is not there).
double status_mib(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kib = 0.0;
    const size_t len = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, len) == 0) kib = std::atof(line + len);
    std::fclose(f);
    return kib / 1024.0;
}

constexpr int kRepeats = 5;

void BM_PeriodogramCurve(benchmark::State& state) {
    bench_host();
    const auto n = static_cast<int32_t>(state.range(0));
    const auto x = numeric_test::series_values(n, 7);
    const double rss = status_mib("VmRSS:");
    ZTSSPECTRA* rec = nullptr;
    double first = 0.0, best = 1e300, sink = 0.0;
    for (auto _ : state) {
        for (int k = 0; k <= kRepeats; ++k) {
            const auto start = std::chrono::steady_clock::now();
            prepare_spectral_work(&rec, n);
            compute_fourier_auto(rec, x.data());
            int32_t q = 0;
            double* P = nullptr;
            compute_periodogram(rec, &q, nullptr, &P, nullptr);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            sink += P[q - 1];
            if (k == 0)
                first = ms;
            else
                best = std::min(best, ms);
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["first_ms"] = first;
    state.counters["best_ms"] = best;
    state.counters["rss_mib"] = rss;
    state.counters["peak_mib"] = status_mib("VmHWM:");
    free_spectral_work(&rec);
}
BENCHMARK(BM_PeriodogramCurve)
    ->Arg(1 << 20)
    ->Arg(1000000)
    ->Arg(720720)
    ->Arg(997920)
    ->Arg(999999)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
