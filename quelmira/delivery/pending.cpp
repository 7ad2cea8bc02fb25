// Printed output that is not built yet.
#include "frame/calls.h"
#include "frame/not_built.h"

void open_delivery_session(ZTSPROC*) { QM_NOT_BUILT("open_delivery_session"); }
void emit_by_vector_series_graphs(ZTSPROC*, int) { QM_NOT_BUILT("emit_by_vector_series_graphs"); }
void close_delivery_session(ZTSPROC*) { QM_NOT_BUILT("close_delivery_session"); }
