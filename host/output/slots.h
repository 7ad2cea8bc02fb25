// The numbered elements of the step's store (objects, groups, BY sections): found by
// their number until erased, their memory given back as they go. Used by the thread
// that builds the store (the output's thread; see step.h).
#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace host::out {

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

}  // namespace host::out
