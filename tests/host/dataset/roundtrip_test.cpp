// Data sets written through the output services and read back through the input
// services keep every value, name, label and format.
#include <cmath>
#include <limits>

#include "ds_support.h"

namespace dstest {
namespace {

using RoundTrip = DataSetTest;

// The comparison is by bit pattern because == would accept 0.0 for -0.0. The list also takes in
// the smallest denormal, the largest finite double and an integer above 2^53, so the decimal text
// in the file must carry enough digits to give back exactly the same double.
TEST_F(RoundTrip, NumbersReadBackBitExact) {
    const std::vector<double> values = {0.1,
                                        1.0 / 3.0,
                                        -2.5e-300,
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::max(),
                                        -0.0,
                                        0.0,
                                        123456789012345678.0,
                                        3.141592653589793,
                                        1e21,
                                        -7.0};
    write_data_set("nums", {ColumnSpec{"x", true, 8, "", "", 0, 0, values, {}}});
    ReadBack r = read_data_set("nums");
    ASSERT_EQ(r.rows, static_cast<int64_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(bits(r.numbers[0][i]), bits(values[i])) << "row " << i;
}

// Each kind of missing value has to come back as the same kind, so the results are compared by
// bits and not merely tested for being missing.
TEST_F(RoundTrip, MissingValuesKeepTheirKind) {
    std::vector<double> values = {qm_abi::missing_value(),      qm_abi::special_missing('A'),
                                  qm_abi::special_missing('Z'), qm_abi::special_missing('_'),
                                  qm_abi::special_missing('q'), 5.0};
    write_data_set("miss", {ColumnSpec{"m", true, 8, "", "", 0, 0, values, {}}});
    // A plain missing value is written as a lone dot and a special one as a dot and its character.
    // The lower-case q is written as .Q, yet the bit comparison below still holds for it, so the
    // case of the letter does not make a different value.
    EXPECT_NE(read_file("miss.csv").find("m\n.\n.A\n.Z\n._\n.Q\n5\n"), std::string::npos) << read_file("miss.csv");
    ReadBack r = read_data_set("miss");
    ASSERT_EQ(r.rows, 6);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(bits(r.numbers[0][i]), bits(values[i])) << "row " << i;
}

TEST_F(RoundTrip, CharacterValuesWithCommasQuotesAndLineBreaks) {
    const std::vector<std::string> texts = {"plain",    "a,b",    "say \"hi\"", "two\nlines",
                                            "cr\r\nlf", "  lead", "",           "trail   "};
    // The second column gives every record another field, including the one whose text is empty.
    // Its eight numbers match the eight texts, since both columns describe the same rows.
    write_data_set("chars", {ColumnSpec{"t", false, 12, "", "", 0, 0, {}, texts},
                             ColumnSpec{"n", true, 8, "", "", 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {}}});
    ReadBack r = read_data_set("chars");
    ASSERT_EQ(r.rows, 8);
    EXPECT_FALSE(r.numeric[0]);
    EXPECT_EQ(r.lengths[0], 12);
    // The expected text goes through trimmed as well, because blanks at the end of a fixed-length
    // character value are padding and cannot be told from blanks that were written.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(r.texts[0][i], trimmed(texts[i])) << "row " << i;
}

TEST_F(RoundTrip, NamesLabelsFormatsAndTheDataSetLabel) {
    write_data_set("meta",
                   {ColumnSpec{"Sales", true, 8, "Monthly sales, in units", "BEST", 12, 0, {1.5}, {}},
                    ColumnSpec{"When", true, 8, "Month", "MONYY", 7, 0, {21550}, {}},
                    ColumnSpec{"Region", false, 20, "Sales region", "$CHAR", 20, 0, {}, {"North"}}},
                   "Sales by month");
    ReadBack r = read_data_set("META");  // member names are matched in any case
    ASSERT_EQ(r.names, (std::vector<std::string>{"Sales", "When", "Region"}));
    EXPECT_EQ(r.labels, (std::vector<std::string>{"Monthly sales, in units", "Month", "Sales region"}));
    // A format comes back as one string made of name, width and a dot: BEST with width 12 and 0
    // decimals reads as BEST12., and the $ of a character format stays in front.
    EXPECT_EQ(r.formats, (std::vector<std::string>{"BEST12.", "MONYY7.", "$CHAR20."}));
    EXPECT_EQ(r.data_set_label, "Sales by month");
    EXPECT_EQ(r.lengths[2], 20);
}

TEST_F(RoundTrip, DatesAndDatetimesAreWrittenInIsoForm) {
    // day 0 is 1960-01-01; 21550 is 2019-01-01
    std::vector<double> dates = {0, 21550, -1, qm_abi::missing_value(), 21549.5};
    // Datetimes count seconds from the same day 0, so a day number is multiplied by 86400. The
    // added 3723 is 3600 + 2 * 60 + 3, which gives 01:02:03 in the second row.
    std::vector<double> times = {0, 21550 * 86400.0 + 3723, 86400.0 * 21550 + 0.5, qm_abi::special_missing('B'), 1.25};
    write_data_set("dt", {ColumnSpec{"d", true, 8, "", "DATE", 9, 0, dates, {}},
                          ColumnSpec{"t", true, 8, "", "DATETIME", 19, 0, times, {}}});
    std::string csv = read_file("dt.csv");
    // Each search text spans both columns of one row and its line end, so it also checks that the
    // date and the datetime stay paired. Fractions of a second are written only where there are
    // some, as in 00:00:00.5.
    EXPECT_NE(csv.find("1960-01-01,1960-01-01T00:00:00\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("2019-01-01,2019-01-01T01:02:03\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1959-12-31,2019-01-01T00:00:00.5\n"), std::string::npos) << csv;
    // a date value that is not a whole day keeps its number
    EXPECT_NE(csv.find("21549.5,1960-01-01T00:00:01.25\n"), std::string::npos) << csv;
    ReadBack r = read_data_set("dt");
    // Both vectors have five entries, so one index serves both columns. This loop also covers the
    // fourth row, whose two missing values are not searched for in the file's text.
    for (size_t i = 0; i < dates.size(); ++i) {
        EXPECT_EQ(bits(r.numbers[0][i]), bits(dates[i])) << "date row " << i;
        EXPECT_EQ(bits(r.numbers[1][i]), bits(times[i])) << "datetime row " << i;
    }
    EXPECT_EQ(r.formats, (std::vector<std::string>{"DATE9.", "DATETIME19."}));
}

TEST_F(RoundTrip, NonFiniteNumbersBecomeMissingWithANote) {
    std::vector<double> values = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), 1.0};
    write_data_set("inf", {ColumnSpec{"x", true, 8, "", "", 0, 0, values, {}}});
    ReadBack r = read_data_set("inf");
    ASSERT_EQ(r.rows, 4);
    // Both infinities and the quiet NaN come back as the ordinary missing value, not as a special
    // one. The row count above shows that their rows are kept.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(r.numbers[0][static_cast<size_t>(i)]), bits(qm_abi::missing_value()));
    // The note gives one total for the data set: 3, as the finite 1.0 is not counted.
    EXPECT_NE(log().find("NOTE: 3 values of the data set WORK.INF that were neither numbers nor missing values"),
              std::string::npos)
        << log();
}

// Column names are compared without regard to case, so VALUE collides with Value. The refusal
// concerns that column alone: the definition can still be ended and the data set closed with the
// first column in it.
TEST_F(RoundTrip, DuplicateColumnIsRefusedWithANegativeStatus) {
    std::string err;
    ZTSDSHANDLE* h = host::create_output("", "dup", host::DataSetOptions{}, err);
    void* list = nullptr;
    ASSERT_EQ(host_ds_define_begin(static_cast<void*>(h), 4, 32, &list), 0);
    double a = 0, b = 0;
    ZTSVARDESC d;
    for (const char* name : {"Value", "VALUE"}) {
        // The descriptor is set up afresh on each pass, so nothing from the first column carries
        // over into the second.
        host_ds_variable_init(static_cast<void*>(&d));
        d.name = name;
        d.name_length = 5;
        d.type = VARTYPE_NUMERIC;
        d.length = 8;
        // The second letter tells the passes apart: 'a' in Value, which must be accepted, and 'A'
        // in VALUE, which must get a negative status.
        int st = host_ds_variable_add(list, static_cast<void*>(&d), 0, name[1] == 'a' ? &a : &b, 8, 0, 0);
        if (name[1] == 'a')
            EXPECT_EQ(st, 0);
        else
            EXPECT_LT(st, 0);
    }
    EXPECT_NE(log().find("The column VALUE cannot be added to the data set WORK.DUP"), std::string::npos) << log();
    ASSERT_EQ(host_ds_define_end(list), 0);
    host::close_data_set(h);
    EXPECT_EQ(read_data_set("dup").names, (std::vector<std::string>{"Value"}));
}

// The input is open before the output of the same name is created, and it is read to its end while
// the output is being written. Creating the output must therefore leave the rows of the old data
// set readable.
TEST_F(RoundTrip, SameDataSetAsInputAndOutput) {
    write_data_set("same", {ColumnSpec{"x", true, 8, "", "", 0, 0, {1, 2, 3}, {}}});
    std::string err;
    ZTSDSHANDLE* in = host::open_input("", "same", host::DataSetOptions{}, err);
    ASSERT_NE(in, nullptr) << err;
    ZTSDSHANDLE* out = host::create_output("", "same", host::DataSetOptions{}, err);
    void* list = nullptr;
    ASSERT_EQ(host_ds_define_begin(static_cast<void*>(out), 1, 0, &list), 0);
    double x = 0;
    void* dp = nullptr;
    ASSERT_EQ(host_get_variable_info(static_cast<void*>(in), 1, &dp), 0);
    ZTSVARDESC d = *static_cast<ZTSVARDESC*>(dp);
    // The output column takes its value from x, the variable the input record is bound to below,
    // so a row passes from input to output through this one double.
    ASSERT_EQ(host_ds_variable_add(list, static_cast<void*>(&d), 0, &x, 8, 0, 0), 0);
    ASSERT_EQ(host_ds_define_end(list), 0);
    void* rec = nullptr;
    host_ds_read_record_create(static_cast<void*>(in), 1, &rec);
    host_ds_read_bind(rec, 1, 0, &x, 8, 8, 0, 0);
    ZTSDSCTL ctl{};
    ctl.handle = in;
    ctl.record = static_cast<ZTSDSREC*>(rec);
    // The order within a pass matters: the fill puts the row's value into x, the multiplication
    // changes it there, and the transfer takes it into the output record before the write. Without
    // the fill, x would still hold the previous result, and the second row would become 100
    // instead of 20.
    while (zds_advance(&ctl)) {
        zds_fill(ctl.record);
        x *= 10;
        zds_transfer(static_cast<ZTSDSREC*>(list));
        // The write takes the address of a handle pointer. It is given a copy, so out still names
        // the data set for the next pass and for the close.
        ZTSDSHANDLE* field = out;
        zds_write(&field, nullptr);
    }
    // The output is closed first, so the new data set takes its name while the input of that name
    // is still open.
    host::close_data_set(out);
    host::close_data_set(in);
    EXPECT_EQ(read_data_set("same").numbers[0], (std::vector<double>{10, 20, 30}));
}

}  // namespace
}  // namespace dstest
