// The host settings: the command's check of --set in the words it has always used, the
// typed reading of what the host was given, and the README's table against the host's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/program.h"
#include "host/settings.h"
#include "support/test_host.h"

namespace {

const char* const kUnknown =
    " (the settings are DEBUG, DLVFAIL, ENCODING, INTERVALDS, LOCALE, LOGIN_TIMEOUT, MEMCAP, MEMFAIL, MEMSIZE, "
    "QUERY_TIMEOUT and THREADS)";

TEST(Settings, TheCommandRefusesWhatTheHostCannotUse) {
    // the values each setting takes and those it refuses, with the refusal's words up
    // to the value
    struct Case {
        const char* name;
        std::vector<std::string> taken, refused;
        std::string must;  // the refusal, followed by "not" and the value quoted
    };
    const std::string bytes = "a whole number of bytes above 0";
    const std::string failure = "n or n:count, whole numbers above 0";
    const Case cases[] = {
        {"THREADS",
         {"1024", "0001", "7"},
         {"0", "1025", "01024", "-1", "+4", " 4", "4 ", ""},
         "THREADS must be a whole number from 1 to 1024"},
        {"MEMSIZE",
         {"999999999999999999", "1"},
         {"0", "1000000000000000000", "0000000000000000001", "5x", "lots"},
         "MEMSIZE must be " + bytes},
        {"memcap", {"4096"}, {"-5", "0"}, "MEMCAP must be " + bytes},
        {"MEMFAIL", {"2", "2:1"}, {"abc", "0", "3:0", "3:", ":3", "1:2:3", "0:2"}, "MEMFAIL must be " + failure},
        {"dlvfail", {"1", "5:3"}, {"3:", "x"}, "DLVFAIL must be " + failure},
        {"Encoding", {"wlatin1", "Latin1"}, {"utf8", ""}, "ENCODING must be WLATIN1 or LATIN1"},
        {"login_timeout",
         {"0", "10", "31536000"},
         {"-1", "1.5", "31536001", "10s", ""},
         "LOGIN_TIMEOUT must be a whole number of seconds (0 for no limit)"},
        {"QUERY_TIMEOUT", {"600"}, {"x"}, "QUERY_TIMEOUT must be a whole number of seconds (0 for no limit)"},
        {"DEBUG", {"", "all"}, {}, ""},
        {"LOCALE", {"xx"}, {}, ""},
        {"intervalds", {"abc"}, {}, ""},
    };
    for (const Case& c : cases) {
        for (const std::string& value : c.taken) {
            SCOPED_TRACE(std::string(c.name) + "=" + value);
            std::string why;
            EXPECT_TRUE(host::check_setting(c.name, value, why));
            EXPECT_EQ(why, "");
        }
        for (const std::string& value : c.refused) {
            SCOPED_TRACE(std::string(c.name) + "=" + value);
            std::string why;
            EXPECT_FALSE(host::check_setting(c.name, value, why));
            EXPECT_EQ(why, c.must + ", not \"" + value + "\"");
        }
    }
    // an unknown name is said as given
    for (const char* name : {"NOSUCH", "nosuch"}) {
        std::string why;
        EXPECT_FALSE(host::check_setting(name, "1", why));
        EXPECT_EQ(why, std::string("unknown setting ") + name + kUnknown);
    }
}

// Each setting is read as its kind as it is set, the table's fallback filled in then:
// what a test (or the command, or OPTIONS) put in the settings, as the host reads it.
TEST(Settings, AValueIsReadAsItsKindWhenSet) {
    using host::Setting;
    struct Case {
        Setting setting;
        std::optional<std::string> text;  // none: not given
        std::string reads;                // the text the host reads
        std::optional<int64_t> number;
        int64_t n, count;  // the failure read; n -1: none
        bool bad;
    };
    const Case cases[] = {
        {Setting::LOCALE, std::nullopt, "en_US", std::nullopt, -1, 0, false},
        {Setting::LOCALE, "", "en_US", std::nullopt, -1, 0, false},  // empty is not given
        {Setting::LOCALE, "de_DE", "de_DE", std::nullopt, -1, 0, false},
        {Setting::ENCODING, std::nullopt, "LATIN1", std::nullopt, -1, 0, false},
        {Setting::THREADS, std::nullopt, "", std::nullopt, -1, 0, false},
        {Setting::THREADS, "8", "8", 8, -1, 0, false},
        {Setting::THREADS, "1025", "1025", std::nullopt, -1, 0, true},
        {Setting::LOGIN_TIMEOUT, std::nullopt, "30", 30, -1, 0, false},
        {Setting::LOGIN_TIMEOUT, "31536000", "31536000", 31536000, -1, 0, false},
        {Setting::LOGIN_TIMEOUT, "31536001", "31536001", 30, -1, 0, true},  // beyond a year
        {Setting::LOGIN_TIMEOUT, "", "30", 30, -1, 0, true},
        {Setting::QUERY_TIMEOUT, "0", "0", 0, -1, 0, false},
        {Setting::MEMSIZE, std::nullopt, "2147483647", host::kDefaultMemorySize, -1, 0, false},
        // a count of 0, which the command refuses, reaches the host as given
        {Setting::MEMFAIL, "3:0", "3:0", std::nullopt, 3, 0, false},
        {Setting::DLVFAIL, "7", "7", std::nullopt, 7, 0, false},
        {Setting::DLVFAIL, "5:3", "5:3", std::nullopt, 5, 3, false},
        {Setting::DLVFAIL, "0:2", "0:2", std::nullopt, -1, 0, true},
        {Setting::DLVFAIL, std::nullopt, "", std::nullopt, -1, 0, false},
    };
    vmtest::TestHost th;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(host::setting_row(c.setting).name) + "=" + c.text.value_or("(not given)"));
        host::SettingStore store;
        store.set(c.setting, "something else");
        if (c.text)
            store.set(c.setting, *c.text);
        else
            store.clear(c.setting);
        th.host().settings() = store;
        // as stored, and as the host reads it
        for (const host::SettingValue* v : {&store[c.setting], &host::setting_value(c.setting)}) {
            EXPECT_EQ(v->given, c.text);
            EXPECT_EQ(v->text, c.reads);
            EXPECT_EQ(v->number, c.number);
            EXPECT_EQ(v->failure ? v->failure->n : -1, c.n);
            EXPECT_EQ(v->failure ? v->failure->count : 0, c.count);
            EXPECT_EQ(v->bad, c.bad);
        }
        EXPECT_EQ(host::given_setting(c.setting) ? *host::given_setting(c.setting) : "(none)",
                  c.text.value_or("(none)"));
        EXPECT_EQ(host::text_setting(c.setting), c.reads);
        EXPECT_EQ(host::number_setting(c.setting), c.number);
    }
}

// Without a host every setting reads as not given, at the table's fallback.
TEST(Settings, WithoutAHostEachSettingIsItsFallback) {
    using host::Setting;
    EXPECT_EQ(host::given_setting(Setting::THREADS), nullptr);
    EXPECT_EQ(host::number_setting(Setting::THREADS), std::nullopt);
    EXPECT_EQ(host::number_setting(Setting::LOGIN_TIMEOUT), 30);
    EXPECT_EQ(host::text_setting(Setting::ENCODING), "LATIN1");
    EXPECT_FALSE(host::windows_1252_encoding(host::current_settings()));
}

// The command's --set is stored by name, in any case, read as its kind then, and the
// run takes what the command was given; OPTIONS INTERVALDS= sets the setting the
// module asks for by name.
TEST(Settings, TheCommandAndOptionsStoreValuesTyped) {
    using host::Setting;
    host::ProgramOptions options;
    EXPECT_TRUE(options.settings.set("threads", "8"));
    EXPECT_TRUE(options.settings.set("Encoding", "wlatin1"));
    EXPECT_TRUE(options.settings.set("MEMFAIL", "2:1"));
    EXPECT_FALSE(options.settings.set("NOSUCH", "1"));
    EXPECT_EQ(options.settings[Setting::THREADS].number, 8);
    EXPECT_TRUE(host::windows_1252_encoding(options.settings));
    vmtest::TestHost th;
    th.host().settings().set(Setting::LOCALE, "de_DE");  // not the command's: kept
    std::string err;
    ASSERT_EQ(host::run_program(th.host(), "options intervalds=(FY=LIB.FISCAL);\n", options, err), 0) << err;
    EXPECT_EQ(host::number_setting(Setting::THREADS), 8);
    EXPECT_TRUE(host::windows_1252_encoding(host::current_settings()));
    ASSERT_TRUE(host::failure_setting(Setting::MEMFAIL));
    EXPECT_EQ(host::failure_setting(Setting::MEMFAIL)->n, 2);
    EXPECT_EQ(host::failure_setting(Setting::MEMFAIL)->count, 1);
    EXPECT_EQ(host::text_setting(Setting::LOCALE), "de_DE");
    ASSERT_NE(host::given_setting(Setting::INTERVALDS), nullptr);
    EXPECT_EQ(*host::given_setting(Setting::INTERVALDS), "(FY=LIB.FISCAL)");
    EXPECT_EQ(host::find_setting("INTERVALDS"), Setting::INTERVALDS);
    EXPECT_EQ(host::find_setting("intervalds"), std::nullopt) << "the module asks in the case the host keeps";
    EXPECT_EQ(host::find_setting("NOSUCH"), std::nullopt);
}

// A value the command would refuse, held by the host, is said where the host uses it,
// as it always was: the LIBNAME says the host setting is not a number of seconds.
TEST(Settings, ABadValueIsReportedWhereItIsUsed) {
    using host::Setting;
    vmtest::TestHost th;
    for (const Setting s : {Setting::LOGIN_TIMEOUT, Setting::QUERY_TIMEOUT}) {
        const std::string name(host::setting_row(s).name);
        SCOPED_TRACE(name);
        th.clear_log();
        th.host().settings().set(s, "1.5");
        host::ProgramOptions options;
        std::string err;
        // a run that does not use it does not say it
        EXPECT_EQ(host::run_program(th.host(), "options intervalds='A=B.C';\n", options, err), 0) << err;
        EXPECT_EQ(th.log().find(name), std::string::npos) << th.log();
        EXPECT_NE(
            host::run_program(th.host(), "libname td teradata server=nowhere user=u password='x';\n", options, err), 0);
        EXPECT_NE(th.log().find("The host setting " + name + "=1.5 is not a whole number of seconds (0 for no limit)."),
                  std::string::npos)
            << th.log();
        th.host().settings().clear(s);
    }
}

// The README's table of settings lists the settings the command takes, in the host's
// order, with the host's words for what each takes and its default where it has one.
TEST(Settings, TheReadmeTableIsTheHostsTable) {
    std::ifstream in(std::string(VM_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in) << "README.md";
    std::string line;
    while (std::getline(in, line) && line.rfind("| setting | value | default |", 0) != 0) {}
    ASSERT_FALSE(in.eof()) << "the README has no table of settings";
    std::getline(in, line);  // |---|
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line) && line.rfind("| ", 0) == 0) {
        std::vector<std::string> cells;
        std::stringstream cut(line.substr(2));
        for (std::string cell; std::getline(cut, cell, '|');) {
            while (!cell.empty() && cell.back() == ' ') cell.pop_back();
            while (!cell.empty() && cell.front() == ' ') cell.erase(cell.begin());
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    size_t k = 0;
    for (const host::SettingRow& row : host::kSettings) {
        if (!row.command) continue;
        const std::string name(row.name);
        ASSERT_LT(k, rows.size()) << name << " is not in the README's table";
        ASSERT_GE(rows[k].size(), 4u);
        EXPECT_EQ(rows[k][0], "`" + name + "=`");
        EXPECT_EQ(rows[k][1], row.form) << name;
        if (!row.fallback.empty()) {
            EXPECT_EQ(rows[k][2], "`" + std::string(row.fallback) + "`") << name;
        }
        ++k;
    }
    EXPECT_EQ(k, rows.size()) << "the README's table has settings the command does not take";
    // the memory figure the host's memory service takes without MEMSIZE= (or MEMCAP=)
    // is the one the README documents
    const auto memsize =
        std::find_if(rows.begin(), rows.end(), [](const std::vector<std::string>& r) { return r[0] == "`MEMSIZE=`"; });
    ASSERT_NE(memsize, rows.end());
    EXPECT_EQ((*memsize)[2], "`" + std::to_string(host::kDefaultMemorySize) + "`");
}

}  // namespace
