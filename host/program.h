// Running a program: global statements (LIBNAME, FILENAME, OPTIONS) and procedure
// steps, each step handed to the module.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace host {

struct ProgramOptions {
    std::vector<std::pair<std::string, std::string>> libraries;  // --lib
    SettingStore settings;                                       // --set
    std::string work_dir;                                        // empty: a temporary folder removed at the end
    bool dump_parse = false;
    void* interval_parser = nullptr;  // the module's interval-name parser
    void (*run_step)() = nullptr;     // the module's procedure entry
};

// What one step left behind.
struct StepOutcome {
    int max_status = 0;
    int parse_status = 0;
    bool error_detected = false;
    bool failed() const { return max_status > 4 || parse_status != 0 || error_detected; }
};

// The libraries the program assigns to folders (LIBNAME name 'folder';), name and
// folder, read as the run reads them (macro variables resolved) without running
// anything.
std::vector<std::pair<std::string, std::string>> program_libraries(Host& h, const std::string& text);

// The filerefs the program assigns to files (FILENAME name 'path';), name and path,
// read as program_libraries reads the program.
std::vector<std::pair<std::string, std::string>> program_filerefs(Host& h, const std::string& text);

// The data sets the program's steps name by a quoted path (DATA='in/s.csv',
// OUT='out/r'), the paths as written, read as program_libraries reads the program.
std::vector<std::string> program_data_set_paths(Host& h, const std::string& text);

// Runs the program text. Returns the exit status: 0 when every step succeeded, 1
// when a step failed or a global statement was in error, 2 when the program could
// not be run (err says why).
int run_program(Host& h, const std::string& text, const ProgramOptions& options, std::string& err);

// Runs one step whose statements (PROC to the statement before RUN) are given. The
// log gets the echo first (the step's program lines, numbered) and, after the step,
// a note per data set read and per data set written and, when step_number > 0, the step's times.
// `at_start`, when given, runs once the step has begun, after the echo.
StepOutcome run_step(Host& h, const std::string& source, int first_line, const ProgramOptions& options,
                     const std::string& echo = {}, int step_number = 0, const std::function<void()>& at_start = {});

// The echo of program lines first..last (1-based): each line's number right-aligned
// in five columns, two blanks, then the line, a word of more than 200 bytes cut to
// its first 200 and "...".
std::string numbered_lines(const std::string& text, int first, int last);

}  // namespace host
