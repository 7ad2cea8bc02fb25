// Which file each file of the run is, whatever its path's spelling.
//
// Every file a step reads or writes is known by what it is on disk: a file that
// exists by its device and inode, so that a hard link, a symbolic link, two librefs
// on one folder or a bind mount of it all name one file; one that does not exist
// yet by the device and inode of its folder (links followed) and its name. The
// run's own files (the program, the log, the listing, the report) are named at the
// start; a step's inputs and outputs as it opens them, until the step ends. An
// output is refused when its file is another output of the step, one of the run's
// files or an input of the step, unless it is a data set the step reads and replaces
// (DATA=A.S OUT=A.S): outputs wait for the step's end, so a refused one leaves every
// file as it was. A device, a pipe and a descriptor held open are written through,
// one writer after another, and never refused, but for a data set, which replaces
// its file: one on the file behind standard output or error is refused.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

// What a file is to the run.
enum class FileRole { Program, Log, Listing, Report, DataSet, Metadata, Document };

// One of the run's own files (Program, Log, Listing or Report); an empty path: none.
void set_run_file(FileRole role, const std::string& path);

// Whether two paths name one file that is not a device, a pipe or a descriptor held
// open.
bool same_file(const std::string& a, const std::string& b);

// A file the running step writes: a data set's CSV (DataSet) or metadata file
// (Metadata), of the data set owner (LIB.MEMBER), or the document (Document) of the
// fileref owner. Empty when it may be written, and it is the step's from then on;
// else why not ("out/r.csv is the log").
std::string claim_output(const std::string& path, FileRole role, const std::string& owner);
// A file the running step reads (a data set's CSV or metadata file): empty, or why
// it cannot be read as one (it is an output of the step).
std::string claim_input(const std::string& path, FileRole role, const std::string& owner);

// The data set (LIB.MEMBER) of the libraries given (name, folder) whose CSV or
// metadata file path is, by its name (links followed) or as another name of that
// file; empty when it is none.
std::string data_set_among(const std::string& path, const std::vector<std::pair<std::string, std::string>>& libraries);

// The data set (its name in the step's messages: "O.R", "'out/r'") of whose CSV or
// metadata file path is another name, among those a step of the run read or wrote;
// empty when it is none.
std::string data_set_claimed(const std::string& path);

// The data set of the quoted paths given (as a step names one: DATA='in/s' reads
// in/s or in/s.csv, OUT='out/r' writes out/r.csv) whose CSV or metadata file is path,
// by any name of that file ("'in/s'"); empty when it is none.
std::string data_set_at_paths(const std::string& path, const std::vector<std::string>& quoted);

}  // namespace host
