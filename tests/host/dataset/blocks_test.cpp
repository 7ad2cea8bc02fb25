// Rows handed over in blocks (zds_write_rows): the bytes and the notes of the same
// rows written one by one, whatever the layout of the bound buffers, the columns
// written and the thread count; the source buffers end with the last row's values.
#include <cmath>
#include <limits>

#include "ds_support.h"
#include "host/dataset/write_behind.h"
#include "host/threads/workers.h"

namespace dstest {
namespace {

// The bound buffers of one output: a character column and three numeric ones; the
// character column's buffer may lie over the first numeric buffer.
struct Buffers {
    double values[3] = {0, 0, 0};  // x, y, z
    char text[16] = {};
};

struct Layout {
    const char* what;
    bool text_over_x;  // the character column's buffer is the bytes of x
    bool drop_y;       // DROP=y: a source buffer that no written column reads
};

// Defines columns t, x, y, z bound to b and returns the output record.
void* define(ZTSDSHANDLE* h, Buffers& b, bool text_over_x) {
    void* list = nullptr;
    EXPECT_EQ(host_ds_define_begin(static_cast<void*>(h), 4, 32, &list), 0);
    const char* names[] = {"t", "x", "y", "z"};
    for (int j = 0; j < 4; ++j) {
        ZTSVARDESC d;
        host_ds_variable_init(static_cast<void*>(&d));
        d.name = names[j];
        d.name_length = 1;
        d.type = j == 0 ? VARTYPE_CHARACTER : VARTYPE_NUMERIC;
        d.length = j == 0 ? (text_over_x ? 8 : 16) : 8;
        void* buffer = j == 0 ? (text_over_x ? static_cast<void*>(&b.values[0]) : static_cast<void*>(b.text))
                              : static_cast<void*>(&b.values[j - 1]);
        EXPECT_EQ(host_ds_variable_add(list, static_cast<void*>(&d), 0, buffer, d.length, 0, 0), 0);
    }
    EXPECT_EQ(host_ds_define_end(list), 0);
    return list;
}

// The values of row r: x varies (missing values and an infinity among them), y
// comes from every second entry of its array, z is one value for every row.
std::vector<double> xs(size_t rows) {
    std::vector<double> v(rows);
    for (size_t r = 0; r < rows; ++r)
        v[r] = r % 97 == 0     ? qm_abi::missing_value()
               : r % 1009 == 0 ? std::numeric_limits<double>::infinity()
                               : static_cast<double>(r) / 7.0 - 50.0;
    return v;
}

class Blocks : public DataSetTest {
protected:
    std::string write(const std::string& member, const Layout& l, size_t rows, bool blocks);
};

std::string Blocks::write(const std::string& member, const Layout& l, size_t rows, bool blocks) {
    std::string err;
    host::DataSetOptions options;
    if (l.drop_y) options.drop = {"y"};
    ZTSDSHANDLE* h = host::create_output("", member, options, err);
    EXPECT_NE(h, nullptr) << err;
    if (h == nullptr) return {};
    Buffers b;
    std::memcpy(b.text, "same text here  ", 16);
    void* list = define(h, b, l.text_over_x);
    const std::vector<double> x = xs(rows);
    std::vector<double> y(2 * rows);
    for (size_t r = 0; r < y.size(); ++r) y[r] = r % 2 == 0 ? static_cast<double>(r) * 0.25 : -1.0;
    const double z = 3.5;
    ZTSDSHANDLE* field = h;
    if (blocks) {
        // blocks of uneven sizes, one of a single row
        size_t first = 0;
        for (size_t size : {size_t{1}, size_t{700}, rows}) {
            const size_t count = std::min(size, rows - first);
            if (count == 0) break;
            const ZTSROWSOURCE sources[] = {
                {&b.values[0], x.data() + first, 1}, {&b.values[1], y.data() + 2 * first, 2}, {&b.values[2], &z, 0}};
            EXPECT_EQ(zds_write_rows(static_cast<ZTSDSREC*>(list), &field, static_cast<int32_t>(count), 3, sources), 0);
            first += count;
            EXPECT_EQ(bits(b.values[0]), bits(x[first - 1])) << "the buffers hold the last row";
            EXPECT_EQ(b.values[1], y[2 * (first - 1)]);
        }
    } else {
        for (size_t r = 0; r < rows; ++r) {
            b.values[0] = x[r];
            b.values[1] = y[2 * r];
            b.values[2] = z;
            EXPECT_EQ(zds_transfer(static_cast<ZTSDSREC*>(list)), 0);
            EXPECT_EQ(zds_write(&field, nullptr), 0);
        }
    }
    host::close_data_set(h);
    return read_file(member + ".csv");
}

TEST_F(Blocks, RowsWrittenInBlocksAreTheRowsWrittenOneByOne) {
    // past the first rows written directly and over several batches written behind
    const size_t rows = host::ds::RowBatches::kBatchRows + 2 * host::ds::RowBatches::kMaxBatchRows + 11;
    const Layout layouts[] = {
        {"buffers apart", false, false},
        {"a character column over a source buffer", true, false},
        {"a source column dropped", false, true},
    };
    for (const Layout& l : layouts)
        for (int n : {1, 4}) {
            SCOPED_TRACE(std::string(l.what) + ", THREADS=" + std::to_string(n));
            host::threads::set_thread_count(n);
            host_.clear_log();
            const std::string one = write("one", l, rows, false);
            const std::string one_log = log();
            host_.clear_log();
            const std::string block = write("block", l, rows, true);
            std::string block_log = log();
            for (size_t at = block_log.find("WORK.BLOCK"); at != std::string::npos; at = block_log.find("WORK.BLOCK"))
                block_log.replace(at, 10, "WORK.ONE");
            EXPECT_GT(one.size(), rows * 8);
            EXPECT_TRUE(one == block) << one.size() << " / " << block.size();
            EXPECT_EQ(one_log, block_log);
        }
    host::threads::set_thread_count(0);
}

// A block of no rows writes nothing and leaves the buffers as they were.
TEST_F(Blocks, ABlockOfNoRowsWritesNothing) {
    std::string err;
    ZTSDSHANDLE* h = host::create_output("", "empty", host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    Buffers b;
    void* list = define(h, b, false);
    const double x[] = {1, 2};
    const ZTSROWSOURCE sources[] = {{&b.values[0], x, 1}};
    ZTSDSHANDLE* field = h;
    EXPECT_EQ(zds_write_rows(static_cast<ZTSDSREC*>(list), &field, 0, 1, sources), 0);
    EXPECT_EQ(b.values[0], 0.0);
    host::close_data_set(h);
    EXPECT_EQ(read_file("empty.csv"), "t,x,y,z\n");
}

}  // namespace
}  // namespace dstest
