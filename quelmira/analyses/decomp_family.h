// The kernel family of a decomposition mode and the element-wise rules that differ
// between the families. LOGADD uses the additive family on the logarithms.
#pragma once
#include <cstdint>

#include "analyses/decomp.h"
#include "analyses/decomp_components.h"
#include "analyses/decomp_values.h"

namespace qm::decomp {

// DECOMP_MODE_ADD, _MULT or _PSEUDOADD.
inline uint8_t kernel_family(uint8_t mode) {
    if (mode == DECOMP_MODE_MULT || mode == DECOMP_MODE_PSEUDOADD) return mode;
    return DECOMP_MODE_ADD;
}

// The value class a mode in effect records: LOGADD needs positive values.
inline uint8_t value_class_of(uint8_t mode) {
    if (mode == DECOMP_MODE_MULT || mode == DECOMP_MODE_LOGADD) return DECOMP_CLASS_POSITIVE;
    if (mode == DECOMP_MODE_PSEUDOADD) return DECOMP_CLASS_NONNEG;
    return DECOMP_CLASS_ANY;
}

using KernelFn = int32_t (*)(const double*, int32_t, int32_t, int32_t, double*, double*, double*);

inline KernelFn components_of(uint8_t family) {
    if (family == DECOMP_MODE_MULT) return compute_multiplicative_components;
    if (family == DECOMP_MODE_PSEUDOADD) return compute_pseudoadditive_components;
    return compute_additive_components;
}

inline KernelFn adjusted_of(uint8_t family) {
    if (family == DECOMP_MODE_MULT) return compute_multiplicative_adjusted;
    if (family == DECOMP_MODE_PSEUDOADD) return compute_pseudoadditive_adjusted;
    return compute_additive_adjusted;
}

// Irregular component from SIC and SC; missing when either is.
inline double irregular(uint8_t family, double sic, double sc) {
    if (is_missing(sic) || is_missing(sc)) return missing_value();
    if (family == DECOMP_MODE_MULT) return checked_quotient(sic, sc);
    if (family == DECOMP_MODE_PSEUDOADD) return 1.0 + sic - sc;
    return sic - sc;
}

// The trend-cycle joined with a seasonal or irregular factor.
inline double combine(uint8_t family, double a, double b) { return family == DECOMP_MODE_ADD ? a + b : a * b; }

}  // namespace qm::decomp
