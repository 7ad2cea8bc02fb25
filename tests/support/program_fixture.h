// Plumbing of the tests that run steps or whole programs through the host on CSV
// inputs in a temporary folder: the folder and its libraries, the inputs, a step's
// statements read into a run state, whole programs, the written data sets read
// back, and the messages and traces the run left.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/abi/dshandle.h"
#include "frame/runstate.h"
#include "host/dataset/datasets.h"
#include "support/test_host.h"

namespace vmtest {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Folders and inputs

// A new empty folder under the system's temporary folder, named from `stem`, the
// process and a running count, so that no two tests share one.
fs::path fresh_folder(const std::string& stem);
// Removes the folder and everything in it; a folder that is not there is no fault.
void remove_folder(const fs::path& dir);

// `folder/member.csv` and `folder/member.meta.json`, written byte for byte.
void write_csv(const fs::path& folder, const std::string& member, const std::string& text);
void write_meta(const fs::path& folder, const std::string& member, const std::string& json);

// Makes `dir` the WORK library and sets the module's interval parser, as the
// command does before a step. False (with the host's reason) when refused.
bool use_work_library(const fs::path& dir, std::string& err);

// ---------------------------------------------------------------------------
// Written data sets

// A data set as written: its label, its columns and its rows. A numeric cell has
// its text empty; a text cell has its number 0 and its trailing blanks dropped.
struct DataSetContents {
    bool found = false;
    std::string label;
    std::vector<host::VariableInfo> columns;
    std::vector<std::vector<double>> numbers;     // [row][column]
    std::vector<std::vector<std::string>> texts;  // [row][column]

    size_t rows() const { return numbers.size(); }
    // The column names, separated by one blank.
    std::string names() const;
    // Position of a column; -1 when there is none of that name.
    int column(const std::string& name) const;
    double num(size_t row, const std::string& name) const;
    std::string text(size_t row, const std::string& name) const;
};

// Label, columns and rows of an open data set (left open).
DataSetContents read_data_set(ZTSDSHANDLE* handle);
// The data set of a CSV file; `found` false when the host cannot open it.
DataSetContents read_data_set_file(const fs::path& csv);
// Data set LIB.MEMBER ("" for WORK); `found` false when the host cannot open it.
DataSetContents read_library_data_set(const std::string& lib, const std::string& member);

// ---------------------------------------------------------------------------
// Steps and programs

// Reads one step's statements into a fresh run state as the procedure does: the
// step is begun, the host's parser reads `source` (the whole step, "proc ...;"),
// then the statement readers fill the run state. `before_readers` runs between
// the parse and the readers. The issued messages are cleared first.
ZTSPROC* read_step(TestHost& th, const std::string& source, const std::function<void()>& before_readers = nullptr);
// Ends the step begun by read_step (the outputs are written) and frees its run
// state; nothing when `s` is null. `s` is null afterwards.
void end_step(TestHost& th, ZTSPROC*& s);

// Runs a whole program in which library IN is `folder/in` and WORK `folder/work`,
// each step through `step`. The issued messages and the log are cleared first;
// a program the host cannot run is a test failure. Returns the program's status.
int run_program(TestHost& th, const std::string& program, const fs::path& folder, void (*step)());

// A step (for run_program) whose first allocation request while the output data
// sets are defined fails.
void step_with_definition_short_of_memory();

// A value as a quoted string of a program: in '...', each ' doubled.
std::string quoted(const std::string& v);

// ---------------------------------------------------------------------------
// Messages and traces of the run

// Numbers of the issued messages, in order.
std::vector<int> message_numbers();
// True when message `number` (any catalogue) was issued.
bool issued(int number);
// How often message catalogue/number was issued.
int count_messages(int catalogue, int number);
// Text of the first message `number` (any catalogue) or catalogue/number; "" when none.
std::string message_text(int number);
std::string message_text(int catalogue, int number);
// Traces that tell of a routine that is not built or a host service that is not yet real.
std::vector<std::string> not_built(const TestHost& th);

}  // namespace vmtest
