// Writing behind: row images collected into batches, each batch formatted to CSV text
// by a worker (or by the writer itself when every worker is busy), and the batches
// appended to the file strictly in the order they were made; a failed write is kept
// as the reason and stops the later ones.
#include "host/dataset/write_behind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/dataset/workers.h"

namespace host::ds {

void format_row(CsvWriter& writer, std::string& out, const uint8_t* image, const std::vector<RowCell>& cells) {
    for (size_t j = 0; j < cells.size(); ++j) {
        const uint8_t* src = image + cells[j].offset;
        if (cells[j].numeric) {
            double v;
            std::memcpy(&v, src, 8);
            writer.number(out, j, v);
        } else {
            writer.text(out, j, std::string_view(reinterpret_cast<const char*>(src), cells[j].width));
        }
    }
    writer.end_row(out);
}

RowBatches::RowBatches(std::FILE* file, const std::vector<Variable>& variables, std::vector<RowCell> cells,
                       std::string path, int workers)
    : file_(file),
      variables_(variables),
      proto_(std::make_unique<CsvWriter>(variables_)),
      cells_(std::move(cells)),
      row_bytes_(0),
      batch_rows_(kBatchRows),
      path_(std::move(path)),
      // a few in flight keep the workers busy (each one's memory is fresh pages
      // once); when they are all in flight the host's thread formats one itself
      max_in_flight_(static_cast<size_t>(std::min(workers, 3)) + 2) {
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
}

RowBatches::~RowBatches() { finish(); }

bool RowBatches::add(const uint8_t* image) {
    if (!filling_) {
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
            filling_->rows.reset(new uint8_t[batch_rows_ * row_bytes_]);
        }
    }
    uint8_t* row = filling_->rows.get() + filling_->count * row_bytes_;
    for (const Run& r : runs_) std::memcpy(row + r.to, image + r.from, r.bytes);
    if (++filling_->count == batch_rows_) hand_over();
    return !failed();
}

void RowBatches::format(Batch& b) const {
    // a writer of its own: its count of non-finite values is the batch's
    CsvWriter w(*proto_);
    b.text.reserve(b.count * (cells_.size() * 12 + 1));
    for (size_t r = 0; r < b.count; ++r) format_row(w, b.text, b.rows.get() + r * row_bytes_, cells_);
    b.nonfinite = w.nonfinite();
}

void RowBatches::hand_over() {
    std::unique_ptr<Batch> b = std::move(filling_);
    if (!b || b->count == 0) return;
    Batch* raw = b.get();
    auto taken = std::make_shared<std::atomic<bool>>(false);
    raw->taken = taken;
    {
        std::unique_lock<std::mutex> g(m_);
        // no room: rather than wait for the workers, format one of the batches
        // they have not started (with few cores the workers are the ones behind)
        while (in_flight_.size() >= max_in_flight_)
            if (!format_one_here(g)) cv_.wait(g, [this] { return in_flight_.size() < max_in_flight_; });
        in_flight_.push_back(std::move(b));
    }
    run_on_worker([this, raw, taken] {
        if (taken->exchange(true)) return;  // formatted by the host's thread
        format(*raw);
        formatted(raw);
    });
}

bool RowBatches::format_one_here(std::unique_lock<std::mutex>& g) {
    Batch* mine = nullptr;
    for (const std::unique_ptr<Batch>& b : in_flight_)
        if (!b->formatted && !b->taken->exchange(true)) {
            mine = b.get();
            break;
        }
    if (mine == nullptr) return false;
    g.unlock();
    format(*mine);
    formatted(mine);
    g.lock();
    return true;
}

// A batch is text: it and every batch after it that is text too are appended, by
// the one thread that finds no other appending.
void RowBatches::formatted(Batch* done) {
    std::unique_lock<std::mutex> g(m_);
    done->formatted = true;
    if (writing_) return;
    writing_ = true;
    while (!in_flight_.empty() && in_flight_.front()->formatted) {
        std::unique_ptr<Batch> b = std::move(in_flight_.front());
        in_flight_.pop_front();
        nonfinite_ += b->nonfinite;
        bool skip = failed_;
        g.unlock();
        cv_.notify_all();
        int error = 0;
        errno = 0;
        if (!skip && std::fwrite(b->text.data(), 1, b->text.size(), file_) != b->text.size())
            error = errno != 0 ? errno : EIO;
        b->text.clear();
        b->count = 0;
        b->nonfinite = 0;
        b->formatted = false;
        g.lock();
        spare_.push_back(std::move(b));
        if (error != 0 && !failed_) {
            failed_ = true;
            reason_ = "a write to " + path_ + " failed: " + std::strerror(error);
        }
    }
    writing_ = false;
    // told under the lock: once it is released the owner may finish and go
    cv_.notify_all();
}

bool RowBatches::finish() {
    hand_over();
    std::unique_lock<std::mutex> g(m_);
    auto done = [this] { return in_flight_.empty() && !writing_; };
    while (!done())
        if (!format_one_here(g)) cv_.wait(g, done);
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
