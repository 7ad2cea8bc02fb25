// Column pieces shared by OUTCORR= and OUTCROSSCORR=: the lag columns of the
// transposed layouts and the statistic name and label written into a row.
#include "outputs/correlation_columns.h"

#include <cstring>

#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"

namespace outputs::correlation {

void lag_columns(Definition& d, const int32_t* lags, int32_t count, double* row, int label) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t lag = lags[i];
        char name[32];
        const int nl = generated_name(name, lag < 0 ? "LAGN" : "LAG", lag < 0 ? -lag : lag);
        char text[256];
        std::memset(text, ' ', sizeof text);
        int ll = host_message_text(text, 256, kLabels, label, lag);
        ll = ll < 0 ? 0 : ll > 256 ? 256 : ll;
        d.column(name, nl, text, ll, VARTYPE_NUMERIC, 8, &row[i]);
    }
}

void set_statistic(char* stat, char* label_field, const Statistic& st) {
    copy_padded(st.name, static_cast<int64_t>(std::strlen(st.name)), stat, kTextWidth);
    char text[256];
    const int ll = label_text(text, st.label);
    copy_padded(text, ll, label_field, kLabelWidth);
}

}  // namespace outputs::correlation
