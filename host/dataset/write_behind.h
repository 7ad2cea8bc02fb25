// Writing behind: the rows of a large output are collected as binary row images
// in batches, the workers format each batch to CSV text, and the batches are
// appended to the file in the order they were made, by one writer at a time.
// At most a few batches are in flight, so the memory taken stays flat however
// many rows the output gets.
//
// A batch that could not be written fails the output: every later append and the
// finish report it, and no batch after it is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/dataset/table.h"

namespace host::ds {

// Where a written column's value lies in the row image.
struct RowCell {
    size_t offset;
    bool numeric;
    size_t width;  // bytes of a character value
};

// Formats one row image to CSV text (the columns in order, then the line end).
void format_row(CsvWriter& writer, std::string& out, const uint8_t* image, const std::vector<RowCell>& cells);

class RowBatches {
public:
    static constexpr size_t kBatchRows = 2048;

    // Rows of row_bytes bytes go to file (already holding what was written
    // before); `path` names the file in the reason of a failure.
    RowBatches(std::FILE* file, const std::vector<Variable>& variables, std::vector<RowCell> cells, size_t row_bytes,
               std::string path, int workers);
    ~RowBatches();
    RowBatches(const RowBatches&) = delete;
    RowBatches& operator=(const RowBatches&) = delete;

    // Adds a row; false once a batch has failed (nothing more is written then).
    bool add(const uint8_t* image);
    // Hands over the last rows and waits for every batch; false when one failed.
    bool finish();
    bool failed();
    std::string reason();
    // Non-finite values written as "." by the batches.
    int64_t nonfinite();

private:
    struct Batch {
        std::vector<uint8_t> rows;
        size_t count = 0;
        std::string text;
        int64_t nonfinite = 0;
        bool formatted = false;
    };
    void hand_over();
    void format(Batch& b) const;
    void formatted(Batch* b);

    std::FILE* file_;
    std::vector<Variable> variables_;
    std::unique_ptr<CsvWriter> proto_;
    std::vector<RowCell> cells_;
    size_t row_bytes_;
    std::string path_;
    size_t max_in_flight_;

    std::unique_ptr<Batch> filling_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Batch>> in_flight_;  // in the order of the file
    bool writing_ = false;
    bool failed_ = false;
    std::string reason_;
    int64_t nonfinite_ = 0;
};

}  // namespace host::ds
