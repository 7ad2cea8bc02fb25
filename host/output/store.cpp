// The output store's bookkeeping: objects added as the module makes them, found by
// index or by the data reference their publication returned, row tables of values,
// and objects kept for later graphs packed into large blocks as one run of bytes
// until a reference reads them again.
#include "host/output/store.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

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

void Rows::push_back(const std::vector<Value>& row) {
    begin_row();
    for (const Value& v : row) cells_.push_back(v);
}

Store::Store() { sections_.push_back({}); }

int Store::add_object(Object o) {
    objects_.push_back(std::move(o));
    return static_cast<int>(objects_.size()) - 1;
}

Object* Store::object(int index) {
    if (index < 0 || index >= static_cast<int>(objects_.size())) return nullptr;
    return &objects_[static_cast<size_t>(index)];
}

Object* Store::object_of_ref(uint64_t ref) {
    if (ref == 0 || ref > objects_.size()) return nullptr;
    Object& o = objects_[ref - 1];
    packed_.take(static_cast<int>(ref - 1), o);
    return &o;
}

uint64_t Store::publish(int index) {
    publications_.push_back(index);
    return publications_.size();
}

int Store::published_object(uint64_t handle) const {
    if (handle == 0 || handle > publications_.size()) return -1;
    return publications_[handle - 1];
}

bool Store::release(uint64_t handle) {
    if (published_object(handle) < 0) return false;
    publications_[handle - 1] = -1;
    return true;
}

void Store::place(int index) {
    Object* o = object(index);
    if (!o || o->placed) return;
    o->placed = true;
    placements_.push_back({index, static_cast<int>(sections_.size()) - 1, stack_});
}

namespace {

// Objects as one run of bytes: numbers in their bytes, texts and lists after their
// lengths.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    template <typename T>
    void raw(T v) {
        out_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void text(const std::string& t) {
        raw(t.size());
        out_ += t;
    }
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

class Reader {
public:
    Reader(const char* at, size_t size) : at_(at), end_(at + size) {}
    template <typename T>
    T raw() {
        T v;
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

void pack(const Object& o, std::string& out) {
    Writer w(out);
    w.raw(o.kind);
    for (const std::string* t : {&o.name, &o.label, &o.label2, &o.templ}) w.text(*t);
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
    for (std::string* t : {&o.name, &o.label, &o.label2, &o.templ}) *t = r.text();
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
    if (!r.done()) throw std::logic_error("a kept output object does not read back whole");
    return o;
}

}  // namespace

void Store::Packed::put(int index, const Object& o) {
    std::string& bytes = bytes_;
    bytes.clear();
    pack(o, bytes);
    char* to;
    if (bytes.size() > kBlock / 4) {
        large_.push_back(std::make_unique_for_overwrite<char[]>(bytes.size()));
        to = large_.back().get();
    } else {
        if (bytes.size() > kBlock - used_) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            used_ = 0;
        }
        to = blocks_.back().get() + used_;
        used_ += bytes.size();
    }
    std::memcpy(to, bytes.data(), bytes.size());
    at_[index] = {to, bytes.size()};
}

bool Store::Packed::take(int index, Object& o) {
    auto it = at_.find(index);
    if (it == at_.end()) return false;
    o = unpack(it->second.first, it->second.second);
    at_.erase(it);
    return true;
}

void Store::forget_rendered(size_t count, bool keep_referenced) {
    count = std::min(count, placements_.size());
    for (size_t k = 0; k < count; ++k) {
        const int index = placements_[k].object;
        Object& o = objects_[static_cast<size_t>(index)];
        // kept for the step when a graph may read it
        if (keep_referenced && o.ref_given) packed_.put(index, o);
        Object left;
        left.kind = o.kind;
        left.hidden = o.hidden;
        left.accumulate = o.accumulate;
        left.row_count = o.row_count;
        left.columns_ended = o.columns_ended;
        left.closed = o.closed;
        left.placed = o.placed;
        left.ref_given = o.ref_given;
        o = std::move(left);
    }
    placements_.erase(placements_.begin(), placements_.begin() + static_cast<std::ptrdiff_t>(count));
}

int Store::open_group(Group g) {
    g.depth = static_cast<int>(stack_.size());
    groups_.push_back(std::move(g));
    int index = static_cast<int>(groups_.size()) - 1;
    stack_.push_back(index);
    return index;
}

bool Store::close_group(int index) {
    auto it = std::find(stack_.begin(), stack_.end(), index);
    if (it == stack_.end()) return false;
    stack_.erase(it, stack_.end());
    return true;
}

void Store::begin_by_group(std::string heading) { sections_.push_back({true, std::move(heading)}); }

void Store::end_by_groups() {
    if (sections_.back().by_group) sections_.push_back({});
}

}  // namespace host::out
