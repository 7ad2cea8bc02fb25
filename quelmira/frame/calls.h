// Routines of the procedure that the driver calls, one table so that a step can be
// run with some of them replaced (the driver's own tests do that).
#pragma once
#include <cstdint>

#include "frame/runstate.h"

struct ZTSGRAMMAR;

// the routines themselves, each defined by its subsystem
void begin_procedure();
ZTSGRAMMAR* make_grammar_descriptor();
void run_statement_parser(ZTSGRAMMAR* descriptor, int64_t argument);
void process_statements(ZTSPROC* s);
int zsql_decide_accumulation(ZTSPROC* s);
void zsql_finish_indb(ZSQLUSE* use);
int zsql_run_accumulation(ZTSPROC* s);
void zsql_finish_not_indb(ZSQLUSE* use);
int create_xml_writer(ZTSPOOL* pool, void* input, const int32_t* by_vars, int by_count, int tree_record_length,
                      ZTSXML** writer);
void define_output_data_sets(ZTSPROC* s);
int open_xml_documents(ZTSXML* writer, const char* info_fileref, const char* tree_fileref);
int write_xml_by_variable_list(ZTSXML* writer);
void write_xml_id_variable_information(ZTSPROC* s);
void write_xml_analysis_variable_list(ZTSPROC* s);
void open_delivery_session(ZTSPROC* s);
void emit_by_vector_series_graphs(ZTSPROC* s, int mode);
void read_by_group(ZTSPROC* s);
int xml_recorded_groups(const ZTSXML* writer);
int begin_xml_by_tree(ZTSXML* writer);
int switch_xml_by_group(ZTSXML* writer, int position);
int finish_raw_store(ZTSPROC* s);
int transpose_store_file(void* source, void* destination, int64_t rows, int64_t columns);
void analyze_series(ZTSPROC* s);
void analyze_cross_correlations(ZTSPROC* s);
void print_by_group(ZTSPROC* s);
int write_out_from_store(ZTSPROC* s);
int write_xml_trailer(ZTSXML* writer);
void write_xml_id_value(ZTSPROC* s);
int close_xml_documents(ZTSXML* writer);
void free_xml_writer(ZTSXML** writer);
void close_delivery_session(ZTSPROC* s);
int close_series_store(ZTSPROC* s);
void write_outprocinfo(ZTSPROC* s);

// One call a line; the formatter would reflow the list differently at each pass.
// clang-format off
#define QM_DRIVER_CALLS(X)               \
    X(begin_procedure)                   \
    X(make_grammar_descriptor)           \
    X(run_statement_parser)              \
    X(process_statements)                \
    X(zsql_decide_accumulation)          \
    X(zsql_finish_indb)                  \
    X(zsql_run_accumulation)             \
    X(zsql_finish_not_indb)              \
    X(create_xml_writer)                 \
    X(define_output_data_sets)           \
    X(open_xml_documents)                \
    X(write_xml_by_variable_list)        \
    X(write_xml_id_variable_information) \
    X(write_xml_analysis_variable_list)  \
    X(open_delivery_session)             \
    X(emit_by_vector_series_graphs)      \
    X(read_by_group)                     \
    X(xml_recorded_groups)               \
    X(begin_xml_by_tree)                 \
    X(switch_xml_by_group)               \
    X(finish_raw_store)                  \
    X(transpose_store_file)              \
    X(analyze_series)                    \
    X(analyze_cross_correlations)        \
    X(print_by_group)                    \
    X(write_out_from_store)              \
    X(write_xml_trailer)                 \
    X(write_xml_id_value)                \
    X(close_xml_documents)               \
    X(free_xml_writer)                   \
    X(close_delivery_session)            \
    X(close_series_store)                \
    X(write_outprocinfo)
// clang-format on

struct ZTSDRIVERCALLS {
#define QM_DRIVER_FIELD(name) decltype(&::name) name;
    QM_DRIVER_CALLS(QM_DRIVER_FIELD)
#undef QM_DRIVER_FIELD
};

// The routines of the module.
const ZTSDRIVERCALLS& default_driver_calls();

// One procedure step with the given routines.
void run_procedure_with(const ZTSDRIVERCALLS& calls);

// The procedure context of the step (hung into the session record by begin_procedure).
ZTSCTX* current_procedure_context();
