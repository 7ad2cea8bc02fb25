// The files of the run's printed output, the listing and the HTML report. One file
// for the run is made beside the file under a unique temporary name when a step first
// has something to write; each step's part is appended to it, kept when the step's
// other outputs take their places and cut off again when the step fails; at the run's
// end (or when an interrupt ends the run) it is ended and takes the file's place. So
// each step costs what it writes, a failed step adds nothing, the file under its
// name is always whole, and nothing is created or replaced before a step has
// something to write. A device, a pipe or a link is never replaced: the listing is
// written to it as it goes, the report once at the run's end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/output/render.h"

namespace host::out {

class PrintedFile {
public:
    // what names the file in messages ("the listing"); head and tail begin and end the
    // file (the report's document: the tail is written after the last step's part);
    // streamed: a device gets each step's part as it comes (the listing) instead of
    // the whole file at the run's end.
    PrintedFile(std::string what, std::string head, std::string tail, bool streamed);
    ~PrintedFile();
    PrintedFile(PrintedFile&&) = default;
    PrintedFile& operator=(PrintedFile&&) = default;

    // The file's path (empty: standard output when streamed, else no file).
    void set_path(const std::string& path);
    const std::string& path() const { return path_; }
    bool on() const { return !path_.empty() || streamed_; }
    // Where the running step's part goes: null when it cannot be made (err says why,
    // once a step).
    std::FILE* step_sink(std::string& err);
    // The running step's part shows its contents list (of place.list bytes, before its
    // last place.tail ones) just under its first place.head bytes: the list is moved
    // there when the file takes its place (or a device gets it), so that the list is
    // there as soon as the step's top is. Said before end_step.
    void move_up(const ContentsPlace& place);
    // The step's part is complete: it is kept when the step's other outputs take their
    // places, cut off when they do not. False when it could not be written (and it is
    // cut off now), with err saying why (empty when step_sink said it already).
    bool end_step(std::string& err);
    // True when a step's part was kept (this run).
    bool written() const;
    // The run's end: the file takes its place, or a device gets the report. False with
    // err when it could not.
    bool finish(std::string& err);

private:
    struct State;
    std::string what_;
    std::string path_;
    std::string head_, tail_;
    bool streamed_ = false;
    std::shared_ptr<State> state_;
};

// Output files are written through large buffers (setvbuf without a buffer of
// ours keeps the library's few kilobytes).
void use_large_buffer(std::FILE* f, std::unique_ptr<char[]>& buffer);

// The run's printed output: the listing and the report, and what the steps wrote
// to them so far. Accessed by the output's thread while a step renders (the
// output's own thread while its records are in flight); by the step's own thread
// between steps (configure, finish) and once the relay is drained
// (write_listing_text); except the paths, set by configure and only read while the
// run goes.
struct RunOutput {
    bool configured = false;
    PrintedFile listing{"the listing", "", "", true};  // standard output when it has no path
    bool listing_started = false;                      // a step has written to the listing
    PrintedFile report{"the HTML report", html_prologue(), html_epilogue(), false};
    std::string encoding;
    bool keep_store = false;
    int report_number = 0;  // of the last step's part of the report
    bool finished = false;  // the run's end is written
};

RunOutput& run();

// A printed file that cannot be written is an error of the step, logged on the
// step's own thread (report_printed_failures).
void printed_failure(const char* what, const std::string& err);
// Logs the printed failures found so far; on the step's own thread.
void report_printed_failures();
// Where the step's part of a printed file goes; null when it cannot be written.
std::FILE* sink_of(PrintedFile& f, const char* what);
void write_to(std::FILE* sink, const std::string& text);

}  // namespace host::out
