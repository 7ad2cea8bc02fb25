// The PROC, ID and BY options of the parse result into the run state.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "frame/abi/missing.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/readers.h"
#include "frame/runtime.h"
#include "frame/statements.h"
#include "intervals/intervals.h"
#include "outputs/data_sets.h"

namespace qm {

const ZTSSTMT* statement(const ZTSPROC* s) {
    static ZTSOPTS empty_opts{};
    static ZTSSTMT empty{nullptr, {}, {}, &empty_opts};
    const ZTSSTMT* st = s->ctx ? s->ctx->stmt : nullptr;
    if (!st || !st->main) return &empty;
    return st;
}

double missing_value() { return qm_abi::missing_value(); }

}  // namespace qm

using namespace qm;

namespace {

void* session_object() { return qm::host_record()->session->session_object; }

void read_slot(ZTSPROC* s, ZTSDSLOT& d, int slot) {
    const ZTSSLOT& sl = main_slot(s, slot);
    d.handle = given(sl) ? sl.value.handle : nullptr;
    if (!d.handle) return;
    host_ds_attribute(d.handle, 11, d.libref);
    host_ds_attribute(d.handle, 12, &d.member);
    host_ds_attribute(d.handle, 14, &d.label);
    host_ds_attribute(d.handle, 81, &d.display_name);
}

void read_fileref(ZTSPROC* s, int slot, uint8_t& flag, char* fileref) {
    std::memset(fileref, ' ', 8);
    flag = 0;
    const ZTSSLOT& sl = main_slot(s, slot);
    if (!given(sl)) return;
    std::memcpy(fileref, sl.value.name, 8);
    flag = 1;
    int answer = host_check_fileref(fileref, session_object(), qm::host_record()->session);
    if (answer < 0) {
        host_report_status(0, answer);
        // the name's trimmed length: the field has no terminator
        host_message(719, 3017, static_cast<int>(get_trimmed_length(fileref, 8)),
                     fileref);  // "The fileref %*s cannot be used; ..."
        std::memset(fileref, ' ', 8);
        flag = 0;
        raise_rc(s, 4);
    }
}

// Every switch bit and the request byte it sets.
void copy_switch_bits(ZTSPROC* s) {
    auto& r = s->req;
    struct Map {
        int bit;
        uint8_t* byte;
    };
    const Map map[] = {
        {SW_MAXVARLENGTH, &r.maxvarlength},
        {SW_SORTNAMES, &r.sortnames},
        {SW_LABEL, &r.label},
        {SW_DEBUG, &r.debug},
        {SW_DEBUGD, &r.debugd},
        {SW_DEBUGX, &r.debugx},
        {SW_PRINTDETAILS, &r.print_details},
        {SW_PRINT_NONE, &r.print_none},
        {SW_PRINT_ALL, &r.print_all},
        {SW_PRINT_INTERNAL, &r.print_internal},
        {SW_PRINT_SUMMARY, &r.print_summary},
        {SW_PRINT_DESCSTATS, &r.print_descstats},
        {SW_PRINT_TRENDS, &r.print_trends},
        {SW_PRINT_SEASONS, &r.print_seasons},
        {SW_PRINT_DECOMP, &r.print_decomp},
        {SW_PRINT_SSA, &r.print_ssa},
        {SW_PLOTS_NONE, &r.plots_none},
        {SW_PLOTS_ALL, &r.plots_all},
        {SW_PLOTS_BASIC, &r.plots_basic},
        {SW_PLOTS_SERIES, &r.plots_series},
        {SW_PLOTS_ACF, &r.plots_acf},
        {SW_PLOTS_PACF, &r.plots_pacf},
        {SW_PLOTS_IACF, &r.plots_iacf},
        {SW_PLOTS_WN, &r.plots_wn},
        {SW_PLOTS_RESIDUAL, &r.plots_residual},
        {SW_PLOTS_DECOMP, &r.plots_decomp},
        {SW_PLOTS_SA, &r.plots_sa},
        {SW_PLOTS_TCC, &r.plots_tcc},
        {SW_PLOTS_SIC, &r.plots_sic},
        {SW_PLOTS_SC, &r.plots_sc},
        {SW_PLOTS_TCS, &r.plots_tcs},
        {SW_PLOTS_IC, &r.plots_ic},
        {SW_PLOTS_TC, &r.plots_tc},
        {SW_PLOTS_CC, &r.plots_cc},
        {SW_PLOTS_PCSA, &r.plots_pcsa},
        {SW_PLOTS_CORR, &r.plots_corr},
        {SW_PLOTS_HISTOGRAM, &r.plots_histogram},
        {SW_PLOTS_CYCLES, &r.plots_cycles},
        {SW_PLOTS_SSA, &r.plots_ssa},
        {SW_PLOTS_PERIODOGRAM, &r.plots_periodogram},
        {SW_PLOTS_SPECTRUM, &r.plots_spectrum},
        {SW_THUMBPLOTS_NONE, &r.thumb_none},
        {SW_THUMBPLOTS_ALL, &r.thumb_all},
        {SW_THUMBPLOTS_SERIES, &r.thumb_series},
        {SW_THUMBPLOTS_ACF, &r.thumb_acf},
        {SW_THUMBPLOTS_PACF, &r.thumb_pacf},
        {SW_THUMBPLOTS_IACF, &r.thumb_iacf},
        {SW_THUMBPLOTS_WN, &r.thumb_wn},
        {SW_THUMBPLOTS_RESIDUAL, &r.thumb_residual},
        {SW_THUMBPLOTS_SA, &r.thumb_sa},
        {SW_THUMBPLOTS_TCC, &r.thumb_tcc},
        {SW_THUMBPLOTS_SIC, &r.thumb_sic},
        {SW_THUMBPLOTS_SC, &r.thumb_sc},
        {SW_THUMBPLOTS_TCS, &r.thumb_tcs},
        {SW_THUMBPLOTS_IC, &r.thumb_ic},
        {SW_THUMBPLOTS_TC, &r.thumb_tc},
        {SW_THUMBPLOTS_CC, &r.thumb_cc},
        {SW_THUMBPLOTS_PCSA, &r.thumb_pcsa},
        {SW_CROSSPLOTS_NONE, &r.cross_none},
        {SW_CROSSPLOTS_ALL, &r.cross_all},
        {SW_CROSSPLOTS_SERIES, &r.cross_series},
        {SW_CROSSPLOTS_CCF, &r.cross_ccf},
        {SW_VECTORPLOTS_NONE, &r.vector_none},
        {SW_VECTORPLOTS_ALL, &r.vector_all},
        {SW_VECTORPLOTS_SERIES, &r.vector_series},
        {SW_VECTORPLOTS_SCALED, &r.vector_scaled},
        {SW_VECTORPLOTS_STACKED, &r.vector_stacked},
        {SW_BYVECTORPLOTS_NONE, &r.byvector_none},
        {SW_BYVECTORPLOTS_ALL, &r.byvector_all},
        {SW_BYVECTORPLOTS_SERIES, &r.byvector_series},
        {SW_BYVECTORPLOTS_SCALED, &r.byvector_scaled},
        {SW_BYVECTORPLOTS_STACKED, &r.byvector_stacked},
        {SW_COUNTPLOTS_NONE, &r.count_none},
        {SW_COUNTPLOTS_ALL, &r.count_all},
        {SW_COUNTPLOTS_COUNTS, &r.count_counts},
        {SW_COUNTPLOTS_VALUES, &r.count_values},
        {SW_COUNTPLOTS_HISTOGRAM, &r.count_histogram},
        {SW_XML_ALL, &s->xml_all},
        {SW_XML_TIMEID, &s->xml_timeid},
        {SW_XML_VARIABLES, &s->xml_variables},
        {SW_XML_DESCSTATS, &s->xml_descstats},
    };
    for (const Map& m : map)
        if (bit(s, m.bit)) *m.byte = 1;
    if (bit(s, SW_UDF)) s->indb.udf = 1;
    s->id.notsorted = bit(s, SW_NOTSORTED) ? 1 : 0;
    if (r.print_all) r.print_summary = r.print_descstats = 1;
}

double suboption(const ZTSPROC* s, bool on, int slot) {
    const ZTSSLOT& sl = main_slot(s, slot);
    return on && is_value(sl) ? number(sl) : missing_value();
}

void implied_plots(ZTSPROC* s) {
    auto& r = s->req;
    bool seasonal = s->id.seasonality > 1;
    if (r.plots_basic) r.plots_histogram = r.plots_decomp = r.plots_cycles = r.plots_corr = r.plots_series = 1;
    if (r.plots_all) {
        r.plots_ssa = r.plots_spectrum = r.plots_periodogram = r.plots_wn = r.plots_iacf = r.plots_pacf = r.plots_acf =
            r.plots_histogram = r.plots_series = 1;
        if (seasonal)
            r.plots_cycles = r.plots_pcsa = r.plots_cc = r.plots_tc = r.plots_ic = r.plots_tcs = r.plots_sc =
                r.plots_sic = r.plots_tcc = r.plots_sa = 1;
    }
    if (r.count_all) r.count_histogram = r.count_values = r.count_counts = 1;
    if (r.thumb_all) {
        r.thumb_series = r.thumb_acf = r.thumb_pacf = r.thumb_iacf = r.thumb_wn = 1;
        if (seasonal)
            r.thumb_pcsa = r.thumb_sa = r.thumb_tcc = r.thumb_sic = r.thumb_sc = r.thumb_tcs = r.thumb_ic = r.thumb_tc =
                r.thumb_cc = 1;
    }
    if (r.cross_all) r.cross_series = r.cross_ccf = 1;
    if (r.vector_all) r.vector_series = r.vector_scaled = r.vector_stacked = 1;
    if (r.byvector_all) r.byvector_series = r.byvector_scaled = r.byvector_stacked = 1;
    if (s->xml_all) s->xml_timeid = s->xml_variables = s->xml_descstats = 1;
}

void read_id(ZTSPROC* s) {
    auto& id = s->id;
    const ZTSSLOT& var = main_slot(s, SLOT_ID);
    s->group.id_format = FORMAT_ID_NONE;
    if (list_count(var) > 0) {
        id.id_given = 1;
        int32_t number = var.elements.variables[0];
        s->group.id_variable = number;
        void* desc = nullptr;
        if (host_get_variable_info(s->ds[DS_DATA].handle, number, &desc) >= 0 && desc) {
            auto* d = static_cast<const ZTSVARDESC*>(desc);
            s->id_name.length = static_cast<int16_t>(d->name_length > 32 ? 32 : d->name_length);
            copy_padded(d->name, s->id_name.length, s->id_name.text, 32);
            s->id_label.length = static_cast<int16_t>(d->label_length > 256 ? 256 : d->label_length);
            copy_padded(d->label, s->id_label.length, s->id_label.text, 256);
            if (d->format_id != FORMAT_ID_NONE &&
                host_load_variable_formats(session_object(), s->ds[DS_DATA].handle, 70, &number, 1) == 0)
                s->group.id_format = d->format_id;
        }
    }

    const ZTSSLOT& interval = main_slot(s, SLOT_ID_INTERVAL);
    if (given(interval) && interval.value.interval)
        std::memcpy(&id.interval, interval.value.interval, sizeof(ZINTSPEC));
    else
        zint_parse_name("1", 1, &id.interval);
    int16_t n = id.interval.name_length;
    if (n < 0) n = 0;
    if (n > 32) n = 32;
    id.interval_name.length = n;
    copy_padded(id.interval.name, n, id.interval_name.text, 32);
    zint_get_default_format(&id.interval, id.format_name.text, &id.format_name.length, &id.format_width,
                            &id.format_short_width);
    int handle = 0;
    if (host_find_format(session_object(), id.format_name.text, id.format_name.length, 70, nullptr, &handle) == 0)
        id.format_handle = handle;
    if (id.interval.kind == 's') id.is_datetime = 1;

    const ZTSSLOT& align = main_slot(s, SLOT_ALIGN);
    id.align =
        given(align) ? static_cast<char>(qm::host_record()->upcase[static_cast<uint8_t>(align.value.name[0])]) : 'B';

    const ZTSSLOT& boundary = main_slot(s, SLOT_BOUNDARYALIGN);
    if (given(boundary)) {
        int c = code(boundary);
        id.boundary_start = static_cast<uint8_t>(c & 1);
        id.boundary_end = static_cast<uint8_t>(c & 2);
    }

    const ZTSSLOT& seasonality = main_slot(s, SLOT_SEASONALITY);
    int32_t season = 0;
    if (given(seasonality)) season = number(seasonality) > 2147483647.0 ? 0 : code(seasonality);
    if (season != 0) {
        id.seasonality = season;
        if (id.interval.code == 30 && season == 52) {
            id.season_mode = -1;
            id.season_length = 52;
        } else {
            id.season_length = season;
        }
    } else {
        ZINTSPEC cycle{};
        int32_t length = 0;
        if (zint_get_season_cycle(&id.interval, 0, &cycle, &length) != 0) length = 0;
        id.seasonality = id.season_length = length;
    }
}

void read_limits_and_defaults(ZTSPROC* s) {
    auto& id = s->id;
    const ZTSSLOT& maxerror = main_slot(s, SLOT_MAXERROR);
    s->max_error = given(maxerror) ? capped(number(maxerror)) : 50;
    const ZTSSLOT& maxdata = main_slot(s, SLOT_MAXDATAERROR);
    s->max_data_error = given(maxdata) ? capped(number(maxdata)) : 50;

    const ZTSSLOT& acc = main_slot(s, SLOT_ACCUMULATE);
    id.accumulate = given(acc) ? code(acc) : 0;
    id.accumulate_given = given(acc) ? 1 : 0;
    get_accumulation_name(id.accumulate, &id.acc_name, &id.acc_label);

    id.setmissing = 0;
    id.setmissing_value = missing_value();
    const ZTSSLOT& setmiss = main_slot(s, SLOT_SETMISSING);
    const ZTSSLOT& setmiss_number = main_slot(s, SLOT_SETMISSING_NUMBER);
    if (given(setmiss)) {
        id.setmissing = code(setmiss);
        id.setmissing_given = 1;
    }
    if (given(setmiss_number)) {
        id.setmissing = 100;
        id.setmissing_value = number(setmiss_number);
        id.setmissing_given = 1;
    }
    const ZTSSLOT& zeromiss = main_slot(s, SLOT_ZEROMISS);
    id.zeromiss = given(zeromiss) ? code(zeromiss) : 0;
    id.zeromiss_given = given(zeromiss) ? 1 : 0;

    auto time_option = [&](int first, double& value, char& kind) {
        value = missing_value();
        kind = 0;
        const char kinds[3] = {'d', 's', 's'};
        for (int k = 0; k < 3; ++k) {
            const ZTSSLOT& sl = main_slot(s, first + k);
            if (given(sl)) {
                value = number(sl);
                kind = kinds[k];
                return;
            }
        }
    };
    time_option(SLOT_START_DATE, id.start, id.start_kind);
    time_option(SLOT_END_DATE, id.end, id.end_kind);
}

void read_format(ZTSPROC* s) {
    auto& id = s->id;
    const ZTSSLOT& sl = main_slot(s, SLOT_ID_FORMAT);
    if (!given(sl) || !sl.elements.format) return;
    const ZTSFMTREC* f = sl.elements.format;
    const char* name = host_get_format_name(session_object(), f->handle);
    if (!name) return;
    int64_t length = get_trimmed_length(name, 32);
    if (find_text(name, length, "$", 1) >= 0) {
        host_message(719, 3091);  // "FORMAT= of the ID statement names ..."
        return;
    }
    id.format_given = 1;
    id.format_handle = f->handle;
    id.format_width = f->width;
    id.format_short_width = f->width;
    id.format_name.length = static_cast<int16_t>(length);
    copy_padded(name, length, id.format_name.text, 32);
    ZINTFORMAT spec{f->width, f->decimals, static_cast<uint32_t>(f->handle)};
    ZINTFMTTEXT text{};
    write_format_spec(&spec, &text);
    id.format_text.length = text.length;
    std::memcpy(id.format_text.text, text.text, sizeof text.text);
}

}  // namespace

void read_proc_options(ZTSPROC* s) {
    copy_switch_bits(s);
    s->req.periodogram_maxfreq = suboption(s, s->req.plots_periodogram, SLOT_PERIODOGRAM_MAXFREQ);
    s->req.periodogram_minperiod = suboption(s, s->req.plots_periodogram, SLOT_PERIODOGRAM_MINPERIOD);
    s->req.spectrum_maxfreq = suboption(s, s->req.plots_spectrum, SLOT_SPECTRUM_MAXFREQ);
    s->req.spectrum_minperiod = suboption(s, s->req.plots_spectrum, SLOT_SPECTRUM_MINPERIOD);

    read_slot(s, s->ds[DS_DATA], SLOT_DATA);
    if (!s->ds[DS_DATA].handle) {
        host_message(719, 2);  // "No input data set was given: ..."
        raise_rc(s, 2000);
    }
    read_slot(s, s->ds[DS_OUT], SLOT_OUT);
    if (!s->ds[DS_OUT].handle) host_internal_error("no output data set");
    for (const outputs::OutputDataSet& d : outputs::output_data_sets())
        if (d.index != DS_OUT) read_slot(s, s->ds[d.index], d.slot);
    read_fileref(s, SLOT_OUTXMLINFO, s->xmlinfo_given, s->xmlinfo_fileref);
    read_fileref(s, SLOT_OUTXMLTREE, s->xmltree_given, s->xmltree_fileref);

    read_id(s);
    read_limits_and_defaults(s);
    read_format(s);

    const ZTSSLOT& by = main_slot(s, SLOT_BY);
    s->nby = list_count(by);
    s->by_vars = s->nby > 0 ? by.elements.variables : nullptr;

    implied_plots(s);
}

void resolve_request_group(uint8_t none, uint8_t* collect, ...) {
    va_list ap;
    va_start(ap, collect);
    std::vector<uint8_t*> items;
    while (uint8_t* item = va_arg(ap, uint8_t*)) items.push_back(item);
    va_end(ap);
    int set = 0, cleared = 0;
    bool clear = none || (collect && *collect);
    for (uint8_t* item : items) {
        if (!*item) continue;
        ++set;
        if (clear) {
            *item = 0;
            ++cleared;
        }
    }
    if (cleared == 0 && set > 0) return;
    if (collect) *collect = 1;
    if (cleared) host_message(210, 1100, 0, cleared, 0);  // "%.0d%d plot request(s) were cleared because ..."
}
