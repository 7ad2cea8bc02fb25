// The relay that carries the records of the module's calls from the step's own
// thread to where the store is built: the output's own thread when the host has
// workers, else at once on the step's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/output/call_records.h"
#include "host/output/step.h"

namespace host::out {

// Records a call of the step (its items and bytes copied) to be replayed in order.
void record(StepOutput& st, Rec what, int index, uint8_t flag = 0, int64_t count = 0, const void* items = nullptr,
            const void* bytes = nullptr, size_t size = 0);
// Every call of the step so far has done what it asked to the store.
void drain_output(StepOutput& st);
// From here on the step's store is built on its own thread, as each call comes.
void build_here(StepOutput& st);
// Records of host objects no call can reach any more, given back to the step's pool.
void give_back_records(StepOutput& st, std::vector<HostObject*>& records);

}  // namespace host::out
