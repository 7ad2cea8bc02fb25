// Every catalogue message against the formatter, and every call site in the
// module against the catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"

namespace {

namespace fs = std::filesystem;
using host::catalog::host_catalog;
using host::fmt::Arg;
using host::fmt::ArgKind;

// Arguments that fit a signature: lengths come before texts long enough
// for them.
std::vector<Arg> arguments_for(const host::fmt::Signature& sig) {
    // Static storage keeps the pointer valid after the vector is returned. The sixteen characters
    // outlast the lengths 3 and 12 passed below, so a text read by either length ends inside the
    // array.
    static const char text[] = "ABCDEFGHIJKLMNOP";
    std::vector<Arg> args;
    // A kind without a case would add no argument and leave the vector shorter than the signature,
    // so a new ArgKind needs a value here.
    for (ArgKind k : sig) {
        switch (k) {
            case ArgKind::Int:
                args.push_back(Arg::of_int(3));
                break;
            case ArgKind::Long:
                args.push_back(Arg::of_long(12));
                break;
            case ArgKind::Double:
                args.push_back(Arg::of_double(1.5));
                break;
            case ArgKind::Pointer:
                args.push_back(Arg::of_pointer(text));
                break;
        }
    }
    return args;
}

TEST(Catalogue, LoadsWithoutProblems) {
    // An empty catalogue would let the loops over its messages pass without checking a single one.
    EXPECT_GT(host_catalog().size(), 0u);
    for (const std::string& p : host::catalog::host_catalog_problems()) ADD_FAILURE() << p;
}

// The signature is worked out from the text, arguments are made to fit it, and the same text is
// then formatted with them. That sets the formatter's two readings of a text, listing its
// arguments and consuming them, against each other.
TEST(Catalogue, EveryMessageRendersWithItsSignature) {
    for (const auto& [key, m] : host_catalog().messages()) {
        SCOPED_TRACE(m.source + " " + std::to_string(m.catalogue) + "/" + std::to_string(m.number));
        std::string error;
        auto sig = host::fmt::signature(m.text, &error);
        // Fatal, because the signature is dereferenced next; the first unreadable text ends the
        // test and leaves the messages after it untried.
        ASSERT_TRUE(sig.has_value()) << error;
        host::fmt::VectorSource src(arguments_for(*sig));
        host::fmt::Result r = host::fmt::format(m.text, src);
        EXPECT_TRUE(r.ok) << r.error;
        // The streamed front() is evaluated only when the expectation fails, that is, when the
        // list has an entry.
        EXPECT_TRUE(src.problems().empty()) << src.problems().front();
        // An argument left over means the signature promised more than the formatter read.
        EXPECT_EQ(src.remaining(), 0u);
        // No directive may survive into the text ("%%" is the only way to a '%').
        std::size_t literal = 0;
        // Steps by two so that pairs do not overlap: "%%%%" is found at 0 and at 2 and counts as
        // 2, where a step of one would count 3. The arguments hold no percent sign, so those in
        // the result come from the message text.
        for (std::size_t p = 0; (p = m.text.find("%%", p)) != std::string::npos; p += 2) ++literal;
        EXPECT_EQ(static_cast<std::size_t>(std::count(r.text.begin(), r.text.end(), '%')), literal) << r.text;
        EXPECT_FALSE(r.text.empty());
    }
}

TEST(Catalogue, BuiltInFilesMatchTheSourceTree) {
    fs::path dir = fs::path(VM_SOURCE_DIR) / "host" / "messages" / "catalog";
    std::size_t on_disk = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".tsv") continue;
        ++on_disk;
        // Binary mode keeps the line ends as they are on disk, since the comparison below is byte
        // for byte.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        bool found = false;
        for (const auto& f : host::catalog::embedded_files()) {
            if (entry.path().filename() == f.name) {
                found = true;
                EXPECT_EQ(ss.str(), f.text) << f.name << " changed since the build: rebuild";
            }
        }
        EXPECT_TRUE(found) << entry.path() << " is not built in";
    }
    // Every file on disk has been looked up by now; equal counts also catch a built-in file that
    // is no longer in the directory.
    EXPECT_EQ(on_disk, host::catalog::embedded_files().size());
}

TEST(Catalogue, ParserRejectsMalformedLines) {
    host::catalog::Catalog c;
    auto problems = c.load(
        "# comment\n"
        "\n"
        "719\t1\tN\tgood %d\n"
        "719\t1\tW\tagain\n"
        "719\tx\tN\tbad number\n"
        "719\t2\tQ\tbad severity\n"
        "719\t3\tN\n"
        "719\t4\tE\tbad directive %y\n"
        "882\t5\tL\tlabel\r\n",
        "t.tsv");
    // Fatal, because the checks below index the problems by position.
    ASSERT_EQ(problems.size(), 5u);
    EXPECT_NE(problems[0].find("t.tsv:4"), std::string::npos);
    EXPECT_NE(problems[0].find("already given at t.tsv:3"), std::string::npos);
    EXPECT_NE(problems[2].find("severity"), std::string::npos);
    EXPECT_NE(problems[4].find("%y"), std::string::npos);
    ASSERT_NE(c.find(719, 1), nullptr);
    // The first entry stays when a duplicate follows: the text is not "again".
    EXPECT_EQ(c.find(719, 1)->text, "good %d");
    // This line ends in a carriage return and a newline, and neither may stay in the text.
    EXPECT_EQ(c.find(882, 5)->text, "label");
    EXPECT_EQ(c.find(882, 5)->severity, 'L');
    // A line reported as a problem leaves no entry behind.
    EXPECT_EQ(c.find(719, 2), nullptr);
}

// ---------------------------------------------------------------------------
// Call sites

// Blanks out comments and the insides of string and character literals,
// keeping line breaks and the quotes.
std::string strip_comments(const std::string& s) {
    // Characters are overwritten in place and none is removed, so a position or a line count in
    // the result also holds for the source.
    std::string out = s;
    std::size_t i = 0;
    while (i < out.size()) {
        char c = out[i];
        // Literals are tested before comments, so a "//" inside a string does not start one.
        if (c == '"' || c == '\'') {
            char q = c;
            for (++i; i < out.size() && out[i] != q; ++i) {
                // Blanks the backslash and moves on to the character it escapes, which the next
                // line blanks too. An escaped quote therefore does not end the literal: the four
                // characters a, backslash, quote and b between two quotes become four spaces.
                if (out[i] == '\\' && i + 1 < out.size()) out[i++] = ' ';
                if (out[i] != '\n') out[i] = ' ';
            }
            ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            std::size_t end = out.find("*/", i + 2);
            end = (end == std::string::npos) ? out.size() : end + 2;
            for (; i < end; ++i) {
                if (out[i] != '\n') out[i] = ' ';
            }
        } else {
            ++i;
        }
    }
    return out;
}

// The top-level arguments of the call whose '(' is at open; nullopt when
// the parentheses do not close.
std::optional<std::vector<std::string>> split_arguments(const std::string& s, std::size_t open, std::size_t* close) {
    std::vector<std::string> args;
    std::string cur;
    // Counts the brackets open inside the call, of all three sorts; only a comma at depth 0
    // separates arguments, so "1, 3, f(a, b)" gives three.
    int depth = 0;
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            std::size_t start = i;
            // A literal is copied whole, so commas and brackets in it neither split nor nest. The
            // character after a backslash is skipped, which keeps an escaped quote from ending it.
            for (++i; i < s.size() && s[i] != c; ++i) {
                if (s[i] == '\\') ++i;
            }
            // The count includes the closing quote; append stops at the end of the string if the
            // literal is never closed.
            cur.append(s, start, i - start + 1);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) {
                // "f()" gives no arguments, while "f(a,)" gives a second, empty one, because an
                // argument has been stored before it.
                if (!cur.empty() || !args.empty()) args.push_back(cur);
                if (close) *close = i;
                return args;
            }
            --depth;
        }
        if (c == ',' && depth == 0) {
            args.push_back(cur);
            cur.clear();
            continue;
        }
        cur.push_back(c);
    }
    return std::nullopt;
}

// Accepts nothing but decimal digits between blanks. "1000 + n", "-1" and "5L" all give nullopt,
// which scan takes as a number it cannot check.
std::optional<int> literal_int(std::string text) {
    std::size_t a = text.find_first_not_of(" \t\r\n");
    std::size_t b = text.find_last_not_of(" \t\r\n");
    if (a == std::string::npos) return std::nullopt;
    text = text.substr(a, b - a + 1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return std::stoi(text);
}

// One call with a literal catalogue and number. The where field reads "file:line", and passed
// equals the size of arguments, whose texts keep their surrounding blanks and have their literals
// blanked out.
struct CallSite {
    std::string where;
    std::string service;
    int catalogue = 0;
    int number = 0;
    int passed = 0;  // arguments after the message number
    std::vector<std::string> arguments;
};

std::string trimmed(const std::string& text) {
    std::size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    std::size_t b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

// The kind of an argument when its text shows it (a literal or a cast);
// nullopt otherwise.
std::optional<ArgKind> evident_kind(const std::string& argument) {
    std::string a = trimmed(argument);
    if (a.empty()) return std::nullopt;
    // The quotes survive strip_comments, so the first character still tells a literal although its
    // contents are gone.
    if (a.front() == '"') return ArgKind::Pointer;
    if (a.front() == '\'') return ArgKind::Int;
    // Narrow types stand under the kind they are promoted to in a variable argument list: int16_t
    // as Int, float as Double. The order is free, since the closing bracket is part of each match
    // and "(long)" cannot match "(long long)".
    static const std::pair<const char*, ArgKind> casts[] = {
        {"int64_t", ArgKind::Long},  {"long long", ArgKind::Long}, {"long", ArgKind::Long},
        {"uint64_t", ArgKind::Long}, {"size_t", ArgKind::Long},    {"int32_t", ArgKind::Int},
        {"uint32_t", ArgKind::Int},  {"int16_t", ArgKind::Int},    {"int", ArgKind::Int},
        {"unsigned", ArgKind::Int},  {"double", ArgKind::Double},  {"float", ArgKind::Double},
    };
    for (const auto& [type, kind] : casts) {
        std::string t = type;
        // rfind from position 0 tests for a prefix, so "(long long)(n + 1)" is Long whatever
        // follows the cast.
        if (a.rfind("static_cast<" + t + ">(", 0) == 0 || a.rfind("static_cast<std::" + t + ">(", 0) == 0 ||
            a.rfind("(" + t + ")", 0) == 0) {
            return kind;
        }
    }
    // Numeric literals.
    std::size_t i = (a.front() == '-') ? 1 : 0;
    // Names and negated names such as "-n" end here undecided.
    if (i >= a.size() || !(std::isdigit(static_cast<unsigned char>(a[i])) || a[i] == '.')) return std::nullopt;
    std::size_t end = i;
    bool floating = false;
    bool hex = a.compare(i, 2, "0x") == 0 || a.compare(i, 2, "0X") == 0;
    if (hex) end += 2;
    // Hexadecimal digits are accepted in decimal numbers as well, which takes in the exponent's e
    // and the f of "1.5f". A sign continues the number only after a decimal exponent: "1e+5" is
    // read whole, but "0x1e+5" stops at the plus and ends undecided.
    while (end < a.size() && (std::isxdigit(static_cast<unsigned char>(a[end])) || a[end] == '.' ||
                              ((a[end] == '+' || a[end] == '-') && !hex && (a[end - 1] == 'e' || a[end - 1] == 'E')))) {
        if (!hex && (a[end] == '.' || a[end] == 'e' || a[end] == 'E')) floating = true;
        ++end;
    }
    // Whatever the loop did not take counts as the suffix. "5LL" leaves "LL" and is Long; "4 + n"
    // leaves " + n", which matches no suffix, so an expression stays undecided.
    std::string suffix = a.substr(end);
    for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (floating) return (suffix.empty() || suffix == "F") ? std::optional<ArgKind>(ArgKind::Double) : std::nullopt;
    if (suffix.empty() || suffix == "U") return ArgKind::Int;
    if (suffix == "L" || suffix == "LL" || suffix == "UL" || suffix == "ULL" || suffix == "LU" || suffix == "LLU")
        return ArgKind::Long;
    return std::nullopt;
}

// Services that take (…, catalogue, number, arguments...) and where the
// catalogue stands among their arguments.
struct Service {
    const char* name;
    // Counted from 0. The message number stands one place further and the message's own arguments
    // start two places further.
    std::size_t catalogue_index;
};
// One name may begin another, as host_message does host_message_text: scan wants the opening
// bracket right after the name, blanks aside, so the shorter one does not match the longer.
const Service kServices[] = {
    {"host_message", 0},
    {"host_message_text", 2},
    {"host_output_msg_item_args", 0},
    {"host_output_msg_item", 0},
};

// Finds the call sites with a literal catalogue and number; others (computed
// numbers) are counted in *unchecked.
std::vector<CallSite> scan(const std::string& source, const std::string& file, int* unchecked,
                           std::vector<std::string>* broken) {
    std::vector<CallSite> sites;
    // Stripped first, so that names in comments and strings are not taken for calls; the line
    // numbers computed below stay those of the source.
    std::string s = strip_comments(source);
    for (const Service& svc : kServices) {
        std::string name = svc.name;
        // The whole text is walked once per service, so sites come grouped by service and not in
        // source order. The search resumes one character on, inside the arguments, and so finds
        // nested calls too.
        for (std::size_t p = s.find(name); p != std::string::npos; p = s.find(name, p + 1)) {
            // A letter, digit or underscore in front means the tail of a longer name, such as
            // my_host_message.
            if (p > 0 && (std::isalnum(static_cast<unsigned char>(s[p - 1])) || s[p - 1] == '_')) continue;
            std::size_t q = p + name.size();
            while (q < s.size() && std::isspace(static_cast<unsigned char>(s[q]))) ++q;
            if (q >= s.size() || s[q] != '(') continue;
            int line = 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(p), '\n'));
            std::string where = file + ":" + std::to_string(line);
            auto args = split_arguments(s, q, nullptr);
            if (!args) {
                broken->push_back(where + ": unbalanced call of " + name);
                continue;
            }
            // Catalogue and number must both be there before they are indexed; for
            // host_message_text that takes at least four arguments.
            if (args->size() < svc.catalogue_index + 2) {
                broken->push_back(where + ": " + name + " without catalogue and number");
                continue;
            }
            auto cat = literal_int((*args)[svc.catalogue_index]);
            auto num = literal_int((*args)[svc.catalogue_index + 1]);
            // A declaration looks like a call here: its parameters are not literal numbers, so it
            // is counted as unchecked and not reported.
            if (!cat || !num) {
                ++*unchecked;
                continue;
            }
            std::vector<std::string> rest(args->begin() + static_cast<long>(svc.catalogue_index + 2), args->end());
            sites.push_back({where, name, *cat, *num, static_cast<int>(rest.size()), rest});
        }
    }
    return sites;
}

// The problems of the call sites against the catalogue.
std::vector<std::string> check(const std::vector<CallSite>& sites, const host::catalog::Catalog& catalog) {
    std::vector<std::string> problems;
    for (const CallSite& c : sites) {
        std::string id = std::to_string(c.catalogue) + "/" + std::to_string(c.number);
        const host::catalog::Message* m = catalog.find(c.catalogue, c.number);
        if (!m) {
            problems.push_back(c.where + ": " + c.service + " of message " + id + ", which no catalogue holds");
            continue;
        }
        auto sig = host::fmt::signature(m->text);
        if (!sig) continue;  // reported by the catalogue tests
        // The count is compared first, and a mismatch skips the kinds: the loop below indexes the
        // arguments by the signature's size.
        if (static_cast<int>(sig->size()) != c.passed) {
            problems.push_back(c.where + ": " + c.service + " of message " + id + " passes " +
                               std::to_string(c.passed) + " arguments; its text \"" + m->text + "\" takes " +
                               std::to_string(sig->size()) + " (" + host::fmt::signature_text(*sig) + ")");
            continue;
        }
        for (std::size_t k = 0; k < sig->size(); ++k) {
            // Only a literal or a cast shows its kind. A plain variable gives nullopt and passes,
            // so agreement here does not prove that its type fits.
            auto kind = evident_kind(c.arguments[k]);
            if (kind && *kind != (*sig)[k]) {
                // The enumerators' values are the letters themselves, so the cast prints i, l, d
                // or p.
                problems.push_back(c.where + ": " + c.service + " of message " + id + ": argument " +
                                   std::to_string(k + 1) + " (" + trimmed(c.arguments[k]) + ") is " +
                                   std::string(1, static_cast<char>(*kind)) + " where the text wants " +
                                   std::string(1, static_cast<char>((*sig)[k])));
            }
        }
    }
    return problems;
}

TEST(CallSites, ScannerFindsMismatches) {
    host::catalog::Catalog c;
    // Message 1/2 takes an int, a pointer and a long: the star reads a length ahead of its text.
    // Messages 1/1 and 1/3 take nothing.
    ASSERT_TRUE(c.load("1\t1\tN\tnone\n1\t2\tN\t%*s and %li\n1\t3\tL\tlabel\n", "t.tsv").empty());
    const std::string source = R"src(
        void f(int n, const char* s) {
            host_message(1, 1);
            host_message(1, 2, n, s, (long long)(n + 1));
            host_message (1, 2, n, s);            // one short
            host_message(1, 9);                   // not in any catalogue
            host_message_text(buf, 256, 1, 3);
            host_message_text(buf, 256, 1, 3, f(a, b));  // one too many
            host_message(1, 1000 + n);            // computed: not checked
            my_host_message(1, 2);                // another routine
            // host_message(1, 2);                comment
            /* host_message(1, 2, 3); */
            const char* t = "host_message(1, 2)";
            host_output_msg_item_args(1, 2, n, ",", 5LL);
            host_message(1, 2, 4, name, 7);                    // an int where 64 bits are read
            host_message(1, 2, static_cast<int64_t>(n), s, static_cast<int64_t>(n));  // a long for a length
            host_message(1, 2, "x", s, 1.5);                   // a text and a double
        })src";
    int unchecked = 0;
    std::vector<std::string> broken;
    auto sites = scan(source, "x.cpp", &unchecked, &broken);
    EXPECT_TRUE(broken.empty());
    EXPECT_EQ(unchecked, 1);
    ASSERT_EQ(sites.size(), 10u);
    auto problems = check(sites, c);
    ASSERT_EQ(problems.size(), 7u);
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find("x.cpp:5: host_message of message 1/2 passes 2 arguments"), std::string::npos) << all;
    EXPECT_NE(all.find("x.cpp:6: host_message of message 1/9, which no catalogue holds"), std::string::npos) << all;
    EXPECT_NE(all.find("x.cpp:8: host_message_text of message 1/3 passes 1 arguments"), std::string::npos) << all;
    EXPECT_NE(all.find("x.cpp:15: host_message of message 1/2: argument 3 (7) is i where the text wants l"),
              std::string::npos)
        << all;
    EXPECT_NE(
        all.find(
            "x.cpp:16: host_message of message 1/2: argument 1 (static_cast<int64_t>(n)) is l where the text wants i"),
        std::string::npos)
        << all;
    // The argument was "x" in the source; strip_comments has blanked the letter, so the report
    // shows a space between the quotes.
    EXPECT_NE(all.find("x.cpp:17: host_message of message 1/2: argument 1 (\" \") is p where the text wants i"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("x.cpp:17: host_message of message 1/2: argument 3 (1.5) is d where the text wants l"),
              std::string::npos)
        << all;
}

// Labels the output emitters hold in tables (groups, thumbnail kinds, modes,
// distributions, computed column labels) are sent without arguments.
TEST(CallSites, EmitterTableLabelsAreLabelsWithoutArguments) {
    // Keeps the loop from passing with nothing to check.
    ASSERT_FALSE(delivery_table_messages().empty());
    for (int number : delivery_table_messages()) {
        SCOPED_TRACE(number);
        const host::catalog::Message* m = host_catalog().find(719, number);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->severity, 'L');
        auto sig = host::fmt::signature(m->text);
        ASSERT_TRUE(sig.has_value());
        EXPECT_TRUE(sig->empty());
    }
}

// The graph emitters' tables: labels without arguments, titles with the names
// their emitter passes (none, the variable's, or the variable's and the cross
// variable's).
TEST(CallSites, GraphTableMessagesTakeTheirEmittersArguments) {
    using host::fmt::ArgKind;
    // A name is passed as a length and a text, hence the pairs of Int and Pointer.
    const std::vector<ArgKind> none, one = {ArgKind::Int, ArgKind::Pointer},
                                     two = {ArgKind::Int, ArgKind::Pointer, ArgKind::Int, ArgKind::Pointer};
    // A fatal assertion in the lambda leaves only the lambda, so the numbers after a faulty one
    // are still checked.
    auto expect = [](int number, const std::vector<ArgKind>& want) {
        SCOPED_TRACE(number);
        const host::catalog::Message* m = host_catalog().find(719, number);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->severity, 'L');
        auto sig = host::fmt::signature(m->text);
        ASSERT_TRUE(sig.has_value());
        EXPECT_TRUE(*sig == want) << m->text;
    };
    struct Table {
        std::span<const dlv::GraphKind> kinds;
        const std::vector<ArgKind>* title;
    };
    const Table tables[] = {{dlv::series_graph_kinds(), &one},
                            {dlv::vector_graph_kinds(), &none},
                            {dlv::by_vector_graph_kinds(), &one},
                            {dlv::distribution_graph_kinds(), &none},
                            {dlv::spectral_graph_kinds(), &one}};
    for (const Table& t : tables) {
        ASSERT_FALSE(t.kinds.empty());
        for (const dlv::GraphKind& k : t.kinds) {
            expect(k.label, none);
            expect(k.title, *t.title);
        }
    }
    for (const dlv::GraphKind& k : dlv::cross_graph_kinds()) {
        expect(k.label, none);
        // A kind that uses one number for both label and title can have only one signature, and
        // its label has just been required to take nothing.
        expect(k.title, k.title == k.label ? none : two);
    }
    for (int number : dlv::graph_data_messages()) expect(number, none);
}

TEST(CallSites, ModuleCallsMatchTheCatalogue) {
    fs::path root = fs::path(VM_SOURCE_DIR) / "quelmira";
    // The iterator below would throw on a directory that does not exist.
    ASSERT_TRUE(fs::is_directory(root));
    // These three gather over all files: scan adds to the count and to the broken calls, and its
    // sites are appended below.
    int unchecked = 0;
    std::vector<std::string> broken;
    std::vector<CallSite> sites;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".inc") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        // The path is made relative to the source directory, so reports do not depend on where the
        // tree lies.
        auto found = scan(ss.str(), fs::relative(entry.path(), VM_SOURCE_DIR).string(), &unchecked, &broken);
        sites.insert(sites.end(), found.begin(), found.end());
    }
    // Failures are added without stopping, so one run lists every mismatch.
    for (const auto& b : broken) ADD_FAILURE() << b;
    for (const auto& p : check(sites, host_catalog())) ADD_FAILURE() << p;
    // The test report carries both counts, as calls with computed numbers pass unchecked and would
    // otherwise leave no trace.
    RecordProperty("call_sites", static_cast<int>(sites.size()));
    RecordProperty("computed_numbers", unchecked);
}

}  // namespace
