// The data set layer's workers: outputs written behind by 1 to 8 threads are the
// same bytes as those written on the calling thread, a batch that cannot be
// written fails the output through the next append and the finish, and blocks
// decoded ahead hold the rows of the file however the reader moves.
#include <cmath>
#include <cstdio>
#include <limits>

#include "ds_support.h"
#include "host/dataset/workers.h"
#include "host/dataset/write_behind.h"

namespace dstest {
namespace {

using Threads = DataSetTest;

// Rows enough for several batches and a partial last one, of every kind of value
// a writer formats differently.
std::vector<ColumnSpec> mixed_columns(size_t rows) {
    ColumnSpec x{"x", true, 8, "", "", 0, 0, {}, {}};
    ColumnSpec d{"d", true, 8, "", "DATE", 9, 0, {}, {}};
    ColumnSpec t{"t", false, 16, "", "", 0, 0, {}, {}};
    const char* texts[] = {"plain", "a,b", "say \"hi\"", "two\nlines", "", "trail  "};
    for (size_t r = 0; r < rows; ++r) {
        double v = static_cast<double>(r) / 7.0 - 100.0;
        if (r % 97 == 0) v = qm_abi::missing_value();
        if (r % 101 == 0) v = qm_abi::special_missing(static_cast<char>('A' + r % 26));
        if (r % 1009 == 0) v = std::numeric_limits<double>::infinity();
        x.numbers.push_back(v);
        d.numbers.push_back(r % 89 == 0 ? 0.5 + static_cast<double>(r) : static_cast<double>(r) - 3000.0);
        t.texts.push_back(texts[r % 6]);
    }
    return {x, d, t};
}

TEST_F(Threads, OutputsWrittenBehindAreTheBytesOfTheSequentialPath) {
    const size_t rows = 3 * host::ds::RowBatches::kBatchRows + 17;
    const std::vector<ColumnSpec> cols = mixed_columns(rows);
    std::string sequential, sequential_note;
    for (int n : {1, 2, 3, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(n));
        host::ds::set_thread_count(n);
        host_.clear_log();
        std::string member = "t" + std::to_string(n);
        write_data_set(member, cols);
        std::string csv = read_file(member + ".csv");
        std::string note = log();
        const std::string name = "WORK.T" + std::to_string(n);
        for (size_t at = note.find(name); at != std::string::npos; at = note.find(name)) note.replace(at, name.size(), "WORK.T?");
        if (n == 1) {
            sequential = csv;
            sequential_note = note;
            // every non-finite value is counted, in whichever batch it fell
            EXPECT_NE(note.find("NOTE: 7 values of the data set WORK.T?"), std::string::npos) << note;
            continue;
        }
        EXPECT_EQ(csv.size(), sequential.size());
        EXPECT_TRUE(csv == sequential);
        EXPECT_EQ(note, sequential_note);
    }
    host::ds::set_thread_count(0);
}

TEST_F(Threads, AFailedBatchIsReportedByTheNextAppendAndTheFinish) {
    host::ds::set_thread_count(4);
    ASSERT_EQ(host::ds::workers(), 3);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::vector<host::ds::Variable> vars(1);
    vars[0].name = "x";
    {
        host::ds::RowBatches batches(full, vars, {{0, true, 8}}, 8, "/dev/full", 3);
        double v = 1.25;
        const uint8_t* row = reinterpret_cast<const uint8_t*>(&v);
        bool refused = false;
        for (int r = 0; r < 200000 && !refused; ++r) refused = !batches.add(row);
        EXPECT_TRUE(refused) << "an append after the failed batch says so";
        EXPECT_FALSE(batches.finish());
        EXPECT_FALSE(batches.add(row)) << "nothing is written after a failure";
        EXPECT_NE(batches.reason().find("a write to /dev/full failed: "), std::string::npos) << batches.reason();
    }
    std::fclose(full);
    host::ds::set_thread_count(0);
}

TEST_F(Threads, BlocksDecodedAheadHoldTheRowsOfTheFile) {
    // nine blocks and a partial tenth, a character column with quoted line breaks
    const int64_t rows = 9 * host::ds::Table::kBlockRows + 5;
    std::string text = "n,t\n";
    for (int64_t r = 0; r < rows; ++r)
        text += std::to_string(r) + (r % 3 ? ",plain" + std::to_string(r) : ",\"two\nlines " + std::to_string(r) + "\"") + "\n";
    write_file("big.csv", text);
    auto expect_row = [](const host::ds::Table& t, int64_t r) {
        ASSERT_EQ(t.number(0, r), static_cast<double>(r)) << "row " << r;
        std::string want = r % 3 ? "plain" + std::to_string(r) : "two\nlines " + std::to_string(r);
        ASSERT_EQ(t.text(1, r), want) << "row " << r;
    };
    for (int n : {1, 2, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(n));
        host::ds::set_thread_count(n);
        host::ds::Table t;
        std::string err;
        ASSERT_TRUE(host::ds::load_table(path("big.csv"), t, err)) << err;
        ASSERT_EQ(t.rows, rows);
        // on through the file, back to its start, to its end, and in jumps both ways
        for (int64_t r = 0; r < rows; ++r) expect_row(t, r);
        for (int64_t r : {int64_t{0}, rows - 1, int64_t{5000}, int64_t{4095}, int64_t{30000}, int64_t{12000}, int64_t{12001}})
            expect_row(t, r);
        for (int64_t r = 20000; r < rows; r += 3) expect_row(t, r);
        // a table dropped while its blocks are still decoded ahead
        host::ds::Table early;
        ASSERT_TRUE(host::ds::load_table(path("big.csv"), early, err)) << err;
        expect_row(early, 0);
    }
    host::ds::set_thread_count(0);
}

}  // namespace
}  // namespace dstest
