// Printed tables and graphs: the delivery session and groups, the tables and the
// graph emitters the printed-output driver calls (each takes the run state first and
// decides from the request bytes whether it has anything to send).
#pragma once
#include <cstdint>
#include <span>

#include "frame/fields.h"

struct ZTSPROC;
struct ZTSSERIES;

// ---- session and groups
void open_delivery_session(ZTSPROC* s);
void close_delivery_session(ZTSPROC* s);
void open_variable_group(ZTSPROC* s, ZTSSERIES* series);
void open_cross_variable_group(ZTSPROC* s, ZTSSERIES* series);
void open_analysis_group(ZTSPROC* s, int code);
void open_thumbnail_group(ZTSPROC* s, int kind);
void open_by_vector_group(ZTSPROC* s, ZTSSERIES* series);

// ---- tables
void emit_desc_stats(ZTSPROC* s);
void emit_statistics_summary(ZTSPROC* s, int mode);
void emit_trend_statistics(ZTSPROC* s);
void emit_season_statistics(ZTSPROC* s);
void emit_global_statistics(ZTSPROC* s);
void emit_decomposition_selection(ZTSPROC* s);
void emit_seasonal_decomposition(ZTSPROC* s);
void emit_distribution_selection(ZTSPROC* s);
void emit_distribution_parameter_estimates(ZTSPROC* s);
void emit_distribution_estimates(ZTSPROC* s);

// ---- graphs and graph data (a later stage builds them)
void emit_series_graphs(ZTSPROC* s);
void emit_thumbnails(ZTSPROC* s, int kind);
void emit_spectral_graphs(ZTSPROC* s);
// The frequency-axis ticks of the spectral plots: up to twelve ticks from 0 to the
// maximum frequency X labelled with their periods (one moved onto the seasonal
// frequency 2 pi / s, stored through the last argument), and five ticks labelled as
// multiples of pi. Each text is a 16-bit length and 256 characters. Both return 0.
int32_t make_period_axis_ticks(int32_t n, int32_t s, double X, ZTSFIELD<256>* values, ZTSFIELD<256>* labels,
                               double* seasonal_frequency);
int32_t make_pi_axis_ticks(int32_t n, int32_t s, double X, ZTSFIELD<256>* values, ZTSFIELD<256>* labels);
void emit_cross_series_graphs(ZTSPROC* s);
void emit_vector_series_graphs(ZTSPROC* s, int mode);
void emit_by_vector_series_graphs(ZTSPROC* s, int mode);
void emit_frequency_analysis(ZTSPROC* s);
void emit_discrete_distribution(ZTSPROC* s);
// The singular spectrum output's names: type 1 a data object ("Internal" appended
// when internal) and its template under the prefix, type 2 a graph and its
// ".Graphics." template; each output may be null.
void make_ssa_output_names(ZTSPROC* s, const char* name, int type, int internal, void** out_name, void** out_templ);
void emit_ssa_matrix(ZTSPROC* s, int which);
void emit_ssa_singular_values(ZTSPROC* s, int internal);
void emit_ssa_singular_values_plot(ZTSPROC* s);
void emit_ssa_results(ZTSPROC* s, int internal);
void emit_ssa_results_vector(ZTSPROC* s, int internal);
void emit_ssa_results_plots(ZTSPROC* s);
void emit_ssa_results_vector_plot(ZTSPROC* s);

// Catalogue-719 numbers held in the emitters' tables rather than at a call site
// (group and thumbnail labels, mode and distribution labels), for the message test.
std::span<const int> delivery_table_messages();
std::span<const int> decomposition_table_messages();  // the mode labels
std::span<const int> statistic_table_messages();      // the computed column labels
std::span<const int> distribution_table_messages();   // the distribution labels

// The name of a count-distribution selection criterion: LOGLIK, AIC, BIC, else UNKNOWN.
const char* distribution_criterion_name(int code);
