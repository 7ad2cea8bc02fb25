// Set-up of the output data set tests: a WORK folder with a small input, a step's
// statements read through the host's parser, and the written data sets read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/abi/entry.h"
#include "frame/calls.h"
#include "frame/runstate.h"
#include "host/dataset/datasets.h"
#include "host/messages/issued.h"
#include "intervals/intervals.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace outtest {

namespace fs = std::filesystem;

using Column = host::VariableInfo;
// A data set as written: its columns, label and rows (numbers and texts by column).
using Written = vmtest::DataSetContents;

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-outputs");
        write_input("t", default_input());
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
    }
    void TearDown() override {
        finish();
        host::close_all_data_sets(false);
        vmtest::remove_folder(dir_);
    }

    static std::string default_input() {
        std::string t = "date,region,x,y\n";
        for (int m = 1; m <= 12; ++m)
            t += "2020-" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "-01,east," + std::to_string(m) + "," +
                 std::to_string(2 * m) + "\n";
        return t;
    }
    void write_input(const std::string& member, const std::string& csv) { vmtest::write_csv(dir_, member, csv); }

    // Reads one step's statements into a fresh run state.
    ZTSPROC* read(const std::string& statements, const std::string& data = "work.t") {
        finish();
        s_ = vmtest::read_step(th, "proc velmoranth data=" + data + " " + statements);
        return s_;
    }
    // Ends the step: the outputs are written.
    void finish() { vmtest::end_step(th, s_); }

    Written written(const std::string& member) {
        finish();
        return vmtest::read_library_data_set("", member);
    }
    bool exists(const std::string& member) const { return fs::exists(dir_ / (member + ".csv")); }

    std::vector<int> messages() const { return vmtest::message_numbers(); }
    std::string message_text(int number) const { return vmtest::message_text(number); }

    vmtest::TestHost th;
    fs::path dir_;
    ZTSPROC* s_ = nullptr;
};

// Whole programs through the host: library IN holds the inputs, WORK is the test's
// folder; `define_hook` (when set) runs around the definitions of the step.
class ProgramTest : public ::testing::Test {
protected:
    static void default_step() { run_procedure_with(default_driver_calls()); }
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-outprog");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override { vmtest::remove_folder(dir_); }
    void input(const std::string& member, const std::string& csv) { vmtest::write_csv(dir_ / "in", member, csv); }
    int run(const std::string& program, void (*step)() = nullptr) {
        return vmtest::run_program(th, program, dir_, step ? step : &default_step);
    }
    bool exists(const std::string& member) const { return fs::exists(dir_ / "work" / (member + ".csv")); }
    Written written(const std::string& member) { return vmtest::read_data_set_file(dir_ / "work" / (member + ".csv")); }
    int count(int catalogue, int number) const { return vmtest::count_messages(catalogue, number); }
    std::string text(int catalogue, int number) const { return vmtest::message_text(catalogue, number); }
    int max_status() { return th.host().step().max_status; }
    std::vector<std::string> not_built() const { return vmtest::not_built(th); }

    vmtest::TestHost th;
    fs::path dir_;
};

}  // namespace outtest
