/*
 * Answers a parser's questions about data sets from a small in-memory map, so that parsing can be
 * tested with no real library behind it. Opening an input or creating an output records the
 * request and returns a heap object labelled with its own name; later calls turn that pointer back
 * into the name to look up variables, or mark the input closed. Tests set the public fields before
 * a parse to force failures and read the recorded requests after it.
 */
#include "fake_env.h"

#include <cctype>

namespace ptest {

using host::lang::DataSetSpec;
using host::lang::VariableInfo;

static std::string up(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

FakeEnv::FakeEnv() {
    // WORK.A: date x y s x1 x2 x3 region z   (s and region are character)
    datasets["WORK.A"] = {{"date", false, 1, {}}, {"x", false, 2, {}},     {"y", false, 3, {}},
                          {"s", true, 4, {}},     {"x1", false, 5, {}},    {"x2", false, 6, {}},
                          {"x3", false, 7, {}},   {"region", true, 8, {}}, {"z", false, 9, {}}};
    datasets["WORK.B"] = {{"t", false, 1, {}}, {"v", false, 2, {}}};
    datasets["/data/in.vmd"] = {{"q", false, 1, {}}};
    last = "WORK.A";
}

std::string FakeEnv::name_of(const DataSetSpec& spec) {
    if (spec.is_path) return spec.member;
    return (spec.libref.empty() ? std::string("WORK") : up(spec.libref)) + "." + up(spec.member);
}

// The request is recorded before the lookup, so opened also lists data sets that turn out not to
// exist.
void* FakeEnv::open_input(const DataSetSpec& spec, std::string* why) {
    opened.push_back(spec);
    std::string n = name_of(spec);
    if (!datasets.count(n)) {
        *why = "it does not exist";
        return nullptr;
    }
    // Each handle is allocated on its own, so the pointers given out stay valid when the vector
    // grows.
    handles.push_back(std::make_unique<FakeHandle>(FakeHandle{"in:" + n}));
    return handles.back().get();
}

std::vector<VariableInfo> FakeEnv::variables(void* input) {
    // Drops the three characters of "in:", so only a handle from open_input gives a usable name
    // here.
    std::string n = static_cast<FakeHandle*>(input)->label.substr(3);
    return datasets[n];
}

bool FakeEnv::attach_by(void*, const std::vector<host::lang::ByItem>& list, bool notsorted, std::string* why) {
    ++by_calls;
    if (fail_by) {
        *why = "the data set cannot be read in groups";
        return false;
    }
    by = list;
    by_notsorted = notsorted;
    return true;
}

// The handle is marked but not freed, so a test can still look at closed after the parse.
void FakeEnv::close_input(void* input) { static_cast<FakeHandle*>(input)->closed = true; }

void* FakeEnv::create_output(const DataSetSpec& spec, std::string* why) {
    created.push_back(spec);
    std::string n = name_of(spec);
    if (up(spec.libref) == "NOLIB") {
        *why = "library NOLIB is not assigned";
        return nullptr;
    }
    handles.push_back(std::make_unique<FakeHandle>(FakeHandle{"out:" + n}));
    return handles.back().get();
}

std::optional<DataSetSpec> FakeEnv::last_created() {
    if (!last) return std::nullopt;
    DataSetSpec d;
    std::size_t dot = last->find('.');
    d.libref = last->substr(0, dot);
    d.member = last->substr(dot + 1);
    return d;
}

DataSetSpec FakeEnv::next_free_work() {
    DataSetSpec d;
    d.libref = "WORK";
    d.member = "DATA" + std::to_string(next_work++);
    return d;
}

// NAMEw.d: handle = base + 100 x decimals; the width defaults per name.
bool FakeEnv::find_format(const std::string& text, int32_t* handle, int* width, int* decimals) {
    std::size_t dot = text.find('.');
    // The digits just before the dot are the width: best12.3 gives name BEST, width 12 and
    // decimals 3. The text must contain a dot.
    std::size_t e = dot;
    while (e > 0 && std::isdigit(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string name = up(text.substr(0, e));
    int w = e < dot ? std::atoi(text.substr(e, dot - e).c_str()) : 0;
    int d = dot + 1 < text.size() ? std::atoi(text.substr(dot + 1).c_str()) : 0;
    struct F {
        const char* name;
        int handle, default_width;
    } known[] = {{"DATE", 10, 7}, {"BEST", 11, 12}, {"YYMMDD", 12, 8}, {"$CHAR", 13, 8}, {"", 14, 8}};
    // With this table best12.3 gets handle 11 + 300 = 311, and 8.2, whose name is empty, gets 14 +
    // 200 = 214.
    for (const F& f : known)
        if (name == f.name) {
            *handle = f.handle + 100 * d;
            *width = w ? w : f.default_width;
            *decimals = d;
            return true;
        }
    return false;
}

std::string FakeEnv::label(void* handle) { return static_cast<FakeHandle*>(handle)->label; }

}  // namespace ptest
