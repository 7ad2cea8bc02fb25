// OUTPROCINFO=: rows of a whole program, the row set per requested data set, the
// row store's growth and a failure at creation.
#include <cstring>

#include "out_support.h"
#include "outputs/outputs.h"
#include "outputs/procinfo.h"

namespace {

using outtest::OutputTest;
using outtest::ProgramTest;
using outtest::Written;

// Checks the procedure information data set by two routes. ProcInfoProgram runs whole programs on
// small CSV inputs and reads the result back, while ProcInfoStore takes a run state from read()
// and calls the writer or the row store directly. The store is used in the order create, append,
// write, free. Group 1 of this input has no value of y, which gives a failure counter something to
// count.
const char* kInput =
    "g,date,x,y\n"
    "1,2020-01-01,1,.\n"
    "1,2020-02-01,2,.\n"
    "2,2020-01-01,3,4\n";

class ProcInfoProgram : public ProgramTest {};

// Keeps the order in which the rows were written, so comparing the result with a list checks
// names, order and row count together.
std::vector<std::string> names_of(const Written& w) {
    std::vector<std::string> out;
    for (size_t r = 0; r < w.texts.size(); ++r) out.push_back(w.text(r, "_NAME_"));
    return out;
}

TEST_F(ProcInfoProgram, AloneTwoRows) {
    input("k", kInput);
    ASSERT_EQ(run("proc velmoranth data=in.k outprocinfo=work.p; by g; id date interval=month; var x y; run;"), 0);
    Written w = written("p");
    ASSERT_TRUE(w.found);
    EXPECT_EQ(w.names(), "_SOURCE_ _NAME_ _LABEL_ _STAGE_ _VALUE_");
    EXPECT_EQ(w.label, "Procedure information");
    const char* labels[] = {"Source", "Name", "Label", "Stage", "Value"};
    const int lengths[] = {32, 32, 256, 32, 8};
    for (size_t c = 0; c < 5; ++c) {
        EXPECT_EQ(w.columns[c].label, labels[c]);
        EXPECT_EQ(w.columns[c].length, lengths[c]);
    }
    // Stops the test here if a row is lacking, since the checks below index rows 0 and 1.
    ASSERT_EQ(w.numbers.size(), 2u);
    EXPECT_EQ(names_of(w), (std::vector<std::string>{"SERIES", "FAILURES"}));
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(w.text(r, "_SOURCE_"), "VELMORANTH");
        EXPECT_EQ(w.text(r, "_STAGE_"), "ALL");
    }
    // The value 4 includes y of group 1, although all its values are missing.
    EXPECT_EQ(w.text(0, "_LABEL_"), "Number of series processed");
    EXPECT_EQ(w.num(0, "_VALUE_"), 4) << "two series in two groups";
}

TEST_F(ProcInfoProgram, RowsForTheRequestedDataSets) {
    input("k", kInput);
    ASSERT_EQ(run("proc velmoranth data=in.k outprocinfo=work.p outfreq=work.f outsum=work.s outtrend=work.t "
                  "outseason=work.se; by g; id date interval=month accumulate=total; var x y; run;"),
              0);
    Written w = written("p");
    // The rows keep a fixed order whatever the order of the options: OUTFREQ= is requested before
    // the others but comes last. OUTSUM= appears under the name OUTSTAT.
    EXPECT_EQ(names_of(w),
              (std::vector<std::string>{"SERIES", "FAILURES", "OUTTREND", "OUTSEASON", "OUTSTAT", "OUTFREQ"}));
    EXPECT_EQ(w.text(4, "_LABEL_"), "Series whose summary statistics failed");
    // y of group 1 has no value: its frequency analysis counts as failed
    EXPECT_EQ(w.num(5, "_VALUE_"), 1);
}

TEST_F(ProcInfoProgram, StepWithoutSeriesCountsZero) {
    input("k", "g,date,x\n");
    // The input has a header and no observations. The return code is not looked at; what matters
    // is that the two standing rows and the one for OUTSUM= are still written, with zeros.
    run("proc velmoranth data=in.k outprocinfo=work.p outsum=work.s; id date interval=month; var x; run;");
    Written w = written("p");
    ASSERT_EQ(w.numbers.size(), 3u);
    for (size_t r = 0; r < 3; ++r) EXPECT_EQ(w.num(r, "_VALUE_"), 0) << w.text(r, "_NAME_");
}

class ProcInfoStore : public OutputTest {};

// Every output data set requested: nine rows in order, OUTSSA= and OUTSPECTRA= add
// none; each row takes its own counter.
TEST_F(ProcInfoStore, EveryRequestedDataSet) {
    ZTSPROC* s = read(
        "outprocinfo=work.p outtrend=work.a1 outseason=work.a2 outsum=work.a3 outfreq=work.a4 "
        "outdecomp=work.a5 outcorr=work.a6 outcrosscorr=work.a7 outssa=work.a8 outspectra=work.a9; "
        "id date interval=month accumulate=total; var x; crossvar y;");
    // Each counter gets a value of its own, so a row that took its neighbour's counter would show.
    // The 90 and 91 of the two data sets without a row must not turn up anywhere.
    s->series_processed = 10;
    s->series_failed = 1;
    s->fail_trend = 2;
    s->fail_season = 3;
    s->fail_sum = 4;
    s->fail_freq = 5;
    s->fail_decomp = 6;
    s->fail_corr = 7;
    s->fail_crosscorr = 8;
    s->fail_ssa = 90;
    s->fail_spectra = 91;
    // If these data sets had not been opened, the lack of rows for OUTSSA= and OUTSPECTRA= would
    // prove nothing.
    ASSERT_TRUE(s->ds[DS_OUTSSA].handle && s->ds[DS_OUTSPECTRA].handle && s->ds[DS_OUTCROSSCORR].handle);
    write_outprocinfo(s);
    Written w = written("p");
    const std::vector<std::string> order = {"SERIES",  "FAILURES",  "OUTTREND", "OUTSEASON",   "OUTSTAT",
                                            "OUTFREQ", "OUTDECOMP", "OUTCORR",  "OUTCROSSCORR"};
    const double values[] = {10, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(names_of(w), order);
    for (size_t r = 0; r < order.size(); ++r) EXPECT_EQ(w.num(r, "_VALUE_"), values[r]) << order[r];
}

TEST_F(ProcInfoStore, GrowsByFiftyKeepingRows) {
    ZTSPROC* s = read("outprocinfo=work.p; var x;");
    ZTSPINFO store{};
    ASSERT_EQ(create_procinfo_data_set(s->pool1, nullptr, &s->ds[DS_OUTPROCINFO], 0, nullptr, 0, &store), 0);
    EXPECT_EQ(store.capacity, 50);
    // One row more than the first capacity of 50 forces exactly one growth, to 100.
    for (int i = 0; i < 51; ++i) {
        ZTSPINFOROW row{};
        std::string n = "R" + std::to_string(i);
        row.name.length = static_cast<int16_t>(n.size());
        // The text fields have a fixed width and are padded with blanks. The fill has to come
        // before the copy, or it would wipe the name.
        std::memset(row.name.text, ' ', 32);
        std::memcpy(row.name.text, n.data(), n.size());
        std::memset(row.label.text, ' ', 256);
        std::memset(row.source.text, ' ', 32);
        std::memset(row.stage.text, ' ', 32);
        row.value = i;
        ASSERT_EQ(append_procinfo_row(&store, &row), 0);
    }
    EXPECT_EQ(store.capacity, 100);
    EXPECT_EQ(store.count, 51);
    // Writing comes before freeing, because freeing drops the row array and leaves the pointer
    // null.
    EXPECT_EQ(write_procinfo_rows(&store), 0);
    EXPECT_EQ(free_procinfo_rows(&store), 0);
    EXPECT_EQ(store.rows, nullptr);
    Written w = written("p");
    ASSERT_EQ(w.numbers.size(), 51u);
    // Rows 0 to 49 were stored before the growth and row 50 after it, so this loop shows that the
    // enlarged array kept the earlier rows.
    for (size_t r = 0; r < 51; ++r) {
        EXPECT_EQ(w.text(r, "_NAME_"), "R" + std::to_string(r));
        EXPECT_EQ(w.num(r, "_VALUE_"), static_cast<double>(r));
    }
}

TEST_F(ProcInfoStore, ArgumentChecks) {
    ZTSPROC* s = read("outprocinfo=work.p; var x;");
    ZTSPINFO store{};
    ZTSPINFOROW row{};
    // Each of the four creation calls spoils one argument and leaves the others valid, so a result
    // of -2 can be traced to that argument: the pool, the data set, the fourth argument or the
    // store.
    EXPECT_EQ(create_procinfo_data_set(nullptr, nullptr, &s->ds[DS_OUTPROCINFO], 0, nullptr, 0, &store), -2);
    EXPECT_EQ(create_procinfo_data_set(s->pool1, nullptr, nullptr, 0, nullptr, 0, &store), -2);
    EXPECT_EQ(create_procinfo_data_set(s->pool1, nullptr, &s->ds[DS_OUTPROCINFO], 2, nullptr, 0, &store), -2);
    EXPECT_EQ(create_procinfo_data_set(s->pool1, nullptr, &s->ds[DS_OUTPROCINFO], 0, nullptr, 0, nullptr), -2);
    EXPECT_EQ(append_procinfo_row(nullptr, &row), -2);
    EXPECT_EQ(write_procinfo_rows(nullptr), -2);
    EXPECT_EQ(free_procinfo_rows(nullptr), -2);
}

// The row array cannot be had: message 4950, no row, the return code unchanged.
TEST_F(ProcInfoStore, CreationFailureGivesOneMessage) {
    ZTSPROC* s = read("outprocinfo=work.p; var x;");
    host::MemoryState& m = th.host().memory();
    // The failure is set to begin at the present allocation count and to last for one allocation.
    // Setting it after read() keeps the set-up out of its reach.
    m.fail_from = m.allocations;
    m.fail_count = 1;
    write_outprocinfo(s);
    // The failure plan is withdrawn before the checks, so that it cannot affect the calls they
    // make.
    m.fail_from = -1;
    m.fail_count = 0;
    std::vector<int> ours;
    // Messages from other catalogues are passed over, so the comparison below demands exactly one
    // message from catalogue 719.
    for (const auto& msg : host::issued_messages())
        if (msg.catalogue == 719) ours.push_back(msg.number);
    EXPECT_EQ(ours, std::vector<int>{4950});
    EXPECT_EQ(message_text(4950), "The OUTPROCINFO= data set could not be written completely.");
    EXPECT_EQ(s->rc, 0);
    Written w = written("p");
    EXPECT_EQ(w.numbers.size(), 0u);
}

}  // namespace
