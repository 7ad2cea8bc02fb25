// Temporary files, interrupt clean-up and the removal of stale leftovers.
#include "host/files/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/files/folder_listing.h"

namespace fs = std::filesystem;

namespace host {

namespace {

struct TempList {
    std::recursive_mutex lock;  // a rename of a pair runs inside the rename of its backup
    std::set<std::string> files;
    std::string work_folder;
    std::FILE* log = nullptr;
    int log_fd = -1;
    RunPhase phase = RunPhase::Between;
    int status = 0;                                        // the run's own, once it ended
    std::string closed_pipe;                               // the first output whose reader went away
    std::map<int, std::function<void(RunPhase)>> actions;  // what an interrupt does first
    int last_action = 0;
    std::vector<std::string> in_place;  // the outputs being written to a pipe or a device
};

// The watcher waits for the signals (install_interrupt_cleanup).
std::atomic<bool> g_watching{false};

TempList& temp_list() {
    static TempList* list = new TempList;  // never destroyed: the watcher may still hold its lock at exit
    return *list;
}

// The process id written into a temporary name after `marker`, or -1.
long pid_after(const std::string& name, const std::string& marker) {
    size_t at = name.find(marker);
    if (at == std::string::npos) return -1;
    size_t p = at + marker.size(), q = p;
    while (q < name.size() && name[q] >= '0' && name[q] <= '9') ++q;
    if (q == p || q - p > 9 || q >= name.size() || name[q] != '-') return -1;
    return std::strtol(name.substr(p, q - p).c_str(), nullptr, 10);
}

bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        case SIGBUS:
            return "SIGBUS";
        default:
            return "SIGTERM";
    }
}

// What the run did up to the interrupt, said in its ERROR: where it was, and the
// outputs that a pipe or a device got only a part of.
std::string what_was_done(RunPhase phase, const std::vector<std::string>& in_place) {
    std::vector<std::string> cut;
    for (const std::string& what : in_place)
        if (std::find(cut.begin(), cut.end(), what) == cut.end()) cut.push_back(what);
    std::string outputs;
    for (size_t k = 0; k < cut.size(); ++k) outputs += (k == 0 ? "" : k + 1 == cut.size() ? " and " : ", ") + cut[k];
    if (!cut.empty()) outputs += cut.size() == 1 ? " was cut short" : " were cut short";
    switch (phase) {
        case RunPhase::Step:
            return "the step in progress replaced no output" + (cut.empty() ? "" : ", " + outputs) +
                   " and no later step ran";
        case RunPhase::Committed:
            return "the step in progress replaced its outputs" + (cut.empty() ? "" : ", " + outputs) +
                   " and no later step ran";
        case RunPhase::Ended:
            return "every step had run" + (cut.empty() ? "" : " and " + outputs);
        default:
            return "no step was in progress" + (cut.empty() ? "" : ", " + outputs) + " and no later step ran";
    }
}

// Writes line to the log's descriptor without ever waiting for a reader: a pipe or
// a terminal whose reader stopped keeps the run from ending otherwise. Through a
// second open of the pipe where there is one, so that the descriptor the command
// shares with others is never made non-blocking.
void write_without_waiting(int fd, const std::string& line) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    int out = fd;
    if (!S_ISREG(st.st_mode)) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        out = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (out < 0) {
            // a socket cannot be opened again: written when it has room now
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
            out = fd;
        }
    }
    size_t done = 0;
    for (int tries = 0; done < line.size() && tries < 50;) {
        const ssize_t n = ::write(out, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // a reader may still come for it, a little
            pollfd p{out, POLLOUT, 0};
            ::poll(&p, 1, 10);
            ++tries;
        } else {
            break;
        }
    }
    if (out != fd) ::close(out);
}

// Does what the run asked an interrupt to do, then removes the run's temporary files
// and work folder; under the list's lock, kept.
void remove_leftovers(TempList& l, RunPhase phase) {
    l.lock.lock();  // held until the process ends: nothing new is created or renamed
    for (const auto& [id, action] : l.actions) action(phase);
    for (const std::string& f : l.files) ::unlink(f.c_str());
    if (!l.work_folder.empty()) {
        std::error_code ec;
        fs::remove_all(l.work_folder, ec);
    }
}

[[noreturn]] void clean_up_and_exit(int sig, RunPhase phase) {
    TempList& l = temp_list();
    remove_leftovers(l, phase);
    if (l.log != nullptr) {
        // the log writes each line under the stream's lock: the ERROR waits for a
        // line being written, but not for a reader that stopped reading; held, no
        // line starts after it
        bool own_line = false;
        for (int i = 0; i < 20 && !own_line; ++i) {
            own_line = ftrylockfile(l.log) == 0;
            if (!own_line) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string line = std::string(own_line ? "" : "\n") + "ERROR: The run was interrupted by signal " +
                                 signal_name(sig) + ": " + what_was_done(phase, l.in_place) + ".\n";
        write_without_waiting(l.log_fd, line);
    }
    std::_Exit(128 + sig);
}

// A signal after the run's last step leaves the run to end as it would have, with
// its own status; only a run that then does not end soon (its log stalled) is ended,
// cleaned up, with that status. An output that goes to a pipe or a device meanwhile
// is not over: the run is interrupted, that output cut short.
[[noreturn]] void let_the_run_end(int sig) {
    TempList& l = temp_list();
    for (int waited = 0; waited < 1500; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        l.lock.lock();
        if (!l.in_place.empty()) clean_up_and_exit(sig, RunPhase::Ended);
        l.lock.unlock();
    }
    remove_leftovers(l, RunPhase::Ended);
    std::_Exit(l.status);
}

}  // namespace

std::FILE* create_temp_file(const std::string& path, const char* mode) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (f) {
        l.files.insert(path);
        ds::note_own_change(path);
    }
    return f;
}

bool finish_temp_file(const std::string& path, const std::function<bool()>& finish) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    bool ok = finish();
    l.files.erase(path);
    ds::note_own_change(path);
    return ok;
}

void with_temp_files_locked(const std::function<void()>& fn) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    fn();
}

void set_temporary_work_folder(const std::string& dir) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.work_folder = dir;
}

void set_interrupt_log(std::FILE* sink) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.log = sink;
    l.log_fd = sink ? fileno(sink) : -1;
}

void set_run_phase(RunPhase phase, int status) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    // the outputs replaced stay the step's news until the step is over
    if (phase == RunPhase::Committed && l.phase != RunPhase::Step) return;
    l.phase = phase;
    l.status = status;
}

void note_failed_write(int fd, const char* what) {
    const int why = errno;
    pollfd p{fd, 0, 0};
    const bool gone = why == EPIPE || (fd >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0);
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    if (gone && l.closed_pipe.empty()) l.closed_pipe = what;
    // the failure may have been found after the write that set errno
    errno = gone ? EPIPE : why;
}

int add_interrupt_action(std::function<void(RunPhase)> action) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.actions.emplace(++l.last_action, std::move(action));
    return l.last_action;
}

void remove_interrupt_action(int id) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.actions.erase(id);
}

void begin_output_in_place(const std::string& what) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.in_place.push_back(what);
}

void end_output_in_place(const std::string& what) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    const auto it = std::find(l.in_place.begin(), l.in_place.end(), what);
    if (it != l.in_place.end()) l.in_place.erase(it);
}

std::string closed_pipe() {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    return l.closed_pipe;
}

bool hand_on_signal(int sig) {
    if (!g_watching.load(std::memory_order_acquire)) return false;
    sigval value{};
    value.sival_int = sig;
    return ::sigqueue(::getpid(), SIGTERM, value) == 0;
}

void install_interrupt_cleanup() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // a file grown past the size limit, or a pipe whose reader went away, is a failed
    // write to report, not the end of the process
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    g_watching.store(true, std::memory_order_release);
    std::thread([set] {
        siginfo_t info{};
        int sig = -1;
        while (sig < 0) sig = sigwaitinfo(&set, &info);
        // a signal a handler caught, handed on by this process (see hand_on_signal)
        if (info.si_code == SI_QUEUE && info.si_pid == ::getpid() && info.si_value.sival_int > 0)
            sig = info.si_value.sival_int;
        // the phase read under the lock that the clean-up then keeps: the run cannot
        // move on between what the ERROR says and what it leaves
        TempList& l = temp_list();
        l.lock.lock();
        const RunPhase phase = l.phase;
        if (phase == RunPhase::Ended && l.in_place.empty()) {
            l.lock.unlock();
            let_the_run_end(sig);
        }
        clean_up_and_exit(sig, phase);
    }).detach();
}

void remove_stale_temp_files(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 2 || name[0] != '.') continue;
        if (process_gone(pid_after(name, ".tmp-"))) ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
}

std::string work_folder_prefix() { return "velmoranth-work-"; }

void remove_stale_work_folders(const std::string& parent) {
    DIR* d = ::opendir(parent.c_str());
    if (!d) return;
    const std::string prefix = work_folder_prefix();
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // velmoranth-work-PID-XXXXXX: the marker is the prefix without its dash
        if (process_gone(pid_after(name, prefix))) {
            std::error_code ec;
            fs::remove_all(fs::path(parent) / name, ec);
        }
    }
    ::closedir(d);
}

}  // namespace host
