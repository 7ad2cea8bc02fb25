// The statement parser's view of the host: data sets through host/dataset/datasets.h,
// formats through the host's format catalogue.
#include <cctype>
#include <map>
#include <set>

#include "host/dataset/datasets.h"
#include "host/formats/catalogue.h"
#include "host/lang/host_parser.h"
#include "host/text.h"

namespace host {

namespace {

// Gives the statement parser access to data sets and formats without exposing host types:
// specifications become host options, and open data sets travel as untyped handles. A handle from
// opening an input serves the variable, BY and day-number queries until it is closed. Variables
// are numbered from 1 in the order the host lists them, and those numbers are what the parser
// passes back. Names of outputs created here are remembered, so that automatic WORK naming skips
// them.
DataSetOptions options_of(const lang::DataSetSpec& spec) {
    DataSetOptions o;
    if (spec.firstobs) o.firstobs = *spec.firstobs;
    if (spec.obs) o.obs = *spec.obs;
    // The flags keep an explicitly written value apart from an absent one, even when it equals the
    // default left in the options.
    o.firstobs_given = spec.firstobs.has_value();
    o.obs_given = spec.obs.has_value();
    o.engine_options = spec.engine_options;
    o.keep = spec.keep;
    o.drop = spec.drop;
    o.rename = spec.rename;
    o.new_member = spec.new_member;
    if (spec.label) {
        o.has_label = true;
        o.label = *spec.label;
    }
    return o;
}

// The cast is unchecked, so the pointer must be a data set handle that came from the host.
ZTSDSHANDLE* as_handle(void* h) { return static_cast<ZTSDSHANDLE*>(h); }

class HostParserEnv final : public lang::ParserEnv {
public:
    void* open_input(const lang::DataSetSpec& spec, std::string* why) override {
        DataSetOptions o = options_of(spec);
        return spec.is_path ? host::open_input_path(spec.member, o, *why)
                            : host::open_input(spec.libref, spec.member, o, *why);
    }

    std::vector<lang::VariableInfo> variables(void* input) override {
        std::vector<lang::VariableInfo> out;
        int32_t n = 0;
        for (const VariableInfo& v : variables_of(as_handle(input)))
            out.push_back(lang::VariableInfo{v.name, !v.numeric, ++n, v.character_because});  // numbers count from 1
        return out;
    }

    // Turns variable numbers into names for the host. The list is completed before the host is
    // called, so one bad number leaves the input's BY state alone.
    bool attach_by(void* input, const std::vector<lang::ByItem>& by, bool notsorted, std::string* why) override {
        std::vector<VariableInfo> vars = variables_of(as_handle(input));
        std::vector<ByVariable> list;
        for (const lang::ByItem& b : by) {
            // With three variables, number 3 picks vars[2], while 0 and 4 are refused with a
            // message.
            if (b.number < 1 || b.number > static_cast<int32_t>(vars.size())) {
                *why = "variable number " + std::to_string(b.number) + " is not in the data set";
                return false;
            }
            list.push_back(ByVariable{vars[static_cast<size_t>(b.number - 1)].name, b.descending});
        }
        return host::attach_by(as_handle(input), list, notsorted, *why);
    }

    void close_input(void* input) override { close_data_set(as_handle(input)); }

    bool undated_day_numbers(void* input, int32_t variable, double* smallest, double* largest) override {
        const std::vector<VariableInfo> vars = variables_of(as_handle(input));
        if (variable < 1 || variable > static_cast<int32_t>(vars.size())) return false;
        const VariableInfo& v = vars[static_cast<size_t>(variable - 1)];
        ds::FormatSpec spec;
        // The definition stays null when the variable has no format, or one that cannot be parsed
        // or found; such a variable is treated like a plain number below.
        const ds::FormatDef* def =
            !v.format.empty() && ds::parse_format_spec(v.format, spec) ? ds::find_format_def(spec.name) : nullptr;
        // Character variables and those with a known format outside category 'n' stop here, before
        // any values are examined.
        if (!v.numeric || (def != nullptr && def->category != 'n')) return false;
        return whole_day_numbers(as_handle(input), v.name, smallest, largest);
    }

    void* create_output(const lang::DataSetSpec& spec, std::string* why) override {
        DataSetOptions o = options_of(spec);
        ZTSDSHANDLE* h = spec.is_path ? host::create_output_path(spec.member, o, *why)
                                      : host::create_output(spec.libref, spec.member, o, *why);
        // Only a successful, library-based output is recorded. The key is upper case with WORK for
        // an empty libref, so member "data3" is stored as "WORK.DATA3", the form the automatic
        // naming looks up.
        if (h && !spec.is_path)
            created_.insert(upper(spec.libref.empty() ? "WORK" : spec.libref) + "." + upper(spec.member));
        return h;
    }

    // Splits the host's name at its first dot: "WORK.DATA3" gives libref WORK and member DATA3. A
    // name without a dot leaves the libref empty, and no name at all gives nullopt.
    std::optional<lang::DataSetSpec> last_created() override {
        std::string name = last_created_data_set();
        if (name.empty()) return std::nullopt;
        lang::DataSetSpec d;
        std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
            d.member = name;
        } else {
            d.libref = name.substr(0, dot);
            d.member = name.substr(dot + 1);
        }
        d.written = name;
        return d;
    }

    // The WORK.DATAn after the highest number in use: the WORK folder is read once,
    // at the first such name of the run, and then only the next name is checked (a
    // program of many steps would otherwise read the growing folder at every step).
    lang::DataSetSpec next_free_work() override {
        // Static, so the map is shared by all parser environments of the process, unlike created_,
        // which belongs to one. Keying by folder path keeps a changed WORK folder from inheriting
        // another's count.
        static std::map<std::string, int> next_number;  // WORK folder -> next n to try
        // try_emplace inserts only for a path not seen before, and first reports that. If the
        // highest member is DATA7, counting starts at 8.
        auto [at, first] = next_number.try_emplace(library_path("WORK"), 0);
        if (first) at->second = highest_numbered_member("WORK", "DATA") + 1;
        for (int n = at->second;; ++n) {
            std::string member = "DATA" + std::to_string(n);
            // A name is taken if its file exists or this environment already created it. With next
            // number 8 and DATA8 taken, the loop moves on and returns DATA9.
            if (member_file_present("WORK", member) || created_.count("WORK." + member)) continue;
            at->second = n;  // tried again next time: the step may not write it
            lang::DataSetSpec d;
            d.libref = "WORK";
            d.member = member;
            d.written = "WORK." + member;
            d.new_member = true;
            return d;
        }
    }

    // Fails for text that does not parse or names no known format, leaving all three results
    // unwritten.
    bool find_format(const std::string& text, int32_t* handle, int* width, int* decimals) override {
        ds::FormatSpec spec;
        if (!ds::parse_format_spec(text, spec)) return false;
        const ds::FormatDef* def = ds::find_format_def(spec.name);
        if (!def) return false;
        *handle = ds::format_handle(def, spec.width, spec.decimals);
        // The width and decimals come from the instance behind the handle, since they may differ
        // from those written; the parsed ones serve only when there is no instance.
        const ds::FormatInstance* inst = ds::format_instance(*handle);
        *width = inst ? inst->width : spec.width;
        *decimals = inst ? inst->decimals : spec.decimals;
        return true;
    }

private:
    std::set<std::string> created_;
};

}  // namespace

// Each environment starts with an empty set of created names, but continues the shared WORK
// numbering.
std::unique_ptr<lang::ParserEnv> make_host_parser_env() { return std::make_unique<HostParserEnv>(); }

}  // namespace host
