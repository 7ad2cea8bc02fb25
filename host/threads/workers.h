// The host's worker threads: a pool the data set layer (output rows formatted,
// input blocks decoded, input pieces scanned), the printed output (batches of
// objects rendered) and the database reader share. A worker never calls the
// module, which runs on the step's own thread and never sees them; what a worker
// does is handed over by an owner's thread (host/threads/ordered_batches.h), which
// waits for it before the data it reads goes.
//
// The number of threads comes from the host setting THREADS (default: the
// machine's cores).  THREADS=1 starts no worker: every row is read and written on
// the calling thread, as without workers; with n > 1 there are n - 1 workers
// beside the calling thread.
#pragma once

#include <functional>
#include <string>

namespace host::threads {

// The thread count in effect: THREADS when set, else the cores the process may run on.
int thread_count();
// Sets the thread count for the next data sets (the THREADS setting does the same
// at the start of a step); 0 returns to the setting or the machine's cores.
void set_thread_count(int n);
// The number of worker threads (thread_count() - 1), starting or stopping workers
// to match; called from the step's own thread only, never while tasks are in flight.
int workers();
// Runs a task on a worker.  Only valid when workers() > 0.
void run_on_worker(std::function<void()> task);

}  // namespace host::threads
