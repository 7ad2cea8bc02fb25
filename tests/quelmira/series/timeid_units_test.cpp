// Time IDs that look like values of the other kind: dates under a datetime interval
// and datetimes under a date interval are warned of, by their magnitude and the
// smallest step between consecutive values, never because of the first two alone.
#include "pipeline_support.h"

namespace pipetest {
namespace {

class TimeIdUnits : public PipelineTest {};

TEST_F(TimeIdUnits, WarnedOnlyWhenTheValuesLookLikeTheOtherKind) {
    struct Case {
        const char* what;
        const char* interval;
        std::vector<double> t;
        int dates_as_seconds, datetimes_as_days;  // messages 35 and 34
        int status;                               // -1: not judged (a gap note raises it)
        const char* options = " accumulate=total";
    } cases[] = {
        {"hourly datetimes from 1960", "hour", {0, 3600, 7200, 10800, 14400}, 0, 0, 0},
        {"hourly datetimes of 2020", "hour", {1893456000, 1893459600, 1893463200}, 0, 0, 0},
        {"day numbers from 1960 under HOUR", "hour", {0, 1, 2, 3, 4}, 1, 0, 4},
        {"dates of 2020 under HOUR", "hour", {21915, 21916, 21917}, 1, 0, 4},
        // without accumulation they fall into one hour, which ends the group: the
        // values read up to there are judged
        {"day numbers under HOUR, not accumulated", "hour", {0, 1, 2}, 1, 0, 1008, ""},
        // one short step among hourly ones: the values may still be day numbers
        {"a step below an hour", "hour", {0, 3600, 3601, 7200}, 1, 0, -1},
        {"minutes from 1960", "minute", {0, 60, 120, 180}, 0, 0, 0},
        {"day numbers under MINUTE", "minute", {0, 1, 2, 3}, 1, 0, 4},
        {"datetimes from 1960 under DAY", "day", {0, 86400, 172800}, 0, 1, -1},
        {"dates under DAY", "day", {0, 1, 2, 3}, 0, 0, 0},
        // a first step of three centuries, then yearly steps: dates, not datetimes
        {"a long first step under YEAR", "year", {-100000, 9862, 10227, 10592}, 0, 0, -1},
        {"yearly datetimes under YEAR", "year", {0, 31622400, 63158400}, 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string csv = "t,x\n";
        for (size_t i = 0; i < c.t.size(); ++i) csv += std::to_string(static_cast<int64_t>(c.t[i])) + ",1\n";
        input("t", csv);
        run(std::string("proc velmoranth data=in.t out=work.o; id t interval=") + c.interval + c.options +
            "; var x; run;");
        EXPECT_EQ(count(35), c.dates_as_seconds);
        EXPECT_EQ(count(34), c.datetimes_as_days);
        if (c.status >= 0) {
            EXPECT_EQ(max_status(), c.status);
        }
    }
}

}  // namespace
}  // namespace pipetest
