// Ordered batches on the worker pool. The owner's thread makes batches one after
// the other and hands each over; exactly one thread works on each (a worker, or the
// owner itself when it would otherwise wait), and the batches are then taken in the
// order they were made: written by the one thread that finds no other writing, or
// taken from the front by the owner. The owner's thread is the one that constructs
// the batches and calls every member but the ones the workers call through the
// tasks it hands over.
//
// Accessed under mutex_: the order, each entry's state and the writing flag; except
// an entry's batch, which belongs to the thread that took it (its worker until it
// is done, then whoever holds the entry), and the work and write functions, set once
// before the first batch.
#pragma once

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "host/threads/workers.h"

namespace host::threads {

template <typename Batch>
class OrderedBatches {
public:
    using Lock = std::unique_lock<std::mutex>;
    using Work = std::function<void(Batch&)>;

    // work: what is done to a batch, once, by the thread that takes it up. write,
    // when given: what is then done to the batches that are worked on, in their
    // order, by the one thread that finds no other writing; owner_writes: the owner
    // writes too once its own work on a batch is done (else it leaves that to the
    // workers unless it would wait for them).
    explicit OrderedBatches(Work work, Work write = nullptr, bool owner_writes = true)
        : work_(std::move(work)), write_(std::move(write)), owner_writes_(owner_writes) {}
    // Batches no thread has started are dropped; those being worked on or written
    // are waited for (their tasks read this).
    ~OrderedBatches() {
        Lock g(mutex_);
        drop_all(g);
        cv_.wait(g, [this] { return pending_ == 0 && !writing_; });
    }
    OrderedBatches(const OrderedBatches&) = delete;
    OrderedBatches& operator=(const OrderedBatches&) = delete;

    Lock lock() { return Lock(mutex_); }

    // Hands b over to a worker, as the newest batch. With `most` batches already in
    // the order, first makes room: works on one here that no worker has started, or
    // writes those that are ready, or waits. workers() must be above 0.
    void hand_over(Batch b, size_t most = static_cast<size_t>(-1)) {
        auto e = std::make_shared<Entry>(std::move(b));
        {
            Lock g(mutex_);
            while (order_.size() >= most)
                if (!work_one_here(g) && !write_here(g))
                    cv_.wait(g, [&] { return order_.size() < most || writable(); });
            order_.push_back(e);
            ++pending_;
        }
        run_on_worker([this, e] {
            // taken by the owner, or dropped: this is not read
            if (!e->claim()) return;
            work_(e->batch);
            done(*e, true);
        });
    }

    // Every batch handed over is written (with a write function) or taken; the
    // owner works on those no worker has started meanwhile.
    void wait_all() {
        Lock g(mutex_);
        auto idle = [this] { return (write_ ? order_.empty() : pending_ == 0) && !writing_; };
        while (!idle())
            if (!work_one_here(g) && !write_here(g)) cv_.wait(g, [&] { return idle() || writable(); });
    }

    // The oldest batch is worked on; with `help`, the owner works on those no worker
    // has started meanwhile (the oldest first), else it leaves them all to the
    // workers. Only without a write function; false when there is no batch.
    bool wait_front(Lock& g, bool help = true) {
        assert(ours(g) && !write_);
        while (!order_.empty() && order_.front()->state.load() != kDone)
            if (!help || !work_one_here(g)) cv_.wait(g, [this] { return order_.front()->state.load() == kDone; });
        return !order_.empty();
    }

    // Takes the oldest batch out of the order into `out`: true when it was worked
    // on (a worker at it is waited for), false when no thread had started it, which
    // is then left undone to the caller. Only without a write function.
    bool pop_front(Lock& g, Batch& out) {
        assert(ours(g) && !write_ && !order_.empty());
        std::shared_ptr<Entry> e = std::move(order_.front());
        order_.pop_front();
        if (e->claim()) {
            --pending_;
            out = std::move(e->batch);
            return false;
        }
        cv_.wait(g, [&] { return e->state.load() == kDone; });
        out = std::move(e->batch);
        return true;
    }

    // Batches no longer wanted: one that no thread has started is never worked on;
    // one being worked on is finished and thrown away.
    void drop_front([[maybe_unused]] Lock& g) {
        assert(ours(g));
        drop(*order_.front());
        order_.pop_front();
    }
    void drop_back([[maybe_unused]] Lock& g) {
        assert(ours(g));
        drop(*order_.back());
        order_.pop_back();
    }
    void drop_all([[maybe_unused]] Lock& g) {
        assert(ours(g));
        for (const std::shared_ptr<Entry>& e : order_) drop(*e);
        order_.clear();
    }

    // The batches in the order, and the oldest and newest (read only: their
    // workers may be at them).
    size_t size([[maybe_unused]] const Lock& g) const {
        assert(ours(g));
        return order_.size();
    }
    bool empty([[maybe_unused]] const Lock& g) const {
        assert(ours(g));
        return order_.empty();
    }
    const Batch& front([[maybe_unused]] const Lock& g) const {
        assert(ours(g));
        return order_.front()->batch;
    }
    const Batch& back([[maybe_unused]] const Lock& g) const {
        assert(ours(g));
        return order_.back()->batch;
    }

private:
    // g holds this instance's lock (and not another's)
    bool ours(const Lock& g) const { return g.owns_lock() && g.mutex() == &mutex_; }

    enum : int { kWaiting, kTaken, kDone, kDropped };
    struct Entry {
        explicit Entry(Batch b) : batch(std::move(b)) {}
        Batch batch;
        std::atomic<int> state{kWaiting};
        // true for the one thread that takes the entry up
        bool claim(int to = kTaken) {
            int waiting = kWaiting;
            return state.compare_exchange_strong(waiting, to);
        }
    };

    void drop(Entry& e) {
        if (e.claim(kDropped)) --pending_;
    }

    // Works here on the oldest batch no thread has started; false when there is
    // none. Called with the lock held through g, released meanwhile.
    bool work_one_here(Lock& g) {
        std::shared_ptr<Entry> mine;
        for (const std::shared_ptr<Entry>& e : order_)
            if (e->state.load() == kWaiting && e->claim()) {
                mine = e;
                break;
            }
        if (!mine) return false;
        g.unlock();
        work_(mine->batch);
        done(*mine, false);
        g.lock();
        return true;
    }

    // e is worked on: with a write function, it and every batch after it that is
    // worked on too are written, by the thread that finds no other writing.
    void done(Entry& e, bool worker) {
        Lock g(mutex_);
        e.state = kDone;
        --pending_;
        if (worker || owner_writes_) write_here(g);
        // told under the lock: once it is released the owner may go
        cv_.notify_all();
    }

    bool writable() const { return write_ && !writing_ && !order_.empty() && order_.front()->state.load() == kDone; }

    // Writes the batches at the front that are worked on, when nobody is writing;
    // false when it does not. Called with the lock held through g.
    bool write_here(Lock& g) {
        if (!writable()) return false;
        writing_ = true;
        while (!order_.empty() && order_.front()->state.load() == kDone) {
            std::shared_ptr<Entry> e = std::move(order_.front());
            order_.pop_front();
            g.unlock();
            cv_.notify_all();
            write_(e->batch);
            g.lock();
        }
        writing_ = false;
        cv_.notify_all();
        return true;
    }

    const Work work_, write_;
    const bool owner_writes_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Entry>> order_;  // in the order handed over
    size_t pending_ = 0;                        // handed over, neither done nor dropped
    bool writing_ = false;
};

}  // namespace host::threads
