// Time IDs as users give them, through the command: descending values inside a
// period, missing IDs, more gaps than are noted, unsorted IDs and BY values, a
// custom interval with holes, working days with weekend values, shifted,
// multiplied and retail intervals, datetimes with fractional seconds, values
// outside the calendar, and large inputs whose groups run across many blocks of
// rows. The log and every output data set must stay as the committed files have
// them, byte for byte, whatever the thread count (VM_REGENERATE=1 rewrites them).
#include <cstdio>
#include <map>

#include "command_support.h"
#include "golden_files.h"
#include "support/log_mask.h"

namespace {

const fs::path kFixtures = fs::path(VM_FIXTURE_DIR) / "timeids";

using golden::slurp;

struct Group {
    const char* key;
    int rows;
    int fall_at = -1;  // the row whose date goes back 40 days, -1 none
};

// Rows spread over a year and a half of days, several a day.
void write_large(const fs::path& path, std::initializer_list<Group> groups) {
    std::ofstream out(path, std::ios::binary);
    out << "g,date,x,y\n";
    unsigned state = 12345;
    for (const Group& g : groups)
        for (int i = 0; i < g.rows; ++i) {
            state = state * 1103515245u + 12345u;
            int day = static_cast<int>(static_cast<long>(i) * 540 / g.rows);
            if (i == g.fall_at) day -= 40;
            out << g.key << ',' << cmdtest::date_after_2020(day) << ',' << (state >> 8) % 1000 << '.'
                << (state >> 4) % 10 << ',' << (i % 97 == 5 ? std::string(".") : std::to_string((state >> 12) % 5000))
                << '\n';
        }
}

class TimeIdCorpus : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm-timeids-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        for (const auto& e : fs::directory_iterator(kFixtures))
            if (e.path().extension() == ".csv") fs::copy_file(e.path(), dir_ / "in" / e.path().filename());
        // groups ending inside a block, at its last row and past it; one out of BY order
        write_large(dir_ / "in" / "big.csv",
                    {{"G1", 4095}, {"G2", 1}, {"G3", 4097}, {"G4", 9000}, {"G5", 20000}, {"G3", 10}, {"G6", 50}});
        // a group whose time IDs go back late in it, groups of whole blocks
        write_large(dir_ / "in" / "bigfall.csv", {{"G1", 12000, 9000}, {"G2", 5000}, {"G3", 8192}, {"G4", 3}});
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Runs the corpus with THREADS=threads into a fresh out/: the masked log, then
    // every output file by name.
    std::map<std::string, std::string> run(int threads) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const std::string cmd = "cd " + dir_.string() + " && " + std::string(VM_BINARY_DIR) +
                                "/velmoranth --set THREADS=" + std::to_string(threads) + " --log log.txt " +
                                (kFixtures / "corpus.vm").string() + " >stdout.txt 2>&1";
        const int raw = std::system(cmd.c_str());
        std::map<std::string, std::string> files;
        files["corpus.log"] = vmtest::mask_step_times(slurp(dir_ / "log.txt"));
        files["status"] = std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) + "\n";
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            files[e.path().filename().string()] = slurp(e.path());
        return files;
    }
    fs::path dir_;
};

TEST_F(TimeIdCorpus, LogAndOutputsAreTheCommittedOnesForAnyThreadCount) {
    const fs::path folder = kFixtures / "golden";
    const golden::Files expected = golden::expected(folder, [&] { return run(1); });
    ASSERT_FALSE(expected.empty());
    // the corpus reaches what it was made for
    const std::string& log = expected.at("corpus.log");
    for (const char* says :
         {"is not sorted by its time ID", "is missing in observation", "Ten gaps between time IDs",
          "lies in no period of the custom interval", "cannot be computed", "is not sorted by", "falls into the same"})
        EXPECT_NE(log.find(says), std::string::npos) << says;
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(threads));
        golden::expect_same(folder, expected, run(threads));
    }
}

}  // namespace
