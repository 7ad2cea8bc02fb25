// A 52/53-week fiscal calendar end to end: daily sales of three stores accumulated
// by fiscal month and fiscal quarter of an INTERVALDS= data set, against values an
// independent generator derived by its own week arithmetic.
#include <fstream>
#include <map>
#include <sstream>

#include "intervals/intervals.h"
#include "pipeline_support.h"
#include "support/program_fixture.h"

namespace pipetest {
namespace {

// Runs complete programs on custom intervals defined by data sets and compares the resulting
// tables with fixture files or hand-worked sums. The fixture class loads the calendar and the
// sales, run_steps writes one procedure step per accumulation, and the tests look up the output
// tables by name and store. Expected rows are matched to output rows by position within a store,
// so the fixture files must list the periods in output order. A last test builds its own
// eight-hour intervals.
const std::string kFixtures = std::string(VM_FIXTURE_DIR) + "/intervals/fiscal/";

// A file that cannot be opened gives an empty string, and fixture_rows then gives no rows.
std::string file_text(const std::string& name) {
    std::ifstream in(kFixtures + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of a fixture table, split at commas, without the header.
std::vector<std::vector<std::string>> fixture_rows(const std::string& name) {
    std::istringstream in(file_text(name));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    // Reads the header and drops it.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        // Splitting this way yields no cell for an empty field at the end of a line, so a missing
        // number has to be written as a period, which number understands.
        std::stringstream cs(line);
        std::string cell;
        while (std::getline(cs, cell, ',')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

double number(const std::string& cell) { return cell == "." ? miss() : std::stod(cell); }

// Counts must agree exactly, sums and means within 1e-12 relative.
void expect_same(double got, double want, const std::string& where) {
    // A missing value has no distance to measure, so it is checked apart from the numbers.
    if (is_miss(want)) {
        EXPECT_TRUE(is_miss(got)) << where << ": " << got;
        return;
    }
    // In a helper the ASSERT returns only from expect_same; the calling test goes on with its next
    // row.
    ASSERT_FALSE(is_miss(got)) << where;
    // The bound shrinks with the expected value, so an expected 0 must be met exactly.
    EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << where;
}

class FiscalCalendar : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        input("fiscal", file_text("fiscal.csv"));
        vmtest::write_meta(dir_ / "in", "fiscal", file_text("fiscal.meta.json"));
        input("sales", file_text("sales.csv"));
    }

    // One step per accumulation; the definitions are read in the first.
    int run_steps(const char* interval, std::initializer_list<const char*> accumulations) {
        // The option is set once, ahead of the steps, and stays in force for all of them.
        std::string program = "options intervalds=(Fiscal=in.FISCAL);\n";
        for (const char* acc : accumulations) {
            const std::string a = acc;
            // The accumulation name becomes the suffix of the three output tables, so total writes
            // o_total, s_total and z_total. That keeps the steps from overwriting each other
            // within one program.
            program += "proc velmoranth data=in.sales out=work.o_" + a + " outsum=work.s_" + a + " outseason=work.z_" +
                       a + ";\n  by store; id date interval=" + interval +
                       " start='15jul2016'd end='30jun2019'd accumulate=" + a + ";\n  var sales;\nrun;\n";
        }
        return run(program);
    }
};

TEST_F(FiscalCalendar, FiscalMonthsAgreeWithTheGenerator) {
    ASSERT_EQ(run_steps("fiscal", {"total", "average", "n"}), 0);
    // Counts the rows taken so far for each accumulation and store. It serves first as the
    // position of the next output row and later as the expected number of rows.
    std::map<std::string, int> rows_per_acc;
    for (const auto& r : fixture_rows("expected_out.csv")) {
        if (r[1] != "FISCAL") continue;
        std::string acc = r[0];
        // The fixture's accumulation names are lowered to match the table names built by
        // run_steps; tolower returns an int, hence the cast.
        for (char& c : acc) c = static_cast<char>(std::tolower(c));
        const Table o = table("o_" + acc).where("store", r[2]);
        const int row = rows_per_acc[acc + r[2]]++;
        // The row must exist before it is read, and an output that is too short stops the test
        // here.
        ASSERT_LT(static_cast<size_t>(row), o.rows()) << acc << " " << r[2];
        const std::string where = acc + " store " + r[2] + " period " + r[3];
        EXPECT_EQ(o.num(static_cast<size_t>(row), "date"), number(r[3])) << where;
        expect_same(o.num(static_cast<size_t>(row), "sales"), number(r[4]), where);
    }
    // The loop above sees only rows the fixture lists, so surplus output rows are caught by
    // comparing the totals.
    for (const char* acc : {"total", "average", "n"})
        for (const char* store : {"A", "B", "C"})
            EXPECT_EQ(table(std::string("o_") + acc).where("store", store).rows(),
                      static_cast<size_t>(rows_per_acc[std::string(acc) + store]))
                << acc << " " << store;

    for (const auto& r : fixture_rows("expected_sum.csv")) {
        std::string acc = r[0];
        for (char& c : acc) c = static_cast<char>(std::tolower(c));
        const Table s = table("s_" + acc).where("store", r[1]);
        // OUTSUM= has one row per BY group, and row 0 is read right after this.
        ASSERT_EQ(s.rows(), 1u) << acc << " " << r[1];
        const std::string where = "OUTSUM= " + acc + " store " + r[1];
        EXPECT_EQ(s.num(0, "NOBS"), number(r[2])) << where;
        EXPECT_EQ(s.num(0, "N"), number(r[3])) << where;
        EXPECT_EQ(s.num(0, "NMISS"), number(r[4])) << where;
        expect_same(s.num(0, "SUM"), number(r[5]), where);
        expect_same(s.num(0, "MEAN"), number(r[6]), where);
    }

    // Seasonality 12 from SEASON: twelve seasons per store.
    const Table z = table("z_total");
    EXPECT_EQ(z.rows(), 36u);
    for (const auto& r : fixture_rows("expected_season.csv")) {
        const Table zs = z.where("store", r[0]);
        // Without this flag a season absent from the output would pass unnoticed, since the inner
        // loop would compare nothing.
        bool seen = false;
        for (size_t i = 0; i < zs.rows(); ++i) {
            // Seasons are found by their number, not by position as the periods are.
            if (zs.num(i, "_SEASON_") != number(r[1])) continue;
            seen = true;
            const std::string where = "OUTSEASON= store " + r[0] + " season " + r[1];
            EXPECT_EQ(zs.num(i, "N"), number(r[3])) << where;
            expect_same(zs.num(i, "SUM"), number(r[4]), where);
            expect_same(zs.num(i, "MEAN"), number(r[5]), where);
        }
        EXPECT_TRUE(seen) << r[0] << " season " << r[1];
    }

    // The ID takes BEGIN's format.
    const vmtest::DataSetContents out = vmtest::read_data_set_file(dir_ / "work" / "o_total.csv");
    // A negative position means the column is absent; it must be ruled out before the cast to
    // size_t, which would turn it into a huge index.
    ASSERT_GE(out.column("date"), 0);
    EXPECT_EQ(out.columns[static_cast<size_t>(out.column("date"))].format, "DATE9.");
    // GoogleTest evaluates the streamed part only when the check fails, so front is not called on
    // an empty list.
    EXPECT_TRUE(not_built().empty()) << not_built().front();
}

// The 3 after the interval's name is a multiplier: INTERVALDS= defines only Fiscal, and three of
// its periods form one quarter. The rows come from the same fixture file under the name FISCAL3.
TEST_F(FiscalCalendar, ThreeFiscalMonthsMakeAFiscalQuarter) {
    ASSERT_EQ(run_steps("fiscal3", {"total"}), 0);
    std::map<std::string, int> rows_per_store;
    for (const auto& r : fixture_rows("expected_out.csv")) {
        if (r[1] != "FISCAL3") continue;
        const Table o = table("o_total").where("store", r[2]);
        const int row = rows_per_store[r[2]]++;
        ASSERT_LT(static_cast<size_t>(row), o.rows()) << r[2];
        const std::string where = "store " + r[2] + " quarter " + r[3];
        EXPECT_EQ(o.num(static_cast<size_t>(row), "date"), number(r[3])) << where;
        expect_same(o.num(static_cast<size_t>(row), "sales"), number(r[4]), where);
    }
    // A store without fixture rows gets a count of 0 from the map, so any output for it would
    // fail.
    for (const char* store : {"A", "B", "C"})
        EXPECT_EQ(table("o_total").where("store", store).rows(), static_cast<size_t>(rows_per_store[store])) << store;
}

// Eight-hour shifts: BEGIN's DATETIME format makes the values seconds; without a
// format the values, being beyond a day's seconds, are still read as datetimes.
TEST_F(FiscalCalendar, ShiftsOfEightHours) {
    std::string shifts = "begin\n";
    const double first = 86400.0 * 22000;  // 2020-03-27
    // Shifts start 8 * 3600 = 28800 seconds apart, and nine of them span three days. The cast to a
    // 64-bit integer makes to_string write plain digits without decimals.
    for (int i = 0; i < 9; ++i) shifts += std::to_string(static_cast<int64_t>(first) + i * 28800) + "\n";
    input("shifts", shifts);
    vmtest::write_meta(
        dir_ / "in", "shifts",
        R"({"variables": [{"name": "begin", "type": "numeric", "length": 8, "format": "DATETIME20."}]})");
    input("plain", shifts);
    std::string readings = "t,x\n";
    // One reading an hour, with the hour as its value, fills the first three shifts. They total 0
    // + ... + 7 = 28, 8 + ... + 15 = 92 and 16 + ... + 23 = 156.
    for (int h = 0; h < 24; ++h)
        readings += std::to_string(static_cast<int64_t>(first) + h * 3600) + "," + std::to_string(h) + "\n";
    input("readings", readings);
    ASSERT_EQ(run("options intervalds=(SHIFT=in.shifts PLAIN=in.plain);\n"
                  "proc velmoranth data=in.readings out=work.a; id t interval=shift accumulate=total; var x; run;\n"
                  "proc velmoranth data=in.readings out=work.b; id t interval=plain accumulate=total; var x; run;\n"),
              0);
    for (const char* member : {"a", "b"}) {
        const Table o = table(member);
        ASSERT_EQ(o.rows(), 3u) << member;
        expect_values(o.column_values("x"), {28, 92, 156});
        expect_values(o.column_values("t"), {first, first + 28800, first + 57600});
    }
    const vmtest::DataSetContents a = vmtest::read_data_set_file(dir_ / "work" / "a.csv");
    const vmtest::DataSetContents b = vmtest::read_data_set_file(dir_ / "work" / "b.csv");
    // With a format on BEGIN the output takes it over; without one the time ID gets a default
    // datetime format of width 16.
    EXPECT_EQ(a.columns[static_cast<size_t>(a.column("t"))].format, "DATETIME20.");
    EXPECT_EQ(b.columns[static_cast<size_t>(b.column("t"))].format, "DATETIME16.");

    ZINTSPEC d{};
    // The definitions from the program above are still known after it ends, so the names can be
    // parsed directly here.
    ASSERT_EQ(zint_parse_name("SHIFT", -1, &d), ZINT_PARSE_OK);
    EXPECT_EQ(d.kind, 's');
    char name[32];
    int16_t length = 0, width = 0, narrow = 0;
    zint_get_default_format(&d, name, &length, &width, &narrow);
    // The text is built from the returned length and does not rely on a terminator in the buffer.
    EXPECT_EQ(std::string(name, static_cast<size_t>(length)), "DATETIME");
    ASSERT_EQ(zint_parse_name("PLAIN", -1, &d), ZINT_PARSE_OK);
    EXPECT_EQ(d.kind, 's');
    zint_get_default_format(&d, name, &length, &width, &narrow);
    EXPECT_EQ(
        std::string(name, static_cast<size_t>(length)) + " " + std::to_string(width) + "/" + std::to_string(narrow),
        "DATETIME 16/16");
}

}  // namespace
}  // namespace pipetest
