// The function check and the information reports on the live server: functions
// published or not (one name, two names of which one is published), the report
// programs the debug words ask for, connecting with the macro variable indconn, with
// the library's options when it is missing or refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/database/engine.h"
#include "host/dataset/datasets.h"
#include "host/lang/subsession.h"
#include "indb/setup_record.h"
#include "indb/submit.h"
#include "indb/survey.h"
#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The replacement for the host's routine is a plain function without a place for a context, so
// what it records has to be reachable from everywhere. The tests clear the list before each run.
std::vector<std::string>& programs() {
    static std::vector<std::string> p;
    return p;
}
host_subsession_set_text_fn* real_set_text = nullptr;
// Records the program text and then passes the call on unchanged, so the reports still run and
// fill the listing. A null text is recorded as empty and a negative length as 0, which keeps the
// string's constructor within bounds.
int captured_set_text(void* handle, const char* text, int length, void* result) {
    programs().emplace_back(text ? text : "", text ? static_cast<size_t>(length < 0 ? 0 : length) : 0);
    return real_set_text(handle, text, length, result);
}

// Prepares what the reports need around them: a work library, a captured listing, a table in a
// schema of its own and a library td that reaches that schema through the teradata engine. The
// session s_ is a second way to the same schema, used to change it behind the library's back.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vmreports");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
        s_ = std::make_unique<vmdb::Session>(vmdb::connection_string("vmdb", false, schema_.name()));
        host::sub::set_listing(&listing_);
        th.host().options().set(host::SystemOption::SQLGENERATION, "DBMS");
        ASSERT_EQ(s_->exec("create table t (d date, x float8)"), 0u);
        std::string note;
        ASSERT_TRUE(host::db::assign_database_library("td", "teradata",
                                                      {{"SERVER", "vmdb"},
                                                       {"USER", vmdb::read_state("owner.user")},
                                                       {"PASSWORD", vmdb::owner_password()},
                                                       {"DATABASE", schema_.name()},
                                                       {"SCHEMA", schema_.name()}},
                                                      err, note))
            << err;
        // Kept before any test replaces the slot, because both captured_set_text and TearDown rely
        // on it.
        real_set_text = reinterpret_cast<host_subsession_set_text_fn*>(th.record()->vectors[31][289]);
        programs().clear();
    }
    // Undoes the set-up from the outside in: the host's routine and listing first, then open data
    // sets, the libraries they were opened through, the session, and finally the folder. Putting
    // the routine back does no harm in tests that never replaced it.
    void TearDown() override {
        th.host().table().set(31, 289, reinterpret_cast<void*>(real_set_text));
        host::sub::set_listing(nullptr);
        host::close_all_data_sets(false);
        host::db::release_database_libraries();
        s_.reset();
        vmtest::remove_folder(dir_);
    }
    // A set-up record surveyed on td.t.
    ZSQLUSE surveyed() {
        std::string err;
        ZTSDSHANDLE* h = host::open_input("td", "t", {}, err);
        EXPECT_NE(h, nullptr) << err;
        ZSQLUSE u{};
        u.data_set = h;
        EXPECT_EQ(zsqluse1(&u, kZsqlAdmitTeradata), 1) << th.log();
        return u;
    }

    vmtest::TestHost th;
    vmdb::Schema schema_;
    std::unique_ptr<vmdb::Session> s_;
    vmtest::fs::path dir_;
    std::string listing_;
};

// The answer is the number of names not found, and the wording depends on it: one name alone, some
// of several, or none of them. QOX_PUT is found without being installed here, so asking for it
// with QOX_PARSEDINTNX answers 1.
TEST_F(Reports, PublishedFunctions) {
    ZSQLUSE u = surveyed();
    struct Case {
        const char* names;
        bool install;  // qox_parsedintnx published in the test's schema
        int missing;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    } cases[] = {
        {"'QOX_PARSEDINTNX'",
         false,
         1,
         {"The following QOX-supplied UDF that is used by the procedure has not been published: 'QOX_PARSEDINTNX'."},
         {"has been published"}},
        {"'QOX_PUT','QOX_PARSEDINTNX'",
         false,
         1,
         {"1 of the following 2 QOX-supplied UDFs that are used by the procedure have not been published: "
          "'QOX_PUT','QOX_PARSEDINTNX'.",
          "The UDF QOX_PARSEDINTNX has not been published."},
         {"The UDF QOX_PUT has not been published."}},
        {"'QOX_NOSUCH','QOX_PARSEDINTNX'",
         false,
         2,
         {"None of the following QOX-supplied 2 UDFs that are used by the procedure have been published"},
         {}},
        {"'QOX_PARSEDINTNX'", true, 0, {}, {"not been published"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        // What is installed stays in the schema for the rest of the test, so this case has to come
        // last; the ones before it count on the function being absent.
        if (c.install) {
            ASSERT_EQ(s_->exec("select syslib.qox_install_parsedintnx('" + schema_.name() + "')"), 0u);
        }
        // The check turns explain on when something is missing, so it is reset for each case.
        // Otherwise a later case would start with it on and print the explanation of the acronym.
        u.explain = 0;
        th.clear_log();
        EXPECT_EQ(zsql_check_udfs(&u, c.names, kUdfNoteLevel), c.missing) << th.log();
        const std::string log = th.log();
        for (const std::string& s : c.shown) EXPECT_TRUE(contains(log, "NOTE: " + s)) << s << " in\n" << log;
        for (const std::string& s : c.absent) EXPECT_FALSE(contains(log, s)) << s << " in\n" << log;
        EXPECT_EQ(u.explain, c.missing > 0 ? 1 : 0) << "explain is on once something is missing";
        EXPECT_EQ(contains(log, "The acronym \"UDF\""), false) << "explain was off";
    }
    // the check fails without a connection
    ZSQLUSE none{};
    // A check that cannot run answers -1, which keeps it apart from 0, where nothing is missing.
    EXPECT_EQ(zsql_check_udfs(&none, "'QOX_PUT'", kUdfNoteLevel), -1);
    zsql_release_use(&u);
}

// Captures the generated programs and runs them as well, so both the text sent and the printed
// result can be checked. The three cases cover a missing macro variable, a usable one, and one
// whose text would close the connection's parenthesis and start further steps. The last is
// refused, and the library's options are used instead.
TEST_F(Reports, DebugWordsPrintTheReports) {
    ZSQLUSE u = surveyed();
    th.host().table().set(31, 289, reinterpret_cast<void*>(&captured_set_text));
    struct Case {
        const char* indconn;  // null: not defined
        bool library_options;
    } cases[] = {
        {nullptr, true},
        {nullptr, false},
        {"SERVER='vmdb' ) ; proc print data=x; run; (", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.indconn ? c.indconn : "no indconn");
        std::string indconn;
        if (c.indconn) {
            indconn = c.indconn;
        } else if (!c.library_options) {
            // The usable value is derived from the library's own options, so it really connects.
            // The added ACCOUNT makes it differ from them, which lets the test tell which of the
            // two was used. The options are taken by their length.
            indconn = std::string(u.passthrough, static_cast<size_t>(u.passthrough_length)) + " ACCOUNT='acct'";
        }
        // The macro variables outlive a round, so a case without a value has to remove the entry.
        if (!indconn.empty())
            th.host().macro_variables()["INDCONN"] = indconn;
        else
            th.host().macro_variables().erase("INDCONN");
        th.host().options().set(host::SystemOption::DEBUGWORDS, "sql_user sql_database sql_table qox_put=2 qox_all");
        programs().clear();
        listing_.clear();
        th.clear_log();
        zsql_print_info_reports(&u);
        // The words ask for six programs: one each for user, database and table, two for qox_put=2
        // and one for qox_all. The user and table statements are looked up by position below, so
        // their order counts too.
        ASSERT_EQ(programs().size(), 6u) << th.log();
        const std::string head =
            "proc sql; connect to teradata( " +
            (c.library_options ? std::string(u.passthrough, static_cast<size_t>(u.passthrough_length)) : indconn) +
            " ); create table work.";
        // rfind from position 0 succeeds only at the start of the text, so this is a prefix test.
        // It proves for each program that the connection text is the expected one and that nothing
        // was slipped in before the closing parenthesis.
        for (const std::string& p : programs()) EXPECT_EQ(p.rfind(head, 0), 0u) << p;
        EXPECT_TRUE(contains(programs()[0], "help user \"" + vmdb::read_state("owner.user") + "\""));
        EXPECT_TRUE(contains(programs()[2], "help table \"t\""));
        // the stand-in knows no HELP USER of a role without a schema: that report prints nothing
        for (const char* title :
             {"Information for SQL DATABASE", "Information for SQL Table", "Information for QOX_PUT UDFs",
              "Information for QOX_PUT Arguments", "Information for All QOX UDFs"})
            EXPECT_TRUE(contains(listing_, title)) << title << " in\n" << listing_ << th.log();
        EXPECT_TRUE(contains(listing_, "QOX_PUT")) << listing_;
        const std::string log = th.log();
        // The connection options carry a password, so neither the log nor the listing may repeat
        // them in the clear.
        EXPECT_FALSE(contains(log, vmdb::owner_password())) << log;
        EXPECT_FALSE(contains(listing_, vmdb::owner_password())) << listing_;
    }
    // Without debug words no program may be submitted, even though the macro variable from the
    // last case is still defined.
    th.host().options().set(host::SystemOption::DEBUGWORDS, "");
    programs().clear();
    zsql_print_info_reports(&u);
    EXPECT_TRUE(programs().empty());
    zsql_release_use(&u);
}

}  // namespace

namespace {

// The queries of the function check as its detail listing shows them.
TEST_F(Reports, FunctionCheckQueries) {
    // With detail on, the check logs the statements it sends. They are compared in full, so any
    // change to their text, even in spacing, has to be made here as well.
    ZSQLUSE u = surveyed();
    u.detail = 1;
    th.clear_log();
    EXPECT_EQ(zsql_check_udfs(&u, "'QOX_PUT','QOX_PARSEDINTNX'", kUdfNoteLevel), 1);
    const std::string log = th.log();
    const std::string first =
        "select distinct functionname from dbc.functions where upper(functionname) in ('QOX_PUT','QOX_PARSEDINTNX') "
        "and (databasename=DATABASE or databasename='SYSLIB');";
    // The second query answers for each name. Every name becomes a row of its own through a select
    // of a constant, with the condition on infokey picking a single row to select from. The left
    // join then keeps the names without a match, and those give 'No'.
    const std::string each =
        "select all_names.functionname, (case when published_names.functionname is not null then 'Yes' else 'No' end) "
        "as yes_or_no from (select cast( 'QOX_PUT' as varchar(30)) as functionname from dbc.dbcinfov where "
        "infokey='Release' union select cast( 'QOX_PARSEDINTNX' as varchar(30)) as functionname from dbc.dbcinfov "
        "where infokey='Release') as all_names left outer join (select distinct functionname from dbc.functions where "
        "functionname in ('QOX_PUT','QOX_PARSEDINTNX') and (databasename=DATABASE or databasename='SYSLIB')) as "
        "published_names on all_names.functionname=published_names.functionname order by 1";
    // The log gives each statement on one line with its length, which is computed from the
    // expected text here so that it follows any edit.
    for (const std::string& q : {first, each}) {
        const std::string sent =
            "NOTE: Statement sent to the database: " + q + " (" + std::to_string(q.size()) + " characters).";
        EXPECT_TRUE(contains(log, sent)) << sent << " in\n" << log;
    }
    // the listings open with the lists' names
    EXPECT_TRUE(contains(log, "Check UDFs\n   select distinct functionname")) << log;
    // The listing breaks the statement after the first column, while the text sent has no line
    // break. Both forms are in the same log, so each is checked by itself.
    EXPECT_TRUE(contains(log, "Check UDFs individually\n   select all_names.functionname, \n")) << log;
    zsql_release_use(&u);
}

}  // namespace
