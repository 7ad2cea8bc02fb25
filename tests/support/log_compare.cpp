#include "support/log_compare.h"

#include <regex>
#include <sstream>

namespace vmtest {

std::string mask_step_times(const std::string& log) {
    // a figure in seconds on a line that speaks of time
    static const std::regex figure(R"(\b\d+(\.\d+)?( ?seconds?\b|s\b))");
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.find("time") != std::string::npos) line = std::regex_replace(line, figure, "#");
        out += line;
        out += '\n';
    }
    if (!log.empty() && log.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

}  // namespace vmtest
