// The driver's call order, BY-group loop, failure handling and summary notes, with
// the routines it calls replaced by recorders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "frame/calls.h"
#include "frame/host_calls.h"
#include "outputs/xml.h"
#include "support/test_host.h"

namespace {

// What the recorders act out during one run. The defaults describe an error-free step with one
// group and one series, and a test changes only the fields it is about, after SetUp and before
// run().
struct Scenario {
    int nby = 0;
    int nseries = 1;
    std::vector<int> groups = {1};  // indicators returned by the next-BY-group service
    int periods = 5;
    // With 0 the procedure accumulates by itself; the tests use 1 and 2 for the in-database path.
    // A nonzero indb_result is a failure there, and indb_must decides whether it ends the step or
    // leads to the fallback.
    int indb_mode = 0;
    int indb_must = 0;
    int indb_result = 0;
    bool xml = false;
    // A negative value also makes the recorder hand back a null writer.
    int create_xml_result = 0;
    bool define_stops = false;
    int open_xml_result = 0;
    int close_xml_result = 0;
    int finish_store_result = 0;
    bool read_stops_group = false;  // read_by_group sets the stop flag in group 2
    // A limit is passed only when the count is greater: 50 errors against 50 give no note, 51 do.
    int data_errors = 0, max_data_error = 50;
    int analysis_errors = 0, max_error = 50;
    int processed = 0, failed = 0;
    // A failure count is noted only if its output data set is open, hence the flag beside each
    // count.
    int fail_trend = 0;
    bool outtrend_open = false;
    int fail_corr = 0;
    bool outcorr_open = false;
};

Scenario g_sc;
// Calls, pages and messages share this log, so a test can compare their relative order. Status
// codes are kept apart in g_status and do not show up here.
std::vector<std::string> g_calls;
std::vector<std::string> g_messages;  // "cat/num(args)"
std::vector<int> g_status;
int g_pages = 0;
size_t g_next_group = 0;
int g_xml_groups = 0;
ZTSXML g_writer{};  // no document open
ZTSXML* const kWriter = &g_writer;
// A marker for "open": the recorders store it but never read through it.
void* const kHandle = reinterpret_cast<void*>(0x2000);

void rec(const std::string& what) { g_calls.push_back(what); }

// The arguments have to be read with the types the driver passes, which depend on the message
// number. Numbers not listed here leave their arguments unread and are logged bare, as "719/40";
// message 719/121 with 51 and 50 becomes "719/121(51,50)".
int fake_message(int cat, int num, ...) {
    std::string m = std::to_string(cat) + "/" + std::to_string(num);
    va_list ap;
    va_start(ap, num);
    if (cat == 719 && num >= 101 && num <= 111) {
        m += "(" + std::to_string(va_arg(ap, int64_t)) + ")";
    } else if (cat == 719 && (num == 120 || num == 121)) {
        // Read in two statements, because the order of two va_arg calls within one expression
        // would not be fixed.
        int64_t a = va_arg(ap, int64_t);
        int64_t b = va_arg(ap, int64_t);
        m += "(" + std::to_string(a) + "," + std::to_string(b) + ")";
    } else if (cat == 719 && num >= 130 && num <= 133) {
        // The text comes as a length and a pointer and need not end in a zero: length 4 with the
        // blank-padded "INFO    " gives "(INFO)".
        int n = va_arg(ap, int);
        const char* t = va_arg(ap, const char*);
        m += "(" + std::string(t, n) + ")";
    }
    va_end(ap);
    g_messages.push_back(m);
    rec("msg " + m);
    return 0;
}
int fake_status(int code, int) {
    g_status.push_back(code);
    return 0;
}
// Hands out the scenario's indicators one at a time, then 0 for every further call, which tells
// the driver that no group is left.
int fake_next_group(void*) {
    if (g_next_group >= g_sc.groups.size()) return 0;
    return g_sc.groups[g_next_group++];
}
int fake_new_page(void*) {
    ++g_pages;
    rec("page");
    return 0;
}

// Starts from the default table, so a routine not replaced below stays the real one. The table
// holds plain function pointers and the lambdas cannot capture, which is why the scenario and the
// logs are globals.
ZTSDRIVERCALLS recorder_calls() {
    ZTSDRIVERCALLS c = default_driver_calls();
    // The real routine runs first, since the rest of the step needs the state it sets up; "begin"
    // is logged only after it has returned.
    c.begin_procedure = [] {
        ::begin_procedure();
        rec("begin");
    };
    c.make_grammar_descriptor = []() -> ZTSGRAMMAR* {
        rec("grammar");
        // Any non-null value will do: the parser recorder ignores its argument, and null would
        // mean failure.
        return reinterpret_cast<ZTSGRAMMAR*>(0x10);
    };
    c.run_statement_parser = [](ZTSGRAMMAR*, int64_t) { rec("parse"); };
    // Stands in for parsed statements by writing their results straight into the procedure's
    // state.
    c.process_statements = [](ZTSPROC* s) {
        rec("statements");
        s->nby = g_sc.nby;
        s->nseries = g_sc.nseries;
        s->ds[DS_DATA].handle = kHandle;
        s->xmlinfo_given = g_sc.xml;
        // Eight bytes, padded with blanks and without a terminator.
        std::memcpy(s->xmlinfo_fileref, "INFO    ", 8);
        s->max_data_error = g_sc.max_data_error;
        s->max_error = g_sc.max_error;
        if (g_sc.outtrend_open) s->ds[DS_OUTTREND].handle = kHandle;
        if (g_sc.outcorr_open) s->ds[DS_OUTCORR].handle = kHandle;
    };
    c.zsql_decide_accumulation = [](ZTSPROC* s) {
        rec("decide");
        s->indb.mode = g_sc.indb_mode;
        s->indb.must = g_sc.indb_must;
        return 0;
    };
    c.zsql_finish_indb = [](ZSQLUSE*) { rec("finish_indb"); };
    c.zsql_run_accumulation = [](ZTSPROC*) {
        rec("run_indb");
        return g_sc.indb_result;
    };
    c.zsql_finish_not_indb = [](ZSQLUSE*) { rec("finish_not_indb"); };
    c.create_xml_writer = [](ZTSPOOL*, void*, const int32_t*, int, int, ZTSXML** w) {
        rec("create_xml");
        *w = g_sc.create_xml_result < 0 ? nullptr : kWriter;
        return g_sc.create_xml_result;
    };
    c.define_output_data_sets = [](ZTSPROC* s) {
        rec("define");
        if (g_sc.define_stops) {
            // The stop flag and the return code are set together, as a failing definition has both
            // to end the step and to leave 1012 as its status.
            s->stop = 1;
            raise_rc(s, 1012);
        }
    };
    c.open_xml_documents = [](ZTSXML*, const char*, const char*) {
        rec("open_xml");
        return g_sc.open_xml_result;
    };
    c.write_xml_by_variable_list = [](ZTSXML*) {
        rec("xml_by_list");
        return 0;
    };
    c.write_xml_id_variable_information = [](ZTSPROC*) { rec("xml_id_info"); };
    c.write_xml_analysis_variable_list = [](ZTSPROC*) { rec("xml_var_list"); };
    c.open_delivery_session = [](ZTSPROC*) { rec("open_delivery"); };
    c.emit_by_vector_series_graphs = [](ZTSPROC*, int mode) { rec("byvector " + std::to_string(mode)); };
    // The series count adds up over the groups, while the other values are overwritten by each
    // read. Periods and stored observations differ (5 and 7 by default), so a log entry shows
    // which of them the driver passed on.
    c.read_by_group = [](ZTSPROC* s) {
        rec("read");
        s->group.periods = g_sc.periods;
        s->group.observations = 7;
        s->group.stored = 7;
        s->series_processed += s->nseries;
        s->data_errors = g_sc.data_errors;
        s->analysis_errors = g_sc.analysis_errors;
        s->series_failed = g_sc.failed;
        s->fail_trend = g_sc.fail_trend;
        s->fail_corr = g_sc.fail_corr;
        // Tests the driver's own group counter, so it must already stand at 2 when the second
        // group is read.
        if (g_sc.read_stops_group && s->dlv.by_group_counter == 2) s->stop = 1;
    };
    // Reports 0 until the BY tree has been begun and 1 from then on; this is how the driver can
    // tell the first recorded group from a later one.
    c.xml_recorded_groups = [](const ZTSXML*) { return g_xml_groups; };
    c.begin_xml_by_tree = [](ZTSXML*) {
        rec("xml_begin_tree");
        g_xml_groups = 1;
        return 0;
    };
    c.switch_xml_by_group = [](ZTSXML*, int g) {
        rec("xml_switch " + std::to_string(g));
        return 0;
    };
    c.finish_raw_store = [](ZTSPROC* s) {
        // Logs the count read_by_group left in the state, so "finish_store 7" also shows that the
        // value arrived unchanged.
        rec("finish_store " + std::to_string(s->group.stored));
        return g_sc.finish_store_result;
    };
    c.transpose_store_file = [](void*, void*, int64_t r, int64_t k) {
        rec("transpose " + std::to_string(r) + "x" + std::to_string(k));
        return 0;
    };
    c.analyze_series = [](ZTSPROC*) { rec("analyze"); };
    c.analyze_cross_correlations = [](ZTSPROC*) { rec("cross"); };
    c.print_by_group = [](ZTSPROC*) { rec("print"); };
    c.write_out_from_store = [](ZTSPROC*) {
        rec("out_from_store");
        return 0;
    };
    c.write_xml_trailer = [](ZTSXML*) {
        rec("xml_trailer");
        return 0;
    };
    c.write_xml_id_value = [](ZTSPROC*) { rec("xml_id_value"); };
    c.close_xml_documents = [](ZTSXML*) {
        rec("close_xml");
        return g_sc.close_xml_result;
    };
    c.free_xml_writer = [](ZTSXML** w) {
        rec("free_xml");
        *w = nullptr;
    };
    c.close_delivery_session = [](ZTSPROC*) { rec("close_delivery"); };
    c.close_series_store = [](ZTSPROC*) {
        rec("close_store");
        return 0;
    };
    c.write_outprocinfo = [](ZTSPROC*) { rec("outprocinfo"); };
    return c;
}

class Driver : public ::testing::Test {
protected:
    // Some tests also call this by hand to run a second scenario. Whatever a run leaves behind has
    // to be reset here, or the next run's counts would include the earlier one.
    void SetUp() override {
        g_sc = Scenario{};
        g_calls.clear();
        g_messages.clear();
        g_status.clear();
        g_pages = 0;
        g_next_group = 0;
        g_xml_groups = 0;
        // Messages, status codes, groups and pages go through the host's table rather than the
        // driver's call table, so they are replaced in the slots.
        auto& t = th.host().table();
        QM_HOST_SET(t, host_message, &fake_message);
        QM_HOST_SET(t, host_set_status, &fake_status);
        QM_HOST_SET(t, host_ds_next_by_group, &fake_next_group);
        QM_HOST_SET(t, host_new_page, &fake_new_page);
    }
    void run() {
        th.begin_step();
        run_procedure_with(recorder_calls());
        th.end_step();
    }
    // Whole entries are compared, arguments included: "xml_switch" alone would not count
    // "xml_switch 2".
    int count(const std::string& what) const {
        int n = 0;
        for (const auto& c : g_calls) n += c == what;
        return n;
    }
    bool has_message(const std::string& m) const {
        for (const auto& x : g_messages)
            if (x == m) return true;
        return false;
    }
    vmtest::TestHost th;
};

// The calls before the first group is read when nothing fails, accumulation is not in the database
// and no XML is asked for.
const std::vector<std::string> kSetupOrder = {"begin",           "grammar", "parse",         "statements", "decide",
                                              "finish_not_indb", "define",  "open_delivery", "byvector 0"};
// Holds for one processed series and no store; the number in the last message is the series count.
const std::vector<std::string> kFinishOrder = {"byvector 2", "close_delivery", "outprocinfo", "msg 719/101(1)"};

// Compares the complete log, so an extra call fails the test as much as a missing or misplaced
// one.
TEST_F(Driver, NoByStatementRunsOnePassWithoutPage) {
    run();
    std::vector<std::string> expected = kSetupOrder;
    for (auto s : {"read", "analyze", "cross", "print", "byvector 1"}) expected.push_back(s);
    expected.insert(expected.end(), kFinishOrder.begin(), kFinishOrder.end());
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(g_pages, 0);
    ASSERT_FALSE(g_status.empty());
    EXPECT_EQ(g_status.back(), 0);
}

// The first group begins the XML tree, and the two after it switch by their own indicators, 2 and
// then 1. One series in each of three groups gives the 3 in the final message.
TEST_F(Driver, ThreeByGroupsRunThreePassesEachOnANewPage) {
    g_sc.nby = 2;
    g_sc.groups = {1, 2, 1};
    g_sc.xml = true;
    run();
    EXPECT_EQ(count("read"), 3);
    EXPECT_EQ(g_pages, 3);
    EXPECT_EQ(count("xml_begin_tree"), 1);
    EXPECT_EQ(count("xml_switch 2"), 1);
    EXPECT_EQ(count("xml_switch 1"), 1);
    EXPECT_EQ(count("finish_store 7"), 0);
    EXPECT_TRUE(has_message("719/101(3)"));
}

TEST_F(Driver, StoreIsUsedOnlyWithSeveralSeries) {
    g_sc.nseries = 1;
    run();
    EXPECT_EQ(count("close_store"), 0);
    EXPECT_EQ(count("out_from_store"), 0);

    SetUp();
    g_sc.nseries = 3;
    g_sc.periods = 4;
    run();
    // Drops the nine set-up calls, which are the same as for a single series.
    std::vector<std::string> loop(g_calls.begin() + kSetupOrder.size(), g_calls.end());
    // Compared with one series, the raw store is finished before the analysis, the file is
    // transposed (3 series by 4 periods) after printing, and the output is written from it. The
    // store is closed only after the delivery session.
    std::vector<std::string> expected = {"read",          "finish_store 7", "analyze",     "cross",
                                         "print",         "transpose 3x4",  "byvector 1",  "out_from_store",
                                         "byvector 2",    "close_delivery", "close_store", "outprocinfo",
                                         "msg 719/101(3)"};
    EXPECT_EQ(loop, expected);
}

// A group whose raw rows the store could not keep is told of once and skipped: its
// series are not analysed, the next group runs.
TEST_F(Driver, FailedStoreEndsTheGroup) {
    g_sc.nseries = 2;
    g_sc.groups = {1, 1};
    g_sc.finish_store_result = 2;
    run();
    EXPECT_EQ(count("finish_store 7"), 2);
    EXPECT_EQ(count("analyze"), 0);
    EXPECT_EQ(count("out_from_store"), 0);
    // One message for each of the two failed groups. The store itself is still closed just once,
    // at the end of the step.
    EXPECT_EQ(std::count(g_messages.begin(), g_messages.end(), "719/40"), 2);
    EXPECT_EQ(count("close_store"), 1);
}

// The XML tree is begun before the check for periods, so even an empty group is recorded there;
// analysis and graphs are left out.
TEST_F(Driver, GroupWithoutPeriodsIsSkippedAfterXml) {
    g_sc.periods = 0;
    g_sc.xml = true;
    run();
    EXPECT_EQ(count("xml_begin_tree"), 1);
    EXPECT_EQ(count("analyze"), 0);
    EXPECT_EQ(count("byvector 1"), 0);
}

// Group 1 begins the tree. Group 2 has indicator 1 but is stopped in the read and never recorded,
// so its change must not be lost: group 3, with indicator 2, switches at 1 instead. Group 4 then
// switches at its own 2.
TEST_F(Driver, UnrecordedGroupPassesItsChangedPositionOn) {
    g_sc.nby = 2;
    g_sc.groups = {1, 1, 2, 2};
    g_sc.xml = true;
    g_sc.read_stops_group = true;
    run();
    EXPECT_EQ(count("xml_begin_tree"), 1);
    EXPECT_EQ(count("xml_switch 1"), 1) << "the third group changed where the skipped second one did";
    EXPECT_EQ(count("xml_switch 2"), 1);
}

// The flag is raised in group 2 only. All three groups are read and two analysed, so the driver
// has to clear the flag before the next group.
TEST_F(Driver, StopInOneGroupDoesNotStopTheNext) {
    g_sc.nby = 1;
    g_sc.groups = {1, 1, 1};
    g_sc.read_stops_group = true;
    run();
    EXPECT_EQ(count("read"), 3);
    EXPECT_EQ(count("analyze"), 2);
}

// Three runs in one test, with SetUp between them to clear the logs and the scenario. Reading by
// group is still expected after a successful in-database run, since it also leads to the analysis.
TEST_F(Driver, InDatabaseSuccessFallbackAndMust) {
    g_sc.indb_mode = 1;
    run();
    EXPECT_EQ(count("finish_indb"), 1);
    EXPECT_EQ(count("run_indb"), 1);
    EXPECT_EQ(count("finish_not_indb"), 0);
    EXPECT_EQ(count("read"), 1);

    SetUp();
    g_sc.indb_mode = 2;
    g_sc.indb_result = 5;
    run();
    EXPECT_TRUE(has_message("719/59"));
    EXPECT_EQ(count("read"), 1) << "falls back to accumulation in the procedure";

    // the database is a must: the step ends after set-up, finishing still runs
    SetUp();
    g_sc.indb_mode = 1;
    g_sc.indb_must = 1;
    g_sc.indb_result = 5;
    run();
    EXPECT_TRUE(has_message("719/60"));
    EXPECT_EQ(count("define"), 0);
    EXPECT_EQ(count("read"), 0);
    EXPECT_EQ(count("outprocinfo"), 1);
    // The failure is reported when it happens and again as the final status.
    EXPECT_GE(g_status.size(), 2u);
}

// Without a writer no document may be opened, yet the groups are still read: the XML output is
// lost, not the analysis.
TEST_F(Driver, XmlWriterFailureReportsAndGoesOn) {
    g_sc.xml = true;
    g_sc.create_xml_result = -1;
    run();
    EXPECT_GE(g_status.size(), 2u);
    EXPECT_EQ(count("open_xml"), 0);
    EXPECT_EQ(count("read"), 1);
}

// Everything after the definition is skipped except the finishing calls. The same code is reported
// first and last, so finishing must not overwrite it.
TEST_F(Driver, OutputDefinitionFailureEndsTheStep) {
    g_sc.define_stops = true;
    run();
    EXPECT_EQ(count("open_delivery"), 0);
    EXPECT_EQ(count("read"), 0);
    EXPECT_EQ(count("outprocinfo"), 1);
    ASSERT_GE(g_status.size(), 2u);
    EXPECT_EQ(g_status.front(), 1012);
    EXPECT_EQ(g_status.back(), 1012);
}

TEST_F(Driver, XmlOpenAndCloseFailures) {
    g_sc.xml = true;
    g_sc.open_xml_result = -11;
    g_sc.close_xml_result = -13;
    run();
    // The name is shown without the blanks that pad it to eight characters.
    EXPECT_TRUE(has_message("719/130(INFO)"));
    EXPECT_TRUE(has_message("719/132(INFO)"));
    EXPECT_EQ(count("xml_by_list"), 1) << "the XML heads are written in any case";
    EXPECT_EQ(g_status.back(), 0) << "a failing close does not change the return code";
    EXPECT_EQ(count("free_xml"), 1);
}

// Does the work of run() by hand, as run() builds its own call table and offers no way to change
// an entry.
TEST_F(Driver, GrammarDescriptorFailureEndsTheStep) {
    ZTSDRIVERCALLS c = recorder_calls();
    c.make_grammar_descriptor = []() -> ZTSGRAMMAR* { return nullptr; };
    th.begin_step();
    run_procedure_with(c);
    th.end_step();
    EXPECT_EQ(count("parse"), 0);
    EXPECT_EQ(count("read"), 0);
    ASSERT_FALSE(g_status.empty());
    EXPECT_EQ(g_status.back(), 1012);
}

TEST_F(Driver, RunStateThatCannotBeHadReports1016) {
    // the procedure context is the step's first allocation, the run state its second
    th.host().memory().fail_from = th.host().memory().allocations + 1;
    // Just one allocation fails, so those made afterwards, while the step is ending, succeed
    // again.
    th.host().memory().fail_count = 1;
    run();
    EXPECT_EQ(count("grammar"), 0);
    ASSERT_EQ(g_status.size(), 1u);
    EXPECT_EQ(g_status.back(), 1016);
}

TEST_F(Driver, ProcedureContextThatCannotBeHadEndsTheStep) {
    // Fails the very next allocation, one earlier than in the test above. The finishing calls must
    // cope without a procedure context.
    th.host().memory().fail_from = th.host().memory().allocations;
    th.host().memory().fail_count = 1;
    run();
    EXPECT_EQ(count("grammar"), 0);
    EXPECT_EQ(count("read"), 0);
    EXPECT_EQ(count("outprocinfo"), 1);
    EXPECT_EQ(g_status.back(), 1016);
}

struct NoteCase {
    // Becomes part of the generated test's name, so it has to be unique and made of letters,
    // digits and underscores.
    const char* name;
    int data_errors, max_data;
    int analysis_errors, max_error;
    int failed;
    int fail_trend;
    bool trend_open;
    int fail_corr;
    bool corr_open;
    std::vector<std::string> notes;  // expected summary messages in order
};

// Takes the fixture from Driver, so every case starts with fresh logs and the default scenario
// before its own values are filled in.
class SummaryNotes : public Driver, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(SummaryNotes, IssuedInOrderUnderTheirConditions) {
    const NoteCase& c = GetParam();
    g_sc.data_errors = c.data_errors;
    g_sc.max_data_error = c.max_data;
    g_sc.analysis_errors = c.analysis_errors;
    g_sc.max_error = c.max_error;
    g_sc.failed = c.failed;
    g_sc.fail_trend = c.fail_trend;
    g_sc.outtrend_open = c.trend_open;
    g_sc.fail_corr = c.fail_corr;
    g_sc.outcorr_open = c.corr_open;
    run();
    // Compares the full list, so a note that should have been held back fails the case too.
    EXPECT_EQ(g_messages, c.notes);
}

// In "both_limits", 9 is over 8 and 3 is over 2, so the data note comes first, then the analysis
// note, the series count and the one failed series. In "failures_only_for_open_outputs" the 2
// trend failures stay unmentioned because that output is closed, while the 4 for the open
// correlation output are noted.
INSTANTIATE_TEST_SUITE_P(
    Driver, SummaryNotes,
    ::testing::Values(
        NoteCase{"none", 0, 50, 0, 50, 0, 0, false, 0, false, {"719/101(1)"}},
        NoteCase{"data_errors_at_limit", 50, 50, 0, 50, 0, 0, false, 0, false, {"719/101(1)"}},
        NoteCase{"data_errors_over_limit", 51, 50, 0, 50, 0, 0, false, 0, false, {"719/121(51,50)", "719/101(1)"}},
        NoteCase{"analysis_errors_over_limit", 0, 50, 3, 2, 0, 0, false, 0, false, {"719/120(3,2)", "719/101(1)"}},
        NoteCase{"both_limits",
                 9,
                 8,
                 3,
                 2,
                 1,
                 0,
                 false,
                 0,
                 false,
                 {"719/121(9,8)", "719/120(3,2)", "719/101(1)", "719/102(1)"}},
        NoteCase{"failures_only_for_open_outputs", 0, 50, 0, 50, 0, 2, false, 4, true, {"719/101(1)", "719/107(4)"}},
        NoteCase{"trend_before_corr", 0, 50, 0, 50, 0, 2, true, 4, true, {"719/101(1)", "719/103(2)", "719/107(4)"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
