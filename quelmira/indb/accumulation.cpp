// Accumulation inside the database (see accumulation.h).
//
// Every name that goes into a generated text is the name stored in the variable's
// descriptor. In database text it is an identifier in double quotes with every '"'
// doubled; in host text it stands as written when it is a plain host name and is a
// name literal otherwise; INTERVAL= is an SQL literal. So no column name or option of
// the table can change what the generated statements do.
//
// The program (one text in the run state) has this shape:
//
//   proc sql;
//      connect to TERADATA as tera (<pass-through options>);
//      execute ( locking view elapsed_time for exclusive
//                locking view teraview for exclusive ) by tera;
//      execute ( replace view elapsed_time as ... ) by tera;     plain road only
//      execute ( commit ) by tera;                               plain road only
//      execute ( replace view teraview as ... ) by tera;
//      execute ( commit ) by tera;
//      create table work._indb_proxy<session>_ as
//         select <outer list> from <libref>.teraview order by <BY variables>, <time ID>;
//      disconnect from tera;
//   quit;
//
// The views' names are fixed, so runs on one schema share them: the locking request
// holds both for the connection, from before the views are replaced to the end of the
// copy, so that a second run waits for the first. A BY variable declared DESCENDING is
// ordered "desc", as the procedure reads its groups.
#include "indb/accumulation.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/abi/credentials.h"
#include "frame/abi/dshandle.h"
#include "frame/abi/missing.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "indb/code_text.h"
#include "indb/setup_record.h"
#include "indb/submit.h"
#include "indb/survey.h"
#include "intervals/intervals.h"

namespace {

constexpr int kKwrsqlSize = 1024;
constexpr uint32_t kReadBackOpenFlags = 0x2000001u;
// These are accumulation codes as get_accumulation_name numbers them: 3 is FIRST, and 11 to 13 are
// NOBS, N and NMISS. read_back tests the counts as one range, so the three must stay adjacent.
constexpr int kAccumulateFirst = 3;
constexpr int kAccumulateNobs = 11;
constexpr int kAccumulateNmiss = 13;
constexpr int kAttributeByDescending = 57;

// ---- texts

void set_text(ZSQLBUF* b, const std::string& text) {
    *b = ZSQLBUF{};
    // An empty text leaves the buffer in its initial state, so a later test of length == 0 sees it
    // as unset. A failed append is not reported here; zsql_build_program looks at the buffers'
    // failed flags at its end.
    if (!text.empty()) zsql_buf_append(b, text.data(), static_cast<int64_t>(text.size()));
}
// A buffer without text or with length 0 gives an empty string, so callers can concatenate the
// result without a test of their own.
std::string text_of(const ZSQLBUF& b) { return b.text && b.length > 0 ? std::string(b.text, b.length) : std::string(); }

// Accepts 1 to 32 characters, an ASCII letter or underscore first and then also digits. "Sales_1"
// passes; "1st" and "net sales" do not and end up as name literals in zsql_host_name.
bool plain_host_name(const std::string& n) {
    if (n.empty() || n.size() > 32) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(n[0])) return false;
    for (char c : n)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// With '"' as the quote, a"b becomes "a""b". Because each inner quote is doubled, no character of
// the text can close the quoted form early.
std::string doubled(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

// The stored name of variable `number` of the table as given (the set-up record's
// handle; the DATA= handle when the record has none); `fallback` when the host has none.
std::string variable_name(const ZTSPROC* s, int32_t number, const ZTSNAME* fallback) {
    // A variable number has meaning only for the table it came from, so the handle must belong to
    // the table the numbers in the run state were read from. read_back replaces both the numbers
    // and the DATA= handle, and it does so only after it has fetched the names it needs.
    void* handle = s->indb.use.data_set ? s->indb.use.data_set : s->ds[DS_DATA].handle;
    void* info = nullptr;
    if (handle && number > 0 && host_get_variable_info(handle, number, &info) >= 0 && info) {
        const auto* d = static_cast<const ZTSVARDESC*>(info);
        if (d->name && d->name_length > 0) return std::string(d->name, static_cast<size_t>(d->name_length));
    }
    // The fallback is a field padded with blanks, so trailing ones are cut; inside double quotes
    // they would become part of the identifier. by_name passes no fallback and therefore gets an
    // empty string when the descriptor cannot be read.
    if (fallback && fallback->length > 0) {
        std::string n(fallback->text, static_cast<size_t>(fallback->length));
        while (!n.empty() && n.back() == ' ') n.pop_back();
        return n;
    }
    return std::string();
}
// " format=NAMEw.d" for variable `number` of the table as given when it has a format
// (the copy keeps it, as a read of the table itself does); empty otherwise.
std::string format_clause(const ZTSPROC* s, int32_t number) {
    void* handle = s->indb.use.data_set ? s->indb.use.data_set : s->ds[DS_DATA].handle;
    void* info = nullptr;
    if (!handle || number < 1 || host_get_variable_info(handle, number, &info) < 0 || !info) return std::string();
    const auto* d = static_cast<const ZTSVARDESC*>(info);
    if (!d->format_name || d->format_name_length <= 0) return std::string();
    std::string name(d->format_name, static_cast<size_t>(d->format_name_length));
    // One character outside letters, digits, '$' and '_' drops the whole clause, because this name
    // goes into the program unquoted.
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '_'))
            return std::string();
    // A format COMMA with width 12 and 2 decimals gives " format=COMMA12.2". With width and
    // decimals 0 only the name and the period remain, as in " format=DATE."; the period is written
    // in either case since it marks the word as a format.
    std::string text = " format=" + name;
    if (d->format_width > 0) text += std::to_string(d->format_width);
    text += ".";
    if (d->format_decimals > 0) text += std::to_string(d->format_decimals);
    return text;
}
std::string time_id_name(const ZTSPROC* s) { return variable_name(s, s->group.id_variable, &s->id_name); }
// The period gets a name of its own, sql_date for a time ID date, so that the views can hold it
// beside expressions that still use the time ID's name. The outer list gives it the time ID's name
// back.
std::string period_name(const ZTSPROC* s) { return "sql_" + time_id_name(s); }
std::string by_name(const ZTSPROC* s, int k) { return variable_name(s, s->by_vars[k], nullptr); }
// Whether BY variable k of the table as given is DESCENDING.
bool by_descending(const ZTSPROC* s, int k) {
    void* handle = s->indb.use.data_set ? s->indb.use.data_set : s->ds[DS_DATA].handle;
    // The value works in both directions: it carries the BY index k, counted from 0, into the call
    // and the answer out of it. Without a handle, or when the call fails, the variable counts as
    // ascending.
    int32_t value = k;
    return handle && host_ds_attribute(handle, kAttributeByDescending, &value) == 0 && value == 1;
}
std::string series_name(const ZTSPROC* s, int i) {
    return variable_name(s, static_cast<int32_t>(s->series[i].variable), &s->series[i].name);
}

std::string trimmed(const char* p, int64_t n) {
    int64_t a = 0, b = n;
    while (a < b && p[a] == ' ') ++a;
    while (b > a && p[b - 1] == ' ') --b;
    return std::string(p + a, static_cast<size_t>(b - a));
}

// A bound as the database's literal of the interval kind: its text, without blanks.
std::string bound_text(double value, const char* format, int decimals) {
    // Looks up the host format by name, writes the value into a fixed field of 21 bytes and trims
    // it. The result is empty when the format is not found or the formatting fails.
    int handle = 0;
    if (host_find_format(qm::host_record()->session->session_object, format, static_cast<int>(std::strlen(format)), 70,
                         nullptr, &handle) != 0)
        return std::string();
    // 21 bytes just hold a datetime with one decimal: 10 for the date, 1 for the separator, 8 for
    // the time and 2 for ".0". There is no room for a terminator, so the text is taken by its
    // length.
    char out[21];
    ZTSFMTNUMDESC d{};
    d.width = 21;
    d.decimals = decimals;
    d.value = &value;
    d.value_length = 8;
    d.out = out;
    d.out_size = 21;
    if (host_format_value_desc(&d, handle) != 0) return std::string();
    // The reported length is clamped to the buffer before it is used, so trimmed cannot read
    // outside out.
    int64_t n = d.out_length < 0 ? 0 : d.out_length > 21 ? 21 : d.out_length;
    std::string t = trimmed(out, n);
    if (std::strcmp(format, "e8601dt") == 0) replace_byte(t.data(), static_cast<int64_t>(t.size()), ' ', 'T');
    return t;
}

// Builds the condition on the time ID from START= and END=, both ends included. The interval kind
// selects the host format and the keyword before the literal; an observation number has no keyword
// and is written as a plain quoted text.
std::string time_range(const ZTSPROC* s) {
    const char* format;
    const char* keyword;
    int decimals = 0;
    switch (s->id.interval.kind) {
        case 's':
            format = "e8601dt";
            keyword = "timestamp";
            decimals = 1;
            break;
        case 'd':
            format = "yymmdd";
            keyword = "date";
            break;
        case 'o':
            format = "best";
            keyword = "";
            break;
        default:
            return std::string();
    }
    const bool has_start = !qm_abi::is_missing(s->id.start);
    const bool has_end = !qm_abi::is_missing(s->id.end);
    // An empty result means no restriction, and zsql_build_program then leaves out the WHERE
    // clause altogether.
    if (!has_start && !has_end) return std::string();
    const std::string t = zsql_identifier(time_id_name(s));
    std::string out;
    if (has_start) out = t + " >= " + keyword + "'" + bound_text(s->id.start, format, decimals) + "'";
    if (has_start && has_end) out += " and ";
    if (has_end) out += t + " <= " + keyword + "'" + bound_text(s->id.end, format, decimals) + "'";
    return out;
}

// ---- the plain road's elapsed counts

// The elapsed-count conversion of the time ID t (quoted) by interval code.
std::string conversion(uint8_t code, const std::string& t) {
    // Day 0 is 1 January 1960, the day from which the host counts its dates, so the counts can be
    // turned back with INTNX from 0. For seconds, 2 January 1960 01:00:05 gives 1*86400 + 1*3600 +
    // 0*60 + 5 = 90005.
    const std::string days = "(cast ( " + t + " as  date) - date'1960-01-01')";
    switch (code) {
        case ZINT_OBS:
            // A bare column already carries the name t, so it needs no alias. The other
            // conversions end in "as t", which lets period_inner use the same name for the time ID
            // on both roads.
            return t;
        case ZINT_SECOND:
            return days + "*86400+ extract(hour from " + t + ")*3600+ extract(minute from " + t +
                   ")*60+ extract(second from " + t + ") as " + t;
        case ZINT_MINUTE:
            return days + "*1440+ extract(hour from " + t + ")*60+ extract(minute from " + t + ") as " + t;
        case ZINT_HOUR:
            return days + "*24+ extract(hour from " + t + ") as " + t;
        case ZINT_DAY:
        // Weeks are counted in days and quarters, below, in months. zsql_adjust_interval scales
        // the multiplier to the same unit, so the two functions must be changed together.
        case ZINT_WEEK:
            return "cast ( " + t + " as  date) - date'1960-01-01' as " + t;
        case ZINT_MONTH:
        case ZINT_QTR:
            // March 1961 gives 1*12 + 3 - 1 = 14, with January 1960 as month 0.
            return "(extract(year from " + t + ") - 1960)*12+ extract(month from " + t + ") - 1 as " + t;
        case ZINT_YEAR:
            return "extract(year from " + t + ") - 1960 as " + t;
        default:
            return std::string();
    }
}

// The code whose conversion the copy uses: a shifted year counts in months.
uint8_t conversion_code(const ZINTSPEC& original) {
    // A year that starts in another month than January cannot be cut from whole year numbers.
    // zsql_adjust_interval multiplies by 12 under the same condition, and zsql_backconversion_name
    // asks this function, so all three agree on the unit.
    if (original.code == ZINT_YEAR && original.shift_minus_one != 0) return ZINT_MONTH;
    return original.code;
}

// Two digits for each byte, the high half first, so 0x0a is written "0a". period_inner puts the
// result into a byte literal.
std::string hex_bytes(const uint8_t* p, int n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int k = 0; k < n; ++k) {
        out += kHex[p[k] >> 4];
        out += kHex[p[k] & 0xf];
    }
    return out;
}

std::string period_inner(const ZTSPROC* s) {
    const ZINTSPEC& in = s->indb.interval;
    const std::string t = zsql_identifier(time_id_name(s));
    const std::string p = zsql_identifier(period_name(s));
    // The function road passes the interval as the user gave it, from s->id.interval, since the
    // function works on the time ID itself and not on an elapsed count.
    if (s->indb.udf) {
        const ZINTSPEC& step = s->id.interval;
        // The length is kept within 0 to 21 before the name is copied, and the name then goes in
        // as a quoted literal.
        int n = step.name_length < 0 ? 0 : step.name_length > 21 ? 21 : step.name_length;
        return "qox_parsedintnx(" + std::to_string(static_cast<int>(static_cast<unsigned char>(step.kind))) + "," +
               std::to_string(step.code) + "," + std::to_string(step.multiplier) + "," +
               std::to_string(step.shift_minus_one) + "," + std::to_string(step.work_days) + ",'" +
               hex_bytes(step.day_off, 7) + "'xb," + zsql_literal(std::string(step.name, static_cast<size_t>(n))) +
               "," + t + ",0) as " + p;
    }
    // Moves a count down to the start of its period. With shift 2 and multiplier 7, t = 10 gives
    // 10 - (8 mod 7) = 9. Below the shift, the database's mod keeps the sign of the dividend: t =
    // 0 gives -2, adding 7 makes 5, and 0 - 5 = -5, one period before 2. The outer mod is needed
    // when the inner one is 0: t = -5 would otherwise fall a whole period too far.
    const std::string sh = std::to_string(in.shift_minus_one);
    const std::string m = std::to_string(in.multiplier);
    return " \n         case \n         when  " + t + " >= " + sh + " then  " + t + " - (( " + t + " - " + sh +
           ") mod " + m + ") \n         else  " + t + " - ((((" + t + " - " + sh + ") mod " + m + ") + " + m +
           ") mod " + m + ") \n         end as " + p;
}

// Exactly one member is set: sql for a code the database can compute, name for one it cannot. An
// unknown code gets an empty name and not a null, because the name is passed to the message as
// text.
struct Aggregate {
    const char* sql;   // "@" stands for the quoted name
    const char* name;  // the code's name in message 61
};
// The codes are those of get_accumulation_name. FIRST, LAST and MEDIAN have no entry in sql, nor
// has NONE, which is also what a series without a statement counts as.
Aggregate aggregate(int32_t code) {
    switch (code) {
        case 1:
            return {"sum(@) as @", nullptr};
        case 2:
            return {"avg(@) as @", nullptr};
        case 5:
            return {"min(@) as @", nullptr};
        case 6:
            return {"max(@) as @", nullptr};
        case 8:
            return {"stddev_samp(@) as @", nullptr};
        case 9:
            return {"sum(@*@) as @", nullptr};
        case 10:
            // The sum of squared deviations from the mean, written as count times population
            // variance. For the values 1 and 3 this is 2 * 1 = 2, while the uncorrected sum above
            // gives 1 + 9 = 10.
            return {"count(@)*var_pop(@) as @", nullptr};
        case 11:
            // count(*) counts rows and count(@) only rows whose value is not null. Three rows with
            // one null give 3 for code 11, 2 for code 12 and 1 for code 13.
            return {"count(*) as @", nullptr};
        case 12:
            return {"count(@) as @", nullptr};
        case 13:
            return {"count(*) - count(@) as @", nullptr};
        case 0:
            return {nullptr, "none"};
        case 3:
            return {nullptr, "first"};
        case 4:
            return {nullptr, "last"};
        case 7:
            return {nullptr, "median"};
        default:
            return {nullptr, ""};
    }
}
// Only the template is scanned for '@', never the inserted name, so a column name that contains
// '@' is copied unchanged.
std::string substituted(const char* tmpl, const std::string& name) {
    std::string out;
    for (const char* p = tmpl; *p; ++p) {
        if (*p == '@')
            out += name;
        else
            out += *p;
    }
    return out;
}

void fail_free(ZTSPROC* s) { zsql_free_subsession(s); }

}  // namespace

// ---------------------------------------------------------------------------
// Quoting

std::string zsql_identifier(const std::string& name) { return doubled(name, '"'); }
std::string zsql_literal(const std::string& text) { return doubled(text, '\''); }
// A name that is not plain becomes a name literal: net sales is written 'net sales'n, with any
// single quote inside doubled.
std::string zsql_host_name(const std::string& name) { return plain_host_name(name) ? name : doubled(name, '\'') + "n"; }

// ---------------------------------------------------------------------------
// The decision

int32_t zsql_sqlgeneration_index(const char* value) {
    // The position in this table is the result, and zsql_mode_of_index compares it with the
    // ZSQL_GEN constants, so the order here and those values must match. A null value is treated
    // like an empty one.
    static const char* const kValues[] = {"NONE", "DBMS", "ALL", "DBMUST"};
    const char* v = value ? value : "";
    const auto n = static_cast<int64_t>(std::strlen(v));
    for (int32_t i = 0; i < 4; ++i)
        if (compare_padded(v, n, kValues[i], static_cast<int64_t>(std::strlen(kValues[i]))) == 0) return i;
    return ZSQL_GEN_OTHER;
}

// Both outputs are set on every call. An index other than the three database values leaves the
// work to the procedure; for those three, the presence of the function decides between the
// function road and the plain one.
void zsql_mode_of_index(int32_t index, uint8_t udf, int32_t* mode, int32_t* must) {
    *mode = ZSQL_MODE_PROCEDURE;
    *must = 0;
    if (index == ZSQL_GEN_DBMS || index == ZSQL_GEN_ALL || index == ZSQL_GEN_DBMUST)
        *mode = udf ? ZSQL_MODE_FUNCTION : ZSQL_MODE_PLAIN;
    if (index == ZSQL_GEN_DBMUST) *must = ZSQL_GEN_DBMUST;
}

// Null means the database can compute the interval; otherwise the result is the reason to record.
// The function road skips the list of codes because it hands the full interval to the function,
// whereas the plain road needs a conversion for the code.
const char16_t* zsql_interval_declined(const ZINTSPEC& interval, int32_t mode) {
    if (interval.code == ZINT_CUSTOM) return u"A custom interval cannot be computed in the database.";
    // These are the same three kinds that time_range can write bounds for; a new kind has to be
    // added in both places.
    if (interval.kind != 'd' && interval.kind != 's' && interval.kind != 'o')
        return u"The interval is not one of dates, datetimes or observations, so the database cannot compute it.";
    if (mode == ZSQL_MODE_PLAIN) {
        switch (interval.code) {
            case ZINT_OBS:
            case ZINT_SECOND:
            case ZINT_MINUTE:
            case ZINT_HOUR:
            case ZINT_DAY:
            case ZINT_WEEK:
            case ZINT_MONTH:
            case ZINT_QTR:
            case ZINT_YEAR:
                break;
            default:
                return u"Without the function QOX_PARSEDINTNX the database computes only the intervals OBS, SECOND, "
                       u"MINUTE, HOUR, DAY, WEEK, MONTH, QTR and YEAR.";
        }
    }
    return nullptr;
}

int zsql_decide_accumulation(ZTSPROC* s) {
    s->indb.use = ZSQLUSE{};
    s->indb.use.data_set = s->ds[DS_DATA].handle;
    const int eligible = zsqluse1(&s->indb.use, kZsqlAdmitTeradata);
    // The function is looked for only when the table is eligible, and a result of 0 from the check
    // means it is there. -1 records that nothing was asked; zsql_settle_decision treats it as
    // absent.
    const int udf = eligible ? (zsql_check_udfs(&s->indb.use, "'QOX_PARSEDINTNX'", kUdfNoteLevel) == 0 ? 1 : 0) : -1;
    zsql_settle_decision(s, eligible, udf);
    return 0;
}

// Turns the two findings into the mode, the must flag and the connection text. It relies on
// s->indb.use being filled, and on the ID statement being read, since the interval and the ID
// variable can still send the work back to the procedure.
void zsql_settle_decision(ZTSPROC* s, int eligible, int udf) {
    auto& b = s->indb;
    b.mode = ZSQL_MODE_PROCEDURE;
    b.must = 0;
    if (eligible) {
        b.udf = udf > 0 ? 1 : 0;
        b.sqlgeneration = zsql_sqlgeneration_index(b.use.sqlgeneration);
        zsql_mode_of_index(b.sqlgeneration, b.udf, &b.mode, &b.must);
        // what the generated texts cannot express stays in the procedure, as a reason
        const char16_t* declined = nullptr;
        if (b.mode != ZSQL_MODE_PROCEDURE) {
            if (s->group.id_variable < 1)
                declined = u"No ID variable is given, so there is no period to accumulate by in the database.";
            else
                declined = zsql_interval_declined(s->id.interval, b.mode);
        }
        if (declined) {
            zsqlwhy_text(&b.use.why, declined);
            // A decline undoes the whole choice: the result, the mode and the must flag are reset
            // together, so later code does not find a database mode beside a reason against it.
            b.use.result = 0;
            b.mode = ZSQL_MODE_PROCEDURE;
            b.must = 0;
        }
    }
    // From here on the connection data are set whatever the decision was. dbms becomes 1 only for
    // the TERADATA engine, and run_road submits nothing without it.
    b.dbms = 0;
    b.connect = ZSQLBUF{};
    // The field is filled with blanks first; zsql_build_program strips the trailing ones again
    // before it writes the library name.
    std::memset(b.libref, ' ', sizeof b.libref);
    copy_to_field(b.use.libref, b.use.libref_length, b.libref, sizeof b.libref);
    if (compare_padded(b.use.engine, 8, "TERADATA", 8) == 0) {
        b.dbms = 1;
        std::string c = "connect to " + std::string(b.use.engine, 8) + " as tera (" +
                        std::string(b.use.passthrough ? b.use.passthrough : "",
                                    b.use.passthrough ? static_cast<size_t>(b.use.passthrough_length) : 0) +
                        ");";
        set_text(&b.connect, c);
    }
}

// ---------------------------------------------------------------------------
// Texts

void zsql_build_time_range(ZSQLBUF* out, ZTSPROC* s) { set_text(out, time_range(s)); }

// Builds two parallel lists, inner for the database view and outer for the host's copy of it, both
// in the order BY variables, period, series. The two name the same columns, so an entry added to
// one needs its partner in the other. outer may be null; the result is -1 only when report is set
// and some series cannot be accumulated.
int zsql_build_select_list(ZSQLBUF* inner, ZSQLBUF* outer, ZTSPROC* s, int report) {
    std::string in, out;
    int result = 0;
    auto add = [](std::string& list, const std::string& item) {
        if (!list.empty()) list += ",";
        list += item;
    };
    for (int k = 0; k < s->nby; ++k) {
        const std::string n = by_name(s, k);
        add(in, zsql_identifier(n));
        add(out, zsql_host_name(n));
    }
    add(in, period_inner(s));
    const std::string t = time_id_name(s);
    // With the function the period is already a host value and only needs the time ID's name. On
    // the plain road it is a count since 1960 and INTNX turns it back: month count 14 becomes
    // March 1961.
    if (s->indb.udf || report) {
        add(out, zsql_host_name(period_name(s)) + " as " + zsql_host_name(t));
    } else {
        const char* name = zsql_backconversion_name(s->id.interval);
        add(out, std::string("intnx('") + (name ? name : "") + "',0," + zsql_host_name(period_name(s)) + ") as " +
                     zsql_host_name(t));
    }
    for (int i = 0; i < s->nseries; ++i) {
        const std::string n = series_name(s, i);
        const int32_t code = s->series[i].stmt ? s->series[i].stmt->accumulate : 0;
        Aggregate a = aggregate(code);
        if (a.sql) {
            add(in, substituted(a.sql, zsql_identifier(n)));
        } else {
            // The item keeps the list's positions intact. The -1 from the reporting call makes
            // run_road stop before a program with this word in it is submitted.
            add(in, "unsupported");
            if (report) {
                host_message(719, 61, a.name);  // "ACCUMULATE=%s has no counterpart in the database ..."
                result = -1;
            }
        }
        add(out, zsql_host_name(n) + format_clause(s, static_cast<int32_t>(s->series[i].variable)));
    }
    set_text(inner, in);
    if (outer) set_text(outer, out);
    return result;
}

// Rewrites the interval into the unit that conversion counts in, so that period_inner can treat
// all codes alike. It changes the values in place and must run once on a fresh copy; a second run
// would scale the multiplier again.
void zsql_adjust_interval(ZINTSPEC* copy) {
    const int32_t m = copy->multiplier;
    const int32_t sh = copy->shift_minus_one;
    if (copy->code == ZINT_WEEK) {
        copy->multiplier = 7 * m;
        // Day 0 was a Friday, so the first Sunday is day 2: for WEEK with no shift, (7 + 0 - 6) %
        // 7 + 1 = 2. A shift of 1, a Monday start, gives 3. Adding 7 * m before the remainder
        // keeps the dividend from going negative.
        copy->shift_minus_one = ((7 * m + sh - 6) % (7 * m)) + 1;
    } else if (copy->code == ZINT_QTR) {
        // The shift stays as it is because it is already in months. May 1960 is month 4, and 4 -
        // (4 mod 3) = 3 is April, the start of its quarter.
        copy->multiplier = 3 * m;
    } else if (copy->code == ZINT_YEAR && sh != 0) {
        // For a year starting in April the shift is 3 and the multiplier 12: February 1961 is
        // month 13, and 13 - (10 mod 12) = 3, which is April 1960.
        copy->multiplier = 12 * m;
    }
}

// Names the unit of the count, not the user's interval, so WEEK gives days and QTR gives months.
// For datetimes the dt forms are needed, since day, month and year would yield dates; the result
// is null for a code without a conversion.
const char* zsql_backconversion_name(const ZINTSPEC& original) {
    const bool dt = original.kind == 's';
    switch (conversion_code(original)) {
        case ZINT_OBS:
            return "obs";
        case ZINT_SECOND:
            return "second";
        case ZINT_MINUTE:
            return "minute";
        case ZINT_HOUR:
            return "hour";
        case ZINT_DAY:
        case ZINT_WEEK:
            return dt ? "dtday" : "day";
        case ZINT_MONTH:
        case ZINT_QTR:
            return dt ? "dtmonth" : "month";
        case ZINT_YEAR:
            return dt ? "dtyear" : "year";
        default:
            return nullptr;
    }
}

int zsql_build_program(ZTSPROC* s) {
    auto& b = s->indb;
    // The adjustment below works on this copy. The original must survive, because the conversion,
    // the back conversion and later read_back still need the interval as it was given.
    b.interval = s->id.interval;
    // The program is built in full even without a connection, so that the listing can show it;
    // run_road then returns kZsqlNotTeradata before submitting.
    if (b.connect.length == 0) set_text(&b.connect, "<authentication string>");
    const std::string member(s->ds[DS_DATA].member.text,
                             static_cast<size_t>(s->ds[DS_DATA].member.length < 0 ? 0 : s->ds[DS_DATA].member.length));
    std::string table = zsql_identifier(trimmed(member.data(), static_cast<int64_t>(member.size())));
    // Schema and table are quoted separately with the dot between them, since one pair of quotes
    // around both would make a single name.
    if (b.use.schema && b.use.schema_length > 0)
        table = zsql_identifier(std::string(b.use.schema, static_cast<size_t>(b.use.schema_length))) + "." + table;
    const std::string t = zsql_identifier(time_id_name(s));
    const std::string condition = time_range(s);
    const std::string where = condition.empty() ? std::string() : "      where " + condition + "  \n";

    std::string elapsed;
    if (!b.udf) {
        // This has to come before zsql_build_select_list, because period_inner reads multiplier
        // and shift from b.interval.
        zsql_adjust_interval(&b.interval);
        elapsed = "   replace view elapsed_time as \n      select ";
        for (int k = 0; k < s->nby; ++k) elapsed += zsql_identifier(by_name(s, k)) + ",";
        for (int i = 0; i < s->nseries; ++i) elapsed += zsql_identifier(series_name(s, i)) + ",";
        // The converted time ID comes last and closes the list, which is why each name before it
        // can simply be followed by a comma.
        elapsed += conversion(conversion_code(s->id.interval), t);
        elapsed += " \n      from " + table + " \n" + where;
    }

    ZSQLBUF inner{};
    // Only this call reports, so an accumulation without a counterpart is announced once although
    // the lists are built twice.
    const int result = zsql_build_select_list(&inner, nullptr, s, 1);
    std::string group_by;
    for (int k = 0; k < s->nby; ++k) group_by += zsql_identifier(by_name(s, k)) + ",";
    group_by += zsql_identifier(period_name(s));
    // The time range is applied where the time ID still has its original values: in this view on
    // the function road, in elapsed_time on the plain road. There the time ID has become a count
    // by now and could not be compared with a date.
    std::string view = "   replace view teraview as \n      select " + text_of(inner) + " \n      from " +
                       (b.udf ? table : std::string("elapsed_time")) + " \n" + (b.udf ? where : std::string()) +
                       "      group by " + group_by + " \n";

    ZSQLBUF inner2{}, outer{};
    zsql_build_select_list(&inner2, &outer, s, 0);
    std::string order_by;
    // The order repeats the BY order of the input, because the copy is later read in BY groups.
    // The word desc follows the variable it belongs to.
    for (int k = 0; k < s->nby; ++k) order_by += zsql_host_name(by_name(s, k)) + (by_descending(s, k) ? " desc," : ",");
    order_by += zsql_host_name(time_id_name(s));

    char identity[32];
    // The session's address in hexadecimal makes the table name differ between sessions that exist
    // at the same time.
    std::snprintf(identity, sizeof identity, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(qm::host_record()->session)));
    std::string libref(b.libref, sizeof b.libref);
    while (!libref.empty() && libref.back() == ' ') libref.pop_back();

    std::string program = "proc sql; \n   " + text_of(b.connect) + " \n";
    program += "   execute ( locking view elapsed_time for exclusive locking view teraview for exclusive ) by tera; \n";
    if (!b.udf) program += "   execute ( \n" + elapsed + "   ) by tera; \n   execute ( commit ) by tera; \n";
    program += "   execute ( \n" + view + "   ) by tera; \n   execute ( commit ) by tera; \n";
    program += std::string("   create table work._indb_proxy") + identity + "_ as \n      select " + text_of(outer) +
               " from " + libref + ".teraview order by " + order_by + "; \n";
    program += "   disconnect from tera; \nquit; \n";
    set_text(&b.program, program);
    // Running out of memory outranks an unsupported accumulation. In the latter case the program
    // is already stored, so the listing can still be written.
    if (inner.failed || inner2.failed || outer.failed || b.program.failed || b.connect.failed) return kZsqlNoMemory;
    return result;
}

// Returns a copy of the program in which the connection options are replaced by their masked form.
// The stored program is left alone, since submit sends it and needs the real options.
std::string zsql_program_listing(const ZTSPROC* s) {
    std::string program = text_of(s->indb.program);
    const std::string connect = text_of(s->indb.connect);
    const ZSQLUSE& u = s->indb.use;
    if (u.passthrough && u.passthrough_length > 0) {
        const std::string options(u.passthrough, static_cast<size_t>(u.passthrough_length));
        const std::string masked = qm::mask_credentials(options);
        const size_t at = program.find(options);
        if (at != std::string::npos) program.replace(at, options.size(), masked);
    }
    return program;
}

// ---------------------------------------------------------------------------
// The run

void zsql_free_subsession(ZTSPROC* s) {
    // Clearing the pointer after the release makes a second call do nothing.
    if (s->indb.subsession) {
        host_subsession_free(s->indb.subsession);
        s->indb.subsession = nullptr;
    }
}

namespace {

// Writes the listing line by line, each line a text and never a format.
void write_listing(const std::string& program) {
    static const char kHeading[] = "DEBUG: Equivalent PROC SQL query for accumulation operation:";
    host_log_line("%*s", static_cast<int>(sizeof kHeading - 1), kHeading);
    size_t a = 0;
    while (a < program.size()) {
        // Splits at line ends and drops one blank before each, because the builder ends its lines
        // with " \n". A line end at the very end of the program produces no extra empty line.
        size_t e = program.find('\n', a);
        if (e == std::string::npos) e = program.size();
        size_t end = e;
        if (end > a && program[end - 1] == ' ') --end;
        host_log_line("%*s", static_cast<int>(end - a), program.data() + a);
        a = e + 1;
    }
}

// Creates a subsession, gives it the program and runs it. The handle lives in the run state:
// run_road frees it on failure, while after success it must stay open because read_back opens the
// result table through it.
int submit(ZTSPROC* s) {
    auto& b = s->indb;
    ZTSSESSION* identity = qm::host_record()->session;
    int r = host_subsession_create(identity, identity->session_object, "KWRSQL", 6, kKwrsqlSize, &b.subsession);
    if (r < 0) {
        // After a failed creation the pointer is cleared, so the clean-up that follows in run_road
        // has nothing to free.
        b.subsession = nullptr;
        return r;
    }
    uint8_t result[64] = {};
    if ((r = host_subsession_init(b.subsession, 0, 0, 0)) < 0) return r;
    if ((r = host_subsession_set_text(b.subsession, b.program.text, static_cast<int>(b.program.length), result)) < 0)
        return r;
    if ((r = host_subsession_prepare(b.subsession, result)) < 0) return r;
    // Here any value other than 0 is a failure, whereas the steps before it fail only on negative
    // values.
    if ((r = host_subsession_run(b.subsession, 0)) != 0) return r;
    int completion = 0;
    if ((r = host_subsession_status(b.subsession, &completion)) < 0) return r;
    // The run may go through while the program itself ended with an error; the completion value
    // tells these apart, and a nonzero one becomes kZsqlProgramFailed.
    return completion != 0 ? kZsqlProgramFailed : 0;
}

// Opens the result table and makes it the procedure's input. Up to the binding check nothing in
// the run state is changed, so a failure there leaves the variable numbers valid for the original
// table.
int read_back(ZTSPROC* s) {
    auto& b = s->indb;
    ZTSDSOPEN o{};
    o.open_flags = kReadBackOpenFlags;
    o.field96 = -1;
    o.subsession = b.subsession;
    void* proxy = nullptr;
    int r = host_ds_open(&proxy, &o);
    if (r < 0) return r;
    int32_t attribute = 0x40000000;
    host_ds_attribute(proxy, 33, &attribute);
    int count = 0;
    host_ds_variable_count(proxy, &count);
    // names from the table as given; the run state changes only when every one binds
    auto bind = [&](const std::string& name, int32_t* slot) {
        return host_ds_bind_by_name(proxy, name.data(), static_cast<int>(name.size()), slot, 0);
    };
    int32_t id_number = 0;
    std::vector<int32_t> series(static_cast<size_t>(s->nseries > 0 ? s->nseries : 0));
    std::vector<int32_t> by(static_cast<size_t>(s->nby > 0 ? s->nby : 0));
    // The names still come from the original table, through numbers not yet replaced. Each loop
    // tests rc before every step, so the first failed binding ends the work and its code is
    // returned.
    int rc = bind(time_id_name(s), &id_number);
    for (int i = 0; rc >= 0 && i < s->nseries; ++i) rc = bind(series_name(s, i), &series[static_cast<size_t>(i)]);
    for (int k = 0; rc >= 0 && k < s->nby; ++k) rc = bind(by_name(s, k), &by[static_cast<size_t>(k)]);
    if (rc < 0) {
        host_ds_close(proxy, 1);
        return rc;
    }
    // From here on the numbers refer to the result table, where the variables stand at other
    // positions. The BY set-up below reads by_vars and so has to follow the assignment.
    s->group.id_variable = id_number;
    for (int i = 0; i < s->nseries; ++i) s->series[i].variable = static_cast<uint32_t>(series[static_cast<size_t>(i)]);
    for (int k = 0; k < s->nby; ++k) s->by_vars[k] = by[static_cast<size_t>(k)];
    if (s->nby > 0) {
        host_ds_set_by_count(proxy, s->nby);
        host_ds_set_by_variables(proxy, s->nby, s->by_vars);
    }
    // each period's value is made: the procedure takes it as it comes; a count stays a
    // count where the database has no row for a period
    // (series may share one statement: every flag is set before any code changes)
    for (int i = 0; i < s->nseries; ++i) {
        // If two series share a statement with NOBS, changing its code to 3 in this same loop
        // would make the second pass find 3 outside 11 to 13 and clear the flag.
        ZTSVARSTMT* st = s->series[i].stmt;
        if (st && st->accumulate_given)
            st->counted_in_database = st->accumulate >= kAccumulateNobs && st->accumulate <= kAccumulateNmiss ? 1 : 0;
    }
    for (int i = 0; i < s->nseries; ++i)
        if (s->series[i].stmt && s->series[i].stmt->accumulate_given) s->series[i].stmt->accumulate = kAccumulateFirst;
    // The rows carry the start of their period as time ID. A monthly start of 15 March has to move
    // to 1 March, or the first period would lie before it.
    if (!qm_abi::is_missing(s->id.start)) s->id.start = zintnx2(&s->id.interval, s->id.start, 0);
    b.readback = proxy;
    // The result table takes the place of DATA=, so the procedure's ordinary reading picks up the
    // accumulated rows.
    s->ds[DS_DATA].handle = proxy;
    return 0;
}

}  // namespace

namespace {

// Build, list, submit, read back. The listing comes before the checks so that it appears even when
// the program will not be run.
int run_road(ZTSPROC* s) {
    auto& b = s->indb;
    const int built = zsql_build_program(s);
    if (b.use.source) write_listing(zsql_program_listing(s));
    if (built != 0) return built;
    if (b.dbms != 1) return kZsqlNotTeradata;
    int r = submit(s);
    if (r == 0) r = read_back(s);
    // A failure in either step releases the subsession; on success it is kept, as the open result
    // table depends on it.
    if (r != 0) fail_free(s);
    return r;
}

}  // namespace

int zsql_run_accumulation(ZTSPROC* s) {
    const int r = run_road(s);
    // the road has done with the set-up record (the must and database flags stay)
    zsql_release_use(&s->indb.use);
    return r;
}
