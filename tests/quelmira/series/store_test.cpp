// The series store over the host's scratch files: its codes, transposition in
// blocks (and how often it reads the source), and the replay into an output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "host/dataset/datasets.h"
#include "series/store.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

// Counts the rewinds of one file (position 0): one per pass over it.
void* g_watched = nullptr;
int g_rewinds = 0;
host_utility_position_fn* g_position = nullptr;
int counting_position(void* handle, int64_t where) {
    if (handle == g_watched && where == 0) ++g_rewinds;
    return g_position(handle, where);
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        g_position = reinterpret_cast<host_utility_position_fn*>(host_.host().table().get(39, 8));
        QM_HOST_SET(host_.host().table(), host_utility_position, &counting_position);
        ASSERT_EQ(create_store_files(&a_, &b_), STORE_OK);
        g_watched = nullptr;
        g_rewinds = 0;
    }
    void TearDown() override {
        set_store_block_bytes(2097152);
        if (a_) close_store_files(a_, b_);
        host::close_all_data_sets(false);
    }

    void fill(void* file, int64_t rows, int64_t cols) {
        std::vector<double> rec(static_cast<size_t>(cols));
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j = 0; j < cols; ++j) rec[static_cast<size_t>(j)] = static_cast<double>(i * 100000 + j);
            ASSERT_EQ(write_store_record(file, static_cast<int32_t>(cols), rec.data()), STORE_OK);
        }
    }
    // Checks that file holds the transpose of fill(rows, cols).
    void check_transposed(void* file, int64_t rows, int64_t cols) {
        std::vector<double> rec(static_cast<size_t>(rows));
        for (int64_t j = 0; j < cols; ++j) {
            ASSERT_EQ(read_store_record(file, -1, static_cast<int32_t>(rows), rec.data()), STORE_OK) << "record " << j;
            for (int64_t i = 0; i < rows; ++i)
                ASSERT_EQ(rec[static_cast<size_t>(i)], static_cast<double>(i * 100000 + j)) << i << "," << j;
        }
        double extra;
        EXPECT_EQ(read_store_record(file, -1, 1, &extra), STORE_FAILED);  // nothing more
    }

    vmtest::TestHost host_;
    void* a_ = nullptr;
    void* b_ = nullptr;
};

TEST_F(Store, TransposesThreeByTwoAndEmptiesTheSource) {
    const double rows[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    for (const auto& r : rows) ASSERT_EQ(write_store_record(b_, 2, r), STORE_OK);
    ASSERT_EQ(transpose_store_file(b_, a_, 3, 2), STORE_OK);
    double got[3];
    ASSERT_EQ(read_store_record(a_, 0, 3, got), STORE_OK);
    EXPECT_EQ(std::vector<double>(got, got + 3), (std::vector<double>{1, 3, 5}));
    ASSERT_EQ(read_store_record(a_, 1, 3, got), STORE_OK);
    EXPECT_EQ(std::vector<double>(got, got + 3), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(read_store_record(b_, 0, 1, got), STORE_FAILED);  // the source is empty
}

struct Shape {
    int64_t rows, cols, block;
    int passes;
};

class StoreShapes : public Store, public ::testing::WithParamInterface<Shape> {};

TEST_P(StoreShapes, ReadsTheSourceOncePerPass) {
    const Shape& s = GetParam();
    set_store_block_bytes(s.block);
    fill(b_, s.rows, s.cols);
    g_watched = b_;
    g_rewinds = 0;
    ASSERT_EQ(transpose_store_file(b_, a_, s.rows, s.cols), STORE_OK);
    // one rewind per pass, one more when the emptied source is rewound at the end
    EXPECT_EQ(g_rewinds, s.passes + 1);
    check_transposed(a_, s.rows, s.cols);
}

INSTANTIATE_TEST_SUITE_P(Passes, StoreShapes,
                         ::testing::Values(Shape{1000, 300, 2097152, 2},  // 262 + 38 records
                                           Shape{300000, 3, 2097152, 3},  // a record of 2.4 MB: one per pass
                                           Shape{50, 7, 2097152, 1},      // everything in one pass
                                           Shape{1000, 300, 64000, 38},   // a smaller block: 8 per pass
                                           Shape{5, 1, 2097152, 1}));

TEST_F(Store, SmallerBlocksGiveTheSameResult) {
    fill(b_, 123, 45);
    set_store_block_bytes(8 * 123 * 4);
    ASSERT_EQ(transpose_store_file(b_, a_, 123, 45), STORE_OK);
    check_transposed(a_, 123, 45);
}

TEST_F(Store, ShortSourceGivesTwo) {
    fill(b_, 4, 3);
    EXPECT_EQ(transpose_store_file(b_, a_, 5, 3), STORE_FAILED);
    EXPECT_NE(host_.log().find("end of the scratch file"), std::string::npos) << host_.log();
}

TEST_F(Store, CodesForBadArguments) {
    double v[2] = {1, 2};
    EXPECT_EQ(create_store_files(nullptr, &b_), STORE_NULL);
    EXPECT_EQ(reset_store_file(nullptr), STORE_NULL);
    EXPECT_EQ(write_store_record(b_, 0, v), STORE_NULL);
    EXPECT_EQ(write_store_record(nullptr, 2, v), STORE_NULL);
    EXPECT_EQ(read_store_record(b_, -2, 2, v), STORE_FAILED);
    EXPECT_EQ(read_store_record(b_, 0, 0, v), STORE_FAILED);
    EXPECT_EQ(transpose_store_file(b_, a_, 0, 2), STORE_BAD_ARGS);
    EXPECT_EQ(transpose_store_file(b_, nullptr, 2, 2), STORE_BAD_ARGS);
    EXPECT_EQ(close_store_files(a_, nullptr), STORE_NULL);
}

TEST_F(Store, ReadByNumberAndAtTheCurrentPosition) {
    fill(b_, 5, 2);
    double r[2];
    ASSERT_EQ(read_store_record(b_, 3, 2, r), STORE_OK);
    EXPECT_EQ(r[0], 300000);
    ASSERT_EQ(read_store_record(b_, -1, 2, r), STORE_OK);  // the next record, no positioning
    EXPECT_EQ(r[0], 400000);
    ASSERT_EQ(reset_store_file(b_), STORE_OK);
    EXPECT_EQ(read_store_record(b_, 0, 2, r), STORE_FAILED);
}

TEST_F(Store, MemoryShortageGivesThree) {
    fill(b_, 10, 10);
    host::MemoryState& m = host_.host().memory();
    m.fail_from = m.allocations;
    m.fail_count = 0;
    int64_t noted = m.noted;
    EXPECT_EQ(transpose_store_file(b_, a_, 10, 10), STORE_MEMORY);
    m.fail_from = -1;
    EXPECT_GT(m.noted, noted);
}

TEST_F(Store, ClosingTwiceReportsTheFailure) {
    ASSERT_EQ(close_store_files(a_, b_), STORE_OK);
    EXPECT_EQ(close_store_files(a_, b_), STORE_FAILED);
    a_ = b_ = nullptr;
}

// Replay into a real output data set through the row protocol.
struct Replayed {
    std::vector<int32_t> seen;
    int32_t answer_at_2 = 0;
};

int32_t replay_callback(void* context, int32_t index, int32_t columns, double* row) {
    auto* r = static_cast<Replayed*>(context);
    r->seen.push_back(index);
    EXPECT_EQ(columns, 2);
    row[1] *= -1;
    return index == 2 ? r->answer_at_2 : 0;
}

class StoreReplay : public Store, public ::testing::WithParamInterface<std::pair<int32_t, const char*>> {};

TEST_P(StoreReplay, CallbackDecidesEachRow) {
    fs::path dir = fs::temp_directory_path() / ("vmstore-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string err;
    ASSERT_TRUE(host::set_work_library(dir.string(), err)) << err;
    ZTSDSHANDLE* h = host::create_output("", "out", host::DataSetOptions{}, err);
    void* list = nullptr;
    ASSERT_EQ(host_ds_define_begin(static_cast<void*>(h), 2, 0, &list), 0);
    double row[2] = {0, 0};
    for (int j = 0; j < 2; ++j) {
        ZTSVARDESC d;
        host_ds_variable_init(static_cast<void*>(&d));
        d.name = j == 0 ? "a" : "b";
        d.name_length = 1;
        d.type = VARTYPE_NUMERIC;
        d.length = 8;
        ASSERT_EQ(host_ds_variable_add(list, static_cast<void*>(&d), 0, &row[j], 8, 0, 0), 0);
    }
    ASSERT_EQ(host_ds_define_end(list), 0);
    const double records[4][2] = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
    for (const auto& r : records) ASSERT_EQ(write_store_record(a_, 2, r), STORE_OK);
    Replayed ctx;
    ctx.answer_at_2 = GetParam().first;
    EXPECT_EQ(replay_store_records(h, static_cast<ZTSDSREC*>(list), a_, &ctx, 2, row, &replay_callback), 0);
    host::close_data_set(h);
    std::ifstream in(dir / "out.csv");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), GetParam().second);
    // a skipped row still counts its index
    EXPECT_EQ(ctx.seen, (ctx.answer_at_2 > 1 ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{0, 1, 2, 3}));
    host::clear_libraries();
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Results, StoreReplay,
                         ::testing::Values(std::make_pair(0, "a,b\n1,-10\n2,-20\n3,-30\n4,-40\n"),
                                           std::make_pair(1, "a,b\n1,-10\n2,-20\n4,-40\n"),
                                           std::make_pair(2, "a,b\n1,-10\n2,-20\n")));

}  // namespace

// ---- the column store -----------------------------------------------------------

// Counts the bytes read from one file, and fails the writes from a given one on.
int64_t g_read_bytes = 0;
int g_writes = 0;
int g_fail_writes_from = -1;
host_utility_read_fn* g_read = nullptr;
host_utility_write_fn* g_write = nullptr;
int counting_read(void* handle, void* buffer, int64_t bytes) {
    if (handle == g_watched) g_read_bytes += bytes;
    return g_read(handle, buffer, bytes);
}
int failing_write(void* handle, const void* buffer, int64_t bytes) {
    if (handle == g_watched && g_fail_writes_from >= 0 && g_writes++ >= g_fail_writes_from)
        return static_cast<int>(0x80000811u);
    return g_write(handle, buffer, bytes);
}

class Columns : public Store {
protected:
    void SetUp() override {
        Store::SetUp();
        g_read = reinterpret_cast<host_utility_read_fn*>(host_.host().table().get(39, 9));
        g_write = reinterpret_cast<host_utility_write_fn*>(host_.host().table().get(39, 11));
        QM_HOST_SET(host_.host().table(), host_utility_read, &counting_read);
        QM_HOST_SET(host_.host().table(), host_utility_write, &failing_write);
        g_read_bytes = 0;
        g_writes = 0;
        g_fail_writes_from = -1;
    }
    void TearDown() override {
        free_column_store(store_);
        Store::TearDown();
    }
    static double value(int64_t i, int32_t j) { return static_cast<double>(i * 1000 + j) + 0.25; }
    // Adds `rows` rows of `series` values in runs of `run` rows; the failures told.
    int32_t add(int64_t rows, int32_t series, int32_t run) {
        int32_t failures = 0;
        std::vector<double> batch;
        for (int64_t first = 0; first < rows; first += run) {
            const int64_t count = std::min<int64_t>(run, rows - first);
            batch.clear();
            for (int64_t i = first; i < first + count; ++i)
                for (int32_t j = 0; j < series; ++j) batch.push_back(value(i, j));
            failures += add_column_rows(store_, batch.data(), static_cast<int32_t>(count));
        }
        return failures;
    }
    ColumnStore* store_ = nullptr;
};

// Every series reads back its own values, whatever the number of whole store blocks
// (none, one exactly, several and a tail), the block size and the runs the rows come
// in (a run longer than the buffers' slack too); and a series reads only its own
// values from the file.
TEST_F(Columns, EachSeriesReadsBackItsValues) {
    struct Case {
        int32_t series;
        int64_t rows;
        int64_t block_bytes;  // 2 series of 3 values: 48
        int32_t slack, run;
    } cases[] = {
        {2, 5, 48, 4, 4},
        {2, 6, 48, 4, 1},
        {2, 17, 48, 4, 4},
        {3, 1000, 240, 7, 7},
        {5, 999, 2097152, 819, 819},
        {4, 123, 96, 2, 9},
        {2, 300000, 2097152, 2048, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.series << " series, " << c.rows << " rows, " << c.block_bytes << " bytes, run " << c.run);
        free_column_store(store_);
        set_store_block_bytes(c.block_bytes);
        store_ = open_column_store(a_, c.series, c.slack);
        ASSERT_NE(store_, nullptr);
        ASSERT_EQ(reset_column_store(store_), STORE_OK);
        ASSERT_EQ(add(c.rows, c.series, c.run), 0);
        ASSERT_EQ(finish_column_store(store_), STORE_OK);
        std::vector<double> column(static_cast<size_t>(c.rows));
        for (int32_t j = 0; j < c.series; ++j) {
            g_watched = a_;
            g_read_bytes = 0;
            ASSERT_EQ(read_column_series(store_, j, c.rows, column.data()), STORE_OK) << "series " << j;
            EXPECT_EQ(g_read_bytes, c.rows * 8) << "series " << j;
            g_watched = nullptr;
            for (int64_t i = 0; i < c.rows; ++i)
                ASSERT_EQ(column[static_cast<size_t>(i)], value(i, j)) << "row " << i << ", series " << j;
        }
    }
}

// The file is column-major from the start: block rows of each series' block in
// turn, then the tail series by series (2 series, blocks of 3, 8 rows).
TEST_F(Columns, TheFileHoldsBlockRowsThenTheTail) {
    set_store_block_bytes(48);
    store_ = open_column_store(a_, 2, 4);
    ASSERT_EQ(reset_column_store(store_), STORE_OK);
    ASSERT_EQ(add(8, 2, 4), 0);
    ASSERT_EQ(finish_column_store(store_), STORE_OK);
    double got[16] = {};
    ASSERT_EQ(read_store_record(a_, 0, 16, got), STORE_OK);
    const double expected[16] = {value(0, 0), value(1, 0), value(2, 0), value(0, 1), value(1, 1), value(2, 1),
                                 value(3, 0), value(4, 0), value(5, 0), value(3, 1), value(4, 1), value(5, 1),
                                 value(6, 0), value(7, 0), value(6, 1), value(7, 1)};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(got[k], expected[k]) << k;
    double extra = 0;
    EXPECT_EQ(read_store_record(a_, -1, 1, &extra), STORE_FAILED) << "nothing past the tail";
}

// A new group starts empty; reading asks for the store's own rows once it is
// finished; a null store keeps nothing and says so.
TEST_F(Columns, ResetReadAndNullStore) {
    set_store_block_bytes(48);
    store_ = open_column_store(a_, 2, 4);
    ASSERT_EQ(reset_column_store(store_), STORE_OK);
    ASSERT_EQ(add(10, 2, 4), 0);
    double column[10];
    EXPECT_EQ(read_column_series(store_, 0, 10, column), STORE_FAILED) << "not finished";
    ASSERT_EQ(finish_column_store(store_), STORE_OK);
    EXPECT_EQ(read_column_series(store_, 0, 9, column), STORE_FAILED) << "rows other than the store's";
    EXPECT_EQ(read_column_series(store_, 2, 10, column), STORE_FAILED) << "no series 2";
    ASSERT_EQ(reset_column_store(store_), STORE_OK);
    ASSERT_EQ(add(2, 2, 4), 0);
    ASSERT_EQ(finish_column_store(store_), STORE_OK);
    ASSERT_EQ(read_column_series(store_, 1, 2, column), STORE_OK);
    EXPECT_EQ(column[1], value(1, 1));
    double one = 0;
    ASSERT_EQ(read_store_record(a_, 4, 1, &one), STORE_FAILED) << "the earlier group's bytes are gone";

    EXPECT_EQ(open_column_store(nullptr, 2, 4), nullptr);
    EXPECT_EQ(open_column_store(a_, 0, 4), nullptr);
    EXPECT_EQ(add_column_rows(nullptr, column, 3), 3);
    EXPECT_EQ(finish_column_store(nullptr), STORE_FAILED);
    EXPECT_EQ(reset_column_store(nullptr), STORE_NULL);
}

// A failed write is counted where the rows that filled the block are added (one for
// each series' block), the rows before it are not written again, and the finish
// says the store lacks rows; the tail's failure is told at the finish.
TEST_F(Columns, FailedWritesAreCountedWhereTheyHappen) {
    set_store_block_bytes(48);
    store_ = open_column_store(a_, 2, 4);
    ASSERT_EQ(reset_column_store(store_), STORE_OK);
    g_watched = a_;
    g_fail_writes_from = 2;  // the first block row is written, not the second
    EXPECT_EQ(add(3, 2, 3), 0);
    EXPECT_EQ(add(2, 2, 2), 0);
    EXPECT_EQ(add(1, 2, 1), 2) << "the second block row: both series' writes fail";
    EXPECT_EQ(finish_column_store(store_), STORE_FAILED);

    ASSERT_EQ(reset_column_store(store_), STORE_OK);
    g_writes = 0;
    g_fail_writes_from = 0;
    EXPECT_EQ(add(2, 2, 2), 0) << "no whole block: nothing written";
    EXPECT_EQ(finish_column_store(store_), STORE_FAILED) << "the tail could not be written";
    g_fail_writes_from = -1;
}
