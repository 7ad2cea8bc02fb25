// Messages, step status and the log.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/log.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"
#include "host/messages/issued.h"
#include "host/status.h"
#include "host/text.h"
#include "log_context.h"

namespace host {

namespace {

std::vector<IssuedMessage>& issued() {
    static std::vector<IssuedMessage> list;
    return list;
}
bool g_keep_issued = true;

void note_issued(int catalogue, int number, char severity, const std::string& text) {
    if (g_keep_issued) issued().push_back({catalogue, number, severity, text});
}

std::string message_id(int catalogue, int number) { return std::to_string(catalogue) + "/" + std::to_string(number); }

// Counts error and warning lines against the running step.
void count_line_class(int line_class) {
    StepState& st = current().step();
    if (line_class == 1) ++st.errors;
    if (line_class == 2) ++st.warnings;
}

fmt::Result format_checked(const char* where, std::string_view text, va_list ap) {
    fmt::Result r = fmt::vformat(text, ap);
    if (!r.ok) trace(std::string(where) + ": " + r.error);
    return r;
}

std::string_view text_of(const char* text, int length) {
    if (text == nullptr) return {};
    return length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(length));
}

// Copies text into a caller's buffer of the given capacity; writes a NUL
// behind it when there is room and nul is set.  Returns the bytes copied.
int copy_out(char* buffer, int capacity, std::string_view text, bool nul) {
    if (buffer == nullptr || capacity <= 0) return 0;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity));
    std::memcpy(buffer, text.data(), n);
    if (nul && n < static_cast<std::size_t>(capacity)) buffer[n] = '\0';
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Messages

int message(int catalogue, int number, ...);

// The time ID gap notes of the running step (719/10, at most ten), followed for one
// hint: when each is of the same n - 1 periods, at observations next to each other
// (or one apart, where a BY group starts between them), the time IDs seem to have an
// interval n times wider than the one given.
struct GapNotes {
    int notes = 0;
    int64_t periods = 0;  // the gap of each, while all are alike; -1 once they differ
    int64_t last_observation = 0;
    int next_to = 0;  // notes at the observation after the last note's
    int apart = 0;    // notes two observations after it
    std::string interval;
    bool hinted = false;
};

GapNotes& gap_notes() {
    static GapNotes g;
    return g;
}

// The interval `factor` times `name` (QTR for MONTH and 3, DTWEEK for DTDAY and 7,
// MONTH2 for MONTH and 2), or "" for a name it does not read.
std::string wider_interval(const std::string& name, int64_t factor) {
    std::string text = upper(name.substr(0, name.find('.')));
    std::string prefix;
    if (text.rfind("DT", 0) == 0 && text.size() > 2) {
        prefix = "DT";
        text = text.substr(2);
    }
    const size_t digits = text.find_first_of("0123456789");
    std::string base = text.substr(0, digits);
    int64_t multiplier = 1;
    if (digits != std::string::npos) {
        const std::optional<int64_t> m = whole_number(text.substr(digits), 1, 1000000);
        if (!m) return "";
        multiplier = *m;
    }
    static const std::pair<const char*, const char*> kBases[] = {
        {"MON", "MONTH"},     {"MONTH", "MONTH"},       {"MONTHS", "MONTH"},
        {"MONTHLY", "MONTH"}, {"QTR", "QTR"},           {"QTRS", "QTR"},
        {"QTRLY", "QTR"},     {"QUARTER", "QTR"},       {"QUARTERS", "QTR"},
        {"QUARTERLY", "QTR"}, {"DAY", "DAY"},           {"DAYS", "DAY"},
        {"DAILY", "DAY"},     {"SEMIYEAR", "SEMIYEAR"}, {"WEEK", "WEEK"},
        {"YEAR", "YEAR"},     {"HOUR", "HOUR"},         {"MINUTE", "MINUTE"},
        {"SECOND", "SECOND"}, {"WEEKDAY", "WEEKDAY"},   {"SEMIMONTH", "SEMIMONTH"},
        {"TENDAY", "TENDAY"},
    };
    const auto known =
        std::find_if(std::begin(kBases), std::end(kBases), [&](const auto& b) { return base == b.first; });
    if (known == std::end(kBases)) return "";
    base = known->second;
    const int64_t times = multiplier * factor;
    static const struct {
        const char* base;
        int64_t times;
        const char* named;
    } kNamed[] = {{"MONTH", 3, "QTR"}, {"MONTH", 6, "SEMIYEAR"}, {"MONTH", 12, "YEAR"}, {"QTR", 2, "SEMIYEAR"},
                  {"QTR", 4, "YEAR"},  {"SEMIYEAR", 2, "YEAR"},  {"DAY", 7, "WEEK"}};
    for (const auto& n : kNamed)
        if (base == n.base && times == n.times) return prefix + n.named;
    return prefix + base + std::to_string(times);
}

void wider_interval_hint() {
    GapNotes& g = gap_notes();
    if (g.hinted || g.notes < 2 || g.periods < 1 || g.next_to + g.apart != g.notes - 1 || 2 * g.next_to < g.notes - 1)
        return;
    const std::string wider = wider_interval(g.interval, g.periods + 1);
    if (wider.empty()) return;
    g.hinted = true;
    const std::string periods = std::to_string(g.periods) + (g.periods == 1 ? " period" : " periods");
    message(900, 40, periods.c_str(), static_cast<int64_t>(g.periods + 1), g.interval.c_str(), wider.c_str(),
            wider.c_str());
}

// Follows the time ID gap notes of the module: `args` are those of the message.
void follow_gap_notes(int number, va_list args) {
    GapNotes& g = gap_notes();
    if (number == 11) wider_interval_hint();  // the tenth note: no more come
    if (number != 10) return;
    const int64_t periods = va_arg(args, int64_t);
    const int64_t observation = va_arg(args, int64_t);
    (void)va_arg(args, int);
    (void)va_arg(args, const char*);
    const char* interval = va_arg(args, const char*);
    if (g.notes == 0) {
        g = GapNotes{};
        g.periods = periods;
        g.interval = interval ? interval : "";
        at_step_end([] {
            wider_interval_hint();
            gap_notes() = GapNotes{};
        });
    } else {
        if (periods != g.periods) g.periods = -1;
        g.next_to += observation == g.last_observation + 1 ? 1 : 0;
        g.apart += observation == g.last_observation + 2 ? 1 : 0;
    }
    g.last_observation = observation;
    ++g.notes;
}

int message(int catalogue, int number, ...) {
    va_list ap;
    va_start(ap, number);
    va_list args;
    va_copy(args, ap);
    FormattedMessage m = format_message(catalogue, number, ap);
    va_end(ap);
    if (!m.found) {
        va_end(args);
        std::string text = "Message " + message_id(catalogue, number) + " is not in the catalogue.";
        log().line("ERROR: " + text);
        ++current().step().errors;
        note_issued(catalogue, number, '?', text);
        return -1;
    }
    log().line(std::string(catalog::severity_prefix(m.severity)) + m.text);
    if (m.severity == 'E') ++current().step().errors;
    if (m.severity == 'W') ++current().step().warnings;
    note_issued(catalogue, number, m.severity, m.text);
    if (catalogue == 719) follow_gap_notes(number, args);
    va_end(args);
    return 0;
}

int message_text(char* buffer, int capacity, int catalogue, int number, ...) {
    va_list ap;
    va_start(ap, number);
    FormattedMessage m = format_message(catalogue, number, ap);
    va_end(ap);
    if (!m.found) return 0;
    // The callers blank the buffer first and use the length: no terminator.
    return copy_out(buffer, capacity, m.text, false);
}

int format_text(char* buffer, int capacity, const char* format, ...) {
    if (buffer == nullptr || capacity < 0 || format == nullptr) {
        trace("host_format_text: no buffer or no format");
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    fmt::Result r = format_checked("host_format_text", format, ap);
    va_end(ap);
    int n = copy_out(buffer, capacity, r.text, true);
    return r.ok ? n : -1;
}

// ---------------------------------------------------------------------------
// Status

int set_status(int code, int /*zero*/) {
    StepState& st = current().step();
    st.max_status = std::max(st.max_status, code);
    // A negative code is a failed host status handed on as the step's code.
    if (code < 0) st.error_detected = true;
    return 0;
}

int report_status(int /*zero*/, int status) {
    if (take_status_said(status)) return 0;  // its cause is in the log already
    std::string line = status_line(status);
    if (line.empty()) return 0;
    if (find_status_text(static_cast<std::uint32_t>(status)) == nullptr) {
        trace("host_report_status: no text for status " + std::to_string(status));
    }
    // The caller decides what a failed status means for the step (an
    // unusable fileref, say, is only a warning), so the line is not counted.
    log().line(line);
    return 0;
}

int internal_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    fmt::Result r = fmt::vformat(format ? format : "", ap);
    va_end(ap);
    std::string text = std::move(r.text);
    if (!r.ok) text += " [" + r.error + "]";
    // "name: not built" is how the procedure answers a request for a routine it
    // does not have yet: the step fails with an error naming it, once.
    constexpr std::string_view kNotBuilt = ": not built";
    if (text.size() > kNotBuilt.size() && std::string_view(text).substr(text.size() - kNotBuilt.size()) == kNotBuilt) {
        StepState& st = current().step();
        st.error_detected = true;
        std::string what = text.substr(0, text.size() - kNotBuilt.size());
        if (std::find(st.not_built.begin(), st.not_built.end(), what) == st.not_built.end()) {
            st.not_built.push_back(what);
            message(900, 16, static_cast<int>(what.size()), what.c_str());
        }
    }
    trace(text);
    return 0;
}

// ---------------------------------------------------------------------------
// The log

// Formats a text for the log, writes it as a whole line or appends it to the
// line being built, and counts its error or warning class against the step.
// `where` names the service in the trace of a faulty format.
void write_log_text(const char* where, bool whole_line, const char* format, va_list ap) {
    fmt::Result r = format_checked(where, format ? format : "", ap);
    if (whole_line)
        log().line(r.text);
    else
        log().append(r.text);
    count_line_class(r.line_class);
}

int log_line(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    write_log_text("host_log_line", true, format, ap);
    va_end(ap);
    return 0;
}

int log_block_text(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    write_log_text("host_log_block_text", false, format, ap);
    va_end(ap);
    return 0;
}

// Text as it stands; a leading %1z, %2z or %3z is read as the line class.
int log_write(void* /*destination*/, const char* text, int length) {
    std::string_view t = text_of(text, length);
    if (t.size() >= 3 && t[0] == '%' && t[1] >= '1' && t[1] <= '3' && t[2] == 'z') {
        const int line_class = t[1] - '0';
        std::string line(fmt::line_class_prefix(line_class));
        line += t.substr(3);
        log().write(line);
        count_line_class(line_class);
        return 0;
    }
    log().write(t);
    return 0;
}

int log_set_block(int /*zero*/, int mode) {
    log().set_block(mode);
    return 0;
}

int log_end_block(int /*zero*/) {
    log().end_line();
    return 0;
}

int log_diagnostic(const char* text) {
    log().line(text_of(text, -1));
    return 0;
}

int new_page(void* destination) {
    if (destination != nullptr) {
        trace("host_new_page: pages are kept for the log only");
        return -1;
    }
    log().new_page();
    return 0;
}

// Log-formatting contexts: the host's own writes into the log.
ZTSLOGCTX g_log_context{};
ZTSLOGCTX* g_current_context = &g_log_context;

ZTSLOGCTX* context_of(void* context) { return context ? static_cast<ZTSLOGCTX*>(context) : g_current_context; }

int log_select_context(void* context, ...) {
    g_current_context = context ? static_cast<ZTSLOGCTX*>(context) : &g_log_context;
    return 0;
}

int log_line_begin(void* context) {
    ZTSLOGCTX* c = context_of(context);
    if (c->field == nullptr) log().end_line();
    c->length = 0;
    c->line_state = 0;
    return 0;
}

int log_format(void* context, const char* format, int format_length, va_list arguments) {
    ZTSLOGCTX* c = context_of(context);
    fmt::Result r = format_checked("host_log_format", text_of(format, format_length), arguments);
    c->length = static_cast<int32_t>(r.text.size());
    c->line_state = 1;
    if (c->field == nullptr) {
        log().append(r.text);
        count_line_class(r.line_class);
    } else if (c->room > 0) {
        c->field[0] = static_cast<char>(r.line_class);
        std::size_t n = std::min(r.text.size(), static_cast<std::size_t>(c->room - 1));
        std::memcpy(c->field + 1, r.text.data(), n);
    }
    return c->length;
}

}  // namespace

const std::vector<IssuedMessage>& issued_messages() { return issued(); }
void clear_issued_messages() { issued().clear(); }
void keep_issued_messages(bool keep) {
    g_keep_issued = keep;
    if (!keep) issued() = {};
}

FormattedMessage format_message(int catalogue, int number, va_list ap) {
    FormattedMessage out;
    const catalog::Message* m = catalog::host_catalog().find(catalogue, number);
    if (m == nullptr) {
        trace("message " + message_id(catalogue, number) + " is not in the catalogue");
        return out;
    }
    out.found = true;
    out.severity = m->severity;
    fmt::Result r = fmt::vformat(m->text, ap);
    if (!r.ok) trace("message " + message_id(catalogue, number) + ": " + r.error);
    out.text = std::move(r.text);
    return out;
}

void install_messages_services(ServiceTable& t) {
    for (const std::string& p : catalog::host_catalog_problems()) trace("catalogue: " + p);
    QM_HOST_SET(t, host_message, &message);
    QM_HOST_SET(t, host_message_text, &message_text);
    QM_HOST_SET(t, host_format_text, &format_text);
    QM_HOST_SET(t, host_set_status, &set_status);
    QM_HOST_SET(t, host_report_status, &report_status);
    QM_HOST_SET(t, host_internal_error, &internal_error);
    QM_HOST_SET(t, host_log_line, &log_line);
    QM_HOST_SET(t, host_log_block_text, &log_block_text);
    QM_HOST_SET(t, host_log_write, &log_write);
    QM_HOST_SET(t, host_log_set_block, &log_set_block);
    QM_HOST_SET(t, host_log_end_block, &log_end_block);
    QM_HOST_SET(t, host_log_diagnostic, &log_diagnostic);
    QM_HOST_SET(t, host_log_line_begin, &log_line_begin);
    QM_HOST_SET(t, host_log_select_context, &log_select_context);
    QM_HOST_SET(t, host_log_format, &log_format);
    QM_HOST_SET(t, host_new_page, &new_page);
}

}  // namespace host
