// The two ways the reader takes a block's rows, in runs that only add to the open
// period and one at a time, held to one answer: random BY groups are read both
// ways and every field of the group block compared, then whole steps are run both
// ways and every output file compared byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "frame/calls.h"
#include "reader_support.h"
#include "series/group.h"

namespace readertest {
namespace {

// Both numbers are kept as text and copied digit for digit into the CSV. A double written to the
// stream at its default six digits would come out as 1.34078e+152, below the bound, and the edge
// would be lost.
constexpr const char* kBound = "1.3407807929942597e152";
constexpr const char* kAboveBound = "1.34078079299426e152";

// What one series of a group left.
struct SeriesState {
    // state() fills these members by position in a braced list, so a change of their order here
    // must be made there as well; two exchanged integers would still compile.
    int32_t nonmissing = 0, first_index = 0, last_index = 0, span = 0, missing = 0;
    double first_time = 0, last_time = 0;
};

// The whole record of a group: the reader's snapshot and what it leaves beside it.
struct GroupState {
    Group g;
    double smallest = 0, largest = 0, id_step = 0, first_period = 0, last_period = 0;
    int near_1960 = 0, out_of_order = 0;
    std::vector<SeriesState> series;
};

// Missing values are NaNs, which == never finds equal, and == would also let 0 pass for -0.
// Comparing the bytes settles both.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string bits_differ(const char* what, size_t i, double a, double b) {
    std::ostringstream o;
    // Seventeen significant digits tell any two different finite doubles apart. Two missing values
    // with different bits may still print alike.
    o.precision(17);
    o << what << "[" << i << "]: " << a << " against " << b;
    return o.str();
}

void expect_same_doubles(const char* what, const std::vector<double>& a, const std::vector<double>& b,
                         const std::string& where) {
    // The sizes must agree before the loop indexes b by a's length. A failed ASSERT leaves only
    // this function, so the callers go on and have to look at HasFailure themselves.
    ASSERT_EQ(a.size(), b.size()) << what << " " << where;
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(same_bits(a[i], b[i])) << bits_differ(what, i, a[i], b[i]) << where;
}

// Both callers pass the group read in runs as a and the one read row by row as b, so in a failure
// the second value is the reference.
void expect_same(const GroupState& a, const GroupState& b, const std::string& where) {
    EXPECT_EQ(a.g.stop, b.g.stop) << where;
    EXPECT_EQ(a.g.rc, b.g.rc) << where;
    EXPECT_EQ(a.g.periods, b.g.periods) << where;
    EXPECT_EQ(a.g.lead_in, b.g.lead_in) << where;
    EXPECT_EQ(a.g.trailing, b.g.trailing) << where;
    EXPECT_EQ(a.g.observations, b.g.observations) << where;
    EXPECT_EQ(a.g.stored, b.g.stored) << where;
    EXPECT_EQ(a.g.with_value, b.g.with_value) << where;
    EXPECT_EQ(a.g.gaps, b.g.gaps) << where;
    EXPECT_EQ(a.g.repeats, b.g.repeats) << where;
    EXPECT_EQ(a.g.too_large, b.g.too_large) << where;
    EXPECT_EQ(a.g.messages, b.g.messages) << where;
    EXPECT_EQ(a.g.texts, b.g.texts) << where;
    EXPECT_EQ(a.g.obs_periods, b.g.obs_periods) << where;
    expect_same_doubles("period times", a.g.times, b.g.times, where);
    expect_same_doubles("time IDs", a.g.obs_times, b.g.obs_times, where);
    expect_same_doubles("values", a.g.values, b.g.values, where);
    ASSERT_EQ(a.g.records.size(), b.g.records.size()) << where;
    for (size_t i = 0; i < a.g.records.size(); ++i)
        expect_same_doubles("record", a.g.records[i], b.g.records[i], where);
    EXPECT_TRUE(same_bits(a.smallest, b.smallest)) << where;
    EXPECT_TRUE(same_bits(a.largest, b.largest)) << where;
    EXPECT_TRUE(same_bits(a.id_step, b.id_step)) << where;
    EXPECT_TRUE(same_bits(a.first_period, b.first_period)) << where;
    EXPECT_TRUE(same_bits(a.last_period, b.last_period)) << where;
    EXPECT_EQ(a.near_1960, b.near_1960) << where;
    EXPECT_EQ(a.out_of_order, b.out_of_order) << where;
    ASSERT_EQ(a.series.size(), b.series.size()) << where;
    for (size_t j = 0; j < a.series.size(); ++j) {
        const SeriesState& x = a.series[j];
        const SeriesState& y = b.series[j];
        EXPECT_EQ(x.nonmissing, y.nonmissing) << "series " << j << where;
        EXPECT_EQ(x.first_index, y.first_index) << "series " << j << where;
        EXPECT_EQ(x.last_index, y.last_index) << "series " << j << where;
        EXPECT_EQ(x.span, y.span) << "series " << j << where;
        EXPECT_EQ(x.missing, y.missing) << "series " << j << where;
        EXPECT_TRUE(same_bits(x.first_time, y.first_time)) << "series " << j << where;
        EXPECT_TRUE(same_bits(x.last_time, y.last_time)) << "series " << j << where;
    }
}

// A random input: BY groups of numbered rows whose day numbers mostly rise, with
// repeats, gaps, steps back and missing time IDs; values with missing and special
// missing ones, values at and just above the bound, and large values of both signs
// whose sums depend on the order of the additions.
struct Input {
    std::string csv;
    int groups = 0;
    double first_day = 0, last_day = 0;
};

// Every choice is drawn from the caller's generator, so the same seed gives the same input with
// the same standard library. Adding or removing a draw changes everything generated after it.
Input random_input(std::mt19937_64& rng, int groups, int nseries, bool in_order) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Input in;
    in.groups = groups;
    std::ostringstream o;
    o << "g,day";
    for (int j = 0; j < nseries; ++j) o << ",x" << j;
    o << "\n";
    // Starting from opposite extremes lets the first row set both limits without a special case.
    in.first_day = 1e300;
    in.last_day = -1e300;
    for (int k = 0; k < groups; ++k) {
        // The draw picks the group's size: one row in 5% of the groups, 2 to 301 rows in 85%, and
        // 4000 to 9999 in the remaining 10%.
        const double shape = u(rng);
        // mostly short groups, some over several read blocks
        const int rows = shape < 0.05  ? 1
                         : shape < 0.9 ? 2 + static_cast<int>(u(rng) * 300)
                                       : 4000 + static_cast<int>(u(rng) * 6000);
        long day = static_cast<long>(u(rng) * 400);
        const double repeat = u(rng) * 0.9;  // the chance that a row repeats the day before it
        for (int r = 0; r < rows; ++r) {
            if (r > 0) {
                // One draw is cut into slices. With repeat = 0.5, a value below 0.5 keeps the day,
                // below 0.501 goes back 1 to 20 days, below 0.503 jumps ahead 30 to 89 days, and
                // the rest moves on 1 to 3 days. For input in order the step back is closed and
                // its slice goes to the jump.
                const double c = u(rng);
                if (c < repeat)
                    ;
                else if (c < repeat + 0.001 && !in_order)
                    day -= 1 + static_cast<long>(u(rng) * 20);
                else if (c < repeat + 0.003)
                    day += 30 + static_cast<long>(u(rng) * 60);
                else
                    day += 1 + static_cast<long>(u(rng) * 3);
            }
            o << k << ",";
            // Missing time IDs belong to the disordered inputs. in_order is tested first, so
            // ordered inputs make no draw here.
            if (!in_order && u(rng) < 0.0005)
                o << ".";
            else
                o << day;
            // The running day is recorded even where the row's time ID was written as missing.
            in.first_day = std::min(in.first_day, static_cast<double>(day));
            in.last_day = std::max(in.last_day, static_cast<double>(day));
            for (int j = 0; j < nseries; ++j) {
                // Again one draw in slices, about 95% of them ordinary numbers with one decimal.
                // Neighbouring doubles near 1e17 are 16 apart, so adding 1 there changes nothing
                // and a sum shows the order of its additions. Fourteen values of 1e151 add up to
                // 1.4e152, above the bound that each of them keeps.
                const double c = u(rng);
                o << ",";
                if (c < 0.02)
                    o << ".";
                else if (c < 0.025)
                    o << ".A";
                else if (c < 0.027)
                    o << kBound;
                else if (c < 0.029)
                    o << "-" << kBound;
                else if (c < 0.030)
                    o << kAboveBound;
                else if (c < 0.040)
                    o << (u(rng) < 0.5 ? "1e17" : "-1e17");
                else if (c < 0.045)
                    o << "1e151";
                else
                    o << static_cast<int>(u(rng) * 2000 - 1000) << "." << static_cast<int>(u(rng) * 10);
            }
            o << "\n";
        }
    }
    in.csv = o.str();
    return in;
}

// Day number d (from 1960-01-01) as a date literal of the language.
std::string date_literal(long d) {
    using namespace std::chrono;
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // For d = 59 this is 29 February 1960, and month 2 less 1 picks FEB, giving '29FEB1960'd. The
    // day is written without a leading zero.
    const year_month_day ymd{sys_days{year{1960} / January / 1} + days{d}};
    std::ostringstream o;
    o << "'" << static_cast<unsigned>(ymd.day()) << kMonths[static_cast<unsigned>(ymd.month()) - 1]
      << static_cast<int>(ymd.year()) << "'d";
    return o.str();
}

// A step of the random programs: an interval, an accumulation for each series,
// perhaps START= and END= on edges of the days, perhaps NOTSORTED time IDs.
std::string random_step(std::mt19937_64& rng, const Input& in, int nseries, bool notsorted) {
    static const char* const kIntervals[] = {"day", "week", "month", "day2", "qtr"};
    static const char* const kAccumulations[] = {"total", "average", "median",  "n",      "nmiss", "nobs", "first",
                                                 "last",  "minimum", "maximum", "stddev", "uss",   "css"};
    // The limits are inclusive and must follow the two tables above, five intervals and thirteen
    // accumulations. A coin of 0 comes up one time in four.
    std::uniform_int_distribution<int> interval(0, 4), accumulation(0, 12), coin(0, 3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::ostringstream o;
    o << "proc velmoranth data=work.t; by g; id day interval=" << kIntervals[interval(rng)]
      << " accumulate=" << kAccumulations[accumulation(rng)];
    if (notsorted) o << " notsorted";
    // the window's edges on days the input holds, or one past them
    const double span = in.last_day - in.first_day;
    // START= moves in by less than 30% of the span and END= below moves back by less than 30%, so
    // the window cannot turn round. With a span of 1000 days START= is at most 299 days in and
    // END= at least 701.
    if (coin(rng) == 0)
        o << " start=" << date_literal(static_cast<long>(in.first_day + std::floor(u(rng) * span * 0.3)));
    if (coin(rng) == 0) o << " end=" << date_literal(static_cast<long>(in.last_day - std::floor(u(rng) * span * 0.3)));
    o << ";";
    // Each series gets its own VAR statement, since an ACCUMULATE= after the slash must apply to
    // that series alone; the others follow the ID statement.
    for (int j = 0; j < nseries; ++j) {
        o << " var x" << j;
        if (coin(rng) == 0) o << " / accumulate=" << kAccumulations[accumulation(rng)];
        o << ";";
    }
    // The text ends without a RUN statement; a caller that runs it as a whole program adds one.
    return o.str();
}

class RowRoads : public ReaderTest {
protected:
    // Copies what the group left in the run state, and so has to be called before the next group
    // is read into the same block.
    GroupState state() {
        GroupState r;
        r.g = snapshot(s_->stop == 0);
        const ZTSGROUP& g = s_->group;
        r.smallest = g.smallest;
        r.largest = g.largest;
        r.id_step = g.id_step;
        r.near_1960 = g.id_near_1960;
        r.out_of_order = g.out_of_order;
        // A group that stopped or has no periods leaves both fields at 0 in the copy, so the two
        // ways agree on them by construction.
        if (!s_->stop && g.periods > 0) {
            r.first_period = g.first_period;
            r.last_period = g.last_period;
        }
        for (int32_t j = 0; j < s_->nseries; ++j) {
            const ZTSSERIES& ser = s_->series[j];
            r.series.push_back({ser.nonmissing, ser.first_index, ser.last_index, ser.span, ser.missing, ser.first_time,
                                ser.last_time});
        }
        return r;
    }

    // Every group of the step, read by `read`.
    std::vector<GroupState> read_groups(const std::string& step, void (*read)(ZTSPROC*)) {
        // Ends the step before it, then parses and binds anew, so the second way of reading starts
        // from a fresh run state on the same CSV.
        start(step);
        std::vector<GroupState> out;
        if (s_->stop) return out;
        while (host_ds_next_by_group(s_->ds[DS_DATA].handle) != 0) {
            // Cleared for every group, so that one that ended early does not keep the following
            // ones from being read.
            s_->stop = 0;
            s_->failed_allocations = 0;
            host::clear_issued_messages();
            read(s_);
            out.push_back(state());
        }
        return out;
    }
};

TEST_F(RowRoads, RandomGroupsReadInRunsAsRowByRow) {
    std::mt19937_64 rng(20261218);
    int groups = 0;
    for (int round = 0; round < 24; ++round) {
        // Every fourth round has exactly one series, because a single series is kept in the
        // group's value array while several go through the column store. The other rounds take 1
        // to 5.
        const int nseries = round % 4 == 0 ? 1 : 1 + static_cast<int>(rng() % 5);
        const bool notsorted = round % 6 == 5;
        // Rounds 2, 5, 8 and so on are disordered. Rounds 5, 11, 17 and 23 of these also say
        // NOTSORTED, so disorder is read both with and without that option.
        const Input in = random_input(rng, 90, nseries, round % 3 != 2);
        csv("t", in.csv);
        const std::string step = random_step(rng, in, nseries, notsorted);
        const std::vector<GroupState> rows = read_groups(step, &read_by_group_row_by_row);
        const std::vector<GroupState> runs = read_groups(step, &read_by_group);
        // Compared with the number of groups generated, since a step that stopped while binding
        // returns an empty list both times and would otherwise pass.
        ASSERT_EQ(rows.size(), static_cast<size_t>(in.groups)) << step;
        ASSERT_EQ(runs.size(), rows.size()) << step;
        for (size_t k = 0; k < rows.size(); ++k) {
            expect_same(runs[k], rows[k], "\nin group " + std::to_string(k) + " of " + step);
            // Stops at the first group that differs; this also catches the assertions that only
            // left expect_same.
            if (HasFailure()) return;
        }
        groups += in.groups;
    }
    EXPECT_GE(groups, 2000);
}

// The runs' own edges, each beside the row that ends a run: a time ID at the next
// period's start, one below the one before, one on START= and on END=, a value just
// above the bound, and sums whose value depends on their order.
TEST_F(RowRoads, EdgesOfARun) {
    struct Case {
        const char* what;
        const char* rows;  // day,x
        const char* options;
    };
    // January 1960 is days 0 to 30, so day 31 opens the next period, and the START= and END= dates
    // are days 2 and 3. In the case about the order of additions, adding row by row loses each 1
    // next to 1e17 and ends at 0, while the exact sum is 2.
    const Case cases[] = {
        {"the next period's start", "0,1\n1,2\n2,3\n31,4\n32,5\n", ""},
        {"a step back", "0,1\n1,2\n2,3\n1,4\n3,5\n", ""},
        {"on START=", "0,1\n1,2\n2,3\n3,4\n4,5\n", " start='03JAN1960'd"},
        {"on END=", "0,1\n1,2\n2,3\n3,4\n4,5\n", " end='04JAN1960'd"},
        {"just above the bound", "0,1\n1,2\n2,1.34078079299426e152\n3,4\n4,5\n", ""},
        {"at the bound", "0,1\n1,2\n2,1.3407807929942597e152\n3,1.3407807929942597e152\n4,5\n", ""},
        {"the order of the additions", "0,1e17\n1,1\n2,-1e17\n3,1\n4,1\n5,1e17\n6,-1\n7,-1e17\n", ""},
        {"missing values", "0,.\n1,.A\n2,3\n3,.\n4,.\n", ""},
    };
    for (const Case& c : cases) {
        // A median needs all values of the period and cannot come from a running sum, so it stands
        // beside the total, the average and the maximum.
        for (const char* accumulation : {"total", "average", "median", "maximum"}) {
            csv("t", std::string("day,x\n") + c.rows);
            const std::string step = std::string("proc velmoranth data=work.t; id day interval=month accumulate=") +
                                     accumulation + c.options + "; var x;";
            const std::vector<GroupState> rows = read_groups(step, &read_by_group_row_by_row);
            const std::vector<GroupState> runs = read_groups(step, &read_by_group);
            ASSERT_EQ(rows.size(), 1u) << c.what;
            ASSERT_EQ(runs.size(), 1u) << c.what;
            expect_same(runs[0], rows[0], std::string("\n") + c.what + ": " + step);
        }
    }
}

// ---- whole steps -------------------------------------------------------------------

void step_reading_row_by_row() {
    // Works on a copy of the driver's calls and replaces one entry, so everything but the group
    // reader is the same as in step_as_it_is.
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.read_by_group = &read_by_group_row_by_row;
    run_procedure_with(calls);
}

void step_as_it_is() { run_procedure_with(default_driver_calls()); }

std::string file_bytes(const fs::path& p) {
    // Opened in binary so that no line ends are translated. A file that cannot be opened gives an
    // empty string.
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

// The files of a folder and their bytes.
std::vector<std::pair<std::string, std::string>> folder_bytes(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), file_bytes(e.path()));
    // The directory iterator has no fixed order; sorting by name lets the two runs be compared
    // index by index.
    std::sort(out.begin(), out.end());
    return out;
}

// The log without the step's times.
std::string without_times(const std::string& log) {
    std::istringstream in(log);
    std::string out, line;
    while (std::getline(in, line))
        if (line.find(" elapsed, ") == std::string::npos) out += line + "\n";
    return out;
}

TEST(RowRoadOutputs, RandomStepsWriteTheSameBytes) {
    vmtest::TestHost th;
    const fs::path dir = vmtest::fresh_folder("vm-row-roads");
    std::mt19937_64 rng(7);
    int written_rounds = 0;
    for (int round = 0; round < 8; ++round) {
        const int nseries = 1 + round % 3;
        // in order, so that the step writes its outputs
        const Input in = random_input(rng, 40, nseries, true);
        fs::create_directories(dir / "in");
        vmtest::write_csv(dir / "in", "t", in.csv);
        std::string step = random_step(rng, in, nseries, false);
        // The 12 characters replaced are exactly "data=work.t;". The input moves to its own folder
        // because the work folder is emptied before each run.
        step.replace(step.find("data=work.t;"), 12, "data=in.t out=work.o outsum=work.s;");
        step += " run;";
        std::vector<std::pair<std::string, std::string>> written[2];
        std::string logs[2];
        void (*steps[2])() = {&step_as_it_is, &step_reading_row_by_row};
        for (int k = 0; k < 2; ++k) {
            // Starting from an empty folder keeps files of the other way, or of an earlier round,
            // from passing as this run's output.
            fs::remove_all(dir / "work");
            fs::create_directories(dir / "work");
            vmtest::run_program(th, step, dir, steps[k]);
            written[k] = folder_bytes(dir / "work");
            logs[k] = without_times(th.log());
        }
        // Two empty folders compare equal, so the rounds that wrote something are counted and at
        // least six of the eight are required at the end.
        if (!written[0].empty()) ++written_rounds;
        ASSERT_EQ(written[0].size(), written[1].size()) << step;
        for (size_t i = 0; i < written[0].size(); ++i) {
            EXPECT_EQ(written[0][i].first, written[1][i].first) << step;
            // Compared inside EXPECT_TRUE so that a failure names the file and the step and does
            // not print the whole contents.
            EXPECT_TRUE(written[0][i].second == written[1][i].second) << written[0][i].first << " of " << step;
        }
        EXPECT_EQ(logs[0], logs[1]) << step;
        // Leaves the loop and not the test, so the folder is still removed below.
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(written_rounds, 6);
    vmtest::remove_folder(dir);
}

}  // namespace
}  // namespace readertest
