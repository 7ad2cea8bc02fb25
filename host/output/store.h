// The output store of one step: every object the procedure made through the output
// delivery (factoids, data objects, graphs), where each one sits (BY section and
// group path) and what it holds, copied out of the module's memory.
//
// Placement: a data object when it is published, a factoid when it is closed, a
// graph when it is rendered. Groups nest in opening order; destroying a group closes
// it and every group opened after it. Refs are the 1-based index of an object and
// handles the 1-based index of a publication; both stay valid to the step's end.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

struct Column {
    std::string name, label, templ, format;
    int type = 5;                  // 3 integer, 4 count, 5 double, 6 character
    int width = -1;                // -1: not given
    int decimals = -1;             // -1: not given; 84 best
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
class Rows {
public:
    Rows() = default;
    Rows(std::initializer_list<std::vector<Value>> rows);
    Rows(const std::vector<std::vector<Value>>& rows);

    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    RowView operator[](size_t r) const {
        const size_t b = starts_[r], e = r + 1 < starts_.size() ? starts_[r + 1] : cells_.size();
        return {cells_.data() + b, e - b};
    }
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
    void shrink_to_fit() {
        cells_.shrink_to_fit();
        starts_.shrink_to_fit();
    }
    void push_back(const std::vector<Value>& row);
    // A new row, filled by the cells added after it.
    void begin_row() { starts_.push_back(cells_.size()); }
    void add_cell(Value v) { cells_.push_back(std::move(v)); }

private:
    std::vector<Value> cells_;
    std::vector<size_t> starts_;  // first cell of each row
};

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
};

class Store {
public:
    Store();

    // objects; refs and indexes
    int add_object(Object o);  // 0-based index
    Object* object(int index);
    Object* object_of_ref(uint64_t ref);  // null for 0 or an unknown ref
    const std::deque<Object>& objects() const { return objects_; }
    uint64_t ref_of(int index) const { return static_cast<uint64_t>(index) + 1; }

    // publications: the handle is the 1-based publication index
    uint64_t publish(int index);
    int published_object(uint64_t handle) const;  // -1 when unknown
    bool release(uint64_t handle);

    // placement in the current section and group stack
    void place(int index);
    const std::vector<Placement>& placements() const { return placements_; }
    // Forgets the first `count` placements, once rendered, and what their objects
    // hold (texts, entries, columns, rows); an object whose reference went out stays
    // whole when keep_referenced, packed away until a ref reads it (object_of_ref
    // unpacks it). Indexes, refs, handles and the objects' states (closed, placed)
    // stay as they were.
    void forget_rendered(size_t count, bool keep_referenced);

    // groups
    int open_group(Group g);      // 0-based group index
    bool close_group(int index);  // false when not open
    void close_all_groups() { stack_.clear(); }
    const std::vector<Group>& groups() const { return groups_; }
    const std::vector<int>& open_groups() const { return stack_; }

    // sections
    void begin_by_group(std::string heading);
    void end_by_groups();
    const std::vector<Section>& sections() const { return sections_; }

    std::string proc_heading;  // the procedure attribute (text of 5050)

private:
    // Objects kept for later graphs, each packed into one run of bytes in large
    // blocks: a step keeps one or more for every BY group, and kept as they are they
    // would scatter thousands of small allocations over the memory the procedure
    // frees and takes again at every BY group, which then has to take fresh memory.
    class Packed {
    public:
        void put(int index, const Object& o);
        // The object packed for index, unpacked (and no longer packed); false when none.
        bool take(int index, Object& o);

    private:
        static constexpr size_t kBlock = 1 << 18;
        std::vector<std::unique_ptr<char[]>> blocks_;  // the last one is being filled
        std::vector<std::unique_ptr<char[]>> large_;   // one each
        size_t used_ = kBlock;
        std::unordered_map<int, std::pair<const char*, size_t>> at_;
        std::string bytes_;  // the object being packed
    };

    std::deque<Object> objects_;  // never moved as it grows
    Packed packed_;
    std::vector<int> publications_;  // handle-1 -> object, -1 once released
    std::vector<Placement> placements_;
    std::vector<Group> groups_;
    std::vector<int> stack_;
    std::vector<Section> sections_;
};

}  // namespace host::out
