// The run's HTML report: a file beside which the next report is made and takes its
// place at each step's end, or a device, a pipe or a link written once at the run's
// end.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace host::out {

class Report {
public:
    // The report's path; empty for no report.
    void set_path(const std::string& path) { path_ = path; }
    const std::string& path() const { return path_; }
    bool on() const { return !path_.empty(); }
    // The next report, opened for the step's parts: its beginning, then the steps the
    // report holds already. Null when it cannot be made (the report then goes without
    // the step).
    std::FILE* next();
    // The next report being written, null when none is.
    std::FILE* pending() const { return scratch_; }
    // Writes the report: after each step a file is replaced by the next report, made
    // beside it (a run that stops leaves the steps done so far); a target that is not
    // a file only at the run's end (last). Without a next report, the report holds
    // what it held (at the run's start: no step).
    bool write(std::string& err, bool last = false);
    // True when the report goes to something that is not a plain file.
    bool in_place() const;
    // The run's end: a next report never finished is dropped.
    void close();

private:
    std::string path_;
    // The report so far without its end (UTF-8): the next report. For a file it sits
    // beside it (scratch_path_) and becomes the report at the step's end; a device or
    // a pipe gets it at the run's end.
    std::FILE* scratch_ = nullptr;
    std::string scratch_path_;
    bool has_steps_ = false;          // the report at path_ holds steps
    std::unique_ptr<char[]> buffer_;  // the next report's buffer (it outlives its file)
};

// Output files are written through large buffers (setvbuf without a buffer of
// ours keeps the library's few kilobytes).
void use_large_buffer(std::FILE* f, std::unique_ptr<char[]>& buffer);

}  // namespace host::out
