// OUTSPECTRA=: the spectral analysis of each series. The rows are appended by the
// spectral driver (series/spectra_driver.cpp) from the current series' values.
#include <cstring>

#include "frame/runstate.h"
#include "outputs/columns.h"
#include "outputs/outputs.h"

namespace {
constexpr int kTextWidth = 32;
}  // namespace

void define_outspectra_data_set(ZTSPROC* s) {
    static const char* const kItems[6] = {"FREQ", "PERIOD", "COS", "SIN", "P", "S"};
    int32_t items = 0;
    for (int k = 0; k < 6; ++k) items += s->an.spectra_out[k] ? 1 : 0;
    outputs::Definition d(s, DS_OUTSPECTRA);
    // no shortfall check of its own: the closing check of the definitions has it
    if (!d.begin(outputs::capacity(s, int64_t{1} + items), 32, false)) return;
    d.column("_NAME_", 4160, VARTYPE_CHARACTER, kTextWidth, s->cur.name.text);
    for (int k = 0; k < 6; ++k)
        if (s->an.spectra_out[k])
            d.column(kItems[k], static_cast<int>(std::strlen(kItems[k])), "", 0, VARTYPE_NUMERIC, 8,
                     &s->cur.spectra_values[k]);
    d.finish(0);
}
