// Running a program: global statements (LIBNAME, FILENAME, OPTIONS) and procedure
// steps, each step handed to the module.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace host {

struct ProgramOptions {
    std::vector<std::pair<std::string, std::string>> libraries;  // --lib
    std::vector<std::pair<std::string, std::string>> settings;   // --set
    std::string work_dir;       // empty: a temporary folder removed at the end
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

// Runs the program text. Returns the exit status: 0 when every step succeeded, 1
// when a step failed or a global statement was in error, 2 when the program could
// not be run (err says why).
int run_program(Host& h, const std::string& text, const ProgramOptions& options, std::string& err);

// Runs one step whose statements (PROC to the statement before RUN) are given.
StepOutcome run_step(Host& h, const std::string& source, int first_line, const ProgramOptions& options);

}  // namespace host
