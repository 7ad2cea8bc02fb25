// The floating-point guard around a library call. The procedure runs with every
// floating-point exception masked and never unmasks one. The guard clears the
// overflow, divide-by-zero and invalid-operation flags, makes the call, and when the
// call set one of them writes one trace through the host naming the caller, the
// library routine and the first of the three in that order; then it clears them
// again. The denormal, underflow and inexact flags are neither reported nor cleared:
// nothing reads them, and clearing them costs more than most short calls.
#pragma once
#include <cfenv>

namespace numeric_detail {

// Name of the first reportable event among the raised flags ("overflow",
// "divide-by-zero", "invalid operation"), or null when none is raised.
const char* first_fp_event(int raised);

// Writes the trace for the flags a guarded call raised; nothing when none counts.
void report_fp_event(const char* caller, const char* routine, int raised);

constexpr int kReportedFlags = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

template <typename Call>
auto run_guarded(const char* caller, const char* routine, Call call) {
    // Testing first is cheap; clearing touches the whole x87 environment.
    if (std::fetestexcept(kReportedFlags) != 0) std::feclearexcept(kReportedFlags);
    auto result = call();
    const int raised = std::fetestexcept(kReportedFlags);
    if (raised != 0) {
        report_fp_event(caller, routine, raised);
        std::feclearexcept(kReportedFlags);
    }
    return result;
}

}  // namespace numeric_detail
