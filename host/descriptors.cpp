// The caller's descriptors, recorded at the start.
#include "host/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "host/text.h"

namespace host {

namespace {

struct Record {
    bool taken = false;
    std::set<int> open;  // the caller's descriptors, 0 to 2 among them when they were open
};

Record& record() {
    static Record r;
    return r;
}

// The descriptor a name in a descriptor folder gives.
std::optional<int64_t> descriptor_number(const std::string& s) { return whole_number(s, 0, 999999999); }

// Whether a resolved folder is the process's own descriptor folder: /proc/PID/fd, or
// /proc/PID/task/TID/fd (which /proc/thread-self/fd resolves to).
bool own_descriptor_folder(const std::string& dir) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    if (dir == own + "/fd") return true;
    const std::string task = own + "/task/";
    if (dir.compare(0, task.size(), task) != 0 || dir.size() < task.size() + 3) return false;
    const std::string rest = dir.substr(task.size());
    const size_t slash = rest.find('/');
    return slash != std::string::npos && descriptor_number(rest.substr(0, slash)) && rest.substr(slash) == "/fd";
}

}  // namespace

void take_inherited_descriptors() {
    Record& r = record();
    if (r.taken) return;
    // 0 to 2 first: every file opened from here on, the folder read below too, takes
    // a number above them
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            r.open.insert(fd);
            continue;
        }
        const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    auto keep = [&](int fd) {
        r.open.insert(fd);
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags != -1) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    };
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const std::optional<int64_t> fd = descriptor_number(name);
            if (fd && *fd > 2 && *fd != own) keep(static_cast<int>(*fd));
        }
        ::closedir(d);
    } else {
        const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (int fd = 3; fd < most; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) keep(fd);
    }
    r.taken = true;
}

int descriptor_named(const std::string& path) {
    std::string p = path;
    // a link to a link ... is followed as the system follows it, to the name that is
    // a descriptor's (whose own link is never read: it leads to the file open now)
    for (int hop = 0; hop < 40 && !p.empty(); ++hop) {
        const size_t slash = p.find_last_of('/');
        const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
        if (const std::optional<int64_t> fd = descriptor_number(name)) {
            char real[PATH_MAX];
            if (::realpath(parent.c_str(), real) != nullptr && own_descriptor_folder(real))
                return static_cast<int>(*fd);
        }
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0) return -1;
        const std::string to(target, static_cast<size_t>(n));
        p = to[0] == '/' ? to : parent + "/" + to;
    }
    return -1;
}

bool inherited_descriptor(int n) {
    const Record& r = record();
    if (!r.taken) return n >= 0 && ::fcntl(n, F_GETFD) != -1;
    return r.open.count(n) > 0;
}

std::string descriptor_problem(const std::string& path) {
    const int n = descriptor_named(path);
    if (n < 0 || inherited_descriptor(n)) return {};
    return path + " names the descriptor " + std::to_string(n) + ", which was not open when the run started";
}

}  // namespace host
