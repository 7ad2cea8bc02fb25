// Temporary files, interrupt clean-up and the removal of stale leftovers.
#include "host/files/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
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
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/files/folder_listing.h"

namespace fs = std::filesystem;

namespace host {

namespace {

struct TempList {
    std::recursive_mutex lock;         // a rename of a pair runs inside the rename of its backup
    std::map<std::string, int> files;  // each with the descriptor that holds its lock (-1: none to be had)
    std::string work_folder;
    int work_folder_lock = -1;
    std::FILE* log = nullptr;
    int log_fd = -1;
    RunPhase phase = RunPhase::Between;
    int last_step = 0;                                     // the step that ended last (0: none yet)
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

// What every temporary name of this program carries after the file's own name:
// ".name.tmp-velmoranth-BOOT-RANDOM" (BOOT the kernel's boot id, RANDOM 16 hex digits).
constexpr std::string_view kTempMarker = ".tmp-velmoranth-";
constexpr std::string_view kWorkLock = ".velmoranth.lock";

// The kernel's boot id: the same in every container on one kernel, another after a
// reboot or on another machine sharing the folder ("" when it cannot be read).
const std::string& boot_id() {
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        std::getline(in, text);
        const bool plain = text.size() == 36 && text.find_first_not_of("0123456789abcdef-") == std::string::npos;
        return plain ? text : std::string();
    }();
    return id;
}

std::string random_part() {
    static std::mutex lock;
    static std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::lock_guard<std::mutex> guard(lock);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

// Whether name has this program's marker, this boot's id and a random part after
// `marker` (a temporary file's or a work folder's).
bool own_temporary_name(std::string_view name, std::string_view marker) {
    const std::string& boot = boot_id();
    if (boot.empty()) return false;
    const size_t at = name.find(marker);
    if (at == std::string_view::npos) return false;
    std::string_view rest = name.substr(at + marker.size());
    if (rest.substr(0, boot.size()) != boot || rest.size() < boot.size() + 1 || rest[boot.size()] != '-') return false;
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Holds the lock of the file open as fd (an open file description lock, which no
// other open of the file shares: not even one in this process, and no other
// descriptor's close drops it) through a descriptor of its own, once path still names
// that file. The descriptor; -1 when the file was taken away before it was locked (by
// a sweep that found it unlocked: make it again); -2 where the file system has no
// such locks (the file stays unlocked, and a sweep that cannot lock it keeps it).
int hold_file_lock(int fd, const std::string& path) {
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return -2;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int r = 0;
    while ((r = ::fcntl(held, F_OFD_SETLKW, &whole)) != 0 && errno == EINTR) {}
    if (r != 0) {
        ::close(held);
        return -2;
    }
    struct stat mine {
    }, named{};
    if (::fstat(held, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(mine, named)) return held;
    ::close(held);
    return -1;
}

// Removes the file `name` of the folder open as dir when no run holds its lock: only
// while this sweep holds it itself, and only the file it locked.
void remove_if_unheld(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;  // cannot be locked: kept
    struct stat mine {
    }, named{};
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 &&
        ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(mine, named))
        ::unlinkat(dir, name, 0);
    ::close(fd);
}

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
std::string what_was_done(RunPhase phase, int last_step, const std::vector<std::string>& in_place) {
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
            return (last_step > 0 ? "step " + std::to_string(last_step) + " ended" : "no step was in progress") +
                   (cut.empty() ? "" : ", " + outputs) + " and no later step ran";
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
    for (const auto& [f, lock] : l.files) ::unlink(f.c_str());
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
                                 signal_name(sig) + ": " + what_was_done(phase, l.last_step, l.in_place) + ".\n";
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

std::string temporary_file_name(const std::string& dir, const std::string& base, const std::string& suffix) {
    const std::string& boot = boot_id();
    return dir + "/." + base + std::string(kTempMarker) + (boot.empty() ? "0" : boot) + "-" + random_part() + suffix;
}

std::FILE* create_temp_file(const std::string& path, const char* mode) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    const std::string closed_on_exec = std::string(mode) + "e";
    // a sweep of another run may find the new file before it is locked and remove it:
    // made again then
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::FILE* f = std::fopen(path.c_str(), closed_on_exec.c_str());
        if (!f) return nullptr;
        const int lock = hold_file_lock(fileno(f), path);
        if (lock == -1) {
            std::fclose(f);
            continue;
        }
        l.files[path] = lock;
        ds::note_own_change(path);
        return f;
    }
    errno = EAGAIN;
    return nullptr;
}

bool finish_temp_file(const std::string& path, const std::function<bool()>& finish) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    bool ok = finish();
    const auto it = l.files.find(path);
    if (it != l.files.end()) {
        if (it->second >= 0) ::close(it->second);
        l.files.erase(it);
    }
    ds::note_own_change(path);
    return ok;
}

void with_temp_files_locked(const std::function<void()>& fn) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    fn();
}

std::string create_temporary_work_folder(const std::string& parent) {
    remove_stale_work_folders(parent);
    const std::string& boot = boot_id();
    // a sweep of another run may find the new folder's lock file before it is locked
    // and remove the folder: made again then
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string dir = parent + "/" + work_folder_prefix() + (boot.empty() ? "0" : boot) + "-XXXXXX";
        if (!::mkdtemp(dir.data())) return "";
        const std::string lock_path = dir + "/" + std::string(kWorkLock);
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0) {
            if (errno == ENOENT) continue;  // the folder is gone already
            std::error_code ec;
            fs::remove_all(dir, ec);
            return "";
        }
        int r = 0;
        while ((r = ::flock(lock, LOCK_EX)) != 0 && errno == EINTR) {}
        struct stat mine {
        }, named{};
        if (r == 0 && ::fstat(lock, &mine) == 0 && ::lstat(lock_path.c_str(), &named) == 0 && same_file(mine, named)) {
            TempList& l = temp_list();
            std::lock_guard<std::recursive_mutex> guard(l.lock);
            l.work_folder = dir;
            l.work_folder_lock = lock;
            return dir;
        }
        ::close(lock);
    }
    return "";
}

void remove_temporary_work_folder() {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    if (l.work_folder.empty()) return;
    std::error_code ec;
    fs::remove_all(l.work_folder, ec);
    if (l.work_folder_lock >= 0) ::close(l.work_folder_lock);
    l.work_folder.clear();
    l.work_folder_lock = -1;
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

void set_step_ended(int step_number) {
    TempList& l = temp_list();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    l.phase = RunPhase::Between;
    l.last_step = step_number;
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

void remove_stale_temp_files(const std::string& dir, const std::function<bool(std::string_view name)>& kept) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() > 1 && name[0] == '.' && own_temporary_name(name, kTempMarker) && !kept(name))
            remove_if_unheld(::dirfd(d), e->d_name);
    }
    ::closedir(d);
}

std::string_view temporary_marker() { return kTempMarker; }

const std::string& kernel_boot_id() { return boot_id(); }

std::string work_folder_prefix() { return "velmoranth-work-"; }

void remove_stale_work_folders(const std::string& parent) {
    DIR* d = ::opendir(parent.c_str());
    if (!d) return;
    const std::string prefix = work_folder_prefix();
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || !own_temporary_name(name, prefix)) continue;
        // the folder goes only while this sweep holds the lock of the run that made it
        const std::string folder = parent + "/" + name, lock_path = folder + "/" + std::string(kWorkLock);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (lock < 0) continue;
        struct stat mine {
        }, named{};
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::fstat(lock, &mine) == 0 &&
            ::lstat(lock_path.c_str(), &named) == 0 && same_file(mine, named)) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
        ::close(lock);
    }
    ::closedir(d);
}

}  // namespace host
