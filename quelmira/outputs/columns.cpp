// The column-definition protocol of the output data sets.
#include "outputs/columns.h"

#include <algorithm>
#include <cstring>

#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "intervals/intervals.h"
#include "numeric/values.h"

namespace outputs {

namespace {

// The return codes of a definition that the host refuses, and of a shortfall.
constexpr int kRcHost = 1012;
constexpr int kRcMemory = 1016;

// Lengths from names, labels and message calls pass through here before they are used as sizes or
// narrowed to int16_t. A negative one becomes 0, so an error code or a bad length yields empty
// text rather than a huge copy.
int clamp_length(int n, int width) { return n < 0 ? 0 : (n > width ? width : n); }

// The descriptor of a new column: the name padded to 32 in `padded` (which must
// outlive the descriptor), the label, the type and the length.
void describe(ZTSVARDESC& d, char* padded, const char* name, int name_length, const char* label, int label_length,
              uint8_t type, int length) {
    // The label is neither copied nor padded: the descriptor keeps the caller's pointer, so the
    // label text must outlive it just as `padded` must.
    int nl = clamp_length(name_length, 32);
    copy_padded(name, nl, padded, 32);
    host_ds_variable_init(&d);
    d.name_length = static_cast<int16_t>(nl);
    d.name = padded;
    d.label_length = static_cast<int16_t>(clamp_length(label_length, 256));
    d.label = label;
    d.type = type;
    d.length = length;
}

}  // namespace

// `buffer` must hold 256 characters. It is blank-filled first, so the characters after a short
// text are blanks, and a negative result from the message call is returned as length 0.
int label_text(char* buffer, int number) {
    std::memset(buffer, ' ', 256);
    int n = host_message_text(buffer, 256, kLabels, number);
    return clamp_length(n, 256);
}

// With 10 BY columns and own = 2147483640 the 64-bit sum is 2147483650, which is returned as
// 2147483647 instead of wrapping to a negative int.
int capacity(const ZTSPROC* s, int64_t own) {
    int64_t c = int64_t{s->nby} + own;
    return c > 2147483647 ? 2147483647 : static_cast<int>(c);
}

bool has_seasons(const ZTSPROC* s) { return s->id.season_length > 1; }

double* generated_row(ZTSPROC* s, int32_t generated) {
    auto* row = static_cast<double*>(pool_alloc(s->pool1, static_cast<int64_t>(generated) * 8, POOL_BLOCK));
    if (row == nullptr) s->failed_allocations += 1;
    return row;
}

// INT32_MIN has no positive counterpart in 32 bits, so it is mapped to INT32_MAX; -12 gives 12.
int32_t nperiods_count(int32_t nperiods) {
    return nperiods < 0 ? (nperiods == INT32_MIN ? INT32_MAX : -nperiods) : nperiods;
}

// No terminator is written to `out`, so callers must use the returned length: stem PERIOD with j =
// 3 writes PERIOD3 and returns 7.
int generated_name(char* out, const char* stem, int j) {
    char text[40];
    int n = host_format_text(text, sizeof text, "%s%i", stem, j);
    if (n < 0) n = 0;
    if (n > 32) n = 32;
    std::memcpy(out, text, static_cast<size_t>(n));
    return n;
}

double period_time(const ZTSPROC* s, int32_t j) {
    if (!s->id.id_given) return static_cast<double>(j) + 1.0;
    return s->group.period_time ? s->group.period_time[j] : numeric::ordinary_missing();
}

Definition::Definition(ZTSPROC* s, int slot_index) : s_(s), slot_(&s->ds[slot_index]), index_(slot_index) {}

// The failure count belongs to the whole step, so a null from generated_row earlier on also stops
// the definition here, even when the host reports no new shortfall. The caller has to leave or set
// ok_ false itself.
bool Definition::shortfall() {
    int64_t lost = host_get_memory_shortfall();
    if (lost > 0) s_->failed_allocations += static_cast<uint32_t>(std::min<int64_t>(lost, UINT32_MAX));
    if (s_->failed_allocations != 0) {
        raise_rc(s_, kRcMemory);
        return true;
    }
    return false;
}

void Definition::refused(int status) {
    (void)status;
    const ZTSLABEL& n = slot_->display_name;
    host_message(kLabels, kDefinitionRefused, static_cast<int>(clamp_length(n.length, 256)), n.text);
    raise_rc(s_, kRcHost);
    s_->stop = 1;
    ok_ = false;
}

// ok_ stays false until the host has opened the definition and the optional shortfall check has
// passed, so an early return leaves the later column and finish calls inert.
bool Definition::begin(int capacity, int option, bool check_shortfall) {
    ok_ = false;
    int st = host_ds_define_begin(slot_->handle, capacity, option, &slot_->output_record);
    if (st < 0 || slot_->output_record == nullptr) {
        refused(st);
        return false;
    }
    if (check_shortfall && shortfall()) return false;
    ok_ = true;
    // The BY columns are copied before any other column is added. A refusal here goes through
    // refused(), which clears ok_ again, and that is what gets returned.
    if (s_->nby > 0) {
        st = host_ds_copy_by_variables(slot_->output_record, s_->ds[DS_DATA].handle, s_->by_vars, s_->nby, 0);
        if (st < 0) refused(st);
    }
    return ok_;
}

void Definition::add(ZTSVARDESC& d, void* buffer, int length) {
    if (!ok_) return;
    int st = host_ds_variable_add(slot_->output_record, &d, 0, buffer, length, 0, 0);
    if (st < 0) {
        // A column the host will not take (a name that is already there, most
        // often a BY or ID variable named like one of ours): the data set stays
        // undefined and the step stops before any row.
        int nl = clamp_length(d.name_length, 32);
        const ZTSLABEL& n = slot_->display_name;
        host_message(kLabels, kColumnRefused, nl, d.name, static_cast<int>(clamp_length(n.length, 256)), n.text);
        raise_rc(s_, kRcHost);
        s_->stop = 1;
        ok_ = false;
    }
}

void Definition::column(const char* name, int name_length, const char* label, int label_length, uint8_t type,
                        int length, void* buffer) {
    if (!ok_) return;
    char padded[32];
    ZTSVARDESC d;
    describe(d, padded, name, name_length, label, label_length, type, length);
    d.length2 = 0;
    add(d, buffer, length);
}

// The name must be null-terminated, since its length comes from strlen. The early test avoids the
// catalogue lookup once the definition has failed.
void Definition::column(const char* name, int label_number, uint8_t type, int length, void* buffer) {
    if (!ok_) return;
    char label[256];
    int ll = label_text(label, label_number);
    column(name, static_cast<int>(std::strlen(name)), label, ll, type, length, buffer);
}

void Definition::column(ZTSVARDESC& descriptor, void* buffer, int length) { add(descriptor, buffer, length); }

void Definition::id_column(const char* name, int name_length, const char* label, int label_length, void* buffer) {
    if (!ok_) return;
    char padded[32];
    ZTSVARDESC d;
    describe(d, padded, name, name_length, label, label_length, VARTYPE_NUMERIC, 8);
    const ZTSNAME& f = s_->id.format_name;
    // With an empty format name the descriptor keeps the format fields that the init call left.
    if (f.length > 0) {
        d.format_name = f.text;
        d.format_name_length = static_cast<int16_t>(clamp_length(f.length, 32));
        d.format_width = s_->id.format_width;
        d.format_decimals = 0;
    }
    add(d, buffer, 8);
}

void Definition::time_column(int timeid_label, double* buffer) {
    if (s_->id.id_given)
        id_column(s_->id_name.text, s_->id_name.length, s_->id_label.text, s_->id_label.length, buffer);
    else
        column("_TIMEID_", timeid_label, VARTYPE_NUMERIC, 8, buffer);
}

// Dating depends on start_kind and the format on id_given, so dated labels without an ID statement
// get format 0.
void Definition::period_columns(int32_t count, double* row, int plain_label, int dated_label) {
    const bool dated = s_->id.start_kind != 0;
    const int32_t format = s_->id.id_given ? s_->group.id_format : 0;
    // Testing ok_ in each pass ends the loop at the first refused column, so one failure does not
    // repeat for the rest of the periods.
    for (int32_t j = 1; j <= count && ok_; ++j) {
        char name[32];
        int nl = generated_name(name, "PERIOD", j);
        char label[256];
        std::memset(label, ' ', sizeof label);
        int ll;
        if (dated) {
            // Period j lies j - 1 intervals after the start, so PERIOD1 carries the start date
            // itself.
            const double date = zintnx2(&s_->id.interval, s_->id.start, static_cast<double>(j - 1));
            ll = host_message_text(label, 256, kLabels, dated_label, j, format, date);
        } else {
            ll = host_message_text(label, 256, kLabels, plain_label, j);
        }
        column(name, nl, label, ll, VARTYPE_NUMERIC, 8, &row[j - 1]);
    }
}

void Definition::finish(int label_number) {
    if (!ok_) return;
    if (label_number > 0) {
        ZTSLABEL label;
        const ZTSLABEL& data = s_->ds[DS_DATA].display_name;
        std::memset(label.text, ' ', sizeof label.text);
        int n = host_message_text(label.text, 256, kLabels, label_number,
                                  static_cast<int>(clamp_length(data.length, 256)), data.text);
        label.length = static_cast<int16_t>(clamp_length(n, 256));
        // The label is set while the definition is still open, before host_ds_define_end.
        host_ds_attribute(slot_->handle, 22, &label);
    }
    int st = host_ds_define_end(slot_->output_record);
    if (st < 0) {
        refused(st);
        return;
    }
    // Checked after the end call so that memory lost while ending is counted too; callers must
    // therefore test ok() after finish().
    if (shortfall()) ok_ = false;
}

Window nperiods_window(int32_t nperiods, int32_t positions) {
    Window w{0, 0, 0};
    if (positions < 1) return w;
    // Leading values fill the leading columns: nperiods = 12 with 5 positions gives count 5, with
    // both starts at 0.
    if (nperiods >= 0) {
        w.count = std::min(nperiods, positions);
        return w;
    }
    // Negating in 64 bits keeps INT32_MIN from overflowing.
    int64_t k = -int64_t{nperiods};
    // The last k values are taken: nperiods = -12 with 20 positions gives first_position 8 and
    // count 12, filling every column.
    if (positions >= k) {
        w.first_position = static_cast<int32_t>(positions - k);
        w.count = static_cast<int32_t>(k);
    } else {
        // Too few values are aligned to the right: nperiods = -12 with 5 positions gives
        // first_column 7 and count 5, so columns 0 to 6 lie outside the window and the writer must
        // deal with them separately.
        w.first_column = static_cast<int32_t>(k - positions);
        w.count = positions;
    }
    return w;
}

}  // namespace outputs
