// Every format of the catalogue at its widths, with missing and special missing
// values, and the format services the module calls.
#include "host/dataset/ds_support.h"
#include "host/formats/catalogue.h"

namespace dstest {
namespace {

// One row of the table below: the text of a format, the number to print with it and the exact
// field wanted. The expected text includes the leading blanks, so a change in padding or alignment
// fails a case just as a wrong digit does.
struct FormatCase {
    const char* spec;
    double value;
    const char* expected;
};

// Takes its parameter straight from the table and sets up no host: the functions it calls need
// only the spec and the value.
class Formats : public ::testing::TestWithParam<FormatCase> {};

// Runs once for each FormatCase and follows the path from text to field: the spec is split into
// name, width and decimals, the name finds the definition, and the definition prints the value.
// The first two steps are ASSERTs because the next one uses their result; def is dereferenced in
// the last line.
TEST_P(Formats, PrintsTheValue) {
    const FormatCase& c = GetParam();
    host::ds::FormatSpec spec;
    ASSERT_TRUE(host::ds::parse_format_spec(c.spec, spec)) << c.spec;
    const host::ds::FormatDef* def = host::ds::find_format_def(spec.name);
    ASSERT_NE(def, nullptr) << c.spec;
    EXPECT_EQ(host::ds::format_number(*def, spec.width, spec.decimals, c.value), c.expected) << c.spec;
}

const double kMiss = qm_abi::missing_value();
// Dates count days from 1 January 1960, which is day 0: 59 years of 365 days make 21535, and the
// 15 leap days from 1960 to 2016 bring it to 21550.
const double kJan2019 = 21550;  // 2019-01-01
// Datetimes count seconds from the same start, so a date becomes the midnight that opens it when
// multiplied by 86400.
const double kSecJan2019 = 21550 * 86400.0;

// The time value 3723 is 1 hour, 2 minutes and 3 seconds, hence 62:03 in MMSS5. Adding 100 days to
// 1 January 2019 gives 11 April, the second quarter. A narrow width sheds detail before it fails:
// 12345.678 in 5.1 loses its decimal and becomes 12346, and 12345 in 3. becomes 1E4. Fractions of
// a second are cut, not rounded: 3723.456 in TIME11.2 ends in .45. A negative value that rounds to
// zero prints without its sign.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Formats,
    ::testing::Values(
        // numbers
        FormatCase{"BEST12.", 1.5, "         1.5"}, FormatCase{"BEST12.", 3.14159265358979, "3.1415926536"},
        FormatCase{"BEST5.", 123456789, "1.2E8"}, FormatCase{"8.2", 3.14159, "    3.14"},
        FormatCase{"8.2", -0.001, "    0.00"}, FormatCase{"F6.", 12, "    12"}, FormatCase{"5.1", 12345.678, "12346"},
        FormatCase{"3.", 12345, "1E4"}, FormatCase{"INT8.", 2.6, "       3"}, FormatCase{"D9.", 1.5, "      1.5"},
        FormatCase{"E10.", 1234.6, " 1.235E+03"}, FormatCase{"PERCENT8.1", 0.1234, "   12.3%"},
        FormatCase{"PERCENT8.1", -0.05, "  (5.0%)"}, FormatCase{"PVALUE6.4", 0.00001, "<.0001"},
        FormatCase{"PVALUE6.4", 0.0123, "0.0123"}, FormatCase{"PVALUE6.4", 0.5, "0.5000"},
        // dates
        FormatCase{"DATE5.", 0, "01JAN"}, FormatCase{"DATE7.", 0, "01JAN60"}, FormatCase{"DATE9.", 0, "01JAN1960"},
        FormatCase{"DATE11.", 0, "01-JAN-1960"}, FormatCase{"DATE9.", -1, "31DEC1959"},
        FormatCase{"WEEKDATX17.", 0, "  Fri, 1 Jan 1960"},
        FormatCase{"WEEKDATX29.", 0, "       Friday, 1 January 1960"}, FormatCase{"WEEKDATX15.", 0, "Fri, 1 Jan 1960"},
        FormatCase{"WEEKV5.", 0, "59W53"}, FormatCase{"WEEKV7.", 0, "59W5305"}, FormatCase{"WEEKV9.", 0, "1959W5305"},
        FormatCase{"WEEKV11.", 0, "1959-W53-05"}, FormatCase{"WEEKV3.", kJan2019, "W01"},
        FormatCase{"MONYY5.", kJan2019, "JAN19"}, FormatCase{"MONYY7.", kJan2019, "JAN2019"},
        FormatCase{"YYQC4.", kJan2019 + 100, "19:2"}, FormatCase{"YYQC6.", kJan2019 + 100, "2019:2"},
        FormatCase{"YEAR2.", kJan2019, "19"}, FormatCase{"YEAR4.", kJan2019, "2019"},
        FormatCase{"E8601DA10.", kJan2019, "2019-01-01"}, FormatCase{"YYMMDD10.", kJan2019, "2019-01-01"},
        FormatCase{"YYMMDD8.", kJan2019, "19-01-01"}, FormatCase{"YYMMDD6.", kJan2019, "190101"},
        FormatCase{"YYMMDD4.", kJan2019, "1901"},
        // the literals of generated database code: YYMMDD21. is written in 10
        FormatCase{"YYMMDD21.", kJan2019, "2019-01-01"}, FormatCase{"E8601DT21.1", 3723, "1960-01-01T01:02:03.0"},
        FormatCase{"BEST21.", 1234.5, "               1234.5"},
        // datetimes
        FormatCase{"DATETIME7.", 3723, "01JAN60"}, FormatCase{"DATETIME10.", 3723, "01JAN60:01"},
        FormatCase{"DATETIME13.", 3723, "01JAN60:01:02"}, FormatCase{"DATETIME16.", 3723, "01JAN60:01:02:03"},
        FormatCase{"DATETIME19.", 3723, " 01JAN1960:01:02:03"},
        FormatCase{"DATETIME21.2", 3723.25, "01JAN1960:01:02:03.25"}, FormatCase{"DTDATE7.", 86400 * 31.0, "01FEB60"},
        FormatCase{"DTDATE9.", 86400 * 31.0, "01FEB1960"}, FormatCase{"DTWKDATX17.", 0, "  Fri, 1 Jan 1960"},
        FormatCase{"DTMONYY7.", kSecJan2019, "JAN2019"}, FormatCase{"DTMONYY5.", kSecJan2019, "JAN19"},
        FormatCase{"DTYYQC6.", kSecJan2019, "2019:1"}, FormatCase{"DTYYQC4.", kSecJan2019, "19:1"},
        FormatCase{"DTYEAR4.", kSecJan2019, "2019"}, FormatCase{"DTYEAR2.", kSecJan2019, "19"},
        FormatCase{"E8601DT19.", 0, "1960-01-01T00:00:00"}, FormatCase{"E8601DT16.", 3723, "1960-01-01T01:02"},
        // times of day
        FormatCase{"TIME8.", 3723, " 1:02:03"}, FormatCase{"TIME8.", 36000, "10:00:00"},
        FormatCase{"TIME5.", 3723, " 1:02"}, FormatCase{"TIME11.2", 3723.456, " 1:02:03.45"},
        FormatCase{"HHMM5.", 3723, " 1:02"}, FormatCase{"HHMM4.", 36000, "  10"}, FormatCase{"HOUR4.1", 5400, " 1.5"},
        FormatCase{"HOUR2.", 36000, "10"}, FormatCase{"MMSS5.", 3723, "62:03"},
        FormatCase{"TIME9.", -3723, " -1:02:03"},
        // missing values keep their letter in every format
        FormatCase{"DATE9.", kMiss, "        ."}, FormatCase{"DATE9.", qm_abi::special_missing('A'), "        A"},
        FormatCase{"8.2", qm_abi::special_missing('_'), "       _"},
        FormatCase{"DATETIME16.", kMiss, "               ."},
        FormatCase{"TIME8.", qm_abi::special_missing('Z'), "       Z"}, FormatCase{"BEST12.", kMiss, "           ."},
        FormatCase{"PERCENT6.", qm_abi::special_missing('M'), "     M"}, FormatCase{"YEAR4.", kMiss, "   ."}));

using FormatServices = DataSetTest;

TEST_F(FormatServices, FindNameAndFormat) {
    int h = 0;
    ZTSFMTINFO info{};
    // The name is passed with its length, in lower case and with no width; the width of 7 checked
    // below is therefore the format's own default.
    ASSERT_EQ(host_find_format(host_.host().session_object(), "date", 4, 70, &info, &h), 0);
    EXPECT_GT(h, 100);
    EXPECT_EQ(info.width, 7);
    // The name comes back in capitals, padded with blanks to 32 characters.
    EXPECT_EQ(std::string(host_get_format_name(nullptr, h)), "DATE" + std::string(28, ' '));
    char buf[10];
    // a negative width asks for text ending with a NUL in that many bytes
    ASSERT_EQ(host_format_value(0.0, -10, h, buf), 7);
    EXPECT_STREQ(buf, "01JAN60");
    int h9 = 0;
    ASSERT_EQ(host_find_format(nullptr, "DATE9.", 6, 70, nullptr, &h9), 0);
    // The width belongs to what a handle stands for: with the same -10 below, h gives seven
    // characters and h9 nine.
    EXPECT_NE(h9, h);
    ASSERT_EQ(host_format_value(0.0, -10, h9, buf), 9);
    EXPECT_STREQ(buf, "01JAN1960");
    int unknown = 0;
    EXPECT_LT(host_find_format(nullptr, "NOSUCHFMT", 9, 70, nullptr, &unknown), 0);
    // no format: a plain number
    char wide[21];
    ASSERT_GT(host_format_value(12.5, -21, 99, wide), 0);
    EXPECT_STREQ(wide, "12.5");
    // a positive width gives a blank-padded field
    char field[8];
    // The width of 8 wins over the 9 of DATE9.: the nine-character date no longer fits, so the
    // seven-character one is printed after a blank. The field fills all eight bytes, leaving no
    // room for a NUL, so the string is built with its length.
    ASSERT_EQ(host_format_value(0.0, 8, h9, field), 8);
    EXPECT_EQ(std::string(field, 8), " 01JAN60");
}

TEST_F(FormatServices, DescriptorsAndTheFormatterDirective) {
    int h = 0;
    ASSERT_EQ(host_find_format(nullptr, "E8601DT", 7, 70, nullptr, &h), 0);
    double v = 3723.5;
    char out[21];
    ZTSFMTNUMDESC d{};
    d.width = 21;
    d.decimals = 1;
    // The descriptor holds pointers to the value and to the output, so v and out must live until
    // the call returns.
    d.value = &v;
    d.value_length = 8;
    d.out = out;
    d.out_size = 21;
    ASSERT_EQ(host_format_value_desc(static_cast<void*>(&d), h), 0);
    // The expected text is 21 characters and fills out completely, so its end is known only from
    // out_length.
    EXPECT_EQ(std::string(out, static_cast<size_t>(d.out_length)), "1960-01-01T01:02:03.5");
    int hc = 0;
    ASSERT_EQ(host_find_format(nullptr, "$CHAR5.", 7, 70, nullptr, &hc), 0);
    char text_out[16];
    ZTSFMTTEXTDESC t{};
    t.width = 5;
    // Seven characters go in and the width of 5 keeps the first five.
    t.text = "abcdefg";
    t.text_length = 7;
    t.out = text_out;
    t.out_capacity = 16;
    ASSERT_EQ(host_format_to_buffer(static_cast<void*>(&t), hc), 0);
    EXPECT_EQ(std::string(text_out, static_cast<size_t>(t.out_length)), "abcde");
    int hd = 0;
    ASSERT_EQ(host_find_format(nullptr, "DATE9.", 6, 70, nullptr, &hd), 0);
    char buf[64];
    // Each %.$f takes two arguments, a format handle and then the value. The result is not padded
    // to the format's width: the special missing value gives a bare B, where DATE9. in the table
    // above gives nine characters.
    int n = host_format_text(buf, 64, "from %.$f to %.$f", hd, 0.0, hd, qm_abi::special_missing('B'));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "from 01JAN1960 to B");
}

TEST_F(FormatServices, VariableFormatsAreLoaded) {
    write_file("f.csv", "d,x,c\n2019-01-01,1,a\n");
    // The three variables cover three cases: d has a format that is found, x has none, and c names
    // one that is not.
    write_file("f.meta.json",
               R"({"variables":[{"name":"d","type":"numeric","format":"MONYY7."},{"name":"x","type":"numeric"},)"
               R"({"name":"c","type":"character","length":1,"format":"COMMA9.2"}]})");
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "f", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    void* dp = nullptr;
    // Variables are numbered from 1, so this is d.
    ASSERT_EQ(host_get_variable_info(static_cast<void*>(h), 1, &dp), 0);
    auto* d = static_cast<ZTSVARDESC*>(dp);
    EXPECT_GT(d->format_id, 100);
    EXPECT_EQ(d->format_width, 7);
    // The sixth character is the first blank of the padding, so a longer name that merely begins
    // with MONYY would not pass.
    EXPECT_EQ(std::string(host_get_format_name(nullptr, d->format_id)).substr(0, 6), "MONYY ");
    int vars[2] = {1, 2};
    // A variable without a format is no failure: x is in the list, the call still returns 0, and
    // its id is checked next to be none.
    EXPECT_EQ(host_load_variable_formats(nullptr, static_cast<void*>(h), 70, vars, 2), 0);
    ASSERT_EQ(host_get_variable_info(static_cast<void*>(h), 2, &dp), 0);
    EXPECT_EQ(static_cast<ZTSVARDESC*>(dp)->format_id, FORMAT_ID_NONE);
    // a format the catalogue lacks: not available, the id stays "none"
    int third[1] = {3};
    EXPECT_NE(host_load_variable_formats(nullptr, static_cast<void*>(h), 70, third, 1), 0);
    host::close_data_set(h);
}

}  // namespace
}  // namespace dstest
