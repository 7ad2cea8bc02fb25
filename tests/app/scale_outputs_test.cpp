// The outputs of larger printed runs, held to their known bytes: every data set,
// the listing and the report of steps over 200 and 1,000 BY groups, compared by
// size and digest with the outputs these programs gave when they were last checked
// by hand.  Work on the speed or the memory of a run must not change one byte.
#include <cstdint>
#include <cstdio>
#include <map>

#include "command_support.h"

namespace {

using cmdtest::Command;
using cmdtest::Result;

// FNV-1a over the file's bytes, with its size: enough to tell any change.
std::string digest(const std::string& bytes) {
    // This is the standard 64-bit FNV offset basis, so an empty file still gets a definite value:
    // 0:cbf29ce484222325.
    std::uint64_t h = 14695981039346656037ull;
    // Reading each char as unsigned matters for bytes of 0x80 and above: a signed char would be
    // sign-extended and flip the upper 56 bits of h too.
    for (unsigned char c : bytes) {
        h ^= c;
        // The product wraps modulo 2^64, which is defined for unsigned types and is part of the
        // hash.
        h *= 1099511628211ull;
    }
    char text[48];
    // The zero padding keeps the hash at 16 digits, and the cast matches %llx where uint64_t is
    // unsigned long. The longest text is 20 + 1 + 16 characters and the terminator, within the 48.
    std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(h));
    return text;
}

// Inputs go to in and everything a run writes goes to out, so digests() can take the whole of out
// as the result.
class ScaleOutputs : public Command {
protected:
    void SetUp() override {
        Command::SetUp();
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
    }
    // BY groups g = 0..groups-1 of `months` monthly rows, x with two decimals and y a
    // seasonal pattern per group, from a fixed generator.
    void write_input(const std::string& name, int groups, int months) {
        // The state must not be zero, since the shifts and XORs below would keep it there. It
        // restarts on each call, so the files repeat one sequence: rows 3 and 4 of s.csv are
        // months 2 and 3 of group 0, while in t.csv the same draws fill group 1.
        std::uint64_t state = 88172645463325252ull;
        std::string text = "g,date,x,y\n";
        char row[96];
        for (int g = 0; g < groups; ++g)
            for (int m = 0; m < months; ++m) {
                // One draw serves one row, both x and y. Changing the shifts, their order or the
                // loop order changes the input and with it the expected digests.
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // The range 0 to 999999 gives x from 0.00 to 9999.99; 5 cents prints as 0.05.
                const int cents = static_cast<int>(state % 1000000);
                // For g = 8 and m = 13 the date is 2021-02-01 and the whole part of y is 1 * 3 + 1
                // = 4.
                std::snprintf(row, sizeof row, "%d,%04d-%02d-01,%d.%02d,%d.%03d\n", g, 2020 + m / 12, m % 12 + 1,
                              cents / 100, cents % 100, (g % 7) * 3 + m % 12, static_cast<int>((state >> 20) % 1000));
                text += row;
            }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a run reads it.
        std::ofstream(dir_ / "in" / name) << text;
    }
    // The map sorts by file name, so the unspecified order of the directory iterator has no
    // effect.
    std::map<std::string, std::string> digests() const {
        std::map<std::string, std::string> d;
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            d[e.path().filename().string()] = digest(slurp(e.path().string()));
        return d;
    }
};

// Prints the digests in the form of the expected tables below, ready to compare or copy.
std::string shown(const std::map<std::string, std::string>& d) {
    std::string s;
    for (const auto& [file, value] : d) s += "{\"" + file + "\", \"" + value + "\"},\n";
    return s;
}

TEST_F(ScaleOutputs, PrintedRunsKeepTheirBytes) {
    // 24 rows per group make 24,000 rows, so obs=4800 in the programs below keeps exactly the
    // first 200 groups.
    write_input("s.csv", 1000, 24);
    write_input("t.csv", 1000, 2);
    // The expected map lists every file of out, so an extra or absent file fails as a changed one
    // does. Both cases over 200 groups expect the same r.csv and sm.csv, although their printing
    // differs.
    struct Case {
        const char* name;
        const char* program;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"summaries and decomposition, 200 BY groups",
         "proc velmoranth data=d.s(obs=4800) out=o.r outsum=o.sm outdecomp=o.dc print=(summary descstats); by g; "
         "id date interval=month accumulate=total; var x y; decomp tcc sc ic sa; run;",
         {
             {"dc.csv", "775489:2aa1786a8445a196"},
             {"dc.meta.json", "1259:89783100809e15b9"},
             {"l.txt", "314467:34b7342ad96a3d12"},
             {"r.csv", "138542:f427eeab6a6d2fd8"},
             {"r.html", "559117:e03587016ba802c1"},
             {"r.meta.json", "505:a7cb34c244734f4d"},
             {"sm.csv", "42689:9499ba421a15db50"},
             {"sm.meta.json", "2124:783e0824b7fe54c5"},
         }},
        {"summaries and decomposition, 1,000 BY groups",
         "proc velmoranth data=d.s out=o.r outsum=o.sm outdecomp=o.dc print=(summary descstats); by g; "
         "id date interval=month accumulate=total; var x y; decomp tcc sc ic sa; run;",
         {
             {"dc.csv", "3897705:e6c76b6a7bbb6d78"},
             {"dc.meta.json", "1259:89783100809e15b9"},
             {"l.txt", "1571508:091d8127e85e8a51"},
             {"r.csv", "703039:c7c8dad7cfa16e2a"},
             {"r.html", "2791279:73b1fd54581385fa"},
             {"r.meta.json", "505:a7cb34c244734f4d"},
             {"sm.csv", "213868:d011b004133c4fab"},
             {"sm.meta.json", "2124:783e0824b7fe54c5"},
         }},
        {"every table and graph, 200 BY groups",
         "proc velmoranth data=d.s(obs=4800) out=o.r outsum=o.sm print=all plots=all; by g; "
         "id date interval=month; var x y; run;",
         {
             {"l.txt", "787667:1e73ec231936b6b4"},
             {"r.csv", "138542:f427eeab6a6d2fd8"},
             {"r.html", "39859359:5f7807379fc961fe"},
             {"r.meta.json", "505:a7cb34c244734f4d"},
             {"sm.csv", "42689:9499ba421a15db50"},
             {"sm.meta.json", "2124:783e0824b7fe54c5"},
         }},
        {"every table of BY groups of two months, 1,000 BY groups",
         "proc velmoranth data=d.t out=o.r print=all; by g; id date interval=month; var x y; run;",
         {
             {"l.txt", "1565496:f9e416fa5b7a721c"},
             {"r.csv", "58129:d6948e445b4a5038"},
             {"r.html", "2775001:8f4d9446828a9427"},
             {"r.meta.json", "505:a7cb34c244734f4d"},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, files of an earlier case, such as dc.csv, would be counted in a later case
        // that does not write them.
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const std::string out = (dir_ / "out").string();
        Result r = run("--lib d=" + (dir_ / "in").string() + " --lib o=" + out + " --listing " + out +
                       "/l.txt --html " + out + "/r.html " + write_program(c.program));
        // A failed run ends the test here, whereas a changed digest below lets the remaining cases
        // run and report theirs.
        ASSERT_EQ(r.status, 0) << r.err;
        const auto got = digests();
        EXPECT_EQ(got, c.expected) << "the outputs now:\n" << shown(got);
    }
}

}  // namespace
