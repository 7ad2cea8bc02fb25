// A data set environment for parser tests: a few data sets with known
// variables, handles that name themselves, and a record of what the
// parser asked for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/lang/parser.h"

namespace ptest {

struct FakeHandle {
    std::string label;  // "in:WORK.A" or "out:WORK.DATA1"
    bool closed = false;
};

class FakeEnv : public host::lang::ParserEnv {
public:
    FakeEnv();

    void* open_input(const host::lang::DataSetSpec& spec, std::string* why) override;
    std::vector<host::lang::VariableInfo> variables(void* input) override;
    bool attach_by(void* input, const std::vector<host::lang::ByItem>& by, bool notsorted, std::string* why) override;
    void close_input(void* input) override;
    void* create_output(const host::lang::DataSetSpec& spec, std::string* why) override;
    std::optional<host::lang::DataSetSpec> last_created() override;
    host::lang::DataSetSpec next_free_work() override;
    bool find_format(const std::string& text, int32_t* handle, int* width, int* decimals) override;

    // data sets that exist: name (LIB.MEMBER or a path) -> variables
    std::map<std::string, std::vector<host::lang::VariableInfo>> datasets;
    std::optional<std::string> last;  // the "last created" data set
    int next_work = 1;
    bool fail_by = false;  // attach_by reports a failure

    // what happened
    std::vector<host::lang::DataSetSpec> opened, created;
    std::vector<host::lang::ByItem> by;
    bool by_notsorted = false;
    int by_calls = 0;
    std::vector<std::unique_ptr<FakeHandle>> handles;

    static std::string label(void* handle);
    static std::string name_of(const host::lang::DataSetSpec& spec);
};

}  // namespace ptest
