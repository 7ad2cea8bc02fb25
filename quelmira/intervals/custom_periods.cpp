// Periods of custom intervals: the rows of the definition's period table (or of its
// data set, read directly when the store keeps no table) grouped by the multiplier
// and shift into numbered periods.  Period 0 lies before the first period and begins
// at .M; the last period is open and ends at .I.
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/host_calls.h"
#include "intervals/custom.h"
#include "intervals/zint_util.h"

namespace {

using zint::is_missing;
using zint::missing;
using zint::missing_letter;

// The two open bounds are missing values that carry a letter, so code tells them from a plain
// missing bound with missing_letter, after or instead of is_missing.
const double kOpenStart = zint::special_missing('M');
const double kOpenEnd = zint::special_missing('I');

// The rows of a custom interval, from its table or from its data set.
class Rows {
public:
    virtual ~Rows() = default;
    int64_t n = 0;
    // Without END a row ends one before the next row's BEGIN, and the last row has no end of its
    // own.
    bool has_end = false;
    bool has_season = false;
    // Rows per period. Source raises a value below 1 to 1, because the period arithmetic divides
    // by it.
    int64_t m = 1;  // multiplier
    // Number of leading rows that fall into period 0. The period routines refuse it unless 0 <= h
    // < m. With m = 3 and h = 1, row 1 belongs to period 0, rows 2 to 4 to period 1 and rows 5 to
    // 7 to period 2.
    int64_t h = 0;  // shift minus one
    // Row r (1-based); false when it cannot be read.
    virtual bool row(int64_t r, double* begin, double* end, double* season) = 0;
    // The last row (direct reading positions on it by itself).
    virtual bool last_row(double* begin, double* end, double* season) { return row(n, begin, end, season); }
    // A row index found by bisection for x, when the rows allow it: 1 found (row in
    // *r), 0 the rows do not allow it.
    virtual bool ordered() const { return false; }

    // A row out of range or unreadable gives missing, just like a row whose value is missing.
    // Callers that must tell these apart call row() and test its result.
    double B(int64_t r) {
        double b, e, s;
        return row(r, &b, &e, &s) ? b : missing();
    }
    double E(int64_t r) {
        double b, e, s;
        return row(r, &b, &e, &s) ? e : missing();
    }
    double S(int64_t r) {
        double b, e, s;
        return row(r, &b, &e, &s) ? s : missing();
    }
};

// Borrows the table's arrays without owning them, so the table must outlive this object.
class TableRows : public Rows {
public:
    explicit TableRows(const ZINTCTAB* t) : t_(t) {
        n = t->rows;
        has_end = t->end != nullptr;
        has_season = t->season != nullptr;
    }
    bool row(int64_t r, double* b, double* e, double* s) override {
        if (r < 1 || r > n) return false;
        const auto i = static_cast<size_t>(r - 1);
        *b = t_->begin[i];
        *e = t_->end ? t_->end[i] : missing();
        *s = t_->season ? t_->season[i] : missing();
        return true;
    }
    // Allows bisection. Without the ascending flag find_period scans the rows one by one.
    bool ordered() const override { return t_->ascending != 0; }
    const double* begins() const { return t_->begin; }
    const double* ends() const { return t_->end; }

private:
    const ZINTCTAB* t_;
};

// Direct reading: rows are read through the data set's read state, positioned on
// the row wanted (op 4), or on the last row (op 3, then op 5 before it).
class DataSetRows : public Rows {
public:
    explicit DataSetRows(ZINTREAD* r) : r_(r) {
        n = r->rows;
        has_end = r->has_end != 0;
        has_season = r->has_season != 0;
    }
    // Keeps the last row read, so B, E and S of one row cost a single read. A row that follows the
    // one just read needs no positioning, which makes an ascending scan one sequential pass.
    bool row(int64_t k, double* b, double* e, double* s) override {
        if (k < 1 || k > n) return false;
        if (k != cached_) {
            if (k != next_) {
                r_->control.opcode = ZDS_OP_POSITION_ROW;
                r_->control.row = k;
                if (host_ds_position(&r_->control) != 0) return false;
            }
            if (!read_current()) return false;
            cached_ = k;
            next_ = k + 1;
        }
        *b = b_;
        *e = has_end ? e_ : missing();
        *s = has_season ? s_ : missing();
        return true;
    }
    // Marks row n as cached after reading it, so the closing call to row() answers from the cache
    // without positioning again.
    bool last_row(double* b, double* e, double* s) override {
        if (n < 1) return false;
        if (cached_ != n) {
            r_->control.opcode = ZDS_OP_POSITION_LAST;
            if (host_ds_position(&r_->control) != 0) return false;
            r_->control.opcode = ZDS_OP_POSITION_HELD;
            if (host_ds_position(&r_->control) != 0) return false;
            if (!read_current()) return false;
            cached_ = n;
            next_ = n + 1;
        }
        return row(n, b, e, s);
    }

private:
    bool read_current() {
        // The slots are cleared first so that no value of the previous row can pass for one of
        // this row. The cached copies change only after a good read and so keep matching cached_
        // when a read fails.
        r_->begin = r_->end = r_->season = missing();
        if (!zds_advance(&r_->control)) return false;
        if (zds_fill(r_->record) != 0) return false;
        b_ = r_->begin;
        e_ = r_->end;
        s_ = r_->season;
        return true;
    }
    ZINTREAD* r_;
    int64_t cached_ = 0, next_ = 1;
    double b_ = 0, e_ = 0, s_ = 0;
};

// What a period routine works on: the table, or else the data set read directly.
class Source {
public:
    // Prefers the table and loads it on first use. The loaded table is stored in c, so later calls
    // with the same c find it there. If loading yields no table, the data set is opened instead,
    // except for refused rows. When neither works, rows() stays null and callers must test for it.
    explicit Source(ZINTCUST* c) {
        if (c->table == nullptr) {
            ZINTCTAB* t = nullptr;
            int32_t st = zint_custom_load_table(c, &t);
            // rows the store refused are not read here either
            if (st == kZintStRowsRefused) return;
            if (st < 0) host_report_status(0, st);
            if (st >= 0 && t) c->table = t;
        }
        if (c->table) {
            table_ = new TableRows(c->table);
            rows_ = table_;
            rows_->m = c->spec.multiplier < 1 ? 1 : c->spec.multiplier;
            rows_->h = c->spec.shift_minus_one;
            return;
        }
        ZINTDSENT e{};
        int32_t m = -1, h = -1;
        // A copy, because the search upper-cases the descriptor's name in place and c->spec must
        // keep its spelling.
        ZINTSPEC d = c->spec;
        zint_custom_find_entry(&e, &d, &m, &h);
        // A multiplier still at -1 means that no entry matched. A failed open leaves nothing open,
        // so opened_ stays false and the destructor closes nothing.
        if (m < 0 || zint_custom_open_entry(&e, &read_) != 0) return;
        opened_ = true;
        rows_ = new DataSetRows(&read_);
        // In direct reading the multiplier and shift come from the entry search, not from c->spec.
        rows_->m = m < 1 ? 1 : m;
        rows_->h = h;
        direct_ = true;
    }
    // The rows object points into read_, so it goes first and the data set is closed after it. A
    // table is left alone, since it stays with the ZINTCUST.
    ~Source() {
        delete rows_;
        if (opened_) zint_custom_close(&read_);
    }
    // A copy would delete the rows and close the data set a second time.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    Rows* rows() const { return rows_; }
    // Null in direct reading, which sends find_period to its scan.
    TableRows* table() const { return table_; }
    bool direct() const { return direct_; }
    ZINTREAD* read() { return opened_ ? &read_ : nullptr; }

private:
    Rows* rows_ = nullptr;
    TableRows* table_ = nullptr;
    ZINTREAD read_{};
    bool opened_ = false;
    bool direct_ = false;
};

// The number stays missing until a routine has succeeded, while the bounds may already be partly
// filled when it fails.
struct Period {
    double number = missing();
    double begin = missing();
    double end = missing();
    double season = missing();
};

// The first row of the open last period.
int64_t open_first(const Rows& r) {
    const int64_t k = r.has_end ? r.n + 1 : r.n;
    return k - ((k - r.h - 1) % r.m);
}

// Turns a lettered missing value into a plain one, so no open marker slips into a computed end.
double before(double v) { return is_missing(v) ? missing() : v - 1; }

// Works out the rows of a period from its number alone. Returns 0, or -1 when the number names no
// period; p->number is set last, only on success.
int32_t get_period(Rows& r, double number, Period* p) {
    *p = Period{};
    int64_t n;
    if (is_missing(number)) {
        // Of the missing values only .L is taken here, as the period that holds the last row. With
        // n = 10, h = 1 and m = 3 that is ceil(9 / 3) = 3.
        if (missing_letter(number) != 'L') return -1;
        n = r.m == 1 ? r.n : static_cast<int64_t>(std::ceil(static_cast<double>(r.n - r.h) / static_cast<double>(r.m)));
    } else {
        // The bound is tested before the cast, which would be undefined for a value outside
        // int64_t. Fractions are dropped toward zero, so 2.9 means period 2 and -0.5 means period
        // 0.
        if (!std::isfinite(number) || std::fabs(number) > 1e15) return -1;
        n = static_cast<int64_t>(std::trunc(number));
    }
    // This must come before open_first, whose remainder relies on a shift inside one group.
    if (r.h >= r.m || r.h < 0) return -1;
    if (n < 0) return -1;
    // With h = 1 and m = 3, period 2 covers rows 1 + 3 + 1 = 5 to 1 + 6 = 7.
    const int64_t first = r.h + (n - 1) * r.m + 1, last = r.h + n * r.m;
    const int64_t e = open_first(r);
    if (n == 0) {
        p->begin = kOpenStart;
        // No row was shifted into period 0, so it ends one before the first BEGIN, and at least
        // one row is needed to know that.
        if (r.h == 0) {
            if (r.n == 0) return -1;
            p->end = before(r.B(1));
        } else {
            // Rows 1 to h make up period 0, so row h must exist. Without END its end comes from
            // row h + 1; if h is the last row, nothing closes the period and it is open on both
            // sides.
            if (r.h > r.n) return -1;
            if (r.has_end)
                p->end = r.E(r.h);
            else
                p->end = r.h == r.n ? kOpenEnd : before(r.B(r.h + 1));
        }
    } else if (first < e) {
        if (last > r.n || r.n == 0) return -1;
        p->begin = r.B(first);
        // Without END the closing bound comes from the first row of the next group: if that row
        // begins at 130, this period ends at 129.
        p->end = r.has_end ? r.E(last) : before(r.B(last + 1));
        // A season belongs to one row, so a period of several rows gets none.
        if (r.m == 1 && r.has_season) p->season = r.S(first);
    } else if (first == e) {
        p->end = kOpenEnd;
        // No row starts this open period, so it begins one after the last row's END. Without END
        // there is no such value and the begin stays missing.
        if (first > r.n) {
            double b, en, s;
            if (!r.last_row(&b, &en, &s)) return -1;
            p->begin = is_missing(en) ? missing() : en + 1;
        } else {
            if (first == r.n) {
                double b, en, s;
                if (!r.last_row(&b, &en, &s)) return -1;
                p->begin = b;
                if (r.m == 1 && r.has_season) p->season = s;
            } else {
                p->begin = r.B(first);
            }
        }
    } else {
        // The period would start after the open one, and nothing follows the open period.
        return -1;
    }
    p->number = static_cast<double>(n);
    return 0;
}

// The row that holds x by bisection over ascending, non-overlapping rows: the same
// answer as the scan below gives for such rows.
int32_t bisect(TableRows& t, double x, int64_t* row_out, double* b, double* e, double* s) {
    const double* begin = t.begins();
    const int64_t n = t.n;
    // Without END the last row is the open one, so only the rows before it can be closed matches.
    const int64_t scanned = t.has_end ? n : n - 1;
    const double first_begin = begin[0];
    const double last_end = t.has_end ? t.ends()[n - 1] : begin[n - 1] - 1;
    if (x < first_begin) {
        *row_out = 0;
        *b = kOpenStart;
        *e = first_begin - 1;
        *s = missing();
        return 0;
    }
    if (x > last_end) {
        *row_out = scanned + 1;
        *b = last_end + 1;
        *e = kOpenEnd;
        *s = !t.has_end && t.has_season ? t.S(scanned + 1) : missing();
        return 0;
    }
    // the last scanned row whose BEGIN is at most x
    int64_t lo = 1, hi = scanned;
    // begin[lo - 1] <= x holds throughout, since x is not below the first BEGIN. The middle is
    // rounded up so that lo = mid makes progress: with lo = 1 and hi = 2, rounding down would pick
    // 1 again and loop forever.
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        if (begin[mid - 1] <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Without END lo is at most n - 1, so begin[lo] is still inside the array.
    const double end = t.has_end ? t.ends()[lo - 1] : begin[lo] - 1;
    // If a row ends at 109 and the next begins at 120, x = 115 belongs to no period.
    if (!(x <= end)) return -1;  // a gap between rows
    *row_out = lo;
    *b = begin[lo - 1];
    *e = end;
    *s = t.has_season ? t.S(lo) : missing();
    return 0;
}

// Finds the row that holds x first, then turns it into a period number. .F and .M go straight to
// periods 1 and 0, and .L is replaced by the last row's BEGIN and searched like any value. Other
// missing values are refused.
int32_t find_period(Rows& r, TableRows* t, double x, Period* p) {
    *p = Period{};
    if (is_missing(x)) {
        const char letter = missing_letter(x);
        if (letter == 'F') return get_period(r, 1.0, p);
        if (letter == 'M') return get_period(r, 0.0, p);
        if (letter != 'L') return -1;
        double b, e, s;
        if (r.n == 0 || !r.last_row(&b, &e, &s) || is_missing(b)) return -1;
        x = b;
    }
    if (r.h >= r.m || r.h < 0) return -1;

    int64_t row = -1;
    double b = missing(), e = missing(), s = missing();
    // Bisection needs the ascending flag and its minimum of rows. The scan has no such needs and
    // also serves direct reading; where rows overlap, the first match wins.
    if (t && t->ordered() && t->n >= (t->has_end ? 1 : 2)) {
        if (bisect(*t, x, &row, &b, &e, &s) != 0) return -1;
    } else {
        const int64_t scanned = r.has_end ? r.n : r.n - 1;
        bool have_first = false, have_last = false;
        // end lives outside the loop: without END, a missing next BEGIN leaves the earlier end in
        // force. With BEGIN values 100, 110, missing, 130, row 2 keeps the end 109 and so matches
        // nothing, and x = 115 is refused.
        double first_begin = missing(), last_end = missing(), end = missing();
        int64_t first_row = 0, last_row = 0;
        for (int64_t k = 1; k <= scanned; ++k) {
            double bk, ek, sk;
            if (!r.row(k, &bk, &ek, &sk)) return -1;
            if (r.has_end) {
                end = ek;
            } else {
                const double next = r.B(k + 1);
                if (!is_missing(next)) end = next - 1;
            }
            // Remembers the first row with a BEGIN and the last with an end. They decide below
            // whether an unmatched x lies before all rows, after them or in a gap.
            if (!have_first) {
                first_begin = bk;
                if (!is_missing(bk)) {
                    have_first = true;
                    first_row = k;
                }
            }
            if (!is_missing(end)) {
                have_last = true;
                last_end = end;
                last_row = k;
            }
            if (!is_missing(bk) && !is_missing(end) && bk <= x && x <= end) {
                row = k;
                b = bk;
                e = end;
                s = r.has_season ? sk : missing();
                break;
            }
        }
        // Here the scan covered no rows at all, because the only row is itself the open one.
        if (row < 0 && !r.has_end && r.n == 1 && !have_first) {
            // one row without END: the open period from its BEGIN on, period 0 before it
            double b1, e1, s1;
            if (!r.row(1, &b1, &e1, &s1) || is_missing(b1)) return -1;
            if (x >= b1) {
                row = 1;
                b = b1;
                e = kOpenEnd;
                s = r.has_season ? s1 : missing();
            } else {
                row = 0;
                b = kOpenStart;
                e = b1 - 1;
            }
        } else if (row < 0) {
            // The value lies in the open period. Without END the row after the last closed one
            // exists and can give a season; with END there is no such data to use.
            if (have_last && x > last_end) {
                row = last_row + 1;
                b = last_end + 1;
                e = kOpenEnd;
                s = !r.has_end && r.has_season ? r.S(row) : missing();
            } else if (have_first && x < first_begin) {
                // Leading rows without BEGIN still count: if row 3 is the first with one, x before
                // it gets row 2.
                row = first_row - 1;
                b = kOpenStart;
                e = first_begin - 1;
                s = row >= 1 && r.has_season ? r.S(row) : missing();
            } else {
                return -1;
            }
        }
    }
    // Each row is its own period, so the bounds already found are the answer.
    if (r.m == 1) {
        p->number = static_cast<double>(row);
        p->begin = b;
        p->end = e;
        p->season = s;
        return 0;
    }
    // With h = 1 and m = 3, rows 2 to 4 give 1/3 to 1, rounded up to 1, and row 5 gives 4/3,
    // rounded up to 2. Row 0 gives -1/3, which rounds to negative zero; it is replaced by plain
    // zero. The bounds are then read again for the whole group.
    const double number = std::ceil(static_cast<double>(row - r.h) / static_cast<double>(r.m));
    return get_period(r, number == 0 ? 0.0 : number, p);
}

double value_of(const Period& p, int which) { return which == 0 ? p.begin : which == 1 ? p.end : p.season; }

// Moves n periods from the one holding x and returns the part that which selects: 0 begin, 1 end,
// 2 season. Every failure, including a target before period 0 or past the open period, gives
// missing.
double advance(ZINTCUST* c, double x, double n, int which) {
    Source src(c);
    Rows* r = src.rows();
    if (!r || is_missing(n) || !std::isfinite(n)) return missing();
    Period p;
    double target;
    const char letter = missing_letter(x);
    if (!is_missing(x) || letter == 'L') {
        if (find_period(*r, src.table(), x, &p) != 0) return missing();
        if (n == 0) return value_of(p, which);
        target = p.number + n;
    } else if (letter == 'F') {
        // .F stands for period 1, so n = 0 must give 1 and n = 2 gives 3. .M stands for period 0,
        // so n is the target itself.
        target = n + 1;
    } else if (letter == 'M') {
        target = n;
    } else if (letter == 'I') {
        // .I starts from the open period: one after the last END, or the last row's BEGIN when
        // there is no END or END is itself .I. Only zero or backward moves make sense from there.
        double b, e, s;
        if (!r->last_row(&b, &e, &s)) return missing();
        double v = r->has_end ? e : kOpenEnd;
        if (missing_letter(v) == 'I') {
            v = b;
        } else if (is_missing(v)) {
            return missing();
        } else {
            v += 1;
        }
        if (find_period(*r, src.table(), v, &p) != 0) return missing();
        if (n == 0) return value_of(p, which);
        if (n > 0) return missing();
        target = p.number + n;
    } else {
        return missing();
    }
    if (get_period(*r, target, &p) != 0) return missing();
    return value_of(p, which);
}

}  // namespace

// The outputs are set to missing before anything can fail, so a caller never sees stale values.
int32_t zint_custom_get_period(ZINTCUST* c, double n, double* begin, double* end, double* season) {
    *begin = *end = *season = missing();
    Source src(c);
    if (!src.rows()) return -1;
    Period p;
    int32_t st = get_period(*src.rows(), n, &p);
    if (st == 0) {
        *begin = p.begin;
        *end = p.end;
        *season = p.season;
    }
    return st;
}

// The date argument is ignored; the answer is period 1 whatever it is.
int32_t zint_custom_first_period(ZINTCUST* c, double, double* begin, double* end, double* season) {
    return zint_custom_get_period(c, 1.0, begin, end, season);
}

int32_t zint_custom_get_period_zero(ZINTCUST* c, double, double* begin, double* end, double* season) {
    return zint_custom_get_period(c, 0.0, begin, end, season);
}

int32_t zint_custom_find_period(ZINTCUST* c, double x, double* number, double* begin, double* end, double* season) {
    *number = *begin = *end = *season = missing();
    Source src(c);
    if (!src.rows()) return -1;
    Period p;
    int32_t st = find_period(*src.rows(), src.table(), x, &p);
    if (st == 0) {
        *number = p.number;
        *begin = p.begin;
        *end = p.end;
        *season = p.season;
    }
    return st;
}

double zint_custom_advance(ZINTCUST* c, double x, double n) { return advance(c, x, n, 0); }
double zint_custom_advance_end(ZINTCUST* c, double x, double n) { return advance(c, x, n, 1); }
double zint_custom_season_of(ZINTCUST* c, double x, double n) { return advance(c, x, n, 2); }

// Counts the period boundaries from a to b: values in periods 3 and 7 give 4, the reverse order
// gives -4, and two values in one period give 0.
double zint_custom_count(ZINTCUST* c, double a, double b) {
    Source src(c);
    Rows* r = src.rows();
    if (!r) return missing();
    Period pa, pb;
    if (find_period(*r, src.table(), a, &pa) != 0 || find_period(*r, src.table(), b, &pb) != 0) return missing();
    if (is_missing(pa.number) || is_missing(pb.number)) return missing();
    return static_cast<double>(static_cast<int64_t>(pb.number) - static_cast<int64_t>(pa.number));
}

double zint_custom_season_length(ZINTCUST* c, double) {
    Source src(c);
    Rows* r = src.rows();
    if (!r || !r->has_season) return missing();
    // seasons belong to single rows: from the table a multiplied or shifted interval
    // has none, while the data set read directly gives its largest SEASON whatever
    // the multiplier
    if (!src.direct() && (r->m > 1 || r->h >= r->m)) return missing();
    double best = missing();
    for (int64_t k = 1; k <= r->n; ++k) {
        const double s = r->S(k);
        if (!is_missing(s) && (is_missing(best) || s > best)) best = s;
    }
    return best;
}

namespace {

// Takes the first usable bound from the front and the last from the back, BEGIN before END at the
// front and END before BEGIN at the back. It works on single rows and ignores the multiplier and
// shift.
int32_t range_of(Rows& r, double* first, double* last) {
    *first = *last = missing();
    // The last row without END yields .I, which counts as missing, so the upper limit falls back
    // to that row's BEGIN.
    auto end_of = [&r](int64_t k) {
        if (r.has_end) return r.E(k);
        return k == r.n ? kOpenEnd : before(r.B(k + 1));
    };
    bool have = false;
    for (int64_t k = 1; k <= r.n && !have; ++k) {
        const double b = r.B(k);
        if (!is_missing(b)) {
            *first = b;
            have = true;
        } else {
            const double e = end_of(k);
            if (!is_missing(e)) {
                *first = e;
                have = true;
            }
        }
    }
    if (!have) return -1;
    for (int64_t k = r.n; k >= 1; --k) {
        const double e = end_of(k);
        if (!is_missing(e)) {
            *last = e;
            return 0;
        }
        const double b = r.B(k);
        if (!is_missing(b)) {
            *last = b;
            return 0;
        }
    }
    return -1;
}

}  // namespace

int32_t zint_custom_get_range(ZINTCUST* c, double, double* first, double* last, void* /*open_context*/) {
    *first = *last = missing();
    Source src(c);
    if (!src.rows()) return -1;
    return range_of(*src.rows(), first, last);
}

// Uses the format of the BEGIN variable if there is one, else picks DATE or DATETIME from the size
// of the values. The name is written without a terminator and can take 32 characters, so name must
// have that room.
int32_t zint_custom_default_format(ZINTCUST* c, char* name, int16_t* name_length, int16_t* width,
                                   int16_t* narrow_width) {
    *name_length = *width = *narrow_width = 0;
    Source src(c);
    if (!src.rows()) return -1;
    // BEGIN's format: kept with the table, or read from the open data set
    char format[32];
    int32_t format_length = 0, format_width = 0;
    if (src.table()) {
        const ZINTCTAB* tab = c->table;
        if (tab->format_name_length > 0 &&
            zint_session_from_utf16(tab->format_name, tab->format_name_length, format, 32, &format_length) == 0)
            format_width = tab->format_width;
    } else if (ZINTREAD* rd = src.read()) {
        void* info = nullptr;
        if (host_get_variable_info(rd->control.handle, rd->begin_variable, &info) < 0 || info == nullptr) return -1;
        const auto* v = static_cast<const ZTSVARDESC*>(info);
        if (v->format_name && v->format_name_length > 0) {
            format_length = v->format_name_length > 32 ? 32 : v->format_name_length;
            std::memcpy(format, v->format_name, static_cast<size_t>(format_length));
            // A width of zero or less means that none was given, and it is looked up below.
            format_width = v->format_width != 0 ? v->format_width : -1;
        }
    }
    if (format_length > 0) {
        std::memcpy(name, format, static_cast<size_t>(format_length));
        *name_length = static_cast<int16_t>(format_length);
        if (format_width > 0) {
            *width = *narrow_width = static_cast<int16_t>(format_width);
        } else {
            // The format's own widths are copied from the returned bytes. If the lookup fails,
            // both widths stay 0 and the name is still returned with success.
            uint8_t info[64] = {};
            int handle = 0;
            if (host_find_format(qm::host_record()->session->session_object, format, format_length, 70, info,
                                 &handle) >= 0) {
                std::memcpy(width, info + 2, 2);
                std::memcpy(narrow_width, info + 4, 2);
            }
        }
        return 0;
    }
    double first, last;
    if (range_of(*src.rows(), &first, &last) != 0 || is_missing(first)) return -1;
    auto datetime = [&]() {
        std::memcpy(name, "DATETIME", 8);
        *name_length = 8;
        *width = *narrow_width = 16;
        return 0;
    };
    // Dates count days and datetimes count seconds, and 86400 is the seconds in a day. A BEGIN of
    // 23000 is taken as a date and 1900000000 as a datetime. The last value is tested too, since a
    // datetime range may start near zero.
    if (std::fabs(first) >= 86400) return datetime();
    if (is_missing(last)) return -1;
    if (std::fabs(last) >= 86400) return datetime();
    std::memcpy(name, "DATE", 4);
    *name_length = 4;
    *width = 9;
    *narrow_width = 7;
    return 0;
}

int32_t zint_custom_count_open(const ZINTSPEC* interval, const double* values, int64_t count, int64_t* before,
                               int64_t* after, double* first_begin, double* open_begin) {
    *before = *after = 0;
    *first_begin = *open_begin = missing();
    if (interval == nullptr || interval->code != ZINT_CUSTOM || values == nullptr) return -1;
    // A local definition without a table: Source may load one into it, which is then this
    // function's to release.
    ZINTCUST c{*interval, nullptr};
    int32_t status = -1;
    {
        Source src(&c);
        if (Rows* r = src.rows()) {
            status = 0;
            for (int64_t i = 0; i < count; ++i) {
                // Missing values and values that fit no period are passed over and do not change
                // the status.
                if (is_missing(values[i])) continue;
                Period p;
                if (find_period(*r, src.table(), values[i], &p) != 0) continue;
                // Period 0 ends one before the first period, so its end plus one is the first
                // BEGIN. A period open on both sides is counted here, as before.
                if (missing_letter(p.begin) == 'M') {
                    ++*before;
                    if (is_missing(*first_begin) && !is_missing(p.end)) *first_begin = p.end + 1;
                } else if (missing_letter(p.end) == 'I') {
                    ++*after;
                    *open_begin = p.begin;
                }
            }
        }
    }
    // Released after the inner block, because the Source in it still points to the table.
    if (c.table) zint_custom_release_table(c.table);
    return status;
}

// The first pass replaces each value by its aligned form and stores its period number; the second
// turns the numbers into offsets from the base's period. Returns 0, or a code for the most
// important problem met.
int32_t zint_custom_index_time_ids(ZINTIDREQ* q, const char* alignment, int32_t stop_count, int32_t* indexes,
                                   int32_t* order_flags, int32_t* value_flags, double* aligned_first,
                                   double* aligned_last) {
    *order_flags = *value_flags = -1;
    if (q == nullptr) return -1;
    if (q->count < 1) return 32768;
    if (q->values == nullptr || q->interval == nullptr || q->interval->spec.code != ZINT_CUSTOM) return -1;
    Source src(q->interval);
    Rows* r = src.rows();
    // There is no early return for missing rows: each value then counts as a failure and its index
    // stays -1.
    for (int64_t i = 0; i < q->count; ++i) indexes[i] = -1;
    *order_flags = 0;
    *value_flags = 0;
    const char a = alignment ? alignment[0] : 'B';
    int64_t missing_values = 0, failures = 0, beyond64 = 0, beyond32 = 0, bad = 0;
    bool stopped = false, any = false;
    // Period numbers start at 0, so -1 cannot match or exceed the first one and set an order flag.
    double previous = -1, smallest = 0, largest = 0;
    // Marks the entries that hold a period number. The index alone cannot tell, since -1 is also a
    // valid offset from the base.
    std::vector<uint8_t> indexed(static_cast<size_t>(q->count), 0);
    // A stop count of 0 means no limit on bad values.
    auto check_stop = [&]() { return stop_count != 0 && bad >= stop_count; };
    auto limit = [&](double p, int32_t* out) {
        // The wider range is tested first, so a number beyond 64 bits is not also counted as
        // beyond 32 bits.
        if (std::fabs(p) > 9.223372036854776e18) {
            ++beyond64;
            ++bad;
            return false;
        }
        if (p < -2147483648.0 || p > 2147483647.0) {
            ++beyond32;
            ++bad;
            return false;
        }
        *out = static_cast<int32_t>(p);
        return true;
    };
    for (int64_t i = 0; i < q->count && !stopped; ++i) {
        // A reference, so the alignment below overwrites the caller's values.
        double& v = q->values[i];
        if (is_missing(v) && !zint::is_open_marker(v)) {
            *value_flags |= 10;
            ++missing_values;
            ++bad;
            stopped = check_stop();
            continue;
        }
        Period p;
        if (!r || find_period(*r, src.table(), v, &p) != 0 || is_missing(p.number)) {
            *value_flags |= 10;
            ++failures;
            ++bad;
            stopped = check_stop();
            continue;
        }
        const double P = p.number;
        if (!limit(P, &indexes[i])) {
            indexes[i] = -1;
            stopped = check_stop();
            continue;
        }
        indexed[static_cast<size_t>(i)] = 1;
        // Bit 1 marks a repeat of the previous period and bit 2 a step backward. Values without an
        // index are left out of the comparison.
        if (P == previous) *order_flags |= 1;
        if (previous > P) *order_flags |= 2;
        previous = P;
        if (!any || P < smallest) smallest = P;
        if (!any || P > largest) largest = P;
        any = true;
        // Bits 1 and 2 mean a begin of .M or plain missing, 4 and 8 an end of .I or plain missing.
        // A value without a period gets 2 + 8 = 10 above.
        int32_t w = 0;
        if (missing_letter(p.begin) == 'M')
            w |= 1;
        else if (is_missing(p.begin))
            w |= 2;
        if (missing_letter(p.end) == 'I')
            w |= 4;
        else if (is_missing(p.end))
            w |= 8;
        *value_flags |= w;
        switch (a) {
            case 'E':
                v = p.end;
                break;
            case 'M':
                // A midpoint needs two real bounds, so the open periods give missing.
                v = w == 0 ? (p.begin + p.end) * 0.5 : missing();
                break;
            case 'S':
                break;
            default:
                v = p.begin;
                break;
        }
    }
    bool last_failed = false;
    if (!stopped) {
        double base = q->base;
        if (is_missing(base) && !zint::is_open_marker(base)) base = q->values[0];
        Period p0;
        if (is_missing(base) && !zint::is_open_marker(base)) {
            ++missing_values;
        } else if (!r || find_period(*r, src.table(), base, &p0) != 0 || is_missing(p0.number)) {
            ++failures;
        } else {
            // With the base in period 5, values in periods 4, 5 and 7 get -1, 0 and 2. The range
            // is tested again on the difference.
            for (int64_t i = 0; i < q->count && !stopped; ++i) {
                if (!indexed[static_cast<size_t>(i)]) continue;
                if (!limit(static_cast<double>(indexes[i]) - p0.number, &indexes[i])) {
                    indexes[i] = -1;
                    stopped = check_stop();
                }
            }
        }
        // The two aligned outputs are written only if neither pass stopped early.
        if (!stopped) {
            auto aligned = [&](double number, bool* failed) {
                Period p;
                if (!r || get_period(*r, number, &p) != 0) {
                    *failed = true;
                    return missing();
                }
                if (a == 'E') return p.end;
                if (a == 'M') return is_missing(p.begin) || is_missing(p.end) ? missing() : (p.begin + p.end) * 0.5;
                return p.begin;
            };
            // A failure to read the smallest period is dropped, while one for the largest makes
            // the whole call return -1.
            bool ignored = false;
            *aligned_first = any ? aligned(smallest, &ignored) : missing();
            *aligned_last = any ? aligned(largest, &last_failed) : missing();
        }
    }
    // The order ranks the problems: values without a period hide missing ones, and those hide
    // numbers out of range.
    if (last_failed) return -1;
    if (failures) return -1;
    if (missing_values) return 128;
    if (beyond64) return -3;
    if (beyond32) return -4;
    if (bad) return -1;
    return 0;
}
