// The output data set table, made from the rows the module shares with its host
// (frame/abi/output_data_sets.def) and the module's own columns of each
// (frame/output_data_set_parts.def), and the definition of the requested data sets
// in the list's order.
#include "outputs/data_sets.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "frame/abi/grammar_names.h"
#include "frame/host_calls.h"
#include "outputs/columns.h"
#include "outputs/input_binding.h"
#include "outputs/outputs.h"

namespace outputs {

namespace {

using enum OutputStage;

// The module's columns of one data set, keyed by its index.
struct Parts {
    int index;
    OutputStage stage;
    int lacks_note;
    int report;
    const char* procinfo_name;
    int procinfo_label;
    int32_t ZTSPROC::*counter;
    void (*define)(ZTSPROC*);
    void (*define_transposed)(ZTSPROC*);
    uint8_t ZTSANSET::*transposed;
};
constexpr Parts kParts[] = {
#define QM_OUTPUT_DATA_SET_PARTS(index, stage, lacks, report, pname, plabel, counter, define, define_transposed, \
                                 transposed)                                                                     \
    {index, stage, lacks, report, pname, plabel, counter, define, define_transposed, transposed},
#include "frame/output_data_set_parts.def"
};

// A shared row completed with the module's columns (a data set without them fails
// the build here).
consteval OutputDataSet row(int index, const char* option, int slot) {
    for (const Parts& p : kParts)
        if (p.index == index)
            return {index,           option,           slot,      p.stage,  p.lacks_note,        p.report,
                    p.procinfo_name, p.procinfo_label, p.counter, p.define, p.define_transposed, p.transposed};
    throw "an output data set without the module's columns";
}

constexpr OutputDataSet kDataSets[] = {
#define QM_OUTPUT_DATA_SET(index, number, option, slot) row(index, option, slot),
#include "frame/abi/output_data_sets.def"
};
static_assert(std::size(kParts) == std::size(kDataSets), "module columns of a data set the module does not share");
constexpr int kRows = static_cast<int>(std::size(kDataSets));
static_assert(kRows + 1 == DS_COUNT);

// The rows by report place (those without one left out).
struct Reported {
    std::array<const OutputDataSet*, kRows> rows{};
    int count = 0;
};

const Reported& reported() {
    static const Reported r = [] {
        Reported out;
        for (const OutputDataSet& d : kDataSets)
            if (d.report > 0) out.rows[static_cast<size_t>(out.count++)] = &d;
        std::sort(out.rows.begin(), out.rows.begin() + out.count,
                  [](const OutputDataSet* a, const OutputDataSet* b) { return a->report < b->report; });
        return out;
    }();
    return r;
}

}  // namespace

std::span<const OutputDataSet> output_data_sets() { return kDataSets; }

std::span<const OutputDataSet* const> reported_data_sets() {
    const Reported& r = reported();
    return {r.rows.data(), static_cast<size_t>(r.count)};
}

const OutputDataSet* output_data_set(int index) {
    for (const OutputDataSet& d : kDataSets)
        if (d.index == index) return &d;
    return nullptr;
}

const char* option_name(int slot_index) {
    if (slot_index == DS_DATA) return "DATA";
    const OutputDataSet* d = output_data_set(slot_index);
    return d ? d->option : "";
}

}  // namespace outputs

void define_requested_data_sets(ZTSPROC* s) {
    for (const outputs::OutputDataSet& d : outputs::output_data_sets()) {
        if (d.stage != outputs::OutputStage::List || s->ds[d.index].handle == nullptr) continue;
        if (d.define_transposed && s->an.*d.transposed)
            d.define_transposed(s);
        else
            d.define(s);
    }
}

void define_output_data_sets(ZTSPROC* s) {
    define_requested_data_sets(s);
    // OUT= whose columns cannot all be added is not defined at all: the DATA=
    // binding then goes on as without OUT=.
    if (out_column_names_clash(s)) s->ds[DS_OUT].handle = nullptr;
    bind_input_and_store(s);
}
