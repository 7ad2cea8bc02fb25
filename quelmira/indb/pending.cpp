// In-database accumulation that is not built yet: accumulation stays in the procedure.
#include "frame/calls.h"
#include "frame/not_built.h"

int zsql_decide_accumulation(ZTSPROC* s) {
    QM_NOT_BUILT("zsql_decide_accumulation");
    s->indb.mode = 0;
    return 0;
}
void zsql_finish_indb(ZSQLUSE*) { QM_NOT_BUILT("zsql_finish_indb"); }
int zsql_run_accumulation(ZTSPROC*) {
    QM_NOT_BUILT("zsql_run_accumulation");
    return -1;
}
void zsql_finish_not_indb(ZSQLUSE*) { QM_NOT_BUILT("zsql_finish_not_indb"); }
