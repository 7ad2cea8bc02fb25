// Output objects: five classes (output interface, manager, group, factoid, data
// object), each a class record with its method chains and get and destroy slots, as
// the module's dispatcher reads them; the calls are answered on the step's own
// thread, from what it keeps of the objects, and recorded to be replayed where the
// store is built (relay.cpp). Items are read by tag in any order and their types
// checked; out items are written back into the caller's array.
#include "host/output/delivery.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dlvobj.h"
#include "host/dataset/datasets.h"
#include "host/host.h"
#include "host/log.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"
#include "host/messages/issued.h"
#include "host/output/items.h"
#include "host/output/printer.h"
#include "host/output/relay.h"
#include "host/output/render.h"
#include "host/output/report.h"
#include "host/output/step.h"
#include "host/status.h"
#include "host/threads/workers.h"

namespace host::out {

std::unique_ptr<StepOutput> g_step_slot;

StepOutput& step_output() {
    auto& slot = step_slot();
    if (!slot) {
        slot = std::make_unique<StepOutput>();
        slot->step_number = current().step().number;
        // DLVFAIL=n[:count]: the n-th delivery call of the step and count-1 after it fail
        if (const std::optional<FailureSetting> f = failure_setting(Setting::DLVFAIL)) {
            slot->fail_from = f->n;
            slot->fail_count = f->count > 0 ? f->count : 1;
        }
        // the store is built behind the module's calls when the host has workers
        const int workers = threads::workers();
        set_print_workers(workers);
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

namespace {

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
// The calls, answered on the step's own thread

// The common start of every dispatch: a live step, the DLVFAIL= count.
StepOutput* call_start(int32_t* status) {
    auto& slot = step_slot();
    if (!slot || slot->ended) {
        *status = as_status(kStatusWrongObject);
        return nullptr;
    }
    assert(slot->on_step_thread());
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
            drain_output(*st);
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
    if (type < DLVCOL_INT || type > DLVCOL_TEXT) return as_status(kStatusWrongType);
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
    assert(st.on_step_thread());
    // a text made before gets its item again (items never change and stay to the
    // step's end): the module sends the same names, labels and a graph's tick lists
    // for every BY group, from places the shared slots below do not tell apart
    constexpr size_t kMostKnown = 1 << 16;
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

const Store* last_step_store() { return last_store().get(); }

Store* step_store() {
    auto& s = step_slot();
    if (!s) return nullptr;
    // read as the step goes: built on the step's thread from here on
    build_here(*s);
    return !s->rendered ? &s->store : nullptr;
}

void note_by_group(const std::string& heading, size_t first) {
    auto& st = step_slot();
    if (!st || st->ended) return;
    record(*st, Rec::ByGroup, static_cast<int>(std::min(first, heading.size())), 0, 0, nullptr, heading.data(),
           heading.size());
}

void note_by_groups_end() {
    auto& st = step_slot();
    if (!st || st->ended) return;
    record(*st, Rec::ByGroupsEnd, 0);
}

}  // namespace host::out

namespace host {

void install_output_services(ServiceTable& t) {
    tell_by_groups_to(&out::note_by_group, &out::note_by_groups_end);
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
