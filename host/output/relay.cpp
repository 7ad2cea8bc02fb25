// The relay: the records of the step's own thread carried in chunks to the output's
// own thread, which replays them while the module goes on; without workers each
// record is replayed at once on the step's thread.
#include "host/output/relay.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "host/output/replay.h"
#include "host/output/report.h"

namespace host::out {

namespace {

// True on the output's own thread.
thread_local bool t_output_thread = false;

// Carries the records of the step's own thread to where the store is built. A
// threaded step's records go in chunks to the output's own thread, which replays
// them while the module goes on (the objects built, the BY groups rendered and
// handed to the workers); the step's thread waits for it only at the step's end and
// where something reads the store. Otherwise each record is replayed at once.
//
// Accessed under m_: the queue, the spare chunks, the records given back and busy_;
// except the chunks being filled (filling_, inline_) and the thread, which are the
// step's own thread's, and a chunk taken from the queue, which is the output's own
// thread's until it is spare again.
class Relay {
public:
    void record(StepOutput& st, const RecHead& head, const ZDLVATTR* items, const void* bytes) {
        assert(st.on_step_thread());
        const size_t size = record_size(head);
        Chunk& c = room(st, size);
        char* at = c.bytes.get() + c.used;
        // a threaded step's records are read next by another core: they are written
        // past this core's caches, which would otherwise fetch each line back first
        const bool stream = st.threaded;
        put(at, &head, sizeof head, stream);
        at += sizeof head;
        put(at, items, head.items * sizeof(ZDLVATTR), stream);
        at += items_size(head);
        put(at, bytes, head.bytes, stream);
        c.used += size;
        if (!st.threaded) {
            replay_chunk(c);
            c.used = 0;
        } else if (c.used >= kChunk) {
            flush();
        }
    }

    // Every record of st is replayed; the step's thread may read the store. What
    // the output's thread owns while records are in flight (the store, spent(), the
    // printer's batch being filled, run()) is the step's thread's from here until
    // its next record goes: that is safe only because this waits for the output's
    // own thread to be idle first.
    void drain(StepOutput& st) {
        assert(st.on_step_thread());
        if (st.threaded) {
            flush();
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [this] { return queue_.empty() && !busy_; });
            take_returned(st, g);
            g.unlock();
            assert(may_build());
            apply_all_deferred(st);
        }
        report_printed_failures();
    }

    // No record of the step's thread waits to be replayed (on the step's thread).
    bool idle() {
        if (filling_ && filling_->used > 0) return false;
        std::lock_guard<std::mutex> g(m_);
        return queue_.empty() && !busy_;
    }

    // Records of host objects no call can reach any more, from a replay: given back
    // to the step's pool on its own thread.
    void give_back(StepOutput& st, std::vector<HostObject*>& records) {
        if (records.empty()) return;
        if (!t_output_thread) {
            assert(st.on_step_thread());
            for (HostObject* o : records) st.objects.give_back(o);
        } else {
            std::lock_guard<std::mutex> g(m_);
            returned_.insert(returned_.end(), records.begin(), records.end());
        }
        records.clear();
    }

private:
    static constexpr size_t kChunk = 1 << 16, kMostQueued = 4;
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0, used = 0;
        StepOutput* st = nullptr;
    };

    // Copies n bytes to the 16-byte aligned to, and zeros after them to the next 16.
    static void put(char* to, const void* from, size_t n, bool stream) {
        const auto* p = static_cast<const char*>(from);
        const size_t whole = n & ~size_t{15};
#if defined(__SSE2__) && defined(__x86_64__)
        if (stream) {
            for (size_t k = 0; k < whole; k += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(to + k),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
            if (n - whole == 8) {
                // the last item's last 8 bytes (an item list takes 24 bytes an item)
                _mm_stream_si128(reinterpret_cast<__m128i*>(to + whole),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + whole)));
            } else if (whole < n) {
                alignas(16) char last[16] = {};
                std::memcpy(last, p + whole, n - whole);
                _mm_stream_si128(reinterpret_cast<__m128i*>(to + whole),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(last)));
            }
            return;
        }
#endif
        (void)stream;
        if (n > 0) std::memcpy(to, p, n);
        if (whole < n) std::memset(to + n, 0, 16 - (n - whole));
    }

    static void replay_chunk(const Chunk& c) {
        assert(may_build());
        for (size_t at = 0; at < c.used;) {
            RecHead h;
            std::memcpy(&h, c.bytes.get() + at, sizeof h);
            replay_record(*c.st, c.bytes.get() + at);
            at += record_size(h);
        }
    }

    // The chunk a record of size bytes goes to, with room for it.
    Chunk& room(StepOutput& st, size_t size) {
        std::unique_ptr<Chunk>& c = st.threaded ? filling_ : inline_;
        if (c && c->used > 0 && c->used + size > c->capacity) flush();
        if (!c) {
            std::lock_guard<std::mutex> g(m_);
            if (!spare_.empty()) {
                c = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!c) c = std::make_unique<Chunk>();
        if (c->capacity < size) {
            c->capacity = std::max(size, kChunk);
            c->bytes = std::make_unique_for_overwrite<char[]>(c->capacity);
        }
        c->st = &st;
        return *c;
    }

    // The chunk being filled goes to the output's thread (started at the first).
    void flush() {
        if (!filling_ || filling_->used == 0) return;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        StepOutput& st = *filling_->st;
#if defined(__SSE2__) && defined(__x86_64__)
        _mm_sfence();  // the streamed records are in memory before the chunk is handed over
#endif
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return queue_.size() < kMostQueued; });
        queue_.push_back(std::move(filling_));
        cv_.notify_all();
        take_returned(st, g);
    }

    void take_returned(StepOutput& st, std::unique_lock<std::mutex>& g) {
        if (returned_.empty()) return;
        std::vector<HostObject*> records;
        records.swap(returned_);
        g.unlock();
        for (HostObject* o : records) st.objects.give_back(o);
        g.lock();
    }

    void run() {
        t_output_thread = true;
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [this] { return !queue_.empty(); });
            std::unique_ptr<Chunk> c = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            g.unlock();
            replay_chunk(*c);
            c->used = 0;
            c->st = nullptr;
            g.lock();
            busy_ = false;
            spare_.push_back(std::move(c));
            cv_.notify_all();
        }
    }

    std::unique_ptr<Chunk> filling_, inline_;  // the step's thread's own
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Chunk>> queue_;
    std::vector<std::unique_ptr<Chunk>> spare_;
    std::vector<HostObject*> returned_;
    bool busy_ = false;
    std::thread thread_;
};

// Never destroyed: its thread waits for records to the process's end.
Relay& relay() {
    static Relay* r = new Relay;
    return *r;
}

}  // namespace

bool on_output_thread() { return t_output_thread; }

bool may_build() { return t_output_thread || relay().idle(); }

void record(StepOutput& st, Rec what, int index, uint8_t flag, int64_t count, const void* items, const void* bytes,
            size_t size) {
    RecHead h;
    h.what = what;
    h.flag = flag;
    h.index = index;
    h.items = count > 0 ? static_cast<uint32_t>(count) : 0;
    h.bytes = static_cast<uint32_t>(size);
    relay().record(st, h, static_cast<const ZDLVATTR*>(items), bytes);
}

void drain_output(StepOutput& st) { relay().drain(st); }

// From here on the step's store is built on its own thread, as each call comes:
// for objects whose rendering reads the store (graphs run the host's computations)
// and for a caller that reads the store as the step goes.
void build_here(StepOutput& st) {
    if (!st.threaded) return;
    relay().drain(st);
    st.threaded = false;
}

void give_back_records(StepOutput& st, std::vector<HostObject*>& records) { relay().give_back(st, records); }

}  // namespace host::out
