// A host with a library of custom-interval data sets and INTERVALDS set.
#pragma once
#include <filesystem>
#include <string>

#include "host/extensions.h"
#include "interval_test_support.h"
#include "intervals/custom.h"
#include "intervals/zint_util.h"
#include "support/program_fixture.h"

namespace itest {

class CustomTest : public IntervalTest {
protected:
    // A derived fixture that overrides this has to call it before writing data sets. CAL and the
    // work library share one fresh folder, so a member written by csv() can be named as
    // CAL.member.
    void SetUp() override {
        dir_ = vmtest::fresh_folder("custom");
        std::string err;
        ASSERT_TRUE(host::assign_library("CAL", dir_.string(), err)) << err;
        ASSERT_TRUE(host::set_work_library(dir_.string(), err)) << err;
    }
    void TearDown() override {
        // The setting lives in the host rather than in the fixture, so a test that turned it off
        // would otherwise affect the next one.
        host::set_interval_store_keeps_tables(true);
        vmtest::remove_folder(dir_);
    }
    void csv(const std::string& member, const std::string& text) { vmtest::write_csv(dir_, member, text); }
    void meta(const std::string& member, const std::string& json) { vmtest::write_meta(dir_, member, json); }
    void intervalds(const std::string& text) { host_.host().settings().set(host::Setting::INTERVALDS, text); }
    int64_t opens() { return host_.host().input_opens(); }

    // A descriptor of a custom name, parsed.
    ZINTSPEC custom(const char* name) {
        // A failed parse is recorded but does not stop the test, since a fatal assertion cannot be
        // used in a function that returns a value.
        ZINTSPEC d{};
        EXPECT_EQ(zint_parse_name(name, -1, &d), ZINT_PARSE_OK) << name;
        EXPECT_EQ(d.code, ZINT_CUSTOM) << name;
        return d;
    }

    std::filesystem::path dir_;
};

inline double M() { return zint::special_missing('M'); }
inline double I() { return zint::special_missing('I'); }
inline double L() { return zint::special_missing('L'); }
inline double F() { return zint::special_missing('F'); }
inline char letter(double v) { return zint::missing_letter(v); }

}  // namespace itest
