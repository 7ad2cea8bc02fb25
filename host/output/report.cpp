// The files of the printed output: the next file made beside the file and renamed
// into place with the step's other outputs, or, for a device, a pipe or a link,
// written there as it goes (the listing) or kept aside and written once at the
// run's end (the report); and the run's output state with the doors to it that the
// command and the steps use. A step's part of a file is written by the output's
// thread that renders it (and the workers writing its batches); the run's state is
// set up, finished and reset on the step's own thread, between steps or once the
// relay is drained, and failures found elsewhere are logged there.
#include "host/output/report.h"

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/dataset/datasets.h"
#include "host/dataset/step_outputs.h"
#include "host/dataset/temp_files.h"
#include "host/host.h"
#include "host/log.h"
#include "host/output/delivery.h"
#include "host/output/printer.h"
#include "host/output/relay.h"
#include "host/output/step.h"

namespace host::out {

namespace {

constexpr size_t kFileBuffer = 1 << 17;

// Copies the first `size` bytes of the file `in` to the end of `to`; false on a
// failure.
bool copy_bytes(std::FILE* in, std::FILE* to, off_t size) {
    bool ok = std::fflush(in) == 0 && std::fflush(to) == 0;
    // copied by the kernel; through a buffer where it cannot
    off_t done = 0;
    while (ok && done < size) {
        const ssize_t n = sendfile(fileno(to), fileno(in), &done, static_cast<size_t>(size - done));
        if (n <= 0) break;
    }
    if (ok && done < size) {
        std::fseek(in, static_cast<long>(done), SEEK_SET);
        std::vector<char> buf(1 << 16);
        while (ok && done < size) {
            const size_t want = static_cast<size_t>(std::min<off_t>(size - done, static_cast<off_t>(buf.size())));
            const size_t n = std::fread(buf.data(), 1, want, in);
            ok = n > 0 && std::fwrite(buf.data(), 1, n, to) == n;
            done += static_cast<off_t>(n);
        }
    }
    // a pipe cannot seek: the failure said is the copy's, not the seek's
    const int why = errno;
    std::fseek(in, 0, SEEK_END);
    std::fseek(to, 0, SEEK_END);
    errno = why;
    return ok && done == size;
}

std::string reason() { return std::strerror(errno); }

}  // namespace

struct PrintedFile::State {
    bool opened = false;          // the first step's part found where it goes
    bool in_place = false;        // a device, a pipe or a link
    std::FILE* device = nullptr;  // streamed to (standard output or the opened path)
    // what the file holds of this run without its tail: the renamed file itself, or
    // for a device a scratch file
    std::FILE* committed = nullptr;
    off_t committed_size = 0;
    bool has_steps = false;
    // the next file of the running step
    std::FILE* next = nullptr;
    std::string next_path;
    bool step_failed = false;                               // the step's part could not be made: said once
    std::unique_ptr<char[]> buffer_a, buffer_b;             // the device's, the scratch file's
    std::shared_ptr<char[]> next_buffer, committed_buffer;  // they outlive their files
    ~State() {
        if (next && next != committed && next != device) std::fclose(next);
        if (committed) std::fclose(committed);
        if (!next_path.empty()) finish_temp_file(next_path, [&] { return std::remove(next_path.c_str()) == 0; });
        if (device && device != stdout) std::fclose(device);
    }
};

void use_large_buffer(std::FILE* f, std::unique_ptr<char[]>& buffer) {
    if (!f) return;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
    std::setvbuf(f, buffer.get(), _IOFBF, kFileBuffer);
}

PrintedFile::PrintedFile(std::string head, std::string tail, bool streamed)
    : head_(std::move(head)), tail_(std::move(tail)), streamed_(streamed), state_(std::make_shared<State>()) {}

PrintedFile::~PrintedFile() = default;

void PrintedFile::set_path(const std::string& path) {
    path_ = path;
    state_ = std::make_shared<State>();
}

bool PrintedFile::written() const { return state_->has_steps; }

std::FILE* PrintedFile::step_sink(std::string& err) {
    State& s = *state_;
    if (s.next) return s.next;
    if (s.step_failed) return nullptr;
    auto refuse = [&](const std::string& why) -> std::FILE* {
        s.step_failed = true;
        err = why;
        return nullptr;
    };
    if (!s.opened) {
        // first found at the first part: by then the program's libraries are assigned
        if (!path_.empty()) {
            const std::string member = data_set_of_file(path_);
            if (!member.empty()) return refuse(path_ + " is the data set " + member);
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
            if (!s.device) return refuse("cannot write " + path_ + ": " + reason());
            if (s.device != stdout) use_large_buffer(s.device, s.buffer_a);
        }
        s.next = s.device;
        return s.next;
    }
    if (s.in_place) {
        // kept aside for the run's end, the steps that failed cut off again
        if (!s.committed) {
            s.committed = std::tmpfile();
            if (!s.committed) return refuse("cannot make a scratch file: " + reason());
            use_large_buffer(s.committed, s.buffer_b);
            if (std::fwrite(head_.data(), 1, head_.size(), s.committed) != head_.size())
                return refuse("cannot write a scratch file: " + reason());
            std::fflush(s.committed);
            s.committed_size = static_cast<off_t>(head_.size());
        }
        s.next = s.committed;
        return s.next;
    }
    s.next_path = temporary_name_beside(path_);
    std::FILE* f = create_temp_file(s.next_path, "w+b");
    if (!f) {
        const std::string why = "cannot create " + s.next_path + ": " + reason();
        s.next_path.clear();
        return refuse(why);
    }
    s.next_buffer = std::shared_ptr<char[]>(new char[kFileBuffer]);
    std::setvbuf(f, s.next_buffer.get(), _IOFBF, kFileBuffer);
    bool ok = true;
    if (s.committed)
        ok = copy_bytes(s.committed, f, s.committed_size);
    else
        ok = std::fwrite(head_.data(), 1, head_.size(), f) == head_.size();
    s.next = f;
    if (!ok) {
        s.step_failed = true;
        err = "cannot write " + s.next_path + ": " + reason();
        return nullptr;
    }
    return f;
}

bool PrintedFile::end_step(std::string& err) {
    std::shared_ptr<State> st = state_;
    State& s = *st;
    const bool failed = s.step_failed;
    s.step_failed = false;
    std::FILE* f = s.next;
    s.next = nullptr;
    if (failed) {
        // said when the part could not be made: dropped without a further message (only
        // a next file is left open by a failure)
        if (f && !s.in_place) {
            std::fclose(f);
            const std::string temp = s.next_path;
            s.next_path.clear();
            finish_temp_file(temp, [&] { return std::remove(temp.c_str()) == 0; });
        }
        return false;
    }
    if (!f) return true;
    if (s.in_place && streamed_) {
        if (std::fflush(f) != 0 || std::ferror(f)) {
            note_failed_write(fileno(f), "the listing");
            err = "cannot write " + (path_.empty() ? std::string("standard output") : path_) + ": " + reason();
            std::clearerr(f);
            return false;
        }
        s.has_steps = true;
        return true;
    }
    if (s.in_place) {
        const bool ok = std::fflush(f) == 0 && !std::ferror(f);
        PendingOutput p;
        p.committed = [st, ok] {
            if (!ok) return;
            st->committed_size = static_cast<off_t>(::lseek(fileno(st->committed), 0, SEEK_END));
            st->has_steps = true;
        };
        p.dropped = [st](const std::string&, bool) {
            std::fflush(st->committed);
            if (::ftruncate(fileno(st->committed), st->committed_size) != 0) {}
            std::fseek(st->committed, 0, SEEK_END);
        };
        if (!ok) {
            err = "cannot write a scratch file: " + reason();
            p.dropped("", false);
            return false;
        }
        add_pending_output(std::move(p));
        return true;
    }
    const std::string temp = s.next_path;
    s.next_path.clear();
    bool ok = std::fwrite(tail_.data(), 1, tail_.size(), f) == tail_.size();
    ok = ok && std::fflush(f) == 0 && !std::ferror(f);
    if (!ok) {
        err = "cannot write " + temp + ": " + reason();
        std::fclose(f);
        finish_temp_file(temp, [&] { return std::remove(temp.c_str()) == 0; });
        return false;
    }
    const off_t size = static_cast<off_t>(::lseek(fileno(f), 0, SEEK_END) - static_cast<off_t>(tail_.size()));
    PendingOutput p;
    p.files = {{temp, path_}};
    std::shared_ptr<char[]> buffer = std::move(s.next_buffer);
    p.committed = [st, f, size, buffer] {
        if (st->committed) std::fclose(st->committed);
        st->committed = f;
        st->committed_buffer = buffer;
        st->committed_size = size;
        st->has_steps = true;
    };
    p.dropped = [f, buffer](const std::string&, bool) { std::fclose(f); };
    add_pending_output(std::move(p));
    return true;
}

bool PrintedFile::finish(std::string& err) {
    State& s = *state_;
    bool ok = true;
    if (s.in_place && !streamed_ && s.has_steps && s.committed) {
        std::FILE* to = open_output_file(path_);
        ok = to != nullptr;
        if (to) {
            ok = copy_bytes(s.committed, to, s.committed_size);
            ok = ok && std::fwrite(tail_.data(), 1, tail_.size(), to) == tail_.size();
            // a pipe whose reader went away is said as such, whatever failed after it
            const bool copied = ok;
            if (!copied) note_failed_write(fileno(to), "the HTML report");
            const int why = errno;
            ok = std::fclose(to) == 0 && ok;
            if (!copied)
                errno = why;
            else if (!ok)
                note_failed_write(-1, "the HTML report");
        }
        if (!ok) err = "cannot write " + path_ + ": " + reason();
    }
    if (s.device && s.device != stdout) {
        ok = std::fclose(s.device) == 0 && ok;
        if (!ok && err.empty()) err = "cannot write " + path_ + ": " + reason();
        s.device = nullptr;
    } else if (s.device) {
        std::fflush(s.device);
    }
    state_ = std::make_shared<State>();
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

bool configure(const Settings& settings, std::string& err) {
    finish();
    RunOutput& r = run();
    r = RunOutput{};
    r.configured = true;
    r.listing.set_path(settings.listing_path);
    r.report.set_path(settings.html_path);
    r.encoding = settings.encoding;
    r.keep_store = settings.keep_store;
    // nothing is created or replaced until a step has something to write
    (void)err;
    return true;
}

bool finish() {
    RunOutput& r = run();
    if (const auto& st = step_slot()) drain_output(*st);
    wait_printed();
    bool ok = true;
    if (r.configured && !r.finished) {
        // a device's report is written now; a next file never finished is dropped
        std::string err;
        if (!r.report.finish(err)) {
            log().line("ERROR: The HTML report cannot be written: " + err + ".");
            ok = false;
        }
        err.clear();
        if (!r.listing.finish(err)) {
            log().line("ERROR: The listing cannot be written: " + err + ".");
            ok = false;
        }
    }
    r.finished = true;
    std::fflush(stdout);
    report_printed_failures();
    return ok;
}

void reset() {
    finish();
    run() = RunOutput{};
}

bool graphics_on() { return run().report.on(); }

namespace {
bool g_listing_ends_with_step = false;  // the running step's end ends its part of the listing
}  // namespace

void write_listing_text(const std::string& text) {
    RunOutput& r = run();
    if (!r.configured || text.empty()) return;
    if (const auto& st = step_slot()) drain_output(*st);
    r.listing_started = true;
    // after what the running step rendered so far
    if (const auto& st = step_slot(); st && st->started) hand_over_printed(*st);
    wait_printed();
    write_to(sink_of(r.listing, "listing"), text);
    Host* h = current_host();
    if (!h || !h->step().running) {
        // outside a step the text is a part of its own
        end_printed(r.listing, "listing");
    } else if (!g_listing_ends_with_step) {
        // within a step it is a part of the step's, which ends with the step also when
        // the step renders nothing of its own (and is then taken with its outputs)
        g_listing_ends_with_step = true;
        h->at_step_end([] {
            g_listing_ends_with_step = false;
            if (const auto& st = step_slot(); st && !st->rendered) {
                drain_output(*st);
                render_step(*st);
            }
            if (run().configured) end_printed(run().listing, "listing");
            report_printed_failures();
        });
    }
    report_printed_failures();
}

}  // namespace host::out
