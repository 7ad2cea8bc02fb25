// Element-wise transforms of a series (TRANSFORM=), their inverses, the LOGISTIC
// scale and linear rescaling.
//
// Inputs are tested with the non-finite test (numeric::is_nonfinite_value); a value
// that cannot be transformed becomes the ordinary missing value.
#pragma once
#include <cstdint>

// TRANSFORM= codes; any other code means none.
enum : int32_t {
    TRANSFORM_NONE = 0,
    TRANSFORM_LOG = 1,
    TRANSFORM_SQRT = 2,
    TRANSFORM_LOGISTIC = 3,
    TRANSFORM_BOXCOX = 4,
};

// Applies the transform `code` with parameter c (LOG and SQRT: shift; LOGISTIC:
// scale; BOXCOX: lambda; a non-finite c counts as not given) to n values; `out`
// may be `in`. Returns -1 when n < 1 (or a null array), 1 when some finite value
// fell outside the domain and became missing, else 0.
int32_t transform_series(const double* in, int32_t n, int32_t code, double c, double* out);

// Undoes transform_series: LOG gives exp(y) - c, SQRT y*y - c, LOGISTIC the
// logistic function divided by the scale, BOXCOX (lambda*y + 1)^(1/lambda).
// Returns -1 when n < 1 (or a null array), 1 when some value was outside the range
// of the inverse and became missing, else 0.
int32_t inverse_transform_series(const double* in, int32_t n, int32_t code, double c, double* out);

// Scale 0.999999 / 10^ceil(log10 m), m the largest finite value, so that the
// scaled values lie below 1. Returns 0, or -1 with a missing scale when no value
// exceeds 1.491668147e-154 or the power cannot be formed.
int32_t compute_logit_scale(const double* values, int32_t n, double* scale);

// Maps the finite values linearly from [their minimum, their maximum] onto
// [low, high]; non-finite values are copied unchanged. With `missing_means_none`
// set, a series with any non-finite value is all missing. *missing_count (may be
// null) receives the number of values set missing. Returns 0 rescaled; 1 all
// missing; 2 constant series (every finite value maps to the midpoint); -99 bad
// arguments (null arrays, n <= 0, a non-finite bound).
int32_t rescale_series(const double* x, int32_t n, double low, double high, int32_t missing_means_none, double* y,
                       int32_t* missing_count);
