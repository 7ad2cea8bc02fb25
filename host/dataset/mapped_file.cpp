// The guarded views of data set files (mapped_file.h): the places the SIGBUS handler
// serves, each written under a sequence count so that the handler, on any thread,
// reads a place whole or reads it again; the handler; and the identity checks.
#include "host/dataset/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's runtime: the accesses a thread makes between the two are
// not recorded.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace host::ds {

namespace {

// Maps zeros over [page, end) of a view. The kernel orders the new pages with every
// thread's access to them (an access before the mapping faults, one after reads
// zeros); the thread sanitizer would take the mapping for a write of this thread,
// unordered with the other threads' reads, so it is told to leave it out.
void* map_zeros(uintptr_t page, uintptr_t end) {
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
    void* p =
        ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#endif
    return p;
}

// One view the handler serves: [begin, end) of the process's memory, begin 0 when
// the place is free. Written by the view's owner only, with `sequence` odd meanwhile.
struct Guarded {
    std::atomic<uint64_t> sequence{0};
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<bool> lost{false};  // a page vanished and zeros took its place
    std::atomic<bool> taken{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

// Views open at once: a data set is read one at a time, and a step opens a few.
constexpr int kGuarded = 64;
Guarded g_guarded[kGuarded];
struct sigaction g_before {};
// What a SIGBUS sent by a process is handed to (see guard_mapped_files).
std::atomic<bool (*)(int)> g_sent{nullptr};
uintptr_t g_page = 4096;

// The view holding addr, read whole; false when none does.
bool view_of(uintptr_t addr, Guarded*& view, uintptr_t& end) {
    for (Guarded& g : g_guarded) {
        uint64_t seq;
        uintptr_t b, e;
        do {
            // acquire loads all: the count read again is read after the place
            seq = g.sequence.load(std::memory_order_acquire);
            b = g.begin.load(std::memory_order_acquire);
            e = g.end.load(std::memory_order_acquire);
        } while ((seq & 1) != 0 || g.sequence.load(std::memory_order_relaxed) != seq);
        if (b != 0 && addr >= b && addr < e) {
            view = &g;
            end = e;
            return true;
        }
    }
    return false;
}

// Ends the process as the signal's default action would: a fault the kernel raised
// happens again once the handler returns, a sent signal is raised again and taken
// when the handler returns (it is blocked until then).
void end_as_default(int sig, bool sent) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    if (sent) ::raise(sig);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    // sent by a process (kill, sigqueue, tgkill): no access of ours faulted, the run
    // ends as for the other signals that end it, on the thread that ends the run
    if (info->si_code <= 0) {
        bool (*const sent)(int) = g_sent.load(std::memory_order_acquire);
        if (sent == nullptr || !sent(sig)) end_as_default(sig, true);
        errno = saved;
        return;
    }
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    Guarded* view = nullptr;
    uintptr_t end = 0;
    if ((info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR) && view_of(addr, view, end)) {
        // zeros from the page that vanished to the view's end: the file lost them all
        const uintptr_t page = addr & ~(g_page - 1);
        void* p = map_zeros(page, end);
        if (p != MAP_FAILED) {
            view->lost.store(true, std::memory_order_release);
            errno = saved;
            return;
        }
    }
    // not ours: what the process did before, or the default end of it (the access
    // faults again once the handler returns)
    if ((g_before.sa_flags & SA_SIGINFO) != 0 && g_before.sa_sigaction != nullptr) {
        g_before.sa_sigaction(sig, info, context);
    } else if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN) {
        g_before.sa_handler(sig);
    } else {
        end_as_default(sig, false);
    }
    errno = saved;
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction sa {};
        sa.sa_sigaction = on_sigbus;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, &g_before);
    });
}

void write_place(Guarded& g, uintptr_t begin, uintptr_t end) {
    // released stores: a reader that sees one of them sees the odd count before it
    g.sequence.fetch_add(1, std::memory_order_acq_rel);
    g.begin.store(begin, std::memory_order_release);
    g.end.store(end, std::memory_order_release);
    g.sequence.fetch_add(1, std::memory_order_release);
}

// A place for a view, -1 when every place is taken.
int guard(const void* data, size_t length) {
    install_handler();
    for (int k = 0; k < kGuarded; ++k) {
        Guarded& g = g_guarded[k];
        bool free = false;
        if (!g.taken.compare_exchange_strong(free, true)) continue;
        g.lost.store(false);
        const auto begin = reinterpret_cast<uintptr_t>(data);
        write_place(g, begin, begin + length);
        return k;
    }
    return -1;
}

void unguard(int k) {
    Guarded& g = g_guarded[k];
    write_place(g, 0, 0);
    g.taken.store(false);
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string change_of(const FileIdentity& now, const FileIdentity& was) {
    if (now.device != was.device || now.inode != was.inode) return "another file took its name";
    if (now.size != was.size)
        return "its size went from " + std::to_string(was.size) + " to " + std::to_string(now.size) + " bytes";
    if (!same_time(now.modified, was.modified)) return "it was written to";
    return "";
}

}  // namespace

void guard_mapped_files(bool (*sent)(int sig)) {
    g_sent.store(sent, std::memory_order_release);
    install_handler();
}

FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

std::string file_change(const std::string& path, int fd, const FileIdentity& was) {
    struct stat st {};
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) return std::string("it cannot be looked at: ") + std::strerror(errno);
        if (std::string why = change_of(identity_of(st), was); !why.empty()) return why;
    }
    if (::stat(path.c_str(), &st) != 0) return "it is no longer there";
    return change_of(identity_of(st), was);
}

bool MappedFile::open(const std::string& path, std::string& err) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        err = "cannot read the file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = "cannot read the file " + path + ": not a regular file";
        return false;
    }
    identity_ = identity_of(st);
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return true;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) {
        err = "cannot read the file " + path + ": " + std::strerror(errno);
        return false;
    }
    data_ = static_cast<const char*>(p);
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    mapped_ = (size_ + page - 1) / page * page;
    guard_ = guard(p, mapped_);
    if (guard_ < 0) {
        err = "cannot read the file " + path + ": too many files are read at once";
        return false;
    }
    ::madvise(p, size_, MADV_SEQUENTIAL);
    return true;
}

MappedFile::~MappedFile() {
    if (guard_ >= 0) unguard(guard_);
    if (data_) ::munmap(const_cast<char*>(data_), mapped_);
    if (fd_ >= 0) ::close(fd_);
}

void MappedFile::release_before(size_t pos) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t end = pos / page * page;
    if (data_ && end > released_ + (1u << 20)) {
        ::madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }
}

std::string MappedFile::changed() const {
    if (guard_ >= 0 && g_guarded[guard_].lost.load(std::memory_order_acquire)) {
        // said with the size it has now, when it can be found
        std::string why = file_change(path_, fd_, identity_);
        return why.empty() ? "it was cut short while it was read" : why;
    }
    return fd_ >= 0 ? file_change(path_, fd_, identity_) : "";
}

int MappedFile::take_descriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace host::ds
