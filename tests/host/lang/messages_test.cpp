// Every parse message: the catalogue has its text, and the text takes the
// line, the column and exactly the texts the parser passes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fake_env.h"
#include "frame/abi/zintspec.h"
#include "host/lang/parser.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"
#include "support/test_host.h"

namespace {

// Parses small faulty programs and checks each diagnostic against the catalogue: the entry exists,
// its severity fits, its conversions match the arguments, and it formats without complaint. The
// numbers seen are gathered over all the programs, so the loop at the end can show that no
// expected message failed to appear.
TEST(ParseMessages, EveryMessageMatchesItsCatalogueText) {
    struct P {
        const char* program;
        bool with_interval_parser = true;
        bool fail_by = false;
    } programs[] = {
        {"proc velmoranth data=a print=(all;"},                             // 1
        {"proc velmoranth data=a; nosuch x;"},                              // 2
        {"proc velmoranth data=a junk;"},                                   // 3
        {"proc velmoranth data=a plots=spectrum(sometimes=1);"},            // 4
        {"proc velmoranth data=a seasonality=0;"},                          // 5
        {"proc velmoranth data=a maxerror=1.5;"},                           // 6
        {"proc velmoranth data=a(where=(x>1));"},                           // 7
        {"proc velmoranth data=nosuch;"},                                   // 8
        {"proc velmoranth data=a out=nolib.x;"},                            // 9
        {"proc velmoranth data=a; var nosuch;"},                            // 10
        {"proc velmoranth data=a; var s;"},                                 // 11
        {"proc velmoranth data=a; var x3-x1;"},                             // 12
        {"proc velmoranth data=a; id date interval=month0;"},               // 13
        {"proc velmoranth data=a; id date format=nosuch.;"},                // 14
        {"proc velmoranth data=a; by x; by y;"},                            // 15
        {"proc velmoranth data=a; proc velmoranth;"},                       // 15 for PROC
        {"var x; proc velmoranth data=a;"},                                 // 16
        {"proc velmoranth data=a plots=spectrum(maxfreq=1 minperiod=2);"},  // 17
        {"proc velmoranth data=a; spectra / weights 1 alt;"},               // 18
        {"proc velmoranth data=a; id date start='32JAN2020'd;"},            // 19
        {"proc velmoranth data=a; id date align=b interval=day;"},          // 20
        {"proc velmoranth data=a; id date end=5;"},                         // 21
        {"proc velmoranth data=a outxmltree=muchtoolong;"},                 // 22
        {"proc velmoranth data=a; id date interval=day;", false},           // 23
        {"proc velmoranth data=a; spectra / weights 1 to 2 by 0;"},         // 24
        {"proc velmoranth data=a; by x;", true, true},                      // 25
        {"by x;"},                                                          // 16 and 26
        {"proc velmoranth data=a; trend nperiods=3;"},                      // 27
        {"proc velmoranth data=a; corr / lags=();"},                        // 28
        {"proc velmoranth data=a print=sometimes;"},                        // 35
        {"proc velmoranth data=lib.a.csv;"},                                // 36
    };
    std::set<int> seen;
    const host::catalog::Catalog& cat = host::catalog::host_catalog();
    for (const P& p : programs) {
        vmtest::TestHost th;  // the interval parser reads the host record
        ptest::FakeEnv env;
        env.fail_by = p.fail_by;
        // Passing no interval parser is what brings out message 23 for an otherwise valid
        // INTERVAL= option.
        auto r = host::lang::parse_step_text(p.program, env, p.with_interval_parser ? &zint_parse_name : nullptr);
        EXPECT_FALSE(r->diagnostics().empty()) << p.program;
        bool error = false;
        for (const host::lang::Diagnostic& d : r->diagnostics()) {
            seen.insert(d.number);
            // One error among several diagnostics is enough to set this, and the status check
            // after the loop depends on it.
            error |= !d.warning;
            const host::catalog::Message* m = cat.find(host::lang::kParserCatalogue, d.number);
            // This is an ASSERT because m is dereferenced next; a number without an entry ends the
            // whole test.
            ASSERT_NE(m, nullptr) << d.number;
            EXPECT_EQ(m->severity, d.warning ? 'W' : 'E') << d.number;
            auto sig = host::fmt::signature(m->text);
            ASSERT_TRUE(sig.has_value()) << m->text;
            // The line and the column account for the two i's, and each text adds a p, so a
            // diagnostic with two texts needs the signature iipp. A catalogue text with one
            // conversion too many or too few would not line up with what the parser passes.
            EXPECT_EQ(host::fmt::signature_text(*sig), "ii" + std::string(d.args.size(), 'p'))
                << d.number << ": " << m->text << " (" << p.program << ")";
            std::vector<host::fmt::Arg> args = {host::fmt::Arg::of_int(d.line), host::fmt::Arg::of_int(d.col)};
            // These pointers lead into strings owned by the diagnostic, which r keeps alive until
            // the formatting is done.
            for (const std::string& a : d.args) args.push_back(host::fmt::Arg::of_pointer(a.c_str()));
            host::fmt::VectorSource src(args);
            host::fmt::Result out = host::fmt::format(m->text, src);
            EXPECT_TRUE(out.ok) << out.error;
            EXPECT_TRUE(src.problems().empty()) << m->text;
            // rfind from position 0 is a prefix test: it gives 0 only if the text begins with the
            // line and the column.
            EXPECT_EQ(out.text.rfind("Line " + std::to_string(d.line) + " column " + std::to_string(d.col) + ": ", 0),
                      0u)
                << out.text;
        }
        // A program that gives only warnings must still end with status 0.
        EXPECT_EQ(r->status(), error ? 1 : 0) << p.program << ": only an error fails the parse";
    }
    // A gap here means that a program above no longer triggers its message, even if everything it
    // did report was well formed.
    for (int n = 1; n <= 36; ++n) {
        if (n > 28 && n < 35) continue;  // (29 to 34 are not among these programs)
        EXPECT_TRUE(seen.count(n)) << "message " << n << " not produced";
    }
}

}  // namespace
