// The PROC, ID and BY options of the parse result into the run state.
#include <cstring>

#include "frame/abi/missing.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/plot_requests.h"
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

// The handle is written first, null for an absent option, and that null is how callers recognise a
// data set that was not named. In that case the libref, member and label fields are left as they
// were.
void read_slot(ZTSPROC* s, ZTSDSLOT& d, int slot) {
    const ZTSSLOT& sl = main_slot(s, slot);
    d.handle = given(sl) ? sl.value.handle : nullptr;
    if (!d.handle) return;
    host_ds_attribute(d.handle, 11, d.libref);
    host_ds_attribute(d.handle, 12, &d.member);
    host_ds_attribute(d.handle, 14, &d.label);
    host_ds_attribute(d.handle, 81, &d.display_name);
}

// The flag ends at 1 only when a name was given and the host's check did not answer below zero. An
// absent option leaves blanks and flag 0 without an error; a rejected name also ends that way, but
// with a message and return code 8.
void read_fileref(ZTSPROC* s, int slot, uint8_t& flag, char* fileref) {
    std::memset(fileref, ' ', 8);
    flag = 0;
    const ZTSSLOT& sl = main_slot(s, slot);
    if (!given(sl)) return;
    std::memcpy(fileref, sl.value.name, 8);
    flag = 1;
    int answer = host_check_fileref(fileref, session_object(), qm::host_record()->session);
    if (answer < 0) {
        // the name's trimmed length: the field has no terminator
        host_message(719, 3017, static_cast<int>(get_trimmed_length(fileref, 8)),
                     fileref);  // "The fileref %*s is not assigned; ..."
        std::memset(fileref, ' ', 8);
        flag = 0;
        raise_rc(s, 8);
    }
}

// The switch bits outside the request list and the bytes they set.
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
        {SW_XML_ALL, &s->xml_all},
        {SW_XML_TIMEID, &s->xml_timeid},
        {SW_XML_VARIABLES, &s->xml_variables},
        {SW_XML_DESCSTATS, &s->xml_descstats},
    };
    // An off bit leaves its byte untouched, so these bytes are only ever switched on here;
    // notsorted below is written both ways.
    for (const Map& m : map)
        if (bit(s, m.bit)) *m.byte = 1;
    requests::copy_request_bits(s);
    if (bit(s, SW_UDF)) s->indb.udf = 1;
    s->id.notsorted = bit(s, SW_NOTSORTED) ? 1 : 0;
}

// A suboption counts only while its plot's request byte is on, so the switch bits must be copied
// first. Anything but a plain value in the slot gives the missing value.
double suboption(const ZTSPROC* s, bool on, int slot) {
    const ZTSSLOT& sl = main_slot(s, slot);
    return on && is_value(sl) ? number(sl) : missing_value();
}

// Needs the final seasonality from read_id, because some members of a group are added only when it
// is above 1.
void implied_plots(ZTSPROC* s) {
    requests::expand_request_groups(s, s->id.seasonality > 1);
    if (s->xml_all) s->xml_timeid = s->xml_variables = s->xml_descstats = 1;
}

// Needs the input data set's handle to look up the ID variable. Within the function the interval
// must be settled before the default format and the seasonality, which are both derived from it.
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
            // The variable's own format is kept only if the host loads it; otherwise id_format
            // stays at the FORMAT_ID_NONE set above.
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
    // The length is clamped to 0..32 before the copy: -1 becomes 0 and 40 becomes 32.
    int16_t n = id.interval.name_length;
    if (n < 0) n = 0;
    if (n > 32) n = 32;
    id.interval_name.length = n;
    copy_padded(id.interval.name, n, id.interval_name.text, 32);
    // This default stands unless read_format later finds a usable FORMAT= and overwrites it.
    zint_get_default_format(&id.interval, id.format_name.text, &id.format_name.length, &id.format_width,
                            &id.format_short_width);
    int handle = 0;
    if (host_find_format(session_object(), id.format_name.text, id.format_name.length, 70, nullptr, &handle) == 0)
        id.format_handle = handle;
    if (id.interval.kind == 's') id.is_datetime = 1;

    const ZTSSLOT& align = main_slot(s, SLOT_ALIGN);
    // Only the first character of the keyword is kept, in upper case; without the option it is
    // 'B'.
    id.align =
        given(align) ? static_cast<char>(qm::host_record()->upcase[static_cast<uint8_t>(align.value.name[0])]) : 'B';

    const ZTSSLOT& boundary = main_slot(s, SLOT_BOUNDARYALIGN);
    if (given(boundary)) {
        int c = code(boundary);
        // The two bits are stored unshifted: a code of 3 gives boundary_start 1 and boundary_end
        // 2, so test boundary_end for nonzero, not for 1.
        id.boundary_start = static_cast<uint8_t>(c & 1);
        id.boundary_end = static_cast<uint8_t>(c & 2);
    }

    const ZTSSLOT& seasonality = main_slot(s, SLOT_SEASONALITY);
    int32_t season = 0;
    // A number above 2147483647 does not fit the 32-bit code and becomes 0, which takes the same
    // path as no option at all: the season is derived from the interval.
    if (given(seasonality)) season = number(seasonality) > 2147483647.0 ? 0 : code(seasonality);
    if (season != 0) {
        id.seasonality = season;
        // The season length is 52 with or without this case; what differs is season_mode, which is
        // set to -1 only for interval code 30 with a season of 52.
        if (id.interval.code == 30 && season == 52) {
            id.season_mode = -1;
            id.season_length = 52;
        } else {
            id.season_length = season;
        }
    } else {
        ZINTSPEC cycle{};
        int32_t length = 0;
        // If no cycle can be found the length is 0, so seasonality is 0 and the plots that depend
        // on a season are not implied.
        if (zint_get_season_cycle(&id.interval, 0, &cycle, &length) != 0) length = 0;
        id.seasonality = id.season_length = length;
    }
}

void read_limits_and_defaults(ZTSPROC* s) {
    auto& id = s->id;
    const ZTSSLOT& maxerror = main_slot(s, SLOT_MAXERROR);
    // Large limits saturate instead of overflowing: 3000000000 is stored as 2147483647, and 7.9 as
    // 7.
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
    // Tested after the keyword so that a number wins if both slots are filled; code 100 goes with
    // the value held in setmissing_value.
    if (given(setmiss_number)) {
        id.setmissing = 100;
        id.setmissing_value = number(setmiss_number);
        id.setmissing_given = 1;
    }
    const ZTSSLOT& zeromiss = main_slot(s, SLOT_ZEROMISS);
    id.zeromiss = given(zeromiss) ? code(zeromiss) : 0;
    id.zeromiss_given = given(zeromiss) ? 1 : 0;

    // Looks at three consecutive slots starting at `first` and takes the first one given, so the
    // slot numbers must stay adjacent and in this order. The first slot gives kind 'd', the other
    // two 's'; with only the third filled, the kind is 's'. If none is given, the value is missing
    // and the kind 0.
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

// Runs after read_id because it replaces the interval's default format. Each early return leaves
// that default in force, including the one for a name containing "$", which is refused with a
// message.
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

// The order matters: switch bits before the suboptions they enable, the input data set before the
// ID variable looked up in it, and the implied plots after the seasonality is known.
void read_proc_options(ZTSPROC* s) {
    copy_switch_bits(s);
    // Groups are expanded only at the end of this function, so a periodogram or spectrum that is
    // switched on there by a group keeps missing values for these limits.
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
    // DS_OUT is skipped because it was read just above, where its absence is reported; the other
    // output data sets may be absent and then simply have a null handle.
    for (const outputs::OutputDataSet& d : outputs::output_data_sets())
        if (d.index != DS_OUT) read_slot(s, s->ds[d.index], d.slot);
    read_fileref(s, SLOT_OUTXMLINFO, s->xmlinfo_given, s->xmlinfo_fileref);
    read_fileref(s, SLOT_OUTXMLTREE, s->xmltree_given, s->xmltree_fileref);

    read_id(s);
    read_limits_and_defaults(s);
    read_format(s);

    const ZTSSLOT& by = main_slot(s, SLOT_BY);
    s->nby = list_count(by);
    // Points into the parse result's own list rather than a copy, so it is valid only as long as
    // that result; null when there are no BY variables.
    s->by_vars = s->nby > 0 ? by.elements.variables : nullptr;

    implied_plots(s);
}
