// The database road as a user meets it: the velmoranth command runs a program that
// assigns a library on the live server, and the test reads the exit status, the log
// and the written data sets as files. The road's views beside views of the user's own,
// BY DESCENDING, counts of empty periods and formats against the CSV road and the
// NONE road byte for byte, two runs at once on one schema, a role that may not create,
// the reserved member, a DBMUST stop and the information reports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
using vmtest::quoted;

struct Outcome {
    int status = -1;
    std::string log;
};

class CommandRoad : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm-cmdroad-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        s_ = std::make_unique<vmdb::Session>(vmdb::connection_string("vmdb", false, schema_.name()));
        exec("create table \"SALES\" (g varchar(5), t date, x numeric(10,2), y double precision)");
        exec(
            "insert into \"SALES\" values ('east', date '2021-01-05', 1.25, 2), ('east', date '2021-01-20', 3, null),"
            " ('east', date '2021-03-07', 5.5, 6), ('north', date '2021-01-09', 7, 8),"
            " ('north', date '2021-02-11', null, 10), ('west', date '2021-01-02', 11, 12),"
            " ('west', date '2021-04-01', 13.75, null)");
        // the same rows as CSV inputs: by g and t, by g descending and t, by t
        const char* rows[] = {"east,2021-01-05,1.25,2", "east,2021-01-20,3,",   "east,2021-03-07,5.5,6",
                              "north,2021-01-09,7,8",   "north,2021-02-11,,10", "west,2021-01-02,11,12",
                              "west,2021-04-01,13.75,"};
        const std::vector<std::pair<const char*, std::vector<int>>> orders = {{"sales", {0, 1, 2, 3, 4, 5, 6}},
                                                                              {"sales_desc", {5, 6, 3, 4, 0, 1, 2}},
                                                                              {"sales_t", {5, 0, 3, 1, 4, 2, 6}}};
        for (const auto& [member, order] : orders) {
            std::ofstream out(dir_ / "in" / (std::string(member) + ".csv"));
            out << "g,t,x,y\n";
            for (int r : order) out << rows[r] << "\n";
        }
    }
    void TearDown() override {
        s_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void exec(const std::string& sql) {
        const uint32_t r = s_->exec(sql);
        EXPECT_TRUE(r == 0u || r == 0x80fff801u) << sql << ": " << s_->diagnostics(s_->stmt);
    }
    std::string libname(bool reader = false) const { return libname_as(reader ? "reader" : "owner"); }
    // A library as one of the fixture's roles, with more options of its own.
    std::string libname_as(const std::string& role, const std::string& server = "vmdb", const std::string& schema = "",
                           const std::string& options = "") const {
        return "libname td teradata server=" + server + " user=" + vmdb::read_state(role + ".user") +
               " password=" + quoted(vmdb::read_state(role + ".password")) +
               " schema=" + quoted(schema.empty() ? schema_.name() : schema) + options + ";\n";
    }
    // Runs the program through the command with its own WORK folder `work`.
    Outcome command(const std::string& program, const std::string& work = "work",
                    const std::string& options = "") const {
        const fs::path w = dir_ / work;
        fs::remove_all(w);
        fs::create_directories(w);
        const fs::path prog = dir_ / (work + ".vm"), log = dir_ / (work + ".log");
        std::ofstream(prog) << program;
        vmdb::state_dir();  // the data sources of the test server
        const std::string cmd = limit_ + std::string(VM_BINARY_DIR) + "/velmoranth --work " + w.string() +
                                " --lib in=" + (dir_ / "in").string() + " --log " + log.string() + " " + options + " " +
                                prog.string() + " >/dev/null 2>&1";
        Outcome o;
        const int raw = std::system(cmd.c_str());
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.log = slurp(log);
        return o;
    }
    // The rows of a written data set as bytes.
    std::string rows(const std::string& member, const std::string& work = "work") const {
        const fs::path p = dir_ / work / (member + ".csv");
        return fs::exists(p) ? slurp(p) : "(no data set " + member + ")";
    }
    // A written data set as bytes: its rows and its description.
    std::string data_set(const std::string& member, const std::string& work = "work") const {
        const fs::path w = dir_ / work;
        if (!fs::exists(w / (member + ".csv"))) return "(no data set " + member + ")";
        std::string text = slurp(w / (member + ".csv"));
        if (fs::exists(w / (member + ".meta.json"))) text += "\n--\n" + slurp(w / (member + ".meta.json"));
        return text;
    }
    static bool took_the_road(const Outcome& o) {
        return contains(o.log, "is accumulated in the database") && contains(o.log, "NOTE: Table WORK._INDB_PROXY");
    }
    bool object_exists(const std::string& name) {
        return s_->query("select count(*) from pg_class where relname = '" + name +
                         "' and relnamespace = (select oid from pg_namespace where nspname = '" + schema_.name() + "')")
                   .find('1') == 0;
    }
    void publish_function() { exec("select syslib.qox_install_parsedintnx(" + quoted(schema_.name()) + ")"); }
    // The backend of the run that sleeps in a view of the test's (pg_sleep), once it
    // is seen there (0 when it is not within 30 seconds), and what it runs: a query
    // that names the test's schema, so that tests running at once find their own.
    pid_t sleeping_backend(std::string& seen) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            seen = s_->query(
                "select pid || ' ' || query from pg_stat_activity where wait_event = 'PgSleep' and pid <> "
                "pg_backend_pid() and query like '%" +
                schema_.name() + "%'");
            if (!seen.empty() && seen.find('\n') == seen.size() - 1) return static_cast<pid_t>(std::stol(seen));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        seen.clear();
        return 0;
    }
    // The slow view: its last row sleeps, so that a read of the first rows alone (the
    // engine's opening of the member) does not.
    void make_slow_view() {
        exec(
            "create view \"SLOW\" as select * from \"SALES\" where case when t = date '2021-04-01' then"
            " pg_catalog.pg_sleep(30) is not null else true end");
    }
    // The advisory lock key the road takes on the test's schema.
    std::string road_lock_key() {
        const std::string k =
            s_->query("select hashtextextended(" + vmtest::quoted(schema_.name()) + " || ':elapsed_time,teraview', 0)");
        return k.substr(0, k.find('\n'));
    }

    vmtest::TestHost th;  // the test's own connections go through the host's table services
    vmdb::Schema schema_;
    std::unique_ptr<vmdb::Session> s_;
    fs::path dir_;
    std::string limit_;  // put before the command, a hard limit on its time
};

const char kStep[] = " id t interval=month accumulate=total; var x y; by g; run;\n";

// Views the user built on the road's views survive the runs that replace them; when the
// road's views must change their columns, the road falls back (DBMUST stops) naming the
// user's view, which is still there, and the output is the procedure's own.
TEST_F(CommandRoad, UsersViewsOnTheRoadsViewsSurvive) {
    const std::string db = libname() + "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" + kStep;
    Outcome first = command(db);
    ASSERT_EQ(first.status, 0) << first.log;
    ASSERT_TRUE(took_the_road(first)) << first.log;
    const std::string first_output = data_set("o");
    exec("create view mine_on_tera as select * from teraview");
    exec("create view mine_on_elapsed as select * from elapsed_time");
    for (int run = 0; run < 2; ++run) {
        Outcome o = command(db);
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(took_the_road(o)) << o.log;
        EXPECT_EQ(data_set("o"), first_output) << o.log;
        EXPECT_TRUE(object_exists("mine_on_tera")) << "run " << run << "\n" << o.log;
        EXPECT_TRUE(object_exists("mine_on_elapsed")) << "run " << run << "\n" << o.log;
    }
    // another series: the views' columns change, and the user's views hold them
    struct Case {
        const char* name;
        const char* generation;
        bool stops;
    };
    for (const Case& c : {Case{"falls back", "dbms", false}, Case{"DBMUST stops", "dbmust", true}}) {
        SCOPED_TRACE(c.name);
        Outcome o = command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=" + c.generation +
                            ") out=work.o; id t interval=month accumulate=total; var y; by g; run;\n");
        EXPECT_TRUE(contains(o.log, "since other objects depend on it: view mine_on_")) << o.log;
        EXPECT_TRUE(object_exists("mine_on_tera"));
        EXPECT_TRUE(object_exists("mine_on_elapsed"));
        EXPECT_TRUE(object_exists("teraview"));
        if (c.stops) {
            EXPECT_EQ(o.status, 1) << o.log;
            EXPECT_EQ(rows("o"), "(no data set o)") << o.log;
        } else {
            EXPECT_EQ(o.status, 0) << "the lines that explain the fallback do not fail the step\n" << o.log;
            EXPECT_TRUE(contains(o.log, "The in-database accumulation did not succeed")) << o.log;
            Outcome csv = command(
                "proc velmoranth data=in.sales out=work.o; id t interval=month accumulate=total;"
                " var y; by g; run;\n",
                "csv");
            EXPECT_EQ(rows("o"), rows("o", "csv")) << o.log;
        }
    }
    // without the user's views the road takes the new columns
    exec("drop view mine_on_tera");
    exec("drop view mine_on_elapsed");
    Outcome again = command(libname() +
                            "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o; id t "
                            "interval=month accumulate=total; var y; by g; run;\n");
    EXPECT_EQ(again.status, 0) << again.log;
    EXPECT_TRUE(took_the_road(again)) << again.log;
    EXPECT_NE(first_output, data_set("o"));
}

// The database road writes what the CSV road writes, byte for byte, on both roads:
// BY DESCENDING, counts of periods without rows, and each statistic once.
TEST_F(CommandRoad, AgreesWithTheCsvRoad) {
    struct Case {
        const char* name;
        const char* csv;  // the CSV input in the step's order
        std::string statements;
    };
    const std::vector<Case> cases = {
        {"by descending", "sales_desc", " id t interval=month accumulate=total; var x y; by descending g; run;\n"},
        {"counts of empty periods", "sales",
         " id t interval=month; var x / accumulate=n; var y / accumulate=nmiss; by g; run;\n"},
        {"observations of empty periods", "sales_desc",
         " id t interval=month accumulate=nobs; var x y; by descending g; run;\n"},
        {"maximum and average", "sales_t",
         " id t interval=month; var x / accumulate=maximum; var y / accumulate=average; run;\n"},
    };
    for (bool function : {false, true}) {
        if (function) publish_function();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (function ? ", function road" : ", plain road"));
            Outcome db =
                command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" + c.statements);
            EXPECT_EQ(db.status, 0) << db.log;
            EXPECT_TRUE(took_the_road(db)) << db.log;
            EXPECT_EQ(contains(db.log, "qox_parsedintnx("), function) << db.log;
            Outcome csv =
                command("proc velmoranth data=in." + std::string(c.csv) + " out=work.o;" + c.statements, "csv");
            EXPECT_EQ(csv.status, 0) << csv.log;
            EXPECT_EQ(rows("o"), rows("o", "csv"));
        }
    }
}

// A numeric(10,2) column keeps its format F12.2 on the database road, as it does when
// the procedure reads the table itself.
TEST_F(CommandRoad, FormatsAsOnTheNoneRoad) {
    for (const char* statistic : {"total", "n"}) {
        SCOPED_TRACE(statistic);
        const std::string step = std::string(" id t interval=month; var x / accumulate=") + statistic +
                                 "; var y / accumulate=total; by g; run;\n";
        Outcome db = command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" + step);
        EXPECT_EQ(db.status, 0) << db.log;
        EXPECT_TRUE(took_the_road(db)) << db.log;
        Outcome none =
            command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.o;" + step, "none");
        EXPECT_EQ(none.status, 0) << none.log;
        EXPECT_FALSE(took_the_road(none)) << none.log;
        EXPECT_TRUE(contains(data_set("o", "none"), "F12.2")) << data_set("o", "none");
        EXPECT_EQ(data_set("o"), data_set("o", "none"));
    }
}

// Two runs at once on one schema share the road's views: the second waits for the
// first, both take the road and write what a run alone writes.
TEST_F(CommandRoad, TwoRunsAtOnceOnOneSchema) {
    const std::string step = " id t interval=month accumulate=total; var x y; by g; run;\n";
    const std::string other = " id t interval=month accumulate=maximum; var y; by descending g; run;\n";
    const std::string a = libname() + "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" + step;
    const std::string b = libname() + "proc velmoranth data=td.SALES(sqlgeneration=dbmust) out=work.o;" + other;
    ASSERT_EQ(command(a, "alone_a").status, 0);
    ASSERT_EQ(command(b, "alone_b").status, 0);
    const std::string alone_a = data_set("o", "alone_a"), alone_b = data_set("o", "alone_b");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Outcome oa, ob;
        std::thread ta([&] { oa = command(a, "a"); });
        std::thread tb([&] { ob = command(b, "b"); });
        ta.join();
        tb.join();
        EXPECT_EQ(oa.status, 0) << oa.log;
        EXPECT_EQ(ob.status, 0) << ob.log;
        EXPECT_TRUE(took_the_road(oa)) << oa.log;
        EXPECT_TRUE(took_the_road(ob)) << ob.log;
        EXPECT_EQ(data_set("o", "a"), alone_a);
        EXPECT_EQ(data_set("o", "b"), alone_b);
        if (HasFailure()) break;
    }
}

// A role that may not create temporary tables (the survey asks the dictionary instead),
// and one that may not create anything in the schema either (the road falls back): the
// output is right and the run succeeds, with a note saying what happened.
TEST_F(CommandRoad, RolesThatMayNotCreateSucceed) {
    exec("grant select on \"SALES\" to vm_reader");
    const std::string step = " id t interval=month accumulate=total; var x y; by g; run;\n";
    Outcome csv = command("proc velmoranth data=in.sales out=work.o;" + step, "csv");
    ASSERT_EQ(csv.status, 0) << csv.log;
    struct Case {
        const char* name;
        bool may_create;
    };
    // (first without CREATE: a view the role once made it may replace without it)
    for (const Case& c : {Case{"without TEMP or CREATE", false}, Case{"without TEMP", true}}) {
        SCOPED_TRACE(c.name);
        exec(std::string(c.may_create ? "grant" : "revoke") + " create on schema " + vmdb::sql_quoted(schema_.name()) +
             (c.may_create ? " to " : " from ") + "vm_reader");
        Outcome db = command(libname(true) + "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" + step);
        EXPECT_EQ(db.status, 0) << db.log;
        EXPECT_TRUE(contains(db.log, "NOTE: HELP DATA with PROC SQL failed, so the dictionary gives the column types"))
            << db.log;
        EXPECT_EQ(took_the_road(db), c.may_create) << db.log;
        if (!c.may_create) {
            EXPECT_TRUE(contains(db.log, "permission denied for schema")) << db.log;
            EXPECT_TRUE(contains(db.log, "NOTE: The in-database accumulation did not succeed")) << db.log;
        }
        EXPECT_EQ(rows("o"), rows("o", "csv"));
    }
}

// What the survey says when it stops: the reserved member is an error with status
// 2000; under DBMUST the reasons and the stop, and nothing that says the procedure
// accumulates the table.
TEST_F(CommandRoad, StopsSayErrorOnce) {
    exec("create table \"_zsql_\" (g varchar(5), t date, x double precision)");
    exec("insert into \"_zsql_\" values ('a', date '2021-01-05', 1)");
    Outcome reserved = command(libname() +
                               "proc velmoranth data=td._zsql_ out=work.o; id t interval=month "
                               "accumulate=total; var x; run;\n");
    EXPECT_EQ(reserved.status, 1) << reserved.log;
    EXPECT_TRUE(contains(reserved.log, "ERROR: The member name _zsql_ is reserved")) << reserved.log;
    EXPECT_FALSE(contains(reserved.log, "WARNING: The member name")) << reserved.log;

    Outcome must = command(libname() +
                           "options sql_ip_trace=(note source);\n"
                           "proc velmoranth data=td.SALES(sqlgeneration=dbmust dbcondition='x > 0') "
                           "out=work.o; id t interval=month accumulate=total; var x; run;\n");
    EXPECT_NE(must.status, 0) << must.log;
    EXPECT_TRUE(contains(must.log, "ERROR: SQLGENERATION=DBMUST, but the data set")) << must.log;
    EXPECT_FALSE(contains(must.log, "but the procedure accumulates it")) << must.log;
}

// The HELP TABLE report connects with the library's options when no macro variable
// says otherwise, and its printed table goes to the listing like any other.
TEST_F(CommandRoad, InformationReportsUseTheLibrarysConnection) {
    const fs::path listing = dir_ / "listing.txt";
    Outcome o = command(libname() +
                            "options debugwords='sql_table';\n"
                            "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" +
                            std::string(kStep),
                        "work", "--listing " + listing.string());
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_FALSE(contains(o.log, "connect to teradata(  )")) << o.log;
    EXPECT_TRUE(contains(o.log, "NOTE: Table WORK._SQL_TABLE_ created")) << o.log;
    const std::string printed = fs::exists(listing) ? slurp(listing) : "(no listing)";
    EXPECT_TRUE(contains(printed, "Information for SQL Table")) << printed;
    EXPECT_TRUE(contains(printed, "Column Name")) << printed;
}

// Session advisory locks a condition takes (through a function its owner marks stable)
// end with its read: the road's own key and another, then a read that sees no advisory
// lock held by the library's connection, the in-database road without a wait or a
// fallback, and again no lock; with a query timeout and without one.
TEST_F(CommandRoad, LocksAConditionTakesEndWithItsRead) {
    exec(
        "create function grab(k bigint) returns boolean language sql stable as $$ select pg_advisory_lock(k) is not "
        "null $$");
    exec(
        "create function unlocked() returns boolean language sql stable as $$ select not exists (select 1 from"
        " pg_catalog.pg_locks where locktype = 'advisory' and pid = pg_catalog.pg_backend_pid()) $$");
    const std::string key = road_lock_key();
    ASSERT_FALSE(key.empty());
    Outcome plain =
        command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.o;" + kStep, "plain");
    ASSERT_EQ(plain.status, 0) << plain.log;
    limit_ = "timeout -s KILL 60 ";
    for (const char* timeout : {"5", "0"}) {
        SCOPED_TRACE(std::string("QUERY_TIMEOUT=") + timeout);
        const std::string lib = "libname td teradata server=vmdb user=" + vmdb::read_state("owner.user") +
                                " password=" + quoted(vmdb::read_state("owner.password")) +
                                " schema=" + quoted(schema_.name()) + " query_timeout=" + timeout + ";\n";
        const std::string unlocked = "(sqlgeneration=none dbcondition='unlocked()')";
        Outcome o = command(lib + "proc velmoranth data=td.SALES(sqlgeneration=none dbcondition='grab(" + key +
                            ") and grab(4242)') out=work.a;" + kStep + "proc velmoranth data=td.SALES" + unlocked +
                            " out=work.b;" + kStep + "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" +
                            kStep + "proc velmoranth data=td.SALES" + unlocked + " out=work.c;" + kStep);
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(took_the_road(o)) << o.log;
        EXPECT_FALSE(contains(o.log, "did not succeed")) << o.log;
        EXPECT_FALSE(contains(o.log, "timed out")) << o.log;
        for (const char* member : {"a", "b", "c", "o"}) EXPECT_EQ(rows(member), rows("o", "plain")) << member;
    }
}

// A prepared statement a condition makes (through a function marked stable that
// calls one that is not) outlives the read's rollback: the read deallocates it by its
// name at its end, so the next read on the library finds none, and the library's own
// later statements (reads, the road) still run, with the driver's server-side prepare
// on and off.
TEST_F(CommandRoad, PreparedStatementsAConditionMakesEndWithItsRead) {
    exec(
        "create function make_prepared() returns boolean language plpgsql as $$ begin if not exists (select 1 from"
        " pg_catalog.pg_prepared_statements where name = 'Left \"Over') then prepare \"Left \"\"Over\" as select 1;"
        " end if; return true; end $$");
    exec("create function prepares() returns boolean language sql stable as $$ select make_prepared() $$");
    exec(
        "create function none_prepared() returns boolean language sql stable as $$ select not exists (select 1 from"
        " pg_catalog.pg_prepared_statements where name = 'Left \"Over') $$");
    Outcome plain =
        command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.o;" + kStep, "plain");
    ASSERT_EQ(plain.status, 0) << plain.log;
    for (const char* server : {"vmdb", "vmdb_noprepare"}) {
        SCOPED_TRACE(server);
        const std::string lib =
            std::string("libname td teradata server=") + server + " user=" + vmdb::read_state("owner.user") +
            " password=" + quoted(vmdb::read_state("owner.password")) + " schema=" + quoted(schema_.name()) + ";\n";
        const std::string none_left = "(sqlgeneration=none dbcondition='none_prepared()')";
        Outcome o =
            command(lib + "proc velmoranth data=td.SALES(sqlgeneration=none dbcondition='prepares()') out=work.a;" +
                    kStep + "proc velmoranth data=td.SALES" + none_left + " out=work.b;" + kStep +
                    "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" + kStep +
                    "proc velmoranth data=td.SALES" + none_left + " out=work.c;" + kStep);
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(took_the_road(o)) << o.log;
        EXPECT_FALSE(contains(o.log, "did not succeed")) << o.log;
        for (const char* member : {"a", "b", "c", "o"}) EXPECT_EQ(rows(member), rows("o", "plain")) << member;
    }
}

// A server that goes silent in the middle of a read (its backend stopped, its kernel
// still answering) does not hold the run: the read ends at QUERY_TIMEOUT= and the
// grace with the timeout's error naming the library, and the library is not used
// again; a hang is cut off by the hard limit and fails.
TEST_F(CommandRoad, SilentServerEndsTheReadAtTheQueryTimeout) {
    make_slow_view();
    // the read is seen sleeping and stopped well before the server's own limit
    const int timeout = 8, grace = 2 + 8;  // the cancel waits another QUERY_TIMEOUT= (at most 10 s)
    limit_ = "timeout -s KILL 60 ";
    const std::string lib = "libname td teradata server=vmdb user=" + vmdb::read_state("owner.user") +
                            " password=" + quoted(vmdb::read_state("owner.password")) +
                            " schema=" + quoted(schema_.name()) + " query_timeout=" + std::to_string(timeout) + ";\n";
    // read by the engine's connection (the in-database road's fallbacks would make the
    // backend that is stopped a matter of timing)
    {
        const std::string generation = "none";
        Outcome o;
        std::thread run([&] {
            o = command(lib + "proc velmoranth data=td.SLOW(sqlgeneration=" + generation + ") out=work.o;" + kStep +
                        "proc velmoranth data=td.SALES(sqlgeneration=" + generation + ") out=work.p;" + kStep);
        });
        // the reading backend, stopped once it sleeps in the view
        std::string pid;
        const pid_t backend = sleeping_backend(pid);
        const auto stopped = std::chrono::steady_clock::now();
        if (backend > 0) ::kill(backend, SIGSTOP);
        run.join();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        if (backend > 0) ::kill(backend, SIGCONT);
        SCOPED_TRACE(generation + ": " + pid);
        ASSERT_GT(backend, 0) << "the read was not seen on the server\n" << o.log;
        EXPECT_EQ(o.status, 1) << o.log;
        // the limit and the grace from the read's start, with room for a loaded machine
        EXPECT_LT(took, timeout + grace + 10.0) << o.log;
        const std::string said =
            "the query timed out after 8 seconds (QUERY_TIMEOUT=8 of library TD): the server did not answer, and the "
            "library is unusable for the rest of the run";
        const size_t first = o.log.find(said);
        EXPECT_NE(first, std::string::npos) << o.log;
        // the next step does not wait for the server again
        EXPECT_NE(o.log.find(said, first + 1), std::string::npos) << o.log;
        EXPECT_EQ(rows("o"), "(no data set o)");
        EXPECT_EQ(rows("p"), "(no data set p)");
    }
}

// A server slow to serve a cancel (it serves one only when it next checks for one)
// is cancelled when the watch's time is up and given another QUERY_TIMEOUT= to
// answer: one that answers then ends the read with the timeout's error, and the
// library stays usable for the next step. Here the reading backend is stopped while
// it sleeps and let go once the cancel request has reached it (pending SIGINT).
TEST_F(CommandRoad, ACancelServedLateLeavesTheLibraryUsable) {
    make_slow_view();
    const int timeout = 5;
    limit_ = "timeout -s KILL 60 ";
    const std::string lib = "libname td teradata server=vmdb user=" + vmdb::read_state("owner.user") +
                            " password=" + quoted(vmdb::read_state("owner.password")) +
                            " schema=" + quoted(schema_.name()) + " query_timeout=" + std::to_string(timeout) + ";\n";
    Outcome o;
    std::atomic<bool> done{false};
    std::thread run([&] {
        o = command(lib + "proc velmoranth data=td.SLOW(sqlgeneration=none) out=work.o;" + kStep +
                    "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.p;" + kStep);
        done = true;
    });
    std::string pid;
    const pid_t backend = sleeping_backend(pid);
    if (backend > 0) ::kill(backend, SIGSTOP);
    // a signal pending for the stopped process: the cancel request the server passed on
    auto interrupt_pending = [&] {
        std::ifstream status("/proc/" + std::to_string(backend) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) return true;
        return false;
    };
    bool cancelled = false;
    while (backend > 0 && !done && !(cancelled = interrupt_pending()))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (backend > 0) ::kill(backend, SIGCONT);
    run.join();
    ASSERT_GT(backend, 0) << "the read was not seen on the server\n" << o.log;
    EXPECT_TRUE(cancelled) << "no cancel reached the server\n" << o.log;
    EXPECT_EQ(o.status, 1) << o.log;
    EXPECT_TRUE(
        contains(o.log,
                 "ERROR: The data set TD.SLOW cannot be opened: the query of member SLOW failed: the query timed "
                 "out after 5 seconds (QUERY_TIMEOUT=5 of library TD)."))
        << o.log;
    EXPECT_FALSE(contains(o.log, "the server did not answer")) << o.log;
    EXPECT_EQ(rows("o"), "(no data set o)");
    Outcome plain =
        command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.o;" + kStep, "plain");
    ASSERT_EQ(plain.status, 0) << plain.log;
    EXPECT_EQ(rows("p"), rows("o", "plain")) << o.log;
}

}  // namespace

// A schema named with a character beyond ASCII reaches the server as its name: the
// in-database road runs and gives the NONE road's output. A name the session encoding
// cannot hold cannot be written in the road's statements: the probes fail with the
// server's reason, and the procedure accumulates the table itself, exit 0; under
// DBMUST the step stops, nothing written.
TEST_F(CommandRoad, NonAsciiSchemaOnBothRoads) {
    for (const char* schema : {"s\xc3\xa9", "s\xf0\x9f\x8c\x8a"}) {
        const bool lacking = std::string(schema) != "s\xc3\xa9";
        SCOPED_TRACE(schema);
        exec("drop schema if exists \"" + std::string(schema) + "\" cascade");
        exec("create schema \"" + std::string(schema) + "\"");
        exec("create table \"" + std::string(schema) + "\".\"SALES\" as select * from \"SALES\"");
        const std::string lib = "libname td teradata server=vmdb user=" + vmdb::read_state("owner.user") +
                                " password=" + quoted(vmdb::read_state("owner.password")) +
                                " schema=" + quoted(schema) + ";\n";
        Outcome db = command(lib + "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.o;" + kStep);
        Outcome none = command(lib + "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.o;" + kStep, "none");
        EXPECT_EQ(none.status, 0) << none.log;
        EXPECT_EQ(db.status, 0) << db.log;
        EXPECT_EQ(took_the_road(db), !lacking) << db.log;
        EXPECT_EQ(data_set("o"), data_set("o", "none"));
        if (lacking) {
            EXPECT_TRUE(contains(db.log, "ERROR: The variable x cannot be formatted with F12.2 in the database."))
                << db.log;
            EXPECT_TRUE(contains(db.log, "NOTE: The database answered: ERROR: ERROR: relation")) << db.log;
            EXPECT_TRUE(contains(db.log, "is not processed in the database for the following reason")) << db.log;
            Outcome must = command(lib + "proc velmoranth data=td.SALES(sqlgeneration=dbmust) out=work.o;" + kStep);
            EXPECT_EQ(must.status, 1) << must.log;
            EXPECT_EQ(rows("o"), "(no data set o)") << must.log;
        }
        exec("drop schema \"" + std::string(schema) + "\" cascade");
    }
}

// One rule for the road's fallbacks: when the road cannot run and the procedure can
// read the table, the step says why, falls back with the note that the procedure
// accumulates the data itself, writes the procedure's output and ends as the
// procedure's step does (exit 0); under DBMUST the step stops, exit 1, nothing
// written. Here the road's lock is held by another connection and the wait for it
// ends at QUERY_TIMEOUT=.
TEST_F(CommandRoad, TheRoadsLockHeldElsewhereFallsBackOrStops) {
    const std::string key = road_lock_key();
    ASSERT_FALSE(key.empty());
    Outcome plain =
        command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.o;" + kStep, "plain");
    ASSERT_EQ(plain.status, 0) << plain.log;
    ASSERT_EQ(s_->query("select pg_advisory_lock(" + key + ") is not null"), "1\n");
    limit_ = "timeout -s KILL 60 ";
    const std::string lib = "libname td teradata server=vmdb user=" + vmdb::read_state("owner.user") +
                            " password=" + quoted(vmdb::read_state("owner.password")) +
                            " schema=" + quoted(schema_.name()) + " query_timeout=2;\n";
    for (const char* generation : {"dbms", "dbmust"}) {
        SCOPED_TRACE(generation);
        const bool must = std::string(generation) == "dbmust";
        Outcome o =
            command(lib + "proc velmoranth data=td.SALES(sqlgeneration=" + generation + ") out=work.o;" + kStep);
        EXPECT_TRUE(contains(o.log, "ERROR: ")) << o.log;
        EXPECT_FALSE(took_the_road(o)) << o.log;
        if (must) {
            EXPECT_EQ(o.status, 1) << o.log;
            EXPECT_TRUE(contains(o.log, "ERROR: The in-database accumulation did not succeed")) << o.log;
            EXPECT_EQ(rows("o"), "(no data set o)") << o.log;
        } else {
            EXPECT_EQ(o.status, 0) << o.log;
            EXPECT_TRUE(contains(o.log,
                                 "NOTE: The in-database accumulation did not succeed; the procedure accumulates the "
                                 "data itself."))
                << o.log;
            EXPECT_EQ(rows("o"), rows("o", "plain")) << o.log;
        }
    }
    EXPECT_EQ(s_->query("select pg_advisory_unlock(" + key + ")"), "1\n");
}

// The rule's cases each under DBMS and DBMUST. The road cannot run while the procedure
// can read the table: DBMS falls back with the reasons or the note that the procedure
// accumulates the data, the procedure's output, exit 0; DBMUST stops, exit 1, nothing
// written.
class RoadRule : public CommandRoad {
protected:
    // The outcome against the rule: DBMS falls back with `note` and writes `expected`.
    void expect_rule(const Outcome& o, bool must, const std::string& note, const std::string& expected) {
        EXPECT_FALSE(took_the_road(o)) << o.log;
        if (must) {
            EXPECT_EQ(o.status, 1) << o.log;
            EXPECT_TRUE(contains(o.log, "ERROR: ")) << o.log;
            EXPECT_FALSE(contains(o.log, "the procedure accumulates the data itself")) << o.log;
            EXPECT_EQ(rows("o"), "(no data set o)") << o.log;
        } else {
            EXPECT_EQ(o.status, 0) << o.log;
            EXPECT_TRUE(contains(o.log, "NOTE: " + note)) << o.log;
            EXPECT_EQ(rows("o"), expected) << o.log;
        }
    }
    std::string plain_rows() {
        Outcome plain =
            command(libname() + "proc velmoranth data=td.SALES(sqlgeneration=none) out=work.o;" + kStep, "plain");
        EXPECT_EQ(plain.status, 0) << plain.log;
        return rows("o", "plain");
    }
};

const char* const kGenerations[] = {"dbms", "dbmust"};

// A database that publishes no QOX_PUT: the survey refuses the table with its reason.
TEST_F(RoadRule, FormattingFunctionNotPublished) {
    const std::string expected = plain_rows();
    vmdb::Schema dict("vmdict");
    {
        vmdb::Session d(vmdb::connection_string("vmdict", false, dict.name()));
        ASSERT_EQ(d.exec("create table \"SALES\" (g varchar(5), t date, x numeric(10,2), y double precision)"), 0u);
        ASSERT_EQ(
            d.exec("insert into \"SALES\" select g, t, x, y from (values ('east', date '2021-01-05', 1.25, 2.0),"
                   " ('east', date '2021-01-20', 3, null), ('east', date '2021-03-07', 5.5, 6),"
                   " ('north', date '2021-01-09', 7, 8), ('north', date '2021-02-11', null, 10),"
                   " ('west', date '2021-01-02', 11, 12), ('west', date '2021-04-01', 13.75, null)) v(g, t, x, y)"),
            0u);
    }
    for (const char* generation : kGenerations) {
        SCOPED_TRACE(generation);
        Outcome o = command(libname_as("owner", "vmdict", dict.name()) +
                            "proc velmoranth data=td.SALES(sqlgeneration=" + generation + ") out=work.o;" + kStep);
        expect_rule(o, std::string(generation) == "dbmust",
                    "The data set DATA=TD.SALES is not processed in the database for the following reason:\n"
                    "      The formatting function QOX_PUT is not published, and every variable needs it.",
                    expected);
        EXPECT_TRUE(contains(o.log,
                             "ERROR: The variable x cannot be formatted with F12.2 in the database: QOX_PUT is "
                             "not published."))
            << o.log;
    }
}

// A role that may hold no connection beyond the library's and one more: the survey's
// sub-session finds no slot; its error stops the sub-session's statements, the
// dictionary gives the column types and the table is accumulated in the database.
TEST_F(RoadRule, NoConnectionSlotForTheSurveysSubsession) {
    const std::string expected = plain_rows();
    for (const char* generation : kGenerations) {
        SCOPED_TRACE(generation);
        Outcome o = command(libname_as("limited") + "proc velmoranth data=td.SALES(sqlgeneration=" + generation +
                            ") out=work.o;" + kStep);
        EXPECT_TRUE(contains(o.log, "too many connections for role \"vm_limited\"")) << o.log;
        EXPECT_TRUE(contains(o.log, "NOTE: The statements after the error are not run.")) << o.log;
        EXPECT_TRUE(contains(o.log, "NOTE: HELP DATA with PROC SQL failed, so the dictionary gives the column types"))
            << o.log;
        EXPECT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(took_the_road(o)) << o.log;
        EXPECT_EQ(rows("o"), expected) << o.log;
    }
}

// The library's own connection lost while the road reads through it (the copy into
// WORK reads the road's view through the library): its backend ended, or stopped so
// that the read ends at QUERY_TIMEOUT= (the library's option, or the run's setting).
// The procedure cannot read the table either: ERROR, exit 1, nothing written, under
// DBMS as under DBMUST.
TEST_F(RoadRule, TheLibrarysConnectionLost) {
    // the last row names its reader and sleeps: the survey's probes of one row do not
    const std::string tag = "vm-lost-" + std::to_string(::getpid());
    exec(
        "create view \"SLOW\" as select * from \"SALES\" where case when t = date '2021-04-01' then"
        " pg_catalog.pg_sleep(30 + 0 * length(pg_catalog.set_config('application_name', '" +
        tag + "', true))) is not null else true end");
    limit_ = "timeout -s KILL 120 ";
    struct Case {
        const char* name;
        bool frozen;
        const char* said;
        // the limit given to the run (--set) rather than to the library
        bool by_setting = false;
    };
    const char* timed_out = "the query timed out after 4 seconds (QUERY_TIMEOUT=4 of library TD)";
    for (const Case& c : {Case{"killed", false, "The connection has been lost"}, Case{"frozen", true, timed_out},
                          Case{"frozen, the run's limit", true, timed_out, true}})
        for (const char* generation : kGenerations) {
            SCOPED_TRACE(std::string(c.name) + " " + generation);
            std::atomic<bool> done{false};
            Outcome o;
            std::thread run([&] {
                o = command(libname_as("owner", "vmdb", "", c.by_setting ? "" : " query_timeout=4") +
                                "proc velmoranth data=td.SLOW(" + "sqlgeneration=" + generation + ") out=work.o;" +
                                kStep,
                            "work", c.by_setting ? "--set QUERY_TIMEOUT=4" : "");
                done = true;
            });
            std::vector<pid_t> stopped;
            while (!done) {
                const std::string pids = s_->query(
                    "select pid from pg_stat_activity where wait_event = 'PgSleep' and "
                    "application_name = '" +
                    tag + "'");
                std::istringstream in(pids);
                for (std::string line; std::getline(in, line);) {
                    const pid_t pid = static_cast<pid_t>(std::stol(line));
                    if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
                    stopped.push_back(pid);
                    if (c.frozen)
                        ::kill(pid, SIGSTOP);
                    else
                        s_->query("select pg_terminate_backend(" + line + ")");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            run.join();
            for (pid_t pid : stopped)
                if (c.frozen) ::kill(pid, SIGCONT);
            ASSERT_EQ(stopped.size(), 1u) << "the library's read was not seen on the server once\n" << o.log;
            // a resumed backend ends by its own statement timeout, a killed one as it
            // goes; until then it still sleeps under the tag, and the next case's
            // watch must not take it for its own read
            const std::string gone = "select count(*) from pg_stat_activity where pid = " + std::to_string(stopped[0]);
            for (int waited = 0; s_->query(gone) != "0\n" && waited < 600; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(s_->query(gone), "0\n") << "the server's backend of the lost read did not end";
            EXPECT_EQ(o.status, 1) << o.log;
            EXPECT_TRUE(contains(o.log, "ERROR: ")) << o.log;
            EXPECT_TRUE(contains(o.log, c.said)) << o.log;
            EXPECT_FALSE(took_the_road(o)) << o.log;
            EXPECT_EQ(rows("o"), "(no data set o)") << o.log;
        }
}

// The road's sums are read through the library, in a transaction without parallel
// workers or synchronized scans: a view of the user's that counts its rows read so
// gives what the same view counting every row gives.
TEST_F(CommandRoad, TheRoadsSumsAreReadInOneOrder) {
    exec(
        "create view \"SEEN\" as select g, t, x, case when current_setting('synchronize_seqscans') = 'off' and "
        "current_setting('max_parallel_workers_per_gather') = '0' then 1.0 else 0.0 end::float8 as y from \"SALES\"");
    exec("create view \"ALL\" as select g, t, x, 1.0::float8 as y from \"SALES\"");
    Outcome seen = command(libname() + "proc velmoranth data=td.SEEN(sqlgeneration=dbms) out=work.o;" + kStep);
    Outcome all = command(libname() + "proc velmoranth data=td.ALL(sqlgeneration=dbms) out=work.o;" + kStep, "all");
    EXPECT_TRUE(took_the_road(seen)) << seen.log;
    EXPECT_TRUE(took_the_road(all)) << all.log;
    EXPECT_EQ(rows("o"), rows("o", "all"));
}

namespace {

// A server of the fixture script's "shard" kind, started in a temporary folder for one
// test and stopped when the object goes.
class Shard {
public:
    explicit Shard(const fs::path& dir) : dir_(dir) {
        fs::remove_all(dir_);
        const std::string cmd = script() + " shard " + dir_.string() + " >" + (dir_.string() + ".log") + " 2>&1";
        started_ = std::system(cmd.c_str()) == 0;
    }
    ~Shard() {
        const std::string cmd = script() + " stop " + dir_.string() + " >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove(dir_.string() + ".log", ec);
    }
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;
    bool started() const { return started_; }
    std::string log() const { return slurp(dir_.string() + ".log"); }
    std::string state(const std::string& name) const {
        std::string s = slurp(dir_ / name);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Runs SQL on the shard's database as its role; true when psql succeeds.
    bool sql(const std::string& text) const {
        const fs::path file = dir_ / "statements.sql";
        std::ofstream(file) << text;
        const std::string cmd = "PGPASSWORD=" + quoted(state("shard.password")) +
                                " psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + state("port") +
                                " -U vm_shard -d shard -f " + file.string() + " >>" + dir_.string() + ".log 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

private:
    static std::string script() { return std::string(VM_SOURCE_DIR) + "/tests/host/database/pg_cluster.sh"; }
    fs::path dir_;
    bool started_ = false;
};

}  // namespace

// A table partitioned by hash whose two partitions are foreign tables on two other
// servers: the in-database road runs and gives in every run the bits the same rows
// give in one table of the library's server. The shards' tables are large enough for
// synchronized scans (few shared buffers there), and postgres_fdw fetches 10,000 rows
// at a time: a probe of one row scans some dozens of blocks of a shard, and without
// synchronize_seqscans off for the role postgres_fdw connects as (as the README says)
// the next full scan would start there, adding a group's rows in another order.
TEST_F(CommandRoad, PartitionsOnTwoOtherServersGiveTheSameBits) {
    const std::string tag = std::to_string(::getpid());
    Shard shards[] = {Shard(fs::temp_directory_path() / ("vm-shard0-" + tag)),
                      Shard(fs::temp_directory_path() / ("vm-shard1-" + tag))};
    for (const Shard& s : shards) {
        ASSERT_TRUE(s.started()) << s.log();
        ASSERT_TRUE(
            s.sql("alter role vm_shard set synchronize_seqscans = off;\n"
                  "create table sales (store integer, t date, x double precision, y double precision);\n"))
            << s.log();
    }
    const std::string server = "shard_" + tag + "_";
    for (int k = 0; k < 2; ++k) {
        const Shard& s = shards[k];
        const std::string name = server + std::to_string(k);
        exec("create server " + name + " foreign data wrapper postgres_fdw options (host '127.0.0.1', port '" +
             s.state("port") + "', dbname 'shard', batch_size '1000', fetch_size '10000')");
        exec("create user mapping for current_user server " + name + " options (user 'vm_shard', password " +
             quoted(s.state("shard.password")) + ")");
    }
    exec(
        "create table \"STORES\" (store integer, t date, x double precision, y double precision) partition by hash "
        "(store)");
    for (int k = 0; k < 2; ++k)
        exec("create foreign table \"STORES_" + std::to_string(k) + "\" partition of \"STORES\" for values with " +
             "(modulus 2, remainder " + std::to_string(k) + ") server " + server + std::to_string(k) +
             " options (schema_name 'public', table_name 'sales')");
    // 40 stores, three years of days, each store's days in order: values whose sums
    // depend on the order they are added in; the same rows in one table of the
    // library's server give the bits every run must give
    const std::string values =
        " select s, date '2020-01-01' + d, sin(s * 1000 + d) * 1e3 + 1.0 / (d + 1), cos(s + d * 0.001) / 3 from "
        "generate_series(1, 40) s, generate_series(0, 1095) d order by s, d";
    exec("insert into \"STORES\"" + values);
    exec("create table \"STORES_LOCAL\" (store integer, t date, x double precision, y double precision)");
    exec("insert into \"STORES_LOCAL\"" + values);
    const std::string step =
        " out=work.o outsum=work.s; id t interval=month accumulate=total; var x y; by store; run;\n";
    Outcome local = command(libname() + "proc velmoranth data=td.STORES_LOCAL(sqlgeneration=dbms)" + step, "local");
    ASSERT_EQ(local.status, 0) << local.log;
    ASSERT_TRUE(took_the_road(local)) << local.log;
    // (the rows: the descriptions name the member)
    const std::string expected = rows("o", "local") + "\n==\n" + rows("s", "local");
    for (int run = 0; run < 3; ++run) {
        const std::string work = "run" + std::to_string(run);
        Outcome o = command(libname() + "proc velmoranth data=td.STORES(sqlgeneration=dbms)" + step, work);
        ASSERT_EQ(o.status, 0) << o.log;
        EXPECT_TRUE(took_the_road(o)) << o.log;
        EXPECT_FALSE(contains(o.log, "did not succeed")) << o.log;
        EXPECT_EQ(rows("o", work) + "\n==\n" + rows("s", work), expected) << "run " << run;
    }
    exec("drop table \"STORES\" cascade");
    for (int k = 0; k < 2; ++k) exec("drop server " + server + std::to_string(k) + " cascade");
}
