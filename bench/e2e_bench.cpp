// End to end through the velmoranth command: a generated CSV of BY groups of 240
// monthly rows with three analysis columns, accumulated with ACCUMULATE=TOTAL and
// written to OUT= and OUTSUM=. Reports the wall time, the input rows per second and
// the command's peak memory (the largest resident size of the child process).
//
// The second argument adds the XML documents: 1 writes OUTXMLINFO= and OUTXMLTREE=
// with XML=ALL (every group a new BY value), 2 the same over a NOTSORTED input whose
// groups cycle through 100 BY values, so that the dictionaries stop growing; 3
// accumulates by a custom interval of INTERVALDS=, a table of the 240 month starts
// with their ends, instead of INTERVAL=MONTH; 4 prints PRINT=(SUMMARY DESCSTATS) to
// both a listing and an HTML report and reports their sizes. 5 adds the spectral
// analysis of every series (OUTSPECTRA= with P and the PARZEN S), 6 the singular
// spectrum analysis with a window of 24 (OUTSSA=).
//
// The input is made once per group count in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "command.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMonths = 240;

const char* const kPrograms[] = {
    "proc velmoranth data=in.sales out=work.out outsum=work.sum;\n"
    "  by group;\n",
    "filename info 'info.xml'; filename tree 'tree.xml';\n"
    "proc velmoranth data=in.sales out=work.out outsum=work.sum outxmlinfo=info outxmltree=tree xml=all;\n"
    "  by group;\n",
    "filename info 'info.xml'; filename tree 'tree.xml';\n"
    "proc velmoranth data=in.sales out=work.out outsum=work.sum outxmlinfo=info outxmltree=tree xml=all;\n"
    "  by group notsorted;\n",
    "options intervalds=(months=in.months);\n"
    "proc velmoranth data=in.sales out=work.out outsum=work.sum;\n"
    "  by group;\n",
    "proc velmoranth data=in.sales out=work.out outsum=work.sum print=(summary descstats);\n"
    "  by group;\n",
    "proc velmoranth data=in.sales out=work.out outsum=work.sum outspectra=work.spectra;\n"
    "  by group;\n"
    "  spectra p s / parzen;\n",
    "proc velmoranth data=in.sales out=work.out outsum=work.sum outssa=work.ssa;\n"
    "  by group;\n"
    "  ssa / length=24;\n",
};
const char* const kIntervals[] = {"month", "month", "month", "months", "month", "month", "month"};

void write_program(const fs::path& dir, int mode) {
    std::ofstream(dir / "prog.vm") << kPrograms[mode] << "  id date interval=" << kIntervals[mode]
                                   << " accumulate=total;\n"
                                      "  var a b c;\n"
                                      "run;\n";
}

// The folder holding in/sales.csv with `groups` BY groups (cycling through 100 BY
// values for mode 2) and the program file of the mode.
const fs::path& workload(int groups, int mode) {
    static std::map<std::pair<int, int>, benchcmd::TempFolder> made;
    benchcmd::TempFolder& w = made[{groups, mode == 2 ? 2 : 0}];
    if (!w.dir.empty()) {
        write_program(w.dir, mode);
        return w.dir;
    }
    w.dir = fs::temp_directory_path() /
            ("vm-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(groups) + "-" + std::to_string(mode));
    fs::create_directories(w.dir / "in");
    benchcmd::write_sales_csv(w.dir / "in" / "sales.csv", groups, kMonths, mode == 2 ? 100 : 0);
    {
        std::ofstream months(w.dir / "in" / "months.csv");
        months << "begin,end\n";
        for (int m = 0; m < kMonths; ++m) {
            int year = 2000 + m / 12, month = m % 12 + 1;
            int next_year = month == 12 ? year + 1 : year, next_month = month % 12 + 1;
            char line[64];
            std::snprintf(line, sizeof line, "%d-%02d-01,", year, month);
            months << line;
            // the day before the next month's first, as a day number
            const int days = static_cast<int>((std::chrono::sys_days{std::chrono::year{next_year} / next_month / 1} -
                                               std::chrono::sys_days{std::chrono::year{1960} / 1 / 1})
                                                  .count());
            months << days - 1 << "\n";
        }
    }
    write_program(w.dir, mode);
    return w.dir;
}

// Runs the command once; false when it could not be run or failed. printed: the
// listing and the report go to the workload folder.
bool run_command(const fs::path& dir, double& seconds, long& peak_kb, bool printed) {
    std::vector<std::string> args = {"--lib", "in=" + (dir / "in").string(), "--work", (dir / "work").string(),
                                     "--log", (dir / "log.txt").string()};
    if (printed)
        args.insert(args.end(),
                    {"--listing", (dir / "listing.txt").string(), "--html", (dir / "report.html").string()});
    args.push_back((dir / "prog.vm").string());
    // the XML filerefs name files in the workload folder
    return benchcmd::run(args, seconds, peak_kb, dir);
}

void BM_EndToEnd(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const fs::path& dir = workload(groups, mode);
    if (!fs::exists(benchcmd::command_path())) {
        state.SkipWithError(("no command at " + benchcmd::command_path().string()).c_str());
        return;
    }
    long peak_kb = 0;
    double total = 0;
    for (auto _ : state) {
        double seconds = 0;
        long kb = 0;
        if (!run_command(dir, seconds, kb, mode == 4)) {
            state.SkipWithError("the command failed; see its log in the workload folder");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        peak_kb = std::max(peak_kb, kb);
    }
    const double rows = static_cast<double>(groups) * kMonths;
    state.counters["input_rows"] = rows;
    state.counters["rows_per_second"] = rows * static_cast<double>(state.iterations()) / total;
    state.counters["peak_MiB"] = static_cast<double>(peak_kb) / 1024.0;
    if (mode == 4) {
        std::error_code ec;
        state.counters["listing_MiB"] = static_cast<double>(fs::file_size(dir / "listing.txt", ec)) / (1 << 20);
        state.counters["report_MiB"] = static_cast<double>(fs::file_size(dir / "report.html", ec)) / (1 << 20);
    }
}
// 1,000 and 10,000 BY groups: the peak memory must not grow with the group count;
// with XML (mode 1) the time should stay within 1.5 times the run without, and
// over 100 BY values (mode 2) the memory stays flat; the custom calendar (mode 3)
// should stay within 2 times INTERVAL=MONTH; printed (mode 4) the time should stay
// within 1.5 times the run without.
BENCHMARK(BM_EndToEnd)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->Args({1000, 3})
    ->Args({10000, 3})
    ->Args({1000, 4})
    ->Args({10000, 5})
    ->Args({10000, 6})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace
