// Parser services: the statement parser behind host_parse_statements, the
// parse context and the two parser callbacks.
//
// host_parse_statements reads the source of the step now running (Host::step_source,
// PROC up to the end of the step), parses it with the statement parser of
// host/lang, stores the ZTSSTMT pointer and the parse status into the
// procedure context, and issues every parse message (catalogue 180).  The
// parse result lives until the step ends.
#include <memory>
#include <string>

#include "host/dataset/datasets.h"
#include "host/host.h"
#include "host/lang/host_parser.h"
#include "parse_result.h"

namespace host {

namespace {

struct ParserState {
    lang::IntervalParser interval_parser = nullptr;
    std::unique_ptr<lang::ParseResult> result;  // of the step now running
    ZTSCTX* ctx = nullptr;
    int mode = 0;
};

ParserState& state() {
    static ParserState s;
    return s;
}

// The context host_get_parse_context hands out.  Our parser keeps its state
// per step in ParserState; the record only has to be a stable address.
struct ParseContext {
    int calls = 0;
};

void issue(const lang::Diagnostic& d) {
    auto* message = reinterpret_cast<host_message_fn*>(current().table().get(30, 70));
    const std::vector<std::string>& a = d.args;
    switch (a.size()) {
        case 0:
            message(lang::kParserCatalogue, d.number, d.line, d.col);
            break;
        case 1:
            message(lang::kParserCatalogue, d.number, d.line, d.col, a[0].c_str());
            break;
        case 2:
            message(lang::kParserCatalogue, d.number, d.line, d.col, a[0].c_str(), a[1].c_str());
            break;
        default:
            message(lang::kParserCatalogue, d.number, d.line, d.col, a[0].c_str(), a[1].c_str(), a[2].c_str());
            break;
    }
}

int svc_parse_statements(void* /*descriptor*/, void* context, int mode, int64_t /*argument*/, int, int) {
    ParserState& s = state();
    s.mode = mode;
    Host& h = current();
    std::unique_ptr<lang::ParserEnv> env = make_host_parser_env();
    s.result = lang::parse_step_text(h.step_source(), *env, s.interval_parser, h.step_first_line());
    for (const lang::Diagnostic& d : s.result->diagnostics()) issue(d);
    s.ctx = static_cast<ZTSCTX*>(context);
    int status = s.result->status();
    if (s.ctx) {
        s.ctx->stmt = s.result->stmt();
        s.ctx->parse_status = static_cast<int16_t>(status);
    }
    h.step().parse_status = status;
    h.at_step_end([] {
        ParserState& st = state();
        st.result.reset();
        st.ctx = nullptr;
    });
    return status;
}

void* svc_get_parse_context() {
    static ParseContext ctx;
    ++ctx.calls;
    return &ctx;
}

// The closures the module makes from these two are handed to the host's
// parser with the grammar descriptor.  Our parser fills the parse result
// itself and calls neither; they accept any argument and report success.
int svc_parser_callback_a(void* /*argument*/) { return 0; }
int svc_parser_callback_b(void* /*argument*/) { return 0; }

std::string handle_name(void* handle) { return display_name_of(static_cast<ZTSDSHANDLE*>(handle)); }

}  // namespace

void set_interval_parser(void* fn) { state().interval_parser = reinterpret_cast<lang::IntervalParser>(fn); }

lang::IntervalParser interval_parser() { return state().interval_parser; }

std::string dump_parse_result(const ZTSCTX* ctx) {
    if (!ctx) return "no procedure context\n";
    return lang::dump_parse_result(ctx->stmt, ctx->parse_status, &handle_name);
}

std::string dump_step_parse() {
    ParserState& s = state();
    if (!s.ctx) return "no parse result in this step\n";
    return dump_parse_result(s.ctx);
}

int last_parse_mode() { return state().mode; }

void install_parser_services(ServiceTable& t) {
    QM_HOST_SET(t, host_parse_statements, &svc_parse_statements);
    QM_HOST_SET(t, host_get_parse_context, &svc_get_parse_context);
    QM_HOST_SET(t, host_parser_callback_a, &svc_parser_callback_a);
    QM_HOST_SET(t, host_parser_callback_b, &svc_parser_callback_b);
}

}  // namespace host
