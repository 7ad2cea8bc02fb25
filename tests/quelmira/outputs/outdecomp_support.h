// Programs with OUTDECOMP= run through the host on CSV inputs in a temporary
// folder: the written data sets read back, the issued messages, the host's
// allocation-failure switch and a hook that may alter the run state just before
// each BY group's series are analysed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/dataset/datasets.h"
#include "host/messages/issued.h"
#include "quelmira/series/pipeline_support.h"
#include "support/program_fixture.h"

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
        return vmtest::run_program(th, text, dir_, step);
    }
    // The column labels of a written data set, by column name.
    std::string label_of(const std::string& member, const std::string& column) {
        const vmtest::DataSetContents d = contents(member);
        if (!d.found) return "<no data set>";
        std::string out = "<no column>";
        for (const host::VariableInfo& v : d.columns)
            if (v.name == column) out = v.label;
        return out;
    }
    std::vector<host::VariableInfo> columns_of(const std::string& member) { return contents(member).columns; }
    std::string data_set_label(const std::string& member) {
        const vmtest::DataSetContents d = contents(member);
        return d.found ? d.label : "<no data set>";
    }

private:
    vmtest::DataSetContents contents(const std::string& member) {
        return vmtest::read_data_set_file(dir_ / "work" / (member + ".csv"));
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
