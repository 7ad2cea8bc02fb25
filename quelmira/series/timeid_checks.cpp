// Time-ID checks of the BY-group reader and the diagnostics of gaps and of
// periods with several observations.
#include "series/timeid_checks.h"

#include <cmath>
#include <cstring>

#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "frame/statements.h"
#include "intervals/intervals.h"
#include "intervals/kinds.h"
#include "numeric/values.h"

namespace {

using numeric::is_missing_value;
using numeric::ordinary_missing;

void* session_object() { return qm::host_record()->session->session_object; }

// The interval name as written, zero-terminated.
struct IntervalName {
    char text[24];
    explicit IntervalName(const ZINTSPEC& d) {
        int n = d.name_length;
        if (n < 0) n = 0;
        if (n > 21) n = 21;
        std::memcpy(text, d.name, static_cast<size_t>(n));
        text[n] = '\0';
    }
};

int len(const ZTSNAME& n) { return n.length; }
int len(const ZTSLABEL& n) { return n.length; }

}  // namespace

bool count_data_error(ZTSPROC* s) {
    bool issue = s->data_errors <= s->max_data_error;
    s->data_errors += 1;
    return issue;
}

const char* format_time_id_text(const ZTSPROC* s, double value, int32_t h, char* buffer) {
    int w = 40;
    std::memset(buffer, ' ', 40);
    buffer[40] = '\0';
    if (h < 0) {
        const char* name = nullptr;
        switch (s->id.interval.kind) {
            case 'd':
                name = "DATE";
                w = 10;
                break;
            case 's':
                name = "DATETIME";
                w = 19;
                break;
            case 'o':
                name = "INT";
                w = 21;
                break;
            default:
                h = FORMAT_ID_NONE;
                w = 21;
                break;
        }
        if (name) {
            int found = FORMAT_ID_NONE;
            if (host_find_format(session_object(), name, static_cast<int>(std::strlen(name)), 70, nullptr, &found) != 0)
                found = FORMAT_ID_NONE;
            h = found;
        }
    }
    if (h <= 100) w = 21;
    host_format_value(value, -w, h, buffer);
    buffer[w - 1] = '\0';
    int64_t n = get_trimmed_length(buffer, static_cast<int64_t>(std::strlen(buffer)));
    buffer[n] = '\0';
    return buffer;
}

int32_t check_time_id(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    const ZINTSPEC& iv = s->id.interval;
    const ZTSNAME& id = s->id_name;
    const ZTSLABEL& ds = s->ds[DS_DATA].display_name;
    const double t = g.current_time;
    const double p = g.previous_time;
    const int64_t obs = g.obs_number;
    const int group_error = by_code(s, 108);
    char t_text[41], p_text[41];

    if (is_missing_value(t) || std::isnan(t)) {
        if (count_data_error(s))
            host_message(719, 5, len(id), id.text, static_cast<int64_t>(obs), len(ds),
                         ds.text);  // "The time ID variable %*s is ..."
        raise_rc(s, 4);
        return 1;
    }
    note_time_id_look(g, t, p);
    if (g.observations == 0) return 0;

    auto uncountable = [&]() {
        if (count_data_error(s)) {
            if (iv.code == ZINT_CUSTOM) {
                // a time ID between two rows of the custom interval's data set
                char data_set[48];
                zint_custom_data_set_name(&iv, data_set, static_cast<int32_t>(sizeof data_set));
                host_message(719, 9, len(id), id.text,
                             format_time_id_text(s, t, g.id_format, t_text),  // "The time ID %*s = %s in ..."
                             static_cast<int64_t>(obs), len(ds), ds.text, IntervalName(iv).text, data_set);
            } else {
                host_message(719, 8, len(id), id.text,
                             format_time_id_text(s, t, g.id_format, t_text),  // "The number of periods up to ..."
                             static_cast<int64_t>(obs), len(ds), ds.text);
            }
        }
        s->stop = 1;
        raise_rc(s, group_error);
        return 1;
    };

    if (s->id.notsorted) {
        // Between the extremes so far the count is known to be countable: it was
        // checked when the later of them came, and a calendar's counts grow with
        // the distance (a custom interval's table is asked every time).
        if (t >= g.smallest && t <= g.largest && zint::is_calendar_code(iv.code)) return 0;
        double n = std::fabs(g.smallest - t) > std::fabs(g.largest - t) ? zintck2(&iv, g.smallest, t)
                                                                        : zintck2(&iv, t, g.largest);
        if (is_missing_value(n) || std::isnan(n) || std::fabs(n) >= 2147483647.0) return uncountable();
        return 0;
    }

    if (p > t) {
        if (count_data_error(s))
            host_message(719, 7, len(ds), ds.text, static_cast<int64_t>(obs), len(id),
                         id.text,  // "The data set %*s is not ..."
                         format_time_id_text(s, t, g.id_format, t_text), len(id), id.text,
                         format_time_id_text(s, p, g.id_format, p_text));
        s->stop = 1;
        raise_rc(s, group_error);
        return 1;
    }
    const bool accumulate = s->id.accumulate != 0;
    if (p == t && !accumulate) {
        if (count_data_error(s)) {
            host_message(719, 6, len(id), id.text,
                         format_time_id_text(s, t, g.id_format, t_text),  // "The time ID variable %*s repeats ..."
                         static_cast<int64_t>(obs), len(ds), ds.text);
            if (!s->accumulate_hint_given) {
                // once a step: the repeated value is more often several rows of one period than a fault
                s->accumulate_hint_given = 1;
                host_message(719, 38, len(id), id.text);  // "When several observations share a value ..."
            }
        }
        s->stop = 1;
        raise_rc(s, group_error);
        return 1;
    }
    if (g.observations == 1 && (iv.kind == 'd' || iv.code == ZINT_NONE) && t - p >= 86400.0) {
        for (int32_t j = 0; j < s->nseries; ++j) {
            ZTSSERIES& ser = s->series[j];
            if (ser.nonmissing > 0) ser.first_time = ser.last_time = g.smallest;
        }
    }
    // a time ID before the next period's start lies in the period of the one before it
    double n = 0;
    if (!(t < g.period_next)) {
        n = zintck2(&iv, p, t);
        if (is_missing_value(n) || std::isnan(n) || n >= 2147483647.0) return uncountable();
        g.period_next = ordinary_missing();
        if (n == 0 && iv.code != ZINT_NONE && iv.code != ZINT_OBS && iv.code != ZINT_CUSTOM) {
            const double next = zintnx2(&iv, t, 1);
            // a whole number: the counts floor their values
            if (!is_missing_value(next) && next == std::floor(next) && next > t) g.period_next = next;
        }
    }
    if (n > 1) {
        g.gaps += 1;
        if (!accumulate && g.gap_notes < 10) {
            IntervalName name(iv);
            host_message(719, 10, static_cast<int64_t>(n - 1), static_cast<int64_t>(obs), len(ds), ds.text,
                         name.text,  // "A gap of %li periods lies ..."
                         len(id), id.text, format_time_id_text(s, t, g.id_format, t_text), len(id), id.text,
                         format_time_id_text(s, p, g.id_format, p_text));
            g.gap_notes += 1;
            if (g.gap_notes == 10) host_message(719, 11);  // "Ten gaps between time IDs have ..."
            raise_rc(s, 4);
        }
        return 0;
    }
    if (n == 1) return 0;

    g.repeats += 1;
    if (accumulate) return 0;
    bool issue = s->data_errors <= s->max_data_error;
    if (issue) {
        IntervalName name(iv);
        host_message(719, 30, static_cast<int64_t>(obs), len(ds), ds.text, name.text, len(id),
                     id.text,  // "Observation %li of %*s falls into ..."
                     format_time_id_text(s, t, g.id_format, t_text), len(id), id.text,
                     format_time_id_text(s, p, g.id_format, p_text), name.text);
        host_message(719, 33, name.text, len(id), id.text);  // "To combine several observations in one ..."
        host_message(719, 36);                               // "The time ID values of the ..."
    }
    s->data_errors += 1;
    s->stop = 1;
    raise_rc(s, group_error);
    return 1;
}

void warn_of_time_id_units(ZTSPROC* s) {
    const ZTSGROUP& g = s->group;
    const ZINTSPEC& iv = s->id.interval;
    const bool dates = iv.kind == 'd' && iv.code != ZINT_NONE;
    // without a step (one time ID, or repeated ones) the values tell nothing
    if ((!dates && iv.kind != 's') || g.id_variable < 1 || !s->id.id_given || g.id_step == 0.0) return;
    const double step = g.id_step;
    const ZTSNAME& id = s->id_name;
    IntervalName name(iv);
    if (dates) {
        // datetimes read as day numbers: even the smallest step spans a day of seconds
        if (step < 86400.0) return;
        host_message(719, 34, name.text, len(id), id.text, name.text);  // "The interval %s counts days, but ..."
        raise_rc(s, 4);
        return;
    }
    // day numbers read as seconds: a whole date axis squeezed into a few days of 1960,
    // with steps shorter than one period of the interval
    const double period = zintnx2(&iv, g.current_time, 1.0) - zintnx2(&iv, g.current_time, 0.0);
    if (!g.id_near_1960 || !(step < period)) return;
    const char* format = g.id_format > 0 && g.id_format != FORMAT_ID_NONE
                             ? host_get_format_name(session_object(), g.id_format)
                             : nullptr;
    int format_length =
        format ? static_cast<int>(get_trimmed_length(format, static_cast<int64_t>(std::strlen(format)))) : 0;
    if (format_length == 0) format = "none", format_length = 4;
    host_message(719, 35, name.text, len(id), id.text, format_length, format, name.text);
    raise_rc(s, 4);
}

int32_t report_id_gaps_and_duplicates(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    const ZTSNAME& id = s->id_name;
    IntervalName name(s->id.interval);
    char text[41];
    const int64_t n = g.periods;
    if (n > 0 && g.period_marks) std::memset(g.period_marks, 0, static_cast<size_t>(n));
    int32_t repeats = 0, gaps = 0;
    zint_mark_period_index(g.obs_period, g.stored, n, g.period_marks, &repeats, &gaps);
    g.repeats = repeats;
    g.gaps = gaps;

    if (g.gaps > 0) {
        host_message(719, 50, len(id), id.text, static_cast<int64_t>(g.gaps),
                     name.text);  // "The time ID variable %*s leaves ..."
        int64_t run = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (g.period_marks[i] == 0) {
                ++run;
                continue;
            }
            if (run > 0)
                host_message(719, 49, static_cast<int64_t>(run), len(id),
                             id.text,  // "%li periods without an observation precede ..."
                             format_time_id_text(s, g.period_time[i], -1, text));
            run = 0;
        }
        host_message(719, 52, name.text);  // "Periods without an observation are missing ..."
        raise_rc(s, 4);
    }
    if (g.repeats > 0) {
        host_message(719, 55, len(id), id.text, static_cast<int64_t>(g.repeats),
                     name.text);  // "The time ID variable %*s has ..."
        for (int64_t i = 0; i < n; ++i) {
            if (g.period_marks[i] != 2) continue;
            for (int64_t j = 0; j < g.stored; ++j)
                if (g.obs_period[j] == i) {
                    host_message(719, 56, len(id), id.text,
                                 format_time_id_text(s, g.obs_time[j], g.id_format,
                                                     text));  // "Several observations lie in the period ..."
                    break;
                }
        }
        host_message(719, 57, name.text, len(id), id.text);  // "Several observations fall into one %s ..."
        s->stop = 1;
        raise_rc(s, by_code(s, 108));
    }
    return 0;
}
