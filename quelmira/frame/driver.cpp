// The procedure driver: one procedure step from start to end.
#include <cstring>

#include "frame/abi/entry.h"
#include "frame/calls.h"
#include "frame/host_calls.h"
#include "outputs/data_sets.h"
#include "outputs/xml.h"
#include "series/store.h"

namespace {

constexpr int kProcFlags = POOL_CONTEXT;

// Trimmed length of an 8-character fileref field.
int fileref_length(const char* f) {
    int n = 8;
    while (n > 0 && (f[n - 1] == ' ' || f[n - 1] == '\0')) --n;
    return n;
}

void report(ZTSPROC* s) { host_set_status(s->rc, 0); }

// The group's raw rows complete in the series store: a failed write of the store
// ends the group and fails the step, as a failed transposition does. False when the
// group ends.
bool raw_rows_stored(ZTSPROC* s, const ZTSDRIVERCALLS& c) {
    if (c.finish_raw_store(s) == STORE_OK) return !s->stop;
    host_message(719, 40);  // "The series store could not be ..."
    raise_rc(s, 1020);
    report(s);
    return false;
}

// One transposition of the series store. A failure ends the group and fails the
// step, whose outputs would otherwise lack the group's series: no memory as every
// other shortfall of a group, any other failure as the store's own. False when the
// group ends.
bool transposed(ZTSPROC* s, const ZTSDRIVERCALLS& c, int64_t rows, int64_t columns) {
    const int r = c.transpose_store_file(s->store_b, s->store_a, rows, columns);
    if (r == STORE_OK) return !s->stop;
    if (r == STORE_MEMORY) {
        raise_rc(s, by_code(s, 116));
    } else {
        host_message(719, 40);  // "The series store could not be ..."
        raise_rc(s, 1020);
    }
    report(s);
    return false;
}

// A set-up step that set the stop flag, or left nothing to continue with, ends the
// step: the BY-group loop is skipped and the finishing steps still run.
void abort_if_stopped(ZTSPROC* s) {
    if (s->stop) s->abort = 1;
}

void setup(ZTSPROC* s, const ZTSDRIVERCALLS& c) {
    if (!s->ctx) {
        // no procedure context: nothing can be parsed
        host_note_memory_shortfall(host_get_memory_shortfall());
        raise_rc(s, 1016);
        report(s);
        s->abort = 1;
        return;
    }
    s->grammar = c.make_grammar_descriptor();
    if (!s->grammar) {
        raise_rc(s, 1012);
        report(s);
        s->abort = 1;
        return;
    }
    c.run_statement_parser(static_cast<ZTSGRAMMAR*>(s->grammar), 0);
    c.process_statements(s);
    if (s->abort) return;

    c.zsql_decide_accumulation(s);
    if (s->indb.mode == 1 || s->indb.mode == 2) {
        c.zsql_finish_indb(&s->indb.use);
        int r = c.zsql_run_accumulation(s);
        if (r == 0) {
            s->indb.mode_in_effect = s->indb.mode;
        } else if (s->indb.must) {
            s->indb.mode_in_effect = s->indb.must;
            host_message(719, 60);  // "The in-database accumulation did not succeed ..."
            s->stop = r;
            report(s);
            abort_if_stopped(s);
            return;
        } else {
            s->indb.mode_in_effect = 0;
            host_message(719, 59);  // "The in-database accumulation did not succeed; ..."
        }
    } else {
        c.zsql_finish_not_indb(&s->indb.use);
        s->indb.mode_in_effect = 0;
        // a database table that the database must accumulate and cannot: the report
        // above gave the reasons and the error; the step stops
        if (s->indb.use.must && s->indb.use.database) {
            raise_rc(s, 1012);
            s->stop = 1012;
            report(s);
            abort_if_stopped(s);
            return;
        }
    }

    // The analysis variables name the tree document's elements: a name that is
    // not an XML name drops that document only.
    if (s->xmltree_given && !check_xml_analysis_names(s)) {
        s->xmltree_given = 0;
        std::memset(s->xmltree_fileref, ' ', sizeof s->xmltree_fileref);
        raise_rc(s, 4);
    }
    if (s->xmlinfo_given || s->xmltree_given) {
        int r = c.create_xml_writer(s->pool1, s->ds[DS_DATA].handle, s->by_vars, s->nby, 0, &s->xml);
        if (r == XML_BAD_NAME) raise_rc(s, 4);
        if (r < 0) report(s);
    }

    c.define_output_data_sets(s);
    if (s->stop) {
        report(s);
        abort_if_stopped(s);
        return;
    }

    if (s->xml) {
        if (c.open_xml_documents(s->xml, s->xmlinfo_fileref, s->xmltree_fileref) < 0) {
            if (s->xmlinfo_given && !s->xml->info.open)
                host_message(719, 130, fileref_length(s->xmlinfo_fileref),
                             s->xmlinfo_fileref);  // "The OUTXMLINFO= document of fileref %*s ..."
            if (s->xmltree_given && !s->xml->tree.open)
                host_message(719, 131, fileref_length(s->xmltree_fileref),
                             s->xmltree_fileref);  // "The OUTXMLTREE= document of fileref %*s ..."
            report(s);
        }
        c.write_xml_by_variable_list(s->xml);
        c.write_xml_id_variable_information(s);
        c.write_xml_analysis_variable_list(s);
    }

    c.open_delivery_session(s);
    c.emit_by_vector_series_graphs(s, 0);
}

void by_group_loop(ZTSPROC* s, const ZTSDRIVERCALLS& c) {
    // The smallest changed BY position since the last group the XML writer
    // recorded: a group that is not recorded passes its position on, so that the
    // BY elements always nest under their real parents.
    int position = 0;
    for (;;) {
        s->stop = 0;
        s->failed_allocations = 0;
        int g = host_ds_next_by_group(s->ds[DS_DATA].handle);
        if (g == 0) break;
        if (s->nby > 0) host_new_page(nullptr);
        s->dlv.by_group_counter += 1;
        position = position == 0 || g < position ? g : position;

        c.read_by_group(s);
        if (s->stop) continue;

        if (s->xml) {
            if (c.xml_recorded_groups(s->xml) == 0)
                c.begin_xml_by_tree(s->xml);
            else
                c.switch_xml_by_group(s->xml, position);
        }
        position = 0;
        if (s->group.periods == 0) continue;

        if (s->nseries > 1 && !raw_rows_stored(s, c)) continue;
        c.analyze_series(s);
        if (s->stop) continue;
        c.analyze_cross_correlations(s);
        c.print_by_group(s);
        if (s->nseries > 1 && !transposed(s, c, s->nseries, s->group.periods)) continue;
        c.emit_by_vector_series_graphs(s, 1);
        if (s->nseries > 1) c.write_out_from_store(s);
    }
}

void summary_notes(ZTSPROC* s) {
    if (s->data_errors > s->max_data_error)
        host_message(719, 121, static_cast<int64_t>(s->data_errors),
                     static_cast<int64_t>(s->max_data_error));  // "%li data errors were found, more ..."
    if (s->analysis_errors > s->max_error)
        host_message(719, 120, static_cast<int64_t>(s->analysis_errors),
                     static_cast<int64_t>(s->max_error));               // "%li series had analysis errors, more ..."
    host_message(719, 101, static_cast<int64_t>(s->series_processed));  // "Series processed: %li."
    if (s->series_failed)
        host_message(719, 102, static_cast<int64_t>(s->series_failed));  // "Series that could not be processed: ..."
    // each open output data set that lacks series, in report order
    for (const outputs::OutputDataSet* d : outputs::reported_data_sets()) {
        const int32_t count = s->*(d->counter);
        if (count != 0 && s->ds[d->index].handle) host_message(719, d->lacks_note, static_cast<int64_t>(count));
    }
}

void finish(ZTSPROC* s, const ZTSDRIVERCALLS& c) {
    c.emit_by_vector_series_graphs(s, 2);
    if (s->indb.mode_in_effect != 0 && s->indb.readback) host_ds_close(s->ds[DS_DATA].handle, 1);
    // the sub-session that made the table goes with it
    if (s->indb.subsession) {
        host_subsession_free(s->indb.subsession);
        s->indb.subsession = nullptr;
    }
    if (s->xml) {
        c.write_xml_trailer(s->xml);
        c.write_xml_id_value(s);
        if (c.close_xml_documents(s->xml) < 0) {
            if (s->xmlinfo_given)
                host_message(719, 132, fileref_length(s->xmlinfo_fileref),
                             s->xmlinfo_fileref);  // "The OUTXMLINFO= document of fileref %*s ..."
            if (s->xmltree_given)
                host_message(719, 133, fileref_length(s->xmltree_fileref),
                             s->xmltree_fileref);  // "The OUTXMLTREE= document of fileref %*s ..."
        }
        c.free_xml_writer(&s->xml);
    }
    c.close_delivery_session(s);
    if (s->nseries > 1) c.close_series_store(s);
    c.write_outprocinfo(s);
    summary_notes(s);
    report(s);
}

}  // namespace

void run_procedure_with(const ZTSDRIVERCALLS& calls) {
    calls.begin_procedure();
    ZTSPOOL* heap = qm::host_record()->default_pool;
    auto* s = static_cast<ZTSPROC*>(pool_alloc(heap, sizeof(ZTSPROC), kProcFlags));
    if (!s) {
        host_note_memory_shortfall(static_cast<int64_t>(sizeof(ZTSPROC)));
        host_get_memory_shortfall();
        host_set_status(1016, 0);
        return;
    }
    std::memset(s, 0, sizeof *s);
    s->rc = 0;
    s->ctx = current_procedure_context();

    setup(s, calls);
    if (!s->abort) by_group_loop(s, calls);
    finish(s, calls);
    pool_free(heap, s, sizeof(ZTSPROC));
}

void run_procedure() { run_procedure_with(default_driver_calls()); }

const ZTSDRIVERCALLS& default_driver_calls() {
    static const ZTSDRIVERCALLS calls = {
#define QM_DRIVER_INIT(name) &::name,
        QM_DRIVER_CALLS(QM_DRIVER_INIT)
#undef QM_DRIVER_INIT
    };
    return calls;
}
