// Series transforms, their inverses, the LOGISTIC scale and rescaling.
#include <cmath>
#include <limits>

#include "series/transform.h"
#include "series_test_util.h"
#include "support/test_host.h"

using namespace series_test;

namespace {

class Transform : public ::testing::Test {
protected:
    vmtest::TestHost th;  // the exponential traces through the host
};

const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// A value outside the transform's domain becomes missing and turns the result into 1, but the rest
// of the series is still computed: LOG without a shift maps 1, 0, -2 to 0, missing, missing. A
// missing input stays missing without raising the result, as the row with shift 3 shows.
TEST_F(Transform, ForwardCases) {
    const double m = M();
    // Caps p / (1 - p) for LOGISTIC. With scale 0.5 the input 2 gives p = 1, whose denominator is
    // 0, and log(cap) is expected instead of infinity; the input 4 gives p = 2 and is missing.
    const double cap = 1.3407807929942596e154;
    struct Row {
        const char* what;
        int32_t code;
        // Its role depends on the code: the shift added before LOG and SQRT, the factor of
        // LOGISTIC, the lambda of BOXCOX. A missing shift counts as 0, and a missing lambda makes
        // BOXCOX copy.
        double c;
        std::vector<double> x;
        int result;
        // BOXCOX expects (x^lambda - 1) / lambda: lambda 2 on -2 gives (4 - 1) / 2 = 1.5. A
        // negative x works there because 2 is an integer; lambda 0.5 on -4 has no real power and
        // is missing.
        std::vector<double> want;
    } rows[] = {
        {"LOG", TRANSFORM_LOG, m, {1, 0, -2, m}, 1, {0, m, m, m}},
        {"LOG with shift 3", TRANSFORM_LOG, 3, {1, 0, -2, m}, 0, {std::log(4.0), std::log(3.0), 0, m}},
        {"LOG of non-finite values is missing, not a domain failure",
         TRANSFORM_LOG,
         0,
         {kInf, -kInf, special('Q')},
         0,
         {m, m, m}},
        {"SQRT", TRANSFORM_SQRT, m, {0, 4, -1e-300}, 1, {0, 2, m}},
        {"SQRT of -1 with shift 1", TRANSFORM_SQRT, 1, {-1}, 0, {0}},
        {"LOGISTIC scale 0.5", TRANSFORM_LOGISTIC, 0.5, {1, 2, 4}, 1, {0, std::log(cap), m}},
        // s3 case 17
        {"LOGISTIC on (0.5, 80)",
         TRANSFORM_LOGISTIC,
         0.00999999,
         {0.5, 80},
         0,
         {std::log(0.00499999500 / 0.995000005), std::log(0.7999992 / 0.2000008)}},
        {"LOGISTIC without a scale", TRANSFORM_LOGISTIC, kInf, {0.25}, 0, {std::log(0.25 / 0.75)}},
        {"BOXCOX lambda 1", TRANSFORM_BOXCOX, 1, {3, -2}, 0, {2, -3}},
        {"BOXCOX lambda 0 is the logarithm", TRANSFORM_BOXCOX, 0, {std::exp(1.0), 0}, 1, {1, m}},
        {"BOXCOX lambda below 1e-8", TRANSFORM_BOXCOX, 5e-9, {1}, 0, {0}},
        {"BOXCOX without lambda copies", TRANSFORM_BOXCOX, m, {-3, 8}, 0, {-3, 8}},
        // s3 case 16
        {"BOXCOX 0.5 on 4", TRANSFORM_BOXCOX, 0.5, {4}, 0, {2}},
        {"BOXCOX 2 on -2 (integer lambda)", TRANSFORM_BOXCOX, 2, {-2}, 0, {1.5}},
        {"BOXCOX 0.5 on -4", TRANSFORM_BOXCOX, 0.5, {-4}, 1, {m}},
        {"BOXCOX -1 on 0", TRANSFORM_BOXCOX, -1, {0}, 1, {m}},
        {"BOXCOX overflowing power", TRANSFORM_BOXCOX, 3, {1e200}, 1, {m}},
        {"no transform copies", TRANSFORM_NONE, 2, {1, m, -kInf}, 0, {1, m, -kInf}},
        {"unknown code copies", 9, 2, {5}, 0, {5}},
    };
    for (const Row& r : rows) {
        std::vector<double> out(r.x.size());
        EXPECT_EQ(transform_series(r.x.data(), static_cast<int>(r.x.size()), r.code, r.c, out.data()), r.result)
            << r.what;
        for (size_t i = 0; i < out.size(); ++i) {
            // Infinities need exact equality: the difference of two equal infinities is NaN, which
            // meets no tolerance.
            if (std::isinf(r.want[i]))
                EXPECT_EQ(out[i], r.want[i]) << r.what;
            else
                EXPECT_TRUE(close(out[i], r.want[i], 2e-15)) << r.what << " value " << i;
        }
    }
    // s3 case 17 to the digits given there
    double x[] = {0.5, 80}, y[2];
    transform_series(x, 2, TRANSFORM_LOGISTIC, 0.00999999, y);
    EXPECT_NEAR(y[0], -5.293306, 5e-7);
    EXPECT_NEAR(y[1], 1.386289, 5e-7);
    // LOGISTIC copies non-finite inputs bit for bit, special missing values included
    double odd[] = {special('K'), kInf, std::numeric_limits<double>::quiet_NaN()}, got[3];
    EXPECT_EQ(transform_series(odd, 3, TRANSFORM_LOGISTIC, 1, got), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(got[i]), bits(odd[i]));
    EXPECT_EQ(transform_series(odd, 0, TRANSFORM_LOG, 0, got), -1);
}

// LOGISTIC inverts to 1 / (1 + exp(-y)) / c: with scale 0.5, y = 0 gives 0.5 / 0.5 = 1, and 800
// and -800 settle at 2 and 0 with result 0. Under LOG, SQRT and BOXCOX an overflow is missing with
// result 1: SQRT on 2e154 would square to 4e308.
TEST_F(Transform, InverseCases) {
    const double m = M();
    struct Row {
        const char* what;
        int32_t code;
        double c;
        std::vector<double> y;
        int result;
        // BOXCOX expects (lambda * y + 1)^(1 / lambda): 0.5 on 2 gives 2^2 = 4, while 2 on -1 puts
        // the base -1 under the exponent 0.5 and is missing.
        std::vector<double> want;
    } rows[] = {
        {"exp of 0", TRANSFORM_LOG, 0, {0}, 0, {1}},
        {"exp beyond the overflow bound", TRANSFORM_LOG, 0, {710, m}, 1, {m, m}},
        // the inverse of ln(x + c) is exp(y) - c, not exp(y - c)
        {"LOG with shift 3", TRANSFORM_LOG, 3, {std::log(4.0), 0}, 0, {1, -2}},
        {"SQRT", TRANSFORM_SQRT, 1, {3, 2e154}, 1, {8, m}},
        {"LOGISTIC", TRANSFORM_LOGISTIC, 0.5, {0, 800, -800}, 0, {1, 2, 0}},
        {"LOGISTIC without a scale", TRANSFORM_LOGISTIC, m, {std::log(3.0)}, 0, {0.75}},
        {"BOXCOX lambda 0.5", TRANSFORM_BOXCOX, 0.5, {2}, 0, {4}},
        {"BOXCOX lambda 0", TRANSFORM_BOXCOX, 0, {1, 710}, 1, {std::exp(1.0), m}},
        {"BOXCOX negative base, fractional exponent", TRANSFORM_BOXCOX, 2, {-1}, 1, {m}},
        {"BOXCOX without lambda", TRANSFORM_BOXCOX, kInf, {5}, 0, {5}},
        {"none", TRANSFORM_NONE, 0, {7}, 0, {7}},
    };
    for (const Row& r : rows) {
        std::vector<double> out(r.y.size());
        EXPECT_EQ(inverse_transform_series(r.y.data(), static_cast<int>(r.y.size()), r.code, r.c, out.data()), r.result)
            << r.what;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(close(out[i], r.want[i], 1e-13)) << r.what << " " << i;
    }
    EXPECT_TRUE(th.traces().empty()) << "the guarded exponential must not overflow";
}

TEST_F(Transform, InverseUndoesForward) {
    struct Row {
        int32_t code;
        double c;
    } rows[] = {{TRANSFORM_LOG, 0},     {TRANSFORM_LOG, 3},         {TRANSFORM_LOG, -0.5},   {TRANSFORM_SQRT, 0},
                {TRANSFORM_SQRT, 2.5},  {TRANSFORM_LOGISTIC, 0.01}, {TRANSFORM_BOXCOX, 0.5}, {TRANSFORM_BOXCOX, 2},
                {TRANSFORM_BOXCOX, -1}, {TRANSFORM_BOXCOX, 0}};
    std::vector<double> x;
    // The values run from 3.0 to 92.7, inside the domain of every row: above the 0.5 that LOG with
    // shift -0.5 needs, and below the 100 where LOGISTIC with scale 0.01 reaches p = 1.
    for (int i = 1; i <= 40; ++i) x.push_back(0.7 + 2.3 * i);
    for (const Row& r : rows) {
        std::vector<double> y(x.size()), back(x.size());
        ASSERT_EQ(transform_series(x.data(), static_cast<int>(x.size()), r.code, r.c, y.data()), 0);
        ASSERT_EQ(inverse_transform_series(y.data(), static_cast<int>(y.size()), r.code, r.c, back.data()), 0);
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_TRUE(close(back[i], x[i], 1e-12)) << "code " << r.code << " c " << r.c << " x " << x[i];
    }
}

TEST_F(Transform, LogitScale) {
    const double m = M();
    struct Row {
        std::vector<double> v;
        int result;
        // The expected scales are 0.999999 times a power of ten that follows the largest finite
        // value: 80 and 100 give 0.00999999, 250 gives 0.000999999. Without a positive value, or
        // with none above 1e-160, the call returns -1 and a missing scale.
        double scale;
    } rows[] = {
        {{0.5, m, 80}, 0, 0.00999999},
        {{250}, 0, 0.000999999},
        {{100}, 0, 0.00999999},
        {{0.003, kInf}, 0, 99.9999},
        {{-3, 0}, -1, m},
        {{1e-160}, -1, m},
        {{}, -1, m},
    };
    for (const Row& r : rows) {
        // Starts at 0, so that the failing rows prove the call itself stores the missing value.
        double scale = 0;
        EXPECT_EQ(compute_logit_scale(r.v.data(), static_cast<int>(r.v.size()), &scale), r.result);
        EXPECT_TRUE(close(scale, r.scale, 1e-15));
        if (r.result == 0) {
            double top = 0;
            for (double x : r.v)
                if (std::isfinite(x) && !numeric::is_missing_value(x)) top = std::max(top, x);
            EXPECT_LT(top * scale, 1.0);
        }
    }
}

// The expected value is low + (x - min) / (max - min) * (high - low), which also covers a reversed
// range: 4 in 2..6 onto 10..-10 gives 10 + 0.5 * -20 = 0. A constant series has no spread to
// divide by, so it lands on the middle of the range with result 2.
TEST_F(Transform, Rescale) {
    const double m = M();
    struct Row {
        const char* what;
        std::vector<double> x;
        double low, high;
        // With the flag set, a missing value makes the whole output missing with result 1 and is
        // counted; without it missing values pass through and the count stays 0, unless the series
        // holds nothing else.
        int flag, result, missing;
        std::vector<double> want;
    } rows[] = {
        {"onto [0, 1]", {2, 4, 6}, 0, 1, 0, 0, 0, {0, 0.5, 1}},
        {"reversed range", {2, 4, 6}, 10, -10, 0, 0, 0, {10, 0, -10}},
        {"constant series", {5, 5}, 0, 1, 0, 2, 0, {0.5, 0.5}},
        {"constant with a missing value", {5, m}, 0, 1, 0, 2, 0, {0.5, m}},
        {"missing with the flag", {1, m}, 0, 1, 1, 1, 1, {m, m}},
        {"all missing", {m, m, m}, 0, 1, 0, 1, 3, {m, m, m}},
    };
    for (const Row& r : rows) {
        std::vector<double> y(r.x.size());
        int32_t missing = -1;
        EXPECT_EQ(rescale_series(r.x.data(), static_cast<int>(r.x.size()), r.low, r.high, r.flag, y.data(), &missing),
                  r.result)
            << r.what;
        EXPECT_EQ(missing, r.missing) << r.what;
        for (size_t i = 0; i < y.size(); ++i) EXPECT_TRUE(close(y[i], r.want[i], 1e-15)) << r.what << " " << i;
    }
    // without the flag, non-finite values are copied unchanged
    double x[] = {1, special('M'), 3}, y[3];
    int32_t missing = -1;
    EXPECT_EQ(rescale_series(x, 3, -1, 1, 0, y, &missing), 0);
    EXPECT_EQ(y[0], -1);
    EXPECT_EQ(bits(y[1]), bits(special('M')));
    EXPECT_EQ(y[2], 1);
    EXPECT_EQ(rescale_series(x, 3, m, 1, 0, y, &missing), -99);
    EXPECT_EQ(rescale_series(x, 0, 0, 1, 0, y, &missing), -99);
    EXPECT_EQ(rescale_series(nullptr, 3, 0, 1, 0, y, &missing), -99);
}
