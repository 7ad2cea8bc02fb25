// Programs cut short at every token, and with a token dropped: the parser
// must neither crash nor leave a half-filled result behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_env.h"
#include "frame/abi/zintspec.h"
#include "host/lang/parser.h"
#include "support/test_host.h"

namespace {

// Each entry must parse with status 0 as it stands, because the test asserts that before it makes
// variants. Adjacent literals join into one program, so a comma ends an entry, not a line break.
const char* const kPrograms[] = {
    "proc velmoranth data=a(keep=x y drop=z rename=(x=xx) firstobs=2 obs=3 label='l') out=o outxmlinfo=f "
    "plots=(periodogram(maxfreq=1) spectrum(minperiod=2) all) print=(none summary) seasonality=12;",
    "proc velmoranth data=a; by descending s notsorted x1-x3; id date interval=week.2 align=m "
    "start='01JAN2020'd end='01JAN2020:10:00'dt format=date9. setmissing=-1 notsorted;",
    "proc velmoranth data=a; var x-numeric-z 'y'n x: / transform=boxcox(0.5) dif=(1,2) sdif=(1) index=2;"
    " crossvar _all_ / accumulate=total zeromiss=left;",
    "proc velmoranth data=a; corr acf pacf / lags=(1 2) nlag=3; crosscorr ccf / lag=(-2, 2);"
    " decomp tc cc / mode=(add mult) lambda=100; trend n / nperiods=-3 transpose=yes;",
    "proc velmoranth data=a; ssa / groups=(1 2)(3) length=4 adjustmean=yes;"
    " spectra p s weights 1 to 3 by 0.5 parzen / domain=time c=1 expon=0.5 alpha=0.1 center;",
};

// Accepts either outcome, since a shortened program may still be valid: success with nothing worse
// than warnings, or failure with at least one diagnostic and an emptied statement. A failed ASSERT
// leaves only this function, so the caller goes on to the next variant.
void check(const host::lang::ParseResult& r, const std::string& text) {
    ASSERT_NE(const_cast<host::lang::ParseResult&>(r).stmt(), nullptr) << text;
    ZTSSTMT* s = const_cast<host::lang::ParseResult&>(r).stmt();
    ASSERT_NE(s->main, nullptr) << text;
    if (r.status() == 0) {
        // a parsed step may carry warnings, never an error
        for (const auto& d : r.diagnostics()) EXPECT_TRUE(d.warning) << text;
        return;
    }
    EXPECT_FALSE(r.diagnostics().empty()) << text;
    // Static storage starts with its padding zeroed too, so the memcmp demands that a failed parse
    // leave every byte of main zero, padding included.
    static const ZTSOPTS zero{};
    EXPECT_EQ(std::memcmp(s->main, &zero, sizeof zero), 0) << text;
    EXPECT_EQ(s->first, nullptr) << text;
}

TEST(ParseRobustness, CutAndDroppedTokens) {
    vmtest::TestHost th;
    for (const char* program : kPrograms) {
        const std::string text = program;
        {
            ptest::FakeEnv env;
            auto whole = host::lang::parse_step_text(text, env, &zint_parse_name);
            ASSERT_EQ(whole->status(), 0) << text;
        }
        std::vector<host::lang::Token> toks = host::lang::tokenize(text);
        for (std::size_t k = 0; k < toks.size(); ++k) {
            // For a token `data` at offset 16 with length 4, cut is "proc velmoranth " and dropped
            // goes on with "=a(keep=". At the last token the two are equal if no text follows it.
            std::string cut = text.substr(0, toks[k].offset);
            std::string dropped = cut + text.substr(toks[k].offset + toks[k].length);
            for (const std::string& variant : {cut, dropped}) {
                // A fresh environment for each variant keeps handles from earlier parses out of
                // the closed check below.
                ptest::FakeEnv env;
                auto r = host::lang::parse_step_text(variant, env, &zint_parse_name);
                check(*r, variant);
                // an input opened for a failed parse is closed again
                if (r->status() != 0) {
                    for (auto& h : env.handles) {
                        // Handles whose label starts with "out:" are exempt and may stay open
                        // after a failure.
                        EXPECT_TRUE(h->closed || h->label.rfind("out:", 0) == 0) << variant;
                    }
                }
            }
        }
    }
}

}  // namespace
