// Statement handling of the step that is not built yet.
#include "frame/calls.h"
#include "frame/not_built.h"

void begin_procedure() { QM_NOT_BUILT("begin_procedure"); }
ZTSGRAMMAR* make_grammar_descriptor() {
    QM_NOT_BUILT("make_grammar_descriptor");
    return nullptr;
}
void run_statement_parser(ZTSGRAMMAR*, int64_t) { QM_NOT_BUILT("run_statement_parser"); }
void process_statements(ZTSPROC*) { QM_NOT_BUILT("process_statements"); }
