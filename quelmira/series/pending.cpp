// Series reading and the per-series pipeline that are not built yet.
#include "frame/calls.h"
#include "frame/not_built.h"

void read_by_group(ZTSPROC* s) {
    QM_NOT_BUILT("read_by_group");
    s->group.periods = 0;
}
int transpose_store_file(void*, void*, int64_t, int64_t) {
    QM_NOT_BUILT("transpose_store_file");
    return 5;
}
void analyze_series(ZTSPROC*) { QM_NOT_BUILT("analyze_series"); }
void analyze_cross_correlations(ZTSPROC*) { QM_NOT_BUILT("analyze_cross_correlations"); }
void print_by_group(ZTSPROC*) { QM_NOT_BUILT("print_by_group"); }
