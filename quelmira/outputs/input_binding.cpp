// The DATA= read binding and OUT= definition, the input checks and the observation
// memory reservation, the series store and the closing of the definitions.
#include "outputs/input_binding.h"

#include <cstring>

#include "frame/abi/vardesc.h"
#include "frame/calls.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "frame/statements.h"
#include "outputs/xml.h"
#include "series/store.h"

namespace {

constexpr int kArrayFlags = POOL_BLOCK;
constexpr int32_t kMaxObservations = 0xFFFFFFF;

// Adds the host's shortfall to the failed-allocation count; true when the count
// is nonzero (now or from an earlier request of the step).
bool shortfall_pending(ZTSPROC* s) {
    s->failed_allocations += static_cast<uint32_t>(host_get_memory_shortfall());
    return s->failed_allocations != 0;
}

void fail(ZTSPROC* s, int code) {
    raise_rc(s, code);
    s->stop = 1;
}

// The OUT= time column: a copy of the ID variable's descriptor with the ID format,
// or a new column TIME.
void add_time_column(ZTSPROC* s, void* out_record) {
    ZTSGROUP& g = s->group;
    ZTSVARDESC d{};
    void* input_desc = nullptr;
    if (s->id.id_given && g.id_variable >= 1 &&
        host_get_variable_info(s->ds[DS_DATA].handle, g.id_variable, &input_desc) >= 0 && input_desc) {
        std::memcpy(&d, input_desc, sizeof d);
        d.format_name = s->id.format_name.text;
        d.format_name_length = s->id.format_name.length;
        d.format_width = s->id.format_width;
        d.format_decimals = 0;
    } else {
        host_ds_variable_init(&d);
        static const char kTime[] = "TIME";
        d.name = kTime;
        d.name_length = 4;
        d.label_length = 0;
        d.type = VARTYPE_NUMERIC;
        d.length = 8;
        d.length2 = 0;
    }
    host_ds_variable_add(out_record, &d, 0, &g.current_time, 8, 0, 0);
}

// Step 10: the DATA= read binding and OUT=.
void bind_input_and_out(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    ZTSDSLOT& in = s->ds[DS_DATA];
    ZTSDSLOT& out = s->ds[DS_OUT];
    const int32_t n = s->nseries;
    const int64_t bytes = 8 * static_cast<int64_t>(n > 0 ? n : 1);
    g.in_values = static_cast<double*>(pool_alloc(s->pool1, bytes, kArrayFlags));
    g.out_values = static_cast<double*>(pool_alloc(s->pool1, bytes, kArrayFlags));

    const bool with_id = s->id.id_given && g.id_variable >= 1;
    int count = n + (with_id ? 1 : 0) + (s->xml ? s->nby : 0);
    host_ds_read_prepare(in.handle);
    host_ds_read_record_create(in.handle, count, &in.output_record);
    g.input.handle = static_cast<ZTSDSHANDLE*>(in.handle);
    g.input.record = static_cast<ZTSDSREC*>(in.output_record);

    host_ds_define_begin(out.handle, n + s->nby + 1, 0, &out.output_record);
    if (shortfall_pending(s) || !g.in_values || !g.out_values) {
        if (s->failed_allocations == 0) s->failed_allocations = static_cast<uint32_t>(2 * bytes);
        fail(s, 1016);
        return;
    }
    if (s->nby > 0) host_ds_copy_by_variables(out.output_record, in.handle, s->by_vars, s->nby, 0);
    if (s->xml) bind_xml_by_variables(s->xml, in.output_record);

    if (with_id) host_ds_read_bind(in.output_record, g.id_variable, 0, &g.current_time, 8, 8, 0, 0);
    add_time_column(s, out.output_record);

    for (int32_t j = 0; j < n; ++j)
        host_ds_read_bind(in.output_record, static_cast<int>(s->series[j].variable), 0, &g.in_values[j], 8, 8, 0, 0);
    for (int32_t j = 0; j < n; ++j) {
        void* input_desc = nullptr;
        ZTSVARDESC d{};
        if (host_get_variable_info(in.handle, static_cast<int>(s->series[j].variable), &input_desc) >= 0 && input_desc)
            std::memcpy(&d, input_desc, sizeof d);
        else
            host_ds_variable_init(&d);
        if (s->req.maxvarlength) d.length = d.length2 = 8;
        host_ds_variable_add(out.output_record, &d, 0, &g.out_values[j], 8, 0, 0);
    }
    host_ds_read_record_end(in.output_record);
    host_ds_define_end(out.output_record);
    if (shortfall_pending(s)) raise_rc(s, 1016);
}

// Step 11: the input checks and the observation memory reservation.
void check_input_and_reserve(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    void* data = s->ds[DS_DATA].handle;
    int32_t readable = 0;
    host_ds_attribute(data, 23, &readable);
    if (readable != 1) {
        fail(s, 1012);
        return;
    }
    host_ds_attribute(data, 17, &g.host_obs_numbers);
    int32_t inexact = 0;
    host_ds_attribute(data, 35, &inexact);

    int64_t c = 0;
    host_ds_attribute(data, 3, &c);
    if (c < 1) host_ds_attribute(data, 2, &c);
    if (static_cast<double>(c) > static_cast<double>(kMaxObservations)) c = 0;

    int64_t e;
    if (s->nby > 0 || inexact != 0) {
        if (c < 0) {
            e = 16384;
        } else {
            e = c < 16384 ? c : 16384;
            if (e <= 1) e = 4096;
        }
    } else {
        e = c <= 1 ? 4096 : c;
    }
    int64_t m = host_get_memory_size() / 8;
    if (e >= m) e = m = 4096;
    g.initial_capacity = static_cast<int32_t>(e);

    int64_t low = m < 32767 ? m : 32767;
    if (e < low) low = e;
    const int64_t minimum = low > 1024 ? low : 1024;
    int64_t bytes = (g.stats_mode != 0 ? 36 : 20) * e;
    // the request is a 32-bit count
    if (bytes > INT32_MAX) bytes = INT32_MAX;
    if (bytes < 0) bytes = 0;
    if (host_reserve_memory(&s->reservation, bytes, minimum, 6, 1) != 0) fail(s, 1016);
    if (shortfall_pending(s)) fail(s, 1016);
}

// Step 12: the series store, with more than one analysis variable.
void create_store(ZTSPROC* s) {
    if (s->nseries >= 2 && create_store_files(&s->store_a, &s->store_b) != 0) host_set_status(1020, 0);
    // the reader adds its rows in runs of at most 4096 values
    if (s->nseries >= 2 && s->store_a) s->columns = open_column_store(s->store_a, s->nseries, 4096 / s->nseries);
}

// Step 13: a memory shortfall of the definitions ends the step here.
void close_definitions(ZTSPROC* s) {
    if (s->failed_allocations != 0) {
        host_message(719, 3);  // "There is not enough memory to ..."
        host_note_memory_shortfall(static_cast<int64_t>(s->failed_allocations));
        s->failed_allocations = 0;
        fail(s, 1016);
    }
    if (s->rc > 4) host_set_status(s->rc, 0);
}

}  // namespace

void bind_input_and_store(ZTSPROC* s) {
    bind_input_and_out(s);
    check_input_and_reserve(s);
    create_store(s);
    close_definitions(s);
}

int finish_raw_store(ZTSPROC* s) { return finish_column_store(s->columns); }

int close_series_store(ZTSPROC* s) {
    free_column_store(s->columns);
    s->columns = nullptr;
    return close_store_files(s->store_a, s->store_b);
}
