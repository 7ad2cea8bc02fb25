// The host's log.
//
// Everything goes to one FILE* chosen by the command (standard error by
// default, or --log FILE).  A log without a file keeps its text in memory
// instead, so tests can read it as a whole; a log with a file keeps it only
// when asked to (a run's memory must not grow with what it logs).  Internal
// traces are written to the log too, led by "INTERNAL: ", and are kept in a
// list of their own while the text is kept.
//
// The log is line oriented.  Text may arrive in pieces (block text, the
// formatter's log context); such pieces collect in an open line that is
// finished by a line break, by end_line(), or by the next whole line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class Log {
public:
    explicit Log(std::FILE* sink = stderr) : sink_(sink) {}

    // Where lines go; null keeps them in memory only.  An open
    // line is finished into the old sink first, so a caller can switch
    // back to stderr before it closes its file.
    void set_sink(std::FILE* sink) {
        end_line();
        sink_ = sink;
    }
    std::FILE* sink() const { return sink_; }
    // Keeps the text (and the traces) in memory also while the log has a file.
    void keep_text(bool on) { keep_text_ = on; }
    // Whether text() and traces() get what is logged now.
    bool keeps_text() const { return sink_ == nullptr || keep_text_; }

    // One whole line (a line break in the text starts a further line).  An
    // open line is finished first.
    void line(std::string_view text);

    // Text appended to the open line; each line break in it finishes a line.
    void append(std::string_view text);

    // Text written as it stands (line breaks included).
    void write(std::string_view text) { append(text); }

    // Finishes the open line, when there is one.
    void end_line();

    // Blocks of indented lines: mode -1 opens one, 0 closes it (finishing
    // the open line), -2 marks the start of a step.
    void set_block(int mode);

    // A new page: counted, nothing is written.
    void new_page();
    int page_count() const { return pages_; }

    // An internal trace: kept in traces(), and written to the log as
    // "INTERNAL: text" while trace lines are shown.
    void trace(std::string_view text);
    // Whether traces are written to the log (the command shows them only when
    // the DEBUG setting is given).
    void show_traces(bool on) { show_traces_ = on; }

    // The BY group being read, named by `label`. A NOTE, WARNING or ERROR logged
    // while one is set is followed, when the group ends, by one line that names it;
    // begin_group ends the group before.
    void begin_group(std::string label);
    void end_group();

    // The whole log as written so far while it was kept, finished lines only.
    const std::string& text() const { return text_; }
    // The finished lines, split from text().
    std::vector<std::string> lines() const;
    const std::vector<std::string>& traces() const { return traces_; }

    // Forgets what was captured (the sink keeps what it got).
    void clear();

    // A line the sink did not take (a full disk, a closed descriptor, a pipe whose
    // reader went away): the errno of the first, 0 while every line was taken. The
    // step in progress fails, and no later step runs.
    int write_error() const { return write_error_; }

private:
    void emit(std::string_view line);

    std::FILE* sink_;
    std::string open_;
    std::string text_;
    std::vector<std::string> traces_;
    int block_depth_ = 0;
    int pages_ = 0;
    bool show_traces_ = true;
    bool keep_text_ = false;
    int write_error_ = 0;
    std::string group_;        // the label of the BY group being read
    bool in_group_ = false;    // a group is being read
    bool group_told_ = false;  // a message was logged while it was
};

// The host's log, one for the process.
Log& log();

// Opens a file of the run's output to write it from its start. A path to a
// descriptor the caller left open (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), or any name of the file, pipe or terminal behind standard output
// or error, is written through that descriptor, at its offset, and never truncated:
// what was written there before stays. A path to a descriptor the caller did not
// leave open fails with EBADF. Null with errno set on a failure.
std::FILE* open_output_file(const std::string& path);
// The descriptor held open that such a path names; -1 when it names none (see
// host/descriptors.h).
int open_descriptor(const std::string& path);
// Whether path names a descriptor the caller left open for reading only (which
// open_output_file refuses).
bool held_for_reading_only(const std::string& path);
// Why open_output_file(path) failed, errno just after it: "it is open only for
// reading" for a descriptor the caller left open for reading only (which it refuses
// with EBADF), else the system's text for errno.
std::string open_failure(const std::string& path);

}  // namespace host
