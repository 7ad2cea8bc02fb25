// The output store's bookkeeping: objects added as the module makes them, found by
// index or by the data reference their publication returned, row tables of values,
// and objects kept for later graphs packed into one run of bytes each, in a scratch
// file, until a reference reads them again.
#include "host/output/store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/files/scratch.h"

namespace host::out {

const Value& RowView::at(size_t c) const {
    if (c >= count_) throw std::out_of_range("a cell beyond the row");
    return cells_[c];
}

Rows::Rows(std::initializer_list<std::vector<Value>> rows) {
    for (const auto& r : rows) push_back(r);
}

Rows::Rows(const std::vector<std::vector<Value>>& rows) {
    for (const auto& r : rows) push_back(r);
}

RowView Rows::at(size_t r) const {
    if (r >= size()) throw std::out_of_range("a row beyond the table");
    return (*this)[r];
}

// begin_row comes first, even for an empty row, so that a row without cells still counts in the
// table.
void Rows::push_back(const std::vector<Value>& row) {
    begin_row();
    for (const Value& v : row) cells_.push_back(v);
}

// The step starts with one section outside any BY group, so there is a current section from the
// first call: place and end_by_groups rely on it.
Store::Store() { sections_.push_back({}); }

int Store::add_object(Object o) { return add_object(std::make_unique<Object>(std::move(o))); }

int Store::add_object(std::unique_ptr<Object> o) { return static_cast<int>(objects_.push_back(std::move(o))); }

Object* Store::object(int index) {
    if (index < 0 || !objects_.alive(static_cast<size_t>(index))) return nullptr;
    return &objects_[static_cast<size_t>(index)];
}

// The count goes up before it is used, so the first handle is 1 and 0 is never given out. It does
// not go down on a release, so a released handle is not given to a later publication.
uint64_t Store::publish(int index) {
    publications_.emplace(++handles_, index);
    return handles_;
}

int Store::published_object(uint64_t handle) const {
    auto it = publications_.find(handle);
    return it == publications_.end() ? -1 : it->second;
}

// Drops only the publication, not the object. A second release of the same handle finds nothing
// and returns false.
bool Store::release(uint64_t handle) { return publications_.erase(handle) > 0; }

void Store::place(int index) {
    Object* o = object(index);
    // An object takes one placement at most; forget_rendered relies on this when it gives up an
    // object along with its placement.
    if (!o || o->placed) return;
    o->placed = true;
    const int section = static_cast<int>(sections_.size()) - 1;
    // a figure says which BY group it shows, as the group's heading does
    o->by_heading.clear();
    if (o->kind == Kind::Graph && section >= 0 && sections_[static_cast<size_t>(section)].by_group)
        o->by_heading = sections_[static_cast<size_t>(section)].heading;
    // The placement records the groups open at this moment, outermost first, so closing a group
    // later does not change where the object sits.
    placements_.push_back({index, section, stack_});
}

namespace {

// Objects as one run of bytes: numbers in their bytes, texts and lists after their
// lengths.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    // Copies the value's bytes as they lie in memory, with no conversion, so T must be trivially
    // copyable and the bytes are to be read back as the same type.
    template <typename T>
    void raw(T v) {
        out_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void text(const std::string& t) {
        raw(t.size());
        out_ += t;
    }
    // The number fields and the text are all written whatever the kind is, so Reader::value needs
    // no case for each kind.
    void value(const Value& v) {
        raw(v.kind);
        raw(v.i);
        raw(v.d);
        text(v.text);
    }
    void named(const std::vector<Named>& list) {
        raw(list.size());
        for (const Named& n : list) {
            text(n.name);
            value(n.value);
        }
    }

private:
    std::string& out_;
};

// Reads back what Writer wrote. Nothing in the bytes marks a field or its type, so the calls must
// follow the writing calls in the same order and with the same types.
class Reader {
public:
    Reader(const char* at, size_t size) : at_(at), end_(at + size) {}
    template <typename T>
    T raw() {
        T v;
        // The values lie one after the other without padding; memcpy reads them at any alignment.
        std::memcpy(&v, at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    std::string text() {
        const auto n = raw<size_t>();
        std::string t(at_, n);
        at_ += n;
        return t;
    }
    Value value() {
        Value v;
        v.kind = raw<Value::Kind>();
        v.i = raw<int64_t>();
        v.d = raw<double>();
        v.text = text();
        return v;
    }
    std::vector<Named> named() {
        std::vector<Named> list(raw<size_t>());
        for (Named& n : list) {
            n.name = text();
            n.value = value();
        }
        return list;
    }
    bool done() const { return at_ == end_; }

private:
    const char* at_;
    const char* end_;
};

// Writes the object's fields in a fixed order that unpack repeats; a field added, moved or retyped
// here needs the same change there. The object's record is not among them: forget_rendered hands
// it out through dropped_records_.
void pack(const Object& o, std::string& out) {
    Writer w(out);
    w.raw(o.kind);
    for (const std::string* t : {&o.name, &o.label, &o.label2, &o.templ, &o.by_heading}) w.text(*t);
    for (bool b : {o.hidden, o.accumulate, o.columns_ended, o.closed, o.placed, o.ref_given}) w.raw(b);
    w.raw(o.row_count);
    w.named(o.dynamics);
    w.raw(o.entries.size());
    for (const Entry& e : o.entries) {
        w.text(e.label);
        w.value(e.value);
        w.text(e.format);
        w.raw(e.width);
    }
    w.named(o.properties);
    w.raw(o.columns.size());
    for (const Column& c : o.columns) {
        for (const std::string* t : {&c.name, &c.label, &c.templ, &c.format}) w.text(*t);
        for (int n : {c.type, c.width, c.decimals, c.tag337, c.length}) w.raw(n);
        w.named(c.properties);
    }
    w.raw(o.rows.size());
    // This also walks the rows the table had put in its own scratch file, so the packed object
    // stands without that file.
    for (const RowView row : o.rows) {
        w.raw(row.size());
        for (const Value& v : row) w.value(v);
    }
    w.raw(o.refs.size());
    for (uint64_t r : o.refs) w.raw(r);
}

Object unpack(const char* at, size_t size) {
    Reader r(at, size);
    Object o;
    o.kind = r.raw<Kind>();
    for (std::string* t : {&o.name, &o.label, &o.label2, &o.templ, &o.by_heading}) *t = r.text();
    for (bool* b : {&o.hidden, &o.accumulate, &o.columns_ended, &o.closed, &o.placed, &o.ref_given}) *b = r.raw<bool>();
    o.row_count = r.raw<int>();
    o.dynamics = r.named();
    o.entries.resize(r.raw<size_t>());
    for (Entry& e : o.entries) {
        e.label = r.text();
        e.value = r.value();
        e.format = r.text();
        e.width = r.raw<int>();
    }
    o.properties = r.named();
    o.columns.resize(r.raw<size_t>());
    for (Column& c : o.columns) {
        for (std::string* t : {&c.name, &c.label, &c.templ, &c.format}) *t = r.text();
        for (int* n : {&c.type, &c.width, &c.decimals, &c.tag337, &c.length}) *n = r.raw<int>();
        c.properties = r.named();
    }
    const auto rows = r.raw<size_t>();
    for (size_t k = 0; k < rows; ++k) {
        o.rows.begin_row();
        const auto cells = r.raw<size_t>();
        for (size_t c = 0; c < cells; ++c) o.rows.add_cell(r.value());
    }
    o.refs.resize(r.raw<size_t>());
    for (uint64_t& ref : o.refs) ref = r.raw<uint64_t>();
    // Bytes left over, or a position past the end, mean that pack and unpack no longer agree on
    // the fields.
    if (!r.done()) throw std::logic_error("a kept output object does not read back whole");
    return o;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows kept in a scratch file: runs of rows packed one after the other, the run read
// last unpacked in memory.

namespace {
// One flag for all tables: kept_row sets it when a run cannot be read back.
std::atomic<bool> g_kept_rows_lost{false};
}  // namespace

// Reading and clearing are one atomic step, so a loss is reported once and one set meanwhile is
// not wiped unseen.
bool take_kept_rows_lost() { return g_kept_rows_lost.exchange(false); }

struct Rows::Kept {
    ds::ScratchFile file{0, std::string()};
    struct Run {
        // Runs are added in row order, so these rise from 0: runs of 100 and 150 rows start at 0
        // and 100. kept_row's search depends on it.
        size_t first = 0;  // its first row
        int64_t offset = 0, size = 0;
    };
    std::vector<Run> runs;
    // SIZE_MAX stands for no run unpacked.
    size_t read = SIZE_MAX;  // the run unpacked in rows
    Rows rows;
};

Rows::Rows(const Rows& o) : Rows() { *this = o; }

// A table with a scratch file is copied row by row into memory, since the file belongs to one
// table alone. The copy can therefore take far more memory than its source does.
Rows& Rows::operator=(const Rows& o) {
    if (this == &o) return *this;
    if (!o.kept_) {
        cells_ = o.cells_;
        starts_ = o.starts_;
        kept_.reset();
        kept_rows_ = 0;
        return *this;
    }
    Rows all;
    all.reserve(o.size(), o.size() ? o[0].size() : 0);
    for (const RowView row : o) {
        all.begin_row();
        for (const Value& v : row) all.add_cell(v);
    }
    return *this = std::move(all);
}

// These stand after Kept because destroying or replacing kept_ needs its complete type.
Rows::Rows() = default;
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

void Rows::clear() {
    cells_.clear();
    starts_.clear();
    kept_.reset();
    kept_rows_ = 0;
}

// Moves the rows now in memory to the end of the scratch file as one run and empties the memory.
// When the file cannot be written it returns false and the rows stay in memory, still part of the
// table.
bool Rows::keep_in_scratch() {
    // No run is made for no rows, so no two runs start at the same row.
    if (starts_.empty()) return true;
    if (!kept_) kept_ = std::make_unique<Kept>();
    std::string bytes;
    Writer w(bytes);
    for (size_t r = 0; r < starts_.size(); ++r) {
        // A row ends where the next one starts, and the last at the end of the cells: with starts
        // 0 and 3 and five cells, the rows are cells 0 to 2 and 3 to 4.
        const size_t b = starts_[r], e = r + 1 < starts_.size() ? starts_[r + 1] : cells_.size();
        w.raw(e - b);
        for (size_t c = b; c < e; ++c) w.value(cells_[c]);
    }
    Kept& k = *kept_;
    const int64_t at = k.file.size();
    if (k.file.position(at) != 0 || k.file.write(bytes.data(), static_cast<int64_t>(bytes.size())) != 0) {
        // what went in part is overwritten by the next run
        k.file.position(at);
        k.file.position(-2);
        return false;
    }
    k.runs.push_back({kept_rows_, at, static_cast<int64_t>(bytes.size())});
    kept_rows_ += starts_.size();
    cells_.clear();
    starts_.clear();
    return true;
}

// Returns a row of the scratch file, through the one run held unpacked. Although const, it moves
// the file's position and refills k.rows, so a row obtained here is not to be held while a row of
// another run is read, nor one table read by two threads at once.
RowView Rows::kept_row(size_t r) const {
    Kept& k = *kept_;
    // The last run that starts at or before r. With runs starting at 0, 100 and 250, row 120 finds
    // the one at 250 first and steps back to the one at 100, where it is row 20.
    const auto run = std::upper_bound(k.runs.begin(), k.runs.end(), r,
                                      [](size_t row, const Kept::Run& x) { return row < x.first; }) -
                     1;
    const auto n = static_cast<size_t>(run - k.runs.begin());
    if (k.read != n) {
        // Marked as empty until the run is in, so that an exception on the way does not leave a
        // half-filled run taken for a whole one.
        k.read = SIZE_MAX;
        k.rows.clear();
        const size_t rows = (n + 1 < k.runs.size() ? k.runs[n + 1].first : kept_rows_) - run->first;
        std::string bytes(static_cast<size_t>(run->size), '\0');
        if (k.file.position(run->offset) == 0 && k.file.read(bytes.data(), run->size) == 0) {
            Reader in(bytes.data(), bytes.size());
            for (size_t q = 0; q < rows; ++q) {
                k.rows.begin_row();
                const auto cells = in.raw<size_t>();
                for (size_t c = 0; c < cells; ++c) k.rows.add_cell(in.value());
            }
        } else {
            // The lost run keeps its number of rows, each without cells, so later rows keep their
            // places; the flag tells of the loss.
            g_kept_rows_lost = true;
            for (size_t q = 0; q < rows; ++q) k.rows.begin_row();
        }
        k.read = n;
    }
    return k.rows[r - run->first];
}

// ---------------------------------------------------------------------------
// The store

Object* Store::object_of_ref(uint64_t ref) {
    // Refs are 1-based: ref 1 is the object at index 0.
    if (ref == 0 || ref > objects_.size()) return nullptr;
    const int index = static_cast<int>(ref - 1);
    if (Object* o = object(index)) return o;
    auto it = read_back_.find(index);
    if (it != read_back_.end()) return &it->second;
    std::string bytes;
    if (!kept_.get(static_cast<uint64_t>(index), bytes)) return nullptr;
    // Elements of an unordered_map do not move when others are added, so the pointers returned for
    // several refs hold together until forget_rendered clears the map.
    return &read_back_.emplace(index, unpack(bytes.data(), bytes.size())).first->second;
}

void Store::forget_rendered(size_t count, bool keep_referenced, std::vector<std::unique_ptr<Object>>* taken) {
    count = std::min(count, placements_.size());
    std::string bytes;
    for (size_t k = 0; k < count; ++k) {
        const int index = placements_[k].object;
        Object* o = object(index);
        if (!o) {
            // A null keeps the objects in taken in line with the placements.
            if (taken) taken->emplace_back();
            continue;
        }
        // kept for the step when a graph may read it
        if (keep_referenced && o->ref_given) {
            bytes.clear();
            pack(*o, bytes);
            kept_.put(static_cast<uint64_t>(index), bytes);
        }
        // Taken down before the object leaves the store.
        if (o->record) dropped_records_.push_back(o->record);
        if (taken)
            taken->push_back(objects_.take(static_cast<size_t>(index)));
        else
            objects_.erase(static_cast<size_t>(index));
    }
    placements_.erase(placements_.begin(), placements_.begin() + static_cast<std::ptrdiff_t>(count));
    // Ends the life of every pointer object_of_ref gave for an object read back.
    read_back_.clear();
    // the groups and sections no placement left is in, unless still open or current
    std::vector<int> in_use = stack_;
    // The current section is the upper bound, so it is never dropped. With section 5 current and a
    // placement left in section 3, those before 3 go.
    int first_section = static_cast<int>(sections_.size()) - 1;
    for (const Placement& p : placements_) {
        // A placement names its whole group path, so the outer groups stay as long as something
        // nested in them does.
        in_use.insert(in_use.end(), p.groups.begin(), p.groups.end());
        first_section = std::min(first_section, p.section);
    }
    std::sort(in_use.begin(), in_use.end());
    size_t kept = 0;
    for (int g : kept_groups_) {
        if (std::binary_search(in_use.begin(), in_use.end(), g))
            kept_groups_[kept++] = g;
        else
            groups_.erase(static_cast<size_t>(g));
    }
    kept_groups_.resize(kept);
    while (!sections_.empty()) {
        const size_t number = sections_.begin().index();
        if (static_cast<int>(number) >= first_section) break;
        const Section& sec = sections_[number];
        // The heading is saved before its section goes, under the ordinal by_group_heading looks
        // for.
        if (sec.by_group) headings_.put(static_cast<uint64_t>(sec.ordinal), sec.heading);
        sections_.erase(number);
    }
}

int Store::open_group(Group g) {
    // The outermost group has depth 0.
    g.depth = static_cast<int>(stack_.size());
    const int index = static_cast<int>(groups_.push_back(std::move(g)));
    kept_groups_.push_back(index);
    stack_.push_back(index);
    return index;
}

bool Store::close_group(int index) {
    auto it = std::find(stack_.begin(), stack_.end(), index);
    if (it == stack_.end()) return false;
    // Closes the groups opened inside it too: closing 2 with 0, 2 and 5 open leaves 0. The groups
    // themselves stay until forget_rendered finds them unused.
    stack_.erase(it, stack_.end());
    return true;
}

void Store::begin_by_group(std::string heading, size_t first) {
    // Limited here, while heading still has its text; the next line moves it away.
    first = std::min(first, heading.size());
    const size_t at = sections_.push_back({true, std::move(heading), ++by_groups_, first});
    if (by_groups_ == 1) first_by_section_ = at;
}

void Store::end_by_groups(std::string heading) {
    // Leaving a BY group opens a new section with ordinal 0. When the groups have already ended, a
    // heading is only filled in where there is none yet, and a step without BY groups is left
    // alone.
    if (sections_.back().by_group)
        sections_.push_back({false, std::move(heading), 0, 0});
    else if (by_groups_ > 0 && !heading.empty() && sections_.back().heading.empty())
        sections_.back().heading = std::move(heading);
}

bool Store::by_group_heading(long n, std::string& heading) const {
    if (n < 1 || n > by_groups_) return false;
    // BY groups follow one another: the n-th is n sections after the one before the first
    const size_t at = static_cast<size_t>(n) + first_by_section_ - 1;
    // The ordinal is checked because a section made by end_by_groups between BY groups shifts the
    // later ones; the search below then finds them. With the first BY group at section 1, the
    // third is expected at 3 + 1 - 1 = 3.
    if (sections_.alive(at) && sections_[at].ordinal == n) {
        heading = sections_[at].heading;
        return true;
    }
    for (const Section& s : sections_)
        if (s.ordinal == n) {
            heading = s.heading;
            return true;
        }
    // No section left has this ordinal, so its heading was put here when forget_rendered dropped
    // it.
    return headings_.get(static_cast<uint64_t>(n), heading);
}

}  // namespace host::out
