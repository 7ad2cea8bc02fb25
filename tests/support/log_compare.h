// Comparing logs of runs that should say the same: the figures that differ from
// run to run by nature (the times a step took) are masked, everything else stays.
#pragma once

#include <string>

namespace vmtest {

// The log with every time figure of a step ("real time 0.52 seconds",
// "cpu time 1.03 seconds", "0.52s") replaced by "#", so that two logs compare
// equal exactly when they differ in nothing but timings.
std::string mask_step_times(const std::string& log);

}  // namespace vmtest
