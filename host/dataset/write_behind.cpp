#include "host/dataset/write_behind.h"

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
                       size_t row_bytes, std::string path, int workers)
    : file_(file),
      variables_(variables),
      proto_(std::make_unique<CsvWriter>(variables_)),
      cells_(std::move(cells)),
      row_bytes_(row_bytes),
      path_(std::move(path)),
      max_in_flight_(static_cast<size_t>(workers) + 2) {}

RowBatches::~RowBatches() { finish(); }

bool RowBatches::add(const uint8_t* image) {
    if (!filling_) {
        if (failed()) return false;
        filling_ = std::make_unique<Batch>();
        filling_->rows.resize(kBatchRows * row_bytes_);
    }
    if (row_bytes_) std::memcpy(filling_->rows.data() + filling_->count * row_bytes_, image, row_bytes_);
    if (++filling_->count == kBatchRows) hand_over();
    return !failed();
}

void RowBatches::format(Batch& b) const {
    // a writer of its own: its count of non-finite values is the batch's
    CsvWriter w(*proto_);
    b.text.reserve(b.count * (cells_.size() * 12 + 1));
    for (size_t r = 0; r < b.count; ++r) format_row(w, b.text, b.rows.data() + r * row_bytes_, cells_);
    b.nonfinite = w.nonfinite();
    std::vector<uint8_t>().swap(b.rows);
}

void RowBatches::hand_over() {
    std::unique_ptr<Batch> b = std::move(filling_);
    if (!b || b->count == 0) return;
    Batch* raw = b.get();
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return in_flight_.size() < max_in_flight_; });
        in_flight_.push_back(std::move(b));
    }
    run_on_worker([this, raw] {
        format(*raw);
        formatted(raw);
    });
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
        b.reset();
        g.lock();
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
    cv_.wait(g, [this] { return in_flight_.empty() && !writing_; });
    return !failed_;
}

bool RowBatches::failed() {
    std::lock_guard<std::mutex> g(m_);
    return failed_;
}

std::string RowBatches::reason() {
    std::lock_guard<std::mutex> g(m_);
    return reason_;
}

int64_t RowBatches::nonfinite() {
    std::lock_guard<std::mutex> g(m_);
    return nonfinite_;
}

}  // namespace host::ds
