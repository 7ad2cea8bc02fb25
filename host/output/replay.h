// The replay: the step's store built from the records of the module's calls, where
// the relay hands them (the output's own thread when the host has workers, else the
// step's thread).
#pragma once

namespace host::out {

struct StepOutput;

// A recorded call replayed where the store is built.
void replay_record(StepOutput& st, const char* record);
// Every object of the store as its calls made it: the step's thread reads the store.
void apply_all_deferred(StepOutput& st);

}  // namespace host::out
