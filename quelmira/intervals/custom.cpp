// Custom intervals defined by INTERVALDS= data sets. The interval store and the
// period routines come later; until then no name is a custom interval and every
// period question about code 65 has no answer.
#include "frame/not_built.h"
#include "intervals/intervals.h"
#include "intervals/zint_util.h"

int32_t zint_custom_is_defined(const char* /*name*/, int32_t /*length*/) {
    QM_NOT_BUILT("zint_custom_is_defined");
    return 0;
}

int32_t zint_custom_load_table(ZINTCUST* /*interval*/, ZINTCTAB** table) {
    QM_NOT_BUILT("zint_custom_load_table");
    if (table) *table = nullptr;
    return -1;
}

int32_t zint_custom_release_table(ZINTCTAB* /*table*/) {
    QM_NOT_BUILT("zint_custom_release_table");
    return 0;
}

double zint_custom_count(ZINTCUST* /*interval*/, double /*a*/, double /*b*/) {
    QM_NOT_BUILT("zint_custom_count");
    return zint::missing();
}

double zint_custom_advance(ZINTCUST* /*interval*/, double /*x*/, double /*n*/) {
    QM_NOT_BUILT("zint_custom_advance");
    return zint::missing();
}

double zint_custom_advance_end(ZINTCUST* /*interval*/, double /*x*/, double /*n*/) {
    QM_NOT_BUILT("zint_custom_advance_end");
    return zint::missing();
}

double zint_custom_season_of(ZINTCUST* /*interval*/, double /*x*/, double /*n*/) {
    QM_NOT_BUILT("zint_custom_season_of");
    return zint::missing();
}

double zint_custom_season_length(ZINTCUST* /*interval*/, double /*ignored*/) {
    QM_NOT_BUILT("zint_custom_season_length");
    return zint::missing();
}

int32_t zint_custom_default_format(ZINTCUST* /*interval*/, char* /*name*/, int16_t* /*name_length*/,
                                   int16_t* /*width*/, int16_t* /*narrow_width*/) {
    QM_NOT_BUILT("zint_custom_default_format");
    return -1;
}

int32_t zint_custom_index_time_ids(ZINTIDREQ* /*request*/, const char* /*alignment*/, int32_t /*stop_count*/,
                                   int32_t* /*indexes*/, int32_t* /*order_flags*/, int32_t* /*value_flags*/,
                                   double* /*aligned_first*/, double* /*aligned_last*/) {
    QM_NOT_BUILT("zint_custom_index_time_ids");
    return -1;
}

int32_t zint_multiply(const ZINTSEAS* /*source*/, int32_t /*n*/, ZINTSEAS* /*out*/, int32_t /*flags*/) {
    QM_NOT_BUILT("zint_multiply");
    return 2;
}
