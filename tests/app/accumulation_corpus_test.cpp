// Accumulation as users ask for it, through the command with the listing, the HTML
// report and printed tables and graphs: every ACCUMULATE= code on the ID, VAR and
// CROSSVAR statements, several rows a period with missing values, all-missing
// periods, gaps, repeated time IDs, a missing time ID, START= and END= that drop rows
// (one of them with a value too large), SETMISSING=, TREND and SEASON beside the
// accumulation, a custom interval with rows before its first period, sums that
// overflow in one series of two, months, quarters, weeks, days and hours, periods
// whose rows run across many blocks and a BY group of one row. The log (but its step
// times), the listing, the report and every output data set must stay as the
// committed files have them, byte for byte, whatever the thread count.
#include <cstdio>

#include "command_support.h"
#include "golden_files.h"
#include "support/log_mask.h"

namespace {

const fs::path kFixtures = fs::path(VM_FIXTURE_DIR) / "accumulation";

// A repeatable sequence of draws.
struct Draws {
    unsigned state;
    unsigned next(unsigned range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    }
};

std::string number(Draws& r, unsigned range, unsigned missing_one_in, const char* missing = ".") {
    if (r.next(missing_one_in) == 0) return missing;
    return std::to_string(r.next(range)) + "." + std::to_string(r.next(10));
}

// Daily rows of four BY groups: two years of one to three rows a day (the same date
// repeated) with September 2020 left out and x missing through June 2020, one value
// too large early in January 2020; one row alone; 9000 rows in three months; one
// row a day with one missing date.
void write_daily(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "g,date,x,y,z,w\n";
    Draws r{7};
    for (int day = 0; day < 731; ++day) {
        if (day >= 244 && day < 274) continue;
        const int rows = 1 + static_cast<int>(r.next(3));
        for (int k = 0; k < rows; ++k) {
            const bool june = day >= 152 && day < 182;
            const std::string x = day == 3 && k == 0 ? "1e200" : june ? "." : number(r, 500, 13);
            out << "AAA001," << cmdtest::date_after_2020(day) << ',' << x << ',' << number(r, 90, 29, ".A") << ','
                << r.next(40) << ',' << number(r, 7, 17) << '\n';
        }
    }
    out << "BBB002," << cmdtest::date_after_2020(125) << ",4.5,2,3,1\n";
    for (int i = 0; i < 9000; ++i)
        out << "CCC003," << cmdtest::date_after_2020(i / 100) << ',' << number(r, 900, 41) << ',' << number(r, 30, 53)
            << ',' << r.next(9) << ',' << number(r, 3, 61) << '\n';
    for (int day = 0; day < 121; ++day)
        out << "DDD004," << (day == 50 ? std::string() : cmdtest::date_after_2020(day)) << ',' << number(r, 60, 11)
            << ',' << number(r, 20, 11) << ',' << r.next(5) << ',' << number(r, 9, 19) << '\n';
}

// Rows by the second of two BY groups: two days of one to four rows an hour; 6000
// rows of one hour whose x and z are 1.3e152 (their squares overflow when summed)
// beside a plain y, then a few rows of the next hours.
void write_hourly(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out << "g,t,x,y,z\n";
    const long long base = 1893456000;  // 2020-01-01 00:00
    Draws r{11};
    for (int hour = 0; hour < 48; ++hour) {
        const int rows = 1 + static_cast<int>(r.next(4));
        for (int k = 0; k < rows; ++k)
            out << "H1," << base + hour * 3600 + k * 600 << ".5," << number(r, 200, 9) << ',' << number(r, 50, 13)
                << ',' << r.next(8) << '\n';
    }
    for (int i = 0; i < 6000; ++i)
        out << "H2," << base + i / 2 << (i % 2 ? ".5" : "") << ",1.3e152," << number(r, 50, 13) << ",1.3e152\n";
    for (int hour = 1; hour < 4; ++hour)
        out << "H2," << base + hour * 3600 + 60 << "," << hour << "," << hour * 2 << "," << hour * 3 << '\n';
}

// Two BY groups of over a hundred thousand rows each, three series with missing
// values: big.csv with its dates out of order within each group (NOTSORTED), and
// sorted.csv with the same rows in date order, the second group one row a day.
void write_big(const fs::path& unsorted, const fs::path& sorted) {
    std::ofstream out(unsorted, std::ios::binary), in_order(sorted, std::ios::binary);
    out << "g,date,x,y,z\n";
    in_order << "g,date,x,y,z\n";
    Draws r{23};
    for (int i = 0; i < 140000; ++i)
        out << "B1," << cmdtest::date_after_2020(static_cast<int>((i * 7919LL) % 700)) << ',' << number(r, 900, 37)
            << ',' << number(r, 40, 23, ".B") << ',' << r.next(12) << '\n';
    for (int i = 0; i < 140000; ++i)
        in_order << "S1," << cmdtest::date_after_2020(i / 200) << ',' << number(r, 900, 37) << ',' << number(r, 40, 23)
                 << ',' << r.next(12) << '\n';
    for (int day = 0; day < 700; ++day)
        in_order << "S2," << cmdtest::date_after_2020(day) << ',' << number(r, 90, 11) << ',' << number(r, 5, 7) << ','
                 << r.next(3) << '\n';
    for (int i = 0; i < 130000; ++i)
        out << "B2," << cmdtest::date_after_2020(static_cast<int>((i * 104729LL) % 365)) << ',' << number(r, 70, 19)
            << ',' << number(r, 400, 41) << ',' << r.next(6) << '\n';
}

// Inputs of the shapes a CSV reader must take whatever road it reads by, each a
// file of several blocks with its trouble late in it:
// - times: ISO datetimes by the hour with seconds (T1), without (T2), with a
//   fraction, a blank for the T, missing cells among them (T3);
// - bad_time: one datetime that does not exist, in the last block;
// - late_text: a number column with one text cell in the last block, read whole and
//   with OBS= stopping long before it;
// - long_text: a BY value longer than the others in the last block;
// - line_feeds: quoted BY values holding line feeds, every few hundred rows;
// - foreign: a text cell of Windows-1252 bytes in the last block;
// - meta_long, meta_text: a metadata file, and in the last block a cell longer than
//   its variable's length, or a word in a numeric column;
// - shuffled: each group's rows in no order, many rows sharing a date (NOTSORTED).
void write_reader_shapes(const fs::path& in) {
    constexpr int kRows = 20000;
    Draws r{31};
    auto stamp = [](long long hour, int minute, int second) {
        const long long days = hour / 24;
        char text[32];
        std::snprintf(text, sizeof text, "%sT%02lld:%02d:%02d",
                      cmdtest::date_after_2020(static_cast<int>(days)).c_str(), hour % 24, minute, second);
        return std::string(text);
    };
    {
        std::ofstream out(in / "times.csv", std::ios::binary);
        out << "g,t,x\n";
        for (int i = 0; i < kRows; ++i)
            out << "T1," << stamp(i / 3, 20 * (i % 3), i % 60) << ',' << number(r, 90, 13) << '\n';
        for (int i = 0; i < kRows; ++i)
            out << "T2," << stamp(i / 2, 30 * (i % 2), 0).substr(0, 16) << ',' << number(r, 90, 13) << '\n';
        for (int i = 0; i < kRows; ++i) {
            std::string t = stamp(i / 4, 15 * (i % 4), i % 60);
            if (i % 7 == 1) t += ".25";
            if (i % 11 == 2) t[10] = ' ';
            if (i % 1999 == 3) t.clear();
            out << "T3," << t << ',' << number(r, 90, 13) << '\n';
        }
    }
    {
        std::ofstream out(in / "bad_time.csv", std::ios::binary);
        out << "g,t,x\n";
        for (int i = 0; i < kRows; ++i)
            out << "B1," << (i == kRows - 10 ? std::string("2020-02-30T10:00:00") : stamp(i / 3, 0, 0)) << ','
                << number(r, 90, 13) << '\n';
    }
    {
        std::ofstream out(in / "late_text.csv", std::ios::binary);
        out << "g,date,x\n";
        for (int i = 0; i < kRows; ++i)
            out << "L1," << cmdtest::date_after_2020(i / 20) << ',' << (i == kRows - 7 ? "n/a" : number(r, 90, 13))
                << '\n';
    }
    {
        std::ofstream out(in / "long_text.csv", std::ios::binary);
        out << "g,date,x\n";
        for (int i = 0; i < kRows; ++i)
            out << (i < kRows - 100 ? "G1" : "G2-with-a-longer-name") << ',' << cmdtest::date_after_2020(i / 20) << ','
                << number(r, 90, 13) << '\n';
    }
    {
        std::ofstream out(in / "line_feeds.csv", std::ios::binary);
        out << "g,date,x\n";
        for (int i = 0; i < kRows; ++i)
            out << (i < kRows / 2 ? "\"first\ngroup\"" : "\"second\r\ngroup\"") << ','
                << cmdtest::date_after_2020(i / 30) << ',' << number(r, 90, 13) << '\n';
    }
    {
        std::ofstream out(in / "foreign.csv", std::ios::binary);
        out << "g,date,x\n";
        for (int i = 0; i < kRows; ++i)
            out << (i < kRows - 50 ? "Cafe" : "Caf\xE9") << ',' << cmdtest::date_after_2020(i / 20) << ','
                << number(r, 90, 13) << '\n';
    }
    const char* meta = R"({"variables": [{"name": "g", "type": "character", "length": 4},
                          {"name": "date", "type": "numeric", "format": "E8601DA10."},
                          {"name": "x", "type": "numeric"}]})";
    for (const char* name : {"meta_long", "meta_text"}) {
        std::ofstream(in / (std::string(name) + ".meta.json"), std::ios::binary) << meta;
        std::ofstream out(in / (std::string(name) + ".csv"), std::ios::binary);
        out << "g,date,x\n";
        const bool long_cell = name[5] == 'l';
        for (int i = 0; i < kRows; ++i) {
            const bool late = i == kRows - 30;
            out << (late && long_cell ? "M1-too-long" : "M1") << ',' << cmdtest::date_after_2020(i / 20) << ','
                << (late && !long_cell ? "none" : number(r, 90, 13)) << '\n';
        }
    }
    {
        std::ofstream out(in / "shuffled.csv", std::ios::binary);
        out << "g,date,x,y\n";
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < kRows; ++i)
                out << "S" << g << ',' << cmdtest::date_after_2020(static_cast<int>((i * 7919LL + g) % 400)) << ','
                    << number(r, 90, 13) << ',' << r.next(9) << '\n';
    }
}

class AccumulationCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm-accumulation-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::copy_file(kFixtures / "fq.csv", dir_ / "in" / "fq.csv");
        write_daily(dir_ / "in" / "daily.csv");
        write_hourly(dir_ / "in" / "hourly.csv");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The programs with THREADS=threads into a fresh out/: the masked log, the exit
    // status, then the listing, the report and every output data set by name.
    golden::Files run(int threads, const char* programs = "programs.vm", bool printed = true) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const std::string cmd = "cd " + dir_.string() + " && " + std::string(VM_BINARY_DIR) +
                                "/velmoranth --set THREADS=" + std::to_string(threads) + " --log log.txt " +
                                (printed ? "--listing out/listing.txt --html out/report.html " : "") +
                                (kFixtures / programs).string() + " >stdout.txt 2>&1";
        const int raw = std::system(cmd.c_str());
        golden::Files files = golden::read_folder(dir_ / "out");
        files["programs.log"] = vmtest::mask_step_times(golden::slurp(dir_ / "log.txt"));
        files["status"] = std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) + "\n";
        return files;
    }
    fs::path dir_;
};

TEST_F(AccumulationCorpus, EveryOutputIsTheCommittedOneForAnyThreadCount) {
    const fs::path folder = kFixtures / "golden";
    const golden::Files expected = golden::expected(folder, [&] { return run(1); });
    ASSERT_TRUE(expected.count("programs.log") && expected.count("listing.txt") && expected.count("report.html"));
    // the corpus reaches what it was made for
    const std::string& log = expected.at("programs.log");
    for (const char* says : {"is missing in observation", "values of the analysis variables", "custom interval",
                             "falls into the same", "Series that could not be processed"})
        EXPECT_NE(log.find(says), std::string::npos) << says;
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(threads));
        golden::expect_same(folder, expected, run(threads));
    }
}

// The raw rows of groups too large for one block of the series store, read back
// for the statistics and the accumulation after the whole group is read.
TEST_F(AccumulationCorpus, LargeGroupsThroughTheSeriesStoreAreTheCommittedOnes) {
    write_big(dir_ / "in" / "big.csv", dir_ / "in" / "sorted.csv");
    const fs::path folder = kFixtures / "golden_store";
    const golden::Files expected = golden::expected(folder, [&] { return run(1, "store_programs.vm", false); });
    ASSERT_EQ(expected.at("status"), "0\n");
    ASSERT_TRUE(expected.count("notsorted.csv") && expected.count("stats_t.csv") && expected.count("plain.csv"));
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(threads));
        golden::expect_same(folder, expected, run(threads, "store_programs.vm", false));
    }
}

// The shapes of input a CSV reader must take: every output, the log and the status
// as the committed files have them.
TEST_F(AccumulationCorpus, ReaderShapesAreTheCommittedOnes) {
    write_reader_shapes(dir_ / "in");
    const fs::path folder = kFixtures / "golden_reader";
    const golden::Files expected = golden::expected(folder, [&] { return run(1, "reader_programs.vm", false); });
    ASSERT_TRUE(expected.count("programs.log") && expected.count("times.csv") && expected.count("shuffled.csv"));
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(threads));
        golden::expect_same(folder, expected, run(threads, "reader_programs.vm", false));
    }
}

}  // namespace
