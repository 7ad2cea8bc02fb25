// The step's outputs put in place together, or none of them.
#include "host/files/step_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "host/files/commit_record.h"
#include "host/files/folder_listing.h"
#include "host/files/temp_files.h"

namespace host {

namespace {

std::vector<PendingOutput>& pending() {
    static std::vector<PendingOutput> list;
    return list;
}

// From open_pending_outputs to commit_pending_outputs: a step is running.
bool& step_open() {
    static bool open = false;
    return open;
}

// A file renamed into place, and how to take the rename back.
struct Move {
    const OutputFile* file = nullptr;
    enum { Exchanged, Backup, Added } how = Added;
    std::string backup;  // the replaced file's second name (Backup)
    int held = -1;       // holds the replaced file's lock while it has a temporary name
};

// Locks the file that the output replaces, as its temporary file is locked: from the
// exchange until it is removed or put back it has a temporary name, and another
// run's sweep of stale temporary files leaves a locked file alone.
int hold_replaced_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Renames the file into place. Over an existing file the two are exchanged in one
// step, so the old one waits under the temporary name: as atomic as a rename, and
// the file system does not write the whole new file out first, as it does when a
// rename replaces a file. Where exchanging is not to be had, the old file keeps a
// second name while the new one is renamed over it (a hard link, or where there are
// none and the step's renames are recorded, a rename of the old file).
bool install(Move& m, bool recorded, std::string& why) {
    const std::string& from = m.file->temp;
    const std::string& to = m.file->target;
    struct stat old_file {};
    // a link in the file's place is replaced like a file, and put back as the link
    const bool replaces =
        ::lstat(to.c_str(), &old_file) == 0 && (S_ISREG(old_file.st_mode) || S_ISLNK(old_file.st_mode));
    if (replaces) m.held = hold_replaced_file(to);
    if (replaces && !exchange_refused_for_test()) {
        before_commit_change();
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            m.how = Move::Exchanged;
            return true;
        }
    }
    m.how = Move::Added;
    if (replaces) {
        const std::string backup = from + ".old";
        before_commit_change();
        bool kept = ::link(to.c_str(), backup.c_str()) == 0;
        if (!kept && recorded) {
            before_commit_change();
            kept = std::rename(to.c_str(), backup.c_str()) == 0;
        }
        if (kept) {
            m.how = Move::Backup;
            m.backup = backup;
        }
    }
    before_commit_change();
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    why = "renaming " + from + " to " + to + " failed: " + std::strerror(errno);
    // the old file back in its place where it was renamed (over itself, a hard link,
    // it stays), its second name gone
    if (m.how == Move::Backup) {
        before_commit_change();
        std::rename(m.backup.c_str(), to.c_str());
        ::unlink(m.backup.c_str());
    }
    m.how = Move::Added;
    if (m.held >= 0) ::close(m.held);
    m.held = -1;
    return false;
}

// Puts back what the rename replaced.
void take_back(const Move& m) {
    const std::string& to = m.file->target;
    before_commit_change();
    switch (m.how) {
        case Move::Exchanged:
            std::rename(m.file->temp.c_str(), to.c_str());
            break;
        case Move::Backup:
            std::rename(m.backup.c_str(), to.c_str());
            break;
        case Move::Added:
            ::unlink(to.c_str());
            break;
    }
}

// Removes what the rename kept of the replaced file.
void let_go(const Move& m) {
    if (m.how == Move::Added) return;
    before_commit_change();
    if (m.how == Move::Exchanged) ::unlink(m.file->temp.c_str());
    if (m.how == Move::Backup) ::unlink(m.backup.c_str());
}

void remove_temporary_files(const PendingOutput& o) {
    for (const OutputFile& f : o.files)
        finish_temp_file(f.temp, [&] { return ::unlink(f.temp.c_str()) == 0 || errno == ENOENT; });
}

std::string absolute_folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(dir, ec);
    return ec ? dir : whole.string();
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.string();
}

// The record of the step's renames: every file, and the file it replaces as it is
// now, under the folders' locks.
CommitRecord record_of(const std::vector<PendingOutput>& outputs, const std::vector<std::string>& folders) {
    CommitRecord rec;
    rec.folders = folders;
    for (const PendingOutput& o : outputs)
        for (const OutputFile& f : o.files) {
            RecordedFile r;
            r.target = absolute_path(f.target);
            r.temp = absolute_path(f.temp);
            r.made = file_id(f.temp);
            struct stat st {};
            if (::lstat(f.target.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
                r.replaced = file_id(f.target);
            rec.files.push_back(std::move(r));
        }
    return rec;
}

// Every output in place, or none; the outputs are dropped when the step failed.
bool commit(std::vector<PendingOutput>& outputs, bool step_succeeded) {
    if (!step_succeeded) {
        for (const PendingOutput& o : outputs) remove_temporary_files(o);
        for (const PendingOutput& o : outputs)
            if (o.dropped) o.dropped("the step ended with an error", false);
        return true;
    }
    std::vector<Move> moves;
    std::string why;
    size_t failed_output = outputs.size();
    // more than one file is renamed: recorded first, in every folder of the renames,
    // so that a run ended among them is put back together by the next one
    size_t files = 0;
    for (const PendingOutput& o : outputs) files += o.files.size();
    const bool recorded = files > 1;
    std::vector<std::string> folders;
    for (const PendingOutput& o : outputs) {
        if (!o.locked_folder.empty()) folders.push_back(recorded ? absolute_path(o.locked_folder) : o.locked_folder);
        if (recorded)
            for (const OutputFile& f : o.files) folders.push_back(absolute_folder_of(f.target));
    }
    {
        FolderLocks locks(folders);
        // an interrupt waits until the renames are done or taken back
        with_temp_files_locked([&] {
            CommitRecord rec;
            if (recorded) {
                rec = record_of(outputs, locks.folders());
                // said by the first output that has files (a printed file's part has none)
                if (!write_commit_record(rec, why)) {
                    failed_output = 0;
                    while (outputs[failed_output].files.empty()) ++failed_output;
                }
            }
            for (size_t k = 0; k < outputs.size() && failed_output == outputs.size(); ++k)
                for (const OutputFile& f : outputs[k].files) {
                    Move m;
                    m.file = &f;
                    if (!install(m, recorded, why)) {
                        failed_output = k;
                        break;
                    }
                    moves.push_back(m);
                }
            // the record goes once every file is in place (before the old ones), or
            // once every one is put back
            if (failed_output != outputs.size()) {
                for (auto it = moves.rbegin(); it != moves.rend(); ++it) take_back(*it);
                remove_commit_record(rec);
            } else {
                remove_commit_record(rec);
                for (const Move& m : moves) let_go(m);
            }
            for (const Move& m : moves)
                if (m.held >= 0) ::close(m.held);
            // an interrupt from here on says the step's outputs were replaced
            if (failed_output == outputs.size() && !moves.empty()) set_run_phase(RunPhase::Committed);
            for (const PendingOutput& o : outputs) remove_temporary_files(o);
            for (const PendingOutput& o : outputs)
                for (const OutputFile& f : o.files) ds::note_own_change(f.target);
        });
    }
    if (failed_output == outputs.size()) {
        for (const PendingOutput& o : outputs)
            if (o.committed) o.committed();
        return true;
    }
    for (size_t k = 0; k < outputs.size(); ++k)
        if (outputs[k].dropped)
            outputs[k].dropped(k == failed_output ? why : "another output of the step could not take its place",
                               k == failed_output);
    return false;
}

}  // namespace

std::string temporary_name_beside(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    return temporary_file_name(dir, slash == std::string::npos ? path : path.substr(slash + 1));
}

void open_pending_outputs() { step_open() = true; }

void add_pending_output(PendingOutput output) {
    if (step_open()) {
        pending().push_back(std::move(output));
        return;
    }
    std::vector<PendingOutput> one;
    one.push_back(std::move(output));
    commit(one, true);
}

bool commit_pending_outputs(bool step_succeeded) {
    step_open() = false;
    std::vector<PendingOutput> outputs = std::move(pending());
    pending().clear();
    return commit(outputs, step_succeeded);
}

}  // namespace host
