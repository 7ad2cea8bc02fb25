// The statement parser as the host runs it: the ParserEnv over the host's
// data set and format services, and what the command and tests use around
// host_parse_statements.
#pragma once

#include <memory>
#include <string>

#include "host/lang/parser.h"
#include "parse_result.h"

namespace host {

// The ParserEnv of the host: libraries, data sets and formats of host/dataset/datasets.h.
std::unique_ptr<lang::ParserEnv> make_host_parser_env();

// The interval-name parser (the module's zint_parse_name), resolved by the
// command with dlsym or, in tests linked with the module, the symbol itself.
void set_interval_parser(void* fn);
lang::IntervalParser interval_parser();

// The parse result of a procedure context as text (lang::dump_parse_result,
// data sets shown by their LIB.MEMBER names).
std::string dump_parse_result(const ZTSCTX* ctx);

// The parse result of the step now running, or a note that it has none.
std::string dump_step_parse();

// The parse mode the module passed with the last host_parse_statements.
int last_parse_mode();

}  // namespace host
