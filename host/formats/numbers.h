// The texts of numbers as the printed output shows them: BEST in a width, fixed
// decimals or a named format, remembered while a rendering pass is open. Called by
// whichever thread renders (the output's thread, a worker rendering a batch, the
// step's own thread for a data set's formatted values); each thread remembers its
// own texts.
#pragma once

#include <string>

namespace host::ds {

// A rendering pass: while one is open on a thread the texts of numbers are
// remembered (the listing and the report of a piece show the same values) and
// format names are read once. Formats cannot change during a pass; passes may nest.
class RenderPass {
public:
    RenderPass();
    ~RenderPass();
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

private:
    bool outer_ = false;
};

// A double with a named format ("BEST8.", "PVALUE6.", a date format); width > 0
// overrides the format's width. Unknown formats print as BEST12.
std::string formatted_number(const std::string& format, int width, double v);
// BEST in the width, without blanks (a width below 1 or above 32 is brought into
// range); a missing value as "." or its letter.
std::string best_number(int width, double v);
// With that many decimals (above 30 as 30).
std::string fixed_number(int decimals, double v);
// A missing value as "." or its letter.
std::string missing_text(double v);

}  // namespace host::ds
