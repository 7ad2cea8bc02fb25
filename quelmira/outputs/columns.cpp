// The column-definition protocol of the output data sets.
#include "outputs/columns.h"

#include <algorithm>
#include <cstring>

#include "frame/host.h"
#include "frame/runstate.h"
#include "frame/runtime.h"

namespace outputs {

namespace {

// The return codes of a definition that the host refuses, and of a shortfall.
constexpr int kRcHost = 1012;
constexpr int kRcMemory = 1016;

int clamp_length(int n, int width) { return n < 0 ? 0 : (n > width ? width : n); }

}  // namespace

int label_text(char* buffer, int number) {
    std::memset(buffer, ' ', 256);
    int n = host_message_text(buffer, 256, kLabels, number);
    return clamp_length(n, 256);
}

Definition::Definition(ZTSPROC* s, int slot_index) : s_(s), slot_(&s->ds[slot_index]), index_(slot_index) {}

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

bool Definition::begin(int capacity, int option) {
    ok_ = false;
    int st = host_ds_define_begin(slot_->handle, capacity, option, &slot_->output_record);
    if (st < 0 || slot_->output_record == nullptr) {
        refused(st);
        return false;
    }
    if (shortfall()) return false;
    ok_ = true;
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
    int nl = clamp_length(name_length, 32);
    copy_padded(name, nl, padded, 32);
    ZTSVARDESC d;
    host_ds_variable_init(&d);
    d.name_length = static_cast<int16_t>(nl);
    d.name = padded;
    d.label_length = static_cast<int16_t>(clamp_length(label_length, 256));
    d.label = label;
    d.type = type;
    d.length = length;
    d.length2 = 0;
    add(d, buffer, length);
}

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
    int nl = clamp_length(name_length, 32);
    copy_padded(name, nl, padded, 32);
    ZTSVARDESC d;
    host_ds_variable_init(&d);
    d.name_length = static_cast<int16_t>(nl);
    d.name = padded;
    d.label_length = static_cast<int16_t>(clamp_length(label_length, 256));
    d.label = label;
    d.type = VARTYPE_NUMERIC;
    d.length = 8;
    const ZTSNAME& f = s_->id.format_name;
    if (f.length > 0) {
        d.format_name = f.text;
        d.format_name_length = static_cast<int16_t>(clamp_length(f.length, 32));
        d.format_width = s_->id.format_width;
        d.format_decimals = 0;
    }
    add(d, buffer, 8);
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
        host_ds_attribute(slot_->handle, 22, &label);
    }
    int st = host_ds_define_end(slot_->output_record);
    if (st < 0) {
        refused(st);
        return;
    }
    if (shortfall()) ok_ = false;
}

Window nperiods_window(int32_t nperiods, int32_t positions) {
    Window w{0, 0, 0};
    if (positions < 1) return w;
    if (nperiods >= 0) {
        w.count = std::min(nperiods, positions);
        return w;
    }
    int64_t k = -int64_t{nperiods};
    if (positions >= k) {
        w.first_position = static_cast<int32_t>(positions - k);
        w.count = static_cast<int32_t>(k);
    } else {
        w.first_column = static_cast<int32_t>(k - positions);
        w.count = positions;
    }
    return w;
}

const char* option_name(int slot_index) {
    static const char* const names[DS_COUNT] = {"DATA",    "OUT",          "OUTSUM", "OUTFREQ",
                                                "OUTTREND", "OUTSEASON",   "OUTDECOMP", "OUTCORR",
                                                "OUTCROSSCORR", "OUTSSA", "OUTPROCINFO", "OUTSPECTRA"};
    return slot_index >= 0 && slot_index < DS_COUNT ? names[slot_index] : "";
}

}  // namespace outputs
