// Runs real steps over CSV inputs in a temporary WORK library: the statements go
// through the host's parser and readers, the input is bound by
// define_output_data_sets, and read_by_group reads every BY group the host gives.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frame/calls.h"
#include "host/lang/host_parser.h"
#include "frame/host.h"
#include "frame/runstate.h"
#include "host/datasets.h"
#include "host/host.h"
#include "host/messages.h"
#include "host/program.h"
#include "intervals/zintspec.h"
#include "series/reader.h"
#include "series/store.h"
#include "support/test_host.h"

namespace readertest {

namespace fs = std::filesystem;

// What one BY group left in the run state.
struct Group {
    int stop = 0;
    int rc = 0;
    int periods = 0;
    int lead_in = 0;
    int trailing = 0;
    int64_t observations = 0;
    int with_value = 0;
    int gaps = 0;
    int repeats = 0;
    int too_large = 0;
    std::vector<double> times;          // time of every period
    std::vector<int> obs_periods;       // period of every kept observation (general path or statistics)
    std::vector<double> obs_times;      // time ID of every kept observation
    std::vector<double> values;         // one series: the kept values
    std::vector<std::vector<double>> records;  // several series: the records of file B
    std::vector<std::string> messages;  // "719/10", ... issued while the group was read
    std::vector<std::string> texts;     // their texts
};

inline bool is_missing(double v) { return std::isnan(v); }

// start runs one step up to the bound input and leaves it open; read_all goes on through the BY
// groups and returns a copy of each one's state. The step stays open until finish, which the next
// start and TearDown call, so a test may still look at s_ after reading.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, the test name the tests
        // within one.
        dir_ = fs::temp_directory_path() /
               ("vm-reader-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        std::string err;
        ASSERT_TRUE(host::set_work_library(dir_.string(), err)) << err;
        host::set_interval_parser(reinterpret_cast<void*>(&zint_parse_name));
    }
    void TearDown() override {
        // The step ends first, while the directory that holds its data sets still exists.
        finish();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void csv(const std::string& member, const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a step can read it.
        std::ofstream(dir_ / (member + ".csv")) << text;
    }
    void meta(const std::string& member, const std::string& json) {
        std::ofstream(dir_ / (member + ".meta.json")) << json;
    }

    // Parses and reads the step's statements, then binds the input. The step
    // text is the whole program step ("proc velmoranth data=t; ... run;").
    using Hook = std::function<void(ZTSPROC*)>;
    ZTSPROC* start(const std::string& step, const Hook& before_define = nullptr) {
        finish();
        host::clear_issued_messages();
        th.host().step_source() = step;
        th.host().step_first_line() = 1;
        th.begin_step();
        // Set as soon as the step is open, so that finish ends it even when a later stage fails.
        running_ = true;
        begin_procedure();
        ZTSGRAMMAR* g = make_grammar_descriptor();
        run_statement_parser(g, 0);
        // Zeroed, because fields such as stop and nseries are tested in this class without being
        // set first; finish frees it.
        s_ = static_cast<ZTSPROC*>(std::calloc(1, sizeof(ZTSPROC)));
        s_->ctx = current_procedure_context();
        process_statements(s_);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; the binding below runs even after a failure.
        EXPECT_EQ(s_->stop, 0) << "statements: " << log_of_messages();
        if (before_define) before_define(s_);
        define_output_data_sets(s_);
        // Copied now, because read_all clears the host's list before it reads each group.
        setup_messages_ = strings(host::issued_messages());
        return s_;
    }

    // Reads every BY group of the step.
    std::vector<Group> read_all(const std::string& step, const Hook& before_groups = nullptr) {
        start(step);
        std::vector<Group> out;
        // A stop during setup gives an empty result, not a group with stop set.
        if (s_->stop) return out;
        if (before_groups) before_groups(s_);
        // Bounds the loop at 1000 groups; otherwise it ends when the host has no further BY group.
        for (int guard = 0; guard < 1000; ++guard) {
            // A stop in one group must not carry over to the next. rc is not reset here.
            s_->stop = 0;
            s_->failed_allocations = 0;
            if (host_ds_next_by_group(s_->ds[DS_DATA].handle) == 0) break;
            // Cleared after the move to the group, so its messages are those issued by
            // read_by_group alone.
            host::clear_issued_messages();
            read_by_group(s_);
            out.push_back(snapshot());
        }
        return out;
    }

    Group snapshot() const {
        const ZTSGROUP& g = s_->group;
        Group r;
        r.stop = s_->stop;
        r.rc = s_->rc;
        r.periods = g.periods;
        r.lead_in = g.lead_in;
        r.trailing = g.trailing;
        r.observations = g.observations;
        r.with_value = g.with_value;
        r.gaps = g.gaps;
        r.repeats = g.repeats;
        r.too_large = g.too_large;
        // After a stop the period arrays are left out, while the time IDs and values below are
        // still copied.
        if (!s_->stop) {
            if (g.period_time) r.times.assign(g.period_time, g.period_time + g.periods);
            if (g.obs_period) r.obs_periods.assign(g.obs_period, g.obs_period + g.observations);
        }
        if (g.obs_time) r.obs_times.assign(g.obs_time, g.obs_time + g.observations);
        if (s_->nseries == 1 && g.raw_values) r.values.assign(g.raw_values, g.raw_values + g.observations);
        if (s_->nseries > 1) {
            for (int64_t i = 0; i < g.observations; ++i) {
                std::vector<double> rec(static_cast<size_t>(s_->nseries));
                EXPECT_EQ(read_store_record(s_->store_b, i, s_->nseries, rec.data()), 0);
                r.records.push_back(rec);
            }
        }
        r.messages = strings(host::issued_messages());
        for (const auto& m : host::issued_messages()) r.texts.push_back(m.text);
        return r;
    }

    static std::vector<std::string> strings(const std::vector<host::IssuedMessage>& ms) {
        std::vector<std::string> out;
        for (const auto& m : ms) out.push_back(std::to_string(m.catalogue) + "/" + std::to_string(m.number));
        return out;
    }
    static std::string log_of_messages() {
        std::string all;
        for (const auto& m : host::issued_messages())
            all += std::to_string(m.catalogue) + "/" + std::to_string(m.number) + " " + m.text + "\n";
        return all;
    }

    // Does nothing without an open step, so start and TearDown can both call it. The series store
    // is closed before the step ends, and s_ is freed last because the close still needs it.
    void finish() {
        if (!running_) return;
        if (s_ && s_->nseries > 1) close_series_store(s_);
        th.end_step();
        running_ = false;
        std::free(s_);
        s_ = nullptr;
    }

    vmtest::TestHost th;
    fs::path dir_;
    ZTSPROC* s_ = nullptr;
    bool running_ = false;
    std::vector<std::string> setup_messages_;
};

// "3,4,6" -> {3, 4, 6}
inline std::vector<double> D(std::initializer_list<double> v) { return v; }
inline std::vector<int> I(std::initializer_list<int> v) { return v; }
// Builds std::string values from the literals, so that a list of "719/10" forms compares directly
// with Group::messages.
inline std::vector<std::string> M(std::initializer_list<const char*> v) {
    return std::vector<std::string>(v.begin(), v.end());
}

}  // namespace readertest
