// OUTPROCINFO=: the row store and the data set written at the end of the step.
#include "outputs/procinfo.h"

#include <cstring>

#include "frame/abi/dshandle.h"
#include "frame/abi/records.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "outputs/data_sets.h"
#include "outputs/outputs.h"

namespace {

// Rows added to the array at creation and at each later growth: the 51st row takes the capacity
// from 50 to 100.
constexpr int kGrowth = 50;
constexpr int kCatalogue = 881;

// Stores a text in a fixed-width field, clamping the length to 0..N first. A 40-byte name in a
// 32-byte field keeps its first 32 bytes and records length 32.
template <int N>
void set_field(ZTSFIELD<N>& f, const char* text, int length) {
    if (length < 0) length = 0;
    if (length > N) length = N;
    f.length = static_cast<int16_t>(length);
    copy_padded(text, length, f.text, N);
}

// One column of the data set; false when the host refuses it.
bool add_column(void* list, const char* name, int label_number, uint8_t type, int length, void* buffer) {
    char padded[32];
    copy_padded(name, static_cast<int64_t>(std::strlen(name)), padded, 32);
    char label[256];
    std::memset(label, ' ', sizeof label);
    int ll = host_message_text(label, 256, kCatalogue, label_number);
    // A failed message lookup reports a negative length; the column is then defined with an empty
    // label instead of being refused.
    if (ll < 0) ll = 0;
    ZTSVARDESC d;
    if (host_ds_variable_init(&d) < 0) return false;
    d.name_length = static_cast<int16_t>(std::strlen(name));
    d.name = padded;
    d.label_length = static_cast<int16_t>(ll > 256 ? 256 : ll);
    d.label = label;
    d.type = type;
    d.length = length;
    return host_ds_variable_add(list, &d, 0, buffer, length, 0, 0) >= 0;
}

// Leaves the store with null rows and zero counts, so a second call does nothing. The pool needs
// the allocated size back, hence capacity and not count.
void release_rows(ZTSPINFO* store) {
    if (store->rows) pool_free(store->pool, store->rows, static_cast<int64_t>(store->capacity) * sizeof(ZTSPINFOROW));
    store->rows = nullptr;
    store->capacity = store->count = 0;
}

}  // namespace

// Sets up the row store and defines the data set's columns on the buffers in store->bound. Rows
// are then collected by append_procinfo_row, sent by write_procinfo_rows and released by
// free_procinfo_rows, in that order.
int create_procinfo_data_set(ZTSPOOL* pool, void* input, ZTSDSLOT* slot, int32_t by_count, const int32_t* by_numbers,
                             int32_t with_var, ZTSPINFO* store) {
    if (store == nullptr || slot == nullptr || pool == nullptr || (by_count > 0 && by_numbers == nullptr)) return -2;
    // Clears the store without freeing anything, so it must not still hold a row array. On the -2
    // return above it is left untouched.
    std::memset(store, 0, sizeof *store);
    store->slot = slot;
    store->pool = pool;
    store->rows = static_cast<ZTSPINFOROW*>(pool_alloc(pool, int64_t{kGrowth} * sizeof(ZTSPINFOROW), POOL_HOST_BLOCK));
    if (store->rows == nullptr) {
        host_note_memory_shortfall(int64_t{kGrowth} * static_cast<int64_t>(sizeof(ZTSPINFOROW)));
        return -3;
    }
    store->capacity = kGrowth;
    // BY columns are copied from the input data set, so without an input there are none to count
    // or copy.
    if (input == nullptr) by_count = 0;
    // The 5 are _SOURCE_, _NAME_, _LABEL_, _STAGE_ and _VALUE_. Two BY variables plus _VAR_ make 1
    // + 2 + 5 = 8.
    int columns = (with_var ? 1 : 0) + (by_count > 0 ? by_count : 0) + 5;
    void* list = nullptr;
    bool ok = host_ds_define_begin(slot->handle, columns, 0, &list) >= 0 && list != nullptr;
    store->output_record = list;
    slot->output_record = list;
    if (ok && by_count > 0) ok = host_ds_copy_by_variables(list, input, by_numbers, by_count, 0) >= 0;
    // The host keeps these buffer addresses for the columns, so the store must stay at the same
    // address until its rows are written.
    ZTSPINFOROW& b = store->bound;
    if (ok && with_var) ok = add_column(list, "_VAR_", 1606, VARTYPE_CHARACTER, 32, b.variable.text);
    if (ok) ok = add_column(list, "_SOURCE_", 1604, VARTYPE_CHARACTER, 32, b.source.text);
    if (ok) ok = add_column(list, "_NAME_", 1601, VARTYPE_CHARACTER, 32, b.name.text);
    if (ok) ok = add_column(list, "_LABEL_", 1602, VARTYPE_CHARACTER, 256, b.label.text);
    if (ok) ok = add_column(list, "_STAGE_", 1603, VARTYPE_CHARACTER, 32, b.stage.text);
    if (ok) ok = add_column(list, "_VALUE_", 1605, VARTYPE_NUMERIC, 8, &b.value);
    if (ok) {
        ZTSLABEL label;
        std::memset(label.text, ' ', sizeof label.text);
        int n = host_message_text(label.text, 256, kCatalogue, 1600);
        label.length = static_cast<int16_t>(n < 0 ? 0 : (n > 256 ? 256 : n));
        ok = host_ds_attribute(slot->handle, 22, &label) >= 0;
    }
    // A failure in an earlier step skips the end call and takes the same -1 path as a negative
    // result from it.
    int end = ok ? host_ds_define_end(list) : -1;
    if (end < 0) {
        release_rows(store);
        return -1;
    }
    // Checked before the positive end code, so a shortfall is reported as -3 even when the host
    // also returned a warning. The rows stay with the store here; write_outprocinfo releases them
    // through free_procinfo_rows.
    int64_t lost = host_get_memory_shortfall();
    if (lost > 0) {
        host_note_memory_shortfall(lost);
        return -3;
    }
    if (end > 0) {
        release_rows(store);
        return -1;
    }
    return 0;
}

int append_procinfo_row(ZTSPINFO* store, const ZTSPINFOROW* row) {
    if (store == nullptr || row == nullptr || store->rows == nullptr) return -2;
    if (store->count == store->capacity) {
        int64_t old_size = static_cast<int64_t>(store->capacity) * sizeof(ZTSPINFOROW);
        int64_t new_size = static_cast<int64_t>(store->capacity + kGrowth) * sizeof(ZTSPINFOROW);
        // The result goes to a separate pointer, and rows and capacity change only after success,
        // so a failed growth keeps the rows already collected.
        void* grown = host_pool_realloc(store->pool, store->rows, old_size, new_size, 4);
        if (grown == nullptr) {
            host_note_memory_shortfall(new_size);
            return -3;
        }
        store->rows = static_cast<ZTSPINFOROW*>(grown);
        store->capacity += kGrowth;
    }
    // The whole structure is copied, so the caller may reuse or drop its row right after the call.
    store->rows[store->count++] = *row;
    return 0;
}

int write_procinfo_rows(ZTSPINFO* store) {
    if (store == nullptr || store->rows == nullptr) return -2;
    for (int32_t i = 0; i < store->count; ++i) {
        // The columns read from bound, not from the array, so each row is copied there before the
        // transfer. An empty store writes nothing and returns 0.
        store->bound = store->rows[i];
        zds_transfer(static_cast<ZTSDSREC*>(store->output_record));
        host_ds_after_write(static_cast<void*>(store->slot));
    }
    return 0;
}

// Clearing the store also clears its pool, so a second call returns -2.
int free_procinfo_rows(ZTSPINFO* store) {
    if (store == nullptr || store->pool == nullptr) return -2;
    release_rows(store);
    std::memset(store, 0, sizeof *store);
    return 0;
}

// Collects the step's counts as rows and writes them in one go. The status r runs through all
// stages: the first failure stops the later ones and ends in a single message.
void write_outprocinfo(ZTSPROC* s) {
    ZTSDSLOT& slot = s->ds[DS_OUTPROCINFO];
    if (slot.handle == nullptr) return;
    ZTSPINFO store{};
    int r = create_procinfo_data_set(s->pool1, nullptr, &slot, 0, nullptr, 0, &store);
    // the step's counts, then one row per open output data set with a row, in
    // report order
    struct Item {
        const char* name;
        int label;
        int slot;  // -1: always
        int32_t value;
    };
    // Room for the two step counts plus one entry for each data set index.
    Item items[2 + DS_COUNT] = {
        {"SERIES", 4901, -1, s->series_processed},
        {"FAILURES", 4902, -1, s->series_failed},
    };
    int n_items = 2;
    for (const outputs::OutputDataSet* d : outputs::reported_data_sets())
        if (d->procinfo_name) items[n_items++] = {d->procinfo_name, d->procinfo_label, d->index, s->*(d->counter)};
    for (int k = 0; k < n_items; ++k) {
        const Item& it = items[k];
        if (r != 0) break;
        // A data set that was not opened gets no row; the two step counts carry slot -1 and skip
        // this test.
        if (it.slot >= 0 && s->ds[it.slot].handle == nullptr) continue;
        ZTSPINFOROW row{};
        set_field(row.name, it.name, static_cast<int>(std::strlen(it.name)));
        std::memset(row.label.text, ' ', sizeof row.label.text);
        int n = host_message_text(row.label.text, 256, 719, it.label);
        row.label.length = static_cast<int16_t>(n < 0 ? 0 : (n > 256 ? 256 : n));
        set_field(row.variable, "", 0);
        set_field(row.source, "VELMORANTH", 10);
        set_field(row.stage, "ALL", 3);
        row.value = static_cast<double>(it.value);
        r = append_procinfo_row(&store, &row);
    }
    if (r == 0) r = write_procinfo_rows(&store);
    // After a failure the result of the release is dropped, so r keeps the original error and the
    // message below still appears. The pool is set as soon as create accepts its arguments, so a
    // partly built store is released too.
    if (r == 0) {
        r = free_procinfo_rows(&store);
    } else if (store.pool) {
        free_procinfo_rows(&store);
    }
    if (r != 0) host_message(719, 4950);  // "The OUTPROCINFO= data set could not ..."
}
