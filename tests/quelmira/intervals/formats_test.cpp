// Default formats, the time-of-day choice, the NAMEw.d text and format categories.
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "interval_test_support.h"

using namespace itest;

namespace {

class FormatsTest : public IntervalTest {};

struct FormatCase {
    const char* interval;
    const char* name;
    int16_t width, narrow;
};

TEST_F(FormatsTest, DefaultFormats) {
    // A shift can call for a finer format: QTR gives YYQC but QTR3.2 gives MONYY, and DTYEAR gives
    // DTYEAR but DTYEAR.3 gives DTMONYY. Among the time intervals it widens the text instead, as
    // with HOUR at 10 and HOUR2.2 at 13.
    const FormatCase cases[] = {
        {"MONTH", "MONYY", 7, 5},
        {"DTMONTH", "DTMONYY", 7, 5},
        {"QTR", "YYQC", 6, 4},
        {"QTR3.2", "MONYY", 7, 5},
        {"DTQTR", "DTYYQC", 6, 4},
        {"DTQTR.2", "DTMONYY", 7, 5},
        {"YEAR.7", "MONYY", 7, 5},
        {"DTYEAR", "DTYEAR", 4, 2},
        {"DTYEAR.3", "DTMONYY", 7, 5},
        {"HOUR", "DATETIME", 10, 10},
        {"HOUR2.2", "DATETIME", 13, 13},
        {"MINUTE", "DATETIME", 13, 13},
        {"MINUTE5.2", "DATETIME", 16, 16},
        {"SECOND", "DATETIME", 16, 16},
        {"R445YR", "WEEKV", 9, 7},
        {"DTR445YR", "DTWKDATX", 17, 15},
        {"DTWEEKV", "DTWKDATX", 17, 15},
        {"WEEK", "WEEKDATX", 17, 15},
        {"DTWEEK", "DTWKDATX", 17, 15},
        {"DTDAY", "DTDATE", 9, 7},
        {"DTWEEKDAY", "DTDATE", 9, 7},
        {"SEMIYEAR", "MONYY", 7, 5},
        {"DTSEMIMONTH", "DTDATE", 9, 7},
        {"OBS", "F", 6, 4},
        {"5", "F", 6, 4},
        {"NONE", "D", 9, 7},
    };
    for (const FormatCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        char name[32];
        // Starting at -1 makes an output that was not written fail the comparison.
        int16_t len = -1, w = -1, nw = -1;
        zint_get_default_format(&d, name, &len, &w, &nw);
        EXPECT_EQ(std::string(name, len), c.name) << c.interval;
        EXPECT_EQ(w, c.width) << c.interval;
        EXPECT_EQ(nw, c.narrow) << c.interval;
    }
    char name[32];
    int16_t len, w, nw;
    // A null descriptor is accepted and gives the same format name as NONE.
    zint_get_default_format(nullptr, name, &len, &w, &nw);
    EXPECT_EQ(std::string(name, len), "D");
    ZINTSPEC odd = spec("MONTH");
    // A code without a format of its own falls back on the kind: DATE for the kind that MONTH
    // carries, DATETIME once it is set to 's'.
    odd.code = 33;
    zint_get_default_format(&odd, name, &len, &w, &nw);
    EXPECT_EQ(std::string(name, len), "DATE");
    odd.kind = 's';
    zint_get_default_format(&odd, name, &len, &w, &nw);
    EXPECT_EQ(std::string(name, len), "DATETIME");
    EXPECT_EQ(w, 16);
}

TEST_F(FormatsTest, UndefinedCustomIntervalFallsBackToDate) {
    ZINTSPEC d = spec("MONTH");
    d.code = ZINT_CUSTOM;
    // Exactly five characters are copied, without a terminator, so name_length must be set with
    // them. Nothing in this test defines the interval, and the lookup has to fall back instead of
    // failing.
    std::memcpy(d.name, "FY3.2", 5);
    d.name_length = 5;
    char name[32];
    int16_t len, w, nw;
    zint_get_default_format(&d, name, &len, &w, &nw);
    EXPECT_EQ(std::string(name, len), "DATE");
}

struct TimeCase {
    const char* interval;
    double first, last;
    const char* name;
    int16_t width, narrow;
};

// The last output is the narrow width, kept apart from any number of decimals.
TEST_F(FormatsTest, TimeOfDayFormats) {
    // The range decides between formats: SECOND up to 600 fits MMSS, while 6000 needs TIME. HOUR
    // up to 36000, ten hours, takes HHMM with width 4, and five hours need 3. A first value of -1
    // or 200000, or an infinite last one, gives DATETIME. DTHOUR stays with DATETIME even for 0 to
    // 36000, and MONTH keeps its default format.
    const TimeCase cases[] = {
        {"HOUR", 0, 36000, "HHMM", 4, 1},          {"HOUR", 0, 3600.0 * 2000, "HOUR", 3, 3},
        {"HOUR", 0, 3600.0 * 5, "HHMM", 3, 0},     {"SECOND", 0, 59, "MMSS", 5, 5},
        {"SECOND", 0, 600, "MMSS", 5, 5},          {"SECOND", 0, 6000, "TIME", 6, 6},
        {"SECOND", 0, 18000, "TIME", 6, 6},        {"SECOND1000", 0, 500000, "TIME", 8, 8},
        {"SECOND2", 0, 200, "MMSS", 5, 5},         {"MINUTE", 0, 60.0 * 1001, "HHMM", 4, 4},
        {"MINUTE", 0, 60.0 * 500, "HHMM", 5, 5},   {"MINUTE", 0, 60.0 * 50, "HHMM", 4, 4},
        {"DTHOUR", 0, 36000, "DATETIME", 10, 10},  {"HOUR", 200000, 236000, "DATETIME", 10, 10},
        {"HOUR", -1, 36000, "DATETIME", 10, 10},   {"HOUR2.2", 176400, 180000, "HHMM", 3, 0},
        {"HOUR", 0, INFINITY, "DATETIME", 10, 10}, {"MONTH", 0, 10, "MONYY", 7, 5},
    };
    for (const TimeCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        char name[32];
        int16_t len = -1, w = -1, nw = -1;
        zint_choose_time_format(&d, c.first, c.last, name, &len, &w, &nw);
        EXPECT_EQ(std::string(name, len), c.name) << c.interval << " " << c.last;
        EXPECT_EQ(w, c.width) << c.interval << " " << c.last;
        EXPECT_EQ(nw, c.narrow) << c.interval << " " << c.last;
    }
}

// Format names by handle, standing in for the host's format service.
const char* fake_format_name(void*, int handle) {
    // The names are padded with blanks to 32 characters, as handle 4 fills them completely, so the
    // code under test has to trim them. The map is static because the returned pointers must
    // outlive the call.
    static const std::map<int, std::string> names = {
        {1, "DATE" + std::string(28, ' ')},
        {2, "COMMA" + std::string(27, ' ')},
        {3, "BEST" + std::string(28, ' ')},
        {4, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"},
    };
    auto it = names.find(handle);
    return it == names.end() ? nullptr : it->second.c_str();
}

TEST_F(FormatsTest, FormatText) {
    QM_HOST_SET(host_.host().table(), host_get_format_name, &fake_format_name);
    // A width of 0 is left out and 0 decimals leave just the dot, so 0 and 3 give "BEST.3" and 9
    // and 0 give "DATE9.". A negative width is written as it is.
    struct Case {
        int16_t width, decimals;
        uint32_t handle;
        const char* text;
    } cases[] = {
        {9, 0, 1, "DATE9."},
        {12, 2, 2, "COMMA12.2"},
        {0, 3, 3, "BEST.3"},
        {0, 0, 1, "DATE."},
        {32, 31, 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF32.31"},
        {-5, 0, 1, "DATE-5."},
    };
    for (const Case& c : cases) {
        ZINTFORMAT f{c.width, c.decimals, c.handle};
        ZINTFMTTEXT t;
        // Filling with 'x' proves that the function itself blanks the rest of the text after the
        // length it returns.
        std::memset(&t, 'x', sizeof t);
        write_format_spec(&f, &t);
        EXPECT_EQ(std::string(t.text, static_cast<size_t>(t.length)), c.text);
        for (size_t i = static_cast<size_t>(t.length); i < sizeof t.text; ++i) EXPECT_EQ(t.text[i], ' ') << c.text;
    }
    // The fake service returns null for handle 99; the result is then length 0 and blanks, not an
    // error.
    ZINTFORMAT unknown{9, 0, 99};
    ZINTFMTTEXT t;
    write_format_spec(&unknown, &t);
    EXPECT_EQ(t.length, 0);
    EXPECT_EQ(std::string(t.text, 40), std::string(40, ' '));
}

TEST_F(FormatsTest, EveryCatalogueNameGivesItsCategoryLetter) {
    std::ifstream in(std::string(VM_FIXTURE_DIR) + "/intervals/format_categories.tsv");
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    int names = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, category, letter;
        std::getline(fields, name, '\t');
        std::getline(fields, category, '\t');
        std::getline(fields, letter, '\t');
        // A "0" in the table stands for no category and is expected as the number 0, not as the
        // character.
        int expected = letter == "0" ? 0 : letter[0];
        EXPECT_EQ(zint_lookup_format_category(name.data(), static_cast<int32_t>(name.size())), expected)
            << name << " (" << category << ")";
        ++names;
    }
    // Guards against a shortened fixture, which would otherwise pass because fewer names are
    // compared.
    EXPECT_EQ(names, 666);
}

TEST_F(FormatsTest, CategoryLookupEdges) {
    // Trailing blanks are ignored, but case matters and a name must match in full: "date", "DATEX"
    // and "DAT" all give 0, as does an empty name.
    struct Case {
        const char* name;
        int32_t length;
        int32_t expected;
    } cases[] = {
        {"DATETIME", 8, 's'}, {"TOD", 3, 's'},      {"BEST", 4, 'o'},  {"YYQC", 4, 'd'},   {"$CHAR", 5, 0},
        {"DATE   ", 7, 'd'},  {"date", 4, 0},       {"DATEX", 5, 0},   {"DAT", 3, 0},      {"", 0, 0},
        {"WEEKDATX", 8, 'd'}, {"DTWKDATX", 8, 's'}, {"MONYY", 5, 'd'}, {"DTYEAR", 6, 's'}, {"F", 1, 'o'},
    };
    for (const Case& c : cases) EXPECT_EQ(zint_lookup_format_category(c.name, c.length), c.expected) << c.name;
}

}  // namespace
