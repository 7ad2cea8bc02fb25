// The host settings: the command's check of --set in the words it has always used, the
// typed reading of what the host was given, and the README's table against the host's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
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

// What a test (or the command) put in the settings, read as each setting's kind.
TEST(Settings, TheHostReadsEachSettingAsItsKind) {
    using host::Setting;
    EXPECT_EQ(host::given_setting(Setting::THREADS), nullptr) << "no host: nothing given";
    EXPECT_EQ(host::number_setting(Setting::LOGIN_TIMEOUT), std::nullopt);
    vmtest::TestHost th;
    auto& settings = th.host().settings();
    EXPECT_EQ(host::number_setting(Setting::THREADS), std::nullopt);
    EXPECT_EQ(host::text_setting(Setting::LOCALE), "en_US");
    EXPECT_EQ(host::text_setting(Setting::ENCODING), "LATIN1");
    settings["LOCALE"] = "";
    EXPECT_EQ(host::text_setting(Setting::LOCALE), "en_US") << "empty is not given";
    settings["LOCALE"] = "de_DE";
    EXPECT_EQ(host::text_setting(Setting::LOCALE), "de_DE");
    settings["THREADS"] = "8";
    EXPECT_EQ(host::number_setting(Setting::THREADS), 8);
    settings["THREADS"] = "1025";
    EXPECT_EQ(host::number_setting(Setting::THREADS), std::nullopt);
    settings["LOGIN_TIMEOUT"] = "31536000";
    EXPECT_EQ(host::number_setting(Setting::LOGIN_TIMEOUT), 31536000);
    settings["LOGIN_TIMEOUT"] = "31536001";  // beyond a year
    EXPECT_EQ(host::number_setting(Setting::LOGIN_TIMEOUT), std::nullopt);
    settings["QUERY_TIMEOUT"] = "0";
    EXPECT_EQ(host::number_setting(Setting::QUERY_TIMEOUT), 0);
    // a count of 0, which the command refuses, reaches the host as given
    settings["MEMFAIL"] = "3:0";
    ASSERT_TRUE(host::failure_setting(Setting::MEMFAIL));
    EXPECT_EQ(host::failure_setting(Setting::MEMFAIL)->n, 3);
    EXPECT_EQ(host::failure_setting(Setting::MEMFAIL)->count, 0);
    settings["DLVFAIL"] = "7";
    ASSERT_TRUE(host::failure_setting(Setting::DLVFAIL));
    EXPECT_EQ(host::failure_setting(Setting::DLVFAIL)->n, 7);
    EXPECT_EQ(host::failure_setting(Setting::DLVFAIL)->count, 0);
    settings["DLVFAIL"] = "0:2";
    EXPECT_FALSE(host::failure_setting(Setting::DLVFAIL));
    // the module asks by name, in the case the host keeps
    settings["INTERVALDS"] = "(FY=LIB.FISCAL)";
    ASSERT_NE(host::given_setting("INTERVALDS"), nullptr);
    EXPECT_EQ(*host::given_setting("INTERVALDS"), "(FY=LIB.FISCAL)");
    EXPECT_EQ(host::given_setting("NOSUCH"), nullptr);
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
    // the memory figure the host takes without MEMSIZE= (or MEMCAP=) is the documented one
    const host::SettingRow& memsize = host::setting_row(host::Setting::MEMSIZE);
    EXPECT_EQ(host::parse_number_setting(host::Setting::MEMSIZE, memsize.fallback), host::kDefaultMemorySize);
}

}  // namespace
