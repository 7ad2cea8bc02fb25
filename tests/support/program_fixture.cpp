/*
 * Supports tests that run host programs or single procedure steps and then look at what came out.
 * Input is written as CSV and metadata files into a temporary folder, a step or program is run
 * over it, and results are read back as DataSetContents or looked up among the issued messages.
 * The message list belongs to the host and is cleared at the start of read_step and run_program,
 * so look-ups concern the latest run. A step opened with read_step must be closed with end_step.
 */
#include "support/program_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "frame/calls.h"
#include "host/dataset/dataset.h"
#include "host/lang/host_parser.h"
#include "host/messages/issued.h"
#include "host/program.h"
#include "intervals/intervals.h"

namespace vmtest {

// The process id separates test processes running at once and the serial separates calls within
// one, as in stem-41-1 and stem-41-2. Removing first clears a folder left by an earlier process
// with the same id.
fs::path fresh_folder(const std::string& stem) {
    static int serial = 0;
    fs::path dir =
        fs::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void remove_folder(const fs::path& dir) {
    std::error_code ec;
    // The error_code overload keeps file system errors from throwing during a test's cleanup.
    fs::remove_all(dir, ec);
}

void write_csv(const fs::path& folder, const std::string& member, const std::string& text) {
    // Binary mode keeps line ends as given, and the temporary stream closes the file at the end of
    // the statement, so it can be read at once.
    std::ofstream(folder / (member + ".csv"), std::ios::binary) << text;
}

void write_meta(const fs::path& folder, const std::string& member, const std::string& json) {
    std::ofstream(folder / (member + ".meta.json"), std::ios::binary) << json;
}

// On failure err holds the host's reason and the interval parser is not installed.
bool use_work_library(const fs::path& dir, std::string& err) {
    if (!host::set_work_library(dir.string(), err)) return false;
    host::set_interval_parser(reinterpret_cast<void*>(&zint_parse_name));
    return true;
}

// ---------------------------------------------------------------------------

std::string DataSetContents::names() const {
    std::string out;
    for (const host::VariableInfo& c : columns) out += (out.empty() ? "" : " ") + c.name;
    return out;
}

// Names are compared exactly, including case; -1 means no such column.
int DataSetContents::column(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return static_cast<int>(i);
    return -1;
}

double DataSetContents::num(size_t row, const std::string& name) const {
    // An unknown name gives -1, which becomes a huge index, so at() throws std::out_of_range just
    // as it does for a bad row. A character column gives 0 here.
    return numbers.at(row).at(static_cast<size_t>(column(name)));
}

std::string DataSetContents::text(size_t row, const std::string& name) const {
    return texts.at(row).at(static_cast<size_t>(column(name)));
}

// Copies the rows out and leaves the handle open for the caller to close. Row 0 of the result is
// the data set's row ds->first, not necessarily its row 0.
DataSetContents read_data_set(ZTSDSHANDLE* handle) {
    DataSetContents w;
    w.found = true;
    host::ds::DataSet* ds = host::ds::data_set_of(handle);
    // a database input's rows are read at their first use
    w.found = host::ds::ensure_rows(ds);
    w.label = ds->label;
    w.columns = host::variables_of(handle);
    for (int64_t r = ds->first; r < ds->end; ++r) {
        std::vector<double> n;
        std::vector<std::string> t;
        // Both lists get an entry for each column, a placeholder on the side that does not apply,
        // so one column index serves numbers and texts alike.
        for (size_t i = 0; i < w.columns.size(); ++i) {
            if (w.columns[i].numeric) {
                n.push_back(ds->num_value(static_cast<int>(i), r));
                t.emplace_back();
            } else {
                std::string v(ds->char_value(static_cast<int>(i), r));
                while (!v.empty() && v.back() == ' ') v.pop_back();
                t.push_back(v);
                n.push_back(0);
            }
        }
        w.numbers.push_back(n);
        w.texts.push_back(t);
    }
    return w;
}

namespace {

// A null handle, meaning the open failed, gives default contents rather than a test failure.
// Values are read before the close because they come from the open data set.
DataSetContents read_and_close(ZTSDSHANDLE* h) {
    if (h == nullptr) return DataSetContents{};
    DataSetContents w = read_data_set(h);
    host::close_data_set(h);
    return w;
}

}  // namespace

DataSetContents read_data_set_file(const fs::path& csv) {
    std::string err;
    return read_and_close(host::open_input_path(csv.string(), host::DataSetOptions{}, err));
}

DataSetContents read_library_data_set(const std::string& lib, const std::string& member) {
    std::string err;
    return read_and_close(host::open_input(lib, member, host::DataSetOptions{}, err));
}

// ---------------------------------------------------------------------------

ZTSPROC* read_step(TestHost& th, const std::string& source, const std::function<void()>& before_readers) {
    // The order matters: source and first line are set before the step begins, and the context is
    // taken once the procedure has begun and its statements are parsed. The zeroed ZTSPROC comes
    // from calloc and is released by free in end_step. before_readers lets a test change state
    // between parsing and process_statements.
    host::clear_issued_messages();
    th.host().step_source() = source;
    th.host().step_first_line() = 1;
    th.begin_step();
    begin_procedure();
    ZTSGRAMMAR* g = make_grammar_descriptor();
    run_statement_parser(g, 0);
    auto* s = static_cast<ZTSPROC*>(std::calloc(1, sizeof(ZTSPROC)));
    s->ctx = current_procedure_context();
    if (before_readers) before_readers();
    process_statements(s);
    return s;
}

// The pointer is taken by reference and nulled, so a second call does nothing.
void end_step(TestHost& th, ZTSPROC*& s) {
    if (s == nullptr) return;
    th.end_step();
    std::free(s);
    s = nullptr;
}

// Expects the input library in folder/in and uses folder/work for the work library. An error text
// fails the test but the status is still returned.
int run_program(TestHost& th, const std::string& program, const fs::path& folder, void (*step)()) {
    host::clear_issued_messages();
    th.clear_log();
    host::ProgramOptions o;
    o.libraries.push_back({"in", (folder / "in").string()});
    o.work_dir = (folder / "work").string();
    o.interval_parser = reinterpret_cast<void*>(&zint_parse_name);
    o.run_step = step;
    std::string err;
    int status = host::run_program(th.host(), program, o, err);
    EXPECT_TRUE(err.empty()) << err;
    return status;
}

// ---------------------------------------------------------------------------

std::vector<int> message_numbers() {
    std::vector<int> out;
    for (const auto& m : host::issued_messages()) out.push_back(m.number);
    return out;
}

bool issued(int number) {
    for (const auto& m : host::issued_messages())
        if (m.number == number) return true;
    return false;
}

int count_messages(int catalogue, int number) {
    int n = 0;
    // Both keys are compared because a number alone does not tell which catalogue a message came
    // from.
    for (const auto& m : host::issued_messages())
        if (m.catalogue == catalogue && m.number == number) ++n;
    return n;
}

// Gives the first match in the order of the list, whatever its catalogue, and an empty string when
// there is none.
std::string message_text(int number) {
    for (const auto& m : host::issued_messages())
        if (m.number == number) return m.text;
    return "";
}

std::string message_text(int catalogue, int number) {
    for (const auto& m : host::issued_messages())
        if (m.catalogue == catalogue && m.number == number) return m.text;
    return "";
}

std::vector<std::string> not_built(const TestHost& th) {
    std::vector<std::string> out;
    for (const auto& t : th.traces())
        if (t.find("not built") != std::string::npos || t.find("not yet real") != std::string::npos) out.push_back(t);
    return out;
}

namespace {
void define_with_first_request_failing(ZTSPROC* s) {
    host::MemoryState& m = host::current().memory();
    // Counting from the allocations made so far aims the failure at the first request of
    // define_output_data_sets rather than at an earlier one. The settings are put back afterwards
    // so that the rest of the step can allocate.
    m.fail_from = m.allocations;
    m.fail_count = 1;
    define_output_data_sets(s);
    m.fail_from = -1;
    m.fail_count = 0;
}
}  // namespace

// Replaces one driver call and keeps the defaults for the others; its signature lets it be passed
// to run_program as the step.
void step_with_definition_short_of_memory() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.define_output_data_sets = &define_with_first_request_failing;
    run_procedure_with(calls);
}

// Inner quotes are doubled, so it's becomes 'it''s'.
std::string quoted(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace vmtest
