// Message catalogues loaded from the tab-separated files built into the host: each
// line parsed into catalogue, number, severity and text, a text whose directives do
// not parse reported as a problem, and messages found by catalogue and number with the log prefix of
// their severity.
#include "host/messages/catalog/catalog.h"

#include <charconv>

#include "host/messages/formatter.h"

namespace host::catalog {

namespace {

// Succeeds only when the number fills the whole field: "12x", " 12" and "+12" fail, "-3" passes,
// and a value too large for int fails through ec. After a failure out may already hold the leading
// digits, so callers must test the result first.
bool parse_int(std::string_view s, int& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// May run once per file on the same catalogue: messages_ carries over, so duplicates are caught
// across files too.
std::vector<std::string> Catalog::load(std::string_view text, std::string_view source) {
    std::vector<std::string> problems;
    int line_no = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = (nl == std::string_view::npos) ? text.size() : nl + 1;
        // Counted before blank lines and '#' lines are skipped, so reported positions match the
        // file.
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        std::string where = std::string(source) + ":" + std::to_string(line_no);
        std::string_view fields[3];
        std::string_view rest = line;
        bool ok = true;
        // Three tabs are required, and what follows the third is the text, further tabs included:
        // "180<TAB>5<TAB>E<TAB>a<TAB>b" gives 180, 5, E and the text "a<TAB>b".
        for (auto& f : fields) {
            std::size_t tab = rest.find('\t');
            if (tab == std::string_view::npos) {
                ok = false;
                break;
            }
            f = rest.substr(0, tab);
            rest.remove_prefix(tab + 1);
        }
        Message m;
        if (!ok || !parse_int(fields[0], m.catalogue) || !parse_int(fields[1], m.number)) {
            problems.push_back(where + ": expected catalogue<TAB>number<TAB>severity<TAB>text");
            continue;
        }
        // The size test comes first because an empty field has no character 0 to look up.
        if (fields[2].size() != 1 || std::string_view("NWEL").find(fields[2][0]) == std::string_view::npos) {
            problems.push_back(where + ": severity must be N, W, E or L");
            continue;
        }
        m.severity = fields[2][0];
        m.text = std::string(rest);
        m.source = where;
        std::string error;
        // A text that fails here is reported but still stored, unlike the malformed lines above.
        if (!fmt::signature(m.text, &error)) {
            problems.push_back(where + ": " + error);
        }
        auto key = std::make_pair(m.catalogue, m.number);
        // The first message given for a key stays; a later one is dropped and reported with the
        // place of the first.
        auto found = messages_.find(key);
        if (found != messages_.end()) {
            problems.push_back(where + ": message " + std::to_string(m.catalogue) + "/" + std::to_string(m.number) +
                               " is already given at " + found->second.source);
            continue;
        }
        messages_.emplace(key, std::move(m));
    }
    return problems;
}

// The pointer refers to the map's own node, so later loads do not move it; null when the pair is
// unknown.
const Message* Catalog::find(int catalogue, int number) const {
    auto it = messages_.find(std::make_pair(catalogue, number));
    return it == messages_.end() ? nullptr : &it->second;
}

namespace {

struct Loaded {
    Catalog catalog;
    std::vector<std::string> problems;
    // Files load in the order of embedded_files(), which decides which of two duplicates wins.
    Loaded() {
        for (const EmbeddedFile& f : embedded_files()) {
            auto p = catalog.load(f.text, f.name);
            problems.insert(problems.end(), p.begin(), p.end());
        }
    }
};

// Built on the first call, once even if threads race, and const from then on.
const Loaded& loaded() {
    static const Loaded instance;
    return instance;
}

}  // namespace

const Catalog& host_catalog() { return loaded().catalog; }
const std::vector<std::string>& host_catalog_problems() { return loaded().problems; }

// Log::emit looks for these exact prefixes, trailing blank included, to tell whether a BY group
// had a message; change both together.
std::string_view severity_prefix(char severity) {
    switch (severity) {
        case 'N':
            return "NOTE: ";
        case 'W':
            return "WARNING: ";
        case 'E':
            return "ERROR: ";
        default:
            return {};
    }
}

}  // namespace host::catalog
