/*
 * Replaces both time figures through one regular expression whose captured surroundings are put
 * back; other text passes unchanged.
 */
#include "support/log_mask.h"

#include <regex>

namespace vmtest {

std::string mask_step_times(const std::string& log) {
    static const std::regex times(
        R"((Step [0-9]+ ended: )[0-9]+\.[0-9]{2}( s elapsed, )[0-9]+\.[0-9]{2}( s processor time\.))");
    return std::regex_replace(log, times, "$1#.##$2#.##$3");
}

}  // namespace vmtest
