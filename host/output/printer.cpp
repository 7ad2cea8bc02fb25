// The batch printer: the placements of each BY group taken from the store with the
// headings around them on the output's own thread (the step's own thread when the
// host has no workers), the batches rendered on the workers and written in order.
#include "host/output/printer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/files/scratch.h"
#include "host/formats/numbers.h"
#include "host/output/delivery.h"
#include "host/output/fill.h"
#include "host/output/relay.h"
#include "host/output/render.h"
#include "host/output/spent.h"
#include "host/output/step.h"
#include "host/threads/ordered_batches.h"

namespace host::out {

namespace {

// The step's printed text, rendered and written behind the step. What each BY group
// placed is taken from the store with the headings around it; the pieces are
// gathered into batches, a worker renders the objects of a batch into its headings
// while the output's thread goes on with the next BY groups, and the batches are
// written to the listing and the report strictly in order, by the one thread that
// finds no other writing. Objects that read the store (graphs) are rendered on the
// output's thread as they come; a long one (a graph across every BY group) goes to
// the batch's scratch file as it is drawn, and from there to the file when the
// batch is written. Without workers (THREADS=1) a batch is rendered and written at
// once.
//
// Accessed by the output's thread: the batch being filled and the worker count
// (set by the step's thread when its output starts, before any record goes);
// under m_: the spare batches; a batch handed over belongs to the thread that
// renders it, then to the one that writes it (batches_); lost_ by any of them.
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
        std::vector<std::string> texts;  // bodies rendered on the output's thread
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
            render(b);
            write(b);
            return;
        }
        // no room: rather than wait for the workers, render one they have not
        // started (with few cores the workers are the ones behind)
        batches_.hand_over(std::move(b), kMostInFlight);
    }
    // Renders a text (an object's) into a new text of the batch being filled, on the
    // output's thread. A text that passes the limit (or that its renderer knows is long)
    // goes to the batch's scratch file as it is made; false when that cannot be written.
    bool render_text(RenderContext ctx, const std::function<void(const RenderContext&, std::string&)>& render) {
        Batch& b = filling();
        b.texts.emplace_back();
        b.spooled.emplace_back();
        const size_t t = b.texts.size() - 1;
        bool ok = true;
        const std::function<void(std::string&)> drain = [&](std::string& out) {
            Spooled& sp = b.spooled[t];
            if (sp.size == 0 && out.size() < kept_memory_limit() && !ctx.known_long) return;
            if (!b.scratch) b.scratch = std::make_unique<ds::ScratchFile>(0, std::string());
            if (sp.size == 0) sp.offset = b.scratch->size();
            ok = ok && b.scratch->position(sp.offset + sp.size) == 0 &&
                 b.scratch->write(out.data(), static_cast<int64_t>(out.size())) == 0;
            sp.size += static_cast<int64_t>(out.size());
            out.clear();
        };
        ctx.drain = &drain;
        render(ctx, b.texts[t]);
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
    void wait() { batches_.wait_all(); }

private:
    static constexpr size_t kBatchWeight = 1 << 13, kMostInFlight = 6, kMostKeptText = 1 << 20;

    static void assemble(const RenderContext& ctx, const Batch& b, const std::string& heads,
                         const std::vector<Body>& bodies,
                         void (*render_object)(const RenderContext&, const Object&, std::string&), std::string& out,
                         std::vector<Spooled>& spliced) {
        out.clear();
        // about the bytes it takes: its headings, the texts rendered already (each
        // output its own: the report's drawings are no part of the listing) and the
        // cells and lines of its objects
        size_t room = heads.size();
        for (const Body& m : bodies)
            if (m.object >= 0) {
                const Object& o = *b.objects[static_cast<size_t>(m.object)];
                room += 24 * (8 + o.entries.size() + o.rows.size() * o.columns.size());
            } else {
                room += b.texts[static_cast<size_t>(m.text)].size();
            }
        out.reserve(room);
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
    static void render(std::unique_ptr<Batch>& batch) {
        Batch& b = *batch;
        // the objects' lines and rows are built here, by the thread that renders them
        for (const std::unique_ptr<Object>& o : b.objects)
            if (o) apply_deferred(*o, b.spent, nullptr);
        // the numbers the listing and the report share are formatted once
        ds::RenderPass pass;
        RenderContext ctx;
        ctx.graphics = b.graphics;
        ctx.encoding = b.encoding;
        if (b.listing_file)
            assemble(ctx, b, b.listing_heads, b.listing_bodies, &render_listing_object, b.listing, b.listing_spliced);
        if (b.report_file) assemble(ctx, b, b.html_heads, b.html_bodies, &render_html_object, b.html, b.html_spliced);
        for (std::unique_ptr<Object>& o : b.objects) b.spent.keep(std::move(o));
        b.objects.clear();
    }
    // A batch rendered is written, then kept for the next one.
    void write(std::unique_ptr<Batch>& batch) {
        Batch& b = *batch;
        if (!write_spliced(b, b.listing_file, b.listing, b.listing_spliced)) lost_[0] = true;
        if (!write_spliced(b, b.report_file, b.html, b.html_spliced)) lost_[1] = true;
        recycle(std::move(batch));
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
            chunk.resize(static_cast<size_t>(std::min<int64_t>(sp.size, 1 << 16)));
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
    // A batch written is kept for the next one, emptied on the output's thread: its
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
        // the text of a long batch is not kept: each batch would in time hold the room
        // of the longest one
        for (std::string* text : {&b.listing, &b.html})
            if (text->capacity() > kMostKeptText)
                std::string().swap(*text);
            else
                text->clear();
        b.weight = 0;
    }
    int workers_ = 0;
    std::unique_ptr<Batch> filling_;  // the output's thread's own
    std::mutex m_;                    // of spare_
    std::vector<std::unique_ptr<Batch>> spare_;
    std::atomic<bool> lost_[2] = {false, false};
    // the batches handed over: rendered on the workers, written in order
    threads::OrderedBatches<std::unique_ptr<Batch>> batches_{[](std::unique_ptr<Batch>& b) { render(b); },
                                                             [this](std::unique_ptr<Batch>& b) { write(b); }};
};

// Never destroyed: a worker may still be writing when the program's statics go.
Printer& printer() {
    static Printer* p = new Printer;
    return *p;
}

}  // namespace

void set_print_workers(int n) { printer().set_workers(n); }

void wait_printed() { printer().wait(); }

// The step's part of a printed file is complete.
void end_printed(PrintedFile& f, const char* what) {
    printer().wait();
    // both taken, so that neither is left over for the next step
    const bool spool_lost = printer().take_lost(&f == &run().report ? 1 : 0);
    const bool rows_lost = take_kept_rows_lost();
    if (spool_lost || rows_lost) printed_failure(what, "cannot read a scratch file");
    std::string err;
    if (!f.end_step(err) && !err.empty()) printed_failure(what, err);
}

// ---------------------------------------------------------------------------
// Rendering a finished step

std::unique_ptr<Store>& last_store() {
    static std::unique_ptr<Store> s;
    return s;
}

// The number of the step's part of the report, taken once a step: the step's number
// in the program, whatever the steps before it did; steps run outside one program
// (an in-process host's) follow the last part made.
int report_number(const StepOutput& st) {
    RunOutput& r = run();
    r.report_number = std::max(st.step_number, r.report_number + 1);
    return r.report_number;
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
// is rendered on the output's thread.
bool reads_store(const Object& o) {
    if (o.kind == Kind::Graph) return true;
    const Template* t = find_template(o.templ);
    return (t ? t->listing : generic_template(o.kind).listing) == &listing_graph;
}

// Renders the step's placements that are complete (all of them at the step's end)
// to the listing and the report's scratch file, and forgets them: the headings
// around the objects here, the objects' own texts behind the step.
void render_pending(StepOutput& st, bool step_end) {
    assert(may_build());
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
    if (!st.pass) st.pass = std::make_unique<ds::RenderPass>();
    RenderContext ctx = context_of(st);
    Printer& printing = printer();
    Printer::Batch& b = printing.filling();
    b.graphics = ctx.graphics;
    b.encoding = ctx.encoding;
    if (!st.started) {
        st.started = true;
        st.listing = std::make_unique<ListingWriter>(!r.listing_started);
        r.listing_started = true;
        // the next report holds the steps' parts
        if (r.report.on()) {
            st.html = std::make_unique<HtmlWriter>();
            st.html->begin(ctx, report_number(st), b.html_heads);
        }
    }
    std::vector<BodyMark>& listing_marks = st.listing_marks;
    std::vector<BodyMark>& html_marks = st.html_marks;
    listing_marks.clear();
    html_marks.clear();
    st.listing->render(ctx, 0, upto, b.listing_heads, &listing_marks);
    if (st.html) st.html->render(ctx, 0, upto, b.html_heads, &html_marks);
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
                const Object& o = *store.object(placements[m.placement].object);
                if (!printing.render_text(ctx,
                                          [&](const RenderContext& c, std::string& out) { render_object(c, o, out); }))
                    printed_failure(what, std::string("cannot write a scratch file: ") + std::strerror(errno));
            }
            bodies.push_back(body);
        }
    };
    add_bodies(listing_marks, b.listing_bodies, &render_listing_object, "listing");
    add_bodies(html_marks, b.html_bodies, &render_html_object, "HTML report");
    if (step_end && st.html) {
        // the step's contents list ends its section: a text of the batch, which may be long
        st.html->close(b.html_heads);
        Printer::Body body;
        body.at = b.html_heads.size();
        body.text = static_cast<int>(b.texts.size());
        bool read = true;
        if (!printing.render_text(ctx,
                                  [&](const RenderContext& c, std::string& out) { read = st.html->contents(c, out); }))
            printed_failure("HTML report", std::string("cannot write a scratch file: ") + std::strerror(errno));
        else if (!read)
            printed_failure("HTML report", "cannot read a scratch file");
        b.html_bodies.push_back(body);
        st.html->end(b.html_heads);
    }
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
    give_back_records(st, back);
    if (step_end || printing.full()) hand_over_printed(st);
}

void render_step(StepOutput& st) {
    assert(may_build());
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
        if (r.report.on()) {
            if (st.html) r.report.move_up(st.html->place());
            end_printed(r.report, "HTML report");
        }
        return;
    }
    if (st.store.placements().empty()) return;
    ds::RenderPass pass;
    RenderContext ctx = context_of(st);
    std::string listing = render_listing(ctx, !r.listing_started);
    r.listing_started = true;
    write_to(sink_of(r.listing, "listing"), listing);
    end_printed(r.listing, "listing");
    if (r.report.on()) {
        ContentsPlace place;
        write_to(sink_of(r.report, "HTML report"), render_html_step(ctx, report_number(st), &place));
        r.report.move_up(place);
        end_printed(r.report, "HTML report");
    }
}

// A BY group ended (or the last one): what it placed is rendered and forgotten,
// unless the whole store is kept.
void section_ended(StepOutput& st) {
    const RunOutput& r = run();
    if (r.configured && !r.keep_store) render_pending(st, false);
}

}  // namespace host::out
