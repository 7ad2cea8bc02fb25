// The HTML report's file: the next report made beside it and renamed into place at
// each step's end, or, for a device, a pipe or a link, kept aside and written there
// once at the run's end.
#include "host/output/report.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "host/output/render.h"

namespace host::out {

namespace {

constexpr size_t kFileBuffer = 1 << 17;

// True when path is something that is not a plain file (a device, a pipe, a link
// such as /dev/stdout): it is written there, through the link, once at the run's
// end, and never replaced.
bool written_in_place(const std::string& path) {
    std::error_code ec;
    const auto kind = std::filesystem::symlink_status(path, ec).type();
    return kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::regular &&
           kind != std::filesystem::file_type::none;
}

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
    std::fseek(in, 0, SEEK_END);
    std::fseek(to, 0, SEEK_END);
    return ok && done == size;
}

}  // namespace

void use_large_buffer(std::FILE* f, std::unique_ptr<char[]>& buffer) {
    if (!f) return;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
    std::setvbuf(f, buffer.get(), _IOFBF, kFileBuffer);
}

bool Report::in_place() const { return !path_.empty() && written_in_place(path_); }

std::FILE* Report::next() {
    if (scratch_) return scratch_;
    const bool here = written_in_place(path_);
    std::FILE* f = nullptr;
    if (here) {
        f = std::tmpfile();
    } else {
        scratch_path_ = path_ + ".tmp";
        f = std::fopen(scratch_path_.c_str(), "wb");
    }
    if (!f) return nullptr;
    use_large_buffer(f, buffer_);
    bool ok = true;
    std::error_code ec;
    const auto size = has_steps_ && !here ? std::filesystem::file_size(path_, ec) : 0;
    const std::string tail = html_epilogue();
    std::FILE* held = has_steps_ && !here && !ec && size >= tail.size() ? std::fopen(path_.c_str(), "rb") : nullptr;
    if (held) {
        ok = copy_bytes(held, f, static_cast<off_t>(size - tail.size()));
        std::fclose(held);
    } else {
        const std::string head = html_prologue();
        ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    }
    if (!ok) {
        std::fclose(f);
        if (!here) std::remove(scratch_path_.c_str());
        return nullptr;
    }
    scratch_ = f;
    return f;
}

bool Report::write(std::string& err, bool last) {
    if (path_.empty()) return true;
    const bool here = written_in_place(path_);
    if (here && !last) return true;
    const std::string tail = html_epilogue();
    if (here || !scratch_) {
        // a file that holds steps keeps them until a next report replaces it
        if (!here && has_steps_) return true;
        // written whole: the beginning (or the next report kept aside), the end
        std::string tmp = here ? path_ : path_ + ".tmp";
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) {
            err = "cannot write " + tmp;
            return false;
        }
        bool ok = true;
        if (scratch_) {
            std::fflush(scratch_);
            ok = copy_bytes(scratch_, f, lseek(fileno(scratch_), 0, SEEK_END));
        } else {
            const std::string head = html_prologue();
            ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
        }
        ok = ok && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            err = "cannot write " + tmp;
            if (!here) std::remove(tmp.c_str());
            return false;
        }
        if (here) return true;
        std::error_code ec;
        std::filesystem::rename(tmp, path_, ec);
        if (ec) {
            err = "cannot replace " + path_ + ": " + ec.message();
            return false;
        }
        return true;
    }
    // the next report, ended, becomes the report
    std::FILE* f = scratch_;
    scratch_ = nullptr;
    bool ok = std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        err = "cannot write " + scratch_path_;
        std::remove(scratch_path_.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(scratch_path_, path_, ec);
    if (ec) {
        err = "cannot replace " + path_ + ": " + ec.message();
        std::remove(scratch_path_.c_str());
        return false;
    }
    has_steps_ = true;
    return true;
}

void Report::close() {
    if (!scratch_) return;
    const bool here = written_in_place(path_);
    std::fclose(scratch_);
    if (!here && !scratch_path_.empty()) std::remove(scratch_path_.c_str());
    scratch_ = nullptr;
}

}  // namespace host::out
