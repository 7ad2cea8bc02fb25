// The record of a step's outputs while they take their places, and how a later run
// finishes it.
#include "host/files/commit_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/files/folder_listing.h"
#include "host/files/temp_files.h"

namespace host {

namespace {

bool same(const FileId& a, const FileId& b) { return a.present && b.present && a.dev == b.dev && a.ino == b.ino; }

// This machine's id (/etc/machine-id): a record of an earlier boot of this machine
// is a run's that ended with it; "0" when there is none.
const std::string& machine_id() {
    static const std::string id = [] {
        for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            std::ifstream in(file);
            std::string text;
            std::getline(in, text);
            if (text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos) return text;
        }
        return std::string("0");
    }();
    return id;
}

// A record's name: ".velmoranth-commit-MACHINE.tmp-velmoranth-BOOT-RANDOM".
constexpr std::string_view kRecordPrefix = ".velmoranth-commit-";

bool record_name(std::string_view name) { return name.substr(0, kRecordPrefix.size()) == kRecordPrefix; }

// Whether the run that wrote the record of that name may be gone for this process to
// see: one of this boot (its lock tells), or of an earlier boot of this machine. A
// record of another machine sharing the folder is left for a run there.
bool record_of_this_machine(std::string_view name) {
    const size_t marker = name.find(temporary_marker());
    if (!record_name(name) || marker == std::string_view::npos) return false;
    const std::string_view machine = name.substr(kRecordPrefix.size(), marker - kRecordPrefix.size());
    const std::string_view boot = name.substr(marker + temporary_marker().size(), kernel_boot_id().size());
    if (!kernel_boot_id().empty() && boot == kernel_boot_id()) return true;
    return machine == machine_id() && machine != "0";
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the record's text: one item a line, each name as its length and its bytes
// (a name may hold any byte but NUL)

void put_name(std::string& text, const std::string& name) { text += std::to_string(name.size()) + ":" + name; }

void put_id(std::string& text, const FileId& id) {
    if (id.present)
        text += std::to_string(id.dev) + " " + std::to_string(id.ino);
    else
        text += "- -";
}

std::string record_text(const CommitRecord& rec) {
    std::string text = "velmoranth commit record 1\n";
    for (const std::string& f : rec.folders) {
        text += "folder ";
        put_name(text, f);
        text += "\n";
    }
    for (const std::string& c : rec.copies) {
        text += "copy ";
        put_name(text, c);
        text += "\n";
    }
    for (const RecordedFile& f : rec.files) {
        text += "file ";
        put_name(text, f.target);
        text += " ";
        put_name(text, f.temp);
        text += " ";
        put_id(text, f.made);
        text += " ";
        put_id(text, f.replaced);
        text += "\n";
    }
    return text + "end\n";
}

class RecordReader {
public:
    RecordReader(const std::string& text, size_t at) : text_(text), at_(at) {}
    bool word(std::string& w) {
        const size_t end = text_.find_first_of(" \n", at_);
        if (end == std::string::npos || end == at_) return false;
        w = text_.substr(at_, end - at_);
        at_ = end;
        return true;
    }
    bool space() { return at_ < text_.size() && text_[at_++] == ' '; }
    bool line_end() { return at_ < text_.size() && text_[at_++] == '\n'; }
    bool number(unsigned long long& n) {
        std::string w;
        if (!word(w) || w.find_first_not_of("0123456789") != std::string::npos || w.size() > 19) return false;
        n = std::strtoull(w.c_str(), nullptr, 10);
        return true;
    }
    bool name(std::string& s) {
        const size_t colon = text_.find(':', at_);
        if (colon == std::string::npos || colon == at_ || colon - at_ > 9) return false;
        const std::string digits = text_.substr(at_, colon - at_);
        if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const size_t size = std::strtoul(digits.c_str(), nullptr, 10);
        if (colon + 1 + size > text_.size()) return false;
        s = text_.substr(colon + 1, size);
        at_ = colon + 1 + size;
        return !s.empty() && s.find('\0') == std::string::npos;
    }
    bool id(FileId& f) {
        if (text_.compare(at_, 3, "- -") == 0) {
            at_ += 3;
            f = {};
            return true;
        }
        unsigned long long dev = 0, ino = 0;
        if (!number(dev) || !space() || !number(ino)) return false;
        f.present = true;
        f.dev = static_cast<dev_t>(dev);
        f.ino = static_cast<ino_t>(ino);
        return true;
    }

private:
    const std::string& text_;
    size_t at_;
};

// The record in text; false for one that is not whole (its run ended while writing
// it, before any file was renamed).
bool parse_record(const std::string& text, CommitRecord& rec) {
    constexpr std::string_view head = "velmoranth commit record 1\n";
    if (text.compare(0, head.size(), head) != 0) return false;
    RecordReader r(text, head.size());
    for (;;) {
        std::string item;
        if (!r.word(item)) return false;
        if (item == "end") return r.line_end();
        if (!r.space()) return false;
        if (item == "folder" || item == "copy") {
            std::string name;
            if (!r.name(name) || !r.line_end()) return false;
            (item == "folder" ? rec.folders : rec.copies).push_back(name);
        } else if (item == "file") {
            RecordedFile f;
            if (!r.name(f.target) || !r.space() || !r.name(f.temp) || !r.space() || !r.id(f.made) || !r.space() ||
                !r.id(f.replaced) || !r.line_end())
                return false;
            rec.files.push_back(std::move(f));
        } else {
            return false;
        }
    }
}

// The whole text of the file open as fd; false when it cannot be read.
bool read_all(int fd, std::string& text) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The names of the records in dir.
std::vector<std::string> records_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d))
        if (record_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// A change of the roll: the renames and removals that finish a record.
class Roll {
public:
    void rename(const std::string& from, const std::string& to) {
        before_commit_change();
        if (::rename(from.c_str(), to.c_str()) != 0) fail("renaming " + from + " to " + to);
        ds::note_own_change(from);
        ds::note_own_change(to);
    }
    void remove(const std::string& path) {
        before_commit_change();
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("removing " + path);
        ds::note_own_change(path);
    }
    const std::string& why() const { return why_; }

private:
    void fail(const std::string& what) {
        if (why_.empty()) why_ = what + " failed: " + std::strerror(errno);
    }
    std::string why_;
};

// Puts every file of the record where the step left it as a whole: the new files
// when every one of them took its place, else the old ones. A file whose place holds
// neither (another's since) is left there. "" when done, else why not.
std::string finish_record(const CommitRecord& rec) {
    struct Found {
        FileId target, temp, backup;
    };
    std::vector<Found> found;
    std::string why;
    auto look = [&why](const std::string& path) {
        const FileId id = file_id(path);
        if (!id.present && errno != ENOENT && errno != ENOTDIR && why.empty())
            why = "cannot look at " + path + ": " + std::strerror(errno);
        return id;
    };
    for (const RecordedFile& f : rec.files) found.push_back({look(f.target), look(f.temp), look(f.temp + ".old")});
    if (!why.empty()) return why;
    auto others = [](const RecordedFile& f, const Found& at) {
        return at.target.present && !same(at.target, f.made) && !same(at.target, f.replaced);
    };
    bool forward = true;
    for (size_t k = 0; k < rec.files.size(); ++k)
        if (!others(rec.files[k], found[k]) && !same(found[k].target, rec.files[k].made)) forward = false;
    Roll roll;
    for (size_t k = 0; k < rec.files.size(); ++k) {
        const RecordedFile& f = rec.files[k];
        const Found& at = found[k];
        const std::string backup = f.temp + ".old";
        std::string old_from;  // where the old file is put back from
        if (!forward && !others(f, at)) {
            if (f.replaced.present && !same(at.target, f.replaced)) {
                if (same(at.temp, f.replaced)) old_from = f.temp;
                if (same(at.backup, f.replaced)) old_from = backup;
                if (!old_from.empty()) roll.rename(old_from, f.target);
            } else if (!f.replaced.present && same(at.target, f.made)) {
                roll.remove(f.target);
            }
        }
        // what is left under the temporary names: the new file not taken, the old one
        // replaced, a second name of the old one
        if (old_from != f.temp && (same(at.temp, f.made) || same(at.temp, f.replaced))) roll.remove(f.temp);
        if (old_from != backup && same(at.backup, f.replaced)) roll.remove(backup);
    }
    return roll.why();
}

// Finishes the record at path when the run that wrote it is gone: "" when it was
// finished or is not this process's to finish, else why it could not be.
std::string finish_left_record(const std::string& path) {
    if (!record_of_this_machine(base_of(path))) return "";
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "";  // cannot be locked: kept
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    struct stat mine {
    }, named{};
    auto still_named = [&] {
        return ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    };
    // held: its run is still renaming, or another run finishes it
    if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode) || ::fcntl(fd, F_OFD_SETLK, &whole) != 0 || !still_named()) {
        ::close(fd);
        return "";
    }
    std::string text, why;
    CommitRecord rec;
    if (!read_all(fd, text)) {
        why = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!parse_record(text, rec)) {
        // cut short: its run ended while writing it, before renaming anything
        with_temp_files_locked([&] { ::unlink(path.c_str()); });
    } else {
        FolderLocks locks(rec.folders);
        // another copy of the record may have been finished meanwhile, and this one
        // removed with it
        if (still_named())
            with_temp_files_locked([&] {
                why = finish_record(rec);
                if (!why.empty()) return;
                for (const std::string& copy : rec.copies) {
                    before_commit_change();
                    ::unlink(copy.c_str());
                }
                ::unlink(path.c_str());
            });
    }
    ::close(fd);
    return why.empty() ? std::string()
                       : "the record " + path +
                             " of a step's outputs interrupted while they took their places, which cannot be "
                             "finished: " +
                             why;
}

struct TestHooks {
    long long kill_at = 0;
    bool no_exchange = false;
};

const TestHooks& test_hooks() {
    static const TestHooks hooks = [] {
        TestHooks h;
        if (const char* k = std::getenv("VELMORANTH_TEST_COMMIT_KILL")) h.kill_at = std::atoll(k);
        h.no_exchange = std::getenv("VELMORANTH_TEST_NO_EXCHANGE") != nullptr;
        return h;
    }();
    return hooks;
}

}  // namespace

FolderLocks::FolderLocks(const std::vector<std::string>& folders) {
    std::set<std::string> names(folders.begin(), folders.end());
    std::map<std::pair<dev_t, ino_t>, std::pair<int, std::string>> opened;
    for (const std::string& dir : names) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 ||
            !opened.emplace(std::make_pair(st.st_dev, st.st_ino), std::make_pair(fd, dir)).second)
            ::close(fd);
    }
    for (const auto& [id, folder] : opened) {
        while (::flock(folder.first, LOCK_EX) != 0 && errno == EINTR) {}
        fds_.push_back(folder.first);
        names_.push_back(folder.second);
    }
}

FolderLocks::~FolderLocks() {
    for (int fd : fds_) ::close(fd);
}

FileId file_id(const std::string& path) {
    struct stat st {};
    FileId id;
    if (::lstat(path.c_str(), &st) != 0) return id;
    id.present = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

bool write_commit_record(CommitRecord& rec, std::string& why) {
    rec.copies.clear();
    for (const std::string& folder : rec.folders)
        rec.copies.push_back(temporary_file_name(folder, std::string(kRecordPrefix.substr(1)) + machine_id()));
    const std::string text = record_text(rec);
    for (size_t k = 0; k < rec.copies.size(); ++k) {
        const std::string& copy = rec.copies[k];
        before_commit_change();
        std::FILE* f = create_temp_file(copy);
        bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
        // synced: a record the disk lost with the power would leave nothing to finish
        // the step's renames from
        ok = ok && (::fsync(fileno(f)) == 0 || errno == EINVAL);  // EINVAL: a file system that cannot
        const int error = errno;
        if (f != nullptr) ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            why = "cannot write " + copy + ": " + std::strerror(ok ? errno : error);
            rec.copies.resize(k + 1);
            remove_commit_record(rec);
            rec.copies.clear();
            return false;
        }
    }
    for (const std::string& folder : rec.folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return true;
}

void remove_commit_record(const CommitRecord& rec) {
    for (const std::string& copy : rec.copies) {
        before_commit_change();
        finish_temp_file(copy, [&] { return ::unlink(copy.c_str()) == 0 || errno == ENOENT; });
    }
}

std::string finish_left_records(const std::string& dir) {
    std::string problem;
    for (const std::string& name : records_in(dir)) {
        const std::string why = finish_left_record(dir + "/" + name);
        if (problem.empty()) problem = why;
    }
    return problem;
}

std::string sweep_library_folder(const std::string& dir) {
    const std::string problem = finish_left_records(dir);
    // a record still here could not be finished, or another run finishes it now, or
    // its run is renaming (its files are locked then): the files it names are kept.
    // The folder is not locked for this: a run reading a data set there holds its
    // lock shared while the data set loads
    std::set<std::string, std::less<>> kept;
    for (const std::string& name : records_in(dir)) {
        kept.insert(name);
        const int fd = ::openat(AT_FDCWD, (dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        std::string text;
        CommitRecord rec;
        if (fd >= 0 && read_all(fd, text) && parse_record(text, rec))
            for (const RecordedFile& f : rec.files) {
                kept.insert(base_of(f.temp));
                kept.insert(base_of(f.temp) + ".old");
            }
        if (fd >= 0) ::close(fd);
    }
    remove_stale_temp_files(dir, [&](std::string_view name) { return kept.count(name) != 0; });
    return problem;
}

void before_commit_change() {
    static long long changes = 0;
    if (test_hooks().kill_at > 0 && ++changes == test_hooks().kill_at) ::kill(::getpid(), SIGKILL);
}

bool exchange_refused_for_test() { return test_hooks().no_exchange; }

}  // namespace host
