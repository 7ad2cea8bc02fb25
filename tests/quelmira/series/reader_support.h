// Runs real steps over CSV inputs in a temporary WORK library: the statements go
// through the host's parser and readers, the input is bound by
// define_output_data_sets, and read_by_group reads every BY group the host gives.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/abi/zintspec.h"
#include "frame/calls.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "host/dataset/datasets.h"
#include "host/host.h"
#include "host/lang/host_parser.h"
#include "host/messages/issued.h"
#include "host/program.h"
#include "series/reader.h"
#include "series/store.h"
#include "support/program_fixture.h"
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
    int64_t stored = 0;  // entries of the per-observation arrays (one a period when rows are added as read)
    int with_value = 0;
    int gaps = 0;
    int repeats = 0;
    int too_large = 0;
    std::vector<double> times;                 // time of every period
    std::vector<int> obs_periods;              // period of every stored observation (general path or statistics)
    std::vector<double> obs_times;             // time ID of every stored observation
    std::vector<double> values;                // one series: the stored values
    std::vector<std::vector<double>> records;  // several series: the records of file B
    std::vector<std::string> messages;         // "719/10", ... issued while the group was read
    std::vector<std::string> texts;            // their texts
};

inline bool is_missing(double v) { return std::isnan(v); }

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-reader");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
    }
    void TearDown() override {
        finish();
        vmtest::remove_folder(dir_);
    }

    void csv(const std::string& member, const std::string& text) { vmtest::write_csv(dir_, member, text); }
    void meta(const std::string& member, const std::string& json) { vmtest::write_meta(dir_, member, json); }

    // Parses and reads the step's statements, then binds the input. The step
    // text is the whole program step ("proc velmoranth data=t; ... run;").
    using Hook = std::function<void(ZTSPROC*)>;
    ZTSPROC* start(const std::string& step, const Hook& before_define = nullptr) {
        finish();
        s_ = vmtest::read_step(th, step);
        EXPECT_EQ(s_->stop, 0) << "statements: " << log_of_messages();
        if (before_define) before_define(s_);
        define_output_data_sets(s_);
        setup_messages_ = strings(host::issued_messages());
        return s_;
    }

    // Reads every BY group of the step.
    std::vector<Group> read_all(const std::string& step, const Hook& before_groups = nullptr) {
        start(step);
        std::vector<Group> out;
        if (s_->stop) return out;
        if (before_groups) before_groups(s_);
        for (int guard = 0; guard < 1000; ++guard) {
            s_->stop = 0;
            s_->failed_allocations = 0;
            if (host_ds_next_by_group(s_->ds[DS_DATA].handle) == 0) break;
            host::clear_issued_messages();
            read_by_group(s_);
            out.push_back(snapshot());
        }
        return out;
    }

    // The records of the column store only when `with_records` (a group that ended
    // early may count a period that never reached the store).
    Group snapshot(bool with_records = true) const {
        const ZTSGROUP& g = s_->group;
        Group r;
        r.stop = s_->stop;
        r.rc = s_->rc;
        r.periods = g.periods;
        r.lead_in = g.lead_in;
        r.trailing = g.trailing;
        r.observations = g.observations;
        r.stored = g.stored;
        r.with_value = g.with_value;
        r.gaps = g.gaps;
        r.repeats = g.repeats;
        r.too_large = g.too_large;
        if (!s_->stop) {
            if (g.period_time) r.times.assign(g.period_time, g.period_time + g.periods);
            if (g.obs_period) r.obs_periods.assign(g.obs_period, g.obs_period + g.stored);
        }
        if (g.obs_time) r.obs_times.assign(g.obs_time, g.obs_time + g.stored);
        if (s_->nseries == 1 && g.raw_values) r.values.assign(g.raw_values, g.raw_values + g.stored);
        if (s_->nseries > 1 && with_records) {
            // the rows of the column store, series by series
            EXPECT_EQ(finish_column_store(s_->columns), 0);
            r.records.assign(static_cast<size_t>(g.stored), std::vector<double>(static_cast<size_t>(s_->nseries)));
            std::vector<double> column(static_cast<size_t>(g.stored));
            for (int32_t j = 0; j < s_->nseries && g.stored > 0; ++j) {
                EXPECT_EQ(read_column_series(s_->columns, j, g.stored, column.data()), 0);
                for (int64_t i = 0; i < g.stored; ++i)
                    r.records[static_cast<size_t>(i)][static_cast<size_t>(j)] = column[static_cast<size_t>(i)];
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

    void finish() {
        if (s_ && s_->nseries > 1) close_series_store(s_);
        vmtest::end_step(th, s_);
    }

    vmtest::TestHost th;
    fs::path dir_;
    ZTSPROC* s_ = nullptr;
    std::vector<std::string> setup_messages_;
};

// "3,4,6" -> {3, 4, 6}
inline std::vector<double> D(std::initializer_list<double> v) { return v; }
inline std::vector<int> I(std::initializer_list<int> v) { return v; }
inline std::vector<std::string> M(std::initializer_list<const char*> v) {
    return std::vector<std::string>(v.begin(), v.end());
}

}  // namespace readertest
