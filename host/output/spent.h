// What rendered objects leave behind (the store's objects and their parts), kept to
// build the next ones from: filled by the thread that renders a batch, taken from by
// the output's thread as it builds the store.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "host/output/objects.h"

namespace host::out {

// What rendered objects leave behind, kept for the next ones: their strings and
// vectors keep their room, so that a step that makes millions of entries, cells and
// names takes no memory for them from the allocator once its first batches are
// rendered. Each batch of printed objects keeps its own, filled by the thread that
// renders it; the output's thread takes from the one of the batch it reused last.
class Spent {
public:
    // Takes o to make a later object of (its parts go to the others' lists).
    void keep(std::unique_ptr<Object> o) {
        if (!o || objects_.size() >= kMostObjects) return;
        for (Entry& e : o->entries)
            if (entries_.size() < kMostParts) entries_.push_back(std::move(e));
        o->entries.clear();
        for (Column& c : o->columns) {
            keep(c.properties);
            if (columns_.size() < kMostParts) columns_.push_back(std::move(c));
        }
        o->columns.clear();
        keep(o->dynamics);
        keep(o->properties);
        o->refs.clear();
        // the calls and the rows of a long object are not kept: an object made of it
        // would hold their room whatever it holds, and every object kept would in
        // time hold the room of the longest one
        if (o->deferred.records.capacity() > kMostDeferredBytes) std::vector<char>().swap(o->deferred.records);
        if (o->rows.room_bytes() > kMostRowBytes)
            o->rows = Rows();
        else
            o->rows.clear();
        objects_.push_back(std::move(o));
    }
    // An empty object, entry, column or named value (its strings' room from earlier
    // ones). An object's kind is set by the caller; of the others only their lists
    // are empty: the caller sets every other field.
    std::unique_ptr<Object> object() {
        if (objects_.empty()) return std::make_unique<Object>();
        std::unique_ptr<Object> o = std::move(objects_.back());
        objects_.pop_back();
        o->name.clear();
        o->label.clear();
        o->label2.clear();
        o->templ.clear();
        o->hidden = o->accumulate = o->columns_ended = o->closed = o->placed = o->ref_given = false;
        o->row_count = -1;
        o->record = nullptr;
        Object::Deferred& d = o->deferred;
        d.records.clear();
        d.entries = d.columns = d.rows = 0;
        d.on = false;
        return o;
    }
    // A new last element of list, made of what an earlier one left: its strings are
    // assigned and its numbers set by the caller (a column's properties are empty).
    Entry& entry_of(std::vector<Entry>& list) { return next_of(entries_, list); }
    Column& column_of(std::vector<Column>& list) { return next_of(columns_, list); }
    Named& named_of(std::vector<Named>& list) { return next_of(named_, list); }

private:
    static constexpr size_t kMostObjects = 1 << 10, kMostParts = 1 << 13, kMostDeferredBytes = 1 << 14,
                            kMostRowBytes = 1 << 14;
    void keep(std::vector<Named>& list) {
        for (Named& n : list)
            if (named_.size() < kMostParts) named_.push_back(std::move(n));
        list.clear();
    }
    template <typename T>
    static T& next_of(std::vector<T>& from, std::vector<T>& list) {
        if (from.empty()) return list.emplace_back();
        list.push_back(std::move(from.back()));
        from.pop_back();
        return list.back();
    }
    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<Entry> entries_;
    std::vector<Column> columns_;
    std::vector<Named> named_;
};

// What the output's thread builds objects from.
Spent& spent();

}  // namespace host::out
