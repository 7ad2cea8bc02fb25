// Costs that must grow no faster than the input, through the velmoranth command:
// - an input of 100,000 columns (about 5 MB of header), read with KEEP= and VAR
//   naming its last columns: the header check and the variable selection;
// - TREND with TRANSPOSE=YES and NPERIODS=-32767 over a long daily series: an
//   output data set of 32,767 columns;
// - 1,000 and 10,000 steps in one program, with OUT= naming a new data set at each
//   step and without it (each then writes the next WORK.DATAn): the cost of a step
//   must not grow with the number of data sets the library holds.
// Each reports the command's wall time and peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "command.h"
#include "host/calendar.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path dir;
    ~Folder() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// A folder with in/ and the program text, made once per name.
const fs::path& folder(const std::string& name, void (*fill)(const fs::path&)) {
    static std::map<std::string, Folder> made;
    Folder& f = made[name];
    if (!f.dir.empty()) return f.dir;
    f.dir = fs::temp_directory_path() / ("vm-wide-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(f.dir / "in");
    fill(f.dir);
    return f.dir;
}

constexpr int kColumns = 100000;

void fill_wide(const fs::path& dir) {
    std::FILE* f = std::fopen((dir / "in" / "wide.csv").c_str(), "w");
    std::fputs("date", f);
    for (int j = 1; j <= kColumns; ++j) std::fprintf(f, ",c%d", j);
    std::fputc('\n', f);
    for (int m = 0; m < 12; ++m) {
        std::fprintf(f, "2020-%02d-01", m + 1);
        for (int j = 1; j <= kColumns; ++j) std::fprintf(f, ",%d", (j + m) % 97);
        std::fputc('\n', f);
    }
    std::fclose(f);
    std::ofstream(dir / "prog.vm") << "proc velmoranth data=in.wide(keep=date c99999 c100000) outsum=work.s;\n"
                                      "  id date interval=month;\n"
                                      "  var c99999 c100000;\n"
                                      "run;\n";
}

constexpr int kDays = 40000;

void fill_long(const fs::path& dir) {
    std::FILE* f = std::fopen((dir / "in" / "daily.csv").c_str(), "w");
    std::fputs("date,x\n", f);
    // 40,000 days from 1960-01-01
    for (int d = 0; d < kDays; ++d) std::fprintf(f, "%s,%d\n", host::ds::iso_date_text(d).c_str(), d % 31);
    std::fclose(f);
    std::ofstream(dir / "prog.vm") << "proc velmoranth data=in.daily outtrend=work.t;\n"
                                      "  id date interval=day accumulate=total;\n"
                                      "  var x;\n"
                                      "  trend mean / transpose=yes nperiods=-32767;\n"
                                      "run;\n";
}

template <int steps, bool named>
void fill_steps(const fs::path& dir) {
    std::ofstream(dir / "in" / "s.csv") << "date,x\n2020-01-01,1\n2020-02-01,2\n2020-03-01,3\n";
    std::ofstream prog(dir / "prog.vm");
    for (int i = 0; i < steps; ++i) {
        prog << "proc velmoranth data=in.s";
        if (named) prog << " out=work.o" << i;
        prog << "; id date interval=month; var x; run;\n";
    }
}

void run_in(benchmark::State& state, const fs::path& dir) {
    if (!fs::exists(benchcmd::command_path())) {
        state.SkipWithError(("no command at " + benchcmd::command_path().string()).c_str());
        return;
    }
    long peak_kb = 0;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(dir / "work", ec);
        double seconds = 0;
        long kb = 0;
        if (!benchcmd::run_in(dir, dir / "prog.vm", seconds, kb)) {
            state.SkipWithError("the command failed; see its log in the workload folder");
            return;
        }
        state.SetIterationTime(seconds);
        peak_kb = std::max(peak_kb, kb);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak_kb) / 1024.0;
}

void BM_HundredThousandColumns(benchmark::State& state) { run_in(state, folder("columns", fill_wide)); }
void BM_TransposedTrendOf32767Periods(benchmark::State& state) { run_in(state, folder("trend", fill_long)); }
void BM_ThousandStepsWithOut(benchmark::State& state) { run_in(state, folder("named", fill_steps<1000, true>)); }
void BM_ThousandStepsWithoutOut(benchmark::State& state) { run_in(state, folder("unnamed", fill_steps<1000, false>)); }
void BM_TenThousandStepsWithOut(benchmark::State& state) { run_in(state, folder("named10k", fill_steps<10000, true>)); }
void BM_TenThousandStepsWithoutOut(benchmark::State& state) {
    run_in(state, folder("unnamed10k", fill_steps<10000, false>));
}

BENCHMARK(BM_HundredThousandColumns)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_TransposedTrendOf32767Periods)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_ThousandStepsWithOut)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_ThousandStepsWithoutOut)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_TenThousandStepsWithOut)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_TenThousandStepsWithoutOut)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
