// The files of the printed output: one file made beside the file for the whole run,
// each step's part appended to it and cut off again when the step fails, renamed
// into place at the run's end (or when an interrupt ends the run); or, for a device,
// a pipe or a link, written there as it goes (the listing) or kept aside and written
// once at the run's end (the report); and the run's output state that the doors to
// it (doors.cpp) set up and finish. A step's part of a file is written by the
// output's thread that renders it (and the workers writing its batches); the run's
// state is set up, finished and reset on the step's own thread, between steps or once
// the relay is drained, and failures found elsewhere are logged there.
#include "host/output/report.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "host/dataset/datasets.h"
#include "host/files/step_outputs.h"
#include "host/files/temp_files.h"
#include "host/host.h"
#include "host/log.h"
#include "host/output/delivery.h"

namespace host::out {

namespace {

constexpr size_t kFileBuffer = 1 << 17;

std::string reason() { return std::strerror(errno); }

// Where bytes of a step's part go when the file is arranged: [from, to) of the
// file come at `at`, before the bytes [at, from).
struct Move {
    off_t at = 0, from = 0, to = 0;
};

enum class Copied { Whole, ReadFailed, WriteFailed };

// Writes bytes of the file `in` to the end of `to`: by the kernel between regular
// files, else (a pipe, a device, a file open for appending) read into a buffer of a
// fixed size and written through the stream. A file shorter than the bytes asked
// (another process cut it) is a failed read, never a signal.
class RangeCopy {
public:
    RangeCopy(int in, std::FILE* to) : in_(in), to_(to) {
        struct stat st {};
        kernel_ = ::fstat(fileno(to), &st) == 0 && S_ISREG(st.st_mode);
    }
    Copied copy(off_t from, off_t to) {
        while (kernel_ && from < to) {
            const ssize_t n = ::copy_file_range(in_, &from, fileno(to_), nullptr, static_cast<size_t>(to - from), 0);
            if (n < 0 && errno == EINTR) continue;
            // what the kernel cannot copy (or a source that ends early) goes through
            // the buffer, which tells which
            if (n <= 0) kernel_ = false;
        }
        while (from < to) {
            if (buffer_.empty()) buffer_.resize(kBuffer);
            const ssize_t n =
                ::pread(in_, buffer_.data(), static_cast<size_t>(std::min<off_t>(to - from, kBuffer)), from);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Copied::ReadFailed;
            if (std::fwrite(buffer_.data(), 1, static_cast<size_t>(n), to_) != static_cast<size_t>(n))
                return Copied::WriteFailed;
            from += n;
        }
        return Copied::Whole;
    }

private:
    static constexpr off_t kBuffer = 1 << 17;
    int in_;
    std::FILE* to_;
    bool kernel_ = false;
    std::vector<char> buffer_;
};

// Writes the bytes [0, size) of the file fd to the end of `to`, each move's bytes
// where it puts them.
Copied copy_arranged(int fd, off_t size, const std::vector<Move>& moves, std::FILE* to) {
    // the stream's bytes go first
    if (std::fflush(to) != 0) return Copied::WriteFailed;
    RangeCopy copy(fd, to);
    off_t at = 0;
    Copied c = Copied::Whole;
    for (const Move& m : moves) {
        for (const auto& [from, end] : {std::pair{at, m.at}, std::pair{m.from, m.to}, std::pair{m.at, m.from}})
            if (c == Copied::Whole) c = copy.copy(from, end);
        at = m.to;
    }
    return c == Copied::Whole ? copy.copy(at, size) : c;
}

// The file a printed output grows in through the run: the file's head, then each
// step's part, appended, kept once the step's outputs took their places and cut off
// again when the step fails; the tail ends it when it takes the file's place. It is
// made beside the file (a scratch file for a device), and written through a stream of
// its own whose writes take the file's lock, so that an interrupt can cut it back to
// the steps done, end it with its tail and rename it into place while a writer is
// still at work: the file under its final name is always whole.
struct GrowingFile {
    std::FILE* opened = nullptr;  // holds the descriptor
    int fd = -1;
    std::FILE* stream = nullptr;  // what the steps write to
    std::unique_ptr<char[]> buffer;
    std::string temp, target;  // temp empty: a scratch file, never put in place
    // what ends the file after the last step's part; an interrupt reads it under the
    // temporary files' lock
    std::string tail;
    int action = 0;  // what an interrupt does with it (a file beside the target)
    // under `writing`, held by every write to fd: where the next write goes
    std::timed_mutex writing;
    off_t written = 0;
    // under the temporary files' lock: the head and the parts of the steps that
    // succeeded; with the part of the step whose outputs are taking their places
    off_t kept = 0, pending = -1;
    bool has_steps = false;
    // under the temporary files' lock: the moves of the steps kept, and of the one
    // whose outputs are taking their places (from = -1: none)
    std::vector<Move> moves;
    Move pending_move{0, -1, -1};
    // found shorter than written: another process cut it, so it is no longer what the
    // steps wrote
    std::atomic<bool> cut{false};

    ~GrowingFile() {
        if (action) remove_interrupt_action(action);
        if (stream) std::fclose(stream);
        if (opened) std::fclose(opened);
        if (!temp.empty()) finish_temp_file(temp, [&] { return ::unlink(temp.c_str()) == 0 || errno == ENOENT; });
    }
    // Whether the file still holds the bytes written to it (a write past its end would
    // leave a hole where it was cut); under `writing`.
    bool whole() {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size < written) cut = true;
        return !cut;
    }
    bool check_whole() {
        std::lock_guard<std::timed_mutex> hold(writing);
        return whole();
    }
    // Writes n bytes at the end; short on a failure (errno says why).
    size_t write(const char* from, size_t n) {
        std::lock_guard<std::timed_mutex> hold(writing);
        whole();
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(fd, from + done, n - done, written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<size_t>(w);
            written += w;
        }
        return done;
    }
    // What the stream wrote so far is written; false when it could not be.
    bool flush() { return std::fflush(stream) == 0 && !std::ferror(stream); }
    off_t size() {
        std::lock_guard<std::timed_mutex> hold(writing);
        return written;
    }
    // Cuts off what was written after the last step that succeeded, also what the
    // stream still holds.
    void cut_back() {
        __fpurge(stream);
        std::clearerr(stream);
        with_temp_files_locked([&] {
            std::lock_guard<std::timed_mutex> hold(writing);
            whole();
            // (bytes that stay past it are cut when the file is ended)
            if (::ftruncate(fd, kept) != 0) {}
            written = kept;
            pending = -1;
            pending_move.from = -1;
        });
    }
    // At an interrupt, on the watcher's thread: the steps done (and the one whose
    // outputs are taking their places) and the tail, renamed into place. The lock is
    // kept: a writer waits from then on until the process ends; one that does not let
    // go within a second leaves the old file.
    void put_in_place_now(RunPhase phase) {
        const bool with_step = phase == RunPhase::Committed && pending >= 0;
        if (!has_steps && !with_step) return;  // removed with the other temporary files
        if (!writing.try_lock_for(std::chrono::seconds(1))) return;
        // a file another process cut leaves the old one
        if (!whole()) return;
        const off_t end = with_step ? pending : kept;
        if (::ftruncate(fd, end) != 0) return;
        for (size_t done = 0; done < tail.size();) {
            const ssize_t w = ::pwrite(fd, tail.data() + done, tail.size() - done, end + static_cast<off_t>(done));
            if (w <= 0) return;
            done += static_cast<size_t>(w);
        }
        // arranged as at the run's end when that can be written (the lock of the
        // temporary files is held: the second file is not listed), else as it is
        std::vector<Move> arranged = moves;
        if (with_step && pending_move.from >= 0) arranged.push_back(pending_move);
        if (!arranged.empty()) {
            const std::string second = temp + "-arranged";
            std::FILE* to = std::fopen(second.c_str(), "wbx");
            const Copied c =
                to ? copy_arranged(fd, end + static_cast<off_t>(tail.size()), arranged, to) : Copied::WriteFailed;
            const bool ok = to != nullptr && std::fclose(to) == 0 && c == Copied::Whole;
            if (ok && std::rename(second.c_str(), target.c_str()) == 0) return;
            if (to) ::unlink(second.c_str());
            if (c == Copied::ReadFailed) return;
        }
        std::rename(temp.c_str(), target.c_str());
    }
};

ssize_t write_growing(void* cookie, const char* from, size_t n) {
    return static_cast<ssize_t>(static_cast<GrowingFile*>(cookie)->write(from, n));
}

// A growing file over the file opened as `opened` (a temporary file beside target,
// listed, or a scratch file when temp is empty), which it owns, its head written;
// null with why when it cannot be written (the temporary file is removed).
std::shared_ptr<GrowingFile> start_growing(std::FILE* opened, const std::string& temp, const std::string& target,
                                           const std::string& head, const std::string& tail, std::string& why) {
    auto g = std::make_shared<GrowingFile>();
    g->opened = opened;
    g->fd = fileno(opened);
    g->temp = temp;
    g->target = target;
    g->tail = tail;
    cookie_io_functions_t io{};
    io.write = &write_growing;
    g->stream = fopencookie(g.get(), "w", io);
    if (g->stream) {
        g->buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
        std::setvbuf(g->stream, g->buffer.get(), _IOFBF, kFileBuffer);
    }
    if (!g->stream || std::fwrite(head.data(), 1, head.size(), g->stream) != head.size() || !g->flush()) {
        why = "cannot write " + (temp.empty() ? std::string("a scratch file") : temp) + ": " + reason();
        return nullptr;
    }
    g->kept = static_cast<off_t>(head.size());
    if (!temp.empty()) {
        GrowingFile* file = g.get();
        g->action = add_interrupt_action([file](RunPhase phase) { file->put_in_place_now(phase); });
    }
    return g;
}

}  // namespace

struct PrintedFile::State {
    bool opened = false;            // the first step's part found where it goes
    bool in_place = false;          // a device, a pipe or a link
    std::FILE* device = nullptr;    // streamed to (standard output or the opened path)
    bool device_read_live = false;  // read as it comes: a pipe, a terminal (no file, not the null device)
    bool device_part = false;       // the running step's part goes to a pipe or a device
    // what the file holds of this run: the file beside it that takes its place at the
    // run's end, or for a device a scratch file
    std::shared_ptr<GrowingFile> grown;
    // where the running step's part goes: the growing file's stream or the device
    std::FILE* next = nullptr;
    std::string what;                       // "the listing"
    bool step_failed = false;               // the step's part could not be made: said once
    off_t part_from = 0;                    // where the running step's part begins in the growing file
    ContentsPlace place;                    // the running step's contents list (list 0: none)
    std::unique_ptr<char[]> device_buffer;  // the device's
    ~State() {
        if (device_part) end_output_in_place(what);
        grown.reset();
        if (device && device != stdout) std::fclose(device);
    }
};

void use_large_buffer(std::FILE* f, std::unique_ptr<char[]>& buffer) {
    if (!f) return;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
    std::setvbuf(f, buffer.get(), _IOFBF, kFileBuffer);
}

PrintedFile::PrintedFile(std::string what, std::string head, std::string tail, bool streamed)
    : what_(std::move(what)),
      head_(std::move(head)),
      tail_(std::move(tail)),
      streamed_(streamed),
      state_(std::make_shared<State>()) {
    state_->what = what_;
}

PrintedFile::~PrintedFile() = default;

void PrintedFile::set_path(const std::string& path) {
    path_ = path;
    state_ = std::make_shared<State>();
    state_->what = what_;
}

bool PrintedFile::written() const { return state_->grown && state_->grown->has_steps; }

std::FILE* PrintedFile::step_sink(std::string& err) {
    State& s = *state_;
    if (s.next) return s.next;
    if (s.step_failed) return nullptr;
    auto refuse = [&](const std::string& why) -> std::FILE* {
        s.step_failed = true;
        err = why;
        return nullptr;
    };
    // at each step's first part: a data set of the libraries assigned by then, or one
    // a step read or wrote, is never replaced by this file
    if (const std::string member = data_set_of_file(path_); !path_.empty() && !member.empty())
        return refuse(path_ + " is the data set " + member);
    if (!s.opened) {
        if (!path_.empty()) {
            struct stat st {};
            if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuse(path_ + " is a folder");
            struct stat link {};
            s.in_place = ::lstat(path_.c_str(), &link) == 0 && !S_ISREG(link.st_mode);
        } else {
            s.in_place = true;
        }
        s.opened = true;
    }
    if (s.in_place && streamed_) {
        if (!s.device) {
            s.device = path_.empty() ? stdout : open_output_file(path_);
            if (!s.device) return refuse("cannot write " + path_ + ": " + open_failure(path_));
            if (s.device != stdout) use_large_buffer(s.device, s.device_buffer);
            struct stat st {};
            s.device_read_live = ::fstat(fileno(s.device), &st) == 0 && !S_ISREG(st.st_mode) &&
                                 !(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
        }
        // what a pipe or a device got of the step cannot be taken back
        if (s.device_read_live && !s.device_part) {
            s.device_part = true;
            begin_output_in_place(what_);
        }
        s.next = s.device;
        return s.next;
    }
    if (!s.grown) {
        // one file for the run: beside the file, or for a device a scratch file kept for
        // the run's end
        std::string temp;
        std::FILE* opened = nullptr;
        if (s.in_place) {
            opened = std::tmpfile();
            if (!opened) return refuse("cannot make a scratch file: " + reason());
        } else {
            temp = temporary_name_beside(path_);
            // read back when it is arranged
            opened = create_temp_file(temp, "w+b");
            if (!opened) return refuse("cannot create " + temp + ": " + reason());
        }
        std::string why;
        s.grown = start_growing(opened, temp, path_, head_, tail_, why);
        if (!s.grown) return refuse(why);
    }
    // the steps before wrote all they had (end_step): the part begins at the end
    s.part_from = s.grown->size();
    s.next = s.grown->stream;
    return s.next;
}

void PrintedFile::move_up(const ContentsPlace& place) { state_->place = place; }

bool PrintedFile::end_step(std::string& err) {
    State& s = *state_;
    const ContentsPlace place = s.place;
    s.place = ContentsPlace{};
    const bool failed = s.step_failed;
    s.step_failed = false;
    std::FILE* f = s.next;
    s.next = nullptr;
    if (s.in_place && streamed_) {
        if (!f) return !failed;
        const bool ok = std::fflush(f) == 0 && !std::ferror(f);
        if (s.device_part) {
            s.device_part = false;
            end_output_in_place(what_);
        }
        if (!ok) {
            note_failed_write(fileno(f), what_.c_str());
            err = "cannot write " + (path_.empty() ? std::string("standard output") : path_) + ": " + reason();
            std::clearerr(f);
            return false;
        }
        return true;
    }
    if (!f) {
        // said when the part could not be made: dropped without a further message
        if (failed && s.grown) s.grown->cut_back();
        return !failed;
    }
    std::shared_ptr<GrowingFile> g = s.grown;
    if (failed || !g->flush()) {
        if (!failed)
            err = "cannot write " + (g->temp.empty() ? std::string("a scratch file") : g->temp) + ": " + reason();
        g->cut_back();
        return false;
    }
    // the step's part waits for the step's other outputs: kept when they take their
    // places, cut off when they do not
    const off_t size = g->size();
    // the list's bytes, as the part's own ends say where they are
    Move move{s.part_from + place.head, size - place.tail - place.list, size - place.tail};
    if (place.list <= 0 || move.at > move.from) move.from = -1;
    with_temp_files_locked([&] {
        g->pending = size;
        g->pending_move = move;
    });
    PendingOutput p;
    p.committed = [g, size, move] {
        with_temp_files_locked([&] {
            g->kept = size;
            g->pending = -1;
            g->pending_move.from = -1;
            if (move.from >= 0) g->moves.push_back(move);
            g->has_steps = true;
            // a step that replaced no file else still replaced its part of this one
            if (Host* h = current_host(); h && h->step().running) set_run_phase(RunPhase::Committed);
        });
    };
    p.dropped = [g](const std::string&, bool) { g->cut_back(); };
    add_pending_output(std::move(p));
    return true;
}

namespace {

// The moves of the steps kept.
std::vector<Move> moves_of(GrowingFile& g) {
    std::vector<Move> moves;
    with_temp_files_locked([&] { moves = g.moves; });
    return moves;
}

// Why a growing file could not be read back (errno says why, unless another process
// cut it).
std::string unreadable(GrowingFile& g) {
    const std::string why = reason();
    g.check_whole();
    return "cannot read " + (g.temp.empty() ? std::string("a scratch file") : g.temp) + ": " +
           (g.cut ? std::string("another process cut it short") : why);
}

// The file's bytes arranged into a new temporary file at path; false with err.
bool write_arranged(const std::string& path, GrowingFile& g, const std::vector<Move>& moves, std::string& err) {
    std::unique_ptr<char[]> buffer;
    std::FILE* to = create_temp_file(path, "wb");
    Copied c = Copied::WriteFailed;
    bool ok = to != nullptr;
    if (to) {
        use_large_buffer(to, buffer);
        c = copy_arranged(g.fd, g.size(), moves, to);
        const int why = errno;
        ok = std::fclose(to) == 0 && c == Copied::Whole;
        if (c != Copied::Whole) errno = why;
    }
    if (!ok) {
        err = c == Copied::ReadFailed ? unreadable(g) : "cannot write " + path + ": " + reason();
        finish_temp_file(path, [&] { return ::unlink(path.c_str()) == 0 || errno == ENOENT; });
    }
    return ok;
}

}  // namespace

bool PrintedFile::finish(std::string& err) {
    std::shared_ptr<State> st = state_;
    State& s = *st;
    bool ok = true;
    if (std::shared_ptr<GrowingFile> g = s.grown; g && g->has_steps && s.in_place && !streamed_) {
        // a device gets the file once, now: a pipe may take its time, and what it got
        // cannot be taken back
        OutputInPlace writing(what_);
        const std::vector<Move> moves = moves_of(*g);
        std::FILE* to = g->check_whole() ? open_output_file(path_) : nullptr;
        ok = to != nullptr;
        Copied c = Copied::WriteFailed;
        if (to) {
            c = copy_arranged(g->fd, g->kept, moves, to);
            ok = c == Copied::Whole && std::fwrite(g->tail.data(), 1, g->tail.size(), to) == g->tail.size();
            // a pipe whose reader went away is said as such, whatever failed after it
            const bool copied = ok;
            if (!copied && c != Copied::ReadFailed) note_failed_write(fileno(to), "the HTML report");
            const int why = errno;
            ok = std::fclose(to) == 0 && ok;
            if (!copied)
                errno = why;
            else if (!ok)
                note_failed_write(-1, "the HTML report");
        }
        if (!ok) err = g->cut || c == Copied::ReadFailed ? unreadable(*g) : "cannot write " + path_ + ": " + reason();
    } else if (const std::string member = g && g->has_steps ? data_set_of_file(path_) : ""; !member.empty()) {
        // a library assigned after the last step's part, or a step since, made it one
        ok = false;
        err = path_ + " is the data set " + member;
    } else if (g && g->has_steps) {
        // the file beside it, ended by its tail, takes its place
        ok = g->check_whole() && std::fwrite(g->tail.data(), 1, g->tail.size(), g->stream) == g->tail.size() &&
             g->flush() && ::ftruncate(g->fd, g->size()) == 0;
        if (!ok) err = g->cut ? unreadable(*g) : "cannot write " + g->temp + ": " + reason();
        // arranged anew, a second file beside it takes the place (a second write of
        // the file; when it fails the old file stays and the grown one is removed)
        const std::vector<Move> moves = moves_of(*g);
        const std::string arranged = ok && !moves.empty() ? temporary_name_beside(path_) : std::string();
        if (!arranged.empty()) ok = write_arranged(arranged, *g, moves, err);
        std::string why;
        if (ok)
            with_temp_files_locked([&] {
                remove_interrupt_action(g->action);
                g->action = 0;
                PendingOutput p;
                p.files = {{arranged.empty() ? g->temp : arranged, path_}};
                p.dropped = [&why](const std::string& w, bool own) {
                    if (own) why = w;
                };
                add_pending_output(std::move(p));
                if (arranged.empty()) g->temp.clear();  // renamed, or removed when it could not be
            });
        if (ok && !why.empty()) {
            ok = false;
            err = why;
        }
    }
    if (s.device && s.device != stdout) {
        ok = std::fclose(s.device) == 0 && ok;
        if (!ok && err.empty()) err = "cannot write " + path_ + ": " + reason();
        s.device = nullptr;
    } else if (s.device) {
        std::fflush(s.device);
    }
    state_ = std::make_shared<State>();
    state_->what = what_;
    return ok;
}

// ---------------------------------------------------------------------------
// The run's output

RunOutput& run() {
    static RunOutput r;
    return r;
}

// A printed file that cannot be written is an error of the step. What the step's
// output finds wrong while it is built waits for the step's own thread, which owns
// the log and the step's state: it is logged at the next point where that thread
// waits for the output to be built (the step's end at the latest), on every thread
// count the same.
namespace {

struct PrintedFailures {
    std::mutex m;
    std::vector<std::string> lines;
};
PrintedFailures& printed_failures() {
    static PrintedFailures* f = new PrintedFailures;  // the output's thread may outlive the statics
    return *f;
}

}  // namespace

void printed_failure(const char* what, const std::string& err) {
    PrintedFailures& f = printed_failures();
    std::lock_guard<std::mutex> g(f.m);
    f.lines.push_back(std::string("ERROR: The ") + what + " cannot be written: " + err + ".");
}

// Logs the printed failures found so far; on the step's own thread.
void report_printed_failures() {
    std::vector<std::string> lines;
    {
        PrintedFailures& f = printed_failures();
        std::lock_guard<std::mutex> g(f.m);
        lines.swap(f.lines);
    }
    if (lines.empty()) return;
    for (const std::string& l : lines) log().line(l);
    if (Host* h = current_host(); h && h->step().running) h->step().error_detected = true;
}

// Where the step's part of a printed file goes; null when it cannot be written.
std::FILE* sink_of(PrintedFile& f, const char* what) {
    std::string err;
    std::FILE* sink = f.step_sink(err);
    if (!sink && !err.empty()) printed_failure(what, err);
    return sink;
}

void write_to(std::FILE* sink, const std::string& text) {
    if (sink) std::fwrite(text.data(), 1, text.size(), sink);
}

}  // namespace host::out
