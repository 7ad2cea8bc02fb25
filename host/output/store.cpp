#include "host/output/store.h"

#include <algorithm>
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
    return &objects_[ref - 1];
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

void Store::forget_rendered(size_t count, bool keep_referenced) {
    count = std::min(count, placements_.size());
    for (size_t k = 0; k < count; ++k) {
        Object& o = objects_[static_cast<size_t>(placements_[k].object)];
        if (keep_referenced && o.ref_given) {
            // kept for the step: without the room reserved for more
            o.columns.shrink_to_fit();
            o.rows.shrink_to_fit();
            o.entries.shrink_to_fit();
            continue;
        }
        Object left;
        left.kind = o.kind;
        left.hidden = o.hidden;
        left.accumulate = o.accumulate;
        left.row_count = o.row_count;
        left.columns_ended = o.columns_ended;
        left.closed = o.closed;
        left.placed = o.placed;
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

void Store::begin_by_group(std::string heading) {
    sections_.push_back({true, std::move(heading)});
}

void Store::end_by_groups() {
    if (sections_.back().by_group) sections_.push_back({});
}

}  // namespace host::out
