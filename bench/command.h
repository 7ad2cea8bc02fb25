// What the command-level benchmarks share: the velmoranth command, looked for
// beside the benchmark's own folder (build/velmoranth for build/bench/vm_bench) or
// named by VM_COMMAND; a temporary folder removed at exit; a generated input of BY
// groups of monthly rows; and one run of the command, reporting its wall time, the
// child's peak resident size and, when asked for, the processor time it used.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace benchcmd {

namespace fs = std::filesystem;

inline fs::path command_path() {
    if (const char* c = std::getenv("VM_COMMAND")) return c;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return self.parent_path().parent_path() / "velmoranth";
}

// A folder removed with the object (none while `dir` is empty).
struct TempFolder {
    fs::path dir;
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// Writes `file`: the header group,date,a,b,c and `groups` BY groups of `months`
// monthly rows from January 2000 with pseudo-random values; the BY values cycle
// through `by_values` of them when above 0. False when the file cannot be written.
inline bool write_sales_csv(const fs::path& file, int groups, int months, int by_values = 0) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    std::fputs("group,date,a,b,c\n", f);
    uint64_t state = 88172645463325252ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    char line[128];
    for (int g = 0; g < groups; ++g) {
        for (int m = 0; m < months; ++m) {
            int year = 2000 + m / 12, month = m % 12 + 1;
            uint64_t r = next();
            int n = std::snprintf(line, sizeof line, "G%05d,%d-%02d-01,%d.%02d,%d,%d.%d\n",
                                  by_values > 0 ? g % by_values : g, year, month, 100 + static_cast<int>(r % 900),
                                  static_cast<int>((r >> 10) % 100), static_cast<int>((r >> 20) % 5000),
                                  static_cast<int>((r >> 34) % 80), static_cast<int>((r >> 44) % 10));
            std::fwrite(line, 1, static_cast<size_t>(n), f);
        }
    }
    return std::fclose(f) == 0;
}

// Runs the command with `args` (after the command's name), in the folder `cwd` when
// one is given; false when it could not be run or failed. `cpu_seconds`, when
// given, gets the child's user and system time, which a loaded machine disturbs
// less than the wall time.
inline bool run(const std::vector<std::string>& args, double& seconds, long& peak_kb, const fs::path& cwd = {},
                double* cpu_seconds = nullptr) {
    const std::string cmd = command_path().string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cmd.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) std::_Exit(127);
        ::execv(cmd.c_str(), argv.data());
        std::_Exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return false;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak_kb = usage.ru_maxrss;
    auto in_seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    if (cpu_seconds) *cpu_seconds = in_seconds(usage.ru_utime) + in_seconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the command on `program` with the library IN at dir/in, WORK at dir/work
// and the log at dir/log.txt, in the folder `dir` (the filerefs of a program name
// files there).
inline bool run_in(const fs::path& dir, const fs::path& program, double& seconds, long& peak_kb,
                   double* cpu_seconds = nullptr) {
    return run({"--lib", "in=" + (dir / "in").string(), "--work", (dir / "work").string(), "--log",
                (dir / "log.txt").string(), program.string()},
               seconds, peak_kb, dir, cpu_seconds);
}

// Makes the workload folder `prefix`-<pid>-<groups> under the temporary folder with the
// input in/sales.csv of `groups` BY groups of `months` monthly rows; false, with the
// benchmark marked, when there is no command or the input cannot be written.
template <class State>
bool prepare_workload(State& state, TempFolder& folder, const std::string& prefix, int groups, int months) {
    if (!fs::exists(command_path())) {
        state.SkipWithError(("no command at " + command_path().string()).c_str());
        return false;
    }
    folder.dir = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(groups));
    fs::create_directories(folder.dir / "in");
    if (!write_sales_csv(folder.dir / "in" / "sales.csv", groups, months)) {
        state.SkipWithError("the input could not be written");
        return false;
    }
    return true;
}

// Runs the programs prog0.vm .. prog<count-1>.vm of `dir` once in each iteration of the
// benchmark, whose iteration time is the sum of their wall times; `best` gets each
// program's least processor time over the iterations, the figure least disturbed by the
// machine's other work. False, with the benchmark marked, when a run fails.
template <class State>
bool run_programs(State& state, const fs::path& dir, int count, double* best) {
    std::fill(best, best + count, 1e300);
    for (auto _ : state) {
        double total = 0;
        for (int v = 0; v < count; ++v) {
            double seconds = 0, cpu = 0;
            long kb = 0;
            if (!run_in(dir, dir / ("prog" + std::to_string(v) + ".vm"), seconds, kb, &cpu)) {
                state.SkipWithError("the command failed; see its log in the workload folder");
                return false;
            }
            best[v] = std::min(best[v], cpu);
            total += seconds;
        }
        state.SetIterationTime(total);
    }
    return true;
}

}  // namespace benchcmd
