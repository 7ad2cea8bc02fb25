// The floating-point guard around a library call. The procedure runs with every
// floating-point exception masked and never unmasks one. The guard clears the status
// flags, makes the call, and when the call set the overflow, divide-by-zero or
// invalid-operation flag writes one trace through the host naming the caller, the
// library routine and the first of those three in that order; then it clears the
// flags again. Denormal, underflow and inexact results are not reported.
#pragma once
#include <cfenv>

namespace numeric_detail {

// Name of the first reportable event among the raised flags ("overflow",
// "divide-by-zero", "invalid operation"), or null when none is raised.
const char* first_fp_event(int raised);

// Writes the trace for the flags a guarded call raised; nothing when none counts.
void report_fp_event(const char* caller, const char* routine, int raised);

template <typename Call>
auto run_guarded(const char* caller, const char* routine, Call call) {
    std::feclearexcept(FE_ALL_EXCEPT);
    auto result = call();
    const int raised = std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    if (raised != 0) report_fp_event(caller, routine, raised);
    std::feclearexcept(FE_ALL_EXCEPT);
    return result;
}

}  // namespace numeric_detail
