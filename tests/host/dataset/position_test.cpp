// Observation numbers, positioning to the last and to a numbered row, the
// FIRSTOBS=/OBS= window, attributes and the data set options of inputs.
#include "ds_support.h"

namespace dstest {
namespace {

using Position = DataSetTest;

// Reads one numeric variable row by row into v. The record is bound to the address of v, so a
// copied Reader would still fill the first one's v. The handle is borrowed: the test that opened
// it closes it.
struct Reader {
    ZTSDSHANDLE* h = nullptr;
    void* rec = nullptr;
    double v = 0;
    ZTSDSCTL ctl{};

    Reader(ZTSDSHANDLE* handle, int variable) : h(handle) {
        host_ds_read_record_create(static_cast<void*>(h), 1, &rec);
        // Variables are numbered from 1: the tests pass 1 for the first column. The binding has to
        // fall between the record's create and end calls.
        host_ds_read_bind(rec, variable, 0, &v, 8, 8, 0, 0);
        host_ds_read_record_end(rec);
        ctl.handle = h;
        ctl.record = static_cast<ZTSDSREC*>(rec);
    }
    bool next() {
        // Advancing moves to the row and filling copies its value, so at the end of the data the
        // fill is skipped and v keeps the last row's value.
        if (!zds_advance(&ctl)) return false;
        zds_fill(ctl.record);
        return true;
    }
    // Asks the host service through a query block rather than reading ctl.obs_number, so that a
    // test can hold the two against each other.
    int64_t obs_number() {
        ZTSDSQUERY q{};
        q.handle = h;
        q.item = ZDS_QUERY_OBS_NUMBER;
        EXPECT_EQ(host_ds_observation_number(static_cast<void*>(&q)), 0);
        return q.value;
    }
};

TEST_F(Position, ObservationNumbersAndPositioning) {
    write_file("p.csv", "v\n10\n20\n30\n40\n");
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "p", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    Reader r(h, 1);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.v, 10);
    EXPECT_EQ(r.obs_number(), 1);
    EXPECT_EQ(r.ctl.obs_number, 1);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.obs_number(), 2);
    EXPECT_EQ(h->obs_count, 2);  // raised by the reader on every advance
    // the last row
    r.ctl.opcode = ZDS_OP_POSITION_LAST;
    // Positioning reads no row: the control block already says 4, but v changes with the next
    // advance, which delivers row 4 itself.
    ASSERT_EQ(host_ds_position(static_cast<void*>(&r.ctl)), 0);
    EXPECT_EQ(r.ctl.obs_number, 4);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.v, 40);
    EXPECT_FALSE(r.next());
    // a numbered row, then on from there
    r.ctl.opcode = ZDS_OP_POSITION_ROW;
    r.ctl.row = 2;
    // The reader had run off the end just before, so this also shows that positioning takes it
    // back into the rows.
    ASSERT_EQ(host_ds_position(static_cast<void*>(&r.ctl)), 0);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.v, 20);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.v, 30);
    // a row beyond the end: nothing follows
    r.ctl.opcode = ZDS_OP_POSITION_ROW;
    r.ctl.row = 9;
    EXPECT_EQ(host_ds_position(static_cast<void*>(&r.ctl)), ZDS_END);
    EXPECT_FALSE(r.next());
    // op 5: before the row whose number the state holds, after op 3 the last row
    r.ctl.opcode = ZDS_OP_POSITION_LAST;
    ASSERT_EQ(host_ds_position(static_cast<void*>(&r.ctl)), 0);
    r.ctl.opcode = ZDS_OP_POSITION_HELD;
    // The control block still holds 4 from the positioning above, so the next row read is the
    // fourth, 40.
    ASSERT_EQ(host_ds_position(static_cast<void*>(&r.ctl)), 0);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.v, 40);
    r.ctl.opcode = ZDS_OP_POSITION_HELD;
    // Overwriting the held number moves the target: with 2 here the next row is 20, though row 4
    // was the last one read.
    r.ctl.obs_number = 2;
    ASSERT_EQ(host_ds_position(static_cast<void*>(&r.ctl)), 0);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.v, 20);
    // any other code is refused
    for (int32_t code : {0, 1, 2, 6, 11}) {
        r.ctl.opcode = code;
        EXPECT_LT(host_ds_position(static_cast<void*>(&r.ctl)), 0) << code;
    }
    host::close_data_set(h);
}

TEST_F(Position, HostAdvanceServiceWhenTheHandleAsksForIt) {
    write_file("p.csv", "v\n1\n2\n");
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "p", host::DataSetOptions{}, err);
    // The flag goes on the handle before the first advance, so both rows and the end are met with
    // it set.
    h->flags |= ZDS_HANDLE_USE_HOST_ADVANCE;
    Reader r(h, 1);
    ASSERT_TRUE(r.next());
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.v, 2);
    EXPECT_FALSE(r.next());
    // The end is left in the handle's status as well as in the advance's result.
    EXPECT_EQ(h->status, ZDS_END);
    host::close_data_set(h);
}

TEST_F(Position, FirstobsObsKeepDropRename) {
    write_file("w.csv", "a,b,c\n1,10,100\n2,20,200\n3,30,300\n4,40,400\n");
    host::DataSetOptions o;
    o.firstobs = 2;
    // OBS= is the number of the last row, not a count: 2 and 3 give rows 2 and 3, where a count of
    // three would have run on to row 4.
    o.obs = 3;
    o.firstobs_given = o.obs_given = true;
    // The column is b in the file, so names in the options match whatever their case.
    o.drop = {"B"};
    o.rename = {{"c", "z"}};
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "w", o, err);
    ASSERT_NE(h, nullptr) << err;
    ReadBack rb = read_data_set(h);
    EXPECT_EQ(rb.names, (std::vector<std::string>{"a", "z"}));
    EXPECT_EQ(rb.numbers[0], (std::vector<double>{2, 3}));
    EXPECT_EQ(rb.numbers[1], (std::vector<double>{200, 300}));
    int64_t count = 0, firstobs = 0, obs = 0;
    // The count is that of the window, 3 - 2 + 1 = 2, not the file's four rows. The result goes
    // through an untyped pointer, so the variable's type must suit the attribute asked for.
    host_ds_attribute(static_cast<void*>(h), 3, &count);
    host_ds_attribute(static_cast<void*>(h), 42, &firstobs);
    host_ds_attribute(static_cast<void*>(h), 41, &obs);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(firstobs, 2);
    EXPECT_EQ(obs, 3);
    host::close_data_set(h);
    // Fresh options leave the unknown KEEP= name as the one thing that can make the open fail.
    o = host::DataSetOptions{};
    o.keep = {"nosuch"};
    EXPECT_EQ(host::open_input("", "w", o, err), nullptr);
    EXPECT_NE(err.find("KEEP="), std::string::npos) << err;
}

TEST_F(Position, NamesAndFlagsAsAttributes) {
    write_data_set("attr", {ColumnSpec{"x", true, 8, "", "", 0, 0, {1}, {}}}, "A label");
    std::string err;
    ZTSDSHANDLE* h = host::open_input("work", "Attr", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    char libref[8];
    ASSERT_EQ(host_ds_attribute(static_cast<void*>(h), 11, libref), 0);
    // The libref fills its 8 bytes with trailing blanks and has no terminator, hence the explicit
    // length.
    EXPECT_EQ(std::string(libref, 8), "WORK    ");
    char member[34];
    ASSERT_EQ(host_ds_attribute(static_cast<void*>(h), 12, member), 0);
    int16_t n;
    // The longer names come as a 2-byte length followed by the characters, so 34 bytes hold a name
    // of up to 32. The length is copied out because a char array need not be aligned for an
    // int16_t.
    std::memcpy(&n, member, 2);
    EXPECT_EQ(std::string(member + 2, static_cast<size_t>(n)), "ATTR");
    char display[258];
    ASSERT_EQ(host_ds_attribute(static_cast<void*>(h), 81, display), 0);
    std::memcpy(&n, display, 2);
    EXPECT_EQ(std::string(display + 2, static_cast<size_t>(n)), "WORK.ATTR");
    char label[258];
    ASSERT_EQ(host_ds_attribute(static_cast<void*>(h), 14, label), 0);
    std::memcpy(&n, label, 2);
    EXPECT_EQ(std::string(label + 2, static_cast<size_t>(n)), "A label");
    int32_t readable = 0, obsnum = 0;
    ASSERT_EQ(host_ds_attribute(static_cast<void*>(h), 23, &readable), 0);
    ASSERT_EQ(host_ds_attribute(static_cast<void*>(h), 17, &obsnum), 0);
    EXPECT_EQ(readable, 1);
    EXPECT_EQ(obsnum, 1);
    int32_t sink = 0;
    EXPECT_LT(host_ds_attribute(static_cast<void*>(h), 999, &sink), 0);
    host::close_data_set(h);
}

}  // namespace
}  // namespace dstest
