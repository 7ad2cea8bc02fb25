// The language reference (docs/language.md) names every statement and option the
// parser's table accepts, so that a user can write programs from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/lang/statements.h"

namespace {

std::string reference() {
    std::ifstream in(std::string(VM_SOURCE_DIR) + "/docs/language.md");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every spelling of a table entry, without the mark of a further spelling.
std::vector<std::string> spellings(const char* names) {
    std::vector<std::string> out;
    std::string one;
    for (const char* p = names;; ++p) {
        if (*p == '|' || *p == '\0') {
            if (!one.empty() && one.back() == '$') one.pop_back();
            if (!one.empty()) out.push_back(one);
            one.clear();
            if (*p == '\0') break;
        } else {
            one += *p;
        }
    }
    return out;
}

// A "## " heading of the document that names the statement.
bool has_heading(const std::string& doc, const std::string& name) {
    std::istringstream lines(doc);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("## ", 0) == 0 && (" " + line.substr(3) + " ").find(" " + name + " ") != std::string::npos)
            return true;
    return false;
}

bool takes_value(host::lang::Val v) {
    using host::lang::Val;
    return v != Val::Flag && v != Val::Kernel && v != Val::AdjustMean && v != Val::Weights;
}

TEST(Reference, NamesEveryStatementAndOption) {
    const std::string doc = reference();
    ASSERT_FALSE(doc.empty()) << "docs/language.md is missing";
    for (const host::lang::StatementDef* st = host::lang::kStatements; st->names; ++st) {
        const std::vector<std::string> names = spellings(st->names);
        SCOPED_TRACE(names.front());
        EXPECT_TRUE(has_heading(doc, names.front() == "PROC" ? "PROC VELMORANTH" : names.front()))
            << "a section for the statement";
        if (!st->options) continue;
        for (const host::lang::Option* o = st->options; o->names; ++o) {
            // an option is named as `NAME=` (or `NAME` for a flag) at least once
            const std::string first = spellings(o->names).front();
            const std::string shown = "`" + first + (takes_value(o->val) ? "=" : "") + "`";
            EXPECT_NE(doc.find(shown), std::string::npos) << shown;
        }
    }
    for (const char* const* d = host::lang::kDataSetOptions; *d; ++d)
        EXPECT_NE(doc.find("`" + std::string(*d) + "="), std::string::npos) << *d;
}

}  // namespace
