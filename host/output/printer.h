// The step's printed text, rendered behind the step: the placements of each BY group
// taken from the store on the output's own thread (the step's thread without
// workers), gathered into batches, rendered by the workers and written to the
// listing and the report in order.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "host/output/report.h"
#include "host/output/store.h"

namespace host::out {

struct StepOutput;

// The host's worker threads, told by the step's own thread when its output starts.
void set_print_workers(int n);
// Every batch handed over so far is written.
void wait_printed();
// The step's part of a printed file is complete.
void end_printed(PrintedFile& f, const char* what);
// What the step rendered so far goes to be written.
void hand_over_printed(const StepOutput& st);
// Renders the step's placements that are complete (all of them at the step's end).
void render_pending(StepOutput& st, bool step_end);
// The step's end: what is left of its store is rendered.
void render_step(StepOutput& st);
// A BY group ended (or the last one): what it placed is rendered and forgotten.
void section_ended(StepOutput& st);
// The store of the last step whose output ended.
std::unique_ptr<Store>& last_store();

}  // namespace host::out
