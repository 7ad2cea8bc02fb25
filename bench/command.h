// Runs the velmoranth command from a benchmark: the command is looked for beside the
// benchmark's own folder (build/velmoranth for build/bench/vm_bench), or named by
// VM_COMMAND. Each run reports its wall time and the child's peak resident size.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// Runs the command with `args` (after the command's name), in the folder `cwd` when
// one is given; false when it could not be run or failed.
inline bool run(const std::vector<std::string>& args, double& seconds, long& peak_kb, const fs::path& cwd = {}) {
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace benchcmd
