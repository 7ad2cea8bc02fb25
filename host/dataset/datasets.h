// Libraries, filerefs and data sets of the host, for the command and the statement
// parser.  The module reaches the same objects through the data set services.
//
// A library is a folder; WORK is the command's work folder.  A data set is
// member.csv plus member.meta.json in its library's folder (see
// host/dataset/table.h).  Library names and filerefs have at most 8 characters.
// Library, member and variable names are matched without regard to case.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dshandle.h"

namespace host {

// LIBNAME name 'dir' and --lib NAME=DIR: false with a message in err when the
// name is longer than 8 characters or not a name, or dir is not a folder.
bool assign_library(const std::string& name, const std::string& dir, std::string& err);
// FILENAME name 'path': false with a message when the name is longer than 8
// characters or not a name.
bool assign_fileref(const std::string& name, const std::string& path, std::string& err);
// A library name: false with a message in err when it is not a name of at most 8
// characters.
bool check_library_name(const std::string& name, std::string& err);
// The WORK library (the command's work folder).
bool set_work_library(const std::string& dir, std::string& err);
// Folder of a library and path of a fileref; empty when not assigned.
std::string library_path(const std::string& name);
std::string fileref_path(const std::string& name);
// The data set (LIB.MEMBER) whose CSV or metadata file path is, in an assigned
// library (links followed, a hard link found by its inode), or among those a step
// of the run read or wrote; empty when it is none.
std::string data_set_of_file(const std::string& path);
// Forgets every library and fileref (tests).
void clear_libraries();

// Data set options of a data set reference.
struct DataSetOptions {
    int64_t firstobs = 1;                                     // first row read (1-based)
    int64_t obs = -1;                                         // last row read; -1: to the end
    std::vector<std::string> keep;                            // variables kept (empty: all)
    std::vector<std::string> drop;                            // variables dropped
    std::vector<std::pair<std::string, std::string>> rename;  // old -> new
    bool has_label = false;
    std::string label;            // LABEL= of an output
    bool firstobs_given = false;  // FIRSTOBS= / OBS= written (attributes 42 / 41)
    bool obs_given = false;
    // TYPE=, SQLGENERATION= and the options of database inputs (SCHEMA=,
    // DBCONDITION=, ...): upper-case name and value, in the order given
    std::vector<std::pair<std::string, std::string>> engine_options;
    // The caller knows that no file of an output's member exists in any case, so the
    // folder is not searched for one.
    bool new_member = false;
};

// Opens a data set for reading: lib empty means WORK; a path names the CSV file
// itself.  Null, with the reason in err, when the data set cannot be read.
ZTSDSHANDLE* open_input(const std::string& lib, const std::string& member, const DataSetOptions& options,
                        std::string& err);
ZTSDSHANDLE* open_input_path(const std::string& path, const DataSetOptions& options, std::string& err);
// Makes the handle of an output data set.  Nothing is written until its columns
// are defined; it is written when closed (at the latest when the step ends).
ZTSDSHANDLE* create_output(const std::string& lib, const std::string& member, const DataSetOptions& options,
                           std::string& err);
ZTSDSHANDLE* create_output_path(const std::string& path, const DataSetOptions& options, std::string& err);

// Attaches the BY list to an open input: the variables in BY order, each
// ascending or DESCENDING, and NOTSORTED.  False when a variable is unknown.
struct ByVariable {
    std::string name;
    bool descending = false;
};
bool attach_by(ZTSDSHANDLE* input, const std::vector<ByVariable>& by, bool notsorted, std::string& err);

// The variables of an open data set.
struct VariableInfo {
    std::string name;
    bool numeric = true;
    int length = 8;
    std::string label;
    std::string format;
    std::string character_because;  // inferred character: the cell that made it so
};
std::vector<VariableInfo> variables_of(ZTSDSHANDLE* handle);
// Whether every value of a numeric variable of an open input is missing or a whole
// number from 1 to 2958465 (a spreadsheet's serial dates up to 9999-12-31), with at
// least one such number; the smallest and the largest.  False too while the rows are
// not read yet (a database input).
bool whole_day_numbers(ZTSDSHANDLE* input, const std::string& variable, double* smallest, double* largest);
// LIB.MEMBER of a handle.
std::string display_name_of(ZTSDSHANDLE* handle);

// True when the data set's CSV file exists.
bool data_set_exists(const std::string& lib, const std::string& member);
// What tells one state of the data set's files from another (the CSV and metadata
// files, each by device, inode, size and time last written); empty when it has none.
std::string data_set_state(const std::string& lib, const std::string& member);
// The highest n of a member <prefix>n (prefix upper-case, the file's name in any case)
// in the library's folder, 0 when there is none: one reading of the folder.
int highest_numbered_member(const std::string& lib, const std::string& prefix);
// Whether the member's file exists under its lower-case name (no search for other
// cases).
bool member_file_present(const std::string& lib, const std::string& member);
// LIB.MEMBER of the data set most recently written in the session; empty when none.
std::string last_created_data_set();

// The data sets written (kept) since the last call, in the order they were created:
// name (LIB.MEMBER, upper case), rows and columns.
struct WrittenDataSet {
    std::string name;
    int64_t rows = 0;
    int64_t columns = 0;
};
std::vector<WrittenDataSet> take_written_data_sets();
// The inputs the steps read since the last call, in the order they were opened, each
// once: name (as the written ones) and the rows read (up to the furthest one read).
struct ReadDataSet {
    std::string name;
    int64_t rows = 0;
};
std::vector<ReadDataSet> take_read_data_sets();

// Closes one data set (an output is written or, after a failure, removed).
void close_data_set(ZTSDSHANDLE* handle);
// Closes every data set, external file and scratch file still open; step_failed
// removes the outputs instead of writing them.  The step end does this.
void close_all_data_sets(bool step_failed);

// Who the data set services tell, set by the families above them as the host is made:
// the output delivery learns of each BY group of an input as the procedure reaches it
// (its heading, whose first `first` bytes name the first BY variable and its value)
// and of the input's end (output after it belongs to the step); a sub-session says
// which WORK member it created last (empty when none or when the handle is not a
// sub-session), for an open record that names no member.
void tell_by_groups_to(void (*group)(const std::string& heading, size_t first), void (*end)());
void ask_last_tables_of(std::string (*last_table)(void* subsession));

// Prints a data set's metadata and rows ("LIB.MEMBER", "MEMBER" in WORK, or a
// path of a CSV file).  False with the reason in err.
bool dump_data_set(const std::string& name, std::ostream& out, std::string& err);

}  // namespace host
