// Interval multiplication and the extended season cycles.
#include "frame/not_built.h"
#include "intervals/intervals.h"

int32_t zint_multiply(const ZINTSEAS* /*source*/, int32_t /*n*/, ZINTSEAS* /*out*/, int32_t /*flags*/) {
    QM_NOT_BUILT("zint_multiply");
    return 2;
}
