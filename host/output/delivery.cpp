// Output objects: five classes (output interface, manager, group, factoid, data
// object), each a class record with its method chains and get and destroy slots, as
// the module's dispatcher reads them. Items are read by tag in any order and their
// types checked; out items are written back into the caller's array.
#include "host/output/delivery.h"

#include <algorithm>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dlvobj.h"
#include "host/dataset/scratch.h"
#include "host/dataset/workers.h"
#include "host/host.h"
#include "host/log.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"
#include "host/messages/issued.h"
#include "host/output/render.h"
#include "host/output/report.h"
#include "host/status.h"

namespace host::out {

namespace {

// ---------------------------------------------------------------------------
// Run-level output: the listing sink and the report

struct RunOutput {
    bool configured = false;
    PrintedFile listing{"", "", true};  // standard output when it has no path
    bool listing_started = false;       // a step has written to the listing
    PrintedFile report{html_prologue(), html_epilogue(), false};
    std::string encoding;
    bool keep_store = false;
    int steps_with_output = 0;
    bool finished = false;  // the run's end is written
};

RunOutput& run() {
    static RunOutput r;
    return r;
}

// A printed file that cannot be written is an error of the step. What the step's
// output finds wrong while it is built waits for the step's own thread, which owns
// the log and the step's state: it is logged at the next point where that thread
// waits for the output to be built (the step's end at the latest), on every thread
// count the same.
struct PrintedFailures {
    std::mutex m;
    std::vector<std::string> lines;
};
PrintedFailures& printed_failures() {
    static PrintedFailures* f = new PrintedFailures;  // the output's thread may outlive the statics
    return *f;
}

void printed_failure(const char* what, const std::string& err) {
    PrintedFailures& f = printed_failures();
    std::lock_guard<std::mutex> g(f.m);
    f.lines.push_back(std::string("ERROR: The ") + what + " cannot be written: " + err + ".");
}

// Logs the printed failures found so far; on the step's own thread.
void report_printed_failures() {
    std::vector<std::string> lines;
    {
        PrintedFailures& f = printed_failures();
        std::lock_guard<std::mutex> g(f.m);
        lines.swap(f.lines);
    }
    if (lines.empty()) return;
    for (const std::string& l : lines) log().line(l);
    if (Host* h = current_host(); h && h->step().running) h->step().error_detected = true;
}

// Where the step's part of a printed file goes; null when it cannot be written.
std::FILE* sink_of(PrintedFile& f, const char* what) {
    std::string err;
    std::FILE* sink = f.step_sink(err);
    if (!sink && !err.empty()) printed_failure(what, err);
    return sink;
}

void write_to(std::FILE* sink, const std::string& text) {
    if (sink) std::fwrite(text.data(), 1, text.size(), sink);
}

// What rendered objects leave behind, kept for the next ones: their strings and
// vectors keep their room, so that a step that makes millions of entries, cells and
// names takes no memory for them from the allocator once its first batches are
// rendered. Each batch of printed objects keeps its own, filled by the thread that
// renders it; the host's thread takes from the one of the batch it reused last.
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
        o->rows.clear();
        o->refs.clear();
        // the calls of a long object are not kept
        if (o->deferred.records.capacity() > kMostDeferredBytes) std::vector<char>().swap(o->deferred.records);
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
    static constexpr size_t kMostObjects = 1 << 10, kMostParts = 1 << 13, kMostDeferredBytes = 1 << 14;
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

// What the host's thread builds objects from.
Spent& spent() {
    static Spent s;
    return s;
}

struct StepOutput;
// An object's deferred calls applied to it, its parts taken from `parts`; st is null
// away from the step's store (a worker rendering a batch).
void apply_deferred(Object& o, Spent& parts, StepOutput* st);

// The step's printed text, rendered and written behind the step. What each BY group
// placed is taken from the store with the headings around it; the pieces are
// gathered into batches, a worker renders the objects of a batch into its headings
// while the host's thread goes on with the next BY groups, and the batches are
// written to the listing and the report strictly in order, by the one thread that
// finds no other writing. Objects that read the store (graphs) are rendered on the
// host's thread as they come; a long one (a graph across every BY group) goes to
// the batch's scratch file as it is drawn, and from there to the file when the
// batch is written. Without workers (THREADS=1) a batch is rendered and written at
// once.
class Printer {
public:
    // An object's text in a batch: rendered by the batch (object) or already
    // (text), at byte `at` of the headings.
    struct Body {
        size_t at = 0;
        int object = -1;
        int text = -1;
    };
    // Bytes of the batch's scratch file: the start of a text, or where they go in the
    // rendered text (before its byte `at`).
    struct Spooled {
        size_t at = 0;
        int64_t offset = 0, size = 0;
    };
    struct Batch {
        std::vector<std::unique_ptr<Object>> objects;
        std::vector<std::string> texts;  // bodies rendered on the host's thread
        std::vector<Spooled> spooled;    // of each text, its first bytes when they went to the scratch file
        std::unique_ptr<ds::ScratchFile> scratch;
        std::string listing_heads, html_heads;
        std::vector<Body> listing_bodies, html_bodies;
        std::string listing, html;  // the whole text once rendered, but for the scratch file's bytes
        std::vector<Spooled> listing_spliced, html_spliced;  // and where those go
        std::FILE* listing_file = nullptr;
        std::FILE* report_file = nullptr;
        bool graphics = false;
        std::string encoding;
        Spent spent;        // what its objects leave once rendered
        size_t weight = 0;  // about the cells and lines its objects hold
        bool rendered = false;
        std::shared_ptr<std::atomic<bool>> taken;
    };

    // The batch being filled.
    Batch& filling() {
        if (!filling_) {
            {
                std::lock_guard<std::mutex> g(m_);
                if (!spare_.empty()) {
                    filling_ = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            if (filling_)
                empty(*filling_);
            else
                filling_ = std::make_unique<Batch>();
        }
        return *filling_;
    }
    // The batch being filled is complete enough to go.
    bool full() const { return filling_ && filling_->weight >= kBatchWeight; }
    // The batch being filled goes to a worker (or is rendered and written here).
    void hand_over(std::FILE* listing, std::FILE* report) {
        std::unique_ptr<Batch> b = std::move(filling_);
        if (!b) return;
        b->listing_file = listing;
        b->report_file = report;
        if (workers_ == 0) {
            render(*b);
            write(*b);
            recycle(std::move(b));
            return;
        }
        Batch* raw = b.get();
        auto taken = std::make_shared<std::atomic<bool>>(false);
        raw->taken = taken;
        {
            std::unique_lock<std::mutex> g(m_);
            // no room: rather than wait for the workers, render one they have not
            // started (with few cores the workers are the ones behind)
            while (in_flight_.size() >= kMostInFlight)
                if (!render_one_here(g)) cv_.wait(g, [this] { return in_flight_.size() < kMostInFlight; });
            in_flight_.push_back(std::move(b));
        }
        ds::run_on_worker([this, raw, taken] {
            if (taken->exchange(true)) return;  // rendered by the host's thread
            render(*raw);
            rendered(raw);
        });
    }
    // Renders an object's text into a new text of the batch being filled, on the
    // host's thread. A text that passes the limit goes to the batch's scratch file as
    // it is made; false when that cannot be written.
    bool render_text(RenderContext ctx, void (*render_object)(const RenderContext&, const Object&, std::string&),
                     const Object& o) {
        Batch& b = filling();
        b.texts.emplace_back();
        b.spooled.emplace_back();
        const size_t t = b.texts.size() - 1;
        bool ok = true;
        const std::function<void(std::string&)> drain = [&](std::string& out) {
            Spooled& sp = b.spooled[t];
            if (sp.size == 0 && out.size() < kept_memory_limit()) return;
            if (!b.scratch) b.scratch = std::make_unique<ds::ScratchFile>(0, std::string());
            if (sp.size == 0) sp.offset = b.scratch->size();
            ok = ok && b.scratch->position(sp.offset + sp.size) == 0 &&
                 b.scratch->write(out.data(), static_cast<int64_t>(out.size())) == 0;
            sp.size += static_cast<int64_t>(out.size());
            out.clear();
        };
        ctx.drain = &drain;
        render_object(ctx, o, b.texts[t]);
        b.weight += b.texts[t].size() / 16;
        return ok;
    }
    // The host's worker threads, told by the step's own thread when its output
    // starts (the output may be built on a thread of its own).
    void set_workers(int n) { workers_ = n; }
    // Bytes of the scratch files that could not be read back since the last call,
    // for the listing (0) or the report (1).
    bool take_lost(int which) { return lost_[which].exchange(false); }
    // Every batch handed over is written (errors show in the files' states).
    void wait() {
        std::unique_lock<std::mutex> g(m_);
        auto done = [this] { return in_flight_.empty() && !writing_; };
        while (!done())
            if (!render_one_here(g)) cv_.wait(g, done);
    }

private:
    static constexpr size_t kBatchWeight = 1 << 13, kMostInFlight = 6;

    static void assemble(const RenderContext& ctx, const Batch& b, const std::string& heads,
                         const std::vector<Body>& bodies,
                         void (*render_object)(const RenderContext&, const Object&, std::string&), std::string& out,
                         std::vector<Spooled>& spliced) {
        out.clear();
        out.reserve(heads.size() + b.weight * 24);
        spliced.clear();
        size_t from = 0;
        for (const Body& m : bodies) {
            out.append(heads, from, m.at - from);
            from = m.at;
            if (m.object >= 0) {
                render_object(ctx, *b.objects[static_cast<size_t>(m.object)], out);
                continue;
            }
            const Spooled& sp = b.spooled[static_cast<size_t>(m.text)];
            if (sp.size > 0) spliced.push_back({out.size(), sp.offset, sp.size});
            out += b.texts[static_cast<size_t>(m.text)];
        }
        out.append(heads, from);
    }
    static void render(Batch& b) {
        // the objects' lines and rows are built here, by the thread that renders them
        for (const std::unique_ptr<Object>& o : b.objects)
            if (o) apply_deferred(*o, b.spent, nullptr);
        // the numbers the listing and the report share are formatted once
        RenderPass pass;
        RenderContext ctx;
        ctx.graphics = b.graphics;
        ctx.encoding = b.encoding;
        if (b.listing_file)
            assemble(ctx, b, b.listing_heads, b.listing_bodies, &render_listing_object, b.listing, b.listing_spliced);
        if (b.report_file) assemble(ctx, b, b.html_heads, b.html_bodies, &render_html_object, b.html, b.html_spliced);
        for (std::unique_ptr<Object>& o : b.objects) b.spent.keep(std::move(o));
        b.objects.clear();
    }
    void write(Batch& b) {
        if (!write_spliced(b, b.listing_file, b.listing, b.listing_spliced)) lost_[0] = true;
        if (!write_spliced(b, b.report_file, b.html, b.html_spliced)) lost_[1] = true;
    }
    // The text with the scratch file's bytes in their places; false when they could
    // not be read back.
    static bool write_spliced(Batch& b, std::FILE* sink, const std::string& text, const std::vector<Spooled>& spliced) {
        if (!sink) return true;
        bool ok = true;
        size_t from = 0;
        std::vector<char> chunk;
        for (const Spooled& sp : spliced) {
            std::fwrite(text.data() + from, 1, sp.at - from, sink);
            from = sp.at;
            chunk.resize(static_cast<size_t>(std::min<int64_t>(sp.size, 1 << 20)));
            ok = ok && b.scratch && b.scratch->position(sp.offset) == 0;
            for (int64_t left = sp.size; ok && left > 0;) {
                const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
                ok = b.scratch->read(chunk.data(), n) == 0;
                if (ok) std::fwrite(chunk.data(), 1, static_cast<size_t>(n), sink);
                left -= n;
            }
        }
        std::fwrite(text.data() + from, 1, text.size() - from, sink);
        return ok;
    }
    // A batch written is kept for the next one, emptied on the host's thread: its
    // objects' parts serve the next objects (memory freed by a thread other than the
    // one building objects would contend for the allocator's lock, which every
    // thread shares).
    void recycle(std::unique_ptr<Batch> b) {
        std::lock_guard<std::mutex> g(m_);
        spare_.push_back(std::move(b));
    }
    static void empty(Batch& b) {
        std::swap(spent(), b.spent);
        b.objects.clear();
        b.texts.clear();
        b.spooled.clear();
        b.scratch.reset();
        b.listing_spliced.clear();
        b.html_spliced.clear();
        b.listing_heads.clear();
        b.html_heads.clear();
        b.listing_bodies.clear();
        b.html_bodies.clear();
        b.listing.clear();
        b.html.clear();
        b.weight = 0;
        b.rendered = false;
        b.taken.reset();
    }
    // Renders here a batch no worker has taken up; false when there is none.
    bool render_one_here(std::unique_lock<std::mutex>& g) {
        Batch* mine = nullptr;
        for (const std::unique_ptr<Batch>& b : in_flight_)
            if (!b->rendered && !b->taken->exchange(true)) {
                mine = b.get();
                break;
            }
        if (!mine) return false;
        g.unlock();
        render(*mine);
        rendered(mine);
        g.lock();
        return true;
    }
    // A batch is rendered: it and every rendered one after it are written, by the
    // one thread that finds no other writing.
    void rendered(Batch* done) {
        std::unique_lock<std::mutex> g(m_);
        done->rendered = true;
        if (writing_) return;
        writing_ = true;
        while (!in_flight_.empty() && in_flight_.front()->rendered) {
            std::unique_ptr<Batch> b = std::move(in_flight_.front());
            in_flight_.pop_front();
            g.unlock();
            cv_.notify_all();
            write(*b);
            recycle(std::move(b));
            g.lock();
        }
        writing_ = false;
        // told under the lock: once it is released the step may end
        cv_.notify_all();
    }

    int workers_ = 0;
    std::unique_ptr<Batch> filling_;  // the host's thread's own
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Batch>> in_flight_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool writing_ = false;
    std::atomic<bool> lost_[2] = {false, false};
};

// Never destroyed: a worker may still be writing when the program's statics go.
Printer& printer() {
    static Printer* p = new Printer;
    return *p;
}

// The step's part of a printed file is complete.
void end_printed(PrintedFile& f, const char* what) {
    printer().wait();
    // both taken, so that neither is left over for the next step
    const bool spool_lost = printer().take_lost(&f == &run().report ? 1 : 0);
    const bool rows_lost = take_kept_rows_lost();
    if (spool_lost || rows_lost) printed_failure(what, "cannot read a scratch file");
    std::string err;
    if (!f.end_step(err)) printed_failure(what, err);
}

// ---------------------------------------------------------------------------
// Host objects

enum class ObjKind { Interface, Manager, Group, Factoid, Data };

struct HostObject {
    const ZDLVCLASS* cls = nullptr;  // first word: the class record
    ObjKind kind = ObjKind::Interface;
    int index = 0;      // group or store object index
    bool live = false;  // the module may address it
    // what the step's own thread knows of the object, to answer the module's calls
    // while the store is built behind them
    bool closed = false;         // factoid, data object: it takes no more lines or rows
    bool placed = false;         // published or closed (factoid)
    bool columns_ended = false;  // data object
    uint8_t templ = 0;           // factoid: its template's kTemplate bits
    int shape = -1;              // data object: its columns' shapes in StepOutput::shapes
};
static_assert(std::is_standard_layout_v<HostObject>);

// A text item: its bytes sit in the step's text store.
struct TextItem {
    const char* data = "";
    size_t size = 0;
};

// Records handed to the module, kept in blocks that never move (their addresses
// stay valid to the step's end); holds() tells whether an address is one of them. A
// record given back (its object forgotten) is handed out again.
template <typename T>
class Pool {
public:
    static constexpr size_t kBlock = 4096;
    T* add(const T& value) {
        if (!free_.empty()) {
            T* p = free_.back();
            free_.pop_back();
            *p = value;
            return p;
        }
        if (used_ == kBlock) {
            if (!blocks_.empty()) full_.insert(std::lower_bound(full_.begin(), full_.end(), last_), last_);
            blocks_.push_back(std::make_unique<T[]>(kBlock));
            used_ = 0;
            last_ = reinterpret_cast<uintptr_t>(blocks_.back().get());
        }
        T* p = &blocks_.back()[used_++];
        *p = value;
        return p;
    }
    bool holds(const void* p) const {
        const auto a = reinterpret_cast<uintptr_t>(p);
        if (blocks_.empty()) return false;
        // the block being filled, then the full ones by their addresses
        if (a >= last_ && a < last_ + kBlock * sizeof(T))
            return (a - last_) % sizeof(T) == 0 && (a - last_) / sizeof(T) < used_;
        auto after = std::upper_bound(full_.begin(), full_.end(), a);
        if (after == full_.begin()) return false;
        const uintptr_t base = *(after - 1);
        return a < base + kBlock * sizeof(T) && (a - base) % sizeof(T) == 0;
    }

    void give_back(T* p) { free_.push_back(p); }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<T*> free_;
    std::vector<uintptr_t> full_;  // the full blocks' addresses, in order
    uintptr_t last_ = 0;           // the block being filled
    size_t used_ = kBlock;
};

// The bytes of the step's text items, in large chunks.
class TextBytes {
public:
    const char* copy(const char* text, size_t n) {
        if (n == 0) return "";
        if (n > capacity_ - used_) {
            capacity_ = std::max(n, kChunk);
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
            used_ = 0;
        }
        char* p = chunks_.back().get() + used_;
        std::memcpy(p, text, n);
        used_ += n;
        return p;
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = 0, capacity_ = 0;
};

class Relay;

// The shape of a data object's column as the module's thread reads its row buffer.
struct ColumnShape {
    int type = 0;
    int length = 0;
    const void* buffer = nullptr;
};

static_assert(alignof(TextItem) >= 4 && static_cast<int>(Kind::Graph) < 4);

// Of a template: found in the registry, and rendered by reading the store (a graph).
enum : uint8_t { kTemplateKnown = 1, kTemplateReadsStore = 2, kTemplateLooked = 4 };

// The output state of one step.
struct StepOutput {
    Store store;
    bool rows_unkept = false;  // a data object's rows could not go to a scratch file
    Pool<HostObject> objects;
    Pool<TextItem> texts;
    // text items and object records found among them lately (a step sends the same
    // ones again and again)
    std::array<const void*, 512> found_texts{};
    std::array<const void*, 256> found_records{};
    TextBytes text_bytes;
    std::unordered_map<uint64_t, void*> messages;  // texts of messages without arguments
    // the last short text sent from each of 256 places of the module's memory
    struct SharedText {
        const char* from = nullptr;
        TextItem* item = nullptr;
    };
    std::array<SharedText, 256> shared{};
    std::unordered_map<std::string_view, TextItem*> known_texts;  // short texts by their bytes (in text_bytes)
    HostObject* interface = nullptr;
    HostObject* manager = nullptr;
    std::vector<HostObject*> destroyed_groups;  // given back at the next forget
    std::vector<HostObject*> returning;         // the records given back there
    std::vector<void*> dropped;                 // the store's records of the objects forgotten there
    bool rendered = false;
    // rendering as the step goes: the step's output has begun, the two writers
    bool started = false;
    std::unique_ptr<ListingWriter> listing;
    std::unique_ptr<HtmlWriter> html;
    std::unique_ptr<RenderPass> pass;
    // reused from one BY group to the next: where the objects' texts go, the
    // objects' places in the batch and the objects taken from the store
    std::vector<BodyMark> listing_marks, html_marks;
    std::vector<int> slots;
    std::vector<std::unique_ptr<Object>> taken;
    int64_t calls = 0;  // delivery calls so far (DLVFAIL=)
    int64_t fail_from = -1, fail_count = 0;

    // The step's own thread answers each call from what it keeps here, and records
    // what the call does to the store; the records are replayed in order, on the
    // output's own thread when the host has workers (threaded), else at once.
    bool threaded = false;
    bool ended = false;                            // the manager is destroyed: no object takes a call any more
    int next_object = 0, next_group = 0;           // the store's next indexes
    uint64_t handles = 0;                          // publications so far
    std::vector<bool> released;                    // of each publication, by its handle - 1
    std::vector<std::vector<ColumnShape>> shapes;  // of the open data objects
    std::vector<int> free_shapes;
    std::unordered_map<uintptr_t, uint8_t> templates;  // kTemplate bits by text item and kind

    // True when p is one of the step's text items, or object records (both stay to
    // its end, a record given back handed out again).
    bool is_text(const void* p) { return found(texts, found_texts, p); }
    bool is_record(const void* p) { return found(objects, found_records, p); }
    template <typename T, size_t N>
    static bool found(const Pool<T>& pool, std::array<const void*, N>& seen, const void* p) {
        const void*& last = seen[(reinterpret_cast<uintptr_t>(p) >> 4) % N];
        if (last == p) return true;
        if (!pool.holds(p)) return false;
        last = p;
        return true;
    }
};

// (constant-initialized: read on every call without a guard)
std::unique_ptr<StepOutput> g_step_slot;
std::unique_ptr<StepOutput>& step_slot() { return g_step_slot; }

void render_step(StepOutput& st);
// Every call of the step so far has done what it asked to the store.
void drain_output(StepOutput& st);

StepOutput& step_output() {
    auto& slot = step_slot();
    if (!slot) {
        slot = std::make_unique<StepOutput>();
        // DLVFAIL=n[:count]: the n-th delivery call of the step and count-1 after it fail
        auto& settings = current().settings();
        auto it = settings.find("DLVFAIL");
        if (it != settings.end()) {
            long long n = 0, c = 1;
            if (std::sscanf(it->second.c_str(), "%lld:%lld", &n, &c) >= 1 && n > 0) {
                slot->fail_from = n;
                slot->fail_count = c > 0 ? c : 1;
            }
        }
        // the store is built behind the module's calls when the host has workers
        const int workers = ds::workers();
        printer().set_workers(workers);
        slot->threaded = workers > 0;
        current().at_step_end([] {
            auto& s = step_slot();
            if (s) {
                drain_output(*s);
                if (!s->rendered) render_step(*s);
                report_printed_failures();
            }
            s.reset();
        });
    }
    return *slot;
}

// Counts a delivery call; true when DLVFAIL= fails it.
bool injected_failure(StepOutput& st) {
    ++st.calls;
    return st.fail_from > 0 && st.calls >= st.fail_from && st.calls < st.fail_from + st.fail_count;
}

HostObject* make_object(StepOutput& st, const ZDLVCLASS* cls, ObjKind kind, int index) {
    return st.objects.add({cls, kind, index, true});
}

// ---------------------------------------------------------------------------
// Items

struct TagType {
    uint16_t tag;
    uint16_t types[4];
};
constexpr TagType kTagTypes[] = {
    {DLVATTR_HANDLE, {DLVTYPE_OBJECT}},
    {DLVATTR_COLUMN_TYPE, {DLVTYPE_INT}},
    {DLVATTR_NAME, {DLVTYPE_HSTRING}},
    {DLVATTR_CLASS, {DLVTYPE_CSTRING}},
    {DLVATTR_CREATED, {DLVTYPE_OBJECT}},
    {DLVATTR_KIND, {DLVTYPE_CSTRING}},
    {DLVATTR_TAG148, {DLVTYPE_INT}},
    {DLVATTR_LABEL2, {DLVTYPE_HSTRING}},
    {DLVATTR_DECIMALS, {DLVTYPE_INT}},
    {DLVATTR_WIDTH, {DLVTYPE_INT}},
    {DLVATTR_BUFFER, {DLVTYPE_BUFFER}},
    {DLVATTR_TAG286, {DLVTYPE_BOOL}},
    {DLVATTR_VALUE, {DLVTYPE_INT, DLVTYPE_COUNT, DLVTYPE_DOUBLE, DLVTYPE_HSTRING}},
    {DLVATTR_BY_NAME, {DLVTYPE_HSTRING}},
    {DLVATTR_LENGTH, {DLVTYPE_INT}},
    {DLVATTR_LABEL, {DLVTYPE_HSTRING}},
    {DLVATTR_PROPERTY, {DLVTYPE_HSTRING}},
    {DLVATTR_ROW_COUNT, {DLVTYPE_INT}},
    {DLVATTR_ACCUMULATE, {DLVTYPE_INT}},
    {DLVATTR_TAG337, {DLVTYPE_INT}},
    {DLVATTR_TEMPLATE, {DLVTYPE_HSTRING}},
    {DLVATTR_FORMAT, {DLVTYPE_HSTRING}},
    {DLVATTR_CATALOGUE, {DLVTYPE_INT}},
    {DLVATTR_TAG435, {DLVTYPE_BOOL}},
    {DLVATTR_TAG436, {DLVTYPE_BOOL}},
    {DLVATTR_TAG440, {DLVTYPE_INT}},
    {DLVATTR_DATA_OBJECT, {DLVTYPE_OBJECT}},
    {DLVATTR_TAG577, {DLVTYPE_HSTRING}},
    {DLVATTR_REF_OUT, {DLVTYPE_REF_OUT}},
    {DLVATTR_GRAPHICS, {DLVTYPE_BOOL}},
    {DLVATTR_TAG2558, {DLVTYPE_BOOL}},
    {DLVATTR_HIDDEN, {DLVTYPE_BOOL}},
    {DLVATTR_DATA_REFS, {DLVTYPE_REF_ARRAY}},
};

constexpr uint16_t kLargestTag = [] {
    uint16_t largest = 0;
    for (const TagType& x : kTagTypes) largest = std::max(largest, x.tag);
    return largest;
}();
static_assert(std::size(kTagTypes) <= 64, "a message's tags are a 64-bit set");

// Each tag's place in kTagTypes, -1 for a tag no message takes.
constexpr std::array<int8_t, kLargestTag + 1> kTagIndex = [] {
    std::array<int8_t, kLargestTag + 1> v{};
    v.fill(-1);
    for (size_t k = 0; k < std::size(kTagTypes); ++k) v[kTagTypes[k].tag] = static_cast<int8_t>(k);
    return v;
}();

// The tags a message takes, as a set of places in kTagTypes made when the program
// is compiled (a tag no message takes does not compile).
struct Allowed {
    uint64_t places = 0;
    consteval Allowed(std::initializer_list<uint16_t> tags) {
        for (uint16_t t : tags) {
            if (t > kLargestTag || kTagIndex[t] < 0) throw "a tag no message takes";
            places |= uint64_t{1} << kTagIndex[t];
        }
    }
};

// Each tag's types as a set of bits, one bit a type (by kTypeBit).
constexpr std::array<int8_t, 128> kTypeBit = [] {
    std::array<int8_t, 128> v{};
    v.fill(-1);
    int8_t next = 0;
    for (const TagType& x : kTagTypes)
        for (uint16_t ty : x.types)
            if (ty != 0 && v[ty] < 0) v[ty] = next++;
    return v;
}();
constexpr std::array<uint32_t, std::size(kTagTypes)> kTypeMask = [] {
    std::array<uint32_t, std::size(kTagTypes)> v{};
    for (size_t k = 0; k < std::size(kTagTypes); ++k)
        for (uint16_t ty : kTagTypes[k].types)
            if (ty != 0) v[k] |= uint32_t{1} << kTypeBit[ty];
    return v;
}();

// The tags a message needs, in the order they are looked for.
struct Needed {
    uint64_t places = 0;
    uint16_t tags[4] = {};
    size_t count = 0;
    consteval Needed(std::initializer_list<uint16_t> list) {
        if (list.size() > std::size(tags)) throw "at most four needed tags";
        for (uint16_t t : list) {
            if (t > kLargestTag || kTagIndex[t] < 0) throw "a tag no message takes";
            places |= uint64_t{1} << kTagIndex[t];
            tags[count++] = t;
        }
    }
};

// An item list a message's items passed with: the tag and type of each item and
// where each tag's first item is. The module sends the same list again and again
// with other values, which then need only the checks of their values.
struct Shape {
    static constexpr size_t kMostItems = 32;
    uint64_t places = 0;  // the tags of the message it belongs to (0: none)
    size_t count = 0;
    uint64_t seen = 0;
    uint32_t words[kMostItems] = {};  // tag | type << 16
    uint8_t at[std::size(kTagTypes)] = {};
};
// The shapes kept of the lists of a message's tags and an item count: a message
// sends lists of a few shapes (an entry of a number, of a text, of a count, ...).
struct ShapeSet {
    static constexpr size_t kWays = 4;
    Shape ways[kWays];
    size_t next = 0;  // the way the next new shape takes
};
ShapeSet& shapes_of(uint64_t places, size_t count) {
    static ShapeSet sets[64];
    return sets[((places ^ count) * 0x9E3779B97F4A7C15ull) >> 58];
}

// The items of one message, checked against the tags the message takes in one pass
// that also notes where each tag's first item is.
class Items {
public:
    Items(StepOutput& st, int64_t count, void* items, Allowed allowed) {
        auto* a = static_cast<ZDLVATTR*>(items);
        if (count > 0 && !a) {
            status_ = kStatusMissingItem;
            return;
        }
        const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
        ShapeSet& set = shapes_of(allowed.places, n);
        for (const Shape& shape : set.ways)
            if (shape.places == allowed.places && shape.count == n && same_shape(st, a, shape)) {
                items_ = a;
                count_ = n;
                seen_ = shape.seen;
                at_of_shape_ = shape.at;
                return;
            }
        uint64_t seen = 0;
        for (int64_t k = 0; k < count; ++k) {
            const ZDLVATTR* it = &a[k];
            const uint16_t tag = it->tag, ty = it->type;
            const int place = tag <= kLargestTag ? kTagIndex[tag] : -1;
            if (place < 0 || (allowed.places >> place & 1) == 0) {
                fail(kStatusUnknownTag, "item tag " + std::to_string(tag));
                return;
            }
            if (ty >= kTypeBit.size() || kTypeBit[ty] < 0 ||
                (kTypeMask[static_cast<size_t>(place)] >> kTypeBit[ty] & 1) == 0) {
                fail(kStatusWrongType, "item tag " + std::to_string(tag) + " of type " + std::to_string(ty));
                return;
            }
            if (ty == DLVTYPE_HSTRING && it->value.ptr && !st.is_text(it->value.ptr)) {
                fail(kStatusWrongType, "item tag " + std::to_string(tag) + " holds no text item");
                return;
            }
            const uint64_t bit = uint64_t{1} << place;
            if ((seen & bit) == 0) {
                seen |= bit;
                at_[place] = static_cast<uint32_t>(k);
            }
        }
        // every item passed: they are read in place
        items_ = a;
        count_ = count > 0 ? static_cast<size_t>(count) : 0;
        seen_ = seen;
        if (count_ <= Shape::kMostItems) {
            Shape& shape = set.ways[set.next];
            set.next = (set.next + 1) % ShapeSet::kWays;
            shape.places = allowed.places;
            shape.count = count_;
            shape.seen = seen_;
            for (size_t k = 0; k < count_; ++k) std::memcpy(&shape.words[k], &a[k], 4);
            for (uint64_t bits = seen_; bits != 0; bits &= bits - 1) {
                const int place = std::countr_zero(bits);
                shape.at[place] = static_cast<uint8_t>(at_[place]);
            }
        }
    }
    // Items checked when their call came, read again where the call is replayed.
    Items(const ZDLVATTR* items, uint32_t count) : items_(const_cast<ZDLVATTR*>(items)), count_(count) {
        for (uint32_t k = 0; k < count; ++k) {
            const uint16_t tag = items[k].tag;
            const uint64_t bit = uint64_t{1} << kTagIndex[tag];
            if ((seen_ & bit) == 0) {
                seen_ |= bit;
                at_[kTagIndex[tag]] = k;
            }
        }
    }
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    uint32_t status() const { return status_; }
    bool ok() const { return status_ == 0; }

    // The first item of a tag, null when there is none.
    ZDLVATTR* find(uint16_t tag) const {
        const int place = tag <= kLargestTag ? kTagIndex[tag] : -1;
        if (place < 0 || (seen_ >> place & 1) == 0) return nullptr;
        return &items_[at_of_shape_ ? at_of_shape_[place] : at_[place]];
    }
    bool require(Needed needed) {
        if ((seen_ & needed.places) == needed.places) return true;
        for (size_t k = 0; k < needed.count; ++k)
            if (const uint16_t t = needed.tags[k]; !find(t)) {
                fail(kStatusMissingItem, "item tag " + std::to_string(t) + " missing");
                return false;
            }
        return true;
    }
    std::string text(uint16_t tag) const { return std::string(view(tag)); }
    std::string_view view(uint16_t tag) const {
        ZDLVATTR* it = find(tag);
        return it ? view_of(it) : std::string_view();
    }
    bool has(uint16_t tag) const { return find(tag) != nullptr; }
    int32_t int_value(uint16_t tag, int32_t fallback) const {
        ZDLVATTR* it = find(tag);
        return it ? it->value.i32 : fallback;
    }
    bool bool_value(uint16_t tag) const {
        ZDLVATTR* it = find(tag);
        int32_t v = 0;
        if (it) std::memcpy(&v, it->value.bytes + 4, 4);
        return v != 0;
    }
    // Appends the PROPERTY/VALUE pairs in order; a pair whose name is empty is dropped.
    void pairs_into(std::vector<Named>& out, Spent& parts = spent()) const {
        for (size_t k = 0; k < count_; ++k) {
            if (items_[k].tag != DLVATTR_PROPERTY) continue;
            std::string_view name = view_of(&items_[k]);
            ZDLVATTR* v = nullptr;
            if (k + 1 < count_ && items_[k + 1].tag == DLVATTR_VALUE) v = &items_[++k];
            if (name.empty() || !v) continue;
            Named& n = parts.named_of(out);
            n.name.assign(name);
            set_value(n.value, v);
        }
    }
    static std::string_view cstring(const ZDLVATTR* it) {
        uint16_t n;
        const char* p;
        std::memcpy(&n, it->value.bytes + 2, 2);
        std::memcpy(&p, it->value.bytes + 8, 8);
        return p ? std::string_view(p, n) : std::string_view();
    }
    static std::string_view view_of(const ZDLVATTR* it) {
        if (it->type == DLVTYPE_CSTRING) return cstring(it);
        if (it->type != DLVTYPE_HSTRING || !it->value.ptr) return {};
        const auto* t = static_cast<const TextItem*>(it->value.ptr);
        return {t->data, t->size};
    }
    // The item's value into v (its text's room reused).
    static void set_value(Value& v, const ZDLVATTR* it) {
        v.i = 0;
        v.d = 0.0;
        v.text.clear();
        switch (it->type) {
            case DLVTYPE_INT:
                v.kind = Value::Int;
                v.i = it->value.i32;
                break;
            case DLVTYPE_COUNT:
                v.kind = Value::Count;
                v.i = it->value.i32;
                break;
            case DLVTYPE_DOUBLE:
                v.kind = Value::Double;
                v.d = it->value.f64;
                break;
            default:
                v.kind = Value::Text;
                v.text.assign(view_of(it));
        }
    }

private:
    // True when the items have the shape's tags and types and each text item is one
    // of the step's.
    static bool same_shape(StepOutput& st, const ZDLVATTR* a, const Shape& shape) {
        for (size_t k = 0; k < shape.count; ++k) {
            uint32_t word;
            std::memcpy(&word, &a[k], 4);
            if (word != shape.words[k]) return false;
            if (a[k].type == DLVTYPE_HSTRING && a[k].value.ptr && !st.is_text(a[k].value.ptr)) return false;
        }
        return true;
    }
    void fail(uint32_t status, const std::string& why) {
        status_ = status;
        why_ = why;
    }
    ZDLVATTR* items_ = nullptr;  // all of them once checked
    size_t count_ = 0;
    uint64_t seen_ = 0;                     // the places of the tags given
    uint32_t at_[std::size(kTagTypes)];     // of them, where each one's first item is
    const uint8_t* at_of_shape_ = nullptr;  // or there, for a list of a shape kept
    uint32_t status_ = 0;
    std::string why_;
};

int32_t as_status(uint32_t s) { return static_cast<int32_t>(s); }

// ---------------------------------------------------------------------------
// Class records

int32_t dispatch_interface(ZDLVOBJ* object, void* context, int32_t op, int64_t count, void* items);
int32_t dispatch_manager(ZDLVOBJ* object, void* context, int32_t op, int64_t count, void* items);
int32_t dispatch_group(ZDLVOBJ* object, void* context, int32_t op, int64_t count, void* items);
int32_t dispatch_factoid(ZDLVOBJ* object, void* context, int32_t op, int64_t count, void* items);
int32_t dispatch_data(ZDLVOBJ* object, void* context, int32_t op, int64_t count, void* items);

// The records of one class: an operation record per message (op code = number), the
// method links and 16 bucket heads.
struct ClassRecords {
    std::vector<ZDLVOPREC> ops;
    std::vector<ZDLVMETHOD> methods;
    const ZDLVMETHOD* buckets[16] = {};
    ZDLVOPREC get_op{}, destroy_op{};
    ZDLVCLASS cls{};

    ClassRecords(ZDLVFUNC fn, std::initializer_list<int32_t> numbers) {
        ops.reserve(numbers.size());
        methods.reserve(numbers.size());
        for (int32_t n : numbers) {
            ZDLVOPREC op{};
            op.function = fn;
            op.operation = n;
            ops.push_back(op);
        }
        size_t k = 0;
        for (int32_t n : numbers) {
            ZDLVMETHOD m{};
            m.op = &ops[k++];
            m.number = n;
            methods.push_back(m);
        }
        for (ZDLVMETHOD& m : methods) {
            const ZDLVMETHOD*& head = buckets[m.number & 15];
            m.next = head;
            head = &m;
        }
        get_op.function = fn;
        get_op.operation = DLVOP_GET;
        destroy_op.function = fn;
        destroy_op.operation = DLVOP_DESTROY;
        cls.buckets = buckets;
        cls.get_op = &get_op;
        cls.destroy_op = &destroy_op;
        cls.bucket_mask = 15;
    }
};

const ZDLVCLASS* interface_class() {
    static ClassRecords r(&dispatch_interface, {DLVMSG_CREATE});
    return &r.cls;
}
const ZDLVCLASS* manager_class() {
    static ClassRecords r(&dispatch_manager, {DLVMSG_CREATE, DLVMSG_OPEN_GROUP, DLVMSG_PUBLISH, DLVMSG_RELEASE,
                                              DLVMSG_SET_PROC_ATTRS, DLVMSG_RENDER_GRAPH});
    return &r.cls;
}
const ZDLVCLASS* group_class() {
    static ClassRecords r(&dispatch_group, {});
    return &r.cls;
}
const ZDLVCLASS* factoid_class() {
    static ClassRecords r(&dispatch_factoid, {DLVMSG_ADD_ENTRY, DLVMSG_ADD_PROPERTY, DLVMSG_CLOSE});
    return &r.cls;
}
const ZDLVCLASS* data_class() {
    static ClassRecords r(&dispatch_data, {DLVMSG_DEFINE_COLUMN, DLVMSG_END_COLUMNS, DLVMSG_ADD_ROW, DLVMSG_CLOSE});
    return &r.cls;
}

// The object of a call, when it is one of this step's live objects of that kind.
HostObject* live_object(StepOutput& st, ZDLVOBJ* object, ObjKind kind) {
    if (!object || !st.is_record(object)) return nullptr;
    auto* o = reinterpret_cast<HostObject*>(object);
    return o->live && o->kind == kind ? o : nullptr;
}

void write_created(ZDLVATTR* item, void* object) { std::memcpy(item->value.bytes, &object, 8); }
// Writes an object's reference where the item asks; false when it asks for none.
bool write_ref(ZDLVATTR* item, int index) {
    if (!item || !item->value.ptr) return false;  // 0: no reference wanted
    const uint64_t ref = Store::ref_of(index);
    std::memcpy(item->value.ptr, &ref, 8);
    return true;
}

// What a template is (kTemplate bits), for the text item of its path (null: none)
// and the kind of object it renders; looked up once a step for each text item.
uint8_t template_of(StepOutput& st, const ZDLVATTR* item, Kind kind) {
    const void* text = item ? item->value.ptr : nullptr;
    const uintptr_t key = reinterpret_cast<uintptr_t>(text) | static_cast<uintptr_t>(kind);  // items are aligned
    // paths sent in new text items again and again are not remembered without end
    if (st.templates.size() >= 4096 && st.templates.find(key) == st.templates.end()) st.templates.clear();
    uint8_t& bits = st.templates[key];
    if (bits & kTemplateLooked) return bits;
    std::string_view path;
    if (text) path = {static_cast<const TextItem*>(text)->data, static_cast<const TextItem*>(text)->size};
    const Template* t = find_template(path);
    bits = kTemplateLooked;
    if (t) bits |= kTemplateKnown;
    if ((t ? t->listing : generic_template(kind).listing) == &listing_graph) bits |= kTemplateReadsStore;
    return bits;
}
// 0 for a known template, or the "rendered generically" status.
int32_t template_status(uint8_t bits) { return bits & kTemplateKnown ? 0 : as_status(kStatusUnknownTemplate); }

// ---------------------------------------------------------------------------
// Records of the calls, replayed in order where the store is built

// A recorded call: its head, copies of its items, then its bytes (a row's cells, a
// graph's references, a heading, a record's address).
enum class Rec : uint8_t {
    Create,
    OpenGroup,
    Publish,
    Release,
    ProcAttrs,
    Graph,
    End,
    CloseGroup,
    Entry,
    Property,
    CloseFactoid,
    Column,
    EndColumns,
    Row,
    CloseData,
    ByGroup,
    ByGroupsEnd
};
struct RecHead {
    Rec what = Rec::End;
    uint8_t flag = 0;  // Create: a factoid; Publish, CloseFactoid: its reference went out
    uint16_t unused = 0;
    int32_t index = 0;   // the object's or group's index in the store
    uint32_t items = 0;  // item copies after the head
    uint32_t bytes = 0;  // bytes after them
};
static_assert(sizeof(RecHead) == 16);

constexpr size_t round16(size_t n) { return (n + 15) & ~size_t{15}; }
// The items of a record are the call's own, whole; the bytes follow them. Records
// take a multiple of 16 bytes: each lies 16-byte aligned in its chunk.
constexpr size_t items_size(const RecHead& h) { return round16(h.items * sizeof(ZDLVATTR)); }
constexpr size_t record_size(const RecHead& h) { return sizeof(RecHead) + items_size(h) + round16(h.bytes); }
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "a chunk's records lie 16-byte aligned");
const char* bytes_of(const char* record, const RecHead& h) { return record + sizeof(RecHead) + items_size(h); }

// A recorded call replayed where the store is built.
void replay_record(StepOutput& st, const char* record);
void apply_all_deferred(StepOutput& st);

// A record's items, copied; the replay reads no memory of the module's: the pointers
// of a C string, of a reference array and of a reference to write are zero.
const ZDLVATTR* unpacked_items(const char* record, const RecHead& h, std::vector<ZDLVATTR>& to) {
    const uint32_t n = h.items;
    if (to.size() < n) to.resize(std::max<size_t>(n, 64));
    if (n > 0) std::memcpy(to.data(), record + sizeof(RecHead), n * sizeof(ZDLVATTR));
    for (uint32_t k = 0; k < n; ++k) {
        ZDLVATTR& it = to[k];
        std::memset(it.value.bytes + 8, 0, 8);
        if (it.type == DLVTYPE_REF_OUT) it.value.ptr = nullptr;
    }
    return to.data();
}

// True on the output's own thread.
thread_local bool t_output_thread = false;

// Carries the records of the step's own thread to where the store is built. A
// threaded step's records go in chunks to the output's own thread, which replays
// them while the module goes on (the objects built, the BY groups rendered and
// handed to the workers); the step's thread waits for it only at the step's end and
// where something reads the store. Otherwise each record is replayed at once.
class Relay {
public:
    void record(StepOutput& st, const RecHead& head, const ZDLVATTR* items, const void* bytes) {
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

    // Every record of st is replayed; the step's thread may read the store.
    void drain(StepOutput& st) {
        if (st.threaded) {
            flush();
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [this] { return queue_.empty() && !busy_; });
            take_returned(st, g);
            g.unlock();
            apply_all_deferred(st);
        }
        report_printed_failures();
    }

    // Records of host objects no call can reach any more, from a replay: given back
    // to the step's pool on its own thread.
    void give_back(StepOutput& st, std::vector<HostObject*>& records) {
        if (records.empty()) return;
        if (!t_output_thread) {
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

void record(StepOutput& st, Rec what, int index, uint8_t flag = 0, int64_t count = 0, const void* items = nullptr,
            const void* bytes = nullptr, size_t size = 0) {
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

// ---------------------------------------------------------------------------
// The calls, answered on the step's own thread

// The common start of every dispatch: a live step, the DLVFAIL= count.
StepOutput* call_start(int32_t* status) {
    auto& slot = step_slot();
    if (!slot || slot->ended) {
        *status = as_status(kStatusWrongObject);
        return nullptr;
    }
    if (injected_failure(*slot)) {
        *status = as_status(kStatusInjected);
        return nullptr;
    }
    return slot.get();
}

int32_t dispatch_interface(ZDLVOBJ* object, void*, int32_t op, int64_t count, void* items) {
    int32_t status = 0;
    StepOutput* st = call_start(&status);
    if (!st) return status;
    if (!live_object(*st, object, ObjKind::Interface) || op != DLVMSG_CREATE) return as_status(kStatusWrongObject);
    Items it(*st, count, items, {DLVATTR_CLASS, DLVATTR_KIND, DLVATTR_CREATED, DLVATTR_CATALOGUE});
    if (!it.ok()) return as_status(it.status());
    if (!it.require({DLVATTR_CLASS, DLVATTR_KIND, DLVATTR_CREATED})) return as_status(it.status());
    if (Items::cstring(it.find(DLVATTR_KIND)) != "manager" || st->manager) return as_status(kStatusWrongObject);
    st->manager = make_object(*st, manager_class(), ObjKind::Manager, 0);
    write_created(it.find(DLVATTR_CREATED), st->manager);
    return 0;
}

int32_t manager_create(StepOutput& st, int64_t count, void* items) {
    Items it(st, count, items,
             {DLVATTR_CLASS, DLVATTR_KIND, DLVATTR_CREATED, DLVATTR_TAG148, DLVATTR_TEMPLATE, DLVATTR_NAME,
              DLVATTR_LABEL, DLVATTR_LABEL2, DLVATTR_ACCUMULATE, DLVATTR_ROW_COUNT});
    if (!it.ok() || !it.require({DLVATTR_CLASS, DLVATTR_KIND, DLVATTR_CREATED})) return as_status(it.status());
    const std::string_view kind = Items::cstring(it.find(DLVATTR_KIND));
    if (kind != "factoid" && kind != "data") return as_status(kStatusWrongObject);
    const bool factoid = kind == "factoid";
    const int index = st.next_object++;
    HostObject* h =
        make_object(st, factoid ? factoid_class() : data_class(), factoid ? ObjKind::Factoid : ObjKind::Data, index);
    if (factoid) {
        h->templ = template_of(st, it.find(DLVATTR_TEMPLATE), Kind::Factoid);
    } else {
        if (st.free_shapes.empty()) {
            h->shape = static_cast<int>(st.shapes.size());
            st.shapes.emplace_back();
        } else {
            h->shape = st.free_shapes.back();
            st.free_shapes.pop_back();
        }
        st.shapes[static_cast<size_t>(h->shape)].clear();
    }
    record(st, Rec::Create, index, factoid ? 1 : 0, count, items, &h, sizeof h);
    write_created(it.find(DLVATTR_CREATED), h);
    return 0;
}

int32_t manager_open_group(StepOutput& st, int64_t count, void* items) {
    Items it(st, count, items,
             {DLVATTR_CREATED, DLVATTR_NAME, DLVATTR_BY_NAME, DLVATTR_TAG286, DLVATTR_TAG436, DLVATTR_TAG435,
              DLVATTR_LABEL});
    if (!it.ok() || !it.require({DLVATTR_CREATED})) return as_status(it.status());
    const int index = st.next_group++;
    record(st, Rec::OpenGroup, index, 0, count, items);
    write_created(it.find(DLVATTR_CREATED), make_object(st, group_class(), ObjKind::Group, index));
    return 0;
}

int32_t manager_publish(StepOutput& st, int64_t count, void* items) {
    Items it(st, count, items,
             {DLVATTR_HANDLE, DLVATTR_DATA_OBJECT, DLVATTR_TEMPLATE, DLVATTR_HIDDEN, DLVATTR_PROPERTY, DLVATTR_VALUE,
              DLVATTR_REF_OUT});
    if (!it.ok() || !it.require({DLVATTR_HANDLE, DLVATTR_DATA_OBJECT, DLVATTR_TEMPLATE})) return as_status(it.status());
    auto* target = static_cast<ZDLVOBJ*>(it.find(DLVATTR_DATA_OBJECT)->value.ptr);
    HostObject* d = live_object(st, target, ObjKind::Data);
    // an object once rendered is placed: it is published once
    if (!d || d->placed) return as_status(kStatusWrongObject);
    const uint8_t templ = template_of(st, it.find(DLVATTR_TEMPLATE), Kind::Data);
    if (templ & kTemplateReadsStore) build_here(st);
    d->placed = true;
    const uint64_t handle = ++st.handles;
    st.released.push_back(false);
    std::memcpy(it.find(DLVATTR_HANDLE)->value.bytes, &handle, 8);
    const bool ref = write_ref(it.find(DLVATTR_REF_OUT), d->index);
    record(st, Rec::Publish, d->index, ref ? 1 : 0, count, items);
    return template_status(templ);
}

int32_t manager_render_graph(StepOutput& st, int64_t count, void* items) {
    Items it(st, count, items,
             {DLVATTR_NAME, DLVATTR_LABEL, DLVATTR_TEMPLATE, DLVATTR_DATA_REFS, DLVATTR_PROPERTY, DLVATTR_VALUE});
    if (!it.ok() || !it.require({DLVATTR_NAME, DLVATTR_TEMPLATE, DLVATTR_DATA_REFS})) return as_status(it.status());
    const ZDLVATTR* refs = it.find(DLVATTR_DATA_REFS);
    uint16_t n;
    const ZDLVREF* p;
    std::memcpy(&n, refs->value.bytes + 2, 2);
    std::memcpy(&p, refs->value.bytes + 8, 8);
    if (n > 0 && !p) return as_status(kStatusMissingItem);
    // a graph reads the store where it is rendered
    build_here(st);
    ZDLVREF kept[2] = {0, 0};
    const size_t taken = std::min<size_t>(n, 2);
    if (taken > 0) std::memcpy(kept, p, taken * sizeof(ZDLVREF));
    record(st, Rec::Graph, st.next_object++, 0, count, items, kept, taken * sizeof(ZDLVREF));
    return template_status(template_of(st, it.find(DLVATTR_TEMPLATE), Kind::Graph));
}

int32_t dispatch_manager(ZDLVOBJ* object, void*, int32_t op, int64_t count, void* items) {
    int32_t status = 0;
    StepOutput* st = call_start(&status);
    if (!st) return status;
    if (!live_object(*st, object, ObjKind::Manager)) return as_status(kStatusWrongObject);
    switch (op) {
        case DLVOP_GET: {
            Items it(*st, count, items, {DLVATTR_GRAPHICS});
            if (!it.ok()) return as_status(it.status());
            if (ZDLVATTR* g = it.find(DLVATTR_GRAPHICS)) {
                int32_t v = graphics_on() ? 1 : 0;
                std::memcpy(g->value.bytes + 4, &v, 4);
            }
            return 0;
        }
        case DLVOP_DESTROY:
            // the end of the step's output: it is rendered before the call returns
            st->ended = true;
            record(*st, Rec::End, 0);
            relay().drain(*st);
            return 0;
        case DLVMSG_CREATE:
            return manager_create(*st, count, items);
        case DLVMSG_OPEN_GROUP:
            return manager_open_group(*st, count, items);
        case DLVMSG_PUBLISH:
            return manager_publish(*st, count, items);
        case DLVMSG_RELEASE: {
            Items it(*st, count, items, {DLVATTR_HANDLE});
            if (!it.ok() || !it.require({DLVATTR_HANDLE})) return as_status(it.status());
            uint64_t h;
            std::memcpy(&h, it.find(DLVATTR_HANDLE)->value.bytes, 8);
            if (h == 0 || h > st->handles || st->released[h - 1]) return as_status(kStatusWrongObject);
            st->released[h - 1] = true;
            record(*st, Rec::Release, 0, 0, 0, nullptr, &h, sizeof h);
            return 0;
        }
        case DLVMSG_SET_PROC_ATTRS: {
            Items it(*st, count, items, {DLVATTR_TAG440, DLVATTR_TAG2558, DLVATTR_TAG148, DLVATTR_TAG577});
            if (!it.ok()) return as_status(it.status());
            record(*st, Rec::ProcAttrs, 0, 0, count, items);
            return 0;
        }
        case DLVMSG_RENDER_GRAPH:
            return manager_render_graph(*st, count, items);
        default:
            return as_status(kStatusWrongObject);
    }
}

int32_t dispatch_group(ZDLVOBJ* object, void*, int32_t op, int64_t, void*) {
    int32_t status = 0;
    StepOutput* st = call_start(&status);
    if (!st) return status;
    HostObject* g = live_object(*st, object, ObjKind::Group);
    if (!g || op != DLVOP_DESTROY) return as_status(kStatusWrongObject);
    g->live = false;
    record(*st, Rec::CloseGroup, g->index, 0, 0, nullptr, &g, sizeof g);
    return 0;
}

int32_t dispatch_factoid(ZDLVOBJ* object, void*, int32_t op, int64_t count, void* items) {
    int32_t status = 0;
    StepOutput* st = call_start(&status);
    if (!st) return status;
    HostObject* f = live_object(*st, object, ObjKind::Factoid);
    // a factoid forgotten once rendered was closed
    if (!f || f->closed) return as_status(kStatusWrongObject);
    switch (op) {
        case DLVMSG_ADD_ENTRY: {
            Items it(*st, count, items, {DLVATTR_LABEL, DLVATTR_VALUE, DLVATTR_WIDTH, DLVATTR_FORMAT});
            if (!it.ok() || !it.require({DLVATTR_VALUE})) return as_status(it.status());
            record(*st, Rec::Entry, f->index, 0, count, items);
            return 0;
        }
        case DLVMSG_ADD_PROPERTY: {
            Items it(*st, count, items, {DLVATTR_PROPERTY, DLVATTR_VALUE});
            if (!it.ok()) return as_status(it.status());
            record(*st, Rec::Property, f->index, 0, count, items);
            return 0;
        }
        case DLVMSG_CLOSE: {
            Items it(*st, count, items, {DLVATTR_REF_OUT});
            if (!it.ok()) return as_status(it.status());
            if (f->templ & kTemplateReadsStore) build_here(*st);
            f->closed = f->placed = true;
            const bool ref = write_ref(it.find(DLVATTR_REF_OUT), f->index);
            record(*st, Rec::CloseFactoid, f->index, ref ? 1 : 0);
            return template_status(f->templ);
        }
        default:
            return as_status(kStatusWrongObject);
    }
}

int32_t data_define_column(StepOutput& st, HostObject& d, int64_t count, void* items) {
    Items it(st, count, items,
             {DLVATTR_TEMPLATE, DLVATTR_NAME, DLVATTR_LABEL, DLVATTR_COLUMN_TYPE, DLVATTR_WIDTH, DLVATTR_DECIMALS,
              DLVATTR_TAG337, DLVATTR_FORMAT, DLVATTR_LENGTH, DLVATTR_BUFFER, DLVATTR_PROPERTY, DLVATTR_VALUE});
    if (!it.ok() || !it.require({DLVATTR_NAME, DLVATTR_COLUMN_TYPE, DLVATTR_BUFFER})) return as_status(it.status());
    const int type = it.int_value(DLVATTR_COLUMN_TYPE, 0);
    if (type < 3 || type > 6) return as_status(kStatusWrongType);
    if (type == DLVCOL_TEXT && !it.require({DLVATTR_LENGTH})) return as_status(it.status());
    const int length = it.int_value(DLVATTR_LENGTH, 0);
    if (length < 0) return as_status(kStatusWrongType);
    const void* buffer = it.find(DLVATTR_BUFFER)->value.ptr;
    if (!buffer && !(type == DLVCOL_TEXT && length == 0)) return as_status(kStatusMissingItem);
    st.shapes[static_cast<size_t>(d.shape)].push_back({type, length, buffer});
    record(st, Rec::Column, d.index, 0, count, items);
    return 0;
}

// The bytes of a column's field in the module's row buffer.
size_t field_size(const ColumnShape& c) {
    return c.type == DLVCOL_TEXT ? static_cast<size_t>(c.length) : c.type == DLVCOL_DOUBLE ? 8 : 4;
}

// The bytes of a row: each column's field as the module's buffer holds it now.
size_t row_bytes(const std::vector<ColumnShape>& shape, std::vector<char>& out) {
    size_t size = 0;
    for (const ColumnShape& c : shape) size += field_size(c);
    if (out.size() < size) out.resize(std::max(size, out.size() * 2));
    char* at = out.data();
    for (const ColumnShape& c : shape) {
        const size_t n = field_size(c);
        if (n > 0) std::memcpy(at, c.buffer, n);
        at += n;
    }
    return size;
}

int32_t dispatch_data(ZDLVOBJ* object, void*, int32_t op, int64_t count, void* items) {
    int32_t status = 0;
    StepOutput* st = call_start(&status);
    if (!st) return status;
    HostObject* d = live_object(*st, object, ObjKind::Data);
    // a data object forgotten once rendered was closed
    if (!d || d->closed) return as_status(kStatusWrongObject);
    switch (op) {
        case DLVMSG_DEFINE_COLUMN:
            if (d->columns_ended) return as_status(kStatusWrongObject);
            return data_define_column(*st, *d, count, items);
        case DLVMSG_END_COLUMNS:
            if (count != 0 || d->columns_ended) return as_status(count != 0 ? kStatusUnknownTag : kStatusWrongObject);
            d->columns_ended = true;
            record(*st, Rec::EndColumns, d->index);
            return 0;
        case DLVMSG_ADD_ROW: {
            if (count != 0) return as_status(kStatusUnknownTag);
            if (!d->columns_ended) return as_status(kStatusWrongObject);
            static thread_local std::vector<char> cells;
            const size_t size = row_bytes(st->shapes[static_cast<size_t>(d->shape)], cells);
            record(*st, Rec::Row, d->index, 0, 0, nullptr, cells.data(), size);
            return 0;
        }
        case DLVMSG_CLOSE:
            if (count != 0) return as_status(kStatusUnknownTag);
            d->closed = true;
            // no module pointer is kept after CLOSE
            st->shapes[static_cast<size_t>(d->shape)].clear();
            st->free_shapes.push_back(d->shape);
            d->shape = -1;
            record(*st, Rec::CloseData, d->index);
            return 0;
        default:
            return as_status(kStatusWrongObject);
    }
}

// ---------------------------------------------------------------------------
// The records replayed: the store built as the calls asked

void replay_create(StepOutput& st, const RecHead& h, const Items& it, const char* bytes) {
    std::unique_ptr<Object> made = spent().object();
    Object& o = *made;
    if (h.flag) {
        o.kind = Kind::Factoid;
        o.entries.reserve(8);  // a factoid has a few lines
    } else {
        o.kind = Kind::Data;
    }
    o.name.assign(it.view(DLVATTR_NAME));
    o.label.assign(it.view(DLVATTR_LABEL));
    o.label2.assign(it.view(DLVATTR_LABEL2));
    o.templ.assign(it.view(DLVATTR_TEMPLATE));
    o.accumulate = it.int_value(DLVATTR_ACCUMULATE, 0) != 0;
    o.row_count = it.int_value(DLVATTR_ROW_COUNT, -1);
    std::memcpy(&o.record, bytes, sizeof o.record);
    o.deferred.on = t_output_thread;
    st.store.add_object(std::move(made));
}

void replay_define_column(Object& o, const Items& it, Spent& parts) {
    // the column is built where it stays
    if (o.columns.empty()) o.columns.reserve(16);  // a table has a few columns
    Column& c = parts.column_of(o.columns);
    c.type = it.int_value(DLVATTR_COLUMN_TYPE, 0);
    c.name.assign(it.view(DLVATTR_NAME));
    c.label.assign(it.view(DLVATTR_LABEL));
    c.templ.assign(it.view(DLVATTR_TEMPLATE));
    c.format.assign(it.view(DLVATTR_FORMAT));
    c.width = it.int_value(DLVATTR_WIDTH, -1);
    c.decimals = it.int_value(DLVATTR_DECIMALS, -1);
    c.tag337 = it.int_value(DLVATTR_TAG337, 0);
    c.length = it.int_value(DLVATTR_LENGTH, 0);
    c.buffer = it.find(DLVATTR_BUFFER)->value.ptr;  // the module's field, never read here
    it.pairs_into(c.properties, parts);
}

// A row from the bytes its call recorded. Built away from the store (st null), the
// rows stay in memory (such an object's calls are few: see defer).
void replay_row(StepOutput* st, Object& o, const char* at) {
    o.rows.begin_row();
    for (const Column& c : o.columns) {
        if (c.type == DLVCOL_INT || c.type == DLVCOL_COUNT) {
            int32_t v;
            std::memcpy(&v, at, 4);
            at += 4;
            o.rows.add_cell(Value::of_int(v, c.type == DLVCOL_INT ? Value::Int : Value::Count));
        } else if (c.type == DLVCOL_DOUBLE) {
            double v;
            std::memcpy(&v, at, 8);
            at += 8;
            o.rows.add_cell(Value::of_double(v));
        } else {
            // exactly LENGTH bytes of the module's field
            const size_t n = c.length > 0 ? static_cast<size_t>(c.length) : 0;
            o.rows.add_cell(Value::of_text(std::string(at, n)));
            at += n;
        }
    }
    // a long table (one across every BY group) keeps its rows in a scratch file
    if (st && o.rows.memory_bytes() >= kept_memory_limit() && !o.rows.keep_in_scratch() && !st->rows_unkept) {
        st->rows_unkept = true;
        printed_failure("printed output", std::string("cannot write a scratch file: ") + std::strerror(errno));
    }
}

// A call that fills an object (a line, properties, a column, the end of the columns,
// a row, the close of a data object) applied to it, its parts taken from `parts`.
void apply_content(Object& o, const RecHead& h, const Items& it, const char* bytes, Spent& parts, StepOutput* st) {
    switch (h.what) {
        case Rec::Entry: {
            Entry& e = parts.entry_of(o.entries);
            e.label.assign(it.view(DLVATTR_LABEL));
            Items::set_value(e.value, it.find(DLVATTR_VALUE));
            e.format.assign(it.view(DLVATTR_FORMAT));
            e.width = it.int_value(DLVATTR_WIDTH, -1);
            return;
        }
        case Rec::Property:
            it.pairs_into(o.properties, parts);
            return;
        case Rec::Column:
            replay_define_column(o, it, parts);
            return;
        case Rec::EndColumns:
            o.columns_ended = true;
            // the rows the create announced (a hint: more or fewer may come)
            if (o.row_count > 0) o.rows.reserve(static_cast<size_t>(std::min(o.row_count, 1 << 16)), o.columns.size());
            return;
        case Rec::Row:
            replay_row(st, o, bytes);
            return;
        case Rec::CloseData:
            o.closed = true;
            // no module pointer is kept after CLOSE
            for (Column& c : o.columns) c.buffer = nullptr;
            return;
        default:
            return;
    }
}

bool fills_object(Rec what) {
    switch (what) {
        case Rec::Entry:
        case Rec::Property:
        case Rec::Column:
        case Rec::EndColumns:
        case Rec::Row:
        case Rec::CloseData:
            return true;
        default:
            return false;
    }
}

void apply_deferred(Object& o, Spent& parts, StepOutput* st) {
    Object::Deferred& d = o.deferred;
    if (!d.on) return;
    d.on = false;
    thread_local std::vector<ZDLVATTR> items;
    const char* data = d.records.data();
    for (size_t at = 0; at < d.records.size();) {
        RecHead h;
        std::memcpy(&h, data + at, sizeof h);
        const Items it(unpacked_items(data + at, h, items), h.items);
        apply_content(o, h, it, bytes_of(data + at, h), parts, st);
        at += record_size(h);
    }
    d.records.clear();
    d.entries = d.columns = d.rows = 0;
}

// Every object of the store as its calls made it: the step's thread reads the store.
void apply_all_deferred(StepOutput& st) {
    if (st.rendered) return;  // the store went with the step's end
    Store& store = st.store;
    const Slots<Object, true>& objects = store.objects();
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (Object* o = store.object(static_cast<int>(it.index())); o && o->deferred.on)
            apply_deferred(*o, spent(), &st);
}

// A call that fills o kept as it was recorded, to be applied where o is rendered
// (a worker), not on the output's own thread, which builds the store for every BY
// group. An object whose calls pass a part of the kept-memory limit is built here
// from then on, as it comes: its rows may go to a scratch file.
void defer(StepOutput& st, Object& o, const RecHead& h, const char* record) {
    Object::Deferred& d = o.deferred;
    d.records.insert(d.records.end(), record, record + record_size(h));
    switch (h.what) {
        case Rec::Entry:
            ++d.entries;
            break;
        case Rec::Column:
            ++d.columns;
            break;
        case Rec::Row:
            ++d.rows;
            break;
        case Rec::EndColumns:
            o.columns_ended = true;
            break;
        case Rec::CloseData:
            o.closed = true;
            break;
        default:
            break;
    }
    if (d.records.size() >= kept_memory_limit() / 16) apply_deferred(o, spent(), &st);
}

void section_ended(StepOutput& st);
void replay(StepOutput& st, const RecHead& h, const ZDLVATTR* items, const char* bytes);

void replay_record(StepOutput& st, const char* record) {
    static thread_local std::vector<ZDLVATTR> items;
    RecHead h;
    std::memcpy(&h, record, sizeof h);
    if (fills_object(h.what)) {
        Object& o = *st.store.object(h.index);
        if (o.deferred.on) {
            defer(st, o, h, record);
            return;
        }
        const Items it(unpacked_items(record, h, items), h.items);
        apply_content(o, h, it, bytes_of(record, h), spent(), &st);
        return;
    }
    replay(st, h, unpacked_items(record, h, items), bytes_of(record, h));
}

void replay(StepOutput& st, const RecHead& h, const ZDLVATTR* items, const char* bytes) {
    const Items it(items, h.items);
    Store& store = st.store;
    switch (h.what) {
        case Rec::Create:
            replay_create(st, h, it, bytes);
            return;
        case Rec::OpenGroup: {
            Group g;
            g.name = it.text(DLVATTR_NAME);
            g.label = it.text(DLVATTR_LABEL);
            g.by_name = it.text(DLVATTR_BY_NAME);
            g.by_variable = it.bool_value(DLVATTR_TAG286) || it.has(DLVATTR_BY_NAME);
            store.open_group(std::move(g));
            return;
        }
        case Rec::Publish: {
            Object& o = *store.object(h.index);
            o.templ.assign(it.view(DLVATTR_TEMPLATE));
            o.hidden = it.bool_value(DLVATTR_HIDDEN);
            o.dynamics.clear();
            it.pairs_into(o.dynamics);
            store.place(h.index);
            store.publish(h.index);
            if (h.flag) o.ref_given = true;
            return;
        }
        case Rec::Release: {
            uint64_t handle;
            std::memcpy(&handle, bytes, sizeof handle);
            store.release(handle);
            return;
        }
        case Rec::ProcAttrs:
            store.proc_heading = it.text(DLVATTR_TAG577);
            return;
        case Rec::Graph: {
            std::unique_ptr<Object> made = spent().object();
            Object& o = *made;
            o.kind = Kind::Graph;
            o.name.assign(it.view(DLVATTR_NAME));
            o.label.assign(it.view(DLVATTR_LABEL));
            o.templ.assign(it.view(DLVATTR_TEMPLATE));
            it.pairs_into(o.dynamics);
            for (uint32_t k = 0; k < h.bytes / sizeof(ZDLVREF); ++k) {
                ZDLVREF ref;
                std::memcpy(&ref, bytes + k * sizeof ref, sizeof ref);
                o.refs.push_back(ref);
            }
            const int index = store.add_object(std::move(made));
            store.place(index);
            return;
        }
        case Rec::End:
            // groups still open close here
            store.close_all_groups();
            apply_all_deferred(st);
            render_step(st);
            return;
        case Rec::CloseGroup: {
            store.close_group(h.index);  // a group already closed by an earlier one stays closed
            HostObject* g;
            std::memcpy(&g, bytes, sizeof g);
            st.destroyed_groups.push_back(g);
            return;
        }
        case Rec::CloseFactoid: {
            Object& o = *store.object(h.index);
            o.closed = true;
            store.place(h.index);
            if (h.flag) o.ref_given = true;
            return;
        }
        case Rec::ByGroup:
            section_ended(st);
            store.begin_by_group(std::string(bytes, h.bytes));
            return;
        case Rec::ByGroupsEnd:
            section_ended(st);
            store.end_by_groups();
            return;
        default:
            return;  // the calls that fill an object: replay_record
    }
}

// ---------------------------------------------------------------------------
// Rendering a finished step

std::unique_ptr<Store>& last_store() {
    static std::unique_ptr<Store> s;
    return s;
}

RenderContext context_of(StepOutput& st) {
    RenderContext ctx;
    ctx.store = &st.store;
    ctx.graphics = graphics_on();
    ctx.encoding = run().encoding;
    return ctx;
}

// True when the object of a placement is complete: a data object is placed when it
// is published and its rows come until it closes; a graph reads its data objects.
bool finished(Store& store, const Placement& p) {
    const Object& o = *store.object(p.object);
    if (o.kind == Kind::Data) return o.closed;
    for (uint64_t ref : o.refs) {
        const Object* d = store.object_of_ref(ref);
        if (d && d->kind == Kind::Data && !d->closed) return false;
    }
    return true;
}

// What the step rendered so far goes to be written.
void hand_over_printed(const StepOutput& st) {
    RunOutput& r = run();
    printer().hand_over(sink_of(r.listing, "listing"), st.html ? sink_of(r.report, "HTML report") : nullptr);
}

// True when an object's text reads the store (a graph's, of its data objects): it
// is rendered on the host's thread.
bool reads_store(const Object& o) {
    if (o.kind == Kind::Graph) return true;
    const Template* t = find_template(o.templ);
    return (t ? t->listing : generic_template(o.kind).listing) == &listing_graph;
}

// Renders the step's placements that are complete (all of them at the step's end)
// to the listing and the report's scratch file, and forgets them: the headings
// around the objects here, the objects' own texts behind the step.
void render_pending(StepOutput& st, bool step_end) {
    RunOutput& r = run();
    Store& store = st.store;
    const std::vector<Placement>& placements = store.placements();
    size_t upto = 0;
    if (step_end) {
        upto = placements.size();
    } else {
        while (upto < placements.size() && finished(store, placements[upto])) ++upto;
    }
    if (upto == 0 && !(step_end && st.started)) return;
    // both outputs, and BY group after BY group, show the same numbers (dates)
    if (!st.pass) st.pass = std::make_unique<RenderPass>();
    RenderContext ctx = context_of(st);
    Printer& printing = printer();
    Printer::Batch& b = printing.filling();
    b.graphics = ctx.graphics;
    b.encoding = ctx.encoding;
    if (!st.started) {
        st.started = true;
        st.listing = std::make_unique<ListingWriter>(!r.listing_started);
        r.listing_started = true;
        ++r.steps_with_output;
        // the next report holds the steps' parts
        if (r.report.on()) {
            st.html = std::make_unique<HtmlWriter>();
            st.html->begin(ctx, r.steps_with_output, b.html_heads);
        }
    }
    std::vector<BodyMark>& listing_marks = st.listing_marks;
    std::vector<BodyMark>& html_marks = st.html_marks;
    listing_marks.clear();
    html_marks.clear();
    st.listing->render(ctx, 0, upto, b.listing_heads, &listing_marks);
    if (st.html) {
        st.html->render(ctx, 0, upto, b.html_heads, &html_marks);
        if (step_end) st.html->finish(b.html_heads);
    }
    // the objects shown go with the batch, but for those that read the store:
    // their texts are rendered now
    std::vector<int>& slot = st.slots;
    slot.assign(upto, -1);
    for (const std::vector<BodyMark>* marks : {&listing_marks, &html_marks})
        for (const BodyMark& m : *marks) slot[m.placement] = 0;
    const size_t first = b.objects.size();
    size_t taken_objects = 0;
    for (size_t k = 0; k < upto; ++k) {
        Object* o = store.object(placements[k].object);
        const bool here = o && reads_store(*o);
        // what is read here (a graph's data, the copy kept for a later graph) is built here
        if (o && o->deferred.on && (here || (o->ref_given && ctx.graphics && !step_end)))
            apply_deferred(*o, spent(), &st);
        if (slot[k] < 0) continue;
        if (here) {
            slot[k] = -1;
            continue;
        }
        slot[k] = static_cast<int>(first + taken_objects++);
        const Object::Deferred& d = o->deferred;
        b.weight += 8 + o->entries.size() + d.entries + (o->rows.size() + d.rows) * (o->columns.size() + d.columns);
    }
    auto add_bodies = [&](const std::vector<BodyMark>& marks, std::vector<Printer::Body>& bodies,
                          void (*render_object)(const RenderContext&, const Object&, std::string&), const char* what) {
        for (const BodyMark& m : marks) {
            Printer::Body body;
            body.at = m.at;
            if (slot[m.placement] >= 0) {
                body.object = slot[m.placement];
            } else {
                body.text = static_cast<int>(b.texts.size());
                if (!printing.render_text(ctx, render_object, *store.object(placements[m.placement].object)))
                    printed_failure(what, std::string("cannot write a scratch file: ") + std::strerror(errno));
            }
            bodies.push_back(body);
        }
    };
    add_bodies(listing_marks, b.listing_bodies, &render_listing_object, "listing");
    add_bodies(html_marks, b.html_bodies, &render_html_object, "HTML report");
    // a later graph may read an object whose reference went out (none after the step)
    std::vector<std::unique_ptr<Object>>& taken = st.taken;
    taken.clear();
    store.forget_rendered(upto, ctx.graphics && !step_end, &taken);
    for (size_t k = 0; k < upto; ++k) {
        if (slot[k] >= 0)
            b.objects.push_back(std::move(taken[k]));
        else
            spent().keep(std::move(taken[k]));
    }
    taken.clear();
    // the records of the objects forgotten, and of the groups destroyed, take no
    // call any more
    std::vector<HostObject*>& back = st.returning;
    st.dropped.clear();
    store.take_dropped_records(st.dropped);
    for (void* record : st.dropped) back.push_back(static_cast<HostObject*>(record));
    back.insert(back.end(), st.destroyed_groups.begin(), st.destroyed_groups.end());
    st.destroyed_groups.clear();
    relay().give_back(st, back);
    if (step_end || printing.full()) hand_over_printed(st);
}

void render_step(StepOutput& st) {
    st.rendered = true;  // no object of the step takes a call any more
    RunOutput& r = run();
    // the finished step stays readable (for tests) until the next one ends
    struct Keep {
        StepOutput& st;
        ~Keep() { last_store() = std::make_unique<Store>(std::move(st.store)); }
    } keep{st};
    // an unconfigured host (an in-process test host) renders nowhere
    if (!r.configured) return;
    if (!r.keep_store) {
        render_pending(st, true);
        if (!st.started) return;
        end_printed(r.listing, "listing");
        if (r.report.on()) end_printed(r.report, "HTML report");
        return;
    }
    if (st.store.placements().empty()) return;
    RenderPass pass;
    RenderContext ctx = context_of(st);
    std::string listing = render_listing(ctx, !r.listing_started);
    r.listing_started = true;
    write_to(sink_of(r.listing, "listing"), listing);
    end_printed(r.listing, "listing");
    ++r.steps_with_output;
    if (r.report.on()) {
        write_to(sink_of(r.report, "HTML report"), render_html_step(ctx, r.steps_with_output));
        end_printed(r.report, "HTML report");
    }
}

// A BY group ended (or the last one): what it placed is rendered and forgotten,
// unless the whole store is kept.
void section_ended(StepOutput& st) {
    const RunOutput& r = run();
    if (r.configured && !r.keep_store) render_pending(st, false);
}

// ---------------------------------------------------------------------------
// Services

int svc_output_start(void** state, void* /*session*/) {
    StepOutput& st = step_output();
    if (injected_failure(st)) return as_status(kStatusInjected);
    if (!state) return as_status(kStatusMissingItem);
    if (!st.interface) st.interface = make_object(st, interface_class(), ObjKind::Interface, 0);
    *state = st.interface;
    return 0;
}

void* text_item(std::string_view text) {
    StepOutput& st = step_output();
    // a short text made before gets its item again (items never change): the module
    // sends the same names and labels for every BY group, from places the shared
    // slots below do not tell apart
    constexpr size_t kShort = 64, kMostKnown = 1 << 16;
    if (text.size() > kShort) return st.texts.add({st.text_bytes.copy(text.data(), text.size()), text.size()});
    auto known = st.known_texts.find(text);
    if (known != st.known_texts.end()) return known->second;
    TextItem* item = st.texts.add({st.text_bytes.copy(text.data(), text.size()), text.size()});
    // texts that differ from BY group to BY group are not remembered without end
    if (st.known_texts.size() >= kMostKnown) st.known_texts.clear();
    st.known_texts.emplace(std::string_view(item->data, item->size), item);
    return item;
}

// A text item for a text the module sends again and again from the same place
// (names, template paths, format names): when the short text at that address is the
// one sent last from there, its item is handed out again (items never change), so
// the step's text store grows with what changes only.
void* shared_text_item(std::string_view text) {
    constexpr size_t kShortest = 64;
    if (text.size() > kShortest) return text_item(text);
    StepOutput& st = step_output();
    const auto at = reinterpret_cast<uintptr_t>(text.data());
    StepOutput::SharedText& slot = st.shared[((at >> 3) ^ (at >> 11) ^ text.size()) & 255];
    if (slot.item && slot.from == text.data() && slot.item->size == text.size() &&
        (text.empty() || std::memcmp(slot.item->data, text.data(), text.size()) == 0))
        return slot.item;
    auto* item = static_cast<TextItem*>(text_item(text));
    slot = {text.data(), item};
    return item;
}

void* svc_msg_item_args(int catalogue, int number, ...) {
    va_list ap;
    va_start(ap, number);
    FormattedMessage m = format_message(catalogue, number, ap);
    va_end(ap);
    if (!m.found)
        trace("host_output_msg_item_args: message " + std::to_string(catalogue) + "/" + std::to_string(number) +
              " is not in the catalogue");
    return text_item(m.found ? m.text : std::string());
}

// A message without arguments: formatted from an empty argument list, so that a text
// that wants arguments is traced instead of reading what was never passed.
void* svc_msg_item(int catalogue, int number) {
    // the same message is asked for again and again: its text is made once a step
    StepOutput& st = step_output();
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(catalogue)) << 32 | static_cast<uint32_t>(number);
    auto known = st.messages.find(key);
    if (known != st.messages.end()) return known->second;
    const catalog::Message* m = catalog::host_catalog().find(catalogue, number);
    if (!m) {
        trace("host_output_msg_item: message " + std::to_string(catalogue) + "/" + std::to_string(number) +
              " is not in the catalogue");
        return text_item({});
    }
    fmt::VectorSource none({});
    fmt::Result r = fmt::format(m->text, none);
    if (!r.ok || !none.problems().empty()) {
        trace("host_output_msg_item: message " + std::to_string(catalogue) + "/" + std::to_string(number) +
              " wants arguments");
        return text_item(r.text);
    }
    void* item = text_item(r.text);
    st.messages.emplace(key, item);
    return item;
}

void* svc_text_item(const char* text, int length) {
    if (!text) return shared_text_item({});
    return shared_text_item(length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length)));
}

}  // namespace

bool configure(const Settings& settings, std::string& err) {
    finish();
    RunOutput& r = run();
    r = RunOutput{};
    r.configured = true;
    r.listing.set_path(settings.listing_path);
    r.report.set_path(settings.html_path);
    r.encoding = settings.encoding;
    r.keep_store = settings.keep_store;
    // nothing is created or replaced until a step has something to write
    (void)err;
    return true;
}

bool finish() {
    RunOutput& r = run();
    if (const auto& st = step_slot()) relay().drain(*st);
    printer().wait();
    bool ok = true;
    if (r.configured && !r.finished) {
        // a device's report is written now; a next file never finished is dropped
        std::string err;
        if (!r.report.finish(err)) {
            log().line("ERROR: The HTML report cannot be written: " + err + ".");
            ok = false;
        }
        err.clear();
        if (!r.listing.finish(err)) {
            log().line("ERROR: The listing cannot be written: " + err + ".");
            ok = false;
        }
    }
    r.finished = true;
    std::fflush(stdout);
    report_printed_failures();
    return ok;
}

void reset() {
    finish();
    run() = RunOutput{};
}

bool graphics_on() { return run().report.on(); }

const Store* last_step_store() { return last_store().get(); }

Store* step_store() {
    auto& s = step_slot();
    if (!s) return nullptr;
    // read as the step goes: built on the step's thread from here on
    build_here(*s);
    return !s->rendered ? &s->store : nullptr;
}

void note_by_group(const std::string& heading) {
    auto& st = step_slot();
    if (!st || st->ended) return;
    record(*st, Rec::ByGroup, 0, 0, 0, nullptr, heading.data(), heading.size());
}

void note_by_groups_end() {
    auto& st = step_slot();
    if (!st || st->ended) return;
    record(*st, Rec::ByGroupsEnd, 0);
}

void write_listing_text(const std::string& text) {
    RunOutput& r = run();
    if (!r.configured || text.empty()) return;
    if (const auto& st = step_slot()) relay().drain(*st);
    r.listing_started = true;
    // after what the running step rendered so far
    if (const auto& st = step_slot(); st && st->started) hand_over_printed(*st);
    printer().wait();
    write_to(sink_of(r.listing, "listing"), text);
    // outside a step the text is a part of its own
    if (Host* h = current_host(); !h || !h->step().running) end_printed(r.listing, "listing");
    report_printed_failures();
}

}  // namespace host::out

namespace host {

void install_output_services(ServiceTable& t) {
    QM_HOST_SET(t, host_output_start, &out::svc_output_start);
    QM_HOST_SET(t, host_output_msg_item, &out::svc_msg_item);
    QM_HOST_SET(t, host_output_msg_item_args, &out::svc_msg_item_args);
    QM_HOST_SET(t, host_output_text_item, &out::svc_text_item);
    define_status_text(out::kStatusMissingItem, "An output-delivery message lacks an item it needs.");
    define_status_text(out::kStatusUnknownTag, "An output-delivery message carries an item it does not take.");
    define_status_text(out::kStatusWrongType, "An output-delivery item has a type its tag does not take.");
    define_status_text(out::kStatusWrongObject,
                       "An output-delivery message was sent to an object that cannot take it.");
    define_status_text(out::kStatusInjected, "The output delivery failed (DLVFAIL=).");
    define_status_text(out::kStatusUnknownTemplate,
                       "The output template is not known; the object was rendered in the generic form.");
}

}  // namespace host
