// The eligibility survey on the live server: eligible tables, a table of ineligible
// inputs with their reasons under MSGLEVEL=I, the reserved member name, DBMUST stopping
// the step, the HELP TABLE program and its fallback to the column dictionary, the
// formatting-function probes, and the reasons the host cannot cause, given through
// replaced service answers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/abi/db_library.h"
#include "frame/abi/dshandle.h"
#include "frame/abi/interval_store.h"
#include "frame/abi/kernel_objects.h"
#include "frame/abi/vardesc.h"
#include "host/database/engine.h"
#include "host/dataset/datasets.h"
#include "host/host.h"
#include "host/lang/subsession.h"
#include "host/options.h"
#include "indb/setup_record.h"
#include "indb/survey.h"
#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// What one survey gave: its answer, the reasons it held, and the log of the survey
// and of the end-of-set-up report.
struct Outcome {
    int result = -1;
    int reasons = 0;
    uint8_t not_indb = 0;
    uint8_t must = 0;
    std::string log;
};

// A replaced host service for the length of a test.
struct Replaced {
    host::ServiceTable& table;
    int vector, entry;
    void* saved;
    Replaced(host::ServiceTable& t, int v, int e, void* fn) : table(t), vector(v), entry(e), saved(t.get(v, e)) {
        t.set(v, e, fn);
    }
    ~Replaced() { table.set(vector, entry, saved); }
};

class Survey : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vmsurvey");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
        s_ = std::make_unique<vmdb::Session>(vmdb::connection_string("vmdb", false, schema_.name()));
        host::sub::set_listing(&listing_);
        th.host().options().set(host::SystemOption::MSGLEVEL, "I");
        th.host().options().set(host::SystemOption::SQLGENERATION, "DBMS");
    }
    void TearDown() override {
        zsql_release_use(&last_);
        host::sub::set_listing(nullptr);
        host::close_all_data_sets(false);
        host::db::release_database_libraries();
        s_.reset();
        vmtest::remove_folder(dir_);
    }

    void exec(const std::string& sql) { ASSERT_EQ(s_->exec(sql), 0u) << sql << ": " << s_->diagnostics(s_->stmt); }

    // A table whose formatting probes fail, each with the database's answer, under a
    // locale only the schema's qox_puti serves.
    void failing_probes() {
        exec("create table t (d date, x float8)");
        exec("insert into t values (date '2020-02-01', 2.5)");
        exec(
            "create function qox_puti(v date, fmt text, loc text, enc text) returns text language plpgsql as $$ "
            "begin raise exception 'the argument does not match a Defined Type'; end $$");
        exec(
            "create function qox_puti(v double precision, fmt text, loc text, enc text) returns text language "
            "plpgsql as $$ begin raise exception 'General error in UDF'; end $$");
        assign();
        th.host().settings().set(host::Setting::LOCALE, "de_DE");
    }

    void assign(const host::db::OptionList& more = {}, bool reader = false, const std::string& server = "vmdb",
                const std::string& schema = "") {
        host::db::release_database_libraries();
        host::db::OptionList o = {{"SERVER", server},
                                  {"USER", vmdb::read_state(reader ? "reader.user" : "owner.user")},
                                  {"PASSWORD", reader ? vmdb::reader_password() : vmdb::owner_password()},
                                  {"SCHEMA", schema.empty() ? schema_.name() : schema}};
        o.insert(o.end(), more.begin(), more.end());
        std::string err, note;
        ASSERT_TRUE(host::db::assign_database_library("td", "teradata", o, err, note)) << err;
    }

    // Surveys td.member (or a handle given) and runs the report of a data set that
    // stays in the procedure.
    Outcome survey(const std::string& member, const host::DataSetOptions& o = {}, bool finish = true) {
        Outcome out;
        std::string err;
        ZTSDSHANDLE* h = host::open_input("td", member, o, err);
        EXPECT_NE(h, nullptr) << err;
        if (h == nullptr) return out;
        return survey_handle(h, finish);
    }
    Outcome survey_handle(ZTSDSHANDLE* h, bool finish = true) {
        Outcome out;
        th.clear_log();
        ZSQLUSE u{};
        u.data_set = h;
        out.result = zsqluse1(&u, kZsqlAdmitTeradata);
        out.reasons = u.why.count;
        out.not_indb = u.not_indb;
        out.must = u.must;
        if (finish) zsql_finish_not_indb(&u);
        out.log = th.log();
        zsql_release_use(&last_);
        last_ = u;
        return out;
    }

    // Surveys h with the k-th allocation from now refused, that one only.
    Outcome survey_refusing(ZTSDSHANDLE* h, int64_t k) {
        host::MemoryState& m = host::current().memory();
        m.fail_from = m.allocations + k - 1;
        m.fail_count = 1;
        Outcome o = survey_handle(h);
        m.fail_from = -1;
        m.fail_count = 0;
        return o;
    }

    vmtest::TestHost th;
    vmdb::Schema schema_;
    std::unique_ptr<vmdb::Session> s_;
    vmtest::fs::path dir_;
    std::string listing_;
    ZSQLUSE last_{};
};

// Tables the database may accumulate: no reason, answer 1, nothing reported.
TEST_F(Survey, EligibleTablesPass) {
    exec("create table t (d date, ts timestamp, x float8, n numeric(10,2), i integer, c varchar(8), f char(4))");
    exec("insert into t values (date '2020-01-01', timestamp '2020-01-01 10:00:00', 1.5, 2.25, 3, 'ab', 'cd')");
    assign();
    Outcome o = survey("t", {}, false);
    EXPECT_EQ(o.result, 1) << o.log;
    EXPECT_EQ(o.reasons, 0) << o.log;
    EXPECT_FALSE(contains(o.log, "ERROR")) << o.log;
    EXPECT_FALSE(contains(o.log, vmdb::owner_password())) << o.log;
    // the survey keeps what the road needs
    EXPECT_EQ(std::string(last_.member, static_cast<size_t>(last_.member_length)), "t");
    EXPECT_EQ(std::string(last_.schema, static_cast<size_t>(last_.schema_length)), schema_.name());
    EXPECT_EQ(std::string(last_.display_name), "DATA=TD.t");
    EXPECT_GT(last_.connection_length, 0);
    EXPECT_GT(last_.put_uses, 0) << "the published formatting function was probed";
    // the report when the procedure accumulates an eligible table
    zsql_finish_not_indb(&last_);
    o.log = th.log();
    EXPECT_EQ(last_.pool, nullptr) << "the record's pool is given back";
    EXPECT_TRUE(contains(
        o.log, "NOTE: The data set DATA=TD.t can be processed in the database, but the procedure accumulates it."))
        << o.log;

    // the end of set-up when the database accumulates: its note and nothing else
    Outcome in = survey("t", {}, false);
    ASSERT_EQ(in.result, 1) << in.log;
    th.clear_log();
    zsql_finish_indb(&last_);
    EXPECT_EQ(th.log(), "NOTE: The data set DATA=TD.t is accumulated in the database.\n");
}

// A data set that is not a database table, and SQLGENERATION=NONE: answer 0, no reason,
// no report even with explain on.
TEST_F(Survey, NotDatabaseAndGenerationNoneEndQuietly) {
    exec("create table t (x float8)");
    assign();
    host::DataSetOptions none;
    none.engine_options = {{"SQLGENERATION", "NONE"}};
    Outcome o = survey("t", none);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.reasons, 0);
    EXPECT_EQ(o.not_indb, 1);
    EXPECT_EQ(o.log, "");

    vmtest::write_csv(dir_, "c", "x\n1\n");
    std::string err;
    ZTSDSHANDLE* csv = host::open_input("work", "c", {}, err);
    ASSERT_NE(csv, nullptr) << err;
    Outcome c = survey_handle(csv);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.reasons, 0);
    EXPECT_EQ(c.not_indb, 1);
    EXPECT_EQ(c.log, "");
}

// Inputs the database must not accumulate, each with the reasons it gives: one reason
// is one note, several a numbered list.
TEST_F(Survey, IneligibleInputsGiveTheirReasons) {
    exec("create table t (d date, x float8, c varchar(8))");
    exec("create table tn (\"_TYPE_\" varchar(8), \"_NAME_\" varchar(8), x float8)");
    exec("create table ti (d date, gap interval day to second)");
    exec("create table tb (d date, big bigint)");
    std::string many = "create table tw (d date";
    for (int i = 0; i < 9; ++i) many += ", c" + std::to_string(i) + " varchar(250)";
    exec(many + ")");
    struct Case {
        const char* name;
        const char* member;
        host::db::OptionList library;
        std::vector<std::pair<std::string, std::string>> options;
        int64_t obs, firstobs;
        std::vector<std::pair<std::string, std::string>> rename;
        const char* validvarname;
        int reasons;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"DBCONDITION=", "t", {}, {{"DBCONDITION", "x > 0"}}, -1, 1, {}, nullptr, 1, {"DBCONDITION=", "x > 0"}},
        {"PRESERVE_COL_NAMES=NO",
         "t",
         {{"PRESERVE_COL_NAMES", "YES"}},
         {{"PRESERVE_COL_NAMES", "NO"}},
         -1,
         1,
         {},
         nullptr,
         1,
         {"PRESERVE_COL_NAMES="}},
        {"DBGEN_NAME=STANDARD", "t", {{"DBGEN_NAME", "STANDARD"}}, {}, -1, 1, {}, nullptr, 1, {"DBGEN_NAME="}},
        {"CONNECTION_GROUP=", "t", {{"CONNECTION_GROUP", "grp"}}, {}, -1, 1, {}, nullptr, 1, {"CONNECTION_GROUP="}},
        {"DBMSTEMP=YES", "t", {{"DBMSTEMP", "YES"}}, {}, -1, 1, {}, nullptr, 1, {"DBMSTEMP="}},
        {"DBCONINIT=", "t", {{"DBCONINIT", "select 1"}}, {}, -1, 1, {}, nullptr, 1, {"DBCONINIT="}},
        {"OBS=0", "t", {}, {}, 0, 1, {}, nullptr, 1, {"OBS="}},
        {"FIRSTOBS=2", "t", {}, {}, -1, 2, {}, nullptr, 1, {"FIRSTOBS="}},
        {"TYPE=", "t", {}, {{"TYPE", "CORR"}}, -1, 1, {}, nullptr, 1, {"CORR"}},
        {"_TYPE_ and _NAME_", "tn", {}, {}, -1, 1, {}, nullptr, 1, {}},
        {"RENAME=", "t", {}, {}, -1, 1, {{"x", "y"}}, nullptr, 1, {}},
        {"VALIDVARNAME=V6", "t", {}, {}, -1, 1, {}, "V6", 1, {"V6"}},
        {"an interval column", "ti", {}, {}, -1, 1, {}, nullptr, 1, {"gap", "INTERVAL DAY TO SECOND"}},
        {"a bigint column", "tb", {}, {}, -1, 1, {}, nullptr, 1, {"big", "unrecognized"}},
        {"length and width sums", "tw", {}, {}, -1, 1, {}, nullptr, 2, {"2048"}},
        {"several at once",
         "t",
         {{"DBCONINIT", "select 1"}},
         {{"DBCONDITION", "x > 0"}},
         0,
         2,
         {},
         nullptr,
         4,
         {"1) ", "2) ", "3) ", "4) "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        assign(c.library);
        if (c.validvarname) th.host().options().set(host::SystemOption::VALIDVARNAME, c.validvarname);
        host::DataSetOptions o;
        o.engine_options = c.options;
        if (c.obs >= 0) {
            o.obs = c.obs;
            o.obs_given = true;
        }
        if (c.firstobs != 1) {
            o.firstobs = c.firstobs;
            o.firstobs_given = true;
        }
        o.rename = c.rename;
        Outcome r = survey(c.member, o);
        th.host().options().clear(host::SystemOption::VALIDVARNAME);
        EXPECT_EQ(r.result, 0) << r.log;
        EXPECT_EQ(r.reasons, c.reasons) << r.log;
        for (const std::string& s : c.shown) EXPECT_TRUE(contains(r.log, s)) << s << " in\n" << r.log;
        const std::string head = c.reasons == 1 ? "NOTE: The data set DATA=TD." + std::string(c.member) +
                                                      " is not processed in the database for the following reason:"
                                                : "NOTE: The data set DATA=TD." + std::string(c.member) +
                                                      " is not processed in the database for the following " +
                                                      std::to_string(c.reasons) + " reasons:";
        EXPECT_EQ(count_of(r.log, head), 1) << head << " in\n" << r.log;
        // FIRSTOBS=1 and OBS= not given are no reasons; the LIBNAME option is not
        // asked once the data set option gave its reason
        EXPECT_EQ(count_of(r.log, "PRESERVE_COL_NAMES="), std::string(c.name) == "PRESERVE_COL_NAMES=NO" ? 1 : 0)
            << r.log;
    }
}

// A member named _zsql_ in any case reports status 2000 and is still surveyed.
TEST_F(Survey, ReservedMemberNameIsReportedAndSurveyed) {
    exec("create table \"_zsql_\" (d date, x float8)");
    assign();
    th.host().step().max_status = 0;
    Outcome o = survey("_zsql_");
    EXPECT_EQ(th.host().step().max_status, 2000);
    EXPECT_EQ(o.result, 1) << o.log;
    EXPECT_TRUE(contains(o.log, "_zsql_")) << o.log;
}

// DBMUST on an ineligible table: the report stops the step with 1012.
TEST_F(Survey, DbmustOnAnIneligibleTableStopsTheStep) {
    exec("create table t (d date, x float8)");
    assign();
    host::DataSetOptions o;
    o.engine_options = {{"SQLGENERATION", "DBMUST"}, {"DBCONDITION", "x > 0"}};
    th.host().step().max_status = 0;
    Outcome r = survey("t", o);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.must, 1);
    EXPECT_EQ(th.host().step().max_status, 1012) << r.log;
    EXPECT_TRUE(contains(r.log, "DBCONDITION=")) << r.log;
}

// The reader role may not make temporary tables: HELP TABLE fails, the column
// dictionary gives the same answer; a view passes after its notes.
TEST_F(Survey, HelpTableFailureFallsBackToTheDictionary) {
    exec("create table t (d date, x float8, gap interval)");
    exec("create table ok (d date, x float8)");
    exec("create view v as select d, x from ok");
    exec("grant usage on schema \"" + schema_.name() + "\" to " + vmdb::read_state("reader.user"));
    exec("grant select on all tables in schema \"" + schema_.name() + "\" to " + vmdb::read_state("reader.user"));
    assign();
    Outcome owner = survey("t");
    EXPECT_FALSE(contains(owner.log, "HELP DATA with PROC SQL failed")) << owner.log;
    assign({}, true);
    Outcome reader = survey("t");
    EXPECT_TRUE(contains(reader.log, "HELP DATA with PROC SQL failed")) << reader.log;
    EXPECT_FALSE(contains(reader.log, vmdb::reader_password())) << reader.log;
    EXPECT_EQ(reader.result, owner.result);
    EXPECT_EQ(reader.reasons, owner.reasons);
    EXPECT_TRUE(contains(reader.log, "INTERVAL DAY TO SECOND")) << reader.log;
    Outcome ok = survey("ok");
    EXPECT_EQ(ok.result, 1) << ok.log;
    Outcome view = survey("v");
    EXPECT_EQ(view.result, 1) << view.log;
    EXPECT_TRUE(contains(view.log, "has a NULL data type in DBC.Columns.")) << view.log;
    EXPECT_TRUE(contains(view.log, "usually indicate that the object in question is a DBMS view")) << view.log;
}

// The formatting checks: a qox_puti of the schema's own that knows no format, with
// the formatting option on and off; a database without QOX_PUT.
TEST_F(Survey, FormattingFunctionProbes) {
    // a probe reads one row: the table needs one for the function to be called
    exec("create table t (d date, x float8)");
    exec("insert into t values (date '2020-02-01', 2.5)");
    for (const char* type : {"double precision", "date"})
        exec(std::string("create function qox_puti(v ") + type +
             ", fmt text, loc text, enc text) returns text language plpgsql as $$ begin raise exception "
             "'unknown format %', fmt using errcode = '22023'; end $$");
    assign();
    // a locale other than EN_US makes the probes call qox_puti
    th.host().settings().set(host::Setting::LOCALE, "de_DE");
    th.host().options().set(host::SystemOption::DBFORMATS, "1");
    Outcome on = survey("t");
    EXPECT_EQ(on.result, 0) << on.log;
    EXPECT_EQ(on.reasons, 1) << on.log;
    EXPECT_TRUE(contains(on.log, "does not know the format DATE9.")) << on.log;
    EXPECT_TRUE(contains(on.log, "Not every variable can be formatted in the database.")) << on.log;
    EXPECT_TRUE(contains(on.log, "cannot format every variable")) << on.log;
    th.host().options().set(host::SystemOption::DBFORMATS, "0");
    Outcome off = survey("t");
    EXPECT_EQ(off.result, 0) << off.log;
    EXPECT_EQ(off.reasons, 1) << "the date gets a reason, the number falls back: " << off.log;
    EXPECT_TRUE(contains(off.log, "The variable d of database type DATE cannot be formatted in the database."))
        << off.log;
    EXPECT_TRUE(contains(off.log, "Some variables are read as plain values")) << off.log;

    // vmdict holds the dictionary but publishes no QOX_PUT
    vmdb::Schema dict("vmdict");
    {
        vmdb::Session d(vmdb::connection_string("vmdict", false, dict.name()));
        ASSERT_EQ(d.exec("create table t (d date, x float8)"), 0u);
        ASSERT_EQ(d.exec("insert into t values (date '2020-02-01', 2.5)"), 0u);
    }
    assign({}, false, "vmdict", dict.name());
    th.host().options().set(host::SystemOption::DBFORMATS, "1");
    Outcome none = survey("t");
    EXPECT_EQ(none.result, 0) << none.log;
    EXPECT_EQ(none.reasons, 1) << none.log;
    EXPECT_EQ(count_of(none.log, "ERROR: The variable "), 2) << "level 1 for each variable: " << none.log;
    EXPECT_TRUE(contains(none.log, "QOX_PUT is not published, and every variable needs it.")) << none.log;
    // under trace the survey says so before the variables
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "ALL");
    Outcome traced = survey("t");
    EXPECT_TRUE(contains(traced.log, "The formatting function QOX_PUT is not published.")) << traced.log;
    th.host().options().clear(host::SystemOption::SQL_IP_TRACE);
}

// zsqlput: qox_put with two arguments for EN_US and wlatin1, qox_puti with four
// otherwise; names quoted as identifiers; plain reading gives the bare name.
TEST_F(Survey, FormattingExpressions) {
    exec("create table \"we\"\"ird\" (\"a b\" date, x float8)");
    assign();
    std::string err;
    ZTSDSHANDLE* h = host::open_input("td", "we\"ird", {}, err);
    ASSERT_NE(h, nullptr) << err;
    ZSQLUSE u{};
    u.data_set = h;
    u.second = h;
    u.pool = host_pool_create(0, 1024, 0);
    u.database = 1;
    std::memcpy(u.member, "we\"ird", 6);
    u.member_length = 6;
    u.schema = "s";
    u.schema_length = 1;
    struct Case {
        const char* locale;
        const char* encoding;
        int variable;
        int mode;
        const char* text;
    } cases[] = {
        {"en_US", "wlatin1", 1, 1,
         "select top 1  cast( qox_put(\"a b\", 'DATE9.') as char(9) ) from \"s\".\"we\"\"ird\""},
        {"EN_US", "WLATIN1", 1, 0, " cast( qox_put(\"a b\", 'DATE9.') as char(9) )"},
        {"en_US", "latin1", 1, 1,
         "select top 1  cast( qox_puti(\"a b\", 'DATE9.', 'en_US', 'latin1') as char(9) ) from \"s\".\"we\"\"ird\""},
        {"de_DE", "wlatin1", 2, 0, " cast( qox_puti(\"x\", '12.', 'de_DE', 'wlatin1') as char(12) )"},
    };
    for (const Case& c : cases) {
        std::snprintf(u.locale, sizeof u.locale, "%s", c.locale);
        u.locale_length = static_cast<int32_t>(std::strlen(c.locale));
        std::snprintf(u.encoding, sizeof u.encoding, "%s", c.encoding);
        u.encoding_length = static_cast<int32_t>(std::strlen(c.encoding));
        char* text = nullptr;
        int64_t length = 0;
        ASSERT_EQ(zsqlput(&u, h, c.variable, &text, &length, c.mode), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text);
    }
    void* info = nullptr;
    ASSERT_EQ(host_get_variable_info(h, 2, &info), 0);
    static_cast<ZTSVARDESC*>(info)->flags |= 0x2000;
    char* text = nullptr;
    int64_t length = 0;
    ASSERT_EQ(zsqlput(&u, h, 2, &text, &length, 1), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "select top 1 \"x\" from \"s\".\"we\"\"ird\"");
    // bad arguments
    EXPECT_EQ(zsqlput(nullptr, h, 1, &text, &length, 0), 9999);
    EXPECT_EQ(zsqlput(&u, nullptr, 1, &text, &length, 0), 9999);
    EXPECT_EQ(zsqlput(&u, h, 0, &text, &length, 0), 9999);
    EXPECT_EQ(zsqlput(&u, h, 9, &text, &length, 0), 1012);
    host_pool_destroy(u.pool);
}

// ---- reasons the host cannot cause, through replaced service answers -----------

struct Answers {
    int32_t attribute52 = 0, attribute76 = 0, attribute77 = 0, attribute134 = 0;
    const char* engine = nullptr;
    bool view = false;
    int32_t libraries = 1;
    bool no_connection = false;
    int32_t check_status = 0;  // replaces the library check's status when nonzero
};
Answers& answers() {
    static Answers a;
    return a;
}
host_ds_attribute_fn* real_attribute = nullptr;
host_check_library_fn* real_check = nullptr;

int answered_attribute(void* handle, int id, void* value) {
    const Answers& a = answers();
    auto put = [&](int32_t v) {
        std::memcpy(value, &v, 4);
        return 0;
    };
    switch (id) {
        case 52:
            return put(a.attribute52);
        case 76:
            return put(a.attribute76);
        case 77:
            return put(a.attribute77);
        case 134:
            return put(a.attribute134);
        case 16:
            if (a.engine) {
                std::memcpy(value, a.engine, 8);
                return 0;
            }
            break;
        default:
            break;
    }
    return real_attribute(handle, id, value);
}
int answered_check(void* so, void* record, void* session) {
    const int rc = real_check(so, record, session);
    auto* r = static_cast<ZSQLLIBREC*>(record);
    r->library_count = answers().libraries;
    if (answers().no_connection) r->connection_length = 0;
    return answers().check_status != 0 ? answers().check_status : rc;
}

// The data set attributes and the library check answered as the test's answers say,
// for the life of the object.
struct AnsweredServices {
    Replaced attribute, check;
    explicit AnsweredServices(vmtest::TestHost& th)
        : attribute(th.host().table(), 203, 50, reinterpret_cast<void*>(&answered_attribute)),
          check(th.host().table(), 39, 71, reinterpret_cast<void*>(&answered_check)) {
        real_attribute = reinterpret_cast<host_ds_attribute_fn*>(attribute.saved);
        real_check = reinterpret_cast<host_check_library_fn*>(check.saved);
    }
};

TEST_F(Survey, ReasonsFromServiceAnswers) {
    exec("create table t (d date, x float8)");
    assign();
    AnsweredServices answered(th);
    struct Case {
        const char* name;
        Answers answers;
        int reasons;
    } cases[] = {
        {"attribute 52", {0x1000, 0, 0, 0, nullptr, false, 1, false}, 1},
        {"attribute 77", {0, 5, 3, 0, nullptr, false, 1, false}, 1},
        {"attribute 76 without 77", {0, 5, 0, 0, nullptr, false, 1, false}, 0},
        {"attribute 134", {0, 0, 0, 1, nullptr, false, 1, false}, 1},
        {"another engine", {0, 0, 0, 0, "ORACLE  ", false, 1, false}, 1},
        {"a concatenated library", {0, 0, 0, 0, nullptr, false, 2, false}, 1},
        {"no connection string", {0, 0, 0, 0, nullptr, false, 1, true}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        answers() = k.answers;
        Outcome r = survey("t");
        EXPECT_EQ(r.reasons, k.reasons) << r.log;
        EXPECT_EQ(r.result, k.reasons == 0 ? 1 : 0) << r.log;
    }
    // a library check failing: with a warning status the survey goes on, with an error
    // it ends there, the table staying in the procedure
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "ALL");
    for (int32_t status : {1, -1}) {
        SCOPED_TRACE(status);
        answers() = Answers{};
        answers().check_status = status;
        Outcome r = survey("t");
        EXPECT_TRUE(contains(r.log, "The library TD cannot be checked.")) << r.log;
        EXPECT_EQ(r.result, status > 0 ? 1 : 0) << r.log;
        EXPECT_EQ(r.reasons, 0) << r.log;
    }
    th.host().options().clear(host::SystemOption::SQL_IP_TRACE);
    // their notes under trace and details
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "ALL");
    th.host().options().set(host::SystemOption::DEBUGWORDS, "-zsqluse1=2");
    answers() = Answers{0x7000, 5, 3, 0, nullptr, false, 1, false};
    Outcome traced = survey("t");
    for (const char* shown :
         {"NOTE: The data set DATA=TD.t is read under a member-level lock.",
          "NOTE: The data set DATA=TD.t is read under a record-level lock.",
          "NOTE: The data set DATA=TD.t is a generation of a generation group.",
          "NOTE: The data set DATA=TD.t has setting 76 = 5.", "NOTE: The data set DATA=TD.t has setting 77 = 3."})
        EXPECT_TRUE(contains(traced.log, shown)) << shown << " in\n" << traced.log;
    EXPECT_EQ(traced.reasons, 2) << traced.log;
    th.host().options().clear(host::SystemOption::SQL_IP_TRACE);
    th.host().options().clear(host::SystemOption::DEBUGWORDS);
    answers() = Answers{};
    // a member type VIEW in the open descriptor
    std::string err;
    ZTSDSHANDLE* h = host::open_input("td", "t", {}, err);
    ASSERT_NE(h, nullptr) << err;
    std::memcpy(h->open_block + 66, "VIEW    ", 8);
    Outcome v = survey_handle(h);
    EXPECT_EQ(v.reasons, 1) << v.log;
    EXPECT_EQ(v.result, 0);
}

}  // namespace

namespace {

std::vector<std::string>& submitted() {
    static std::vector<std::string> p;
    return p;
}
host_subsession_set_text_fn* real_set_text = nullptr;
int capture_set_text(void* handle, const char* text, int length, void* result) {
    submitted().emplace_back(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
    return real_set_text(handle, text, length, result);
}

// The HELP TABLE program as submitted, and the failure note that shows it masked.
TEST_F(Survey, HelpTableProgram) {
    exec("create table t (d date, x float8)");
    assign();
    real_set_text = reinterpret_cast<host_subsession_set_text_fn*>(th.host().table().get(31, 289));
    Replaced r(th.host().table(), 31, 289, reinterpret_cast<void*>(&capture_set_text));
    submitted().clear();
    Outcome o = survey("t");
    EXPECT_EQ(o.result, 1) << o.log;
    ASSERT_EQ(submitted().size(), 1u);
    const std::string options(last_.passthrough, static_cast<size_t>(last_.passthrough_length));
    EXPECT_EQ(submitted()[0], "proc sql; connect to teradata( " + options +
                                  "); execute ( create volatile table _QOX_TEMP_ as ( select top 1 * from \"" +
                                  schema_.name() +
                                  "\".\"t\") with no data ) by teradata; execute( commit work; ) by teradata;"
                                  "create table work._SQLTYP_ as select * from connection to teradata (help table "
                                  "_QOX_TEMP_ );execute( commit work; ) by teradata;quit;");
}

// Every note, listing and debug word of the survey and its reports: no password of
// the fixture reaches the log, the listing or a trace.
TEST_F(Survey, NoPasswordInAnyNoteListingOrTrace) {
    exec("create table t (d date, x float8)");
    exec("insert into t values (date '2020-02-01', 2.5)");
    assign();
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "ALL");
    th.host().options().set(
        host::SystemOption::DEBUGWORDS,
        "-zsqluse1=2 -zsql_connect zsqlopt_all zsqlopt_test sql_user sql_database sql_table qox_put=2 qox_all -zqjts");
    Outcome o = survey("t");
    EXPECT_EQ(o.result, 1) << o.log;
    EXPECT_TRUE(contains(o.log, "PASSWORD='********'")) << o.log;
    EXPECT_TRUE(contains(o.log, "Information for SQL Table") || contains(listing_, "Information for SQL Table"));
    EXPECT_TRUE(contains(o.log, "The following options pertain to in-database computation for the data set DATA=TD.t:"))
        << o.log;
    EXPECT_TRUE(contains(o.log, "SCHEMA=" + schema_.name())) << o.log;
    // the notes of trace and details, each once at its call site
    for (const std::string& note :
         {std::string("NOTE: The data set DATA=TD.t is read through the TERADATA engine."),
          std::string("NOTE: The data set DATA=TD.t has no TYPE=."),
          std::string("NOTE: The data set DATA=TD.t passed the checks of its options and properties."),
          std::string("NOTE: The session encoding is a single-byte encoding."), std::string("NOTE: Session encoding="),
          std::string("NOTE: Session locale en_US."), std::string("NOTE: Encoding latin1 ("),
          std::string("NOTE: Connection string of DATA=TD.t: "),
          std::string("NOTE: Pass-through options of DATA=TD.t: "), std::string("NOTE: QOX_PUT is published as "),
          std::string("NOTE: Variable d with format DATE9.: select top 1 "),
          std::string("NOTE: The variable d has a DBMS data type of DA=DATE(4)."),
          std::string("HELP TABLE output from PROC SQL has 9 columns"),
          std::string("Testing zsqlopt with memory pool:"),
          std::string("USER=" + vmdb::read_state("owner.user") + " was set by the user.")})
        EXPECT_TRUE(contains(o.log, note)) << note << " in\n" << o.log;
    for (const std::string& text : {o.log, listing_}) EXPECT_FALSE(contains(text, vmdb::owner_password())) << text;
    for (const std::string& t : th.traces()) EXPECT_FALSE(contains(t, vmdb::owner_password())) << t;
}

}  // namespace

namespace {

// Memory refused to the survey: no pool (the first allocation of the survey) is a
// reason and ends the survey; the step's status says memory was short.
TEST_F(Survey, NoMemoryForThePoolIsAReason) {
    exec("create table t (d date, x float8)");
    assign();
    std::string err;
    ZTSDSHANDLE* h = host::open_input("td", "t", {}, err);
    ASSERT_NE(h, nullptr) << err;
    th.host().settings().set(host::Setting::MEMFAIL, "1:1");  // the first allocation only
    host::apply_memory_settings();
    Outcome o = survey_handle(h);
    th.host().settings().clear(host::Setting::MEMFAIL);
    EXPECT_EQ(o.result, 0) << o.log;
    EXPECT_EQ(o.reasons, 1) << o.log;
    EXPECT_TRUE(contains(o.log, "There is not enough memory to survey the data set.")) << o.log;
}

// Memory refused at each allocation of an eligible table's survey in turn, one at a
// time, for the owner and for the reader (whose HELP TABLE fails, so the types come
// from DBC.Columns): every survey still answers (0 or 1), and the refusals where the
// survey connects, asks for the types and runs the formatting checks are reasons.
TEST_F(Survey, MemoryRefusedAtEachAllocationInTurn) {
    exec("create table t (d date, x float8)");
    exec("insert into t values (date '2020-02-01', 2.5)");
    exec("grant usage on schema \"" + schema_.name() + "\" to " + vmdb::read_state("reader.user"));
    exec("grant select on t to " + vmdb::read_state("reader.user"));
    host::MemoryState& m = host::current().memory();
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "reader" : "owner");
        assign({}, reader);
        auto open = [&] {
            std::string err;
            ZTSDSHANDLE* h = host::open_input("td", "t", {}, err);
            EXPECT_NE(h, nullptr) << err;
            return h;
        };
        ZTSDSHANDLE* first = open();
        ASSERT_NE(first, nullptr);
        const int64_t before = m.allocations;
        ASSERT_EQ(survey_handle(first).result, 1);
        const int64_t count = m.allocations - before;
        ASSERT_GT(count, 0);
        std::string all;
        int refused = 0;
        for (int64_t k = 1; k <= count; ++k) {
            SCOPED_TRACE(k);
            ZTSDSHANDLE* h = open();
            ASSERT_NE(h, nullptr);
            Outcome o = survey_refusing(h, k);
            EXPECT_TRUE(o.result == 0 || o.result == 1) << o.log;
            if (o.result == 0) ++refused;
            all += o.log;
            host::close_all_data_sets(false);
        }
        EXPECT_GT(refused, 0);
        std::vector<std::string> texts = {
            "There is not enough memory to survey the data set.", "Failed to connect to the DBMS via QJTS.",
            "The published forms of the formatting function QOX_PUT cannot be determined.",
            "There is not enough memory for the formatting checks."};
        if (reader) {
            texts.push_back("There is not enough memory for the query of the database types.");
            texts.push_back("Failed to reconnect to the DBMS via QJTS.");
        }
        for (const std::string& text : texts) EXPECT_TRUE(contains(all, text)) << text;
    }
}

}  // namespace

namespace {

int undescribed(ZTSOBJECT*, int32_t, ZTSENCODINGDESC*) { return static_cast<int>(0x803fe808u); }

ZTSKENCODINGDESCFN real_describe = nullptr;
int32_t described_class = 1;
int described_as(ZTSOBJECT* kernel, int32_t number, ZTSENCODINGDESC* d) {
    const int rc = real_describe(kernel, number, d);
    d->encoding_class = described_class;
    return rc;
}

// The class of the session encoding as the kernel describes it, each noted under
// trace; none is a reason.
TEST_F(Survey, EncodingClassesUnderTrace) {
    exec("create table t (d date, x float8)");
    assign();
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "ALL");
    auto& kernel = th.host().kernel_tables().kernel;
    void* saved = kernel.data()[KERNEL_SLOT_ENCODING_DESCRIPTION];
    real_describe = reinterpret_cast<ZTSKENCODINGDESCFN>(saved);
    kernel.set(KERNEL_SLOT_ENCODING_DESCRIPTION, reinterpret_cast<void*>(&described_as));
    const struct {
        int32_t encoding_class;
        const char* shown;
    } cases[] = {
        {0, "NOTE: The session encoding is of class 0 (unknown)."},
        {2, "NOTE: The session encoding is a double-byte encoding."},
        {3, "NOTE: The session encoding is a multi-byte encoding."},
        {4, "NOTE: The session encoding is a Unicode encoding."},
        {5, "NOTE: The session encoding is of class 5 (mixed width)."},
        {9, "NOTE: The session encoding is of an unknown class."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding_class);
        described_class = c.encoding_class;
        Outcome o = survey("t");
        EXPECT_TRUE(contains(o.log, c.shown)) << o.log;
        EXPECT_EQ(o.result, 1) << o.log;
    }
    kernel.set(KERNEL_SLOT_ENCODING_DESCRIPTION, saved);
    th.host().options().clear(host::SystemOption::SQL_IP_TRACE);
}

// A session locale the kernel refuses, and an encoding it cannot describe, are reasons.
TEST_F(Survey, LocaleAndEncodingThatCannotBeDescribed) {
    exec("create table t (d date, x float8)");
    assign();
    th.host().settings().set(host::Setting::LOCALE, "nonsense");
    Outcome locale = survey("t");
    th.host().settings().clear(host::Setting::LOCALE);
    EXPECT_EQ(locale.result, 0) << locale.log;
    EXPECT_EQ(locale.reasons, 1) << locale.log;
    EXPECT_TRUE(contains(locale.log, "The session locale cannot be determined.")) << locale.log;

    auto& kernel = th.host().kernel_tables().kernel;
    void* saved = kernel.data()[KERNEL_SLOT_ENCODING_DESCRIPTION];
    kernel.set(KERNEL_SLOT_ENCODING_DESCRIPTION, reinterpret_cast<void*>(&undescribed));
    Outcome encoding = survey("t");
    kernel.set(KERNEL_SLOT_ENCODING_DESCRIPTION, saved);
    EXPECT_EQ(encoding.result, 0) << encoding.log;
    EXPECT_EQ(encoding.reasons, 1) << encoding.log;
    EXPECT_TRUE(contains(encoding.log, "The session encoding cannot be described.")) << encoding.log;
}

}  // namespace

namespace {

// Probe failures classified by the database's answer.
TEST_F(Survey, ProbeFailuresByTheirAnswer) {
    failing_probes();
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "ALL");
    th.host().options().set(host::SystemOption::DBFORMATS, "0");
    Outcome o = survey("t");
    EXPECT_EQ(o.result, 0) << o.log;
    EXPECT_EQ(o.reasons, 1) << "the date has no plain form, the number falls back: " << o.log;
    // a date has no plain form: its messages are errors
    for (const char* shown : {"ERROR: The database formatting function cannot be called for the format DATE9.",
                              "NOTE: The database formatting function failed for the format 12.",
                              "NOTE: The database answered: ", "General error in UDF",
                              "NOTE: The variable d of database type DATE has no plain form.",
                              "NOTE: Some variables are read as plain values, without their formats."})
        EXPECT_TRUE(contains(o.log, shown)) << shown << " in\n" << o.log;
}

// The notes of trace and details on the paths that end early.
TEST_F(Survey, NotesOfTheEarlyEnds) {
    exec("create table t (d date, x float8)");
    exec("create table tn (\"_TYPE_\" varchar(8), \"_NAME_\" varchar(8), x float8)");
    assign();
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "ALL");
    th.host().options().set(host::SystemOption::DEBUGWORDS, "-zsqluse1=2");
    host::DataSetOptions none, must, typed;
    none.engine_options = {{"SQLGENERATION", "NONE"}};
    must.engine_options = {{"SQLGENERATION", "DBMUST"}};
    typed.engine_options = {{"TYPE", "CORR"}};
    struct Case {
        const char* member;
        host::DataSetOptions options;
        const char* shown;
    } cases[] = {
        {"t", none, "NOTE: The data set DATA=TD.t is not processed in the database: SQLGENERATION=NONE."},
        {"t", must, "NOTE: SQLGENERATION=DBMUST: the data set must be processed in the database."},
        {"t", typed, "NOTE: The data set DATA=TD.t has TYPE=CORR."},
        {"tn", {}, "NOTE: The data set DATA=TD.tn holds the variables _TYPE_ and _NAME_."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Outcome o = survey(c.member, c.options);
        EXPECT_TRUE(contains(o.log, c.shown)) << o.log;
    }
    vmtest::write_csv(dir_, "c", "x\n1\n");
    std::string err;
    ZTSDSHANDLE* csv = host::open_input("work", "c", {}, err);
    ASSERT_NE(csv, nullptr) << err;
    Outcome c = survey_handle(csv);
    EXPECT_TRUE(contains(c.log, "NOTE: The data set DATA=WORK.C is not a database table.")) << c.log;
}

}  // namespace

namespace {

// The variable descriptors as a test answers them: one variable given another second
// length or formatted width, the others as the host describes them. Copies, so the
// host's own descriptors stay as they are.
struct Described {
    const char* name = nullptr;
    int32_t length2 = 0;          // kept when 0
    int16_t formatted_width = 0;  // kept when 0
};
Described& described() {
    static Described d;
    return d;
}
std::deque<ZTSVARDESC>& described_copies() {
    static std::deque<ZTSVARDESC> copies;
    return copies;
}
host_get_variable_info_fn* real_variable_info = nullptr;
int described_variable(void* data_set, int variable, void** descriptor) {
    const int rc = real_variable_info(data_set, variable, descriptor);
    const Described& w = described();
    auto* d = rc >= 0 && descriptor ? static_cast<ZTSVARDESC*>(*descriptor) : nullptr;
    if (d == nullptr || w.name == nullptr || d->name == nullptr ||
        std::string(d->name, static_cast<size_t>(d->name_length)) != w.name)
        return rc;
    ZTSVARDESC& copy = described_copies().emplace_back(*d);
    if (w.length2 != 0) copy.length2 = w.length2;
    if (w.formatted_width != 0) copy.formatted_width = w.formatted_width;
    *descriptor = &copy;
    return rc;
}

// Lengths and formatted widths above 256 are reasons, one for each; a character
// variable read in its own length with the plain format is none, however wide.
TEST_F(Survey, WidthsAboveTheLimitFromServiceAnswers) {
    exec("create table t (d date, c varchar(10), x float8)");
    exec("insert into t values (date '2020-02-01', 'a', 2.5)");
    assign();
    real_variable_info = reinterpret_cast<host_get_variable_info_fn*>(th.record()->vectors[39][42]);
    Replaced r(th.host().table(), 39, 42, reinterpret_cast<void*>(&described_variable));
    const struct {
        Described answer;
        int reasons;
        std::vector<std::string> shown;
    } cases[] = {
        {{"c", 400, 0}, 1, {"The character variable c has length 400, more than 256."}},
        {{"c", 400, 300},
         2,
         {"The character variable c has length 400, more than 256.",
          "The variable c has a formatted width of 300, more than 256."}},
        {{"x", 0, 300}, 1, {"The variable x has a formatted width of 300, more than 256."}},
        {{"c", 300, 300}, 0, {}},
        {{"c", 256, 256}, 0, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.answer.name) + " " + std::to_string(k.answer.length2) + " " +
                     std::to_string(k.answer.formatted_width));
        described() = k.answer;
        Outcome o = survey("t");
        described_copies().clear();
        EXPECT_EQ(o.reasons, k.reasons) << o.log;
        EXPECT_EQ(o.result, k.reasons == 0 ? 1 : 0) << o.log;
        for (const std::string& text : k.shown) EXPECT_TRUE(contains(o.log, text)) << text << " in\n" << o.log;
    }
    described() = Described{};
}

// Another engine's table: memory refused at each allocation in turn until the list of
// the engines that could have served it cannot be made; the survey still answers.
TEST_F(Survey, EngineListWithoutMemory) {
    exec("create table t (d date, x float8)");
    assign();
    AnsweredServices answered(th);
    answers() = Answers{};
    answers().engine = "ORACLE  ";
    host::MemoryState& m = host::current().memory();
    const std::string text = "Out of memory while listing the engines that can process data in the database.";
    const int64_t before = m.allocations;
    Outcome plain = survey("t");
    ASSERT_EQ(plain.result, 0) << plain.log;
    ASSERT_FALSE(contains(plain.log, text)) << plain.log;
    const int64_t count = m.allocations - before;
    bool seen = false;
    for (int64_t k = 1; k <= count && !seen; ++k) {
        SCOPED_TRACE(k);
        std::string err;
        ZTSDSHANDLE* h = host::open_input("td", "t", {}, err);
        ASSERT_NE(h, nullptr) << err;
        Outcome o = survey_refusing(h, k);
        EXPECT_TRUE(o.result == 0 || o.result == 1) << o.log;
        seen = contains(o.log, text);
        host::close_all_data_sets(false);
    }
    answers() = Answers{};
    EXPECT_TRUE(seen) << text;
}

// A transcoder that cannot convert the query of the column dictionary, and converts
// every other text as the host's does.
ZTSOBJECT* real_to_utf16 = nullptr;
int32_t refusing_dictionary(ZTSOBJECT*, const void* source, int64_t source_bytes, void* target, int64_t target_bytes,
                            int64_t* bytes, void* options) {
    const std::string text(static_cast<const char*>(source), static_cast<size_t>(source_bytes > 0 ? source_bytes : 0));
    if (contains(text, "DBC.Columns")) {
        *bytes = 0;
        return kTsConvertBad;
    }
    auto convert = reinterpret_cast<ZTSTSCONVERTFN>(real_to_utf16->fns[ZTSTS_SLOT_CONVERT]);
    return convert(real_to_utf16, source, source_bytes, target, target_bytes, bytes, options);
}

// The reader's HELP TABLE fails; a dictionary query that cannot be converted leaves
// the types undetermined, which is a reason.
TEST_F(Survey, DictionaryQueryThatCannotBeConverted) {
    exec("create table t (d date, x float8)");
    exec("grant usage on schema \"" + schema_.name() + "\" to " + vmdb::read_state("reader.user"));
    exec("grant select on t to " + vmdb::read_state("reader.user"));
    assign({}, true);
    ZTSTSENV* env = th.record()->ts_env;
    real_to_utf16 = env->to_utf16;
    void* fns[8] = {};
    fns[ZTSTS_SLOT_CONVERT] = reinterpret_cast<void*>(&refusing_dictionary);
    ZTSOBJECT refusing{fns};
    env->to_utf16 = &refusing;
    Outcome o = survey("t");
    env->to_utf16 = real_to_utf16;
    EXPECT_EQ(o.result, 0) << o.log;
    EXPECT_EQ(o.reasons, 1) << o.log;
    for (const char* shown : {"The query of DATA=TD.t cannot be converted to UTF-16: ",
                              "The database types of the variables cannot be determined."})
        EXPECT_TRUE(contains(o.log, shown)) << shown << " in\n" << o.log;
}

// A journal that cannot be read back into the caller's buffer of the formatting
// probes; every other replay as the host's journal does it.
ZTSJSINKFN real_sink = nullptr;
int unreadable_into_buffer(ZTSOBJECT* journal, int32_t option, int32_t zero, ZTSJSINK* sink, int64_t a, int64_t b,
                           int64_t c, int64_t d, int64_t e) {
    if (sink != nullptr && sink->buffer != nullptr && sink->user_line == nullptr && sink->capacity == 1000) return 1;
    return real_sink(journal, option, zero, sink, a, b, c, d, e);
}

// A failed probe whose answer cannot be read from its journal ends the formatting
// checks: a reason, the formats being all or nothing.
TEST_F(Survey, ProbeAnswerThatCannotBeRead) {
    failing_probes();
    auto& journal = th.host().kernel_tables().journal;
    void* saved = journal.data()[JOURNAL_SLOT_SINK];
    real_sink = reinterpret_cast<ZTSJSINKFN>(saved);
    journal.set(JOURNAL_SLOT_SINK, reinterpret_cast<void*>(&unreadable_into_buffer));
    Outcome o = survey("t");
    journal.set(JOURNAL_SLOT_SINK, saved);
    EXPECT_EQ(o.result, 0) << o.log;
    EXPECT_EQ(o.reasons, 1) << o.log;
    EXPECT_EQ(count_of(o.log, "qjjnltobuf failed in zsqluse"), 1)
        << "the first failed probe ends the checks: " << o.log;
}

// A column whose name is a blank is a reason of its own.
TEST_F(Survey, BlankColumnNameIsAReason) {
    exec("create table t (d date, \" \" float8)");
    assign();
    Outcome o = survey("t");
    EXPECT_EQ(o.result, 0) << o.log;
    EXPECT_TRUE(contains(o.log, "The name of column 1 is blank in HELP TABLE.")) << o.log;
}

}  // namespace
