// The data set layer's workers: outputs written behind by 1 to 8 threads are the
// same bytes as those written on the calling thread, a batch that cannot be
// written fails the output through the next append and the finish, blocks
// decoded ahead hold the rows of the file however the reader moves, and a file
// opened in pieces gives the rows, block index, types and messages of one pass.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "ds_support.h"
#include "host/dataset/write_behind.h"
#include "host/threads/workers.h"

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
    const size_t rows = host::ds::RowBatches::kBatchRows + 3 * host::ds::RowBatches::kMaxBatchRows + 17;
    const std::vector<ColumnSpec> cols = mixed_columns(rows);
    std::string sequential, sequential_note;
    for (int n : {1, 2, 3, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(n));
        host::threads::set_thread_count(n);
        host_.clear_log();
        std::string member = "t" + std::to_string(n);
        write_data_set(member, cols);
        std::string csv = read_file(member + ".csv");
        std::string note = log();
        const std::string name = "WORK.T" + std::to_string(n);
        for (size_t at = note.find(name); at != std::string::npos; at = note.find(name))
            note.replace(at, name.size(), "WORK.T?");
        if (n == 1) {
            sequential = csv;
            sequential_note = note;
            // every non-finite value is counted, in whichever batch it fell
            const std::string infinities = std::to_string((rows - 1) / 1009 + 1);
            EXPECT_NE(note.find("NOTE: " + infinities + " values of the data set WORK.T?"), std::string::npos) << note;
            continue;
        }
        EXPECT_EQ(csv.size(), sequential.size());
        EXPECT_TRUE(csv == sequential);
        EXPECT_EQ(note, sequential_note);
    }
    host::threads::set_thread_count(0);
}

TEST_F(Threads, AFailedBatchIsReportedByTheNextAppendAndTheFinish) {
    host::threads::set_thread_count(4);
    ASSERT_EQ(host::threads::workers(), 3);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::vector<host::ds::Variable> vars(1);
    vars[0].name = "x";
    {
        host::ds::RowBatches batches(full, vars, {{0, true, 8}}, "/dev/full", 3);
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
    host::threads::set_thread_count(0);
}

// The first `count` of the numeric columns x, y, z with a character column t of
// five bytes second.
std::vector<host::ds::Variable> layout_variables(size_t count) {
    const char* names[] = {"x", "t", "y", "z"};
    std::vector<host::ds::Variable> vars(count);
    for (size_t k = 0; k < count; ++k) vars[k].name = names[k];
    vars[1].numeric = false;
    vars[1].length = 5;
    return vars;
}

// A batch keeps only the written cells of a row image: cells out of the image's
// order, side by side or apart, and bytes no cell covers.
TEST_F(Threads, BatchesHoldTheCellsOfRowImagesInAnyLayout) {
    host::threads::set_thread_count(3);
    ASSERT_EQ(host::threads::workers(), 2);
    const std::vector<host::ds::Variable> vars = layout_variables(4);
    // written order x, t, y, z; in the image z, y lie side by side and t apart
    const std::vector<host::ds::RowCell> cells = {{24, true, 8}, {3, false, 5}, {16, true, 8}, {8, true, 8}};
    const size_t rows = 2 * host::ds::RowBatches::kMaxBatchRows + 7;
    std::vector<uint8_t> images(rows * 40);
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* img = images.data() + r * 40;
        std::memset(img, 0xEE, 40);  // bytes of no cell
        const double x = static_cast<double>(r) * 0.25, y = -static_cast<double>(r), z = static_cast<double>(r % 13);
        std::memcpy(img + 24, &x, 8);
        std::memcpy(img + 16, &y, 8);
        std::memcpy(img + 8, &z, 8);
        std::memcpy(img + 3, r % 2 ? "ab,c " : "q\"   ", 5);
    }
    std::string want;
    host::ds::CsvWriter w(vars);
    for (size_t r = 0; r < rows; ++r) host::ds::format_row(w, want, images.data() + r * 40, cells);
    std::FILE* f = std::fopen(path("packed.csv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        host::ds::RowBatches batches(f, vars, cells, path("packed.csv"), 2);
        for (size_t r = 0; r < rows; ++r) ASSERT_TRUE(batches.add(images.data() + r * 40));
        EXPECT_TRUE(batches.finish());
    }
    std::fclose(f);
    std::string got = read_file("packed.csv");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    host::threads::set_thread_count(0);
}

// Rows added from arrays are the rows of their images: the changing cells read at
// their stride (one of them not written at all, one at no stride), the other
// cells the image's, across batches and after rows added one by one; to a file
// that cannot be written, fewer rows than asked are added.
TEST_F(Threads, RowsAddedFromArraysAreTheRowsOfTheirImages) {
    host::threads::set_thread_count(3);
    const std::vector<host::ds::Variable> vars = layout_variables(3);
    // written order x, t, y; the image holds an unwritten cell at 32
    const std::vector<host::ds::RowCell> cells = {{24, true, 8}, {3, false, 5}, {16, true, 8}};
    const size_t rows = 3 * host::ds::RowBatches::kMaxBatchRows + 5, one_by_one = 100;
    std::vector<double> xs(2 * rows), ys(rows), unwritten(rows);
    for (size_t r = 0; r < rows; ++r) {
        xs[2 * r] = static_cast<double>(r) / 3.0;
        xs[2 * r + 1] = -1.0;  // between the values read
        ys[r] = r % 7 == 0 ? qm_abi::missing_value() : 1e6 - static_cast<double>(r);
        unwritten[r] = static_cast<double>(r);
    }
    std::vector<uint8_t> image(40, 0xEE);
    std::memcpy(image.data() + 3, "ab,c ", 5);
    auto image_of = [&](size_t r) {
        std::vector<uint8_t> img = image;
        std::memcpy(img.data() + 24, &xs[2 * r], 8);
        std::memcpy(img.data() + 16, &ys[r], 8);
        std::memcpy(img.data() + 32, &unwritten[r], 8);
        return img;
    };
    auto values_from = [&](size_t r) {
        return std::vector<host::ds::CellValues>{{16, reinterpret_cast<const uint8_t*>(&ys[r]), 8},
                                                 {32, reinterpret_cast<const uint8_t*>(&unwritten[r]), 8},
                                                 {24, reinterpret_cast<const uint8_t*>(&xs[2 * r]), 16}};
    };
    std::string want;
    host::ds::CsvWriter w(vars);
    for (size_t r = 0; r < rows; ++r) host::ds::format_row(w, want, image_of(r).data(), cells);
    std::FILE* f = std::fopen(path("arrays.csv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        host::ds::RowBatches batches(f, vars, cells, path("arrays.csv"), 2);
        for (size_t r = 0; r < one_by_one; ++r) ASSERT_TRUE(batches.add(image_of(r).data()));
        // the rest in two calls, the first ending inside a batch
        const size_t first = host::ds::RowBatches::kMaxBatchRows + 3;
        EXPECT_EQ(batches.add_rows(image.data(), first, values_from(one_by_one)), first);
        const size_t rest = rows - one_by_one - first;
        EXPECT_EQ(batches.add_rows(image.data(), rest, values_from(one_by_one + first)), rest);
        EXPECT_TRUE(batches.finish());
    }
    std::fclose(f);
    std::string got = read_file("arrays.csv");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);

    // a cell read at no stride holds its one value in every row, and a cell given
    // twice the last of its arrays
    const double fixed = 2.5;
    want.clear();
    for (size_t r = 0; r < rows; ++r) {
        std::vector<uint8_t> img = image_of(r);
        std::memcpy(img.data() + 16, &fixed, 8);
        host::ds::format_row(w, want, img.data(), cells);
    }
    f = std::fopen(path("fixed.csv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        host::ds::RowBatches batches(f, vars, cells, path("fixed.csv"), 2);
        std::vector<host::ds::CellValues> values = values_from(0);
        values.push_back({16, reinterpret_cast<const uint8_t*>(&fixed), 0});
        values.insert(values.begin(), {24, reinterpret_cast<const uint8_t*>(ys.data()), 8});
        EXPECT_EQ(batches.add_rows(image.data(), rows, values), rows);
        EXPECT_TRUE(batches.finish());
    }
    std::fclose(f);
    got = read_file("fixed.csv");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);

    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    {
        host::ds::RowBatches batches(full, vars, cells, "/dev/full", 2);
        bool short_of_rows = false;
        for (int k = 0; k < 1000 && !short_of_rows; ++k)
            short_of_rows = batches.add_rows(image.data(), rows, values_from(0)) < rows;
        EXPECT_TRUE(short_of_rows) << "the rows after the failed batch are not added";
        EXPECT_EQ(batches.add_rows(image.data(), rows, values_from(0)), 0u);
        EXPECT_FALSE(batches.finish());
    }
    std::fclose(full);
    host::threads::set_thread_count(0);
}

TEST_F(Threads, BlocksDecodedAheadHoldTheRowsOfTheFile) {
    // nine blocks and a partial tenth, a character column with quoted line breaks
    const int64_t rows = 9 * host::ds::Table::kBlockRows + 5;
    std::string text = "n,t\n";
    for (int64_t r = 0; r < rows; ++r)
        text += std::to_string(r) +
                (r % 3 ? ",plain" + std::to_string(r) : ",\"two\nlines " + std::to_string(r) + "\"") + "\n";
    write_file("big.csv", text);
    auto expect_row = [](const host::ds::Table& t, int64_t r) {
        ASSERT_EQ(t.number(0, r), static_cast<double>(r)) << "row " << r;
        std::string want = r % 3 ? "plain" + std::to_string(r) : "two\nlines " + std::to_string(r);
        ASSERT_EQ(t.text(1, r), want) << "row " << r;
    };
    for (int n : {1, 2, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(n));
        host::threads::set_thread_count(n);
        host::ds::Table t;
        std::string err;
        ASSERT_TRUE(host::ds::load_table(path("big.csv"), t, err)) << err;
        ASSERT_EQ(t.rows, rows);
        // on through the file, back to its start, to its end, and in jumps both ways
        for (int64_t r = 0; r < rows; ++r) expect_row(t, r);
        for (int64_t r :
             {int64_t{0}, rows - 1, int64_t{5000}, int64_t{4095}, int64_t{30000}, int64_t{12000}, int64_t{12001}})
            expect_row(t, r);
        for (int64_t r = 20000; r < rows; r += 3) expect_row(t, r);
        // a table dropped while its blocks are still decoded ahead
        host::ds::Table early;
        ASSERT_TRUE(host::ds::load_table(path("big.csv"), early, err)) << err;
        expect_row(early, 0);
    }
    host::threads::set_thread_count(0);
}

// The one worker held by a task of its own: the host's thread formats the
// batches and decodes the blocks itself instead of waiting for it, with the same
// results, and the work it took over is not done again once the worker is free.
TEST_F(Threads, TheHostThreadDoesTheWorkOfABusyWorker) {
    host::threads::set_thread_count(2);
    ASSERT_EQ(host::threads::workers(), 1);
    std::mutex m;
    std::condition_variable cv;
    bool release = false, held = false, timed_out = false;
    auto hold_the_worker = [&] {
        held = release = timed_out = false;
        host::threads::run_on_worker([&] {
            std::unique_lock<std::mutex> g(m);
            held = true;
            cv.notify_all();
            timed_out = !cv.wait_for(g, std::chrono::seconds(60), [&] { return release; });
        });
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return held; });
    };
    auto free_the_worker = [&] {
        {
            std::lock_guard<std::mutex> g(m);
            release = true;
        }
        cv.notify_all();
    };

    std::vector<host::ds::Variable> vars(1);
    vars[0].name = "x";
    const size_t rows = 6 * host::ds::RowBatches::kMaxBatchRows + 11;
    std::string want = "";
    host::ds::CsvWriter w(vars);
    std::vector<double> values(rows);
    for (size_t r = 0; r < rows; ++r) {
        values[r] = static_cast<double>(r) / 3.0;
        host::ds::format_row(w, want, reinterpret_cast<const uint8_t*>(&values[r]), {{0, true, 8}});
    }
    write_file("ahead.csv", "n\n" + want);
    hold_the_worker();
    std::FILE* f = std::fopen(path("held.csv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        host::ds::RowBatches batches(f, vars, {{0, true, 8}}, path("held.csv"), 1);
        for (size_t r = 0; r < rows; ++r) ASSERT_TRUE(batches.add(reinterpret_cast<const uint8_t*>(&values[r])));
        EXPECT_TRUE(batches.finish());
    }
    std::fclose(f);
    {
        host::ds::Table t;
        std::string err;
        ASSERT_TRUE(host::ds::load_table(path("ahead.csv"), t, err)) << err;
        ASSERT_EQ(t.rows, static_cast<int64_t>(rows));
        ASSERT_GT(t.block_offsets.size(), 4u);
        for (int64_t r = 0; r < t.rows; ++r) ASSERT_EQ(t.number(0, r), values[static_cast<size_t>(r)]) << "row " << r;
    }
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_FALSE(timed_out) << "the host's thread waited for the worker";
    }
    free_the_worker();
    // the batches and blocks handed to the worker were done, and it finds them so
    host::threads::set_thread_count(1);
    host::threads::workers();
    EXPECT_FALSE(timed_out);
    std::string got = read_file("held.csv");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    host::threads::set_thread_count(0);
}

// What opening a file found, for comparing one opening with another.
std::string opened(const std::string& file) {
    host::ds::Table t;
    std::string err;
    if (!host::ds::load_table(file, t, err)) return "refused: " + err;
    std::string out = std::to_string(t.rows) + " rows; blocks";
    for (uint64_t b : t.block_offsets) out += " " + std::to_string(b);
    for (const host::ds::Variable& v : t.variables)
        out += "\n" + v.name + (v.numeric ? " numeric " : " character ") + std::to_string(v.length) + " " + v.format +
               " | " + v.character_because;
    if (t.foreign_text != 0)
        out += "\ntext of another encoding: " + std::string(1, t.foreign_text) + " " + t.foreign_where;
    return out;
}

// Files whose rows a cut can land anywhere in: quoted values with commas, quotes and
// line breaks (one holding text that looks like rows), blank lines, CRLF and lone
// line ends, missing and special missing values, and columns whose type a late cell
// settles.
std::string awkward_rows(int64_t rows, int64_t fault_row, const std::string& fault) {
    std::string text = "n,d,t,late_date,late_text,empty_then_text\r\n";
    for (int64_t r = 0; r < rows; ++r) {
        if (r == fault_row) {
            text += fault;
            continue;
        }
        const char* missing[] = {"", ".", ".A", "._", " . "};
        text += r % 11 == 0 ? missing[r % 5] : std::to_string(r * 7 % 1000) + "." + std::to_string(r % 10);
        text += ",";
        text += r % 13 == 0 ? "" : "2024-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10);
        text += ",";
        switch (r % 7) {
            case 0:
                text += "\"a, b\"";
                break;
            case 1:
                text += "\"say \"\"hi\"\"\"";
                break;
            case 2:
                text += "\"two\nlines\"";
                break;
            case 3:
                text += "\"1,2,3,4,5,6\n7,8,9,10,11,12\n\"";
                break;
            default:
                text += "plain" + std::to_string(r);
                break;
        }
        text += ",";
        text += r == rows * 2 / 3 ? "2020-02-29" : std::to_string(r);
        text += ",";
        text += r == rows - 3 ? "late words" : std::to_string(r % 100);
        text += ",";
        // text of another encoding: the first in file order is the one the table names
        text += r < rows / 2        ? ""
                : r == rows * 3 / 4 ? "\x93w\x94"
                : r == rows * 5 / 6 ? "Caf\xc3\xa9"
                                    : "w" + std::to_string(r % 37);
        text += r % 5 == 0 ? "\r\n" : "\n";
        if (r % 17 == 0) text += "\n\n";
    }
    return text;
}

TEST_F(Threads, OpeningInPiecesFindsWhatTheSinglePassFinds) {
    const int64_t rows = 3 * host::ds::Table::kBlockRows + 100;
    struct Case {
        const char* what;
        int64_t fault_row;
        const char* fault;
        bool metadata;
    };
    const Case cases[] = {
        {"good rows", -1, "", false},
        {"a row with a field too many", 9000, "1,2,3,4,5,6,7\n", false},
        {"text after a closing quote", 5000, "1,2024-01-01,\"x\"y,1,1,\n", false},
        {"a quote left open", rows - 1, "1,2024-01-01,\"never closed,1,1,\n", false},
        {"a number column refusing text", 6000, "word,2024-01-01,x,1,1,a\n", true},
        {"a text too long for its length", 7000, "1,2024-01-01,x,1,1,longer than twelve\n", true},
        {"good rows against metadata", -1, "", true},
    };
    const std::string meta =
        R"({"variables": [{"name": "n", "type": "numeric", "length": 8}, {"name": "d", "type": "numeric", "length": 8},
            {"name": "t", "type": "character", "length": 40}, {"name": "late_date", "type": "numeric", "length": 8},
            {"name": "late_text", "type": "character", "length": 12},
            {"name": "empty_then_text", "type": "character", "length": 12}]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = awkward_rows(rows, c.fault_row, c.fault);
        if (c.metadata) {
            // the late cells fit the declared types
            for (const char* late : {"2020-02-29", "late words"}) text.replace(text.find(late), std::strlen(late), "1");
            write_file("in.meta.json", meta);
        } else {
            fs::remove(path("in.meta.json"));
        }
        write_file("in.csv", text);
        host::threads::set_thread_count(1);
        const std::string single = opened(path("in.csv"));
        if (c.fault_row < 0) {
            EXPECT_EQ(single.rfind("refused", 0), std::string::npos) << single;
            EXPECT_NE(single.find("text of another encoding: w line "), std::string::npos) << single;
        } else
            EXPECT_EQ(single.rfind("refused", 0), 0u) << single;
        for (int n : {2, 8}) {
            for (size_t piece : {size_t{1}, size_t{7}, size_t{100}, size_t{4093}}) {
                SCOPED_TRACE("THREADS=" + std::to_string(n) + ", pieces of " + std::to_string(piece) + " bytes");
                host::threads::set_thread_count(n);
                host::ds::set_open_piece_bytes(piece);
                EXPECT_EQ(opened(path("in.csv")), single);
            }
        }
        host::ds::set_open_piece_bytes(0);
    }
    host::threads::set_thread_count(0);
}

}  // namespace
}  // namespace dstest
