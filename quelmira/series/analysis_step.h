// One analysis of the per-series pipeline as a record: its data set, status code and
// failure count, the routines that make its record, compute it and write its rows,
// and the message each result gives. run_analysis_step runs any of them the same way
// for a series or for a pair of series (the cross-correlations), so an analysis is
// added as one record and its routines.
//
// The severity rule: a subject that the analysis cannot process because of its
// values (a value not above 0 for a multiplicative decomposition, a constant
// series, too few values) gets a WARNING or a NOTE, its _STATUS_ and its count, and
// the other subjects go on. Only failures of the run itself (memory, a write, a
// setting that cannot be used) are ERRORs. Each message's severity stands beside it
// in the tables; a test holds them to the catalogue.
#pragma once
#include <cstdint>
#include <span>

#include "frame/fields.h"

struct ZTSPROC;

// Any result (an entry with it matches what no entry before it matched).
constexpr int32_t kAnyResult = INT32_MIN;
// Any detail of the result.
constexpr int32_t kAnyDetail = INT32_MIN;

// A result of an analysis routine and the message it gives.
struct StepMessage {
    int32_t result;               // the routine's result code, or kAnyResult
    int number;                   // message 719/number naming the subject
    char severity;                // the catalogue's: 'W' or 'N' for the subject's values, 'E' for the run
    int32_t detail = kAnyDetail;  // the routine's detail must match too (kAnyDetail: any)
    bool counted = false;         // the result's two counts come before the name(s)
};

// The messages of one routine. A result of 0 gives none; a negative result is a
// failure and gives after_failure (when nonzero) after its own message.
struct StepMessages {
    std::span<const StepMessage> entries;
    int after_failure = 0;
    bool limited = true;  // counted against MAXERROR= like every analysis error
    // limited: given while the count of series with analysis errors is at most
    // MAXERROR= (not only below it).
    bool up_to_limit = false;
};

// What an analysis routine gives back: 0, a warning (> 0) or a failure (< 0); a
// detail that picks among the messages of one code; the memory it could not get.
struct StepResult {
    int32_t code = 0;
    int32_t detail = 0;
    int64_t shortfall = 0;
    int32_t counts[2] = {0, 0};  // what a counted message names (requested, obtained)
};

// A series, or a pair of series: the names the messages carry and where a failure
// is counted. A series keeps its _STATUS_ and counts against the step's counter; a
// pair has no _STATUS_ and counts against its data set's count.
struct AnalysisSubject {
    const ZTSNAME* name;
    const ZTSNAME* with = nullptr;  // the second series of a pair
    int32_t* pair_count = nullptr;  // a pair's failure count
    bool is_pair() const { return with != nullptr; }
};

// What the pipeline does for a step besides running its routines.
enum StepTrait : uint8_t {
    // A series without a value to analyse counts against the step's counter while its
    // data set is open.
    kStepCountsSeriesWithoutValue = 1,
    // The step needs the BY group's season index while its data set is open.
    kStepNeedsSeasons = 2,
    // The step runs for pairs of series (analyze_cross_correlations), not for each one.
    kStepForPairs = 4,
};

struct AnalysisStep {
    const char* name;
    int data_set;        // ds[] index whose request asks for the analysis
    int32_t status;      // _STATUS_ of a series it fails
    uint8_t traits;      // StepTrait bits
    int memory_message;  // 719/n when memory runs short (an ERROR)
    // The analysis record of the step: whether it is there, and how it is made (its
    // result; a failure whose message is memory_message is a memory shortfall).
    bool (*has_record)(const ZTSPROC* s);
    StepResult (*create)(ZTSPROC* s);
    StepMessages create_messages;
    // The analysis of the subject and its result.
    StepResult (*compute)(ZTSPROC* s, const AnalysisSubject& subject);
    StepMessages compute_messages;
    // The rows of the subject, written unless the record or memory failed.
    void (*write)(ZTSPROC* s);
    // Drops the record after memory ran short while computing.
    void (*discard)(ZTSPROC* s);
    // Whether the step runs for the series; null: when its data set is open.
    bool (*requested)(const ZTSPROC* s) = nullptr;
};

// The count of series a step fails: its data set's (the output data sets' table
// names it).
int32_t& failure_count(ZTSPROC* s, const AnalysisStep& step);

// Whether the step runs for the current series.
bool analysis_step_requested(const ZTSPROC* s, const AnalysisStep& step);

// Runs the step for the subject: makes the record when there is none, computes,
// reports the result and writes the rows. A failure sets the series' status (not
// for a pair), counts it and sets *error. A memory shortfall is reported, raises
// the return code and sets the stop flag. false when the group must end (the stop
// flag is set).
bool run_analysis_step(ZTSPROC* s, const AnalysisStep& step, const AnalysisSubject& subject, bool* error);

// An analysis message naming the subject, while the count of series with analysis
// errors is below MAXERROR= (when `limited`).
void analysis_message(ZTSPROC* s, const AnalysisSubject& subject, int number, bool limited = true);
// The same with two numbers before the name(s): (first, second, name[, partner]).
// The caller applies the MAXERROR= limit.
void counted_analysis_message(ZTSPROC* s, const AnalysisSubject& subject, int number, int32_t first, int32_t second);

// A memory shortfall of an analysis: recorded with the host, message 719/number,
// the return code 116/1016 and the stop flag.
void analysis_memory_failure(ZTSPROC* s, const AnalysisSubject& subject, int number);

// Reports a result other than 0 by the table (its message, then after_failure for a
// failure), within MAXERROR= by the table's own rule when `apply_limit`, else always;
// true when it is a failure.
bool report_analysis_result(ZTSPROC* s, const AnalysisSubject& subject, const StepMessages& m, const StepResult& r,
                            bool apply_limit);

// The table entry that a result matches; null when none does.
const StepMessage* step_message_of(const StepMessages& m, const StepResult& r);

// Adds to the step's failed-allocation count (saturating).
void add_failed_allocations(ZTSPROC* s, int64_t amount);
