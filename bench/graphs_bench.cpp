// The report's graphs through the velmoranth command: 1,000 BY groups of 240 monthly
// rows, one analysis variable, PLOTS=SERIES (argument 1) or PLOTS=(SERIES ACF)
// (argument 2) with the listing and the HTML report; argument 0 runs PLOTS=SERIES
// without the report (no graphics), so the report's share is the difference. Reports
// the wall time, the peak memory and the report's size.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "command.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() / ("vm-graphs-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "work");
        std::ofstream csv(dir / "in" / "sales.csv");
        csv << "group,date,a\n";
        char line[64];
        for (int g = 0; g < 1000; ++g)
            for (int m = 0; m < 240; ++m) {
                std::snprintf(line, sizeof line, "G%04d,%d-%02d-01,%d.%02d\n", g, 2000 + m / 12, 1 + m % 12,
                              100 + (g * 7 + m * 13) % 97, (g + m) % 100);
                csv << line;
            }
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& folder() {
    static Folder f;
    return f.dir;
}

void BM_ReportGraphs(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const fs::path& dir = folder();
    std::ofstream(dir / "prog.vm") << "proc velmoranth data=in.sales plots=" << (mode == 2 ? "(series acf)" : "series")
                                   << ";\n  by group;\n  id date interval=month;\n  var a;\nrun;\n";
    std::vector<std::string> args = {
        "--lib", "in=" + (dir / "in").string(), "--work",    (dir / "work").string(),
        "--log", (dir / "log.txt").string(),    "--listing", (dir / "listing.txt").string()};
    if (mode > 0) args.insert(args.end(), {"--html", (dir / "report.html").string()});
    args.push_back((dir / "prog.vm").string());
    long peak_kb = 0;
    for (auto _ : state) {
        double seconds = 0;
        long kb = 0;
        if (!benchcmd::run(args, seconds, kb, dir)) {
            state.SkipWithError("the command failed; see its log in the workload folder");
            return;
        }
        state.SetIterationTime(seconds);
        peak_kb = std::max(peak_kb, kb);
    }
    state.counters["peak_MiB"] = static_cast<double>(peak_kb) / 1024.0;
    std::error_code ec;
    if (mode > 0)
        state.counters["report_MiB"] = static_cast<double>(fs::file_size(dir / "report.html", ec)) / (1 << 20);
}
// Aim: the report adds under 0.5 s and stays under 8 MB.
BENCHMARK(BM_ReportGraphs)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
