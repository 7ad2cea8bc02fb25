// In-database accumulation that a later stage provides. The host's settings never
// ask for it yet, so accumulation always stays in the procedure: mode 0, no note.
#include "frame/calls.h"
#include "frame/not_built.h"

int zsql_decide_accumulation(ZTSPROC* s) {
    s->indb.mode = 0;
    s->indb.must = 0;
    s->indb.udf = 0;
    return 0;
}
int zsql_run_accumulation(ZTSPROC*) {
    QM_NOT_BUILT("zsql_run_accumulation");
    return -1;
}

