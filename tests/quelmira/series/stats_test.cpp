// Period, season, pooled and descriptive statistics: numpy fixtures and the
// documented edge cases.
#include "series/stats.h"
#include "series_test_util.h"

using namespace series_test;

namespace {

// This is 2^-53, half the gap between 1.0 and the next double. Multiplied by USS it gives the size
// below which a CSS is taken for rounding error.
constexpr double kNoise = 1.110223024625157e-16;

// One fixture row of expected statistics. n counts the non-missing values only. The row has no
// NOBS, so callers of expect_record count the observations themselves.
struct Expected {
    int n;
    double sum, mean, uss, css, var, std, median, min, max;
};

// Token 0 is the period or season number, which the caller reads itself. The braces fill Expected
// by position, so its field order and the column order must change together. at() throws on a
// short row, which fails the test instead of reading past the tokens.
Expected parse_stat(const std::vector<std::string>& t) {
    // key N SUM MEAN USS CSS VAR STD MEDIAN MIN MAX
    return Expected{std::stoi(t.at(1)), num(t.at(2)), num(t.at(3)), num(t.at(4)), num(t.at(5)),
                    num(t.at(6)),       num(t.at(7)), num(t.at(8)), num(t.at(9)), num(t.at(10))};
}

// Period and season records treat a CSS below USS * 2^-53 as rounding noise.
Expected with_noise_rule(Expected e) {
    // The n > 1 guard keeps the missing VAR and STD of a single value. For {-2.5}, CSS is 0 and
    // USS is 6.25, so the comparison alone would hold and turn both into 0.
    if (e.n > 1 && e.css < e.uss * kNoise) e.css = e.var = e.std = 0.0;
    return e;
}

// Compares one record with its fixture row, naming the case and the statistic on failure. css_rel
// is separate because CSS, VAR and STDDEV rest on small differences between values and lose more
// digits than the sums. The extremes are copies of input values, so they get no tolerance.
void expect_record(const ZTSPERSTAT& r, const Expected& e, int nobs, double css_rel, const std::string& what) {
    EXPECT_EQ(r.nobs, nobs) << what;
    EXPECT_EQ(r.n, e.n) << what;
    EXPECT_EQ(r.nmiss, nobs - e.n) << what;
    EXPECT_TRUE(close(r.sum, e.sum, 1e-13)) << what << " SUM";
    EXPECT_TRUE(close(r.mean, e.mean, 1e-13)) << what << " MEAN";
    EXPECT_TRUE(close(r.uss, e.uss, 1e-13)) << what << " USS";
    EXPECT_TRUE(close(r.css, e.css, css_rel)) << what << " CSS";
    EXPECT_TRUE(close(r.var, e.var, css_rel)) << what << " VAR";
    EXPECT_TRUE(close(r.stddev, e.std, css_rel)) << what << " STDDEV";
    EXPECT_TRUE(close(r.median, e.median, 1e-15)) << what << " MEDIAN";
    EXPECT_TRUE(close(r.minimum, e.min, 0.0)) << what << " MIN";
    EXPECT_TRUE(close(r.maximum, e.max, 0.0)) << what << " MAX";
    // A record without values has no extremes to subtract, so RANGE is checked only when n is
    // positive.
    if (e.n > 0) {
        EXPECT_TRUE(close(r.range, e.max - e.min, 1e-15)) << what << " RANGE";
    }
}

// Puts all values into period 0 of a one-period axis and returns the record. The routine's return
// value is dropped here, so a test that needs it must call compute_period_stats itself.
ZTSPERSTAT one_period(std::vector<double> values) {
    std::vector<int32_t> periods(values.size(), 0);
    // The work array holds two doubles per observation, as in the other period and season calls
    // here. Keep that ratio when adding a case.
    std::vector<double> work(2 * values.size());
    ZTSPERSTAT rec{};
    compute_period_stats(values.data(), periods.data(), static_cast<int32_t>(values.size()), 0, 1, 0, work.data(),
                         &rec);
    return rec;
}

}  // namespace

TEST(PeriodStats, AgreeWithNumpy) {
    for (const Block& b : read_blocks("stats.txt")) {
        // The header holds the name, the number of observations, the number of periods, the number
        // of seasons and the unsorted flag, in that order. The season count at index 3 is used
        // only by the season test.
        const std::string name = b.header.at(0);
        const int nobs = std::stoi(b.header.at(1)), np = std::stoi(b.header.at(2));
        const int unsorted = std::stoi(b.header.at(4));
        std::vector<double> values = nums(b.one("values"));
        std::vector<int32_t> periods;
        for (const auto& t : b.one("periods")) periods.push_back(std::stoi(t));
        // nobs is passed as the length of values, so a mismatch has to stop the test before the
        // routine reads past the array.
        ASSERT_EQ(static_cast<int>(values.size()), nobs);
        // The flat case has a CSS that is tiny beside its USS, so few of its digits survive
        // rounding and it gets a much wider relative tolerance.
        const double css_rel = name == "flat" ? 1e-6 : 1e-11;

        std::vector<double> work(2 * nobs);
        std::vector<ZTSPERSTAT> recs(np);
        int empty = 0;
        // Recounts NOBS per period from the raw period numbers. Observations numbered outside 0 to
        // np - 1 belong to no record and are left out.
        std::vector<int> nobs_of(np, 0);
        for (int p : periods)
            if (p >= 0 && p < np) ++nobs_of[p];
        auto lines = b.all("period");
        for (const auto& l : lines)
            if (std::stoi(l.at(1)) == 0) ++empty;
        // The result is the number of periods without complete statistics, compared here with the
        // rows whose N is 0. An abandoned sum would count too, so this equality needs fixtures in
        // which no period overflows.
        EXPECT_EQ(compute_period_stats(values.data(), periods.data(), nobs, 0, np, unsorted, work.data(), recs.data()),
                  empty)
            << name;
        for (const auto& l : lines) {
            int p = std::stoi(l.at(0));
            expect_record(recs[p], with_noise_rule(parse_stat(l)), nobs_of[p], css_rel,
                          name + " period " + std::to_string(p));
        }
        // The last flag is 1 in this second call although the periods are in order, which forces
        // the full scan. Unsorted blocks are skipped because they have already taken that path.
        if (!unsorted) {  // the one-cursor path and the full scan agree
            std::vector<ZTSPERSTAT> again(np);
            compute_period_stats(values.data(), periods.data(), nobs, 0, np, 1, work.data(), again.data());
            // Comparing bytes rather than fields holds both paths to identical rounding and to the
            // same bit pattern for missing values.
            for (int p = 0; p < np; ++p) EXPECT_EQ(std::memcmp(&again[p], &recs[p], sizeof(ZTSPERSTAT)), 0) << name;
        }

        // Pooling the period records gives the statistics of all observations.
        std::vector<double> inside;
        for (int j = 0; j < nobs; ++j)
            if (periods[j] >= 0 && periods[j] < np) inside.push_back(values[j]);
        std::vector<double> med_work(inside.size());
        double median = 0;
        // A pooled median cannot be derived from the medians of the records, so it is computed
        // from the observations and handed to summarize_stat_records. Only values inside the axis
        // take part, to match what the records hold.
        compute_median(static_cast<int>(inside.size()), inside.data(), med_work.data(), &median);
        ZTSPERSTAT pooled{};
        EXPECT_EQ(summarize_stat_records(recs.data(), np, median, &pooled), 0) << name;
        auto pl = b.one("pooled");  // N SUM MEAN CSS VAR STD MEDIAN
        EXPECT_EQ(pooled.n, std::stoi(pl.at(0))) << name;
        EXPECT_EQ(pooled.nobs, static_cast<int>(inside.size())) << name;
        EXPECT_TRUE(close(pooled.sum, num(pl.at(1)), 1e-13)) << name << " pooled SUM";
        EXPECT_TRUE(close(pooled.mean, num(pl.at(2)), 1e-13)) << name << " pooled MEAN";
        EXPECT_TRUE(close(pooled.median, num(pl.at(6)), 1e-15)) << name << " pooled MEDIAN";
        if (name == "flat") {  // below the noise bound, like its period records
            EXPECT_EQ(pooled.css, 0.0);
            EXPECT_EQ(pooled.stddev, 0.0);
        } else {
            // The between-period part carries the rounding of each record's mean
            // (about 1e-16 * |mean| / |mean_i - mean|); a one-pass USS - MEAN*SUM
            // is off by 1e-3 on the offset case.
            EXPECT_TRUE(close(pooled.css, num(pl.at(3)), 1e-9)) << name << " pooled CSS";
            EXPECT_TRUE(close(pooled.var, num(pl.at(4)), 1e-9)) << name << " pooled VAR";
            EXPECT_TRUE(close(pooled.stddev, num(pl.at(5)), 1e-9)) << name << " pooled STDDEV";
        }
    }
}

TEST(SeasonStats, AgreeWithNumpy) {
    for (const Block& b : read_blocks("stats.txt")) {
        const std::string name = b.header.at(0);
        const int nobs = std::stoi(b.header.at(1)), np = std::stoi(b.header.at(2)), ns = std::stoi(b.header.at(3));
        std::vector<double> values = nums(b.one("values"));
        std::vector<int32_t> periods;
        for (const auto& t : b.one("periods")) periods.push_back(std::stoi(t));
        std::vector<int32_t> season(np);
        // Seasons repeat along the axis: with two seasons, periods 0, 2 and 4 fall into season 0
        // and periods 1 and 3 into season 1.
        for (int p = 0; p < np; ++p) season[p] = p % ns;
        std::vector<double> work(2 * nobs);
        std::vector<ZTSPERSTAT> recs(ns);
        auto lines = b.all("season");
        int empty = 0;
        for (const auto& l : lines)
            if (std::stoi(l.at(1)) == 0) ++empty;
        // np is passed twice: first as the number of periods on the axis, then as the length of
        // the season index. The two are separate arguments because an index shorter than the axis
        // is refused.
        EXPECT_EQ(compute_season_stats(values.data(), periods.data(), nobs, 0, np, ns, season.data(), np, work.data(),
                                       recs.data()),
                  empty)
            << name;
        for (const auto& l : lines) {
            int s = std::stoi(l.at(0));
            // Expected NOBS of season s, counted with the same mapping as the season index. The
            // range test comes first so that periods off the axis are not folded into a season by
            // the remainder.
            int k = 0;
            for (int p : periods)
                if (p >= 0 && p < np && p % ns == s) ++k;
            expect_record(recs[s], with_noise_rule(parse_stat(l)), k, name == "flat" ? 1e-6 : 1e-11,
                          name + " season " + std::to_string(s));
        }
    }
}

TEST(PeriodStats, EdgeCases) {
    const double m = M();
    {  // s3 case 10
        // The missing value counts in NOBS and NMISS only. The others give SUM 15, MEAN 5, USS 4 +
        // 16 + 81 = 101, CSS 9 + 1 + 16 = 26 and VAR 26 / 2 = 13.
        ZTSPERSTAT r = one_period({2, m, 4, 9});
        EXPECT_EQ(r.nobs, 4);
        EXPECT_EQ(r.n, 3);
        EXPECT_EQ(r.nmiss, 1);
        EXPECT_EQ(r.minimum, 2);
        EXPECT_EQ(r.maximum, 9);
        EXPECT_EQ(r.range, 7);
        EXPECT_EQ(r.sum, 15);
        EXPECT_EQ(r.mean, 5);
        EXPECT_EQ(r.uss, 101);
        EXPECT_EQ(r.css, 26);
        EXPECT_EQ(r.var, 13);
        EXPECT_NEAR(r.stddev, 3.605551275463989, 1e-15);
        EXPECT_EQ(r.median, 4);
    }
    // For the even count, USS is 1 + 4 + 9 + 16 = 30, CSS is 30 - 100 / 4 = 5, VAR is 5 / 3 and
    // the median is (2 + 3) / 2. A single value has CSS 0 but missing VAR and STDDEV, since the
    // divisor n - 1 is 0.
    struct Row {
        const char* what;
        std::vector<double> values;
        int n;
        double sum, uss, css, var, std, median;
    } rows[] = {
        {"all missing", {m, special('A'), m}, 0, m, m, m, m, m, m},
        {"one value", {-2.5}, 1, -2.5, 6.25, 0, m, m, -2.5},
        {"one value among missing", {m, 3, m}, 1, 3, 9, 0, m, m, 3},
        {"all zero", {0, 0, 0, 0}, 4, 0, 0, 0, 0, 0, 0},
        {"even count", {4, 1, 3, 2}, 4, 10, 30, 5, 5.0 / 3, std::sqrt(5.0 / 3), 2.5},
        // deviations below USS * 2^-53 are noise: 1e8 + {1, 2, 3} has D = 2 < 3.33
        {"nearly constant", {1e8 + 1, 1e8 + 2, 1e8 + 3}, 3, 3e8 + 6, 3e16 + 1.2e9 + 14, 0, 0, 0, 1e8 + 2},
        {"equal values", {0.1, 0.1, 0.1}, 3, 0.30000000000000004, 0.030000000000000006, 0, 0, 0, 0.1},
    };
    for (const Row& r : rows) {
        ZTSPERSTAT rec = one_period(r.values);
        EXPECT_EQ(rec.nobs, static_cast<int>(r.values.size())) << r.what;
        EXPECT_EQ(rec.n, r.n) << r.what;
        EXPECT_TRUE(close(rec.sum, r.sum, 1e-15)) << r.what;
        EXPECT_TRUE(close(rec.uss, r.uss, 1e-15)) << r.what;
        EXPECT_TRUE(close(rec.css, r.css, 1e-15)) << r.what;
        EXPECT_TRUE(close(rec.var, r.var, 1e-15)) << r.what;
        EXPECT_TRUE(close(rec.stddev, r.std, 1e-15)) << r.what;
        EXPECT_TRUE(close(rec.median, r.median, 0)) << r.what;
        // RANGE of a single value is 0, not missing, unlike its VAR and STDDEV.
        if (r.n == 1) {
            EXPECT_EQ(rec.range, 0) << r.what;
        }
        if (r.n == 0) {
            EXPECT_TRUE(is_ordinary_missing(rec.minimum) && is_ordinary_missing(rec.mean)) << r.what;
        }
    }

    {  // empty periods and complete ones: the result counts the incomplete
        double values[] = {1, 2, m};
        // Periods 1 and 4 get no observation and period 3 only a missing one. Both kinds count as
        // incomplete, but they differ in the record: NOBS and NMISS are 0 for period 1 and 1 for
        // period 3.
        int32_t periods[] = {0, 2, 3};
        double work[6];
        ZTSPERSTAT recs[5];
        EXPECT_EQ(compute_period_stats(values, periods, 3, 0, 5, 0, work, recs), 3);  // periods 1, 3, 4
        EXPECT_EQ(recs[1].nobs, 0);
        EXPECT_EQ(recs[1].nmiss, 0);
        EXPECT_TRUE(is_ordinary_missing(recs[1].sum) && is_ordinary_missing(recs[1].median));
        EXPECT_EQ(recs[3].nobs, 1);
        EXPECT_EQ(recs[3].nmiss, 1);
        EXPECT_EQ(recs[0].n, 1);
    }
}

TEST(PeriodStats, OverflowAbandonsSums) {
    // 1e308 exceeds half the largest double, about 9e307. Each 6e307 is below that, but three add
    // up to 1.8e308, more than a double holds. 2e154 can be summed, yet its square is 4e308. 5e153
    // squares to 2.5e307, which fits, so it raises nlarge without setting a flag.
    struct Row {
        const char* what;
        std::vector<double> values;
        bool sum_overflow, square_overflow;
        int nlarge;
    } rows[] = {
        {"term above half the largest double", {1e308, 1.0}, true, true, 1},
        {"sum grows past the limit", {6e307, 6e307, 6e307}, true, true, 3},
        {"square too large", {2e154, 1.0}, false, true, 1},
        {"large values counted against the bound / NOBS", {5e153, 1e153, 1.0, 1.0}, false, false, 1},
    };
    for (const Row& r : rows) {
        ZTSPERSTAT rec = one_period(r.values);
        EXPECT_EQ(rec.sum_overflow, r.sum_overflow ? 1 : 0) << r.what;
        EXPECT_EQ(rec.square_overflow, r.square_overflow ? 1 : 0) << r.what;
        EXPECT_EQ(rec.nlarge, r.nlarge) << r.what;
        EXPECT_EQ(is_ordinary_missing(rec.sum), r.sum_overflow) << r.what;
        EXPECT_EQ(is_ordinary_missing(rec.uss), r.square_overflow) << r.what;
        // CSS needs both the sum and the squares, so losing either makes it missing. SUM and USS
        // each depend on their own flag alone.
        EXPECT_EQ(is_ordinary_missing(rec.css), r.sum_overflow || r.square_overflow) << r.what;
        EXPECT_FALSE(is_ordinary_missing(rec.median)) << r.what;  // extremes and median still stand
        EXPECT_FALSE(is_ordinary_missing(rec.maximum)) << r.what;
        // The call is repeated because one_period drops the result. A period whose sums were
        // abandoned counts as incomplete even though it has values and a median.
        std::vector<int32_t> periods(r.values.size(), 0);
        std::vector<double> work(2 * r.values.size());
        ZTSPERSTAT again{};
        EXPECT_EQ(compute_period_stats(r.values.data(), periods.data(), static_cast<int>(r.values.size()), 0, 1, 0,
                                       work.data(), &again),
                  (r.sum_overflow || r.square_overflow) ? 1 : 0)
            << r.what;
    }
}

TEST(PeriodStats, BadArguments) {
    double v[] = {1, 2}, work[4];
    int32_t p[] = {0, 0}, season[] = {0, 1};
    ZTSPERSTAT recs[2];
    // The marker 123 shows that a refused call leaves the output records untouched. It is checked
    // before the summarize calls, which receive recs as their output.
    recs[0].nobs = recs[1].nobs = 123;
    EXPECT_EQ(compute_period_stats(nullptr, p, 2, 0, 1, 0, work, recs), -99);
    EXPECT_EQ(compute_period_stats(v, p, 0, 0, 1, 0, work, recs), -99);
    EXPECT_EQ(compute_period_stats(v, p, 2, -1, 1, 0, work, recs), -99);
    EXPECT_EQ(compute_period_stats(v, p, 2, 0, 0, 0, work, recs), -99);
    EXPECT_EQ(compute_season_stats(v, p, 2, 0, 2, 0, season, 2, work, recs), -99);
    EXPECT_EQ(compute_season_stats(v, p, 2, 0, 2, 2, nullptr, 2, work, recs), -99);
    // a season index that does not cover every period of the axis is refused
    EXPECT_EQ(compute_season_stats(v, p, 2, 0, 2, 2, season, 1, work, recs), -99);
    EXPECT_EQ(recs[0].nobs, 123);
    EXPECT_EQ(recs[1].nobs, 123);
    EXPECT_EQ(summarize_stat_records(nullptr, 2, 0.0, recs), -99);
    // A negative record count is a bad argument and gives -99, whereas a count of 0 is accepted
    // and gives -1 for having no value.
    EXPECT_EQ(summarize_stat_records(recs, -1, 0.0, recs), -99);
    // Starting from 0 makes the write visible: compute_median sets its result to missing even when
    // it refuses the arguments.
    double med = 0;
    EXPECT_EQ(compute_median(0, v, nullptr, &med), -99);
    EXPECT_TRUE(is_ordinary_missing(med));
}

TEST(SeasonStats, SeasonIndexOutsideTheSeasonsIsIgnored) {
    double v[] = {1, 2, 3, 4, 5};
    int32_t p[] = {0, 1, 2, 3, 9};    // period 9 lies outside the 4-period axis
    int32_t season[] = {0, 1, 0, 7};  // 7 is no season of 2
    double work[10];
    ZTSPERSTAT recs[2];
    // Values 1 and 3 go to season 0 and value 2 to season 1. Value 4 is dropped for its season 7
    // and value 5 for its period 9, which must be rejected before the four-entry season index is
    // read. Dropped observations do not make a season incomplete, so the result is 0.
    EXPECT_EQ(compute_season_stats(v, p, 5, 0, 4, 2, season, 4, work, recs), 0);
    EXPECT_EQ(recs[0].n, 2);
    EXPECT_EQ(recs[0].sum, 4);
    EXPECT_EQ(recs[1].n, 1);
    EXPECT_EQ(recs[1].sum, 2);
}

TEST(PooledStats, CombinesRecordsStably) {
    const double m = M();
    // s3 case 11: {1, 2} and {3, 4}
    ZTSPERSTAT recs[3] = {one_period({1, 2}), one_period({3, 4}), one_period({m})};
    ZTSPERSTAT pooled{};
    // CSS is the part within records, 0.5 + 0.5, plus the part between them, 2 * (1.5 - 2.5)^2 + 2
    // * (3.5 - 2.5)^2 = 4, which makes 5. The third record has no value, so it adds to NOBS and
    // NMISS but its missing SUM does not spoil the pooled one.
    EXPECT_EQ(summarize_stat_records(recs, 3, 2.5, &pooled), 0);
    EXPECT_EQ(pooled.nobs, 5);
    EXPECT_EQ(pooled.n, 4);
    EXPECT_EQ(pooled.nmiss, 1);
    EXPECT_EQ(pooled.sum, 10);
    EXPECT_EQ(pooled.mean, 2.5);
    EXPECT_EQ(pooled.css, 5);
    EXPECT_NEAR(pooled.var, 5.0 / 3, 1e-15);
    EXPECT_NEAR(pooled.stddev, 1.2909944487358056, 1e-15);
    EXPECT_EQ(pooled.minimum, 1);
    EXPECT_EQ(pooled.maximum, 4);
    EXPECT_EQ(pooled.range, 3);
    EXPECT_EQ(pooled.median, 2.5);

    // Large mean: 1e9 + {0, 1e3} and 1e9 + {2e3, 3e3}. The one-pass USS - MEAN*SUM
    // loses about three digits here; the records' CSS and means do not.
    ZTSPERSTAT big[2] = {one_period({1e9, 1e9 + 1e3}), one_period({1e9 + 2e3, 1e9 + 3e3})};
    // Each record contributes 2 * 500^2 = 5e5 and the record means lie 1000 either side of the
    // pooled mean, adding 4e6, so CSS is 5e6.
    EXPECT_EQ(summarize_stat_records(big, 2, m, &pooled), 0);
    EXPECT_NEAR(pooled.css, 5e6, 1e-6);
    // pooled still held 2.5 from the call before, so this also shows that a missing median
    // overwrites the old one.
    EXPECT_TRUE(is_ordinary_missing(pooled.median));

    // A record whose SUM is missing makes the pooled SUM, MEAN, CSS, VAR, STDDEV missing.
    ZTSPERSTAT odd[2] = {one_period({1, 2}), one_period({1e308, 1})};
    // The result stays 0: an overflow already recorded in an input record is passed on as missing
    // values, not reported as an overflow of the pooling. N and the extremes are still combined.
    EXPECT_EQ(summarize_stat_records(odd, 2, m, &pooled), 0);
    EXPECT_TRUE(is_ordinary_missing(pooled.sum) && is_ordinary_missing(pooled.mean) &&
                is_ordinary_missing(pooled.css) && is_ordinary_missing(pooled.var) &&
                is_ordinary_missing(pooled.stddev));
    EXPECT_EQ(pooled.n, 4);
    EXPECT_EQ(pooled.maximum, 1e308);

    // One value in all: VAR and STDDEV missing, CSS 0.
    ZTSPERSTAT single[1] = {one_period({7})};
    EXPECT_EQ(summarize_stat_records(single, 1, 7, &pooled), 0);
    EXPECT_EQ(pooled.css, 0);
    EXPECT_TRUE(is_ordinary_missing(pooled.var) && is_ordinary_missing(pooled.stddev));

    // No non-missing value: -1 and every statistic missing.
    EXPECT_EQ(summarize_stat_records(&recs[2], 1, 3.0, &pooled), -1);
    // The caller's median of 3.0 is discarded when the records hold no value.
    EXPECT_TRUE(is_ordinary_missing(pooled.minimum) && is_ordinary_missing(pooled.median));
    EXPECT_EQ(summarize_stat_records(recs, 0, 3.0, &pooled), -1);
}

TEST(PooledStats, OverflowCodes) {
    ZTSPERSTAT a = one_period({5e307, 1}), pooled{};
    // the pooled sum passes the limit after two records: -1, SUM missing
    ZTSPERSTAT three[3] = {a, a, a};
    // Three sums of 5e307 make 1.5e308, which a double could still hold, so the limit lies below
    // the largest double.
    EXPECT_EQ(summarize_stat_records(three, 3, M(), &pooled), -1);
    EXPECT_TRUE(is_ordinary_missing(pooled.sum));
    // a pooled sum too large to square: -2, CSS missing
    ZTSPERSTAT b = one_period({9e153, 9e153});
    // USS is 2 * 8.1e307 = 1.62e308 and still fits, but the sum 1.8e154 squares to 3.24e308. SUM
    // and USS are therefore kept while CSS and VAR go missing.
    EXPECT_EQ(summarize_stat_records(&b, 1, M(), &pooled), -2);
    EXPECT_EQ(pooled.sum, 1.8e154);
    EXPECT_FALSE(is_ordinary_missing(pooled.uss));
    EXPECT_TRUE(is_ordinary_missing(pooled.css) && is_ordinary_missing(pooled.var));
}

TEST(Median, WithAndWithoutWork) {
    const double m = M();
    // Missing values are left out before the middle is taken: {5, m, 2} gives (2 + 5) / 2 = 3.5.
    // With nothing left the result is -1 and the median is missing.
    struct Row {
        std::vector<double> values;
        int result;
        double median;
    } rows[] = {
        {{3, 1, 4, 1}, 0, 2}, {{5, m, 2}, 0, 3.5}, {{m, special('B')}, -1, m}, {{8}, 0, 8}, {{1, 2, 3}, 0, 2},
    };
    for (const Row& r : rows) {
        std::vector<double> v = r.values, work(v.size());
        double med = 0;
        EXPECT_EQ(compute_median(static_cast<int>(v.size()), v.data(), work.data(), &med), r.result);
        EXPECT_TRUE(close(med, r.median, 0));
        EXPECT_EQ(std::memcmp(v.data(), r.values.data(), 8 * v.size()), 0) << "values changed despite work array";
    }
    // Without a work array only the median is checked, not the order of v afterwards. Callers that
    // need their values unchanged should pass a work array.
    double v[] = {9, 7, 8, 10};
    double med = 0;
    EXPECT_EQ(compute_median(4, v, nullptr, &med), 0);
    EXPECT_EQ(med, 8.5);
}

TEST(DescriptiveStats, AgreeWithNumpy) {
    for (const Block& b : read_blocks("desc.txt")) {
        const std::string name = b.header.at(0);
        std::vector<double> v = nums(b.one("values"));
        auto d = b.one("desc");  // N MEAN STD MIN MAX SUM MEDIAN
        ZTSDESCSTAT s{};
        // The return value here is N itself, unlike the period and season routines, which return
        // the number of incomplete records.
        EXPECT_EQ(compute_descriptive_stats(v.data(), static_cast<int>(v.size()), &s), std::stoi(d.at(0))) << name;
        EXPECT_EQ(s.nobs, static_cast<int>(v.size())) << name;
        EXPECT_TRUE(close(s.mean, num(d.at(1)), 1e-13)) << name << " MEAN";
        EXPECT_TRUE(close(s.stddev, num(d.at(2)), 1e-10)) << name << " STDDEV";
        EXPECT_TRUE(close(s.minimum, num(d.at(3)), 0)) << name;
        EXPECT_TRUE(close(s.maximum, num(d.at(4)), 0)) << name;
        EXPECT_TRUE(close(s.sum, num(d.at(5)), 1e-13)) << name;
        // The descriptive record is not compared for a median, so the last fixture column is
        // checked through compute_median on the same values.
        std::vector<double> work(v.size());
        double med = 0;
        compute_median(static_cast<int>(v.size()), v.data(), work.data(), &med);
        EXPECT_TRUE(close(med, num(d.at(6)), 1e-15)) << name << " MEDIAN";
    }
}

TEST(DescriptiveStats, EdgeCases) {
    const double m = M();
    // shortest and longest are run lengths of consecutive missing values, 0 when there are none.
    // Runs at either end count, and a special missing value counts like an ordinary one. In the
    // large-mean row STDDEV is 1, while the period statistics give 0 for the same values: the
    // noise rule does not apply here.
    struct Row {
        const char* what;
        std::vector<double> values;
        int n, shortest, longest;
        double mean, std, min, max, sum;
    } rows[] = {
        {"s3 case 12", {1, m, m, 2, m}, 2, 1, 2, 1.5, 0.7071067811865476, 1, 2, 3},
        // s3 case 9: the one-pass formula gave 0 here
        {"large mean", {1e8 + 1, 1e8 + 2, 1e8 + 3}, 3, 0, 0, 1e8 + 2, 1, 1e8 + 1, 1e8 + 3, 3e8 + 6},
        {"no missing", {4, 4, 4}, 3, 0, 0, 4, 0, 4, 4, 12},
        {"one value", {m, 5, special('Z')}, 1, 1, 1, 5, m, 5, 5, 5},
        {"all missing", {m, m, m, m, m, m, m}, 0, 7, 7, m, m, m, m, m},
        {"leading and trailing runs", {m, m, m, 1, 3, m}, 2, 1, 3, 2, 1.4142135623730951, 1, 3, 4},
    };
    for (const Row& r : rows) {
        ZTSDESCSTAT s{};
        EXPECT_EQ(compute_descriptive_stats(r.values.data(), static_cast<int>(r.values.size()), &s), r.n) << r.what;
        EXPECT_EQ(s.nobs, static_cast<int>(r.values.size())) << r.what;
        EXPECT_EQ(s.n, r.n) << r.what;
        EXPECT_EQ(s.nmiss, s.nobs - r.n) << r.what;
        EXPECT_EQ(s.shortest_missing_run, r.shortest) << r.what;
        EXPECT_EQ(s.longest_missing_run, r.longest) << r.what;
        EXPECT_TRUE(close(s.mean, r.mean, 1e-15)) << r.what;
        EXPECT_TRUE(close(s.stddev, r.std, 1e-15)) << r.what;
        EXPECT_TRUE(close(s.minimum, r.min, 0)) << r.what;
        EXPECT_TRUE(close(s.maximum, r.max, 0)) << r.what;
        EXPECT_TRUE(close(s.sum, r.sum, 0)) << r.what;
    }
    ZTSDESCSTAT s{};
    // An empty series is valid input here, even with a null pointer: the record is filled with
    // NOBS 0 and missing statistics. The period routine answers zero observations with -99
    // instead.
    EXPECT_EQ(compute_descriptive_stats(nullptr, 0, &s), 0);
    EXPECT_EQ(s.nobs, 0);
    EXPECT_TRUE(is_ordinary_missing(s.mean));
}
