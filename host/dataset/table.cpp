// The CSV table under a data set (table.h): a memory-mapped file, the CSV cursor
// that splits rows into cells (a quick road for rows without quotes, their ends
// found by memchr), the metadata file reader, the number and date scanners for
// cells, then load_table in named steps (header check, the variables from metadata
// or header, one pass over the rows that checks every cell against the metadata or
// infers the column types -- in pieces on the workers, taken in file order -- and
// the file kept open for reading), the block cache the
// rows are read back through (Table::load_block), and the CSV writer with the
// metadata text of an output.
#include "host/dataset/table.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <unordered_map>

#include "host/calendar.h"
#include "host/dataset/iso_cells.h"
#include "host/dataset/mapped_file.h"
#include "host/dataset/plain_rows.h"
#include "host/formats/catalogue.h"
#include "host/text.h"
#include "host/threads/ordered_batches.h"
#include "host/threads/workers.h"
#include "missing.h"

namespace host::ds {

namespace {

// Labels: the metadata files are UTF-8 (JSON), the session's text is single-byte
// (ISO-8859-1). A character beyond it becomes '?'; a byte that starts no UTF-8
// sequence is kept as it is.
std::string session_text(const std::string& utf8) {
    std::string out;
    size_t k = 0;
    while (k < utf8.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8[k]);
        const size_t extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC0 && b < 0xE0 ? 1 : 0;
        uint32_t cp = b;
        bool ok = extra > 0 && k + extra < utf8.size();
        if (ok) {
            cp = b & (0x3Fu >> extra);
            for (size_t e = 1; e <= extra; ++e) {
                const unsigned char c = static_cast<unsigned char>(utf8[k + e]);
                ok = ok && (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3Fu);
            }
        }
        if (!ok) {
            out.push_back(static_cast<char>(b));
            ++k;
            continue;
        }
        out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
        k += extra + 1;
    }
    return out;
}

std::string utf8_text(const std::string& latin1) {
    std::string out;
    for (unsigned char b : latin1) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// A value without its trailing blanks, as trim_end gives it: the cells of every
// row go through here, so the blank is compared, not looked up.
std::string_view trim_end(std::string_view s) {
    size_t n = s.size();
    // eight blanks at a time first: character cells are mostly padded to their length
    uint64_t word;
    while (n >= 8 && (std::memcpy(&word, s.data() + n - 8, 8), word == 0x2020202020202020ull)) n -= 8;
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// Bytes that end an unquoted field.
struct StopTable {
    bool t[256] = {};
    constexpr StopTable() {
        t[static_cast<unsigned char>(',')] = true;
        t[static_cast<unsigned char>('\n')] = true;
        t[static_cast<unsigned char>('\r')] = true;
    }
    constexpr bool operator[](unsigned char c) const { return t[c]; }
};
constexpr StopTable kStop;

// Splits CSV text into rows of cells.
class CsvCursor {
public:
    CsvCursor(const char* data, size_t size, std::string file, bool at_file_start = true)
        : p_(data), end_(data + size), begin_(data), quote_(data), cr_(data), file_(std::move(file)) {
        if (at_file_start && size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    }

    // Visits the fields of the next row: on_cell(index, text) for each, the text
    // valid only during the call.  Returns the number of fields, 0 at the end of
    // the text, -1 on a fault (err set).  Blank lines are skipped.
    template <typename F>
    long row(F&& on_cell, std::string& err) {
        return row(
            on_cell, [](long, const char*, const char*) -> const char* { return nullptr; }, err);
    }

    // As row(on_cell), with a hook that may take a field of a row without quotes
    // straight from the text: fast(index, start, row end) returns where the field
    // ended (a comma or the row end) when it took it, else null.
    template <typename F, typename G>
    long row(F&& on_cell, G&& fast, std::string& err) {
        while (p_ < end_ && (*p_ == '\n' || *p_ == '\r')) {
            if (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ++p_;
            ++p_;
            ++line_;
        }
        if (p_ >= end_) return 0;
        row_line_ = line_;
        long fields = 0;
        {
            // a row without quotes and without lone carriage returns: split it at
            // the commas. Its end is the next line feed; the quotes and carriage
            // returns ahead are found a stretch at a time, not a row at a time.
            const void* lf = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
            const char* row_end = lf ? static_cast<const char*>(lf) : end_;
            const bool crlf = row_end < end_ && row_end > p_ && row_end[-1] == '\r';
            const char* text_end = crlf ? row_end - 1 : row_end;
            if (clear_of(quote_, '"', row_end) && clear_of(cr_, '\r', text_end)) {
                const char* f = p_;
                for (;;) {
                    if (const char* t = fast(fields, f, text_end)) {
                        ++fields;
                        if (t == text_end) break;
                        f = t + 1;
                        continue;
                    }
                    const char* c = f;
                    while (c < text_end && *c != ',') ++c;
                    on_cell(fields++, std::string_view(f, static_cast<size_t>(c - f)));
                    if (c == text_end) break;
                    f = c + 1;
                }
                if (row_end == end_) {
                    p_ = end_;
                } else {
                    p_ = row_end + 1;
                    ++line_;
                }
                return fields;
            }
        }
        for (;;) {
            if (p_ < end_ && *p_ == '"') {
                size_t open_line = line_;
                ++p_;
                scratch_.clear();
                for (;;) {
                    const char* q = static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
                    if (q == nullptr) {
                        err = "unbalanced quotes: the quoted value that starts on line " + std::to_string(open_line) +
                              " of " + file_ + " is not closed";
                        return -1;
                    }
                    for (const char* c = p_; c < q; ++c)
                        if (*c == '\n') ++line_;
                    scratch_.append(p_, q);
                    p_ = q + 1;
                    if (p_ < end_ && *p_ == '"') {
                        scratch_.push_back('"');
                        ++p_;
                        continue;
                    }
                    break;
                }
                on_cell(fields++, std::string_view(scratch_));
                if (p_ < end_ && *p_ != ',' && *p_ != '\n' && *p_ != '\r') {
                    err = "line " + std::to_string(line_) + " of " + file_ + ", field " + std::to_string(fields) +
                          ": unexpected text after a closing quote";
                    return -1;
                }
            } else {
                const char* s = p_;
                while (p_ < end_ && !kStop[static_cast<unsigned char>(*p_)]) ++p_;
                on_cell(fields++, std::string_view(s, static_cast<size_t>(p_ - s)));
            }
            if (p_ >= end_) break;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            // line end
            if (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ++p_;
            ++p_;
            ++line_;
            break;
        }
        return fields;
    }

    // Next row as a list of texts; false at the end of the text or on a fault.
    bool next(std::vector<std::string>& cells, std::string& err) {
        cells.clear();
        long n = row([&](long, std::string_view t) { cells.emplace_back(t); }, err);
        return n > 0;
    }

    size_t row_line() const { return row_line_; }
    size_t offset() const { return static_cast<size_t>(p_ - begin_); }
    void rewind_to(size_t offset, size_t line) {
        p_ = begin_ + offset;
        quote_ = cr_ = p_;
        line_ = line;
    }
    size_t line() const { return line_; }

private:
    // True when [p_, to) holds no byte c.  mark: how far the text from p_ is known to
    // be without c (a c there, the end of a look, or the text's end); each look
    // goes at most kLook bytes ahead, so that a piece of a large file is not
    // searched to the file's end.
    bool clear_of(const char*& mark, char c, const char* to) {
        static constexpr size_t kLook = size_t{1} << 16;
        if (mark < p_) mark = p_;
        while (mark < to) {
            if (*mark == c) return false;
            const char* lim = static_cast<size_t>(end_ - mark) > kLook ? mark + kLook : end_;
            const void* hit = std::memchr(mark, c, static_cast<size_t>(lim - mark));
            mark = hit ? static_cast<const char*>(hit) : lim;
        }
        return true;
    }

    const char* p_;
    const char* end_;
    const char* begin_;
    const char* quote_;  // see clear_of
    const char* cr_;
    std::string file_;
    size_t line_ = 1;
    size_t row_line_ = 1;
    std::string scratch_;
};

bool read_metadata(const std::string& path, Table& table, bool& present, std::string& err) {
    present = false;
    if (::access(path.c_str(), F_OK) != 0) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot read the metadata file " + path + ": " + std::strerror(errno);
        return false;
    }
    present = true;
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(ss.str());
    } catch (const nlohmann::json::exception& e) {
        err = "the metadata file " + path + " is corrupt: " + e.what();
        return false;
    }
    auto bad = [&](const std::string& why) {
        err = "the metadata file " + path + " is corrupt: " + why;
        return false;
    };
    if (!j.is_object()) return bad("it does not hold an object");
    if (j.contains("label")) {
        if (!j["label"].is_string()) return bad("\"label\" is not a text");
        table.label = session_text(j["label"].get<std::string>());
    }
    if (!j.contains("variables") || !j["variables"].is_array()) return bad("it has no \"variables\" list");
    int k = 0;
    for (const auto& v : j["variables"]) {
        ++k;
        std::string where = "variable " + std::to_string(k);
        if (!v.is_object()) return bad(where + " is not an object");
        if (!v.contains("name") || !v["name"].is_string()) return bad(where + " has no name");
        Variable var;
        var.name = v["name"].get<std::string>();
        where = "variable " + var.name;
        if (!v.contains("type") || !v["type"].is_string()) return bad(where + " has no type");
        std::string type = v["type"].get<std::string>();
        if (type == "numeric")
            var.numeric = true;
        else if (type == "character")
            var.numeric = false;
        else
            return bad(where + " has the unknown type \"" + type + "\"");
        if (v.contains("length")) {
            if (!v["length"].is_number_integer()) return bad(where + ": the length is not a whole number");
            var.length = v["length"].get<int>();
        } else {
            var.length = var.numeric ? 8 : 1;
        }
        if (var.numeric && var.length != 8) return bad(where + ": a numeric length must be 8");
        if (!var.numeric && (var.length < 1 || var.length > 32767))
            return bad(where + ": the length is outside 1 to 32767");
        if (v.contains("label")) {
            if (!v["label"].is_string()) return bad(where + ": the label is not a text");
            var.label = session_text(v["label"].get<std::string>());
        }
        if (v.contains("format")) {
            if (!v["format"].is_string()) return bad(where + ": the format is not a text");
            var.format = v["format"].get<std::string>();
            FormatSpec spec;
            if (!var.format.empty() && !parse_format_spec(var.format, spec))
                return bad(where + ": the format \"" + var.format + "\" cannot be read");
        }
        table.variables.push_back(std::move(var));
    }
    return true;
}

}  // namespace

// [-]digits[.digits] with at most 15 digits in all: the digits form an exact
// integer m below 2^53 and the value is m / 10^k with k <= 15, one correctly
// rounded division, so the result is the double nearest to the text, the same
// as any correct decimal reader gives.  Reads from p up to a comma or e; returns
// where it stopped, or null when the text there is not such a number.  Without
// `Value` it only checks the text.
// Inlined where the cells are read: the rows' numbers go through here.
template <bool Value>
[[gnu::always_inline]] inline const char* scan_decimal(const char* p, const char* e, double& value) {
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = false;
    if (p < e && *p == '-') {
        negative = true;
        ++p;
    }
    uint64_t m = 0;
    int fraction = 0;
    const char* start = p;
    while (p < e && static_cast<unsigned>(*p - '0') < 10u) {
        if (Value) m = m * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p == start) return nullptr;
    int digits = static_cast<int>(p - start);
    if (p < e && *p == '.') {
        ++p;
        const char* f = p;
        while (p < e && static_cast<unsigned>(*p - '0') < 10u) {
            if (Value) m = m * 10 + static_cast<uint64_t>(*p - '0');
            ++p;
        }
        fraction = static_cast<int>(p - f);
        if (fraction == 0) return nullptr;
        digits += fraction;
    }
    if ((p != e && *p != ',') || digits > 15) return nullptr;
    if (Value) {
        double v = static_cast<double>(m);
        if (fraction) v /= kPow10[fraction];
        value = negative ? -v : v;
    }
    return p;
}

const char* scan_plain_decimal(const char* p, const char* e, double& value) { return scan_decimal<true>(p, e, value); }

namespace {
[[gnu::always_inline]] inline const char* check_plain_decimal(const char* p, const char* e) {
    double unused;
    return scan_decimal<false>(p, e, unused);
}
}  // namespace

bool read_plain_decimal(std::string_view text, double& value) {
    const char* e = text.data() + text.size();
    return scan_plain_decimal(text.data(), e, value) == e && !text.empty();
}

std::string metadata_path(const std::string& csv_path) {
    std::string base = csv_path;
    if (base.size() > 4 && upper(base.substr(base.size() - 4)) == ".CSV") base.resize(base.size() - 4);
    return base + ".meta.json";
}

std::string check_variable_name(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > 32) return "the name is longer than 32 bytes";
    return {};
}

namespace {

// Whether a decimal text the reader found outside the double's range lies above the
// largest double (else below the smallest): the place of its first significant
// digit plus its exponent.  Worked out from the text, as strtod would depend on the
// locale.
bool above_the_largest(const char* p, const char* e) {
    auto digit = [&] { return p < e && static_cast<unsigned>(*p - '0') < 10u; };
    if (p < e && *p == '-') ++p;
    int64_t place = 0;  // the value lies in [10^(place-1), 10^place)
    bool significant = false;
    for (; digit(); ++p)
        if (significant || *p != '0') {
            significant = true;
            ++place;
        }
    if (p < e && *p == '.') {
        for (++p; digit(); ++p) {
            if (significant) continue;
            if (*p == '0')
                --place;
            else
                significant = true;
        }
    }
    int64_t exponent = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool minus = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+')) ++p;
        for (; digit(); ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), int64_t{1} << 40);
        if (minus) exponent = -exponent;
    }
    return place + exponent > 0;
}

}  // namespace

bool read_general_number(const char* b, const char* e, double& value) {
    auto r = std::from_chars(b, e, value, std::chars_format::general);
    if (r.ptr != e) return false;
    if (r.ec == std::errc()) return std::isfinite(value);
    if (r.ec != std::errc::result_out_of_range) return false;
    // the reader leaves the value unset: an underflow is the nearest double, a zero of
    // the text's sign; an overflow the largest double, beyond any bound a procedure
    // keeps values within
    const bool negative = *b == '-';
    if (above_the_largest(b, e))
        value = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    else
        value = negative ? -0.0 : 0.0;
    return true;
}

bool parse_numeric_cell(std::string_view cell, double& value, char& kind) {
    if (read_plain_decimal(cell, value)) {
        kind = 'n';
        return true;
    }
    // the common case: a plain number without blanks
    if (!cell.empty() && ((cell[0] >= '0' && cell[0] <= '9') || cell[0] == '-') && cell.size() != 10 &&
        cell.back() != ' ') {
        if (read_general_number(cell.data(), cell.data() + cell.size(), value)) {
            kind = 'n';
            return true;
        }
    }
    std::string_view s = trim(cell, kBlankOrTab);
    if (s.empty() || (s.size() == 1 && s[0] == '.')) {
        value = qm_abi::missing_value();
        kind = 'm';
        return true;
    }
    if (s.size() == 2 && s[0] == '.') {
        char c = s[1];
        if (c == '_' || std::isalpha(static_cast<unsigned char>(c))) {
            value = qm_abi::special_missing(c);
            kind = 'm';
            return true;
        }
    }
    const char* b = s.data();
    const char* e = s.data() + s.size();
    bool plus = false;
    if (*b == '+') {
        plus = true;
        ++b;
        if (b == e || *b == '-' || *b == '+') return false;
    }
    if (b < e && (std::isdigit(static_cast<unsigned char>(*b)) || *b == '.' || (*b == '-' && !plus))) {
        double v;
        if (read_general_number(b, e, v)) {
            value = v;
            kind = 'n';
            return true;
        }
    }
    if (s.size() == 10 && parse_iso_date(s, value)) {
        kind = 'd';
        return true;
    }
    if (s.size() >= 16 && parse_iso_datetime(s, value)) {
        kind = 't';
        return true;
    }
    return false;
}

std::string number_text(double v) {
    if (char letter = qm_abi::missing_letter(v)) {
        if (letter == '.') return ".";
        return std::string(".") + letter;
    }
    if (!std::isfinite(v)) return ".";
    if (v == 0.0) return std::signbit(v) ? "-0" : "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

namespace {

// A text cell of a row without quotes: from f to the comma or the row end; high
// tells whether a byte of it is above 127 (only such a cell can tell of an encoding).
inline const char* text_field_end(const char* f, const char* e, bool& high) {
    unsigned char h = 0;
    while (f < e && *f != ',') h |= static_cast<unsigned char>(*f++);
    high = (h & 0x80) != 0;
    return f;
}

// The forms of a number cell the quick road reads (the three never read the same
// text); a column tries first the one that read its last cell.
enum class QuickForm : uint8_t { Decimal, Date, Datetime };

// An ISO date or datetime cell at f of the form k: its end, its value in v; null
// when it is not one.
[[gnu::always_inline]] inline const char* read_iso(QuickForm k, IsoDates& dates, const char* f, const char* e,
                                                   double& v) {
    if (k == QuickForm::Date) return dates.read(f, e, v) ? f + 10 : nullptr;
    long size = 0;
    return read_iso_datetime(dates, f, e, v, size) ? f + size : nullptr;
}

// A number cell through `read(form, f, e, v)`, the column's last form first, then the
// others: the end of the cell (the form that read it kept), null when none does.
template <typename Read>
[[gnu::always_inline]] inline const char* read_quick_number(QuickForm& form, const char* f, const char* e, Read read) {
    double v;
    if (const char* t = read(form, f, e, v)) return t;
    for (QuickForm k : {QuickForm::Decimal, QuickForm::Date, QuickForm::Datetime}) {
        if (k == form) continue;
        if (const char* t = read(k, f, e, v)) {
            form = k;
            return t;
        }
    }
    return nullptr;
}

// The form a run of plain rows reads a number column in: the one its first cell
// has, else the column's (a missing cell, say).
inline QuickForm plain_form(QuickForm column, const char* f, const char* e) {
    const long n = e - f;
    if (n == 10 && f[4] == '-' && f[7] == '-') return QuickForm::Date;
    if ((n == 16 || n == 19) && f[4] == '-' && f[10] == 'T') return QuickForm::Datetime;
    if (n > 0 && (static_cast<unsigned>(f[0] - '0') < 10u || f[0] == '-' || f[0] == '+')) return QuickForm::Decimal;
    return column;
}

// A number cell on the general road: missing when it is no value.
[[gnu::noinline]] double number_or_missing(std::string_view text) {
    double v;
    char k;
    return parse_numeric_cell(text, v, k) ? v : qm_abi::missing_value();
}

// The number cells of one column of a run of plain rows (cell i from base + at[i *
// stride] to the byte before base + at[i * stride + 1]) read in the form `Form` into
// out; a cell that form's loop cannot read exactly goes the general road.
template <QuickForm Form>
[[gnu::noinline]] void plain_numbers(const char* base, const uint32_t* at, size_t stride, size_t run, IsoDates& dates,
                                     double* out) {
    for (size_t i = 0; i < run; ++i, at += stride) {
        const char* f = base + at[0];
        const char* e = base + at[1] - 1;
        double v;
        bool read;
        if constexpr (Form == QuickForm::Decimal) {
            read = read_exact_decimal(f, e, v);
        } else if constexpr (Form == QuickForm::Date) {
            read = e - f == 10 && dates.read(f, v);
        } else {
            long size;
            read = read_iso_datetime(dates, f, e, v, size);
        }
        out[i] = read ? v : number_or_missing(std::string_view(f, static_cast<size_t>(e - f)));
    }
}

// A run of plain rows holds at most this many cells (its cell offsets stay within
// a quarter of a mebibyte); after this many rows off the runs, a block reads the
// rest of its rows on the general road.
constexpr size_t kPlainRunCells = size_t{1} << 16;
constexpr size_t kMostGeneralRows = 64;

// What mixing two kinds of cell in one column means, for the message that names
// the cell that made the column character ('n' number, 'd' date, 't' datetime).
std::string kind_mix_text(char earlier, char now) {
    auto name = [](char k) { return k == 'd' ? "a date" : k == 't' ? "a datetime" : "a number"; };
    auto plural = [](char k) { return k == 'd' ? "dates" : k == 't' ? "datetimes" : "numbers"; };
    return std::string(name(now)) + " where the values above it are " + plural(earlier);
}

// The header row: every name valid and none repeated (names compare without case).
bool check_header(const std::vector<std::string>& names, const std::string& csv_path, std::string& err) {
    std::unordered_map<std::string, size_t> seen;  // upper-cased name -> its column
    seen.reserve(names.size());
    for (size_t j = 0; j < names.size(); ++j) {
        std::string why = check_variable_name(names[j]);
        if (why.empty()) {
            auto [at, added] = seen.emplace(upper(names[j]), j);
            if (!added) why = "the name is repeated (also column " + std::to_string(at->second + 1) + ")";
        }
        if (!why.empty()) {
            err = "the header of " + csv_path + " is refused at column " + std::to_string(j + 1) + " (" +
                  quoted_text(names[j]) + "): " + why;
            if (names.size() == 1 && names[0].find_first_of(";\t") != std::string::npos)
                err += "; the file seems to use another separator: data sets are comma-separated files";
            return false;
        }
    }
    return true;
}

// The table's variables: the metadata's, which must name the header's columns in order,
// or without metadata one per column under its header name, typed later by the row pass.
bool take_variables(Table& table, Table& meta, bool has_meta, const std::vector<std::string>& names,
                    const std::string& meta_path, const std::string& csv_path, std::string& err) {
    const size_t ncols = names.size();
    if (has_meta) {
        if (meta.variables.size() != ncols) {
            err = "the metadata file " + meta_path + " describes " + std::to_string(meta.variables.size()) +
                  " variables, but the header of " + csv_path + " has " + std::to_string(ncols) + " columns";
            return false;
        }
        for (size_t j = 0; j < ncols; ++j) {
            if (upper(meta.variables[j].name) != upper(names[j])) {
                err = "the metadata file " + meta_path + " names variable " + std::to_string(j + 1) + " " +
                      quoted_text(meta.variables[j].name) + ", but column " + std::to_string(j + 1) + " of " +
                      csv_path + " is " + quoted_text(names[j]);
                return false;
            }
        }
        table.variables = std::move(meta.variables);
        table.label = std::move(meta.label);
    } else {
        table.inferred = true;
        table.variables.resize(ncols);
        for (size_t j = 0; j < ncols; ++j) table.variables[j].name = names[j];
    }
    return true;
}

// ---- the row pass: one look at every row after the header
//
// The rows are taken in stretches.  A stretch starts where a row starts and holds the
// rows that start before its limit (its last row may run past it); it notes where each
// of its rows starts, the cells' checks and, without metadata, what each column's cells
// make of it.  On one thread the whole file is one stretch.  With workers, the file is
// cut into pieces after a line feed and the workers scan them on a guess that a piece
// starts a row; the pieces are taken in file order, each only when it starts where the
// stretch before it really ended, so that a cut inside a quoted value (or before a blank
// line) is scanned again from the true place.  A piece that finds a fault is scanned
// again on the host's thread from its true line, so the message is the one the
// single pass gives; so are the block index and the inferred types.

// What a stretch found of one column, when the types are inferred.  The kinds are
// those of the row pass: 0 undecided (all missing), 'n', 'd', 't', 'c' character.
struct ColumnSeen {
    char first = 0;         // the kind of the stretch's first cell that is not missing
    size_t first_line = 0;  // ... its line, and its text as a message shows it
    std::string first_shown;
    std::string first_what;   // a first character cell meant as a date or a number: why it is not one
    char kind = 0;            // the column's kind over the stretch, from undecided
    size_t because_line = 0;  // when a later cell made it character: where, and why
    std::string because_shown, because_what;
    size_t longest = 0;    // the longest value without trailing blanks
    size_t zero_line = 0;  // the first number written with a leading zero (007): its line and text
    std::string zero_shown;
    // the column's dates and datetimes as the quick road reads them
    IsoDates dates;
};

}  // namespace

// What a text cell tells of its file's encoding: 'u' when it holds a UTF-8 sequence
// of two to four bytes, 'w' when it holds a byte that ISO-8859-1 gives to a control
// character (0x80-0x9F) outside such a sequence, 0 otherwise (ASCII, or the single
// bytes of ISO-8859-1's letters).
char foreign_text_kind(std::string_view cell) {
    char kind = 0;
    for (size_t i = 0; i < cell.size(); ++i) {
        const auto b = static_cast<unsigned char>(cell[i]);
        if (b < 0x80) continue;
        const size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        bool sequence = n > 0 && i + n <= cell.size();
        for (size_t k = 1; sequence && k < n; ++k) sequence = (static_cast<unsigned char>(cell[i + k]) & 0xC0) == 0x80;
        if (sequence) return 'u';
        if (b <= 0x9F) kind = 'w';
    }
    return kind;
}

namespace {

// The first text cell of a stretch that tells of another encoding than the
// session's: its kind (foreign_text_kind), line, column (0-based) and text.
struct ForeignText {
    char kind = 0;
    size_t line = 0, column = 0;
    std::string shown;

    void look_at(std::string_view cell, size_t at_line, size_t j) {
        if (kind != 0) return;
        for (char c : cell)
            if (static_cast<unsigned char>(c) >= 0x80) {
                kind = foreign_text_kind(cell);
                if (kind != 0) {
                    line = at_line;
                    column = j;
                    shown = quoted_text(cell);
                }
                return;
            }
    }
};

struct Stretch {
    ForeignText foreign;
    size_t from = 0, limit = 0;    // where it starts; it takes the rows that start before limit
    size_t first_line = 1;         // the line at `from`, as its cursor counted
    int64_t first_row = -1;        // the row number at `from` when known (then `blocks` is kept)
    size_t end = 0, end_line = 0;  // where and on which line its last row ended
    int64_t rows = 0;
    std::vector<uint64_t> starts;  // without a row number: where each row starts, from `from`
    std::vector<uint64_t> blocks;  // with one: where each block of rows starts
    std::vector<ColumnSeen> columns;
    std::string err;
};

// Pieces scanned by workers are at most this long (tests cut smaller ones).
size_t& piece_bytes() {
    static size_t n = 0;
    return n;
}
constexpr size_t kPieceBytes = 1u << 20;

std::string character_because(size_t line, const std::string& csv_path, size_t j, const std::string& shown,
                              const std::string& what) {
    return "line " + std::to_string(line) + " of " + csv_path + " holds " + shown + " in column " +
           std::to_string(j + 1) + ", " + what;
}

const char* const kNotNumberOrDate = "which is neither a number nor an ISO date or datetime";
const char* const kNotAnIsoDate =
    "which looks like a date but is not in a form the data sets take: a date is written 2021-03-01, a datetime "
    "2021-03-01T13:30 or 2021-03-01T13:30:15 (docs/data.md lists every form)";

// A cell that a user most likely meant as a date or datetime: digits in two or three
// groups apart by '-', '/' or '.' (2020-1-5, 01/31/2020, 31.01.2020, 2020-01), maybe
// with a time after them, or a day, a month's name and a year (15JAN2020).
bool looks_like_date(std::string_view cell) {
    static const std::regex kForms(
        R"(\s*(\d{1,4}[-/.]\d{1,2}([-/.]\d{1,4})?([ T]\S.*)?|\d{1,2}[A-Za-z]{3}\d{2,4}(:\S.*)?)\s*)");
    return cell.size() <= 64 && std::regex_match(cell.begin(), cell.end(), kForms);
}

const char* const kWrittenNumber =
    "which looks like a number written with a thousands separator or a currency sign: a number is written "
    "without them (1120.5, not 1,120.5 or $1,120.50)";

// A cell that a user most likely meant as a number: digits with thousands separators
// (1,120 or 12,345.6) or a currency sign before or after them ($112, -$5.50, 12 followed
// by the euro sign), the pound, yen and euro signs in the session's bytes or in UTF-8.
bool looks_like_written_number(std::string_view cell) {
    static const std::regex kForms(
        "\\s*[-+]?(\\$|\xA3|\xA5|\x80|\xC2\xA3|\xC2\xA5|\xE2\x82\xAC)?\\s*[-+]?"
        "([0-9]{1,3}(,[0-9]{3})+|[0-9]+)(\\.[0-9]+)?\\s*(\\$|\xA3|\xA5|\x80|\xC2\xA3|\xC2\xA5|\xE2\x82\xAC)?\\s*");
    if (cell.size() > 64 || !std::regex_match(cell.begin(), cell.end(), kForms)) return false;
    // a plain number matches too, but is no text: only a separator or a sign makes one
    return cell.find_first_not_of("0123456789.+- ") != std::string_view::npos;
}

const char* const kPercentNumber =
    "which looks like a number written with a percent sign: a number is written without it (11.2 or 0.112, not "
    "11.2%)";

// A percentage as a spreadsheet shows it: a number with the percent sign after it.
bool looks_like_percent(std::string_view cell) {
    static const std::regex kForm(R"(\s*[-+]?([0-9]+(\.[0-9]*)?|\.[0-9]+)\s*%\s*)");
    return cell.size() <= 64 && std::regex_match(cell.begin(), cell.end(), kForm);
}

const char* const kDecimalComma =
    "which looks like a number written with a decimal comma: a decimal point is written 112.5, not 112,5";
const char* const kCommaTwoWays =
    "which looks like a number written with a thousands separator or with a decimal comma: a number is written "
    "without a separator and with a decimal point (1120 or 1.12, not 1,120)";

// A number written with a decimal comma, as a European export writes it: one or two
// digits after the comma (112,5 or -0,25), maybe with points between the thousands
// (1.120,50). With three digits after a comma and no other sign of either way
// (1,120), `either` tells that it reads as both.
bool looks_like_decimal_comma(std::string_view cell, bool& either) {
    static const std::regex kDecimal(R"(\s*[-+]?([0-9]{1,3}(\.[0-9]{3})+|[0-9]+),[0-9]{1,2}\s*)");
    static const std::regex kEither(R"(\s*[-+]?[0-9]{1,3},[0-9]{3}\s*)");
    if (cell.size() > 64) return false;
    either = std::regex_match(cell.begin(), cell.end(), kEither);
    return either || std::regex_match(cell.begin(), cell.end(), kDecimal);
}

// A cell in the ISO form of a date (or a datetime) whose date or time does not exist
// (2021-02-29, 2021-13-01, 2021-03-01T24:00): why not, or "" for any other cell.
std::string impossible_date(std::string_view cell) {
    static const std::regex kForm(
        R"(\s*([0-9]{4})-([0-9]{2})-([0-9]{2})([T ]([0-9]{2}):([0-9]{2})(:([0-9]{2})(\.[0-9]+)?)?)?\s*)");
    std::cmatch m;
    if (cell.size() > 64 || !std::regex_match(cell.begin(), cell.end(), m, kForm)) return "";
    const int year = std::stoi(m[1].str()), month = std::stoi(m[2].str()), day = std::stoi(m[3].str());
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    std::string why;
    if (month < 1 || month > 12) {
        why = "a year has 12 months";
    } else if (day < 1 || !is_valid_civil(year, month, day)) {
        int days = 28;
        while (days < 31 && is_valid_civil(year, month, days + 1)) ++days;
        why = day < 1 ? "the days of a month are counted from 01"
                      : std::string(kMonths[month - 1]) + " " + m[1].str() + " has " + std::to_string(days) + " days";
    } else if (m[4].matched && (std::stoi(m[5].str()) > 23 || std::stoi(m[6].str()) > 59 ||
                                (m[8].matched && std::stoi(m[8].str()) > 59))) {
        why = "hours run from 00 to 23, minutes and seconds from 00 to 59";
    } else {
        return "";
    }
    return std::string("which is written as a ") + (m[4].matched ? "datetime" : "date") + " but does not exist: " + why;
}

// What a text cell most likely meant, when the message on its column can say it; ""
// when it says nothing.
std::string meant_value(std::string_view cell) {
    if (std::string impossible = impossible_date(cell); !impossible.empty()) return impossible;
    bool either = false;
    if (looks_like_decimal_comma(cell, either)) return either ? kCommaTwoWays : kDecimalComma;
    if (looks_like_date(cell)) return kNotAnIsoDate;
    if (looks_like_written_number(cell)) return kWrittenNumber;
    if (looks_like_percent(cell)) return kPercentNumber;
    return "";
}

// Why a cell is not a number or a date, as the message on its column says it.
std::string not_a_value(std::string_view cell) {
    std::string meant = meant_value(cell);
    return meant.empty() ? kNotNumberOrDate : meant;
}

// Whether a number's text starts with a zero that another digit follows (007, -012,
// +00): a code whose zeros the number loses. `f` to `t` is the cell.
bool leading_zero(const char* f, const char* t) {
    if (f < t && (*f == '-' || *f == '+')) ++f;
    return t - f >= 2 && f[0] == '0' && f[1] >= '0' && f[1] <= '9';
}

// The rows of one stretch, each cell given to the checks (on_cell for a cell that
// needs unquoting, fast for one taken straight from the text).  A row with another
// field count than the header is refused; `bad` is the checks' own refusal.  `release`,
// when given, lets the pages read go as the pass moves on.
template <typename F, typename G>
bool scan_rows(CsvCursor& cursor, Stretch& s, size_t ncols, const std::string& csv_path, const bool& bad, F&& on_cell,
               G&& fast, MappedFile* release) {
    const size_t limit = s.limit - s.from;
    std::string& err = s.err;
    while (cursor.offset() < limit) {
        const size_t at = cursor.offset();
        long n = cursor.row(on_cell, fast, err);
        if (n <= 0 || bad) break;
        if (static_cast<size_t>(n) != ncols) {
            err = "line " + std::to_string(cursor.row_line()) + " of " + csv_path + " has " + std::to_string(n) +
                  (n == 1 ? " field" : " fields") + ", but the header has " + std::to_string(ncols);
            return false;
        }
        if (s.first_row < 0)
            s.starts.push_back(at);
        else if ((s.first_row + s.rows) % Table::kBlockRows == 0)
            s.blocks.push_back(s.from + at);
        ++s.rows;
        if (release != nullptr && (s.rows & 0xFFF) == 0) release->release_before(s.from + cursor.offset());
    }
    s.end = s.from + cursor.offset();
    s.end_line = cursor.line();
    return err.empty();
}

// The row pass with metadata: each cell must fit its declared variable (a number for
// a numeric one, no longer than the length for a character one). The values are
// decoded again when they are read.
bool check_rows_against_metadata(CsvCursor& cursor, Stretch& s, const Table& table, const std::string& csv_path,
                                 MappedFile* release) {
    const size_t ncols = table.variables.size();
    auto field_fault = [&](size_t j, std::string_view cell, const std::string& why) {
        s.err = "line " + std::to_string(cursor.row_line()) + " of " + csv_path + ", column " + std::to_string(j + 1) +
                " (" + table.variables[j].name + "): " + quoted_text(cell) + " " + why;
        return false;
    };

    std::vector<uint8_t> numeric(ncols);
    std::vector<int> length(ncols);
    for (size_t j = 0; j < ncols; ++j) {
        numeric[j] = table.variables[j].numeric ? 1 : 0;
        length[j] = table.variables[j].length;
    }
    bool bad = false;
    auto with_meta = [&](long jl, std::string_view cell) {
        size_t j = static_cast<size_t>(jl);
        if (bad || j >= ncols) return;
        if (numeric[j]) {
            double v;
            char k;
            if (!parse_numeric_cell(cell, v, k)) {
                // what the cell was likely meant as, when that can be said ("which looks like ...")
                const std::string meant = meant_value(cell);
                bad = !field_fault(j, cell,
                                   meant.empty() ? std::string("is not a number, but the variable is numeric")
                                                 : meant.substr(std::strlen("which ")) + "; the variable is numeric");
            }
        } else {
            std::string_view t = trim_end(cell);
            if (static_cast<int>(t.size()) > length[j])
                bad = !field_fault(j, cell, "is longer than the variable's length " + std::to_string(length[j]));
            s.foreign.look_at(t, cursor.row_line(), j);
        }
    };
    // a numeric column's quick form that read its last cell, tried first on the next
    std::vector<QuickForm> form(ncols, QuickForm::Decimal);
    std::vector<IsoDates> dates(ncols);
    auto quick_meta = [&](long jl, const char* f, const char* e) -> const char* {
        size_t j = static_cast<size_t>(jl);
        if (bad || j >= ncols) return nullptr;
        if (numeric[j])
            return read_quick_number(
                form[j], f,
                e, [&](QuickForm k, const char* at, const char* end, double& v) __attribute__((always_inline)) {
                    return k == QuickForm::Decimal ? check_plain_decimal(at, end) : read_iso(k, dates[j], at, end, v);
                });
        bool high;
        const char* t = text_field_end(f, e, high);
        size_t size = static_cast<size_t>(t - f);
        if (size > static_cast<size_t>(length[j]) || (high && s.foreign.kind == 0)) {
            const std::string_view text = trim_end(std::string_view(f, size));
            if (static_cast<int>(text.size()) > length[j]) return nullptr;
            if (high) s.foreign.look_at(text, cursor.row_line(), j);
        }
        return t;
    };
    return scan_rows(cursor, s, ncols, csv_path, bad, with_meta, quick_meta, release);
}

// A number written with a leading zero: the column's first one is kept for its note.
// Out of the row loop's way: nearly every column has none.
[[gnu::cold, gnu::noinline]] void note_leading_zero(ColumnSeen& c, size_t line, std::string_view cell) {
    c.zero_line = line;
    c.zero_shown = quoted_text(cell);
}

// The row pass without metadata: what each column's cells make of it over the
// stretch (numbers, dates, date-times, else character) and its longest text.
bool infer_column_types(CsvCursor& cursor, Stretch& s, const Table& table, const std::string& csv_path,
                        MappedFile* release) {
    const size_t ncols = table.variables.size();
    std::vector<ColumnSeen>& seen = s.columns;
    seen.assign(ncols, ColumnSeen{});
    // a number of the column: whether it is written with a leading zero
    auto zero_first = [&](ColumnSeen& c, std::string_view cell) {
        const std::string_view t = trim(cell, kBlankOrTab);
        if (c.zero_line == 0 && leading_zero(t.data(), t.data() + t.size())) note_leading_zero(c, cursor.row_line(), t);
    };
    // a cell that is not missing, of kind k ('c' when it is no number or date)
    auto decided = [&](size_t j, std::string_view cell, char k) {
        ColumnSeen& c = seen[j];
        if (c.kind == 0) {
            c.first = k;
            c.first_line = cursor.row_line();
            c.first_shown = quoted_text(cell);
            c.kind = k;
            // a first cell meant as a date or a number: the column's message says why it is text
            if (k == 'c') c.first_what = meant_value(cell);
            if (k == 'n') zero_first(c, cell);
            return;
        }
        c.because_line = cursor.row_line();
        c.because_shown = quoted_text(cell);
        c.because_what = k == 'c' ? not_a_value(cell) : kind_mix_text(c.kind, k);
        c.kind = 'c';
    };
    auto inferring = [&](long jl, std::string_view cell) {
        size_t j = static_cast<size_t>(jl);
        if (j >= ncols) return;
        ColumnSeen& c = seen[j];
        c.longest = std::max(c.longest, trim_end(cell).size());
        if (c.kind == 'c') {
            s.foreign.look_at(cell, cursor.row_line(), j);
            return;
        }
        double v;
        char k;
        if (!parse_numeric_cell(cell, v, k)) {
            decided(j, cell, 'c');
            s.foreign.look_at(cell, cursor.row_line(), j);
        } else if (k != 'm' && k != c.kind) {
            decided(j, cell, k);
        } else if (k == 'n') {
            zero_first(c, cell);
        }
    };
    auto quick_inferring = [&](long jl, const char* f, const char* e) -> const char* {
        size_t j = static_cast<size_t>(jl);
        if (j >= ncols) return nullptr;
        ColumnSeen& c = seen[j];
        if (c.kind == 'c') {
            bool high;
            const char* t = text_field_end(f, e, high);
            const size_t size = static_cast<size_t>(t - f);
            // the value without its trailing blanks is only needed when it may be the
            // longest, or tell of an encoding
            if (size > c.longest || (high && s.foreign.kind == 0)) {
                const std::string_view text = trim_end(std::string_view(f, size));
                c.longest = std::max(c.longest, text.size());
                if (high) s.foreign.look_at(text, cursor.row_line(), j);
            }
            return t;
        }
        if (c.kind == 'n') {
            if (const char* t = check_plain_decimal(f, e)) {
                c.longest = std::max(c.longest, static_cast<size_t>(t - f));
                // (a plain decimal starts with '-' or a digit, and '-' and '0' sort before
                // the others: one test passes nearly every number, two the negative ones)
                if (*f <= '0') {
                    const char* d = f + (*f == '-' ? 1 : 0);
                    if (*d == '0' && t - d > 1 && static_cast<unsigned>(d[1] - '0') < 10u && c.zero_line == 0)
                        note_leading_zero(c, cursor.row_line(), std::string_view(f, static_cast<size_t>(t - f)));
                }
                return t;
            }
        }
        if (c.kind == 'd' || c.kind == 't') {
            double v;
            if (const char* t = read_iso(c.kind == 'd' ? QuickForm::Date : QuickForm::Datetime, c.dates, f, e, v)) {
                c.longest = std::max(c.longest, static_cast<size_t>(t - f));
                return t;
            }
        }
        return nullptr;  // the first cell of a column, and every other, through on_cell
    };
    const bool bad = false;
    return scan_rows(cursor, s, ncols, csv_path, bad, inferring, quick_inferring, release);
}

// Scans one stretch of the file's rows.
bool scan_stretch(const MappedFile& file, Stretch& s, const Table& table, bool has_meta, const std::string& csv_path,
                  MappedFile* release) {
    CsvCursor cursor(file.data() + s.from, file.size() - s.from, csv_path, false);
    cursor.rewind_to(0, s.first_line);
    return has_meta ? check_rows_against_metadata(cursor, s, table, csv_path, release)
                    : infer_column_types(cursor, s, table, csv_path, release);
}

// The row pass so far: where it stands and what its stretches found, taken in order.
struct RowPass {
    size_t pos = 0, line = 1;
    int64_t rows = 0;
    std::vector<uint64_t> blocks;
    std::vector<char> kind;
    std::vector<size_t> longest;
    std::vector<std::string> because;
    std::vector<std::string> zero;  // a number column's first cell written with a leading zero
    ForeignText foreign;            // the file's first such cell

    // Adds a stretch that started at pos (whatever line its cursor counted from).
    void take(const Stretch& s, const std::string& csv_path) {
        const size_t shift = line - s.first_line;
        if (foreign.kind == 0 && s.foreign.kind != 0) {
            foreign = s.foreign;
            foreign.line += shift;
        }
        if (s.first_row >= 0) {
            blocks.insert(blocks.end(), s.blocks.begin(), s.blocks.end());
        } else {
            int64_t r = (Table::kBlockRows - rows % Table::kBlockRows) % Table::kBlockRows;
            for (; r < s.rows; r += Table::kBlockRows) blocks.push_back(s.from + s.starts[static_cast<size_t>(r)]);
        }
        for (size_t j = 0; j < s.columns.size(); ++j) {
            const ColumnSeen& c = s.columns[j];
            longest[j] = std::max(longest[j], c.longest);
            if (zero[j].empty() && c.zero_line != 0)
                zero[j] = "line " + std::to_string(c.zero_line + shift) + " of " + csv_path + " holds " + c.zero_shown +
                          " in column " + std::to_string(j + 1);
            if (kind[j] == 'c' || c.first == 0) continue;
            if (kind[j] == 0 || kind[j] == c.first) {
                // the stretch went as the pass would have gone on
                if (kind[j] != c.kind && c.kind == 'c' && !c.because_what.empty())
                    because[j] =
                        character_because(c.because_line + shift, csv_path, j, c.because_shown, c.because_what);
                else if (kind[j] == 0 && c.first == 'c' && !c.first_what.empty())
                    because[j] = character_because(c.first_line + shift, csv_path, j, c.first_shown, c.first_what);
                kind[j] = c.kind;
            } else {
                // its first value already turns the column into text
                because[j] =
                    character_because(c.first_line + shift, csv_path, j, c.first_shown,
                                      c.first == 'c' ? (!c.first_what.empty() ? c.first_what : kNotNumberOrDate)
                                                     : kind_mix_text(kind[j], c.first));
                kind[j] = 'c';
            }
        }
        rows += s.rows;
        pos = s.end;
        line = s.end_line + shift;
    }
};

// Scans the rows from `pass.pos` to the end of the file in pieces on the workers (and,
// with up to three workers, on this thread while it waits for the oldest: the reading
// waits for the whole pass), taking them in order.  False with err on a fault.
bool scan_in_pieces(MappedFile& file, RowPass& pass, const Table& table, bool has_meta, const std::string& csv_path,
                    int workers_there, std::string& err) {
    const size_t size = file.size();
    const size_t step = piece_bytes() > 0 ? piece_bytes() : kPieceBytes;
    // With a few workers this thread scans pieces too while it waits (it adds half
    // the workers' pace with two of them; with fifteen cores it measured as no gain,
    // only more pieces mapped at once). In flight: a piece for each worker and two
    // more, and when this thread helps, one more for each worker to go on with
    // while this thread scans one.
    const bool help = workers_there <= 3;
    const size_t depth = static_cast<size_t>(workers_there) + 2 + (help ? static_cast<size_t>(workers_there) : 0);
    size_t next = pass.pos;  // where the next piece starts
    bool ok = true;
    // the pieces in flight, in file order, each a stretch scanned by a worker (or
    // here, with `help`, while the oldest is scanned elsewhere); those left at
    // the end that no worker has started are dropped, those running are waited for
    threads::OrderedBatches<Stretch> pieces([&file, &table, has_meta, &csv_path](Stretch& s) {
        scan_stretch(file, s, table, has_meta, csv_path, nullptr);
    });
    auto in_flight = [&pieces] {
        auto g = pieces.lock();
        return pieces.size(g);
    };
    while (ok) {
        // keep the ring full
        while (next < size && in_flight() < depth) {
            Stretch p;
            p.from = next;
            if (size - next <= step) {
                p.limit = size;
            } else {
                const void* lf = std::memchr(file.data() + next + step, '\n', size - next - step);
                p.limit = lf ? static_cast<size_t>(static_cast<const char*>(lf) - file.data()) + 1 : size;
            }
            next = p.limit;
            pieces.hand_over(std::move(p));
        }
        Stretch s;
        {
            auto g = pieces.lock();
            if (!pieces.wait_front(g, help)) break;
            pieces.pop_front(g, s);
        }
        if (pass.pos >= s.limit) continue;  // the stretch before ran over all of it
        if (s.from != pass.pos || !s.err.empty()) {
            // a cut that was not a row start, or a fault: scan it again from where
            // the pass stands, counting the true lines
            Stretch again;
            again.from = pass.pos;
            again.limit = s.limit;
            again.first_line = pass.line;
            again.first_row = pass.rows;
            if (!scan_stretch(file, again, table, has_meta, csv_path, nullptr)) {
                err = again.err;
                ok = false;
                continue;
            }
            pass.take(again, csv_path);
        } else {
            pass.take(s, csv_path);
        }
        file.release_before(pass.pos);
    }
    return ok;
}

// The row pass over the whole file after the header, on this thread alone without
// workers or for a file of one piece; the table gets its rows, block index and,
// without metadata, its types.
bool pass_rows(MappedFile& file, const CsvCursor& after_header, Table& table, bool has_meta,
               const std::string& csv_path, std::string& err) {
    const size_t ncols = table.variables.size();
    RowPass pass;
    pass.pos = after_header.offset();
    pass.line = after_header.line();
    pass.kind.assign(ncols, 0);
    pass.longest.assign(ncols, 0);
    pass.because.resize(ncols);
    pass.zero.resize(ncols);
    const size_t step = piece_bytes() > 0 ? piece_bytes() : kPieceBytes;
    const int n = file.size() - pass.pos > step ? threads::workers() : 0;
    if (n > 0) {
        if (!scan_in_pieces(file, pass, table, has_meta, csv_path, n, err)) return false;
    } else {
        Stretch s;
        s.from = pass.pos;
        s.limit = file.size();
        s.first_line = pass.line;
        s.first_row = 0;
        if (!scan_stretch(file, s, table, has_meta, csv_path, &file)) {
            err = s.err;
            return false;
        }
        pass.take(s, csv_path);
    }
    table.rows = pass.rows;
    if (pass.foreign.kind != 0) {
        table.foreign_text = pass.foreign.kind;
        table.foreign_where = "line " + std::to_string(pass.foreign.line) + ", column " +
                              std::to_string(pass.foreign.column + 1) + ": " + pass.foreign.shown;
    }
    table.block_offsets = std::move(pass.blocks);
    table.block_offsets.push_back(file.size());
    if (has_meta) return true;
    for (size_t j = 0; j < ncols; ++j) {
        Variable& var = table.variables[j];
        if (pass.kind[j] == 'c') {
            var.numeric = false;
            var.character_because = pass.because[j];
            var.length = static_cast<int>(std::max<size_t>(1, pass.longest[j]));
        } else {
            var.numeric = true;
            var.length = 8;
            if (pass.kind[j] == 'n') var.leading_zero = pass.zero[j];
            if (pass.kind[j] == 'd') var.format = "E8601DA10.";
            if (pass.kind[j] == 't') var.format = "E8601DT19.";
        }
    }
    return true;
}

}  // namespace

void set_open_piece_bytes(size_t n) { piece_bytes() = n; }

namespace {

// The header, the variables and the row pass over the file's view.
bool read_view(MappedFile& file, Table& table, Table& meta, bool has_meta, const std::string& meta_path,
               const std::string& csv_path, std::string& err) {
    CsvCursor cursor(file.data(), file.size(), csv_path);
    std::vector<std::string> names;
    if (!cursor.next(names, err)) {
        if (err.empty()) err = "the file " + csv_path + " is empty: it has no header row";
        return false;
    }
    if (!check_header(names, csv_path, err)) return false;
    if (!take_variables(table, meta, has_meta, names, meta_path, csv_path, err)) return false;
    // One pass over the rows checks every cell (and, without metadata, finds the types).
    return pass_rows(file, cursor, table, has_meta, csv_path, err);
}

}  // namespace

bool load_table(const std::string& csv_path, Table& table, std::string& err) {
    std::string meta_path = metadata_path(csv_path);
    bool has_meta = false;
    Table meta;
    if (!read_metadata(meta_path, meta, has_meta, err)) return false;

    MappedFile file;
    if (!file.open(csv_path, err)) return false;
    const bool read = read_view(file, table, meta, has_meta, meta_path, csv_path, err);
    // a file that changed while it was read is refused, whatever the rows read seemed
    if (const std::string why = file.changed(); !why.empty()) {
        err = "the file " + csv_path + " changed while it was read: " + why;
        return false;
    }
    if (!read) return false;
    table.path = csv_path;
    table.identity = file.identity();
    // the rows are read back from the file the pass read, never another of its name
    table.fd = file.take_descriptor();
    return true;
}

std::string Table::changed() const {
    if (path.empty()) return "";
    std::string why = file_change(path, fd, identity);
    if (why.empty() && cut_short_.load()) why = "it was cut short while it was read";
    return why;
}

// The ring of blocks decoded ahead: while the reader works on block k, the
// workers decode k+1 .. k+depth, each into a slot of its own; a slot the reader
// no longer wants (after positioning elsewhere) is dropped, never decoded when no
// worker has started it. Accessed by the reader's thread (the table's owner);
// except a slot's block, decoded by the worker that takes it up, which the reader
// reads once the ring gives it back.
struct Table::Ahead {
    struct Slot {
        int64_t block = 0;
        Block data;
        std::string bytes;
    };
    Ahead(const Table& table, int d)
        : depth(d), ring([&table](Slot& slot) { table.decode_block(slot.block, slot.data, slot.bytes); }) {}
    int depth;
    threads::OrderedBatches<Slot> ring;  // in block order
    // slots the reader took back (their blocks' buffers), given to the blocks handed
    // over next, so that a block is decoded into buffers of its size already
    std::vector<Slot> spare;
};

namespace {
// How far the workers decode ahead of the reader: enough blocks for each to have
// one in hand and one waiting, within a few mebibytes.
int ahead_depth(int workers) { return std::clamp(2 * workers, 4, 16); }
}  // namespace

Table::~Table() {
    // the workers still decoding read this table: they are waited for
    ahead_.reset();
    if (fd >= 0) ::close(fd);
}

const Table::Block& Table::load_block(int64_t row) const {
    if (!held_blocks.empty()) {
        last_ = &held_blocks[static_cast<size_t>(row / kBlockRows)];
        return *last_;
    }
    for (Block& c : cache_)
        if (row >= c.first && row < c.first + c.count) {
            c.used = ++clock_;
            last_ = &c;
            return c;
        }
    // the least recently used block makes room
    Block* b = &cache_[0];
    for (Block& c : cache_)
        if (c.used < b->used) b = &c;
    const int64_t block = row / kBlockRows;
    const int64_t blocks = static_cast<int64_t>(block_offsets.size()) - 1;
    if (!ahead_ && blocks > 2) {
        if (int n = threads::workers(); n > 0) {
            ahead_ = std::make_shared<Ahead>(*this, ahead_depth(n));
        }
    }
    bool taken = false;
    // A block behind the reader's (a group's first row read again for its BY values,
    // say) is decoded here, leaving the blocks decoded ahead for the reader's way on;
    // the block after it is a new way.
    const bool look_back = ahead_ && block < reader_block_ && (looked_back_ < 0 || block != looked_back_ + 1);
    looked_back_ = look_back ? block : -1;
    if (ahead_ && !look_back) {
        reader_block_ = block;
        Ahead& a = *ahead_;
        auto g = a.ring.lock();
        // slots before this block or beyond the ring's reach are not wanted
        while (!a.ring.empty(g) && a.ring.front(g).block < block) a.ring.drop_front(g);
        while (!a.ring.empty(g) && a.ring.back(g).block > block + a.depth) a.ring.drop_back(g);
        if (!a.ring.empty(g) && a.ring.front(g).block == block) {
            Ahead::Slot slot;
            // when no worker has started it, it is decoded below, here
            if (a.ring.pop_front(g, slot)) {
                std::swap(b->columns, slot.data.columns);
                b->first = slot.data.first;
                b->count = slot.data.count;
                taken = true;
            }
            if (a.spare.size() < static_cast<size_t>(a.depth)) a.spare.push_back(std::move(slot));
        } else {
            a.ring.drop_all(g);
        }
        int64_t next = a.ring.empty(g) ? block + 1 : a.ring.back(g).block + 1;
        g.unlock();
        for (; next <= block + a.depth && next < blocks; ++next) {
            Ahead::Slot slot;
            if (!a.spare.empty()) {
                slot = std::move(a.spare.back());
                a.spare.pop_back();
            }
            slot.block = next;
            a.ring.hand_over(std::move(slot));
        }
    }
    if (!taken) decode_block(block, *b, bytes_);
    b->used = ++clock_;
    last_ = b;
    return *b;
}

void Table::decode_block(int64_t block, Block& bk, std::string& bytes) const {
    decoded_.fetch_add(1, std::memory_order_relaxed);
    Block* b = &bk;
    const size_t ncols = variables.size();
    b->columns.resize(ncols);
    b->first = block * kBlockRows;
    b->count = std::min(kBlockRows, rows - b->first);
    const size_t count = static_cast<size_t>(b->count);
    std::vector<Column>& cols = b->columns;
    // numeric[j]: 1 a number column, 0 text. A number column's buffer is sized once
    // (a block's columns are mostly those of an earlier block, of its size): every
    // row's cell is written into it, and the rows a changed file lacks are filled
    // in at the end. form[j]: the quick form that read the column's last cell, tried
    // first; ISO dates or datetimes first in a column of them.
    std::vector<uint8_t> numeric(ncols);
    std::vector<QuickForm> form(ncols);
    std::vector<double*> out(ncols, nullptr);
    for (size_t j = 0; j < ncols; ++j) {
        Column& c = cols[j];
        c.runs.clear();
        c.text.clear();
        numeric[j] = variables[j].numeric ? 1 : 0;
        form[j] = variables[j].format.rfind("E8601DA", 0) == 0   ? QuickForm::Date
                  : variables[j].format.rfind("E8601DT", 0) == 0 ? QuickForm::Datetime
                                                                 : QuickForm::Decimal;
        if (numeric[j]) {
            c.numbers.resize(count);
            out[j] = c.numbers.data();
        } else {
            c.numbers.clear();
        }
    }
    // the block's bytes (checked when the table was opened), into a buffer kept as
    // large as the largest block read into it
    const uint64_t from = block_offsets[static_cast<size_t>(block)];
    const uint64_t to = block_offsets[static_cast<size_t>(block) + 1];
    const size_t want = static_cast<size_t>(to - from);
    if (bytes.size() < want) bytes.resize(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(fd, bytes.data() + got, want - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // a file cut short since it was opened: what it lacks is missing, and the read fails
    if (got < want) cut_short_.store(true);
    CsvCursor cursor(bytes.data(), got, path, false);
    size_t r = 0;  // the row being decoded
    // A text column's cells so far and its last one as it stands in the block's bytes
    // (held: it is there): a cell of the same bytes continues its run without a look.
    struct LastText {
        int64_t cells = 0;
        const char* from = nullptr;
        size_t size = 0;
        bool held = false;
    };
    std::vector<LastText> last_texts(ncols);
    auto text_cell = [&](size_t j, std::string_view text, bool in_bytes) __attribute__((always_inline)) {
        Column& c = cols[j];
        LastText& last = last_texts[j];
        const int64_t row = last.cells++;
        if (last.held && text.size() == last.size) {
            // mostly a short value (a BY value): compared here, not by a call
            if (text.size() <= 16) {
                size_t k = 0;
                while (k < text.size() && text[k] == last.from[k]) ++k;
                if (k == text.size()) return;
            } else if (std::memcmp(text.data(), last.from, text.size()) == 0) {
                return;
            }
        }
        last.from = text.data();
        last.size = text.size();
        last.held = in_bytes;
        const std::string_view value = trim_end(text);
        if (!c.runs.empty() && c.runs.back().length == value.size() &&
            std::memcmp(c.text.data() + c.runs.back().offset, value.data(), value.size()) == 0)
            return;
        c.runs.push_back({row, c.text.size(), value.size()});
        c.text.append(value);
    };
    auto cell = [&](long jl, std::string_view text) {
        size_t j = static_cast<size_t>(jl);
        if (j >= ncols) return;
        if (numeric[j]) {
            out[j][r] = number_or_missing(text);
        } else {
            // a quoted cell's text is gone after the call
            text_cell(j, text, false);
        }
    };
    // each column's dates as they come: a date the cell before had is not read again
    std::vector<IsoDates> dates(ncols);
    auto quick = [&](long jl, const char* f, const char* e) -> const char* {
        size_t j = static_cast<size_t>(jl);
        if (j >= ncols) return nullptr;
        if (numeric[j])
            return read_quick_number(
                form[j], f,
                e, [&](QuickForm k, const char* at, const char* end, double& v) __attribute__((always_inline)) {
                    const char* t =
                        k == QuickForm::Decimal ? scan_decimal<true>(at, end, v) : read_iso(k, dates[j], at, end, v);
                    if (t) out[j][r] = v;
                    return t;
                });
        bool high;
        const char* t = text_field_end(f, e, high);
        text_cell(j, std::string_view(f, static_cast<size_t>(t - f)), true);
        return t;
    };
    // Runs of plain rows (plain_rows.h) are read a column at a time, each number
    // column by a loop fixed for the form of its first cell in the run; a cell such a
    // loop cannot read exactly, and every other row, goes the general road above.
    const char* base = bytes.data();
    // the runs' cell offsets, kept by each thread from block to block
    thread_local std::vector<uint32_t> starts;
    auto plain_run = [&](size_t run) {
        for (size_t j = 0; j < ncols; ++j) {
            const uint32_t* at = starts.data() + j;
            if (!numeric[j]) {
                for (size_t i = 0; i < run; ++i, at += ncols)
                    text_cell(j, std::string_view(base + at[0], at[1] - 1 - at[0]), true);
                continue;
            }
            double* o = out[j] + r;
            switch (plain_form(form[j], base + at[0], base + at[1] - 1)) {
                case QuickForm::Decimal:
                    plain_numbers<QuickForm::Decimal>(base, at, ncols, run, dates[j], o);
                    break;
                case QuickForm::Date:
                    plain_numbers<QuickForm::Date>(base, at, ncols, run, dates[j], o);
                    break;
                case QuickForm::Datetime:
                    plain_numbers<QuickForm::Datetime>(base, at, ncols, run, dates[j], o);
                    break;
            }
        }
    };
    std::string err;
    size_t general_rows = 0;
    while (r < count) {
        // a block of rows that are mostly not plain stops looking for runs
        if (general_rows < kMostGeneralRows) {
            const size_t most = std::min(count - r, std::max<size_t>(1, kPlainRunCells / std::max<size_t>(ncols, 1)));
            size_t next;
            if (const size_t n = split_plain_rows(base, cursor.offset(), got, ncols, most, starts, next)) {
                plain_run(n);
                r += n;
                cursor.rewind_to(next, cursor.line() + n);
                continue;
            }
        }
        ++general_rows;
        long n = cursor.row(cell, quick, err);
        if (n <= 0 || static_cast<size_t>(n) != ncols) cut_short_.store(true);
        if (n <= 0) break;
        // a row the file no longer has the same way: its missing cells stay missing
        for (size_t j = static_cast<size_t>(n); j < ncols; ++j) cell(static_cast<long>(j), std::string_view());
        ++r;
    }
    // the rows a changed file lacks are missing (blank)
    for (size_t j = 0; j < ncols; ++j) {
        Column& c = cols[j];
        if (numeric[j]) {
            std::fill(c.numbers.begin() + static_cast<std::ptrdiff_t>(r), c.numbers.end(), qm_abi::missing_value());
            continue;
        }
        const int64_t cells = last_texts[j].cells;
        if (cells < b->count && (c.runs.empty() || c.runs.back().length != 0))
            c.runs.push_back({cells, c.text.size(), 0});
    }
}

CsvWriter::CsvWriter(const std::vector<Variable>& variables) : variables_(variables), category_(variables.size(), 0) {
    for (size_t j = 0; j < variables.size(); ++j) {
        if (!variables[j].numeric || variables[j].format.empty()) continue;
        FormatSpec spec;
        if (!parse_format_spec(variables[j].format, spec)) continue;
        const FormatDef* def = find_format_def(spec.name);
        if (def && (def->category == 'd' || def->category == 't')) category_[j] = def->category;
    }
}

namespace {
void append_quoted_if_needed(std::string& out, std::string_view v, bool force) {
    bool quote = force;
    for (char c : v)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    if (!quote) {
        out.append(v);
        return;
    }
    out.push_back('"');
    for (char c : v) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}
}  // namespace

void CsvWriter::header(std::string& out) const {
    for (size_t j = 0; j < variables_.size(); ++j) {
        if (j) out.push_back(',');
        append_quoted_if_needed(out, variables_[j].name, variables_.size() == 1 && variables_[j].name.empty());
    }
    out.push_back('\n');
}

void CsvWriter::number(std::string& out, size_t column, double v) {
    const size_t at = out.size();
    out.resize(at + kNumberRoom);
    out.resize(static_cast<size_t>(put_number(out.data() + at, column, v) - out.data()));
}

void CsvWriter::text(std::string& out, size_t column, std::string_view v) {
    const size_t at = out.size();
    out.resize(at + text_room(v.size()));
    out.resize(static_cast<size_t>(put_text(out.data() + at, column, v) - out.data()));
}

char* CsvWriter::put_finite(char* p, double v, uint64_t bits) {
    if ((bits << 1) == 0) {
        if (bits != 0) *p++ = '-';
        *p++ = '0';
        return p;
    }
    // a whole number below 10^15 whose last digit is not 0: its digits are the
    // shortest text (doubles there are at most 1 apart, and no exponent form is
    // shorter), the same as the general writer gives
    if (std::fabs(v) < 1e15) {
        const int64_t i = static_cast<int64_t>(v);
        if (static_cast<double>(i) == v && i % 10 != 0) return std::to_chars(p, p + 24, i).ptr;
    }
    Remembered& seen = numbers_[slot_of(bits)];
    if (seen.bits == bits) {
        std::memcpy(p, seen.text, sizeof seen.text);
        return p + seen.size;
    }
    // the shortest text that reads back to v (of those, the nearest; fixed notation
    // when it is no longer than the exponent form): at most 24 characters
    char* end = std::to_chars(p, p + 24, v).ptr;
    seen.bits = bits;
    seen.size = static_cast<uint8_t>(end - p);
    std::memcpy(seen.text, p, sizeof seen.text);
    return end;
}

char* CsvWriter::put_other(char* p, size_t column, double v, uint64_t bits) {
    if (const char letter = qm_abi::missing_letter(v)) {
        *p++ = '.';
        if (letter != '.') *p++ = letter;
        return p;
    }
    if (!std::isfinite(v)) {
        ++nonfinite_;
        *p++ = '.';
        return p;
    }
    if (category_[column] == 'd') {
        Remembered& r = dates_[slot_of(bits)];
        if (r.bits == bits && bits != 0) {
            std::memcpy(p, r.text, sizeof r.text);
            return p + r.size;
        }
        if (char* end = put_iso_date(p, v)) {
            r.bits = bits;
            r.size = static_cast<uint8_t>(end - p);
            std::memcpy(r.text, p, sizeof r.text);
            return end;
        }
    } else {
        const std::string iso = iso_datetime_text(v);
        if (!iso.empty()) {
            std::memcpy(p, iso.data(), iso.size());
            return p + iso.size();
        }
    }
    // no ISO form that reads back: the number itself
    return put_finite(p, v, bits);
}

char* CsvWriter::put_text(char* p, size_t column, std::string_view v) const {
    if (column) *p++ = ',';
    v = trim_end(v);
    bool quote = v.empty() && variables_.size() == 1;
    for (char c : v)
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    if (!quote) {
        std::memcpy(p, v.data(), v.size());
        return p + v.size();
    }
    *p++ = '"';
    for (char c : v) {
        if (c == '"') *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

void CsvWriter::end_row(std::string& out) { out.push_back('\n'); }

std::string metadata_text(const std::string& label, const std::vector<Variable>& variables) {
    nlohmann::ordered_json j;
    j["label"] = utf8_text(label);
    nlohmann::ordered_json vars = nlohmann::ordered_json::array();
    for (const Variable& v : variables) {
        nlohmann::ordered_json o;
        o["name"] = v.name;
        o["type"] = v.numeric ? "numeric" : "character";
        o["length"] = v.length;
        o["label"] = utf8_text(v.label);
        o["format"] = v.format;
        vars.push_back(std::move(o));
    }
    j["variables"] = std::move(vars);
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace host::ds
