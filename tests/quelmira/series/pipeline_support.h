// Whole programs run through the host on CSV inputs in a temporary folder, with the
// written data sets read back, the issued messages, the traces and the host's
// allocation-failure switch aimed at the per-series pipeline.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/abi/entry.h"
#include "frame/calls.h"
#include "host/dataset/datasets.h"
#include "host/host.h"
#include "numeric/values.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace pipetest {

namespace fs = std::filesystem;

inline double miss() { return numeric::ordinary_missing(); }
inline bool is_miss(double v) { return numeric::is_nonfinite_value(v); }

// A data set as written.
struct Table {
    Table() = default;
    explicit Table(const vmtest::DataSetContents& d) : found(d.found), numbers(d.numbers), texts(d.texts) {
        for (const host::VariableInfo& c : d.columns) names.push_back(c.name);
    }
    bool found = false;
    std::vector<std::string> names;
    std::vector<std::vector<double>> numbers;     // [row][column]
    std::vector<std::vector<std::string>> texts;  // [row][column]
    size_t rows() const { return numbers.size(); }
    int column(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    double num(size_t row, const std::string& name) const {
        return numbers.at(row).at(static_cast<size_t>(column(name)));
    }
    std::string text(size_t row, const std::string& name) const {
        return texts.at(row).at(static_cast<size_t>(column(name)));
    }
    std::vector<double> column_values(const std::string& name) const {
        std::vector<double> v;
        for (size_t r = 0; r < rows(); ++r) v.push_back(num(r, name));
        return v;
    }
    // The rows whose text column `key` holds `value`.
    Table where(const std::string& key, const std::string& value) const {
        Table t;
        t.found = found;
        t.names = names;
        for (size_t r = 0; r < rows(); ++r)
            if (text(r, key) == value) {
                t.numbers.push_back(numbers[r]);
                t.texts.push_back(texts[r]);
            }
        return t;
    }
    std::string joined_names() const {
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
        return out;
    }
};

// Expected numbers with missing values allowed.
inline void expect_values(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-9) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        if (is_miss(want[i])) {
            EXPECT_TRUE(is_miss(got[i])) << "at " << i << ": " << got[i];
        } else {
            EXPECT_FALSE(is_miss(got[i])) << "at " << i;
            EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << "at " << i;
        }
    }
}

// Which pipeline allocation fails: the n-th request (from 0) made once the pipeline
// of the k-th BY group (from 1) has begun.
struct FailPlan {
    int64_t group = 0;  // 0: no failure
    int64_t request = 0;
};

inline FailPlan& fail_plan() {
    static FailPlan plan;
    return plan;
}
inline int64_t& groups_seen() {
    static int64_t n = 0;
    return n;
}

inline void analyze_with_failure(ZTSPROC* s) {
    host::MemoryState& m = host::current().memory();
    ++groups_seen();
    if (fail_plan().group == groups_seen()) {
        m.fail_from = m.allocations + fail_plan().request;
        m.fail_count = 1;
    }
    analyze_series(s);
    m.fail_from = -1;
    m.fail_count = 0;
}

// Routines of the driver that a test replaces (null: the module's own).
struct CallOverrides {
    decltype(&zsql_decide_accumulation) decide = nullptr;
    decltype(&zsql_finish_indb) finish_indb = nullptr;
    decltype(&zsql_run_accumulation) run_accumulation = nullptr;
};
inline CallOverrides& call_overrides() {
    static CallOverrides o;
    return o;
}

inline void run_with_failure_plan() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.analyze_series = &analyze_with_failure;
    const CallOverrides& o = call_overrides();
    if (o.decide) calls.zsql_decide_accumulation = o.decide;
    if (o.finish_indb) calls.zsql_finish_indb = o.finish_indb;
    if (o.run_accumulation) calls.zsql_run_accumulation = o.run_accumulation;
    groups_seen() = 0;
    run_procedure_with(calls);
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-pipeline");
        fs::create_directories(dir_ / "in");
        fail_plan() = FailPlan{};
        call_overrides() = CallOverrides{};
    }
    void TearDown() override {
        fail_plan() = FailPlan{};
        call_overrides() = CallOverrides{};
        vmtest::remove_folder(dir_);
    }

    void input(const std::string& member, const std::string& csv) { vmtest::write_csv(dir_ / "in", member, csv); }

    // Runs a program in which library IN holds the inputs and WORK is the test's folder.
    int run(const std::string& program) { return vmtest::run_program(th, program, dir_, &run_with_failure_plan); }

    Table table(const std::string& member) {
        return Table(vmtest::read_data_set_file(dir_ / "work" / (member + ".csv")));
    }

    // Messages of catalogue 719 issued by the last run, by number, and their texts.
    int count(int number) const { return vmtest::count_messages(719, number); }
    std::string text(int number) const { return vmtest::message_text(719, number); }
    int max_status() { return th.host().step().max_status; }
    std::vector<std::string> not_built() const { return vmtest::not_built(th); }

    vmtest::TestHost th;
    fs::path dir_;
};

// Monthly CSV rows "date,<value>" from 2020-01 on, one per value; "." is missing.
inline std::string monthly(const std::vector<std::string>& values, const std::string& header = "date,x",
                           int first_month = 1) {
    std::string t = header + "\n";
    for (size_t i = 0; i < values.size(); ++i) {
        int m = first_month - 1 + static_cast<int>(i);
        int y = 2020 + m / 12;
        m = m % 12 + 1;
        t += std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," + values[i] + "\n";
    }
    return t;
}

}  // namespace pipetest
