// Level-1 vector operations on arrays of doubles, and two level-2 operations on
// matrices stored by rows. Counts and strides are 32-bit signed and strides count
// elements. Six vector operations hand the work to the BLAS library (ddot, dasum,
// daxpy) under the floating-point guard of fp_guard.h, the matrix ones dgemv and dger;
// find_max_abs calls idamax unguarded; copy_to_strided and apply_plane_rotation are
// plain loops. n <= 0 gives 0.0 or changes nothing. The one- and two-element dot
// products and updates are computed inline, without the library and without the guard.
#pragma once
#include <cstdint>

// Sum of x_k * y_k, unit strides.
double compute_dot(const double* x, const double* y, int32_t n);

// out[k] = compute_dot(x, x + k, n - k) for k = 0 .. lags (lags < n): the same
// library sums, under one guard for all of them.
void compute_lagged_dots(const double* x, int32_t n, int32_t lags, double* out);

// Sum of |x_k| over the strided vector.
double compute_asum(const double* x, int32_t incx, int32_t n);

// Sum of x_k * y_k over two strided vectors.
double compute_dot_strided(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n);

// Sum of x_k * y_k, x strided, y with unit stride.
double compute_dot_stride_x(const double* x, int32_t incx, const double* y, int32_t n);

// y_k := alpha * x_k + y_k over two strided vectors; nothing when alpha is +0 or -0.
void apply_axpy_strided(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double alpha);

// y_k := alpha * x_k + y_k, unit strides; nothing when alpha is +0 or -0.
void apply_axpy(double* y, const double* x, int32_t n, double alpha);

// Two matrix operations for a rows x columns matrix stored by rows (row stride lda),
// x strided with one value per row, y unit-stride with one value per column; both
// go through the library under the guard and visit the rows in order.
// y_j := sum over rows r, in order, of x_r * a(r, j) (y is zeroed first).
void compute_rows_product(int32_t rows, int32_t columns, const double* a, int32_t lda, const double* x, int32_t incx,
                          double* y);
// a(r, j) := a(r, j) + x_r * y_j.
void apply_rows_update(int32_t rows, int32_t columns, double* a, int32_t lda, const double* x, int32_t incx,
                       const double* y);

// |x_i| of the first element of largest magnitude.
double find_max_abs(const double* x, int32_t n);

// dst element k * stride := src_k for k = 0 .. n-1, bit for bit.
void copy_to_strided(double* dst, int32_t stride, const double* src, int32_t n);

// Plane rotation: x_k := c x_k + s y_k and y_k := c y_k - s x_k, both from the old values.
void apply_plane_rotation(double* x, int32_t incx, double* y, int32_t incy, int32_t n, double c, double s);
