// ACCUMULATE= and SETMISSING= kernels.
#include "series/accumulate.h"
#include "series_test_util.h"
#include "support/test_host.h"

using namespace series_test;

namespace {

// Calls the accumulate_periods and replace_missing kernels on small vectors and compares each
// output cell with values worked by hand or read from a fixture file. For accumulation, run
// prepares a marked output vector, makes the call and checks the return code, and cells then
// judges the result. Replacement is called directly, once into a separate buffer and once in
// place. The allocation tests steer the memory counters of the host held in th, so each one must
// switch the failure off again before later calls can succeed.
class Accumulate : public ::testing::Test {
protected:
    vmtest::TestHost th;

    // Gives back the output cells of one call. Without a result pointer any non-zero return fails
    // the test here; a caller that expects a failure passes the pointer and judges the code
    // itself.
    std::vector<double> run(const std::vector<int32_t>& periods, const std::vector<double>& values, int nperiods,
                            uint32_t code, int32_t* result = nullptr) {
        // The filler matches no expected cell, so a period the kernel leaves unwritten shows up as
        // a mismatch.
        std::vector<double> out(nperiods, -12345.0);
        int32_t r = accumulate_periods(periods.data(), static_cast<int32_t>(values.size()), values.data(), 0, nperiods,
                                       code, out.data());
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, 0) << "code " << code;
        return out;
    }
};

::testing::AssertionResult cells(const std::vector<double>& got, const std::vector<double>& want, double rel = 0) {
    // Comparing the sizes first keeps got[i] and want[i] within both vectors in the loop below.
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "size";
    for (size_t i = 0; i < got.size(); ++i) {
        // An expected .D must match bit for bit, so that an ordinary missing value cannot stand in
        // for it. Other expected cells go through close with the relative tolerance.
        if (bits(want[i]) == bits(special('D'))) {
            if (bits(got[i]) != bits(want[i])) return ::testing::AssertionFailure() << "cell " << i << ": expected .D";
            continue;
        }
        auto c = close(got[i], want[i], rel);
        if (!c) return c << " at cell " << i;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(Accumulate, CodesOnSmallPeriods) {
    const double m = M(), d = special('D');
    // Two observations fall in period 0, one in period 1, none in period 2 and one in period 3.
    // The values 1, 2, 5, 4 therefore total 1 + 2 = 3, then 5, missing and 4, while NONE cannot
    // choose between 1 and 2 and leaves .D in period 0.
    const std::vector<int32_t> p4 = {0, 0, 1, 3};
    // The eight values 2 to 9 have mean 5 and squared deviations 9, 1, 1, 1, 0, 0, 4 and 16, so
    // CSS is 32 and STDDEV is sqrt(32 / 7) = 2.138, with n - 1 as the divisor. On the large mean
    // the deviations are -1, 0 and 1, which gives CSS 2 and STDDEV sqrt(2 / 2) = 1.
    struct Row {
        const char* what;
        std::vector<int32_t> periods;
        std::vector<double> values;
        int nperiods;
        uint32_t code;
        std::vector<double> want;
    } rows[] = {
        // s3 cases 1-3
        {"TOTAL", p4, {1, 2, 5, 4}, 4, ACCUMULATE_TOTAL, {3, 5, m, 4}},
        {"AVERAGE", p4, {1, 2, 5, 4}, 4, ACCUMULATE_AVERAGE, {1.5, 5, m, 4}},
        {"NONE", p4, {1, 2, 5, 4}, 4, ACCUMULATE_NONE, {d, 5, m, 4}},
        {"FIRST", p4, {1, 2, 5, 4}, 4, ACCUMULATE_FIRST, {1, 5, m, 4}},
        {"LAST", p4, {1, 2, 5, 4}, 4, ACCUMULATE_LAST, {2, 5, m, 4}},
        {"NOBS", p4, {1, m, 5, 4}, 4, ACCUMULATE_NOBS, {2, 1, 0, 1}},
        {"N", p4, {1, m, 5, 4}, 4, ACCUMULATE_N, {1, 1, 0, 1}},
        {"NMISS", p4, {1, m, 5, 4}, 4, ACCUMULATE_NMISS, {1, 0, 0, 0}},
        // s3 case 4
        {"STDDEV", std::vector<int32_t>(8, 0), {2, 4, 4, 4, 5, 5, 7, 9}, 1, ACCUMULATE_STDDEV, {2.138089935299395}},
        {"CSS", std::vector<int32_t>(8, 0), {2, 4, 4, 4, 5, 5, 7, 9}, 1, ACCUMULATE_CSS, {32}},
        {"USS", std::vector<int32_t>(8, 0), {2, 4, 4, 4, 5, 5, 7, 9}, 1, ACCUMULATE_USS, {232}},
        // s3 case 5
        {"MEDIAN of four", {0, 0, 0, 0}, {3, 1, 4, 1}, 1, ACCUMULATE_MEDIAN, {2}},
        {"MEDIAN with a missing value", {0, 0, 0}, {5, m, 2}, 1, ACCUMULATE_MEDIAN, {3.5}},
        // s3 case 6
        {"STDDEV of one", {0}, {7}, 1, ACCUMULATE_STDDEV, {m}},
        {"CSS of one", {0}, {7}, 1, ACCUMULATE_CSS, {0}},
        {"USS of one", {0}, {7}, 1, ACCUMULATE_USS, {49}},
        // s3 case 9 as an accumulation: the sums cancel for a one-pass formula
        {"STDDEV on a large mean", {0, 0, 0}, {1e8 + 1, 1e8 + 2, 1e8 + 3}, 1, ACCUMULATE_STDDEV, {1}},
        {"CSS on a large mean", {0, 0, 0}, {1e8 + 1, 1e8 + 2, 1e8 + 3}, 1, ACCUMULATE_CSS, {2}},
        {"STDDEV of equal values is 0", {0, 0, 0}, {0.1, 0.1, 0.1}, 1, ACCUMULATE_STDDEV, {0}},
        {"MIN", {0, 1, 0, 1}, {3, -2, -1, 8}, 2, ACCUMULATE_MINIMUM, {-1, -2}},
        {"MAX", {0, 1, 0, 1}, {3, -2, -1, 8}, 2, ACCUMULATE_MAXIMUM, {3, 8}},
        // NONE: a third value leaves .D, missing values change nothing
        {"NONE three values", {0, 0, 0, 0, 1}, {1, m, 2, 3, m}, 2, ACCUMULATE_NONE, {d, m}},
        // observations outside the axis are ignored
        {"outside the axis", {-1, 0, 2, 5}, {100, 1, 2, 100}, 3, ACCUMULATE_TOTAL, {1, m, 2}},
        {"outside the axis, NOBS", {-1, 0, 2, 5}, {100, 1, 2, 100}, 3, ACCUMULATE_NOBS, {1, 0, 1}},
        {"outside the axis, MEDIAN", {-1, 0, 0, 7}, {100, 1, 2, 100}, 2, ACCUMULATE_MEDIAN, {1.5, m}},
    };
    for (const Row& r : rows) EXPECT_TRUE(cells(run(r.periods, r.values, r.nperiods, r.code), r.want, 1e-15)) << r.what;
}

// Runs every accepted code over the three kinds of period: one value, nothing, and nothing but
// missing values. Code 14 is the first one refused, as BadArgumentsAndMemory checks.
TEST_F(Accumulate, EmptyAndAllMissingPeriodsForEveryCode) {
    const double m = M();
    // period 0: one value 2.5; period 1: no observation; period 2: only missing values
    const std::vector<int32_t> periods = {0, 2, 2};
    const std::vector<double> values = {2.5, m, special('C')};
    for (uint32_t code = 0; code <= 13; ++code) {
        std::vector<double> out = run(periods, values, 3, code);
        double one;
        // A single value 2.5 comes back unchanged except where the code computes or counts: USS
        // squares it to 6.25, CSS has no deviation and gives 0, and STDDEV is missing because its
        // divisor n - 1 would be 0.
        switch (code) {
            case ACCUMULATE_USS:
                one = 6.25;
                break;
            case ACCUMULATE_CSS:
                one = 0;
                break;
            case ACCUMULATE_STDDEV:
                one = m;
                break;
            case ACCUMULATE_NOBS:
            case ACCUMULATE_N:
                one = 1;
                break;
            case ACCUMULATE_NMISS:
                one = 0;
                break;
            default:
                one = 2.5;
        }
        EXPECT_TRUE(close(out[0], one, 0)) << "one value, code " << code;
        // The codes above 10 are the counts, whose answer for no data is a number; the others have
        // no value to report and must give ordinary missing, even when the period held a special
        // missing such as .C.
        if (code <= 10) {
            EXPECT_TRUE(is_ordinary_missing(out[1])) << "empty period, code " << code;
            EXPECT_TRUE(is_ordinary_missing(out[2])) << "all-missing period, code " << code;
        } else {
            EXPECT_EQ(out[1], 0) << "empty period, code " << code;
            // Period 2 holds two missing observations: NOBS and NMISS both count 2, and N counts
            // 0.
            EXPECT_EQ(out[2], code == ACCUMULATE_N ? 0 : 2) << "all-missing period, code " << code;
        }
    }
}

// Each row makes one term or running sum pass its limit. The call then returns -2 and leaves the
// cells as they stood, so partial holds raw running sums, not finished statistics.
TEST_F(Accumulate, OverflowStopsWithMinusTwo) {
    struct Row {
        const char* what;
        std::vector<int32_t> periods;
        std::vector<double> values;
        uint32_t code;
        // AVERAGE shows this best: 8e307 + 8e307 is stored as 1.6e308, the check on the third
        // value stops the call, and the sum is never divided by the count. In the CSS row the cell
        // likewise keeps the plain sum 9e153 + 9e153 = 1.8e154.
        std::vector<double> partial;  // cells as left by the failure
    } rows[] = {
        {"TOTAL term too large", {0, 1, 1}, {1, 2, 9e307}, ACCUMULATE_TOTAL, {1, 2}},
        {"AVERAGE sum too large", {0, 0, 0}, {8e307, 8e307, 1}, ACCUMULATE_AVERAGE, {1.6e308}},
        {"USS value too large to square", {0, 0}, {1, 2e154}, ACCUMULATE_USS, {1}},
        {"STDDEV first value too large", {0, 1}, {1, 2e154}, ACCUMULATE_STDDEV, {1, 2e154}},
        {"CSS square sum too large", {0, 0, 0}, {9e153, 9e153, 1}, ACCUMULATE_CSS, {1.8e154}},
    };
    for (const Row& r : rows) {
        int32_t result = 0;
        // Passing &result keeps run from demanding a return of 0.
        std::vector<double> out = run(r.periods, r.values, static_cast<int>(r.partial.size()), r.code, &result);
        EXPECT_EQ(result, -2) << r.what;
        EXPECT_TRUE(cells(out, r.partial, 1e-15)) << r.what;
    }
    // a magnitude equal to a limit passes
    std::vector<double> at_limit = run({0, 0}, {8.988465674311578e307, -8.988465674311578e307}, 1, ACCUMULATE_TOTAL);
    // Both terms are accepted and cancel to exactly 0, whereas the slightly larger 9e307 in the
    // first row above is refused.
    EXPECT_EQ(at_limit[0], 0.0);
}

TEST_F(Accumulate, BadArgumentsAndMemory) {
    std::vector<int32_t> periods = {0, 1};
    std::vector<double> values = {1, 2}, out = {-7, -7};
    // In turn these give a null period array, no observations, a negative fourth argument, no
    // periods and an unknown code. All return -99.
    EXPECT_EQ(accumulate_periods(nullptr, 2, values.data(), 0, 2, 1, out.data()), -99);
    EXPECT_EQ(accumulate_periods(periods.data(), 0, values.data(), 0, 2, 1, out.data()), -99);
    EXPECT_EQ(accumulate_periods(periods.data(), 2, values.data(), -1, 2, 1, out.data()), -99);
    EXPECT_EQ(accumulate_periods(periods.data(), 2, values.data(), 0, 0, 1, out.data()), -99);
    EXPECT_EQ(accumulate_periods(periods.data(), 2, values.data(), 0, 2, 14, out.data()), -99);
    // Arguments are checked before any output is written, so the filler survives.
    EXPECT_EQ(out[0], -7);

    auto& mem = th.host().memory();
    // Memory in use before the calls is the baseline: after each call, failed or not, the kernel
    // must be back at this figure.
    const int64_t held = mem.in_use;
    for (uint32_t code : {ACCUMULATE_AVERAGE, ACCUMULATE_MEDIAN, ACCUMULATE_STDDEV, ACCUMULATE_CSS}) {
        for (int64_t which = 0; which < 2; ++which) {  // the first or the second work array fails
            // Failure is set relative to the allocations made so far: which = 0 hits the next
            // request and which = 1 lets one succeed first. The second case proves that the array
            // already obtained is released.
            mem.fail_from = mem.allocations + which;
            mem.fail_count = 1;
            out = {-7, -7};
            EXPECT_EQ(accumulate_periods(periods.data(), 2, values.data(), 0, 2, code, out.data()), -1) << code;
            EXPECT_EQ(out[0], -7) << "written despite the shortfall, code " << code;
            EXPECT_EQ(mem.in_use, held) << "work memory kept, code " << code;
            // The failure is switched off before the break below, so leaving the loop early cannot
            // carry it into the next code.
            mem.fail_from = -1;
            if (code == ACCUMULATE_AVERAGE) break;  // one array only
        }
    }
    // every code gives its work memory back
    for (uint32_t code = 0; code <= 13; ++code) {
        out = {-7, -7};
        EXPECT_EQ(accumulate_periods(periods.data(), 2, values.data(), 0, 2, code, out.data()), 0);
        EXPECT_EQ(mem.in_use, held) << code;
    }
}

// In each block the header gives the data set's name and, in its third field, the number of
// periods. Each accum line starts with a code, followed by the expected cells.
TEST_F(Accumulate, AgreesWithNumpy) {
    for (const Block& b : read_blocks("stats.txt")) {
        const std::string name = b.header.at(0);
        const int np = std::stoi(b.header.at(2));
        std::vector<double> values = nums(b.one("values"));
        std::vector<int32_t> periods;
        for (const auto& t : b.one("periods")) periods.push_back(std::stoi(t));
        for (const auto& line : b.all("accum")) {
            const uint32_t code = static_cast<uint32_t>(std::stoi(line.at(0)));
            std::vector<double> want = nums(line, 1);
            // The tolerance follows the arithmetic. STDDEV and CSS work on differences from the
            // mean, which magnify rounding, so they get the widest bounds; MEDIAN, FIRST and LAST
            // pick values or average two of them and must agree almost exactly.
            double rel = 1e-13;
            if (code == ACCUMULATE_STDDEV || code == ACCUMULATE_CSS) rel = name == "flat" ? 1e-6 : 1e-11;
            if (code == ACCUMULATE_MEDIAN || code == ACCUMULATE_FIRST || code == ACCUMULATE_LAST) rel = 1e-15;
            EXPECT_TRUE(cells(run(periods, values, np, code), want, rel)) << name << " code " << code;
        }
    }
}

TEST_F(Accumulate, ReplaceMissing) {
    const double m = M();
    // The non-missing values are 2 and 4, so mean and median are both 3. PREVIOUS has nothing
    // before the first cell and NEXT nothing after the last, so those two cells stay missing.
    const std::vector<double> s7 = {m, 2, special('A'), 4, m};
    struct Row {
        const char* what;
        std::vector<double> series;
        uint32_t code;
        double given;
        int result;
        std::vector<double> want;
    } rows[] = {
        // s3 cases 7 and 8
        {"AVERAGE", s7, SETMISSING_AVERAGE, 0, 0, {3, 2, 3, 4, 3}},
        {"FIRST", s7, SETMISSING_FIRST, 0, 0, {2, 2, 2, 4, 2}},
        {"LAST", s7, SETMISSING_LAST, 0, 0, {4, 2, 4, 4, 4}},
        {"MINIMUM", s7, SETMISSING_MINIMUM, 0, 0, {2, 2, 2, 4, 2}},
        {"MAXIMUM", s7, SETMISSING_MAXIMUM, 0, 0, {4, 2, 4, 4, 4}},
        {"MEDIAN", s7, SETMISSING_MEDIAN, 0, 0, {3, 2, 3, 4, 3}},
        {"PREVIOUS", s7, SETMISSING_PREVIOUS, 0, 0, {m, 2, 2, 4, 4}},
        {"NEXT", s7, SETMISSING_NEXT, 0, 0, {2, 2, 4, 4, m}},
        {"given 0", s7, SETMISSING_GIVEN, 0, 0, {0, 2, 0, 4, 0}},
        {"code 8 means the given value", s7, 8, -1.5, 0, {-1.5, 2, -1.5, 4, -1.5}},
        {"code 0 means the given value", s7, 0, 9, 0, {9, 2, 9, 4, 9}},
        {"MEDIAN of an odd count", {5, m, 1, 9}, SETMISSING_MEDIAN, 0, 0, {5, 5, 1, 9}},
        // no non-missing value: 1, and .D becomes ordinary missing
        {"all missing, AVERAGE", {m, special('D')}, SETMISSING_AVERAGE, 0, 1, {m, m}},
        {"all missing, MEDIAN", {m, special('D')}, SETMISSING_MEDIAN, 0, 1, {m, m}},
        {"all missing, PREVIOUS", {special('D'), m}, SETMISSING_PREVIOUS, 0, 1, {m, m}},
        {"all missing, given", {special('D'), m}, SETMISSING_GIVEN, 7, 1, {7, 7}},
        {"nothing missing", {1, 2}, SETMISSING_NEXT, 0, 0, {1, 2}},
    };
    for (const Row& r : rows) {
        std::vector<double> dst(r.series.size(), -9);
        EXPECT_EQ(replace_missing(r.series.data(), static_cast<int>(r.series.size()), r.code, r.given, dst.data(),
                                  nullptr, nullptr),
                  r.result)
            << r.what;
        EXPECT_TRUE(cells(dst, r.want)) << r.what;
        // Source and destination are now the same buffer. The result must equal the
        // separate-buffer one, so replacing a cell must not disturb what later cells are computed
        // from.
        std::vector<double> in_place = r.series;
        replace_missing(in_place.data(), static_cast<int>(in_place.size()), r.code, r.given, in_place.data(), nullptr,
                        nullptr);
        EXPECT_TRUE(cells(in_place, r.want)) << r.what << " in place";
    }

    double value = 0;
    int32_t count = -1;
    std::vector<double> dst(5);
    replace_missing(s7.data(), 5, SETMISSING_MEDIAN, 0, dst.data(), &value, &count);
    // The last two arguments report the replacement value and the number of cells filled: 3 goes
    // into three cells. PREVIOUS has no single value to report and fills only two, because the
    // leading cell stays missing.
    EXPECT_EQ(value, 3);
    EXPECT_EQ(count, 3);
    replace_missing(s7.data(), 5, SETMISSING_PREVIOUS, 0, dst.data(), &value, &count);
    EXPECT_TRUE(is_ordinary_missing(value));
    EXPECT_EQ(count, 2);

    EXPECT_EQ(replace_missing(nullptr, 3, SETMISSING_AVERAGE, 0, dst.data(), nullptr, nullptr), -1);
    EXPECT_EQ(replace_missing(s7.data(), 0, SETMISSING_AVERAGE, 0, dst.data(), nullptr, nullptr), -1);

    auto& mem = th.host().memory();
    // The median needs a work array, so the very next allocation is made to fail. The shortage
    // returns -2 here, where accumulate_periods returns -1.
    mem.fail_from = mem.allocations;
    mem.fail_count = 1;
    dst.assign(5, -9);
    EXPECT_EQ(replace_missing(s7.data(), 5, SETMISSING_MEDIAN, 0, dst.data(), nullptr, nullptr), -2);
    EXPECT_EQ(dst[0], -9) << "written without its work array";
    mem.fail_from = -1;
}
