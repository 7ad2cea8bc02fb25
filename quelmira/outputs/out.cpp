// OUT=: the prepared series, one row per period. The rows are written while the
// only series is prepared, or replayed from the series store after the group when
// there are several. OUT= is defined with the DATA= binding (input_binding.cpp):
// its time column is bound to the group's time ID buffer (s->group.current_time,
// also the ID variable's read buffer) and its analysis columns to the OUT= row
// array (s->group.out_values, one double per series).
//
// OUT= repeats input variables: the BY variables, the ID variable (or TIME) and the
// analysis variables. Two of them with one name cannot both be columns; such a
// step is stopped before OUT= is defined, so that no OUT= without that column is
// ever written.
#include <cstdint>
#include <vector>

#include "frame/abi/dshandle.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "intervals/intervals.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"
#include "series/store.h"

namespace {

// The OUT= time of period i: the period's time, placed by ALIGN= when an interval
// is in effect.  The reader's period times of the built-in intervals are placed
// by ALIGN= already (placing a placed time again gives it back), so only those
// of custom intervals are placed here.
double out_time(const ZTSPROC* s, int32_t i) {
    const ZTSGROUP& g = s->group;
    double t = g.period_time ? g.period_time[i] : 0.0;
    if (s->id.interval.code == ZINT_CUSTOM) {
        const char align[2] = {s->id.align ? s->id.align : 'B', 0};
        t = zint_advance_aligned(&s->id.interval, t, 0, align, nullptr);
    }
    return t;
}

}  // namespace

void write_out_series_rows(ZTSPROC* s) {
    ZTSDSLOT& slot = s->ds[DS_OUT];
    auto* row = s->group.out_values;
    const ZTSGROUP& g = s->group;
    if (slot.handle == nullptr || row == nullptr || g.periods < 1 || g.work == nullptr) return;
    // in blocks of periods: the value from the work series, the time worked out here
    constexpr int32_t kBlock = 512;
    double times[kBlock];
    for (int32_t first = 0; first < g.periods; first += kBlock) {
        const int32_t count = g.periods - first < kBlock ? g.periods - first : kBlock;
        for (int32_t i = 0; i < count; ++i) times[i] = out_time(s, first + i);
        const ZTSROWSOURCE sources[] = {{&row[0], g.work + first, 1}, {&s->group.current_time, times, 1}};
        append_output_rows(&slot, count, 2, sources);
    }
}

int32_t set_out_row_time_id(void* context, int32_t index, int32_t, double*) {
    auto* s = static_cast<ZTSPROC*>(context);
    if (index >= 0 && index < s->group.periods) s->group.current_time = out_time(s, index);
    return 0;
}

namespace {

// The values of a block of store records, on the stack: OUT= rows are handed over
// in blocks of as many periods as fit (of at most kBlockSeries series).
constexpr int32_t kBlockValues = 4096;
constexpr int32_t kBlockSeries = 256;

// The group's OUT= rows from the series store, period by period in blocks: each
// record's value of series j into the OUT= row array and the period's time into the
// time buffer. 0, or 1 when a record could not be read (reported).
int32_t write_out_blocks(ZTSPROC* s, ZTSDSLOT& slot) {
    const int32_t columns = s->nseries;
    const int32_t periods = s->group.periods;
    double* row = s->group.out_values;
    double block[kBlockValues];
    double times[kBlockValues];
    ZTSROWSOURCE sources[kBlockSeries + 1];
    const int32_t per_block = kBlockValues / columns;
    for (int32_t first = 0; first < periods; first += per_block) {
        const int32_t count = periods - first < per_block ? periods - first : per_block;
        if (read_store_record(s->store_a, first == 0 ? 0 : -1, count * columns, block) != STORE_OK) return 1;
        for (int32_t i = 0; i < count; ++i) times[i] = out_time(s, first + i);
        sources[0] = {&s->group.current_time, times, 1};
        for (int32_t j = 0; j < columns; ++j) sources[j + 1] = {&row[j], block + j, columns};
        append_output_rows(&slot, count, columns + 1, sources);
    }
    return 0;
}

}  // namespace

int write_out_from_store(ZTSPROC* s) {
    ZTSDSLOT& slot = s->ds[DS_OUT];
    if (slot.handle == nullptr) return 0;
    if (s->nseries >= 1 && s->nseries <= kBlockSeries && s->group.out_values != nullptr && s->store_a != nullptr) {
        if (write_out_blocks(s, slot) != 0) {
            raise_rc(s, 1020);
            host_set_status(s->rc, 0);
            return 1;
        }
        return 0;
    }
    int32_t r = replay_store_records(static_cast<ZTSDSHANDLE*>(slot.handle), static_cast<ZTSDSREC*>(slot.output_record),
                                     s->store_a, s, s->nseries, s->group.out_values, &set_out_row_time_id);
    if (r != 0) {
        raise_rc(s, 1020);
        host_set_status(s->rc, 0);
    }
    return r;
}

namespace {

struct Name {
    const char* text;
    int length;
};

int trimmed(const char* text, int length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

bool same(const Name& a, const Name& b) {
    if (a.length != b.length) return false;
    const uint8_t* up = qm::host_record()->upcase;
    for (int i = 0; i < a.length; ++i)
        if (up[static_cast<uint8_t>(a.text[i])] != up[static_cast<uint8_t>(b.text[i])]) return false;
    return true;
}

Name variable_name(ZTSPROC* s, int number) {
    void* d = nullptr;
    if (host_get_variable_info(s->ds[DS_DATA].handle, number, &d) < 0 || d == nullptr) return {"", 0};
    auto* v = static_cast<const ZTSVARDESC*>(d);
    return {v->name, v->name ? trimmed(v->name, v->name_length) : 0};
}

}  // namespace

bool out_column_names_clash(ZTSPROC* s) {
    ZTSDSLOT& out = s->ds[DS_OUT];
    if (out.handle == nullptr) return false;
    std::vector<Name> names;
    for (int32_t k = 0; k < s->nby && s->by_vars; ++k) names.push_back(variable_name(s, s->by_vars[k]));
    if (s->id.id_given && s->group.id_variable >= 1)
        names.push_back(variable_name(s, s->group.id_variable));
    else
        names.push_back({"TIME", 4});
    for (int32_t j = 0; j < s->nseries; ++j)
        names.push_back({s->series[j].name.text, trimmed(s->series[j].name.text, s->series[j].name.length)});
    for (size_t i = 1; i < names.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (names[i].length > 0 && same(names[i], names[k])) {
                const ZTSLABEL& n = out.display_name;
                host_message(outputs::kLabels, outputs::kColumnRefused, names[i].length, names[i].text,
                             static_cast<int>(n.length < 0 ? 0 : (n.length > 256 ? 256 : n.length)), n.text);
                raise_rc(s, 1012);
                s->stop = 1;
                return true;
            }
    return false;
}
