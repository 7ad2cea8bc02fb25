// Definition of the output data sets before the first BY group, in their fixed
// order, followed by the DATA= binding, the reader's memory and the series store.
#include <cstring>

#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "outputs/columns.h"
#include "outputs/definers.h"
#include "outputs/input_binding.h"
#include "outputs/outdecomp.h"
#include "outputs/outputs.h"

namespace {

// A requested data set that this release cannot produce: one message, the
// host set-up code and the stop flag; no definition is begun, so no data set
// without columns is left behind.
void refuse(ZTSPROC* s, int index) {
    if (s->ds[index].handle == nullptr) return;
    const char* option = outputs::option_name(index);
    host_message(outputs::kLabels, outputs::kNotProduced, static_cast<int>(std::strlen(option)), option);
    raise_rc(s, 1012);
    s->stop = 1;
}

}  // namespace

void define_requested_data_sets(ZTSPROC* s) {
    if (s->ds[DS_OUTSUM].handle) define_outsum_data_set(s);
    if (s->ds[DS_OUTFREQ].handle) define_outfreq_data_set(s);
    if (s->ds[DS_OUTTREND].handle) {
        if (s->an.trend_transpose)
            define_outtrend_transposed(s);
        else
            define_outtrend_data_set(s);
    }
    if (s->ds[DS_OUTSEASON].handle) {
        if (s->an.season_transpose)
            define_outseason_transposed(s);
        else
            define_outseason_data_set(s);
    }
    if (s->ds[DS_OUTDECOMP].handle) {
        if (s->an.decomp_transpose)
            define_outdecomp_transposed(s);
        else
            define_outdecomp_data_set(s);
    }
    refuse(s, DS_OUTSSA);
    refuse(s, DS_OUTCORR);
    refuse(s, DS_OUTCROSSCORR);
    refuse(s, DS_OUTSPECTRA);
}


void define_output_data_sets(ZTSPROC* s) {
    define_requested_data_sets(s);
    // OUT= whose columns cannot all be added is not defined at all: the DATA=
    // binding then goes on as without OUT=.
    if (out_column_names_clash(s)) s->ds[DS_OUT].handle = nullptr;
    bind_input_and_store(s);
}
