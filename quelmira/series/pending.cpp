// Series reading and the per-series pipeline that are not built yet.
#include "frame/calls.h"
#include "frame/not_built.h"

void read_by_group(ZTSPROC* s) {
    QM_NOT_BUILT("read_by_group");
    s->group.periods = 0;
}
void analyze_series(ZTSPROC*) { QM_NOT_BUILT("analyze_series"); }
void analyze_cross_correlations(ZTSPROC*) { QM_NOT_BUILT("analyze_cross_correlations"); }
void print_by_group(ZTSPROC*) { QM_NOT_BUILT("print_by_group"); }
