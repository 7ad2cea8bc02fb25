// A folder's listing is kept with the folder's modification time and read again
// when that time moved. The run's own changes (its temporary files, the renames
// that put outputs in place) move that time at every step: they are applied to the
// listing as they are made, so that a program of many steps writing one data set
// each does not read a growing folder once a step.
//
// A change by another process within the same clock tick as the last reading, or
// as one of the run's own changes, leaves the folder's time where it was. A
// listing read that close to a change is read again at the next look-up; one whose
// latest change is the run's own is trusted for at most kTick after its reading,
// then read again once, so another process's file is seen within kTick at worst.
#include "host/files/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <unordered_map>

#include "host/text.h"

namespace host::ds {

namespace {

constexpr double kTick = 0.05;  // seconds: well beyond a file system's clock tick

struct Listing {
    timespec mtime{};                                  // the folder's time the listing matches
    timespec own_mtime{};                              // the folder's time after the run's latest own change
    bool settled = false;                              // read well after the folder last changed
    double read_at = 0;                                // monotonic seconds of the reading
    double own_until = 0;                              // trusted until then, the latest change being the run's own
    std::unordered_map<std::string, std::string> csv;  // lower-case name -> name
};

struct Listings {
    std::mutex lock;
    std::unordered_map<std::string, Listing> of;  // by folder
};

Listings& listings() {
    static Listings* l = new Listings;  // used by threads still writing at exit
    return *l;
}

bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

double monotonic_now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool is_csv(const std::string& name) { return name.size() > 4 && lower(name.substr(name.size() - 4)) == ".csv"; }

void read_listing(const std::string& dir, const struct stat& st, Listing& l) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                       1e-9 * static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec);
    l.settled = age > kTick;
    l.read_at = monotonic_now();
    l.own_until = same(st.st_mtim, l.own_mtime) ? l.read_at + kTick : 0;
    l.csv.clear();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (is_csv(name)) l.csv.emplace(lower(name), name);
        }
        ::closedir(d);
    }
    l.mtime = st.st_mtim;
}

}  // namespace

std::string member_file(const std::string& dir, const std::string& member, bool& exists) {
    exists = false;
    const std::string want = lower(member) + ".csv";
    struct stat st {};
    if (::stat((dir + "/" + want).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        exists = true;
        return dir + "/" + want;
    }
    if (::stat(dir.c_str(), &st) != 0) return dir + "/" + want;
    std::string found;
    {
        Listings& all = listings();
        std::lock_guard<std::mutex> guard(all.lock);
        Listing& l = all.of[dir];
        if (!same(l.mtime, st.st_mtim) || (!l.settled && monotonic_now() >= l.own_until)) read_listing(dir, st, l);
        auto it = l.csv.find(want);
        if (it == l.csv.end()) return dir + "/" + want;
        found = dir + "/" + it->second;
    }
    // the listing may be older than a removal within the same clock tick
    if (::stat(found.c_str(), &st) != 0) return dir + "/" + want;
    exists = true;
    return found;
}

void note_own_change(const std::string& path) noexcept {
    Listings& all = listings();
    std::lock_guard<std::mutex> guard(all.lock);
    const size_t slash = path.find_last_of('/');
    auto it = all.of.end();
    try {
        it = all.of.find(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
        if (it == all.of.end()) return;
        Listing& l = it->second;
        struct stat st {};
        if (::stat(it->first.c_str(), &st) != 0) {
            all.of.erase(it);
            return;
        }
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (is_csv(name)) {
            struct stat file {};
            if (::lstat(path.c_str(), &file) == 0)
                l.csv[lower(name)] = name;
            else if (auto f = l.csv.find(lower(name)); f != l.csv.end() && f->second == name)
                l.csv.erase(f);
        }
        // trusted no longer than kTick after the reading: a change by another process
        // in the same tick as this one is seen then
        l.mtime = st.st_mtim;
        l.own_mtime = st.st_mtim;
        l.settled = false;
        l.own_until = l.read_at + kTick;
    } catch (...) {
        // out of memory: the listing is read again at the next look-up
        if (it != all.of.end()) all.of.erase(it);
    }
}

}  // namespace host::ds
