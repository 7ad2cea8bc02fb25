// Singular value decomposition A = U diag(s) V^T of a dense m x n matrix, m >= n >= 2,
// by Householder bidiagonalisation and implicit-shift QR, followed by a
// normalisation: small entries flushed, one sign per pair of singular vectors, the
// values sorted in descending order.
//
// A is row-major with row stride n and receives U (column c belongs to value c); V
// is n x n row-major (column c the right vector of value c); s has n values and e
// n doubles of work (the superdiagonal, e_0 = 0).
#pragma once
#include <cstdint>

// 0, or -(k+1) when the iteration for singular value k (0-based) fails; after a
// failure nothing is normalised and A, V and s hold intermediate values.
int compute_svd(int32_t m, int32_t n, double* A, double* V, double* s, double* e);

// Phase 1: returns anorm, the largest |s_i| + |e_i|.
double bidiagonalize_householder(int32_t m, int32_t n, double* A, double* V, double* s, double* e);
// Phase 2: 0 or -(k+1).
int diagonalize_bidiagonal(int32_t m, int32_t n, double* A, double* V, double* s, double* e, double anorm);
// Phase 3.
void normalize_svd_vectors(int32_t m, int32_t n, double* A, double* V, double* s);
