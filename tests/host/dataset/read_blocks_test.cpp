// Rows read in blocks (zds_read_rows): the rows, values, observation numbers, BY
// groups, statuses and messages of the same input read one row at a time, for any
// block size; a block never passes the end of its BY group, and an input the
// service cannot read in blocks is refused before anything is read.
#include <functional>
#include <tuple>

#include "ds_support.h"
#include "host/dataset/dataset.h"
#include "host/dataset/table.h"
#include "host/threads/workers.h"

namespace dstest {
namespace {

// The buffers of one read record: x and y are read in blocks, s (character) only
// through the record.
struct Bound {
    double x = 0, y = 0;
    char s[8] = {};
    ZTSDSCTL ctl{};
};

void bind(ZTSDSHANDLE* h, Bound& b) {
    void* rec = nullptr;
    ASSERT_EQ(host_ds_read_record_create(static_cast<void*>(h), 3, &rec), 0);
    for (auto [name, buffer, length] :
         {std::tuple<const char*, void*, int>{"x", &b.x, 8}, std::tuple<const char*, void*, int>{"s", b.s, 8},
          std::tuple<const char*, void*, int>{"y", &b.y, 8}}) {
        int number = 0;
        ASSERT_EQ(host_ds_find_variable(static_cast<void*>(h), name, 1, &number, 0), 0) << name;
        ASSERT_EQ(host_ds_read_bind(rec, number, 0, buffer, length, 8, 0, 0), 0);
    }
    host_ds_read_record_end(rec);
    b.ctl.handle = h;
    b.ctl.record = static_cast<ZTSDSREC*>(rec);
}

struct Row {
    int64_t obs;
    uint64_t x, y;  // bits: missing values compared exactly
    bool operator==(const Row&) const = default;
};

// What a reader sees of the input: the rows of each group, the buffers after each
// group's last row, the statuses and the handle's counts.
struct Seen {
    std::vector<int> indicators;
    std::vector<std::vector<Row>> groups;
    std::vector<std::string> last_s;  // s after the group's last row
    std::vector<int32_t> end_status;  // the handle's status when the group ended
    std::vector<int32_t> blocks;      // the size of every block read
    int64_t obs_count = 0;
    bool operator==(const Seen& o) const {
        return indicators == o.indicators && groups == o.groups && last_s == o.last_s && end_status == o.end_status &&
               obs_count == o.obs_count;
    }
};

// Reads every group, one row at a time (block 0) or in blocks of at most `block` rows;
// at_end (when given) runs after each group's last row.
Seen read_all(ZTSDSHANDLE* h, Bound& b, int32_t block, const std::function<void(host::ds::DataSet&)>& at_end = {}) {
    Seen seen;
    std::vector<double> values(2 * static_cast<size_t>(block > 0 ? block : 1));
    const ZTSROWSINK sinks[] = {{&b.x, values.data(), 2}, {&b.y, values.data() + 1, 2}};
    for (int guard = 0; guard < 100; ++guard) {
        const int g = host_ds_next_by_group(static_cast<void*>(h));
        seen.indicators.push_back(g);
        if (g == 0) break;
        seen.groups.emplace_back();
        std::vector<Row>& rows = seen.groups.back();
        for (;;) {
            if (block == 0) {
                if (!zds_advance(&b.ctl)) break;
                EXPECT_EQ(zds_fill(b.ctl.record), 0);
                rows.push_back({b.ctl.obs_number, bits(b.x), bits(b.y)});
                continue;
            }
            const int32_t got = zds_read_rows(&b.ctl, block, 2, sinks);
            EXPECT_GE(got, 0);
            EXPECT_LE(got, block);
            if (got <= 0) break;
            seen.blocks.push_back(got);
            EXPECT_EQ(b.ctl.row_current, 1);
            for (int32_t i = 0; i < got; ++i)
                rows.push_back({b.ctl.obs_number - (got - 1 - i), bits(values[2 * static_cast<size_t>(i)]),
                                bits(values[2 * static_cast<size_t>(i) + 1])});
            EXPECT_EQ(bits(b.x), rows.back().x) << "the buffers hold the last row";
            EXPECT_EQ(bits(b.y), rows.back().y);
        }
        EXPECT_EQ(b.ctl.row_current, 0);
        if (at_end) at_end(*host::ds::data_set_of(h));
        seen.last_s.push_back(trimmed(std::string(b.s, 8)));
        seen.end_status.push_back(h->status);
    }
    seen.obs_count = h->obs_count;
    return seen;
}

struct Input {
    const char* what;
    std::string csv;
    bool by_order_error;
};

// x with missing values among the numbers; a middle group longer than a block of
// the table's rows, so that it spans two of them.
std::string long_groups() {
    std::string csv = "g,s,x,y\n";
    auto line = [&csv](int g, int r) {
        csv += std::to_string(g) + ",s" + std::to_string(r % 1000) + "," +
               (r % 13 == 0 ? std::string(".") : std::to_string(r) + ".25") + "," + std::to_string(-r) + "\n";
    };
    int r = 0;
    for (int k = 0; k < 3; ++k) line(1, r++);
    for (int64_t k = 0; k < host::ds::Table::kBlockRows + 903; ++k) line(2, r++);
    line(3, r++);
    return csv;
}

class ReadBlocks : public DataSetTest {
protected:
    Seen read(const Input& in, int32_t block) {
        write_file("in.csv", in.csv);
        std::string err;
        ZTSDSHANDLE* h = host::open_input("", "in", host::DataSetOptions{}, err);
        EXPECT_NE(h, nullptr) << err;
        if (h == nullptr) return {};
        EXPECT_TRUE(host::attach_by(h, {host::ByVariable{"g"}}, false, err)) << err;
        Bound b;
        bind(h, b);
        Seen seen = read_all(h, b, block);
        host::close_data_set(h);
        return seen;
    }
};

TEST_F(ReadBlocks, RowsReadInBlocksAreTheRowsReadOneByOne) {
    const Input inputs[] = {
        {"groups spanning blocks", long_groups(), false},
        {"out of BY order", "g,s,x,y\n1,a,1,2\n1,b,.,3\n2,c,4,.\n2,d,5,6\n2,e,7,8\n1,f,9,10\n", true},
        {"one row", "g,s,x,y\n5,a,1.5,-2\n", false},
        {"no rows", "g,s,x,y\n", false},
    };
    for (const Input& in : inputs) {
        host_.clear_log();
        const Seen one = read(in, 0);
        const std::string one_log = log();
        EXPECT_EQ(one_log.find("is not in BY order") != std::string::npos, in.by_order_error) << in.what;
        for (int32_t block : {1, 2, 700, 5000}) {
            SCOPED_TRACE(std::string(in.what) + ", blocks of " + std::to_string(block));
            host_.clear_log();
            const Seen blocks = read(in, block);
            EXPECT_TRUE(one == blocks);
            EXPECT_EQ(one_log, log());
            // full blocks until the last of each group: a block ends only at the group's end
            size_t at = 0;
            for (const std::vector<Row>& rows : blocks.groups)
                for (size_t left = rows.size(); left > 0 && at < blocks.blocks.size(); ++at) {
                    EXPECT_EQ(static_cast<size_t>(blocks.blocks[at]), std::min<size_t>(left, block));
                    left -= static_cast<size_t>(blocks.blocks[at]);
                }
            EXPECT_EQ(at, blocks.blocks.size());
        }
    }
}

// The search for a group's end goes no further than the reader: a group of many
// blocks is not decoded once for the search and again for the reading; a look back
// to a group's first row does not throw away the blocks decoded ahead.
TEST_F(ReadBlocks, EachBlockIsDecodedOnce) {
    std::string csv = "g,s,x,y\n";
    const int64_t k = host::ds::Table::kBlockRows;
    int64_t rows = 0;
    for (auto [g, n] : {std::pair<int, int64_t>{1, 3}, {2, 5 * k + 903}, {3, 1}, {4, k - 4}, {5, 2 * k}, {6, 7}})
        for (int64_t r = 0; r < n; ++r, ++rows)
            csv += std::to_string(g) + ",s," + std::to_string(r) + "," + std::to_string(rows) + "\n";
    write_file("in.csv", csv);
    const int64_t blocks = (rows + k - 1) / k;
    for (int threads : {1, 3})
        for (int32_t block : {0, 1365, 5000}) {
            SCOPED_TRACE("THREADS=" + std::to_string(threads) + ", blocks of " + std::to_string(block));
            host::threads::set_thread_count(threads);
            std::string err;
            ZTSDSHANDLE* h = host::open_input("", "in", host::DataSetOptions{}, err);
            ASSERT_NE(h, nullptr) << err;
            ASSERT_TRUE(host::attach_by(h, {host::ByVariable{"g"}}, false, err)) << err;
            Bound b;
            bind(h, b);
            const Seen seen = read_all(h, b, block, [](host::ds::DataSet& ds) {
                // as an output row's BY values are read: the group's first row
                ds.num_value(0, ds.group_start);
            });
            EXPECT_EQ(seen.groups.size(), 6u);
            EXPECT_EQ(h->obs_count, rows);
            // and once more the first block of the long group, read again after the blocks
            // kept: the blocks decoded ahead stay for the reader
            EXPECT_EQ(host::ds::data_set_of(h)->table->blocks_decoded(), blocks + 1);
            host::close_data_set(h);
        }
    host::threads::set_thread_count(0);
}

TEST_F(ReadBlocks, AnInputThatCannotBeReadInBlocksIsRefusedUntouched) {
    write_file("in.csv", "g,s,x,y\n1,a,1,2\n1,b,3,4\n");
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", "in", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    Bound b;
    bind(h, b);
    double values[8] = {};
    double unbound = 0;
    struct Refusal {
        const char* what;
        ZTSROWSINK sink;
        int32_t rows;
    };
    const Refusal refusals[] = {
        {"a sink not bound", {&unbound, values, 1}, 4},
        {"a sink bound to a character variable", {b.s, values, 1}, 4},
        {"a sink without values", {&b.x, nullptr, 1}, 4},
        {"no rows asked for", {&b.x, values, 1}, 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(zds_read_rows(&b.ctl, r.rows, 1, &r.sink), -1);
        EXPECT_EQ(h->obs_count, 0);
    }
    h->flags |= ZDS_HANDLE_ERROR_PENDING;
    const ZTSROWSINK x{&b.x, values, 1};
    EXPECT_EQ(zds_read_rows(&b.ctl, 4, 1, &x), -1) << "an error pending";
    h->flags &= ~ZDS_HANDLE_ERROR_PENDING;
    // nothing was read: the first row is still the next
    ASSERT_EQ(zds_advance(&b.ctl), 1);
    EXPECT_EQ(b.ctl.obs_number, 1);
    EXPECT_EQ(zds_read_rows(&b.ctl, 4, 1, &x), 1);
    EXPECT_EQ(values[0], 3.0);
    EXPECT_EQ(b.ctl.obs_number, 2);
    // at the end: no row, the end status, as often as asked
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(zds_read_rows(&b.ctl, 4, 1, &x), 0);
        EXPECT_EQ(h->status, ZDS_END);
        EXPECT_EQ(b.ctl.row_current, 0);
    }
    EXPECT_EQ(h->obs_count, 2);
    host::close_data_set(h);
}

}  // namespace
}  // namespace dstest
