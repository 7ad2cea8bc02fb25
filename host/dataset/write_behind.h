// Writing behind: the rows of a large output are collected as binary row images
// in batches, the workers format each batch to CSV text, and the batches are
// appended to the file in the order they were made, by one writer at a time.
// At most a few batches are in flight, so the memory taken stays flat however
// many rows the output gets.
//
// A batch that could not be written fails the output: every later append and the
// finish report it, and no batch after it is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset/table.h"
#include "host/threads/ordered_batches.h"

namespace host::ds {

// Where a written column's value lies in the row image.
struct RowCell {
    size_t offset;
    bool numeric;
    size_t width;  // bytes of a character value
};

// A numeric cell of the row image whose value comes from an array: the value of
// row k at values + k * stride.
struct CellValues {
    size_t offset;
    const uint8_t* values;
    size_t stride;
};

// Text made in place: room is asked for, the text written there, and its end
// kept; the room beyond the end is left as it is.
class TextBuffer {
public:
    // At least n bytes of room at the end.
    char* room(size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return data_.get() + size_;
    }
    void end_at(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
    void append(std::string_view text);
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }

private:
    void grow(size_t n);
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

// The most one row image of these cells can take as CSV text.
size_t row_room(const std::vector<RowCell>& cells);

// Formats one row image to CSV text (the columns in order, then the line end): at
// p, which has row_room(cells) bytes of room, returning the row's end; or
// appended to out.
char* format_row(CsvWriter& writer, char* p, const uint8_t* image, const std::vector<RowCell>& cells);
void format_row(CsvWriter& writer, std::string& out, const uint8_t* image, const std::vector<RowCell>& cells);

class RowBatches {
public:
    // An output's first kBatchRows rows go the direct path; a batch holds about
    // kBatchBytes of rows, at least kBatchRows and at most kMaxBatchRows of them
    // (every batch handed over wakes a worker: few and large is cheaper).
    static constexpr size_t kBatchRows = 2048;
    static constexpr size_t kBatchBytes = 512 * 1024;
    static constexpr size_t kMaxBatchRows = 16384;

    // Row images with their cells at `cells` go to file (already holding what
    // was written before); `path` names the file in the reason of a failure.
    RowBatches(std::FILE* file, const std::vector<Variable>& variables, std::vector<RowCell> cells, std::string path,
               int workers);
    ~RowBatches();
    RowBatches(const RowBatches&) = delete;
    RowBatches& operator=(const RowBatches&) = delete;

    // Adds a row; false once a batch has failed (nothing more is written then).
    bool add(const uint8_t* image);
    // Adds `count` rows, each the image with the cells of `values` set from their
    // arrays; returns the rows added, fewer once a batch has failed.
    size_t add_rows(const uint8_t* image, size_t count, const std::vector<CellValues>& values);
    // Hands over the last rows and waits for every batch; false when one failed.
    bool finish();
    bool failed();
    std::string reason();
    // Non-finite values written as "." by the batches.
    int64_t nonfinite();

private:
    // A stretch of a batch's rows kept in its bytes from `at`: `count` packed rows
    // one after the other, or (columns) one packed row holding the cells that stay
    // the same followed by the changing cells' values, column after column.
    struct Segment {
        size_t at, count;
        bool columns;
        size_t first_changing, changing;  // columns: its changing cells in Batch::changing
    };
    struct Batch {
        std::unique_ptr<uint8_t[]> bytes;  // batch_bytes_, left unset until filled
        size_t used = 0;
        std::vector<Segment> segments;
        std::vector<size_t> changing;  // packed offsets of the changing cells, by segment
        size_t count = 0;
        TextBuffer text;
        int64_t nonfinite = 0;
    };
    // A stretch of the row image copied into a batch's packed row.
    struct Run {
        size_t from, to, bytes;
    };
    // A batch to fill at filling_; false once a batch has failed.
    bool start_filling();
    // The packed row of a new row at the end of the batch filling.
    uint8_t* plain_row();
    void hand_over();
    // Formats a batch, on a worker (or on the step's thread when it would otherwise
    // wait for room).
    void format(std::unique_ptr<Batch>& batch);
    void format_columns(CsvWriter& w, char*& p, const Batch& b, const Segment& s);
    // Appends a batch that is text, in the batches' order, and keeps it for the next rows.
    void append(std::unique_ptr<Batch>& batch);

    std::FILE* file_;
    int fd_ = -1;
    std::vector<Variable> variables_;
    std::vector<RowCell> cells_;  // places in the packed row
    size_t row_room_ = 0;         // the most a packed row takes as text
    std::vector<Run> runs_;       // the row image's cells, in stretches
    size_t row_bytes_;            // bytes of a packed row
    size_t batch_rows_;
    size_t batch_bytes_;  // room for batch_rows_ rows however they come
    std::string path_;
    size_t max_in_flight_;

    std::unique_ptr<Batch> filling_;
    std::vector<uint8_t> packed_;       // add_rows: the image packed
    std::vector<CellValues> changing_;  // add_rows: its changing cells, by packed offset
    // accessed under m_: spare_, writers_, reason_, nonfinite_ and the setting of
    // failed_ (read without it)
    std::mutex m_;
    // written batches kept for the next rows: their buffers are allocated once
    std::vector<std::unique_ptr<Batch>> spare_;
    // writers no batch is using, kept with the texts they remember
    std::vector<std::unique_ptr<CsvWriter>> writers_;
    std::atomic<bool> failed_{false};
    std::string reason_;
    int64_t nonfinite_ = 0;
    // the batches handed over, in the order of the file: formatted on the workers,
    // appended by the worker that finds no other appending (last: it goes first)
    threads::OrderedBatches<std::unique_ptr<Batch>> batches_{[this](std::unique_ptr<Batch>& b) { format(b); },
                                                             [this](std::unique_ptr<Batch>& b) { append(b); }, false};
};

}  // namespace host::ds
