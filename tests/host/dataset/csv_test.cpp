// Reading CSV files written by hand: type inference without metadata, line ends,
// the byte-order mark, case-insensitive names, and every kind of bad input.
#include <charconv>
#include <limits>
#include <random>

#include "ds_support.h"
#include "host/dataset/table.h"

namespace dstest {
namespace {

using Csv = DataSetTest;

// Each column's type must fit all of its values together. The column num stays numeric through "."
// and "-2e3", and empty holds only blanks and one "." yet still counts as numeric. The column
// mixed becomes character, because no one numeric, date or datetime reading fits 1, 2019-01-01 and
// x.
TEST_F(Csv, TypesAreInferredWithoutMetadata) {
    // The byte-order mark stands directly before the first header name; if it were kept as text,
    // names[0] would not equal "num".
    write_file("raw.csv",
               "\xEF\xBB\xBF"
               "num,day,stamp,name,empty,mixed\r\n"
               "1.5,2020-02-29,2020-02-29T10:30:00,Ann,,1\r\n"
               ".,2019-01-01,2019-01-01 00:00:01.5,\"Bo, Jr.\",.,2019-01-01\r\n"
               "-2e3,,2019-01-01T23:59,Christopher  ,,x\r\n");
    ReadBack r = read_data_set("RAW");
    ASSERT_EQ(r.rows, 3);
    EXPECT_EQ(r.names, (std::vector<std::string>{"num", "day", "stamp", "name", "empty", "mixed"}));
    EXPECT_EQ(r.numeric, (std::vector<bool>{true, true, true, false, true, false}));
    // The widths match the written forms: 10 characters for yyyy-mm-dd and 19 for
    // yyyy-mm-ddThh:mm:ss.
    EXPECT_EQ(r.formats, (std::vector<std::string>{"", "E8601DA10.", "E8601DT19.", "", "", ""}));
    EXPECT_EQ(r.numbers[0][0], 1.5);
    EXPECT_EQ(bits(r.numbers[0][1]), bits(qm_abi::missing_value()));
    EXPECT_EQ(r.numbers[0][2], -2000);
    // Days count from 1960-01-01: 60 years with 15 leap days make 21915 days up to 2020-01-01, and
    // 59 more reach 29 February.
    EXPECT_EQ(r.numbers[1][0], 21974);  // 2020-02-29
    EXPECT_EQ(bits(r.numbers[1][2]), bits(qm_abi::missing_value()));
    // A datetime is in seconds, here 1898553600 + 37800 = 1898591400. The three rows cover a T and
    // a blank as separator, a fraction of a second, and a time without seconds.
    EXPECT_EQ(r.numbers[2][0], 21974 * 86400.0 + 10 * 3600 + 30 * 60);
    EXPECT_EQ(r.numbers[2][1], 21550 * 86400.0 + 1.5);
    EXPECT_EQ(r.numbers[2][2], 21550 * 86400.0 + 23 * 3600 + 59 * 60);
    // the longest value, trailing blanks not counted
    EXPECT_EQ(r.lengths[3], 11);
    EXPECT_EQ(r.texts[3], (std::vector<std::string>{"Ann", "Bo, Jr.", "Christopher"}));
    // One value that is no number makes the whole column character, and the others then keep their
    // text as written, the date included.
    EXPECT_EQ(r.texts[5], (std::vector<std::string>{"1", "2019-01-01", "x"}));
    EXPECT_NE(log().find("The data set WORK.RAW has no metadata file"), std::string::npos) << log();
}

TEST_F(Csv, SpecialMissingAndSignsWithoutMetadata) {
    write_file("sp.csv", "v\n.A\n._\n.z\n+4\n -1 \n");
    ReadBack r = read_data_set("sp");
    // Fatal on purpose: read_data_set fills numbers[0] only for a numeric column, so the indexing
    // below would run past an empty vector otherwise.
    ASSERT_TRUE(r.numeric[0]);
    EXPECT_EQ(bits(r.numbers[0][0]), bits(qm_abi::special_missing('A')));
    EXPECT_EQ(bits(r.numbers[0][1]), bits(qm_abi::special_missing('_')));
    // The file has a lower-case .z, which must give the same value as the upper-case letter.
    EXPECT_EQ(bits(r.numbers[0][2]), bits(qm_abi::special_missing('Z')));
    EXPECT_EQ(r.numbers[0][3], 4);
    EXPECT_EQ(r.numbers[0][4], -1);
}

TEST_F(Csv, LineEndsOfEveryKind) {
    // LF, CRLF, a lone CR, a blank line and no line end at the end of the file
    write_file("ends.csv", "a,b\n1,2\r\n3,4\r5,6\n\n7,\"8\"");
    ReadBack r = read_data_set("ends");
    // The blank line after 5,6 counts neither as a row of missing values nor as a ragged row,
    // which leaves four rows.
    ASSERT_EQ(r.rows, 4);
    EXPECT_EQ(r.numbers[0], (std::vector<double>{1, 3, 5, 7}));
    EXPECT_EQ(r.numbers[1], (std::vector<double>{2, 4, 6, 8}));
}

TEST_F(Csv, VariableNamesMatchInAnyCase) {
    write_file("Case.csv", "Alpha,beta\n1,2\n");
    std::string err;
    ZTSDSHANDLE* h = host::open_input("work", "CASE", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    int number = 0;
    // The name goes in with an explicit length, and the number that comes back counts columns from
    // 1. A name that is not found gives a negative result.
    EXPECT_EQ(host_ds_find_variable(static_cast<void*>(h), "ALPHA", 5, &number, 0), 0);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(host_ds_find_variable(static_cast<void*>(h), "Beta", 4, &number, 0), 0);
    EXPECT_EQ(number, 2);
    EXPECT_LT(host_ds_find_variable(static_cast<void*>(h), "gamma", 5, &number, 0), 0);
    host::close_data_set(h);
}

struct BadInput {
    const char* what;
    const char* csv;       // null: no CSV file written
    const char* meta;      // null: no metadata file
    const char* expected;  // part of the message
};

// Combines the fresh folder of DataSetTest with one BadInput per test, so a bad.csv or
// bad.meta.json of one case cannot be found by the next.
class CsvBadInput : public DataSetTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(CsvBadInput, GivesAClearMessage) {
    const BadInput& c = GetParam();
    if (c.csv) write_file("bad.csv", c.csv);
    if (c.meta) write_file("bad.meta.json", c.meta);
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "bad", host::DataSetOptions{}, err);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.what << ": " << err;
    // Without a CSV file there is no file to name, so the "no data set" case is left out of this
    // check.
    if (c.csv) {
        EXPECT_NE(err.find("bad"), std::string::npos) << "the message names the file: " << err;
    }
}

// Shared by the cases that need column a numeric and b at most 3 characters long: "zz" in a,
// "abcd" in b, a header a,c that differs at column 2, and a header with three columns against two
// variables.
const char* kMetaNumeric =
    R"({"label":"","variables":[{"name":"a","type":"numeric","length":8},{"name":"b","type":"character","length":3}]})";

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvBadInput,
    ::testing::Values(
        BadInput{"unbalanced quotes", "a,b\n1,\"open\n2,3\n", nullptr,
                 "unbalanced quotes: the quoted value that starts on line 2"},
        BadInput{"text after a closing quote", "a,b\n1,\"x\"y\n", nullptr, "line 2 of"},
        BadInput{"ragged row", "a,b\n1,2\n3\n", nullptr, "line 3 of"},
        BadInput{"ragged row, too many", "a,b\n1,2,3\n", nullptr, "has 3 fields, but the header has 2"},
        BadInput{"text in a numeric column", "a,b\n1,x\nzz,y\n", kMetaNumeric, "line 3 of"},
        BadInput{"text longer than its length", "a,b\n1,abcd\n", kMetaNumeric, "longer than the variable's length 3"},
        BadInput{"corrupt metadata", "a,b\n1,2\n", "{\"variables\": [", "is corrupt"},
        BadInput{"metadata of the wrong type", "a,b\n1,2\n",
                 R"({"variables":[{"name":"a","type":"date"},{"name":"b","type":"numeric"}]})",
                 "unknown type \"date\""},
        BadInput{"metadata for other columns", "a,c\n1,2\n", kMetaNumeric, "column 2"},
        BadInput{"metadata with fewer variables", "a,b,c\n1,2,3\n", kMetaNumeric, "describes 2 variables"},
        BadInput{"empty header name", "a,,c\n1,2,3\n", nullptr, "column 2 (\"\"): the name is empty"},
        BadInput{"long header name", "a,abcdefghijabcdefghijabcdefghijabc\n1,2\n", nullptr, "column 2"},
        BadInput{"repeated header name", "a,b,A\n1,2,3\n", nullptr, "column 3 (\"A\"): the name is repeated"},
        BadInput{"empty file", "", nullptr, "no header row"},
        BadInput{"no data set", nullptr, nullptr, "does not exist"}),
    [](const ::testing::TestParamInfo<BadInput>& param_info) {
        std::string n = param_info.param.what;
        // Test names may hold only letters, digits and underscores, so "ragged row, too many"
        // becomes "ragged_row__too_many". New cases need descriptions that still differ after this
        // change. The cast matters because isalnum is undefined for negative char values.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Csv, UnreadableFileGivesAMessage) {
    // A folder bearing the member's file name is found as the member but cannot be read as a file.
    // This brings about a read failure without permission bits, which do not stop root.
    fs::create_directory(dir_ / "dir.csv");
    std::string err;
    EXPECT_EQ(host::open_input("", "dir", host::DataSetOptions{}, err), nullptr);
    EXPECT_NE(err.find("cannot read the file"), std::string::npos) << err;
}

TEST_F(Csv, OpenServiceWritesTheMessageAndFails) {
    write_file("q.csv", "a\n\"x\n");
    ZTSDSOPEN o{};
    // The libref field is padded with blanks to 8 characters and has no terminating null; the
    // member is padded too, with its length given separately.
    std::memcpy(o.libref, "WORK    ", 8);
    o.member_length = 1;
    std::memset(o.member, ' ', sizeof o.member);
    o.member[0] = 'q';
    o.open_flags = 0x4000001;
    // Starts as a non-null value, so the check below shows that a failed open resets the caller's
    // handle.
    void* h = reinterpret_cast<void*>(1);
    EXPECT_LT(host_ds_open(&h, static_cast<void*>(&o)), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(log().find("ERROR: The data set WORK.Q cannot be opened: unbalanced quotes"), std::string::npos) << log();
}

TEST_F(Csv, LibraryNamesAndFilerefsHaveAtMostEightCharacters) {
    std::string err;
    EXPECT_FALSE(host::assign_library("LONGNAME9", dir_.string(), err));
    EXPECT_NE(err.find("longer than 8 characters"), std::string::npos) << err;
    EXPECT_TRUE(host::assign_library("mylib", dir_.string(), err)) << err;
    EXPECT_EQ(host::library_path("MYLIB"), dir_.string());
    // A library needs an existing folder, whereas the fileref below is accepted although x.xml was
    // never created.
    EXPECT_FALSE(host::assign_library("x", (dir_ / "none").string(), err));
    EXPECT_FALSE(host::assign_library("1abc", dir_.string(), err));
    EXPECT_FALSE(host::assign_fileref("TOOLONGREF", "/tmp/x", err));
    EXPECT_NE(err.find("longer than 8 characters"), std::string::npos) << err;
    // Exactly 8 characters, the longest name allowed.
    EXPECT_TRUE(host::assign_fileref("out8char", path("x.xml"), err)) << err;
}

}  // namespace
}  // namespace dstest

namespace dstest {
namespace {

// The quick reader of plain decimals must give the very double the general
// reader gives, for every text it accepts.
TEST(PlainDecimal, AgreesWithTheGeneralReader) {
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937_64 rng(11);
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "0.1",
                                      "-0.000",
                                      "123456789012345",
                                      "1234567890.12345",
                                      "0.000000000000001",
                                      "9007199254740991",
                                      "1.",
                                      ".5",
                                      "1e5",
                                      "--1",
                                      "-",
                                      "12a"};
    for (int i = 0; i < 200000; ++i) {
        // One to 10 integer digits and 0 to 7 fraction digits give up to 17 digits, so the texts
        // reach beyond the 15 digits of "123456789012345".
        int int_digits = static_cast<int>(rng() % 10) + 1, frac_digits = static_cast<int>(rng() % 8);
        std::string t = (rng() & 1) ? "-" : "";
        for (int k = 0; k < int_digits; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
        if (frac_digits) {
            t.push_back('.');
            for (int k = 0; k < frac_digits; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
        }
        texts.push_back(t);
    }
    int accepted = 0;
    for (const std::string& t : texts) {
        double quick = 0;
        // A refusal is no failure here; only accepted texts are held to the general reader's
        // result.
        if (!host::ds::read_plain_decimal(t, quick)) continue;
        ++accepted;
        double general = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), general);
        ASSERT_EQ(r.ptr, t.data() + t.size()) << t;
        // Comparing bits also catches a lost sign on "-0" or "-0.000", which == would let pass.
        ASSERT_EQ(bits(quick), bits(general)) << t;
    }
    // Since refusals are skipped above, a reader that refused everything would pass without this
    // lower bound on 200000 random texts.
    EXPECT_GT(accepted, 150000);
    double v;
    // These forms must be refused outright, even ones such as "1e5" and ".5" that std::from_chars
    // can read.
    for (const char* refused : {"1.", ".5", "1e5", "--1", "-", "12a", "1234567890123456", ""})
        EXPECT_FALSE(host::ds::read_plain_decimal(refused, v)) << refused;
}

// Texts beyond the double's range read as the nearest double below it and as the
// largest double above it, wherever the first significant digit and the exponent
// put the number; texts that are no plain finite number are refused.
TEST(GeneralNumber, ReadsTextsBeyondTheDoubleRange) {
    const double largest = std::numeric_limits<double>::max();
    // Half of this value lies between 2.4703282292062327e-324 and 2.4703282292062328e-324, so the
    // first rounds to zero and the second up to it.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The exponent alone does not settle the range: "0.00001e314" is 1e309 and too large,
    // "100000e-329" is 1e-324 and rounds to zero, and "0e999999" is plain zero. The exponents with
    // over twenty digits do not fit a 64-bit integer.
    struct Case {
        std::string text;
        bool number;
        double value;
    } cases[] = {
        {"1e-400", true, 0.0},
        {"-1e-400", true, -0.0},
        {"2.4703282292062327e-324", true, 0.0},
        {"2.4703282292062328e-324", true, tiny},
        {"1e400", true, largest},
        {"-1e400", true, -largest},
        {"1.7976931348623159e308", true, largest},
        {"1.7976931348623157e308", true, largest},
        {"1e308", true, 1e308},
        {"0.00001e314", true, largest},
        {"0.0001E-322", true, 0.0},
        {"100000e-329", true, 0.0},
        {"000012e+400", true, largest},
        {"1e99999999999999999999999", true, largest},
        {"-1e-99999999999999999999999", true, -0.0},
        {std::string(400, '9') + ".5", true, largest},
        {"0." + std::string(400, '0') + "1", true, 0.0},
        {"0e999999", true, 0.0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"1e400x", false, 0},
        {"e400", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // None of the cases expects 7, so a reader that reports success without storing a value is
        // caught.
        double v = 7;
        ASSERT_EQ(host::ds::read_general_number(c.text.data(), c.text.data() + c.text.size(), v), c.number);
        if (c.number) {
            // The negative texts that round to zero must give -0.0, which only the bits tell from
            // 0.0.
            EXPECT_EQ(bits(v), bits(c.value));
        }
    }
}

}  // namespace
}  // namespace dstest
