// Temporary files of the run and what happens to them when the command is
// interrupted.
//
// Every temporary file the host creates (an output's CSV and metadata before they
// replace the data set, scratch files) is created through create_temp_file and
// leaves the list by finish_temp_file, which runs the rename or removal under the
// same lock.  On SIGINT, SIGTERM or SIGHUP (or a signal a handler hands on, see
// hand_on_signal) a watcher thread takes that lock for
// good, removes every listed file and the run's temporary work folder, writes an
// ERROR naming the signal and what the step in progress left to the log (never
// waiting for a log whose reader stopped), and ends the process with 128 + the
// signal's number; the module, which runs on the main thread, never sees the
// signal.  Once the step's outputs are being renamed into place the renames finish
// first, and the ERROR says they were replaced; the printed files are cut back to the
// steps done and put in place.  While an output is written to a pipe or a device the
// ERROR also says that output was cut short; after the run's last step a signal
// leaves the run to end with its own status, unless such a write is under way.  A
// pipe whose reader went away is a failed write (SIGPIPE is ignored).
//
// A temporary file or work folder is tied to a lock its run holds while it lives (an
// open file description lock on the file, a lock on the folder's lock file), and its
// name carries this program's marker, the kernel's boot id and a random part
// (".name.tmp-velmoranth-BOOT-RANDOM"). A later run that assigns the library, or sets
// up its work folder, removes those of this boot whose lock it can take: left by a
// run that ended without removing them, whatever process id namespace it ran in. A
// file of any other name, of another boot id or whose lock cannot be taken is kept.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace host {

// Opens path for writing (mode "wb", or "w+b" to read it back) and lists it; null
// with errno set on failure.
std::FILE* create_temp_file(const std::string& path, const char* mode = "wb");
// Runs finish (a rename or a removal of path) and takes path off the list, both
// under the list's lock, so an interrupt sees either the file listed or gone.
bool finish_temp_file(const std::string& path, const std::function<bool()>& finish);
// Runs fn under the list's lock: an interrupt waits until it returns.
void with_temp_files_locked(const std::function<void()>& fn);
// Makes the run's own temporary work folder in parent (after removing the stale ones
// there), locked while it lives and removed on an interrupt; "" when it cannot be
// made.
std::string create_temporary_work_folder(const std::string& parent);
// Removes the run's temporary work folder.
void remove_temporary_work_folder();
// A unique temporary name in dir for a file of the run that becomes base there
// (dir/.base.tmp-velmoranth-BOOT-RANDOM, then suffix).
std::string temporary_file_name(const std::string& dir, const std::string& base, const std::string& suffix = "");
// Where the ERROR of an interrupt is written (the log's file; null for nowhere).
// The log writes each of its lines under the file's lock, so the ERROR is a line of
// its own; clear it before the file is closed.
void set_interrupt_log(std::FILE* sink);
// Where the run is, for what an interrupt says and does: between steps, in a
// step, in a step whose outputs took their places (only from Step), or past the
// last step (status: the run's own exit status).
enum class RunPhase { Between, Step, Committed, Ended };
void set_run_phase(RunPhase phase, int status = 0);
// The step of that number ended (its end line is written): the run is between steps,
// and an interrupt says that step ended and no later one ran.
void set_step_ended(int step_number);
// Something the run does when an interrupt ends it, on the watcher's thread under the
// list's lock (so never while a step's outputs are renamed), before the temporary
// files are removed: a printed file made for the whole run is cut back to the steps
// done (with the step in progress when phase is Committed) and put in place. Returns
// an id for remove_interrupt_action.
int add_interrupt_action(std::function<void(RunPhase phase)> action);
void remove_interrupt_action(int id);
// Writes to a pipe or a device cannot be taken back: from begin to end an output
// goes there (what: "the HTML report"), an interrupt ends the run saying it was cut
// short, also after the run's last step.
void begin_output_in_place(const std::string& what);
void end_output_in_place(const std::string& what);
class OutputInPlace {
public:
    explicit OutputInPlace(std::string what) : what_(std::move(what)) { begin_output_in_place(what_); }
    ~OutputInPlace() { end_output_in_place(what_); }
    OutputInPlace(const OutputInPlace&) = delete;
    OutputInPlace& operator=(const OutputInPlace&) = delete;

private:
    std::string what_;
};
// A write to fd (the output named by what) failed: when the reader of its pipe went
// away the run goes no further (errno is EPIPE then); the first such output is kept.
void note_failed_write(int fd, const char* what);
// The output whose pipe was closed ("" when none was).
std::string closed_pipe();
// Ends the run as the watcher ends it for its own signals, for a signal sig that a
// handler caught (a SIGBUS sent by a process): async-signal-safe, for that handler.
// False when no watcher runs.
bool hand_on_signal(int sig);
// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and the threads it starts
// later) and starts the watcher.  Call once, from main, before any other thread.
void install_interrupt_cleanup();
// Removes the temporary files in dir that no running run holds, but those whose name
// kept() takes.
void remove_stale_temp_files(const std::string& dir, const std::function<bool(std::string_view name)>& kept);
// What every temporary name of this program carries after the file's own name, and
// before the kernel's boot id (".tmp-velmoranth-").
std::string_view temporary_marker();
// The kernel's boot id ("" when it cannot be read).
const std::string& kernel_boot_id();
// Removes the temporary work folders that no running run holds from the folder that
// holds them.
void remove_stale_work_folders(const std::string& parent);
// The prefix of a temporary work folder's name ("velmoranth-work-BOOT-XXXXXX").
std::string work_folder_prefix();

}  // namespace host
