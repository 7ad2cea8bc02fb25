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
