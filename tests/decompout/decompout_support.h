// Programs with OUTDECOMP= run through the host on CSV inputs in a temporary
// folder: the written data sets read back, the issued messages, the host's
// allocation-failure switch and a hook that may alter the run state just before
// each BY group's series are analysed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/pipeline_support.h"

namespace decomptest {

using pipetest::is_miss;
using pipetest::miss;
using pipetest::Table;

inline std::function<void(ZTSPROC*)>& before_analysis() {
    static std::function<void(ZTSPROC*)> hook;
    return hook;
}

inline void analyze_hooked(ZTSPROC* s) {
    if (before_analysis()) before_analysis()(s);
    pipetest::analyze_with_failure(s);
}

inline void run_hooked() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.analyze_series = &analyze_hooked;
    pipetest::groups_seen() = 0;
    run_procedure_with(calls);
}

class DecompProgram : public pipetest::PipelineTest {
protected:
    void TearDown() override {
        before_analysis() = nullptr;
        pipetest::PipelineTest::TearDown();
    }
    // Runs the program with the hook and the failure plan in place (or with
    // another procedure entry).
    int program(const std::string& text, void (*step)() = &run_hooked) {
        host::clear_issued_messages();
        th.clear_log();
        host::ProgramOptions o;
        o.libraries.push_back({"in", (dir_ / "in").string()});
        o.work_dir = (dir_ / "work").string();
        o.interval_parser = reinterpret_cast<void*>(&zint_parse_name);
        o.run_step = step;
        std::string err;
        int status = host::run_program(th.host(), text, o, err);
        EXPECT_TRUE(err.empty()) << err;
        return status;
    }
    // The column labels of a written data set, by column name.
    std::string label_of(const std::string& member, const std::string& column) {
        std::string err;
        ZTSDSHANDLE* h = host::open_input_path((dir_ / "work" / (member + ".csv")).string(), host::DataSetOptions{}, err);
        if (h == nullptr) return "<no data set>";
        std::string out = "<no column>";
        for (const host::VariableInfo& v : host::variables_of(h))
            if (v.name == column) out = v.label;
        host::close_data_set(h);
        return out;
    }
    std::vector<host::VariableInfo> columns_of(const std::string& member) {
        std::string err;
        std::vector<host::VariableInfo> out;
        ZTSDSHANDLE* h = host::open_input_path((dir_ / "work" / (member + ".csv")).string(), host::DataSetOptions{}, err);
        if (h == nullptr) return out;
        out = host::variables_of(h);
        host::close_data_set(h);
        return out;
    }
    std::string data_set_label(const std::string& member) {
        std::string err;
        ZTSDSHANDLE* h = host::open_input_path((dir_ / "work" / (member + ".csv")).string(), host::DataSetOptions{}, err);
        if (h == nullptr) return "<no data set>";
        std::string out = host::ds::data_set_of(h)->label;
        host::close_data_set(h);
        return out;
    }
};

inline std::string number_text(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

// Monthly values "date,x" from 2020-01 on; a missing value is written ".".
inline std::string monthly(const std::vector<double>& values, const std::string& header = "date,x") {
    std::vector<std::string> v;
    for (double x : values) v.push_back(is_miss(x) ? "." : number_text(x));
    return pipetest::monthly(v, header);
}

}  // namespace decomptest
