// Writing behind: row images collected into batches, each batch formatted to CSV text
// by a worker (or by the writer itself when every worker is busy), and the batches
// appended to the file strictly in the order they were made; a failed write is kept
// as the reason and stops the later ones.
#include "host/dataset/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace host::ds {

namespace {

// Writes the n bytes at p to fd whole: 0, or the error that stopped it.
int write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done < 0 ? errno : EIO;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return 0;
}

}  // namespace

void TextBuffer::grow(size_t n) {
    const size_t capacity = std::max({2 * capacity_, size_ + n, size_t{4096}});
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
}

void TextBuffer::append(std::string_view text) {
    char* p = room(text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    size_ += text.size();
}

size_t row_room(const std::vector<RowCell>& cells) {
    size_t n = 1;
    for (const RowCell& c : cells) n += c.numeric ? CsvWriter::kNumberRoom : CsvWriter::text_room(c.width);
    return n;
}

char* format_row(CsvWriter& writer, char* p, const uint8_t* image, const std::vector<RowCell>& cells) {
    for (size_t j = 0; j < cells.size(); ++j) {
        const uint8_t* src = image + cells[j].offset;
        if (cells[j].numeric) {
            double v;
            std::memcpy(&v, src, 8);
            p = writer.put_number(p, j, v);
        } else {
            p = writer.put_text(p, j, std::string_view(reinterpret_cast<const char*>(src), cells[j].width));
        }
    }
    *p++ = '\n';
    return p;
}

void format_row(CsvWriter& writer, std::string& out, const uint8_t* image, const std::vector<RowCell>& cells) {
    const size_t at = out.size();
    out.resize(at + row_room(cells));
    out.resize(static_cast<size_t>(format_row(writer, out.data() + at, image, cells) - out.data()));
}

RowBatches::RowBatches(std::FILE* file, const std::vector<Variable>& variables, std::vector<RowCell> cells,
                       std::string path, int workers)
    : file_(file),
      variables_(variables),
      cells_(std::move(cells)),
      row_bytes_(0),
      batch_rows_(kBatchRows),
      path_(std::move(path)),
      // one in flight for every worker (up to sixteen: a batch takes about a
      // megabyte) and two more, one being appended and one formatted waiting for
      // it, keep them all busy: with fewer the step's thread is left formatting
      // batches itself once they are all in flight
      max_in_flight_(static_cast<size_t>(std::min(workers, 16)) + 2) {
    // a batch keeps only the cells' bytes, packed in the order they are written;
    // cells lying side by side in the row image are copied as one stretch
    for (RowCell& c : cells_) {
        const size_t bytes = c.numeric ? 8 : c.width;
        if (!runs_.empty() && runs_.back().from + runs_.back().bytes == c.offset)
            runs_.back().bytes += bytes;
        else if (bytes > 0)
            runs_.push_back({c.offset, row_bytes_, bytes});
        c.offset = row_bytes_;
        row_bytes_ += bytes;
    }
    if (row_bytes_ > 0) batch_rows_ = std::clamp(kBatchBytes / row_bytes_, kBatchRows, kMaxBatchRows);
    // a packed row takes row_bytes_; a stretch of n rows in columns the packed row
    // and at most n more (its changing cells are cells of the row): twice the
    // rows' bytes hold any mix
    batch_bytes_ = 2 * batch_rows_ * row_bytes_;
    row_room_ = row_room(cells_);
    // the batches go to the file's descriptor: what the stream holds goes first
    if (std::fflush(file_) != 0) {
        failed_ = true;
        reason_ = "a write to " + path_ + " failed: " + std::strerror(errno);
    }
    fd_ = ::fileno(file_);
}

RowBatches::~RowBatches() { finish(); }

bool RowBatches::start_filling() {
    if (filling_) return true;
    if (failed()) return false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!filling_) {
        filling_ = std::make_unique<Batch>();
        filling_->bytes.reset(new uint8_t[batch_bytes_]);
    }
    return true;
}

uint8_t* RowBatches::plain_row() {
    Batch& b = *filling_;
    if (b.segments.empty() || b.segments.back().columns) b.segments.push_back({b.used, 0, false, 0, 0});
    uint8_t* row = b.bytes.get() + b.used;
    b.used += row_bytes_;
    ++b.segments.back().count;
    ++b.count;
    return row;
}

bool RowBatches::add(const uint8_t* image) {
    if (!start_filling()) return false;
    uint8_t* row = plain_row();
    for (const Run& r : runs_) std::memcpy(row + r.to, image + r.from, r.bytes);
    if (filling_->count == batch_rows_) hand_over();
    return !failed();
}

size_t RowBatches::add_rows(const uint8_t* image, size_t count, const std::vector<CellValues>& values) {
    // the image packed once; the cells that change, at their places in the packed
    // row (a value read at no stride is the same in every row: the packed row's)
    packed_.resize(row_bytes_);
    for (const Run& r : runs_) std::memcpy(packed_.data() + r.to, image + r.from, r.bytes);
    changing_.clear();
    for (const CellValues& v : values)
        for (const Run& r : runs_)
            if (v.offset >= r.from && v.offset + 8 <= r.from + r.bytes) {
                const size_t at = r.to + (v.offset - r.from);
                for (size_t k = 0; k < changing_.size(); ++k)
                    if (changing_[k].offset == at) changing_.erase(changing_.begin() + static_cast<ptrdiff_t>(k));
                if (v.stride == 0)
                    std::memcpy(packed_.data() + at, v.values, 8);
                else
                    changing_.push_back({at, v.values, v.stride});
                break;
            }
    size_t done = 0;
    while (done < count && start_filling()) {
        Batch& b = *filling_;
        size_t n = std::min(count - done, batch_rows_ - b.count);
        const size_t column_bytes = 8 * changing_.size(), room = batch_bytes_ - b.used;
        if (column_bytes > 0) n = std::min(n, room > row_bytes_ ? (room - row_bytes_) / column_bytes : 0);
        if (n < 2 || changing_.empty()) {
            // one row (or rows that do not change): packed rows
            for (size_t k = 0; k < n; ++k) {
                uint8_t* row = plain_row();
                if (row_bytes_ > 0) std::memcpy(row, packed_.data(), row_bytes_);
                for (const CellValues& c : changing_) std::memcpy(row + c.offset, c.values + (done + k) * c.stride, 8);
            }
        } else {
            // the packed row once, then each changing cell's values side by side
            b.segments.push_back({b.used, n, true, b.changing.size(), changing_.size()});
            uint8_t* at = b.bytes.get() + b.used;
            std::memcpy(at, packed_.data(), row_bytes_);
            at += row_bytes_;
            for (const CellValues& c : changing_) {
                b.changing.push_back(c.offset);
                const uint8_t* from = c.values + done * c.stride;
                if (c.stride == 8) {
                    std::memcpy(at, from, 8 * n);
                } else {
                    for (size_t k = 0; k < n; ++k) std::memcpy(at + 8 * k, from + k * c.stride, 8);
                }
                at += 8 * n;
            }
            b.used += row_bytes_ + column_bytes * n;
            b.count += n;
        }
        done += n;
        if (b.count == batch_rows_ || n == 0) hand_over();
        if (failed()) break;
    }
    return done;
}

// The rows of a stretch in columns: the cells that stay the same as text made
// once (the character cells) or their value (the numeric ones, which the writer
// counts row by row), the changing cells from their columns.
void RowBatches::format_columns(CsvWriter& w, char*& p, const Batch& b, const Segment& s) {
    struct Part {
        const uint8_t* values;  // numeric: the value of row k at values + 8 * k * step
        size_t step, column, text_at, text_size;
    };
    std::vector<Part> parts;
    std::string texts;
    const uint8_t* packed = b.bytes.get() + s.at;
    const size_t* offsets = b.changing.data() + s.first_changing;
    const uint8_t* columns = packed + row_bytes_;
    for (size_t j = 0; j < cells_.size(); ++j) {
        const RowCell& c = cells_[j];
        if (c.numeric) {
            Part part{packed + c.offset, 0, j, 0, 0};
            for (size_t k = 0; k < s.changing; ++k)
                if (offsets[k] == c.offset) {
                    part.values = columns + 8 * k * s.count;
                    part.step = 1;
                }
            parts.push_back(part);
            continue;
        }
        const size_t at = texts.size();
        texts.resize(at + CsvWriter::text_room(c.width));
        char* end = w.put_text(texts.data() + at, j,
                               std::string_view(reinterpret_cast<const char*>(packed + c.offset), c.width));
        texts.resize(static_cast<size_t>(end - texts.data()));
        if (!parts.empty() && parts.back().values == nullptr)
            parts.back().text_size += texts.size() - at;
        else
            parts.push_back({nullptr, 0, j, at, texts.size() - at});
    }
    char* out = p;
    for (size_t r = 0; r < s.count; ++r) {
        for (const Part& part : parts) {
            if (part.values == nullptr) {
                std::memcpy(out, texts.data() + part.text_at, part.text_size);
                out += part.text_size;
            } else {
                double v;
                std::memcpy(&v, part.values + 8 * r * part.step, 8);
                out = w.put_number(out, part.column, v);
            }
        }
        *out++ = '\n';
    }
    p = out;
}

void RowBatches::format(std::unique_ptr<Batch>& batch) {
    Batch& b = *batch;
    // a writer kept from an earlier batch, with the texts it remembers; its count
    // of non-finite values grows by the batch's
    std::unique_ptr<CsvWriter> w;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!writers_.empty()) {
            w = std::move(writers_.back());
            writers_.pop_back();
        }
    }
    if (!w) w = std::make_unique<CsvWriter>(variables_);
    const int64_t before = w->nonfinite();
    char* p = b.text.room(b.count * row_room_);
    for (const Segment& s : b.segments) {
        if (s.columns) {
            format_columns(*w, p, b, s);
            continue;
        }
        const uint8_t* row = b.bytes.get() + s.at;
        for (size_t r = 0; r < s.count; ++r, row += row_bytes_) p = format_row(*w, p, row, cells_);
    }
    b.text.end_at(p);
    b.nonfinite = w->nonfinite() - before;
    std::lock_guard<std::mutex> g(m_);
    writers_.push_back(std::move(w));
}

void RowBatches::hand_over() {
    std::unique_ptr<Batch> b = std::move(filling_);
    if (!b || b->count == 0) {
        if (b) {
            std::lock_guard<std::mutex> g(m_);
            spare_.push_back(std::move(b));
        }
        return;
    }
    // no room: rather than wait for the workers, format one of the batches they
    // have not started (with few cores the workers are the ones behind), or append
    // those that are text
    batches_.hand_over(std::move(b), max_in_flight_);
}

// A batch that is text is appended, by the one worker that finds no other
// appending (the step's thread leaves them to the next worker done with a batch:
// the copy into the file is a large part of the work, unless it would otherwise
// wait for them), and kept for the next rows.
void RowBatches::append(std::unique_ptr<Batch>& batch) {
    Batch& b = *batch;
    bool skip;
    {
        std::lock_guard<std::mutex> g(m_);
        nonfinite_ += b.nonfinite;
        skip = failed_;
    }
    const int error = skip ? 0 : write_all(fd_, b.text.data(), b.text.size());
    b.text.clear();
    b.count = 0;
    b.used = 0;
    b.segments.clear();
    b.changing.clear();
    b.nonfinite = 0;
    std::lock_guard<std::mutex> g(m_);
    spare_.push_back(std::move(batch));
    if (error != 0 && !failed_) {
        failed_ = true;
        reason_ = "a write to " + path_ + " failed: " + std::strerror(error);
    }
}

bool RowBatches::finish() {
    hand_over();
    batches_.wait_all();
    return !failed_;
}

bool RowBatches::failed() { return failed_.load(std::memory_order_acquire); }

std::string RowBatches::reason() {
    std::lock_guard<std::mutex> g(m_);
    return reason_;
}

int64_t RowBatches::nonfinite() {
    std::lock_guard<std::mutex> g(m_);
    return nonfinite_;
}

}  // namespace host::ds
