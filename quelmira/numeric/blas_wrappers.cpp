// The BLAS-backed vector and matrix operations: each call into the library runs
// under the floating-point guard, and a raised exception is cleared and reported
// through the internal trace with the caller's name; lagged dot products and strided
// sums build on the same calls.
#include "numeric/blas_wrappers.h"

#include <cmath>
#include <cstring>

#include "frame/host_calls.h"
#include "numeric/fp_guard.h"

// The BLAS reference interface: counts, strides and scalars by address.
extern "C" {
double ddot_(const int32_t* n, const double* x, const int32_t* incx, const double* y, const int32_t* incy);
double dasum_(const int32_t* n, const double* x, const int32_t* incx);
void daxpy_(const int32_t* n, const double* alpha, const double* x, const int32_t* incx, double* y,
            const int32_t* incy);
int32_t idamax_(const int32_t* n, const double* x, const int32_t* incx);
// The trailing trans_length is the length of the character argument, which Fortran calling
// conventions pass by value after the declared arguments. It is the one argument here that is
// neither an address nor part of the BLAS argument list.
void dgemv_(const char* trans, const int32_t* m, const int32_t* n, const double* alpha, const double* a,
            const int32_t* lda, const double* x, const int32_t* incx, const double* beta, double* y,
            const int32_t* incy, size_t trans_length);
void dger_(const int32_t* m, const int32_t* n, const double* alpha, const double* x, const int32_t* incx,
           const double* y, const int32_t* incy, double* a, const int32_t* lda);
}

namespace numeric_detail {

// Names one event even when several flags are set: overflow wins over divide-by-zero, which wins
// over invalid operation. Underflow and inexact give nullptr, so report_fp_event stays silent
// about them.
const char* first_fp_event(int raised) {
    if (raised & FE_OVERFLOW) return "overflow";
    if (raised & FE_DIVBYZERO) return "divide-by-zero";
    if (raised & FE_INVALID) return "invalid operation";
    return nullptr;
}

void report_fp_event(const char* caller, const char* routine, int raised) {
    const char* event = first_fp_event(raised);
    if (event != nullptr) host_internal_error("%s: %s raised floating-point %s", caller, routine, event);
}

}  // namespace numeric_detail

namespace {

// Strides go to the library by address, so the unit stride has to be an object and not a literal.
constexpr int32_t kUnit = 1;

double guarded_dot(const char* caller, const double* x, int32_t incx, const double* y, int32_t incy, int32_t n) {
    return numeric_detail::run_guarded(caller, "ddot", [&] { return ddot_(&n, x, &incx, y, &incy); });
}

void guarded_axpy(const char* caller, double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double alpha) {
    numeric_detail::run_guarded(caller, "daxpy", [&] {
        daxpy_(&n, &alpha, x, &incx, y, &incy);
        // run_guarded hands back what the callable returns, as guarded_dot relies on; daxpy has no
        // result, so a dummy 0 stands in.
        return 0;
    });
}

}  // namespace

double compute_dot(const double* x, const double* y, int32_t n) {
    if (n <= 0) return 0.0;
    if (n == 1) return x[0] * y[0];
    if (n == 2) {
        const double first = x[0] * y[0];
        const double second = x[1] * y[1];
        return first + second;
    }
    return guarded_dot("compute_dot", x, kUnit, y, kUnit, n);
}

void compute_lagged_dots(const double* x, int32_t n, int32_t lags, double* out) {
    numeric_detail::run_guarded("compute_lagged_dots", "ddot", [&] {
        for (int32_t k = 0; k <= lags; ++k) {
            const int32_t count = n - k;
            // Counts of one or two go through compute_dot, which returns before reaching its own
            // guard, so guards never nest here. With n = 5 and lags = 4, the counts 5, 4 and 3 use
            // ddot, and 2 and 1 are computed inline.
            if (count <= 2) {
                out[k] = compute_dot(x, x + k, count);
            } else {
                out[k] = ddot_(&count, x, &kUnit, x + k, &kUnit);
            }
        }
        return 0;
    });
}

double compute_asum(const double* x, int32_t incx, int32_t n) {
    if (n <= 0) return 0.0;
    return numeric_detail::run_guarded("compute_asum", "dasum", [&] { return dasum_(&n, x, &incx); });
}

double compute_dot_strided(const double* x, int32_t incx, const double* y, int32_t incy, int32_t n) {
    if (n <= 0) return 0.0;
    // Unlike compute_dot, this has no inline path: even a single element goes through ddot and its
    // guard.
    return guarded_dot("compute_dot_strided", x, incx, y, incy, n);
}

double compute_dot_stride_x(const double* x, int32_t incx, const double* y, int32_t n) {
    if (n <= 0) return 0.0;
    return guarded_dot("compute_dot_stride_x", x, incx, y, kUnit, n);
}

void apply_axpy_strided(double* y, int32_t incy, const double* x, int32_t incx, int32_t n, double alpha) {
    // A zero alpha returns before x is read, so a NaN or infinity in x does not reach y.
    if (n <= 0 || alpha == 0.0) return;
    if (n <= 2) {
        y[0] = alpha * x[0] + y[0];
        if (n == 2) y[incy] = alpha * x[incx] + y[incy];
        return;
    }
    guarded_axpy("apply_axpy_strided", y, incy, x, incx, n, alpha);
}

void apply_axpy(double* y, const double* x, int32_t n, double alpha) {
    if (n <= 0 || alpha == 0.0) return;
    if (n <= 2) {
        y[0] = alpha * x[0] + y[0];
        if (n == 2) y[1] = alpha * x[1] + y[1];
        return;
    }
    guarded_axpy("apply_axpy", y, kUnit, x, kUnit, n, alpha);
}

// The library stores matrices by columns: a matrix stored by rows with row stride
// lda is, to it, its transpose with leading dimension lda.
void compute_rows_product(int32_t rows, int32_t columns, const double* a, int32_t lda, const double* x, int32_t incx,
                          double* y) {
    if (columns <= 0) return;
    // dgemv returns at once when a dimension is zero and leaves y untouched, so the empty sum has
    // to be written here.
    if (rows <= 0) {
        for (int32_t j = 0; j < columns; ++j) y[j] = 0.0;
        return;
    }
    numeric_detail::run_guarded("compute_rows_product", "dgemv", [&] {
        const double one = 1.0, zero = 0.0;
        // The dimensions are swapped and "N" kept, so each stored row acts as a library column.
        // Rows (1, 2, 3) and (4, 5, 6) with x = (1, 10) give y = (41, 52, 63). As beta is zero,
        // the old contents of y do not matter. lda must be at least columns.
        dgemv_("N", &columns, &rows, &one, a, &lda, x, &incx, &zero, y, &kUnit, 1);
        return 0;
    });
}

void apply_rows_update(int32_t rows, int32_t columns, double* a, int32_t lda, const double* x, int32_t incx,
                       const double* y) {
    if (rows <= 0 || columns <= 0) return;
    numeric_detail::run_guarded("apply_rows_update", "dger", [&] {
        const double one = 1.0;
        // Library element (j, r) is a[r * lda + j], so y takes the place of dger's first vector
        // and x of its second; that element gains y_j * x_r.
        dger_(&columns, &rows, &one, y, &kUnit, x, &incx, a, &lda);
        return 0;
    });
}

double find_max_abs(const double* x, int32_t n) {
    if (n <= 0) return 0.0;
    const int32_t index = idamax_(&n, x, &kUnit);
    // idamax counts from 1, and for n > 0 with unit stride its result lies in 1 .. n, hence the
    // subtraction.
    return std::fabs(x[index - 1]);
}

void copy_to_strided(double* dst, int32_t stride, const double* src, int32_t n) {
    // The index is widened before multiplying because k * stride can pass the 32-bit range: 50000
    // * 50000 is 2500000000.
    for (int32_t k = 0; k < n; ++k) std::memcpy(dst + static_cast<int64_t>(k) * stride, src + k, sizeof(double));
}

void apply_plane_rotation(double* x, int32_t incx, double* y, int32_t incy, int32_t n, double c, double s) {
    for (int32_t k = 0; k < n; ++k) {
        double& xk = x[static_cast<int64_t>(k) * incx];
        double& yk = y[static_cast<int64_t>(k) * incy];
        // Both old values are saved because xk is overwritten before yk is computed. With c = 0
        // and s = 1, the pair (3, 5) becomes (5, -3); reading the new xk would give -5 instead.
        const double old_x = xk;
        const double old_y = yk;
        xk = c * old_x + s * old_y;
        yk = c * old_y - s * old_x;
    }
}
