// BY groups of an input: the indicators of host_ds_next_by_group, that every row
// is read exactly once, the order of missing and character values, the error for
// input out of BY order, and BY values latched in outputs.
#include "ds_support.h"
#include "host/dataset/table.h"
#include "host/threads/workers.h"

namespace dstest {
namespace {

// One input with the results expected from it. The indicators, the rows of each group and the
// error flag are compared separately, so a case fails on a wrong boundary even when every row is
// read.
struct ByCase {
    const char* what;
    const char* csv;
    // A second member of true makes that variable descending; names match without regard to case,
    // as "B" finds column b.
    std::vector<host::ByVariable> by;
    // When true, any change of value starts a group and no order is required, so 3, 3, 1, 3 gives
    // three groups.
    bool notsorted;
    // An indicator is the position, from 1, of the first BY variable that changed. With BY a b,
    // going from (1,1) to (1,2) gives 2 and from (1,2) to (2,1) gives 1; the first group gives 1.
    std::vector<int> indicators;              // in order, the final 0 included
    // One entry for each nonzero indicator, so this list is one shorter than the indicators.
    std::vector<std::vector<double>> groups;  // values of column v per group
    bool error;
};

// A reader of the input's column v into *v.
ZTSDSCTL read_v(ZTSDSHANDLE* h, double* v) {
    void* rec = nullptr;
    host_ds_read_record_create(static_cast<void*>(h), 1, &rec);
    // The column is looked up by name because its position differs between inputs: third after a
    // and b, second after a alone.
    int v_number = 0;
    EXPECT_EQ(host_ds_find_variable(static_cast<void*>(h), "v", 1, &v_number, 0), 0);
    // The record keeps the address of v, which must therefore outlive the reading; each zds_fill
    // stores the current row's value there.
    host_ds_read_bind(rec, v_number, 0, v, 8, 8, 0, 0);
    host_ds_read_record_end(rec);
    // The handle serves zds_advance and the record serves zds_fill, so both must be set before the
    // loop.
    ZTSDSCTL ctl{};
    ctl.handle = h;
    ctl.record = static_cast<ZTSDSREC*>(rec);
    return ctl;
}

class ByGroups : public DataSetTest, public ::testing::WithParamInterface<ByCase> {};

TEST_P(ByGroups, IndicatorsAndRows) {
    const ByCase& c = GetParam();
    write_file("in.csv", c.csv);
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "in", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    // The BY variables are attached before the first group is asked for, since the boundaries
    // depend on them.
    ASSERT_TRUE(host::attach_by(h, c.by, c.notsorted, err)) << err;
    double v = 0;
    ZTSDSCTL ctl = read_v(h, &v);
    std::vector<int> indicators;
    std::vector<std::vector<double>> groups;
    // The bound stops a reader that never returns 0 from looping forever; the comparison of
    // indicators then fails.
    for (int guard = 0; guard < 100; ++guard) {
        int g = host_ds_next_by_group(static_cast<void*>(h));
        indicators.push_back(g);
        if (g == 0) break;
        // Added before any row is read, so a group without rows would show as an empty entry.
        groups.emplace_back();
        // Advancing only moves to the next row. Without the fill, v would still hold the value of
        // the row before.
        while (zds_advance(&ctl)) {
            zds_fill(ctl.record);
            groups.back().push_back(v);
        }
        // after the boundary the advance keeps reporting no row
        EXPECT_EQ(zds_advance(&ctl), 0);
    }
    EXPECT_EQ(indicators, c.indicators);
    EXPECT_EQ(groups, c.groups);
    // The log and the step's flag are both compared with the case, so an ordered input must also
    // leave no error behind.
    bool error_logged = log().find("is not in BY order") != std::string::npos;
    EXPECT_EQ(error_logged, c.error) << log();
    EXPECT_EQ(host_.host().step().error_detected, c.error);
    host::close_data_set(h);
}

using BV = host::ByVariable;

// A fault ends the reading at the row that breaks the order. In "out of order" the values 1, 2, 2,
// 1, 1 give groups {1} and {2, 3}, then 0, and rows 4 and 5 are not delivered. In "descending
// broken" b rises from 1 to 3 within a = 2, so only the first row is. Without BY variables the
// whole input is one group.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByGroups,
    ::testing::Values(
        ByCase{"ascending",
               "a,b,v\n1,1,1\n1,1,2\n1,2,3\n2,1,4\n2,1,5\n",
               {BV{"a"}, BV{"b"}},
               false,
               {1, 2, 1, 0},
               {{1, 2}, {3}, {4, 5}},
               false},
        ByCase{"descending broken",
               "a,b,v\n2,1,1\n2,3,2\n1,5,3\n1,4,4\n",
               {BV{"a", true}, BV{"B", true}},
               false,
               {1, 0},
               {{1}},
               true},
        ByCase{"descending in order",
               "a,b,v\n2,3,1\n2,1,2\n1,5,3\n1,4,4\n",
               {BV{"a", true}, BV{"b", true}},
               false,
               {1, 2, 1, 2, 0},
               {{1}, {2}, {3}, {4}},
               false},
        ByCase{"mixed directions",
               "a,b,v\n1,9,1\n1,2,2\n3,5,3\n",
               {BV{"a"}, BV{"b", true}},
               false,
               {1, 2, 1, 0},
               {{1}, {2}, {3}},
               false},
        ByCase{"notsorted", "a,v\n3,1\n3,2\n1,3\n3,4\n", {BV{"a"}}, true, {1, 1, 1, 0}, {{1, 2}, {3}, {4}}, false},
        ByCase{"out of order", "a,v\n1,1\n2,2\n2,3\n1,4\n1,5\n", {BV{"a"}}, false, {1, 1, 0}, {{1}, {2, 3}}, true},
        ByCase{"single row", "a,v\n7,1\n", {BV{"a"}}, false, {1, 0}, {{1}}, false},
        ByCase{"no BY", "a,v\n1,1\n2,2\n1,3\n", {}, false, {1, 0}, {{1, 2, 3}}, false},
        ByCase{"no rows", "a,v\n", {BV{"a"}}, false, {0}, {}, false},
        ByCase{"missing values sort first",
               "a,v\n._,1\n.,2\n.A,3\n.Z,4\n-5,5\n0,6\n",
               {BV{"a"}},
               false,
               {1, 1, 1, 1, 1, 1, 0},
               {{1}, {2}, {3}, {4}, {5}, {6}},
               false},
        ByCase{"character values blank-padded",
               "s,v\nA,1\nA ,2\nAB,3\nB,4\n",
               {BV{"s"}},
               false,
               {1, 1, 1, 0},
               {{1, 2}, {3}, {4}},
               false},
        ByCase{"character values padded, quoted and padded again",
               "s,v\nA,1\nA  ,2\nA,3\n\"A\",4\nA ,5\nB,6\n\"B \",7\nB,8\n",
               {BV{"s"}},
               false,
               {1, 1, 0},
               {{1, 2, 3, 4, 5}, {6, 7, 8}},
               false},
        ByCase{"character out of order", "s,v\nb,1\na,2\n", {BV{"s"}}, false, {1, 0}, {{1}}, true}),
    [](const ::testing::TestParamInfo<ByCase>& param_info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "no BY"
        // becomes "no_BY". Two cases whose names become equal would clash.
        std::string n = param_info.param.what;
        // The cast matters because std::isalnum is undefined for a negative char.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

using ByMore = DataSetTest;

TEST_F(ByMore, OutOfOrderMessageNamesDataSetObservationAndVariable) {
    // The column is spelled "Region" and the BY variable "region"; the message must use the
    // spelling of the data set.
    write_file("o.csv", "Region,v\n1,1\n2,2\n1,3\n");
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "o", host::DataSetOptions{}, err);
    ASSERT_TRUE(host::attach_by(h, {BV{"region"}}, false, err));
    // No record is set, as this test advances but never fills.
    ZTSDSCTL ctl{};
    ctl.handle = h;
    // the reader skips groups without reading them: the error still comes, once
    EXPECT_EQ(host_ds_next_by_group(static_cast<void*>(h)), 1);
    // The first group's row was not read, so the call has to pass over it to reach the second
    // group.
    EXPECT_EQ(host_ds_next_by_group(static_cast<void*>(h)), 1);
    // The third row goes back from 2 to 1, which is the fault at observation 3.
    EXPECT_EQ(host_ds_next_by_group(static_cast<void*>(h)), 0);
    EXPECT_EQ(zds_advance(&ctl), 0);
    // Once the fault is found the answer stays 0, and asking again must not log it a second time.
    EXPECT_EQ(host_ds_next_by_group(static_cast<void*>(h)), 0);
    std::string l = log();
    EXPECT_NE(l.find("ERROR: The data set WORK.O is not in BY order at observation 3: the BY variable Region"),
              std::string::npos)
        << l;
    // The first and last match are at the same place, so the message occurs exactly once.
    EXPECT_EQ(l.find("not in BY order"), l.rfind("not in BY order"));
    host::close_data_set(h);
}

// A null input acts as one without groups, so a loop over its groups does not run.
TEST_F(ByMore, NullHandleGivesZero) { EXPECT_EQ(host_ds_next_by_group(nullptr), 0); }

TEST_F(ByMore, OutputBYColumnsCarryTheGroupValues) {
    write_file("src.csv", "g,s,v\n1,x,10\n1,x,11\n2,y,20\n");
    std::string err;
    ZTSDSHANDLE* in = host::open_input("", "src", host::DataSetOptions{}, err);
    ASSERT_TRUE(host::attach_by(in, {BV{"g"}, BV{"s"}}, false, err));
    ZTSDSHANDLE* out = host::create_output("", "res", host::DataSetOptions{}, err);
    void* list = nullptr;
    ASSERT_EQ(host_ds_define_begin(static_cast<void*>(out), 3, 32, &list), 0);
    int by[2] = {1, 2};
    // Copied before total is added, which puts g and s ahead of it in the output.
    ASSERT_EQ(host_ds_copy_by_variables(list, static_cast<void*>(in), by, 2, 0), 0);
    double total = 0;
    ZTSVARDESC d;
    host_ds_variable_init(static_cast<void*>(&d));
    d.name = "total";
    d.name_length = 5;
    d.type = VARTYPE_NUMERIC;
    d.length = 8;
    // The column is bound to the address of total, so the value written is the one it holds at the
    // transfer.
    ASSERT_EQ(host_ds_variable_add(list, static_cast<void*>(&d), 0, &total, 8, 0, 0), 0);
    ASSERT_EQ(host_ds_define_end(list), 0);
    void* rec = nullptr;
    host_ds_read_record_create(static_cast<void*>(in), 1, &rec);
    double v = 0;
    // Column 3 is v, given by number as this input is fixed.
    host_ds_read_bind(rec, 3, 0, &v, 8, 8, 0, 0);
    ZTSDSCTL ctl{};
    ctl.handle = in;
    ctl.record = static_cast<ZTSDSREC*>(rec);
    while (host_ds_next_by_group(static_cast<void*>(in)) != 0) {
        // Filling sets only v, so the sum must be cleared for each group; otherwise the second
        // would give 41 instead of 20.
        total = 0;
        while (zds_advance(&ctl)) {
            zds_fill(ctl.record);
            total += v;
        }
        // written after the row that ended the group was met
        zds_transfer(static_cast<ZTSDSREC*>(list));
        // By now the input has met the row 2,y that ended the first group, yet the output must say
        // 1,x,21. Passing a copy of the pointer leaves out itself for the close below.
        ZTSDSHANDLE* field = out;
        zds_write(&field, nullptr);
    }
    // The output is closed before its file is read back.
    host::close_data_set(out);
    host::close_data_set(in);
    EXPECT_EQ(read_file("res.csv"), "g,s,total\n1,x,21\n2,y,20\n");
}

// Groups that end on either side of a block of rows, run over several blocks and
// change in the second BY variable only, for a reader with and without blocks
// decoded ahead; and an order fault on the first row of a block.
TEST_F(ByMore, GroupBoundariesAcrossBlocksOfRows) {
    struct Group {
        int a;
        const char* s;
        int64_t rows;
    };
    // Taking the table's own block size keeps the group ends on block edges if that size changes.
    // It must stay below 5000, or the fourth group would not reach the fourth block.
    const int64_t block = host::ds::Table::kBlockRows;
    // the third group fills the second block of rows and the fourth, which
    // changes only s, begins the third; its rows in the fourth block end in a blank
    const std::vector<Group> groups = {{1, "x", block - 1}, {1, "y", 1}, {2, "y", block}, {2, "yz", 5000}, {3, "a", 1}};
    std::string csv = "a,s,v\n";
    int64_t row = 0;
    // Column v is the row number from 0, so the first v of a group tells where it began. The added
    // blank must not start a group, since "yz " equals "yz".
    for (const Group& g : groups)
        for (int64_t r = 0; r < g.rows; ++r, ++row)
            csv += std::to_string(g.a) + ",\"" + g.s + (row >= 3 * block && g.a == 2 ? " " : "") + "\"," +
                   std::to_string(row) + "\n";
    write_file("blocks.csv", csv);
    // A full block of rows with a = 2 is followed by one row with a = 1, which is the first row of
    // the second block.
    write_file("fault.csv", [&] {
        std::string f = "a,v\n";
        for (int64_t r = 0; r <= block; ++r) f += (r < block ? "2," : "1,") + std::to_string(r) + "\n";
        return f;
    }());
    for (int threads : {1, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(threads));
        host::threads::set_thread_count(threads);
        std::string err;
        ZTSDSHANDLE* h = host::open_input("", "blocks", host::DataSetOptions{}, err);
        ASSERT_NE(h, nullptr) << err;
        ASSERT_TRUE(host::attach_by(h, {BV{"a"}, BV{"s"}}, false, err)) << err;
        double v = 0;
        ZTSDSCTL ctl = read_v(h, &v);
        std::vector<int> indicators;
        std::vector<std::pair<double, int64_t>> seen;  // first v and rows of each group
        // The final 0 ends the loop before it is recorded, so the expected list has none. The
        // limit of 10 stops a reader that never ends.
        for (int g; (g = host_ds_next_by_group(static_cast<void*>(h))) != 0 && indicators.size() < 10;) {
            indicators.push_back(g);
            // No row has v = -1, so a group that delivered nothing stands out.
            seen.emplace_back(-1, 0);
            while (zds_advance(&ctl)) {
                zds_fill(ctl.record);
                // The count is tested before it is raised, so only a group's first row sets first.
                if (seen.back().second++ == 0) seen.back().first = v;
            }
        }
        EXPECT_EQ(indicators, (std::vector<int>{1, 2, 1, 2, 1}));
        std::vector<std::pair<double, int64_t>> want;
        int64_t start = 0;
        for (const Group& g : groups) {
            // Each group starts where the rows of those before it end: 0, block - 1, block, 2 *
            // block and so on.
            want.emplace_back(static_cast<double>(start), g.rows);
            start += g.rows;
        }
        EXPECT_EQ(seen, want);
        EXPECT_FALSE(host_.host().step().error_detected) << log();
        host::close_data_set(h);

        h = host::open_input("", "fault", host::DataSetOptions{}, err);
        ASSERT_NE(h, nullptr) << err;
        ASSERT_TRUE(host::attach_by(h, {BV{"a"}}, false, err)) << err;
        EXPECT_EQ(host_ds_next_by_group(static_cast<void*>(h)), 1);
        // No row was read by the test, so this call passes over the whole first block and meets
        // the fault on the next one.
        EXPECT_EQ(host_ds_next_by_group(static_cast<void*>(h)), 0);
        // Observations count from 1, so the row at index block is observation block + 1.
        EXPECT_NE(log().find("is not in BY order at observation " + std::to_string(block + 1)), std::string::npos)
            << log();
        host::close_data_set(h);
        // The second pass needs an empty log and a cleared flag: the old flag would fail its check
        // for no error, and the old message would satisfy its search.
        host_.clear_log();
        host_.host().step().error_detected = false;
    }
    // The thread count outlives the test, so the 8 of the last pass must not be left to later
    // ones.
    host::threads::set_thread_count(0);
}

}  // namespace
}  // namespace dstest
