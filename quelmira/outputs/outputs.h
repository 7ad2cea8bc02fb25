// Output data sets of the procedure: their definition before the first BY group and
// the row writers that the series pipeline and the driver call. Each data set has
// its own file in outputs/ (out.cpp, outsum.cpp, outfreq.cpp, outtrend.cpp,
// outseason.cpp, outdecomp.cpp, outcorr.cpp, outcrosscorr.cpp, outssa.cpp,
// outspectra.cpp, procinfo.cpp) holding its definers and row writer; the list
// frame/abi/output_data_sets.def names them (outputs/data_sets.h).
//
// Every writer takes the run state, returns at once when its data set has no
// handle, fills the buffers bound to the data set's columns and appends rows with
// append_output_row. A failed append goes to host_io_status and the writer goes on.
//
// What the writers read from the run state:
// - write_out_series_rows: s->group.periods, s->group.period_time, s->group.work
//   (the prepared series, one value per period), s->id.interval and s->id.align.
// - write_outsum_row: s->cur.name, s->cur.status, the span fields of s->cur
//   (span_first, span_length, span_first_time, span_last_time), s->cur.desc (the
//   series' ZTSDESCSTAT: N, NMISS, MIN, MAX, MEAN, STDDEV, SUM) and s->cur.nobs
//   (the number of periods of the series); it sets the other OUTSUM= doubles of
//   s->cur (sum_start, sum_end, sum_startobs, sum_endobs, sum_n, sum_nmiss).
// - write_outfreq_rows: s->cur.name and the value-frequency table in s->freq
//   (null: nothing is written).
// - write_outtrend_rows: s->cur.name, s->group.period_stats (one record per period,
//   s->group.periods of them), s->group.period_time and s->group.season_index.
// - write_outseason_rows: s->cur.name, s->group.period_stats (one record per season,
//   s->id.season_length of them).
#pragma once
#include <cstdint>

#include "frame/dsslot.h"
#include "frame/fields.h"

struct ZTSPROC;
struct ZTSCUR;

// Defines every requested output data set, then binds DATA= and prepares the
// reader and the series store. Problems raise s->rc and set s->stop.
void define_output_data_sets(ZTSPROC* s);
// The output data sets that define_output_data_sets defines before OUT=: each open
// one of the list, through its TRANSPOSE=YES definer when its statement asks for it.
void define_requested_data_sets(ZTSPROC* s);

// Definers of the list (frame/abi/output_data_sets.def). The OUTDECOMP= columns follow
// the DECOMP statement's component flags.
void define_outsum_data_set(ZTSPROC* s);
void define_outfreq_data_set(ZTSPROC* s);
void define_outtrend_data_set(ZTSPROC* s);
void define_outtrend_transposed(ZTSPROC* s);
void define_outseason_data_set(ZTSPROC* s);
void define_outseason_transposed(ZTSPROC* s);
void define_outdecomp_data_set(ZTSPROC* s);
void define_outdecomp_transposed(ZTSPROC* s);
void define_outcorr_data_set(ZTSPROC* s);
void define_outcorr_transposed(ZTSPROC* s);
void define_outcrosscorr_data_set(ZTSPROC* s);
void define_outcrosscorr_transposed(ZTSPROC* s);
void define_outssa_data_set(ZTSPROC* s);
void define_outssa_transposed(ZTSPROC* s);
void define_outspectra_data_set(ZTSPROC* s);

// True (after message, 1012 and the stop flag) when two OUT= columns would share a name.
bool out_column_names_clash(ZTSPROC* s);

// OUT= rows of the current series when there is exactly one analysis variable:
// one row per period of the group, the time aligned by ALIGN=.
void write_out_series_rows(ZTSPROC* s);
// OUT= rows of the group from store file A (several analysis variables). 0, or
// nonzero when the replay failed (the return code is then raised to 1020).
int write_out_from_store(ZTSPROC* s);
// Row callback of the replay: context is the run state; sets the OUT= time of
// period `index` and asks for the row (0).
int32_t set_out_row_time_id(void* context, int32_t index, int32_t columns, double* row);
// Writes the rest of the group's raw rows to the series store; the result of
// finish_column_store.
int finish_raw_store(ZTSPROC* s);
// Closes and deletes the series store; the result of close_store_files.
int close_series_store(ZTSPROC* s);

// Stores value in the first count entries (none when count < 1). Returns count / 2,
// or count - 1 when count < 1.
int32_t fill_double_array(double value, double* array, int32_t count);

// One row-append of a data set slot: transfer the bound buffers to the output
// record, write through the handle, report a bad status. The write's status.
int32_t append_output_row(ZTSDSLOT* slot);
struct ZTSROWSOURCE;
// Appends `count` rows in one hand-over, the buffers of `sources` set from their
// arrays for each row (zds_write_rows); the status.
int32_t append_output_rows(ZTSDSLOT* slot, int32_t count, int32_t sources, const ZTSROWSOURCE* source_list);

// Statistics data sets.
void write_outsum_row(ZTSPROC* s);
void write_outfreq_rows(ZTSPROC* s);
void write_outtrend_rows(ZTSPROC* s);
void write_outseason_rows(ZTSPROC* s);

// OUTDECOMP= rows of the current series: reads the decomposition record in
// s->decomp, the group's time axis and the current series' name; nothing without a
// handle or a record.
void write_outdecomp_rows(ZTSPROC* s);

// OUTCORR= rows of the current series from the autocorrelation record in s->acf, one
// per entry of the CORR lag list (or one per statistic, transposed).
void write_outcorr_rows(ZTSPROC* s);
// OUTCROSSCORR= rows of the pair s->cur.name (VAR) and s->cur.cross_name (CROSSVAR)
// from the cross-correlation record in s->ccf, one per entry of the cross lag list.
void write_outcrosscorr_rows(ZTSPROC* s);
// OUTSSA= rows of the current series from the singular spectrum record in
// s->ssa_state (a failed analysis gives its rows with missing groups); nothing
// without a handle or a record.
void write_outssa_rows(ZTSPROC* s);

// The current series' START, END, STARTOBS and ENDOBS from its non-missing span
// (all missing when the span is empty), as OUTSUM= and the XML DESCSTATS carry them.
void set_span_values(ZTSCUR& c);

// XML tree document, series level: nothing happens without an XML writer.
void switch_xml_series_element(ZTSPROC* s, const ZTSNAME* name);
void write_xml_desc_stats(ZTSPROC* s);

// OUTPROCINFO= at the end of the step.
void write_outprocinfo(ZTSPROC* s);
