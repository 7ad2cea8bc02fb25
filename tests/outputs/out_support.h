// Set-up of the output data set tests: a WORK folder with a small input, a step's
// statements read through the host's parser, and the written data sets read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/calls.h"
#include "frame/runstate.h"
#include "host/dataset/dataset.h"
#include "host/datasets.h"
#include "host/lang/host_parser.h"
#include "host/messages.h"
#include "intervals/intervals.h"
#include "support/test_host.h"

namespace outtest {

namespace fs = std::filesystem;

// Filled by position in read_back, so the order of the fields must stay that of the initialiser
// there.
struct Column {
    std::string name;
    bool numeric = true;
    int length = 8;
    std::string label;
    std::string format;
};

// A data set as written: its columns, label and rows (numbers and texts by column).
struct Written {
    // Stays false when the data set could not be opened, which tells a missing data set from one
    // without rows.
    bool found = false;
    std::string label;
    std::vector<Column> columns;
    // Both grids hold a cell for each column, so one column index serves either: a numeric cell
    // has an empty text beside it, a character cell a 0.
    std::vector<std::vector<double>> numbers;      // [row][column]
    std::vector<std::vector<std::string>> texts;   // [row][column]
    std::string names() const {
        std::string out;
        for (const Column& c : columns) out += (out.empty() ? "" : " ") + c.name;
        return out;
    }
    // The comparison is exact, case included; an unknown name gives -1.
    int column(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == name) return static_cast<int>(i);
        return -1;
    }
    // An unknown name's -1 becomes the largest size_t, so at() throws instead of reading another
    // cell. Asking for a character column gives its filler 0, not an error.
    double num(size_t row, const std::string& name) const { return numbers.at(row).at(static_cast<size_t>(column(name))); }
    std::string text(size_t row, const std::string& name) const { return texts.at(row).at(static_cast<size_t>(column(name))); }
};

// Columns, label and rows of an open data set.
inline void read_back(ZTSDSHANDLE* h, Written& w) {
    // Columns and rows are appended, so w must come in fresh. The handle stays open for the caller
    // to close.
    w.found = true;
    host::ds::DataSet* ds = host::ds::data_set_of(h);
    w.label = ds->label;
    for (const host::VariableInfo& v : host::variables_of(h))
        w.columns.push_back({v.name, v.numeric, v.length, v.label, v.format});
    // Rows are counted from ds->first, those of w from 0: with first at 3, row 3 would land in
    // numbers[0].
    for (int64_t r = ds->first; r < ds->end; ++r) {
        std::vector<double> n;
        std::vector<std::string> t;
        for (size_t i = 0; i < w.columns.size(); ++i) {
            if (w.columns[i].numeric) {
                n.push_back(ds->num_value(static_cast<int>(i), r));
                t.emplace_back();
            } else {
                // Trailing blanks are cut so that tests can compare with plain literals; a value
                // of blanks alone becomes empty.
                std::string v(ds->char_value(static_cast<int>(i), r));
                while (!v.empty() && v.back() == ' ') v.pop_back();
                t.push_back(v);
                n.push_back(0);
            }
        }
        w.numbers.push_back(n);
        w.texts.push_back(t);
    }
}

// Runs one step at a time: read() parses the statements and leaves the step open for inspection,
// written() ends it and reads an output back. The state returned by read() is freed when the step
// ends, so it must not be used after finish(), written() or another read().
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running side by side, the serial number the tests
        // within one. Leftovers under a reused id are removed before the folder is made.
        dir_ = fs::temp_directory_path() / ("vm-outputs-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_input("t", default_input());
        std::string err;
        ASSERT_TRUE(host::set_work_library(dir_.string(), err)) << err;
        host::set_interval_parser(reinterpret_cast<void*>(&zint_parse_name));
    }
    void TearDown() override {
        // The step ends while its folder still exists, because its outputs are written then; the
        // folder goes last.
        finish();
        host::close_all_data_sets(false);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static std::string default_input() {
        // Twelve monthly rows with y twice x; March reads "2020-03-01,east,3,6".
        std::string t = "date,region,x,y\n";
        for (int m = 1; m <= 12; ++m)
            t += "2020-" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "-01,east," + std::to_string(m) + "," +
                 std::to_string(2 * m) + "\n";
        return t;
    }
    void write_input(const std::string& member, const std::string& csv) {
        // The temporary stream closes at the end of the statement, so the file is complete on
        // return.
        std::ofstream(dir_ / (member + ".csv"), std::ios::binary) << csv;
    }

    // Reads one step's statements into a fresh run state.
    ZTSPROC* read(const std::string& statements, const std::string& data = "work.t") {
        // Ending the earlier step comes before clearing the messages; otherwise what it issues
        // while ending would count for the new one.
        finish();
        host::clear_issued_messages();
        // No semicolon is added after the data set name, so the statements passed in begin with
        // any remaining PROC options and must close them.
        th.host().step_source() = "proc velmoranth data=" + data + " " + statements;
        th.host().step_first_line() = 1;
        th.begin_step();
        begin_procedure();
        ZTSGRAMMAR* g = make_grammar_descriptor();
        run_statement_parser(g, 0);
        // Starts zeroed and gets its context before the statements are processed; finish()
        // releases it with the matching free.
        s_ = static_cast<ZTSPROC*>(std::calloc(1, sizeof(ZTSPROC)));
        s_->ctx = current_procedure_context();
        process_statements(s_);
        return s_;
    }
    // Ends the step: the outputs are written.
    void finish() {
        // Does nothing without an open step, and clears s_ at the end, so repeated calls neither
        // end the step nor free the state twice.
        if (!s_) return;
        th.end_step();
        std::free(s_);
        s_ = nullptr;
    }

    Written written(const std::string& member) {
        finish();
        Written w;
        std::string err;
        ZTSDSHANDLE* h = host::open_input("", member, host::DataSetOptions{}, err);
        if (h == nullptr) return w;
        read_back(h, w);
        host::close_data_set(h);
        return w;
    }
    // Looks for the file without ending the step; call finish() first when testing for an output.
    bool exists(const std::string& member) const { return fs::exists(dir_ / (member + ".csv")); }

    // Numbers in the order issued, repeats kept.
    std::vector<int> messages() const {
        std::vector<int> out;
        for (const auto& m : host::issued_messages()) out.push_back(m.number);
        return out;
    }
    std::string message_text(int number) const {
        for (const auto& m : host::issued_messages())
            if (m.number == number) return m.text;
        return "";
    }

    vmtest::TestHost th;
    fs::path dir_;
    ZTSPROC* s_ = nullptr;
    // Static because each test gets a fixture object of its own, while the folder numbers must go
    // on counting.
    static inline int serial_ = 0;
};

}  // namespace outtest

#include "frame/entry.h"
#include "host/program.h"

namespace outtest {

// Whole programs through the host: library IN holds the inputs, WORK is the test's
// folder; `define_hook` (when set) runs around the definitions of the step.
class ProgramTest : public ::testing::Test {
protected:
    static void default_step() { run_procedure_with(default_driver_calls()); }
    void SetUp() override {
        // The prefix differs from OutputTest's, whose separate counter can reach the same number
        // in the same process.
        dir_ = fs::temp_directory_path() / ("vm-outprog-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void input(const std::string& member, const std::string& csv) {
        std::ofstream(dir_ / "in" / (member + ".csv"), std::ios::binary) << csv;
    }
    int run(const std::string& program, void (*step)() = nullptr) {
        // Messages and log are cleared per run, but the folders are not, so files left by an
        // earlier run() are still there for this one.
        host::clear_issued_messages();
        th.clear_log();
        host::ProgramOptions o;
        o.libraries.push_back({"in", (dir_ / "in").string()});
        o.work_dir = (dir_ / "work").string();
        o.interval_parser = reinterpret_cast<void*>(&zint_parse_name);
        o.run_step = step ? step : &default_step;
        std::string err;
        int status = host::run_program(th.host(), program, o, err);
        // Not a fatal check, so the status is still returned to the test.
        EXPECT_TRUE(err.empty()) << err;
        return status;
    }
    bool exists(const std::string& member) const { return fs::exists(dir_ / "work" / (member + ".csv")); }
    Written written(const std::string& member) {
        Written w;
        std::string err;
        ZTSDSHANDLE* h = host::open_input_path((dir_ / "work" / (member + ".csv")).string(), host::DataSetOptions{}, err);
        if (h == nullptr) return w;
        read_back(h, w);
        host::close_data_set(h);
        return w;
    }
    int count(int catalogue, int number) const {
        int n = 0;
        // Both parts must match, as the same number may stand in more than one catalogue.
        for (const auto& m : host::issued_messages())
            if (m.catalogue == catalogue && m.number == number) ++n;
        return n;
    }
    std::string text(int catalogue, int number) const {
        for (const auto& m : host::issued_messages())
            if (m.catalogue == catalogue && m.number == number) return m.text;
        return "";
    }
    int max_status() { return th.host().step().max_status; }
    // A trace holding both phrases is listed once.
    std::vector<std::string> not_built() const {
        std::vector<std::string> out;
        for (const auto& t : th.traces())
            if (t.find("not built") != std::string::npos || t.find("not yet real") != std::string::npos) out.push_back(t);
        return out;
    }

    vmtest::TestHost th;
    fs::path dir_;
    static inline int serial_ = 0;
};

}  // namespace outtest
