// The one routine that runs an analysis step of the pipeline (analysis_step.h).
#include "series/analysis_step.h"

#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "outputs/data_sets.h"
#include "series/pipeline.h"

// Carries one subject through an AnalysisStep record: the record is made if absent, the analysis
// computed, its result code turned into a message through the step's tables, and the rows written.
// Both the create and the compute stage add their memory shortfall to failed_allocations, and a
// nonzero total leads to analysis_memory_failure, which clears it and sets the stop flag. Other
// failures only mark and count the subject, so the group goes on.
int32_t& failure_count(ZTSPROC* s, const AnalysisStep& step) {
    return s->*outputs::output_data_set(step.data_set)->counter;
}

namespace {

// The message of a result: the first entry whose result (and detail) match; 0 none.
const StepMessage* message_of(const StepMessages& m, const StepResult& r) {
    // Order decides: a kAnyResult entry placed before a specific one would hide it.
    for (const StepMessage& e : m.entries)
        if ((e.result == kAnyResult || e.result == r.code) && (e.detail == kAnyDetail || e.detail == r.detail))
            return &e;
    return nullptr;
}

// Whether the messages of a table are given at the present count of series with
// analysis errors.
bool within_limit(const ZTSPROC* s, const StepMessages& m) {
    if (!m.limited) return true;
    // With max_error 3 and analysis_errors 3, an up_to_limit table still gives its message and any
    // other limited table does not.
    return m.up_to_limit ? s->analysis_errors <= s->max_error : s->analysis_errors < s->max_error;
}

}  // namespace

void analysis_memory_failure(ZTSPROC* s, const AnalysisSubject& subject, int number) {
    // The host must get the amount before it is cleared below.
    if (s->failed_allocations != 0) host_note_memory_shortfall(static_cast<int64_t>(s->failed_allocations));
    // At the MAXERROR= limit this message is dropped, but the return code and the stop flag are
    // still set.
    analysis_message(s, subject, number);
    s->failed_allocations = 0;
    raise_rc(s, by_code(s, 116));
    host_set_status(s->rc, 0);
    s->stop = 1;
}

bool report_analysis_result(ZTSPROC* s, const AnalysisSubject& subject, const StepMessages& m, const StepResult& r,
                            bool apply_limit) {
    // A message held back by the limit does not change the return value, and a warning (code above
    // 0) returns false.
    if (r.code == 0) return false;
    if (!apply_limit || within_limit(s, m)) {
        if (const StepMessage* e = message_of(m, r)) {
            if (e->counted)
                counted_analysis_message(s, subject, e->number, r.counts[0], r.counts[1]);
            else
                analysis_message(s, subject, e->number, false);
        }
        // Given even when no entry matched the result.
        if (r.code < 0 && m.after_failure != 0) analysis_message(s, subject, m.after_failure, false);
    }
    return r.code < 0;
}

const StepMessage* step_message_of(const StepMessages& m, const StepResult& r) { return message_of(m, r); }

void add_failed_allocations(ZTSPROC* s, int64_t amount) {
    if (amount <= 0) return;
    // Added in 64 bits so that the sum cannot wrap before the cap: 0xFFFFFFFF plus 1 stays
    // 0xFFFFFFFF.
    uint64_t total = static_cast<uint64_t>(s->failed_allocations) + static_cast<uint64_t>(amount);
    s->failed_allocations = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

void analysis_message(ZTSPROC* s, const AnalysisSubject& subject, int number, bool limited) {
    if (limited && s->analysis_errors >= s->max_error) return;
    const ZTSNAME& a = *subject.name;
    if (subject.is_pair())
        host_message(719, number, static_cast<int>(a.length), a.text, static_cast<int>(subject.with->length),
                     subject.with->text);
    else
        host_message(719, number, static_cast<int>(a.length), a.text);
}

void counted_analysis_message(ZTSPROC*, const AnalysisSubject& subject, int number, int32_t first, int32_t second) {
    const ZTSNAME& a = *subject.name;
    if (subject.is_pair())
        host_message(719, number, static_cast<int>(first), static_cast<int>(second), static_cast<int>(a.length), a.text,
                     static_cast<int>(subject.with->length), subject.with->text);
    else
        host_message(719, number, static_cast<int>(first), static_cast<int>(second), static_cast<int>(a.length),
                     a.text);
}

bool analysis_step_requested(const ZTSPROC* s, const AnalysisStep& step) {
    return step.requested ? step.requested(s) : s->ds[step.data_set].handle != nullptr;
}

bool run_analysis_step(ZTSPROC* s, const AnalysisStep& step, const AnalysisSubject& subject, bool* error) {
    bool failed = false;
    // An existing record is reused; has_record is called only for a step with a create routine.
    if (step.create && !step.has_record(s)) {
        StepResult r = step.create(s);
        add_failed_allocations(s, host_get_memory_shortfall());
        const StepMessage* m = r.code < 0 ? message_of(step.create_messages, r) : nullptr;
        // A shortfall fails the step even when create returned 0, and a result mapped to
        // memory_message does so even with no amount counted.
        if (s->failed_allocations != 0 || (m && m->number == step.memory_message)) {
            analysis_memory_failure(s, subject, step.memory_message);
            failed = true;
        } else {
            failed = report_analysis_result(s, subject, step.create_messages, r, true);
        }
    }
    if (!failed) {
        StepResult r = step.compute(s, subject);
        add_failed_allocations(s, r.shortfall);
        if (s->failed_allocations != 0) {
            analysis_memory_failure(s, subject, step.memory_message);
            if (step.discard) step.discard(s);
            failed = true;
        } else {
            failed = report_analysis_result(s, subject, step.compute_messages, r, true);
            // Rows are written after a failed computation too, unless memory ran short.
            if (step.write) step.write(s);
        }
    }
    if (!failed) return true;
    if (subject.is_pair()) {
        if (subject.pair_count) ++*subject.pair_count;
    } else {
        // The first failing step keeps the status; later ones still raise their own counters.
        if (s->cur.status == 0.0) s->cur.status = step.status;
        ++failure_count(s, step);
    }
    *error = true;
    return s->stop == 0;
}
