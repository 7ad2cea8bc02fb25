// Data set files: a data set is member.csv (RFC 4180, LF or CRLF line ends, a
// leading byte-order mark skipped, a header row of variable names) and the
// metadata file member.meta.json beside it:
//
//   {"label": "...", "variables": [
//       {"name": "x", "type": "numeric", "length": 8, "label": "...", "format": "DATE9."}, ...]}
//
// Without the metadata file the types are inferred from the cells: a column is
// numeric when every cell is a number, a missing value ("", ".", ".A" to ".Z",
// "._") or, throughout the column, an ISO 8601 date (yyyy-mm-dd, format E8601DA10.)
// or an ISO 8601 datetime (yyyy-mm-ddThh:mm:ss, format E8601DT19.); any other
// column is character with the length of its longest value.  Character values
// are kept without trailing blanks.
//
// Numbers are written in the shortest form that reads back to the same double;
// missing values as ".", ".A" .. ".Z", "._"; values of date- and datetime-formatted
// columns in ISO form when that form reads back exactly; other non-finite values
// as "." (counted, so that the writer can note them).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset/mapped_file.h"

namespace host::ds {

struct Variable {
    std::string name;
    std::string label;
    bool numeric = true;
    int length = 8;
    std::string format;  // NAMEw.d text, empty without a format
    // A column whose type was inferred as character: the first cell that made it
    // so ("line 3 of in/s.csv holds ..."); empty otherwise.
    std::string character_because;
    // A column whose type was inferred as numeric: the first cell written with a
    // leading zero (007), as character_because names a cell; empty when none was.
    std::string leading_zero;
};

// One column's values (of one block of rows).
struct Column {
    std::vector<double> numbers;  // numeric columns: one per row
    // Character columns: the rows in runs of one value (without its trailing blanks),
    // each run starting at its first row and two neighbouring runs of other values;
    // a run's value is in text.
    struct Run {
        int64_t first;  // row in the block
        uint64_t offset, length;
    };
    std::vector<Run> runs;
    std::string text;

    // The run that holds the row.
    size_t run_of(int64_t row) const {
        // a run a row (values that all differ) is found at once
        if (runs.size() > static_cast<size_t>(row) && runs[static_cast<size_t>(row)].first == row)
            return static_cast<size_t>(row);
        size_t lo = 0, hi = runs.size();  // the last run starting at or before row
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            if (runs[mid].first <= row)
                lo = mid;
            else
                hi = mid;
        }
        return lo;
    }
    std::string_view run_value(size_t k) const { return std::string_view(text).substr(runs[k].offset, runs[k].length); }
    std::string_view value(int64_t row) const { return run_value(run_of(row)); }
};

// A data set read from its file.  Opening checks the whole file once (types,
// row count, every fault with its line) without keeping its values; the values
// are decoded again on demand, a block of rows at a time, and only a few blocks
// are kept, so that the memory taken does not grow with the rows of the file.
struct Table {
    std::string label;
    std::vector<Variable> variables;
    int64_t rows = 0;
    bool inferred = false;  // types came from the cells, not from metadata
    // The first text cell that reads as UTF-8 ('u') or as windows-1252 ('w', a byte
    // ISO-8859-1 gives to a control character), 0 when none does; where it stands.
    char foreign_text = 0;
    std::string foreign_where;

    Table() = default;
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    double number(size_t column, int64_t row) const {
        const Block& b = block_of(row);
        return b.columns[column].numbers[static_cast<size_t>(row - b.first)];
    }
    std::string_view text(size_t column, int64_t row) const {
        const Block& b = block_of(row);
        return b.columns[column].value(row - b.first);
    }

    // The values of a column in the block of rows holding `row`, with the block's
    // first row and row count; valid until another block is read.
    const Column& column_at(size_t column, int64_t row, int64_t& first, int64_t& count) const {
        const Block& b = block_of(row);
        first = b.first;
        count = b.count;
        return b.columns[column];
    }

    // ---- the file behind the rows
    static constexpr int64_t kBlockRows = 4096;
    struct Block {
        int64_t first = -1, count = 0;
        uint64_t used = 0;
        std::vector<Column> columns;
    };
    std::string path;  // the file's name; empty once a scratch file of the host's lost it
    int fd = -1;
    FileIdentity identity;                // the file as the opening pass read it
    std::vector<uint64_t> block_offsets;  // byte offset of each block's first row, then the data's end
    // The rows held whole, decoded, instead of a file's (a database read's): every
    // block of kBlockRows rows in turn, the last one shorter.
    std::vector<Block> held_blocks;

    // Empty while the rows read are the file's as it was opened: it is still that
    // file, as large, not written since, and no block found less than it had; else
    // what changed. Always empty for a table that is no file's.
    std::string changed() const;

    // Blocks decoded so far, by any thread: a reader going through the rows once
    // decodes each block once.
    int64_t blocks_decoded() const { return decoded_.load(std::memory_order_relaxed); }

private:
    const Block& block_of(int64_t row) const {
        const Block* b = last_;
        if (b != nullptr && row >= b->first && row < b->first + b->count) return *b;
        return load_block(row);
    }
    const Block& load_block(int64_t row) const;
    // Decodes block number `block` into b, reading its bytes through `bytes`;
    // touches nothing else of the table, so a worker may run it.
    void decode_block(int64_t block, Block& b, std::string& bytes) const;
    mutable Block cache_[4];
    mutable const Block* last_ = nullptr;
    mutable uint64_t clock_ = 0;
    mutable std::string bytes_;
    // the blocks after the one read last, decoded ahead by the workers
    struct Ahead;
    mutable std::shared_ptr<Ahead> ahead_;
    mutable int64_t reader_block_ = -1;           // the block the ring was last moved to
    mutable int64_t looked_back_ = -1;            // the block the last load looked back to, -1 none
    mutable std::atomic<bool> cut_short_{false};  // a block found less than it had (set by any worker)
    mutable std::atomic<int64_t> decoded_{0};
};

// Path of the metadata file of a CSV file ("x/a.csv" -> "x/a.meta.json").
std::string metadata_path(const std::string& csv_path);

// What a text cell tells of its file's encoding: 'u' when it holds a UTF-8 sequence
// of two to four bytes, 'w' when it holds a byte that ISO-8859-1 gives to a control
// character (0x80-0x9F) outside such a sequence, 0 otherwise.
char foreign_text_kind(std::string_view cell);

// Checks one header name; empty when good, else why not.
std::string check_variable_name(std::string_view name);

// Opens a data set into a new table.  On failure err holds a message naming the
// file (and the line and column where the fault lies) and false is returned.
bool load_table(const std::string& csv_path, Table& table, std::string& err);
// The size of the pieces the opening pass cuts a file into for the workers (0: the
// default of a mebibyte); tests cut small ones to put cuts everywhere.
void set_open_piece_bytes(size_t n);

// Writes the header and rows of a data set to CSV text, appending to out.
class CsvWriter {
public:
    explicit CsvWriter(const std::vector<Variable>& variables);
    void header(std::string& out) const;
    // Begins a row; then one cell per variable in order.
    void number(std::string& out, size_t column, double v);
    void text(std::string& out, size_t column, std::string_view v);
    void end_row(std::string& out);
    int64_t nonfinite() const { return nonfinite_; }

    // The same cells written in place: p has room for kNumberRoom bytes, or
    // text_room of the value's width; returns the cell's end.
    static constexpr size_t kNumberRoom = 48;
    static constexpr size_t text_room(size_t width) { return 2 * width + 3; }
    char* put_number(char* p, size_t column, double v) {
        if (column) *p++ = ',';
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // the common case: a finite value of a column without a date format
        if ((bits & kExponentBits) != kExponentBits && category_[column] == 0) return put_finite(p, v, bits);
        return put_other(p, column, v, bits);
    }
    char* put_text(char* p, size_t column, std::string_view v) const;

private:
    static constexpr uint64_t kExponentBits = 0x7ff0000000000000ull;
    char* put_finite(char* p, double v, uint64_t bits);
    char* put_other(char* p, size_t column, double v, uint64_t bits);
    // The texts of values met lately, by their bits: an output repeats many (the
    // same dates down a column, seasonal factors year after year), and making
    // the shortest text of a number is the costliest part of writing it.
    struct Remembered {
        uint64_t bits = 0;  // 0: empty (zero is never looked up)
        uint8_t size = 0;
        char text[32];
    };
    // a few hundred: the dates of twenty years of months, the seasonal factors
    static constexpr size_t kRemembered = 512;
    static size_t slot_of(uint64_t bits) { return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 55); }
    const std::vector<Variable>& variables_;
    std::vector<char> category_;  // 'd', 't' or 0 per variable
    int64_t nonfinite_ = 0;
    std::array<Remembered, kRemembered> numbers_{};
    std::array<Remembered, kRemembered> dates_{};
};

// The metadata file's text for a data set.
std::string metadata_text(const std::string& label, const std::vector<Variable>& variables);

// Shortest text of a number that reads back bit-exact (missing values as ".", ".A").
std::string number_text(double v);

// Reads [-]digits[.digits] with at most 15 digits, exactly as a correctly rounding
// decimal reader does; false for any other text.
bool read_plain_decimal(std::string_view text, double& value);

// A number in the general decimal form (a sign, digits with a point, an exponent)
// from b to e and nothing else.  A number too small for a double reads as the
// nearest one, a zero of its sign (-1e-400 is -0); one too large as the largest
// double of its sign.  False for any other text, infinities and NaN among them.
bool read_general_number(const char* b, const char* e, double& value);

// Classifies a numeric cell (blanks around it ignored): false when the text is not
// a number, a missing value, an ISO date or an ISO datetime.  kind: 'n' number,
// 'm' missing, 'd' date, 't' datetime.
bool parse_numeric_cell(std::string_view cell, double& value, char& kind);

}  // namespace host::ds
