// Starting a step with the host and having it parse the step's statements.
#include <cstring>

#include "frame/abi/parse_result.h"
#include "frame/calls.h"
#include "frame/grammar.h"
#include "frame/host_calls.h"
#include "frame/runtime.h"

namespace {

// The host's parser reads the language from its own tables; the descriptor carries
// the table of token texts for the punctuation and one empty table for the others.
const char kPunctuation[] = "\1(\1)\1,\1-\1/\1:\1=";
const int16_t kEmptyTable[2] = {0, 0};

ZTSGRAMMAR make_template() {
    ZTSGRAMMAR g{};
    g.header[0] = 1;
    g.header[1] = 277;
    g.header[2] = 276;
    g.header[3] = 2584;
    g.sizes[0] = 127;
    g.sizes[1] = 63;
    g.sizes[2] = 195;
    g.token_classes = 19;
    return g;
}

// The session object of the environment that owns callbacks.
void* callback_owner() {
    ZTSHOST* h = qm::host_record();
    intptr_t word = h->current_environment ? *h->current_environment : h->session->environment_word;
    ZTSSESSION* env = word == 1 ? h->session : reinterpret_cast<ZTSSESSION*>(word);
    return env->session_object;
}

void make_closure(void*& closure, void* routine) {
    if (closure) return;
    if (host_make_callback(routine, &closure, callback_owner(), qm::globals().cookie) != 0) {
        host_message(129, 54);  // "The statement parser could not be ..."
        host_set_status(1012, 0);
    }
}

}  // namespace

namespace {

// Where the session's chain holds the procedure context; null where the chain ends
// before it.
ZTSCTX** procedure_context_slot(ZTSSESSION* session) {
    auto* first = static_cast<char*>(session->context_chain);
    if (!first) return nullptr;
    auto* second = *reinterpret_cast<char**>(first + kContextChainNext);
    if (!second) return nullptr;
    return reinterpret_cast<ZTSCTX**>(second + kContextSlot);
}

}  // namespace

ZTSCTX* current_procedure_context() {
    ZTSCTX** slot = procedure_context_slot(qm::host_record()->session);
    return slot ? *slot : nullptr;
}

void begin_procedure() {
    ZTSHOST* h = qm::host_record();
    auto* ctx = static_cast<ZTSCTX*>(pool_alloc(h->default_pool, sizeof(ZTSCTX), POOL_CONTEXT));
    *procedure_context_slot(h->session) = ctx;
    if (!ctx) return;  // the driver ends the step when it finds no context
    void* session_object = h->session->session_object;
    host_proc_begin(session_object);
    host_proc_start_query(session_object, &ctx->start_query);
    ctx->startup_a = host_startup_value_a(0);
    ctx->startup_b = host_startup_value_b(0);
    ctx->startup_c = host_startup_value_c(0);
    host_log_set_block(0, -2);

    int length = 0;
    const char* debug = host_get_setting("DEBUG", &length);
    if (!debug || length <= 0 || check_all_bytes(' ', debug, length)) return;
    char local[200];
    char* copy = local;
    if (length > static_cast<int>(sizeof local))
        copy = static_cast<char*>(pool_alloc(h->default_pool, length, POOL_CONTEXT));
    if (!copy) return;
    std::memcpy(copy, debug, length);
    if (h->nls->encoding->multibyte)
        host_upcase(copy, length);
    else
        for (int i = 0; i < length; ++i) copy[i] = static_cast<char>(h->upcase[static_cast<uint8_t>(copy[i])]);
    if (find_text(copy, length, "SYN", 3) >= 0) ctx->syn_debug = 1;
    if (find_text(copy, length, "SEM", 3) >= 0) ctx->sem_debug = 1;
    if (copy != local) pool_free(h->default_pool, copy, length);
}

ZTSGRAMMAR* make_grammar_descriptor() {
    static const ZTSGRAMMAR kTemplate = make_template();
    ZTSHOST* h = qm::host_record();
    auto* g = static_cast<ZTSGRAMMAR*>(pool_alloc(h->default_pool, sizeof(ZTSGRAMMAR), POOL_HOST_BLOCK));
    if (!g) {
        host_set_status(1016, 0);
        return nullptr;
    }
    std::memcpy(g, &kTemplate, sizeof *g);
    for (auto& t : g->tables) t = kEmptyTable;
    g->tables[8] = kPunctuation;  // 0x48: token texts
    return g;
}

void run_statement_parser(ZTSGRAMMAR* g, int64_t argument) {
    ZTSCTX* ctx = current_procedure_context();
    make_closure(g->closure_a, reinterpret_cast<void*>(qm::service_entry(31, 121)));
    make_closure(g->closure_b, reinterpret_cast<void*>(qm::service_entry(31, 236)));
    if (!g->parse_context) g->parse_context = host_get_parse_context();
    int mode = (ctx && ctx->syn_debug ? 2 : 0) + (ctx && ctx->sem_debug ? 1 : 0);
    host_parse_statements(g, ctx, mode, argument, 0, 0);
}
