// OUTSUM=, OUTFREQ=, OUTTREND= and OUTSEASON=: layouts defined from real
// statements, rows from prepared series records.
#include <cmath>
#include <cstring>

#include "distributions/freq.h"
#include "numeric/values.h"
#include "out_support.h"
#include "outputs/data_sets.h"
#include "outputs/outputs.h"
#include "series/stats.h"

namespace {

using outtest::OutputTest;
using outtest::Written;

bool missing(double v) { return numeric::is_missing_value(v); }

// Stores the name as counted text: the length goes into its own field and the text is padded with
// blanks, with no terminating null. Names passed here may have at most 32 characters.
void set_name(ZTSPROC* s, const char* name) {
    s->cur.name.length = static_cast<int16_t>(std::strlen(name));
    // The blanks go in before the copy so that nothing of a previous, longer name remains. For "x"
    // the field holds one letter and 31 blanks, with length 1.
    std::memset(s->cur.name.text, ' ', 32);
    std::memcpy(s->cur.name.text, name, std::strlen(name));
}

// Builds one period's record from a few inputs. USS, CSS and STDDEV are not real statistics but
// distinct numbers derived from the sum, so a column filled from the wrong field would show. The
// call (3, 2, 0, 10, 4) gives NMISS 1, RANGE 10, MEAN 2, USS 104, CSS 14, STDDEV 1.04 and MEDIAN
// 5.
ZTSPERSTAT stat_record(int nobs, int n, double min, double max, double sum) {
    ZTSPERSTAT p{};
    p.nobs = nobs;
    p.n = n;
    p.nmiss = nobs - n;
    p.minimum = min;
    p.maximum = max;
    p.range = max - min;
    p.sum = sum;
    // With no values there is nothing to divide by, so the mean becomes the missing value.
    p.mean = n ? sum / n : numeric::ordinary_missing();
    p.uss = 100 + sum;
    p.css = 10 + sum;
    p.var = 7;
    p.stddev = 1 + sum / 100;
    p.median = (min + max) / 2;
    return p;
}

// Tests on this fixture turn statements into a run state with read(), let
// define_requested_data_sets lay out the data sets from that state, then look at the result
// through written(). The row tests also fill the state by hand and call a row writer between those
// last two steps.
class Statistics : public OutputTest {};

// Column lists of every layout, from the statements a user writes.
TEST_F(Statistics, LayoutsFromStatements) {
    // Both flags change the run state after the statements are read and before the data sets are
    // defined, so a case can pair statements with a state they would not produce themselves.
    struct Case {
        const char* statements;
        const char* member;
        bool clear_id;  // the run state without its ID variable
        const char* columns;
        bool one_season = false;  // the run state with seasonality 1 (the reader drops OUTSEASON= then)
    };
    // Statistic columns come in a fixed order whatever order the user names them in: "trend median
    // nobs" still gives NOBS before MEDIAN. VAR adds no column. Seasonality 1 removes _SEASON_
    // from OUTFREQ= and OUTTREND=, but OUTSEASON= keeps it, as the one_season case shows.
    const Case cases[] = {
        {"outsum=work.o; id date interval=month; var x;", "o", false,
         "_NAME_ _STATUS_ START END STARTOBS ENDOBS NOBS N NMISS MIN MAX MEAN STDDEV SUM"},
        {"outsum=work.o; var x;", "o", false, "_NAME_ _STATUS_ STARTOBS ENDOBS NOBS N NMISS MIN MAX MEAN STDDEV SUM"},
        {"outfreq=work.o; id date interval=month; var x;", "o", false, "_NAME_ _SEASON_ VALUES COUNTS"},
        {"seasonality=1 outfreq=work.o; id date interval=month; var x;", "o", false, "_NAME_ VALUES COUNTS"},
        {"outtrend=work.o; id date interval=month accumulate=total; var x;", "o", false,
         "_NAME_ date _SEASON_ N MIN MAX SUM MEAN STDDEV"},
        {"outtrend=work.o; id date interval=month accumulate=total; var x; trend _all_;", "o", false,
         "_NAME_ date _SEASON_ NOBS N NMISS MIN MAX RANGE SUM MEAN STDDEV USS CSS MEDIAN"},
        {"seasonality=1 outtrend=work.o; id date interval=month accumulate=total; var x; trend var;", "o", false,
         "_NAME_ date"},
        {"outtrend=work.o; id date interval=month accumulate=total; var x; trend median nobs;", "o", true,
         "_NAME_ _TIMEID_ _SEASON_ NOBS MEDIAN"},
        {"outtrend=work.o; id date interval=month accumulate=total; var x; trend / transpose=yes nperiods=3;", "o",
         false, "_NAME_ _STAT_ _LABEL_ PERIOD1 PERIOD2 PERIOD3"},
        {"outseason=work.o; id date interval=qtr; var x;", "o", false, "_NAME_ _SEASON_ N MIN MAX SUM MEAN STDDEV"},
        {"outseason=work.o; id date interval=qtr; var x;", "o", false, "_NAME_ _SEASON_ N MIN MAX SUM MEAN STDDEV",
         true},
        {"outseason=work.o; id date interval=qtr; var x; season uss css / transpose=yes;", "o", false,
         "_NAME_ _STAT_ _LABEL_ SEASON1 SEASON2 SEASON3 SEASON4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        ZTSPROC* s = read(c.statements);
        // With the ID flag cleared, the time column is called _TIMEID_ instead of taking the name
        // of the ID variable.
        if (c.clear_id) s->id.id_given = 0;
        if (c.one_season) s->id.season_length = 1;
        define_requested_data_sets(s);
        EXPECT_EQ(s->rc, 0);
        EXPECT_EQ(s->stop, 0);
        Written w = written(c.member);
        ASSERT_TRUE(w.found);
        EXPECT_EQ(w.names(), c.columns);
    }
}

// Columns are addressed by position, following the layouts of the test above. In OUTSUM= with an
// ID, 0 is _NAME_, 2 is START, 4 is STARTOBS and 13 is SUM.
TEST_F(Statistics, LabelsFormatsAndTypes) {
    ZTSPROC* s = read("outsum=work.o; id date interval=month; var x;");
    // The format name is counted text, so its length field sets the end of the string. Name and
    // width are copied out now because s is replaced by later reads, while the OUTTREND= check
    // further down compares with them again.
    std::string format(s->id.format_name.text, static_cast<size_t>(s->id.format_name.length));
    int width = s->id.format_width;
    define_requested_data_sets(s);
    Written w = written("o");
    EXPECT_EQ(w.label, "Summary statistics of WORK.T");
    // An assertion rather than an expectation, because the checks below index up to column 13.
    ASSERT_EQ(w.columns.size(), 14u);
    EXPECT_FALSE(w.columns[0].numeric);
    EXPECT_EQ(w.columns[0].length, 32);
    EXPECT_EQ(w.columns[0].label, "Variable name");
    EXPECT_EQ(w.columns[1].label, "Processing status");
    EXPECT_EQ(w.columns[2].format, format + std::to_string(width) + ".") << "START takes the ID format";
    EXPECT_EQ(w.columns[3].format, w.columns[2].format);
    EXPECT_EQ(w.columns[4].format, "") << "STARTOBS has no format";
    EXPECT_EQ(w.columns[13].label, "Sum");

    // Here all twelve statistics follow _NAME_, date and _SEASON_, so NOBS is column 3 and MEDIAN,
    // the last one, is column 14.
    s = read("outtrend=work.o; id date interval=month accumulate=total; var x; trend _all_;");
    define_requested_data_sets(s);
    w = written("o");
    EXPECT_EQ(w.label, "Trend statistics of WORK.T");
    EXPECT_EQ(w.columns[1].name, "date");
    EXPECT_EQ(w.columns[1].format, format + std::to_string(width) + ".");
    EXPECT_EQ(w.columns[2].label, "Season index");
    EXPECT_EQ(w.columns[3].label, "Number of observations");
    EXPECT_EQ(w.columns[14].label, "Median");

    // OUTSEASON= has no time column, so each statistic sits one place earlier than in OUTTREND=:
    // USS is column 11 here and column 12 there.
    s = read("outseason=work.o; id date interval=month; var x; season _all_;");
    define_requested_data_sets(s);
    w = written("o");
    EXPECT_EQ(w.label, "Season statistics of WORK.T");
    EXPECT_EQ(w.columns[1].label, "Season index");
    EXPECT_EQ(w.columns[11].label, "Uncorrected sum of squares");

    s = read("outfreq=work.o; id date interval=month; var x;");
    define_requested_data_sets(s);
    w = written("o");
    EXPECT_EQ(w.label, "Value frequencies of WORK.T");
    EXPECT_EQ(w.columns[2].label, "Value");
    EXPECT_EQ(w.columns[3].label, "Frequency");
}

// Period labels of the transposed OUTTREND=: plain without START=, dated with it.
TEST_F(Statistics, PeriodLabels) {
    ZTSPROC* s =
        read("outtrend=work.o; id date interval=month accumulate=total; var x; trend / transpose=yes nperiods=2;");
    define_requested_data_sets(s);
    Written w = written("o");
    // Three leading columns, _NAME_, _STAT_ and _LABEL_, plus one for each of the two periods.
    ASSERT_EQ(w.columns.size(), 5u);
    EXPECT_EQ(w.columns[3].label, "Period 1");
    EXPECT_EQ(w.columns[4].label, "Period 2");
    EXPECT_EQ(w.columns[1].label, "Statistic");
    EXPECT_EQ(w.columns[2].label, "Statistic label");
    EXPECT_EQ(w.columns[2].length, 64);

    // Dated: the period's start in the ID variable's own format (the input's dates
    // carry an ISO date format).
    s = read(
        "outtrend=work.o; id date interval=month accumulate=total start='01nov2019'd; var x; "
        "trend / transpose=yes nperiods=3;");
    // The labels checked below depend on three periods having been taken over from the statement,
    // so this is settled first.
    ASSERT_EQ(s->an.trend_nperiods, 3);
    define_requested_data_sets(s);
    w = written("o");
    ASSERT_EQ(w.columns.size(), 6u);
    // Each label is the START= date moved on by whole months. The third period crosses the turn of
    // the year, which shows that the year is carried along with the month.
    EXPECT_EQ(w.columns[3].label, "Period 1 starting 2019-11-01");
    EXPECT_EQ(w.columns[4].label, "Period 2 starting 2019-12-01");
    EXPECT_EQ(w.columns[5].label, "Period 3 starting 2020-01-01");
}

// OUTSUM= rows: a series with a span, a series that failed before its span was
// found (every span column missing, N 0, NMISS = periods) and an all-missing one.
TEST_F(Statistics, SummaryRows) {
    ZTSPROC* s = read("outsum=work.o; id date interval=month; var x y;");
    define_requested_data_sets(s);
    const double m = numeric::ordinary_missing();
    // first is a zero-based position and length is a count of periods, while the STARTOBS and
    // ENDOBS columns count from 1.
    struct Row {
        const char* name;
        double status;
        int32_t first, length;
        double first_time, last_time;
        int n;
        double mean;
    };
    // For x, first 2 and length 5 give STARTOBS 3 and ENDOBS 2 + 5 = 7. y and z have length 0, so
    // both columns must be missing, although a first of 0 would otherwise read as observation 1.
    // Those two differ only in their status.
    const Row rows[] = {
        {"x", 0, 2, 5, 21976, 22097, 5, 3.5},
        {"y", 3000, 0, 0, m, m, 0, m},
        {"z", 0, 0, 0, m, m, 0, m},
    };
    for (const Row& r : rows) {
        set_name(s, r.name);
        s->cur.status = r.status;
        s->cur.span_first = r.first;
        s->cur.span_length = r.length;
        s->cur.span_first_time = r.first_time;
        s->cur.span_last_time = r.last_time;
        s->cur.nobs = 12;
        // The same current-series record serves all three rows, so it is cleared before the next
        // set of statistics goes in.
        s->cur.desc = ZTSDESCSTAT{};
        s->cur.desc.n = r.n;
        s->cur.desc.nmiss = 12 - r.n;
        s->cur.desc.minimum = r.n ? 1 : m;
        s->cur.desc.maximum = r.n ? 6 : m;
        s->cur.desc.mean = r.mean;
        s->cur.desc.stddev = r.n ? 1.5 : m;
        s->cur.desc.sum = r.n ? 17.5 : m;
        write_outsum_row(s);
    }
    Written w = written("o");
    ASSERT_EQ(w.numbers.size(), 3u);
    EXPECT_EQ(w.text(0, "_NAME_"), "x");
    EXPECT_EQ(w.num(0, "STARTOBS"), 3);
    EXPECT_EQ(w.num(0, "ENDOBS"), 7);
    EXPECT_EQ(w.num(0, "START"), 21976);
    EXPECT_EQ(w.num(0, "END"), 22097);
    EXPECT_EQ(w.num(0, "NOBS"), 12);
    EXPECT_EQ(w.num(0, "N"), 5);
    EXPECT_EQ(w.num(0, "NMISS"), 7);
    EXPECT_EQ(w.num(0, "MEAN"), 3.5);
    EXPECT_EQ(w.num(0, "SUM"), 17.5);
    // The failed series and the all-missing one must look alike here: the counts are still
    // written, while everything that needs a value or a span is missing.
    for (size_t r = 1; r < 3; ++r) {
        SCOPED_TRACE(w.text(r, "_NAME_"));
        for (const char* c : {"START", "END", "STARTOBS", "ENDOBS", "MIN", "MAX", "MEAN", "STDDEV", "SUM"})
            EXPECT_TRUE(missing(w.num(r, c))) << c;
        EXPECT_EQ(w.num(r, "N"), 0);
        EXPECT_EQ(w.num(r, "NMISS"), 12);
        EXPECT_EQ(w.num(r, "NOBS"), 12);
    }
    EXPECT_EQ(w.num(1, "_STATUS_"), 3000);
}

// OUTFREQ= rows: overall values ascending, then per season; a season without values
// adds no row; no table writes nothing.
TEST_F(Statistics, FrequencyRows) {
    ZTSPROC* s = read("outfreq=work.o; id date interval=qtr; var x;");
    // The table below is created for four seasons, so the run state has to agree before rows are
    // written from it.
    ASSERT_EQ(s->id.season_length, 4);
    define_requested_data_sets(s);
    ZTSFREQ* t = nullptr;
    ASSERT_EQ(create_frequency_table(s->pool1, 8, 0, 4, &t), 0);
    // The value 2 occurs four times, all in season index 0; the value 1 three times, all in index
    // 1; and 7 once, in index 3.
    const double v[] = {2, 1, 2, 7, 1, 2, 1, 2};
    const int32_t season[] = {0, 1, 0, 3, 1, 0, 1, 0};  // season 3 (index 2) has no value
    ASSERT_EQ(count_value_frequencies_by_season(t, v, season, 8, 1), 0);
    set_name(s, "x");
    // The first call has no table and must add nothing. Any row from it would push the total above
    // the six expected.
    s->freq = nullptr;
    write_outfreq_rows(s);
    s->freq = t;
    write_outfreq_rows(s);
    Written w = written("o");
    struct Expected {
        double season, value, count;
    };
    const double m = numeric::ordinary_missing();
    // The three overall rows have a missing season. The per-season rows show the index plus one,
    // so index 3 becomes season 4, and nothing stands for season 3.
    const Expected expected[] = {{m, 1, 3}, {m, 2, 4}, {m, 7, 1}, {1, 2, 4}, {2, 1, 3}, {4, 7, 1}};
    ASSERT_EQ(w.numbers.size(), std::size(expected));
    for (size_t r = 0; r < std::size(expected); ++r) {
        SCOPED_TRACE(r);
        if (missing(expected[r].season))
            EXPECT_TRUE(missing(w.num(r, "_SEASON_")));
        else
            EXPECT_EQ(w.num(r, "_SEASON_"), expected[r].season);
        EXPECT_EQ(w.num(r, "VALUES"), expected[r].value);
        EXPECT_EQ(w.num(r, "COUNTS"), expected[r].count);
        EXPECT_EQ(w.text(r, "_NAME_"), "x");
    }
}

// Owns the arrays that the run state's group merely points to, so they stay alive while rows are
// written. A test reads statements, defines the data sets, calls group() for that state and only
// then calls a row writer.
class TrendRows : public OutputTest {
protected:
    // Fills the group with P periods of monthly times and statistics records whose
    // SUM is the period number.
    void group(ZTSPROC* s, int periods) {
        // Resizing may move the storage, which is why the group's pointers are set again at the
        // end of each call.
        times_.resize(static_cast<size_t>(periods));
        seasons_.resize(static_cast<size_t>(periods));
        // At least twelve records exist, one for each month of a year, even if fewer periods are
        // set. group(s, 3) leaves records with SUM 1 to 12.
        stats_.resize(static_cast<size_t>(std::max(periods, 12)));
        for (int i = 0; i < periods; ++i) {
            // Times are counted in intervals from 21915, which is 1 January 2020, so period i
            // starts i intervals after that day.
            times_[static_cast<size_t>(i)] = zintnx2(&s->id.interval, 21915, i);
            // Season indexes are zero-based, and the rows show them plus one. With four quarterly
            // periods they run from 0 to 3, which also fits a season length of 4.
            seasons_[static_cast<size_t>(i)] = i % 12;
        }
        // Every record has NOBS 3, N 2 and a median of (0 + 10) / 2 = 5. Only the sum and what is
        // derived from it tell the periods apart.
        for (size_t i = 0; i < stats_.size(); ++i) stats_[i] = stat_record(3, 2, 0, 10, static_cast<double>(i + 1));
        s->group.periods = periods;
        s->group.period_time = times_.data();
        s->group.season_index = seasons_.data();
        s->group.period_stats = stats_.data();
        s->group.season_length = s->id.season_length;
    }
    std::vector<double> times_;
    std::vector<int32_t> seasons_;
    std::vector<ZTSPERSTAT> stats_;
};

TEST_F(TrendRows, NormalLayoutOneRowPerPeriod) {
    // ALIGN=END is requested on purpose: a time column that followed it would hold period ends and
    // differ from times_.
    ZTSPROC* s =
        read("outtrend=work.o; id date interval=month accumulate=total align=end; var x; trend nobs sum median;");
    define_requested_data_sets(s);
    group(s, 3);
    set_name(s, "x");
    write_outtrend_rows(s);
    Written w = written("o");
    ASSERT_EQ(w.numbers.size(), 3u);
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(w.num(r, "date"), times_[r]) << "period start, not moved by ALIGN=";
        EXPECT_EQ(w.num(r, "_SEASON_"), static_cast<double>(r + 1));
        EXPECT_EQ(w.num(r, "NOBS"), 3);
        EXPECT_EQ(w.num(r, "SUM"), static_cast<double>(r + 1));
        EXPECT_EQ(w.num(r, "MEDIAN"), 5);
    }
}

TEST_F(TrendRows, WithoutIdTheTimeIndexCounts) {
    ZTSPROC* s = read("outtrend=work.o; id date interval=month accumulate=total; var x;");
    // Cleared before the definition, because both the name of the time column and what the row
    // writer puts in it depend on the ID being absent.
    s->id.id_given = 0;
    define_requested_data_sets(s);
    group(s, 4);
    write_outtrend_rows(s);
    Written w = written("o");
    ASSERT_EQ(w.numbers.size(), 4u);
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(w.num(r, "_TIMEID_"), static_cast<double>(r + 1));
}

// The NPERIODS= window of the transposed layout, as a table of NPERIODS= and the
// number of periods: the SUM row shows which period lands in which column.
TEST_F(TrendRows, NperiodsWindows) {
    struct Case {
        const char* nperiods;
        int periods;
        std::vector<double> sums;  // per PERIODj; 0 = missing
    };
    // A positive NPERIODS= keeps the first periods and pads a short series at the end. A negative
    // one keeps the last periods and pads at the front. So -3 over six periods shows 4, 5, 6, and
    // -5 over three shows two missing values, then 1, 2, 3.
    const Case cases[] = {
        {"-5", 3, {0, 0, 1, 2, 3}}, {"5", 3, {1, 2, 3, 0, 0}}, {"-3", 6, {4, 5, 6}},
        {"3", 6, {1, 2, 3}},        {"-2", 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("nperiods=") + c.nperiods + " periods " + std::to_string(c.periods));
        ZTSPROC* s = read(std::string("outtrend=work.o; id date interval=month accumulate=total; var x; "
                                      "trend sum / transpose=yes nperiods=") +
                          c.nperiods + ";");
        define_requested_data_sets(s);
        group(s, c.periods);
        set_name(s, "x");
        write_outtrend_rows(s);
        // A second series from the same group must get the same window in a row of its own, so
        // nothing may carry over from the first call.
        set_name(s, "y");
        write_outtrend_rows(s);
        Written w = written("o");
        ASSERT_EQ(w.numbers.size(), 2u);
        ASSERT_EQ(w.columns.size(), 3 + c.sums.size());
        for (size_t r = 0; r < 2; ++r) {
            EXPECT_EQ(w.text(r, "_STAT_"), "SUM");
            EXPECT_EQ(w.text(r, "_LABEL_"), "Sum");
            for (size_t j = 0; j < c.sums.size(); ++j) {
                // numbers has a slot for character columns too, so PERIOD1 is at index 3, after
                // _NAME_, _STAT_ and _LABEL_.
                double v = w.numbers[r][3 + j];
                // Zero can stand for missing in the table because the sums made by group() start
                // at 1.
                if (c.sums[j] == 0)
                    EXPECT_TRUE(missing(v)) << "PERIOD" << j + 1;
                else
                    EXPECT_EQ(v, c.sums[j]) << "PERIOD" << j + 1;
            }
        }
    }
}

TEST_F(TrendRows, TransposedAllItemsAndNoItems) {
    ZTSPROC* s = read(
        "outtrend=work.o; id date interval=month accumulate=total; var x; trend _all_ / transpose=yes nperiods=-3;");
    define_requested_data_sets(s);
    group(s, 7);
    write_outtrend_rows(s);
    Written w = written("o");
    // Rows follow the same fixed order as the columns of the normal layout.
    const char* order[] = {"NOBS", "N",    "NMISS",  "MIN", "MAX", "RANGE",
                           "SUM",  "MEAN", "STDDEV", "USS", "CSS", "MEDIAN"};
    ASSERT_EQ(w.numbers.size(), 12u);
    for (size_t r = 0; r < 12; ++r) EXPECT_EQ(w.text(r, "_STAT_"), order[r]);
    // Row 6 is SUM. The last three of seven periods are 5, 6 and 7, so PERIOD1 holds 5 and PERIOD3
    // holds 7.
    EXPECT_EQ(w.num(6, "PERIOD1"), 5);
    EXPECT_EQ(w.num(6, "PERIOD3"), 7);
    EXPECT_EQ(w.text(11, "_LABEL_"), "Median");

    // VAR has no column in the normal layout and no row here, yet the data set itself is still
    // created.
    s = read("outtrend=work.o; id date interval=month accumulate=total; var x; trend var / transpose=yes nperiods=2;");
    define_requested_data_sets(s);
    group(s, 2);
    write_outtrend_rows(s);
    w = written("o");
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.numbers.size(), 0u) << "VAR alone has no row";
}

// NPERIODS=0 (the statement reader never leaves it so, the run state may): no
// PERIOD column, one row per statistic all the same.
TEST_F(TrendRows, NoPeriodColumns) {
    ZTSPROC* s = read("outtrend=work.o; id date interval=month accumulate=total; var x; trend n sum / transpose=yes;");
    // Set after reading, since no statement leads to this state, and before the definition, which
    // derives the number of PERIOD columns from it.
    s->an.trend_nperiods = 0;
    define_requested_data_sets(s);
    group(s, 3);
    set_name(s, "x");
    write_outtrend_rows(s);
    Written w = written("o");
    EXPECT_EQ(w.names(), "_NAME_ _STAT_ _LABEL_");
    ASSERT_EQ(w.numbers.size(), 2u);
    EXPECT_EQ(w.text(1, "_STAT_"), "SUM");
}

TEST_F(TrendRows, SeasonRowsInBothLayouts) {
    ZTSPROC* s = read("outseason=work.o; id date interval=qtr; var x; season n sum;");
    define_requested_data_sets(s);
    // One record per quarter: the row of season k takes the k-th record, so its SUM equals the
    // season number.
    group(s, 4);
    write_outseason_rows(s);
    Written w = written("o");
    ASSERT_EQ(w.numbers.size(), 4u);
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(w.num(r, "_SEASON_"), static_cast<double>(r + 1));
        EXPECT_EQ(w.num(r, "SUM"), static_cast<double>(r + 1));
        EXPECT_EQ(w.num(r, "N"), 2);
    }

    // Transposed, the same records give one row per statistic, and the seasons move into columns
    // SEASON1 to SEASON4.
    s = read("outseason=work.o; id date interval=qtr; var x; season n sum / transpose=yes;");
    define_requested_data_sets(s);
    group(s, 4);
    write_outseason_rows(s);
    w = written("o");
    ASSERT_EQ(w.numbers.size(), 2u);
    EXPECT_EQ(w.text(0, "_STAT_"), "N");
    EXPECT_EQ(w.text(1, "_STAT_"), "SUM");
    EXPECT_EQ(w.text(1, "_LABEL_"), "Sum");
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(w.num(1, "SEASON" + std::to_string(j)), j);
    EXPECT_EQ(w.columns[3].label, "Season 1");
}

}  // namespace
