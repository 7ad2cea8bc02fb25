// The replay: the step's store built from the records of the module's calls, in the
// order they came, on the output's own thread when the host has workers (the step's
// own thread otherwise, or once a caller reads the store as the step goes); the
// calls that fill an object kept as recorded, to be applied by the worker that
// renders it (fill.cpp).
#include "host/output/replay.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/output/call_records.h"
#include "host/output/fill.h"
#include "host/output/graphs.h"
#include "host/output/items.h"
#include "host/output/printer.h"
#include "host/output/spent.h"
#include "host/output/step.h"

namespace host::out {

namespace {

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
    o.deferred.on = on_output_thread();
    st.store.add_object(std::move(made));
}

}  // namespace

// Every object of the store as its calls made it: the step's thread reads the store.
void apply_all_deferred(StepOutput& st) {
    assert(may_build());
    if (st.rendered) return;  // the store went with the step's end
    Store& store = st.store;
    const Slots<Object, true>& objects = store.objects();
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (Object* o = store.object(static_cast<int>(it.index())); o && o->deferred.on)
            apply_deferred(*o, spent(), &st);
}

namespace {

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

void replay(StepOutput& st, const RecHead& h, const ZDLVATTR* items, const char* bytes);

}  // namespace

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

namespace {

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
            // a graph of every BY group is no part of the last one: the groups end
            // before it, under a heading of their own
            if (spans_by_groups(o.templ)) {
                if (store.sections().back().by_group) section_ended(st);
                store.end_by_groups(by_groups_together_heading());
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
            store.begin_by_group(std::string(bytes, h.bytes), static_cast<size_t>(h.index));
            return;
        case Rec::ByGroupsEnd:
            section_ended(st);
            store.end_by_groups();
            return;
        default:
            return;  // the calls that fill an object: replay_record
    }
}

}  // namespace

}  // namespace host::out
