// The outputs of a step wait for the step's end: each is made under temporary names
// beside its place, and when the step succeeded all of them are renamed into place
// together. The files they replace are kept until every rename has succeeded; when
// one fails, those already renamed are put back, so a step leaves either all of its
// outputs or none of them; a run that ends among the renames leaves a record of them
// from which the next run does the same (host/files/commit_record.h). A failed step
// puts none in place. Outputs are added by the thread that finished them (the step's
// own thread, or the output's thread ending the step's part of a printed file while
// the step's thread waits for it) and put in place on the step's own thread at the
// step's end.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace host {

// One file of an output: made as `temp` (listed by create_temp_file), it becomes
// `target`.
struct OutputFile {
    std::string temp;
    std::string target;
};

struct PendingOutput {
    // renamed in this order; an output may have none (a device written at the end)
    std::vector<OutputFile> files;
    // a library folder locked exclusively while the files take their places ("" none)
    std::string locked_folder;
    // after every output of the step took its place
    std::function<void()> committed;
    // when it is not put in place: own is true when its own rename failed (why)
    std::function<void(const std::string& why, bool own)> dropped;
};

// A unique temporary name beside path (".name.tmp-velmoranth-BOOT-RANDOM").
std::string temporary_name_beside(const std::string& path);

// A step begins: its outputs wait for commit_pending_outputs.
void open_pending_outputs();

// Adds an output of the running step; outside a step it is put in place at once.
void add_pending_output(PendingOutput output);

// Puts the step's outputs in place when the step succeeded, else drops them (their
// temporary files removed), and the step ends. False when a rename failed and nothing
// was put in place.
bool commit_pending_outputs(bool step_succeeded);

}  // namespace host
