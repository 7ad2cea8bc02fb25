// Statement handling of the step that is not built yet.
#include "frame/calls.h"
#include "frame/not_built.h"


void process_statements(ZTSPROC*) { QM_NOT_BUILT("process_statements"); }
