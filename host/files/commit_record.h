// The record of a step's outputs while they take their places.
//
// A step whose outputs rename more than one file (a data set is two: its CSV and its
// metadata) writes a record before the first of them, in each folder it writes to:
// every file's place, its temporary name, and which file (device and inode) is the
// new one and which the one it replaces. The record is synced, and removed once every
// file is in place or put back. A run that ended in between (killed, crashed, the
// machine lost its power) leaves it, and the next run that sweeps one of those
// folders finishes the step's renames from it under the same folder locks: when every
// new file is in its place the old ones go (rolled forward), else every file the step
// replaced is put back and the new ones go (rolled back). So a step's outputs are the
// old ones or the new ones as a whole, and a data set is always a pair that reads.
// Until a record is finished, the sweep keeps every file it names.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// Exclusive locks on folders (the library folders, and every folder of a step's
// recorded outputs): each folder locked once however it is spelled (two opens of one
// folder are two locks that wait for each other), taken in the order of device and
// inode so that every process takes them alike. A folder that cannot be opened is
// not locked.
class FolderLocks {
public:
    explicit FolderLocks(const std::vector<std::string>& folders);
    ~FolderLocks();
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;
    // The folders locked, one name each, in the order they were locked.
    const std::vector<std::string>& folders() const { return names_; }

private:
    std::vector<int> fds_;
    std::vector<std::string> names_;
};

// A file by its device and inode; present false for none.
struct FileId {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

// One file of the step: made as `temp`, it takes the place `target` of the file
// `replaced` (none when there was no file there). Where the old file cannot be
// exchanged with the new one it keeps the second name temp + ".old" meanwhile.
struct RecordedFile {
    std::string target, temp;
    FileId made, replaced;
};

struct CommitRecord {
    std::vector<std::string> folders;  // locked while the record is written and finished
    std::vector<std::string> copies;   // the record's own files, one in each folder
    std::vector<RecordedFile> files;
};

// Writes the record's copies (rec.copies is filled in, one per folder) and syncs them
// and their folders, under the folders' locks; false with why (nothing is left) when
// one cannot be written.
bool write_commit_record(CommitRecord& rec, std::string& why);
// Removes the record's copies: the renames are over.
void remove_commit_record(const CommitRecord& rec);

// The id of the file at path (not followed), present false when there is none.
FileId file_id(const std::string& path);

// Finishes the records that runs which ended left in dir: "" when every record found
// was finished (or is another run's), else why one could not be.
std::string finish_left_records(const std::string& dir);
// Finishes the records that runs which ended left in dir, then removes the
// leftovers there (remove_stale_temp_files), keeping the files named by a record that
// is not finished. "" when every record found was finished (or is another run's),
// else why one could not be: that record and every file it names are kept.
std::string sweep_library_folder(const std::string& dir);

// Tests only: the process kills itself (SIGKILL) before the k-th change to the file
// system that the commits of the run, and its finishing of records, make, for
// VELMORANTH_TEST_COMMIT_KILL=k.
void before_commit_change();
// Tests only: VELMORANTH_TEST_NO_EXCHANGE is set: files are not exchanged, as on a
// file system that cannot.
bool exchange_refused_for_test();

}  // namespace host
