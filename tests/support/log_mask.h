// Log comparisons: the two time figures of a step's closing note are the only text
// of the log that varies from run to run; every comparison masks them here.
#pragma once
#include <string>

namespace vmtest {

// "NOTE: Step 2 ended: 0.42 s elapsed, 0.40 s processor time." becomes
// "NOTE: Step 2 ended: #.## s elapsed, #.## s processor time."
std::string mask_step_times(const std::string& log);

}  // namespace vmtest
