// The output store of one step: every object the procedure made through the output
// delivery (factoids, data objects, graphs), where each one sits (BY section and
// group path) and what it holds, copied out of the module's memory.
//
// Placement: a data object when it is published, a factoid when it is closed, a
// graph when it is rendered. Groups nest in opening order; destroying a group closes
// it and every group opened after it. Refs are the 1-based index of an object and
// handles the 1-based index of a publication; both stay valid to the step's end.
//
// Rendered as the step goes, the store holds only what is not yet rendered: a
// rendered object, a group no placement is left in and a rendered BY group's section
// are dropped, and what a later call may still read (an object whose reference went
// out, a BY group's heading) is kept in a scratch file, so that the store's memory
// does not grow with the step.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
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

struct Column {
    std::string name, label, templ, format;
    int type = DLVCOL_DOUBLE;      // DLVCOL_INT, DLVCOL_COUNT, DLVCOL_DOUBLE or DLVCOL_TEXT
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

// Elements numbered in the order they are added, each found by its number until it
// is erased; the memory of erased ones goes back (in runs of 64). Pinned, each
// element is made apart and handed in and out whole (take), never moved: one made
// once is built in place, read where it sits and made again for a later number with
// the room its strings and lists kept.
template <typename T, bool Pinned = false>
class Slots {
    static constexpr size_t kRun = 64;
    using Cell = std::conditional_t<Pinned, std::unique_ptr<T>, std::optional<T>>;
    struct Run {
        Cell items[kRun];
        size_t live = 0;
    };

public:
    // The numbers handed out so far (the next one).
    size_t size() const { return count_; }
    bool empty() const { return live_ == 0; }
    bool alive(size_t i) const {
        if (i >= count_ || i / kRun < first_run_) return false;
        const Run* r = runs_[i / kRun - first_run_].get();
        return r && static_cast<bool>(r->items[i % kRun]);
    }
    T& operator[](size_t i) {
        if (!alive(i)) throw std::out_of_range("an element no longer kept");
        return *runs_[i / kRun - first_run_]->items[i % kRun];
    }
    const T& operator[](size_t i) const { return const_cast<Slots&>(*this)[i]; }
    T& back() { return (*this)[count_ - 1]; }
    const T& back() const { return (*this)[count_ - 1]; }
    size_t push_back(T v) requires(!Pinned) { return add(std::move(v)); }
    size_t push_back(std::unique_ptr<T> v) requires Pinned { return add(std::move(v)); }
    // The element, no longer kept under its number.
    std::unique_ptr<T> take(size_t i) requires Pinned {
        if (!alive(i)) throw std::out_of_range("an element no longer kept");
        std::unique_ptr<T> v = std::move(runs_[i / kRun - first_run_]->items[i % kRun]);
        forget(i);
        return v;
    }
    void erase(size_t i) {
        if (!alive(i)) return;
        runs_[i / kRun - first_run_]->items[i % kRun].reset();
        forget(i);
    }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        iterator(const Slots* s, size_t i) : s_(s), i_(i) { skip(); }
        const T& operator*() const { return (*s_)[i_]; }
        const T* operator->() const { return &(*s_)[i_]; }
        iterator& operator++() {
            ++i_;
            skip();
            return *this;
        }
        bool operator==(const iterator& o) const { return i_ == o.i_; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }
        size_t index() const { return i_; }

    private:
        void skip() {
            while (i_ < s_->count_ && !s_->alive(i_)) ++i_;
        }
        const Slots* s_;
        size_t i_;
    };
    iterator begin() const { return {this, first_run_ * kRun}; }
    iterator end() const { return {this, count_}; }

private:
    template <typename V>
    size_t add(V v) {
        const size_t i = count_++;
        if (i / kRun - first_run_ >= runs_.size()) runs_.push_back(std::make_unique<Run>());
        Run& r = *runs_[i / kRun - first_run_];
        r.items[i % kRun] = Cell(std::move(v));
        ++r.live;
        ++live_;
        return i;
    }
    // The element of number i is gone (its cell is empty).
    void forget(size_t i) {
        std::unique_ptr<Run>& r = runs_[i / kRun - first_run_];
        --live_;
        // a run no longer used goes once every number of it is handed out
        if (--r->live == 0 && (i / kRun + 1) * kRun <= count_) r.reset();
        while (!runs_.empty() && !runs_.front()) {
            runs_.pop_front();
            ++first_run_;
        }
    }
    std::deque<std::unique_ptr<Run>> runs_;  // from run first_run_ on
    size_t first_run_ = 0;
    size_t count_ = 0, live_ = 0;
};

// The bytes an object's rows and a rendered text hold in memory before the rest goes
// to a scratch file (default 1 MiB; tests set less).
void set_kept_memory_limit(size_t bytes);
size_t kept_memory_limit();

// Runs of bytes kept under a number in a scratch file, the latest ones in memory:
// what the step may still read of what it rendered.
class Spill {
public:
    Spill() = default;
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;
    Spill(Spill&& o) noexcept;
    Spill& operator=(Spill&& o) noexcept;

    // Keeps bytes under a key (once a key).
    void put(uint64_t key, std::string_view bytes);
    // The bytes kept under key; false when none are.
    bool get(uint64_t key, std::string& bytes) const;

private:
    struct Entry {
        uint64_t offset = 0, size = 0;  // size + 1; 0: nothing kept
    };
    static constexpr size_t kWindow = 1 << 15;   // index entries in memory
    static constexpr size_t kPending = 1 << 20;  // bytes in memory before they are written
    bool open_files();
    void flush_data();
    void flush_window();
    Entry entry(uint64_t key) const;

    int data_ = -1, index_ = -1;  // the scratch files, made at the first put
    bool in_memory_ = false;      // no scratch file could be made or written
    std::unordered_map<uint64_t, std::string> memory_;
    off_t written_ = 0;    // bytes of the data file
    std::string pending_;  // the bytes after them
    uint64_t window_ = 0;  // the first key of the index entries in memory
    std::vector<Entry> entries_;
};

class Store {
public:
    Store();

    // objects; refs and indexes
    int add_object(Object o);  // 0-based index
    int add_object(std::unique_ptr<Object> o);
    Object* object(int index);  // null once it is forgotten
    // The object a ref reads: one forgotten is read back from where it was kept (and
    // stays readable until the next forget_rendered). Null for 0, an unknown ref or a
    // forgotten object whose reference was not kept.
    Object* object_of_ref(uint64_t ref);
    const Slots<Object, true>& objects() const { return objects_; }
    static uint64_t ref_of(int index) { return static_cast<uint64_t>(index) + 1; }

    // publications: the handle is the 1-based publication index
    uint64_t publish(int index);
    int published_object(uint64_t handle) const;  // -1 when unknown
    bool release(uint64_t handle);

    // placement in the current section and group stack
    void place(int index);
    const std::vector<Placement>& placements() const { return placements_; }
    // Forgets the first `count` placements, once rendered, and their objects; an
    // object whose reference went out is kept when keep_referenced, packed away until
    // a ref reads it. Groups that are closed and hold no placement left, and the
    // sections before the current one that hold none, are forgotten too (a BY
    // group's heading stays readable by by_group_heading). Indexes, refs and handles
    // stay as they were; a forgotten object is closed and placed, and takes no call.
    // With taken, the objects of those placements are handed there, in their order
    // (null for one already forgotten), instead of destroyed (to be rendered
    // elsewhere).
    void forget_rendered(size_t count, bool keep_referenced, std::vector<std::unique_ptr<Object>>* taken = nullptr);
    // The delivery's records of the objects forgotten since the last call, appended
    // to out.
    void take_dropped_records(std::vector<void*>& out) {
        out.insert(out.end(), dropped_records_.begin(), dropped_records_.end());
        dropped_records_.clear();
    }

    // groups
    int open_group(Group g);      // 0-based group index
    bool close_group(int index);  // false when not open
    void close_all_groups() { stack_.clear(); }
    const Slots<Group>& groups() const { return groups_; }
    const std::vector<int>& open_groups() const { return stack_; }

    // sections
    // A BY group begins, the first `first` bytes of its heading naming the first BY
    // variable and its value.
    void begin_by_group(std::string heading, size_t first = 0);
    // The BY groups have ended: what follows is the step's own, under `heading` when
    // given (the graphs over all groups); an end already made takes the heading.
    void end_by_groups(std::string heading = {});
    const Slots<Section>& sections() const { return sections_; }
    // The heading of the step's n-th BY group (1-based); false when it has none.
    bool by_group_heading(long n, std::string& heading) const;

    std::string proc_heading;  // the procedure attribute (text of 5050)

private:
    Slots<Object, true> objects_;
    Spill kept_;                                      // objects whose reference went out, by index
    std::unordered_map<int, Object> read_back_;       // of them, those read since the last forget
    std::unordered_map<uint64_t, int> publications_;  // handle -> object, until released
    uint64_t handles_ = 0;
    std::vector<Placement> placements_;
    Slots<Group> groups_;
    std::vector<int> kept_groups_;  // the groups not yet forgotten, in order
    std::vector<int> stack_;
    Slots<Section> sections_;
    Spill headings_;  // of the forgotten BY groups, by ordinal
    long by_groups_ = 0;
    size_t first_by_section_ = 0;
    std::vector<void*> dropped_records_;
};

}  // namespace host::out
