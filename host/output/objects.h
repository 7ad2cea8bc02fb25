// What a step's output is made of: the objects the procedure made through the output
// delivery (factoids, data objects, graphs), their values, columns and rows, and the
// groups and BY sections they are placed in, copied out of the module's memory.
// Built where the step's store is built (the output's thread; see step.h) or by the
// worker that renders an object from its deferred calls; an object is read by one
// thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dlvobj.h"

namespace host::out {

// A value of an entry, a property, a dynamic variable or a cell.
struct Value {
    enum Kind { None, Int, Count, Double, Text } kind = None;
    int64_t i = 0;
    double d = 0.0;
    std::string text;  // in the session encoding
    static Value of_int(int64_t v, Kind k = Int) {
        Value x;
        x.kind = k;
        x.i = v;
        return x;
    }
    static Value of_double(double v) {
        Value x;
        x.kind = Double;
        x.d = v;
        return x;
    }
    static Value of_text(std::string t) {
        Value x;
        x.kind = Text;
        x.text = std::move(t);
        return x;
    }
};

struct Named {
    std::string name;
    Value value;
};

// The decimals of a column that asks for BEST in its width.
constexpr int kBestDecimals = 84;

struct Column {
    std::string name, label, templ, format;
    int type = DLVCOL_DOUBLE;      // DLVCOL_INT, DLVCOL_COUNT, DLVCOL_DOUBLE or DLVCOL_TEXT
    int width = -1;                // -1: not given
    int decimals = -1;             // -1: not given; kBestDecimals: BEST in the width
    int tag337 = 0;                // 1 or 2: best in the width
    int length = 0;                // bytes of a character column
    const void* buffer = nullptr;  // the module's field; dropped at CLOSE
    std::vector<Named> properties;
};

// One row of a data object: a view of its cells in the object's row table.
class RowView {
public:
    RowView(const Value* cells, size_t count) : cells_(cells), count_(count) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Value& operator[](size_t c) const { return cells_[c]; }
    const Value& at(size_t c) const;
    const Value* begin() const { return cells_; }
    const Value* end() const { return cells_ + count_; }
    const Value& front() const { return cells_[0]; }
    const Value& back() const { return cells_[count_ - 1]; }

private:
    const Value* cells_;
    size_t count_;
};

// The rows of a data object, their cells kept one after the other in one array (a
// step holds hundreds of thousands of rows: one allocation per row would dominate).
// The first rows may have moved to a scratch file (keep_in_scratch), read back a run
// of rows at a time: a view of such a row stays valid until a row of another run is
// read. An object's rows are read by one thread at a time.
class Rows {
public:
    Rows();
    Rows(std::initializer_list<std::vector<Value>> rows);
    Rows(const std::vector<std::vector<Value>>& rows);
    // A copy holds every row in memory.
    Rows(const Rows& o);
    Rows& operator=(const Rows& o);
    Rows(Rows&&) noexcept;
    Rows& operator=(Rows&&) noexcept;
    ~Rows();

    size_t size() const { return kept_rows_ + starts_.size(); }
    bool empty() const { return size() == 0; }
    RowView operator[](size_t r) const {
        if (r < kept_rows_) return kept_row(r);
        r -= kept_rows_;
        const size_t b = starts_[r], e = r + 1 < starts_.size() ? starts_[r + 1] : cells_.size();
        return {cells_.data() + b, e - b};
    }
    // About the bytes the rows hold in memory, and the room they took for them.
    size_t memory_bytes() const { return cells_.size() * sizeof(Value) + starts_.size() * sizeof(size_t); }
    size_t room_bytes() const { return cells_.capacity() * sizeof(Value) + starts_.capacity() * sizeof(size_t); }
    // Moves the rows held in memory to the end of the rows' scratch file (made at the
    // first call). False when it cannot be made or written: the rows stay in memory.
    bool keep_in_scratch();
    RowView at(size_t r) const;
    RowView front() const { return (*this)[0]; }
    RowView back() const { return (*this)[size() - 1]; }

    class iterator {
    public:
        iterator(const Rows* rows, size_t r) : rows_(rows), r_(r) {}
        RowView operator*() const { return (*rows_)[r_]; }
        iterator& operator++() {
            ++r_;
            return *this;
        }
        bool operator==(const iterator& o) const { return r_ == o.r_; }
        bool operator!=(const iterator& o) const { return r_ != o.r_; }

    private:
        const Rows* rows_;
        size_t r_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    void reserve(size_t rows, size_t cells_per_row) {
        starts_.reserve(rows);
        cells_.reserve(rows * cells_per_row);
    }
    // No rows; the room stays for the next ones.
    void clear();
    void push_back(const std::vector<Value>& row);
    // A new row, filled by the cells added after it.
    void begin_row() { starts_.push_back(cells_.size()); }
    void add_cell(Value v) { cells_.push_back(std::move(v)); }

private:
    struct Kept;
    RowView kept_row(size_t r) const;

    std::vector<Value> cells_;
    std::vector<size_t> starts_;  // first cell of each row
    std::unique_ptr<Kept> kept_;  // the rows before those in memory
    size_t kept_rows_ = 0;
};

// True when rows kept in a scratch file could not be read back since the last call
// (they read as rows without cells).
bool take_kept_rows_lost();

struct Entry {
    std::string label;
    Value value;
    std::string format;
    int width = -1;
};

enum class Kind { Factoid, Data, Graph };

struct Object {
    Kind kind = Kind::Data;
    std::string name, label, label2, templ;
    std::string by_heading;  // a graph placed in a BY group: the group's heading, which its figure names
    bool hidden = false;
    bool accumulate = false;
    int row_count = -1;  // the hint given at create
    bool columns_ended = false;
    bool closed = false;
    bool placed = false;
    bool ref_given = false;         // its reference went out (a graph may read it)
    std::vector<Named> dynamics;    // dynamic variables in order (graphs: their values)
    std::vector<Entry> entries;     // factoid lines
    std::vector<Named> properties;  // factoid properties
    std::vector<Column> columns;
    Rows rows;
    std::vector<uint64_t> refs;  // graph: one or two refs (0 allowed)
    void* record = nullptr;      // the delivery's record of the object, given back when it is dropped
    // The calls that fill the object (lines, properties, columns, rows), kept as they
    // came while `on`, to be applied where the object is rendered; the counts are
    // those of the lines, columns and rows among them.
    struct Deferred {
        std::vector<char> records;
        uint32_t entries = 0, columns = 0, rows = 0;
        bool on = false;
    } deferred;
};

struct Group {
    std::string name, label, by_name;
    bool by_variable = false;
    int depth = 0;
};

// One placed object: the object (0-based), its BY section and the groups it sits in.
struct Placement {
    int object = 0;
    int section = 0;
    std::vector<int> groups;
};

// A part of the step's output: the step's own (before the first and after the last
// BY group), or one BY group headed by its BY names and values.
struct Section {
    bool by_group = false;
    std::string heading;
    long ordinal = 0;  // a BY group's number in the step (1-based)
    size_t first = 0;  // bytes of the heading that name the first BY variable and its value
};

}  // namespace host::out
