// Sub-sessions on the live server: the interpreter's forms as a table of programs
// with their WORK tables, listings and completions; the echo masked as lines of kind
// "n"; the relay through a closure; the unnamed open of the last table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/abi/missing.h"
#include "host/database/engine.h"
#include "host/lang/subsession.h"
#include "interval_store.h"
#include "support/log_mask.h"
#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

using vmtest::quoted;

// The kind is a character code held in an int. The tests look at n for an echoed line, N for a
// note and E for an error.
struct Line {
    int kind;
    std::string text;
};
// The lines are kept in a static of the function because the callback below is a plain function
// that makes no use of its first argument, and so has no way to a test's fixture. They outlive a
// run, and run() empties them before the next one.
std::vector<Line>& relayed() {
    static std::vector<Line> l;
    return l;
}
// The text is taken by its length, so it need not end in a null. The function's address is cast to
// void* when the closure is made, which means the compiler cannot check this signature: a change
// here must be matched by hand to what the caller passes.
void relay(void*, int kind, const char* text, int length) {
    relayed().push_back({kind, std::string(text, static_cast<size_t>(length))});
}

// Each test gets a fresh WORK folder, a schema with the table teraview, a library td on that
// schema, and a string that receives the listing. A program therefore reaches the same table in
// two ways, through td and through its own connection, while s_ is a separate session for
// preparing tables and looking at them from outside. A fatal failure in SetUp skips the test's
// body but not TearDown, which must cope with a half-built fixture.
class SubSessions : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vmsub");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
        s_ = std::make_unique<vmdb::Session>(vmdb::connection_string("vmdb", false, schema_.name()));
        // The third column's name is 36 characters long, sql_ and 32 times T. The case that reads
        // it from the library spells it as a name literal and renames it t.
        ASSERT_EQ(s_->exec("create table teraview (g varchar(2), sql_day integer, \"sql_" + std::string(32, 'T') +
                           "\" double precision, x double precision)"),
                  0u);
        // The values of sql_day are offsets in months for the intnx case below: 0, 1 and 13, the
        // last one reaching into the next year. The rows are inserted out of order so that an
        // ORDER BY has work to do, and one row has nulls.
        ASSERT_EQ(s_->exec("insert into teraview values ('b', 13, 1, 1.5), ('a', 1, 2, 2.5), ('a', 0, null, null)"),
                  0u);
        std::string note;
        ASSERT_TRUE(host::db::assign_database_library("td", "teradata",
                                                      {{"SERVER", "vmdb"},
                                                       {"USER", vmdb::read_state("owner.user")},
                                                       {"PASSWORD", vmdb::owner_password()},
                                                       {"SCHEMA", schema_.name()}},
                                                      err, note))
            << err;
        host::sub::set_listing(&listing_);
    }
    void TearDown() override {
        // The host holds a pointer to listing_, a member of this fixture, so it is taken away
        // before the fixture is destroyed.
        host::sub::set_listing(nullptr);
        host::close_all_data_sets(false);
        host::db::release_database_libraries();
        s_.reset();
        vmtest::remove_folder(dir_);
    }
    std::string connect_options() const {
        return "server=vmdb user=" + vmdb::read_state("owner.user") + " password=" + quoted(vmdb::owner_password()) +
               " schema=" + quoted(schema_.name());
    }
    // Runs a program in a sub-session; its completion.  The handle stays when keep.
    int run(const std::string& program, bool through_relay = false, void** keep = nullptr) {
        // The log, the listing and the relayed lines are emptied first, so that what a test finds
        // in them afterwards belongs to this run alone.
        th.clear_log();
        listing_.clear();
        relayed().clear();
        void* h = nullptr;
        // These checks are EXPECT and not ASSERT because GoogleTest's fatal assertions can only be
        // used in a function that returns void. A call that fails here is reported, and the calls
        // after it are still made.
        EXPECT_EQ(host_subsession_create(nullptr, nullptr, "ZSQL", 4, 1024, &h), 0);
        EXPECT_EQ(host_subsession_init(h, 0, 0, 0), 0);
        EXPECT_EQ(host_subsession_set_text(h, program.data(), static_cast<int>(program.size()), nullptr), 0);
        EXPECT_EQ(host_subsession_prepare(h, nullptr), 0);
        void* saved = reinterpret_cast<void*>(1);
        void* closure = nullptr;
        if (through_relay) {
            // The current routing is read before attribute 2 replaces it, as it is the value
            // handed back through attribute 542 once the program has run.
            EXPECT_EQ(host_subsession_get_routing(h, &saved), 0);
            EXPECT_EQ(host_make_callback(reinterpret_cast<void*>(&relay), &closure, h, nullptr), 0);
            EXPECT_EQ(host_subsession_set_attr(h, 2, closure), 0);
        }
        // The return value tells whether the program could be run and not how it went: a program
        // that ends in an error still returns 0 here, and its result is the completion read below.
        EXPECT_EQ(host_subsession_run(h, 0), 0);
        if (through_relay) {
            EXPECT_EQ(host_subsession_set_attr(h, 542, saved), 0);
        }
        // The starting value is neither of the completions the tests expect, 0 and 1, so a status
        // call that left it alone would be noticed.
        int completion = -1;
        EXPECT_EQ(host_subsession_status(h, &completion), 0);
        // With keep, the caller becomes the owner of the handle and has to free it, as the test of
        // the unnamed open does. Otherwise the handle ends here, whatever the completion was.
        if (keep) {
            *keep = h;
        } else {
            EXPECT_EQ(host_subsession_free(h), 0);
        }
        return completion;
    }

    vmtest::TestHost th;
    vmdb::Schema schema_;
    // Declared after schema_, so that the session is destroyed before the schema even when
    // TearDown has not reset it.
    std::unique_ptr<vmdb::Session> s_;
    vmtest::fs::path dir_;
    std::string listing_;
};

TEST_F(SubSessions, ProgramsWithTheirTablesListingsAndCompletions) {
    const std::string conn = "connect to teradata as tera (" + connect_options() + ");\n";
    // A null table skips the checks of the member, its columns and its rows, and an empty text
    // skips the search of the log or the listing. The names are the member's columns in order,
    // joined by blanks.
    struct Case {
        std::string name;
        std::string program;
        int completion;
        const char* table;  // WORK member written, or null
        std::string names;  // its columns
        size_t rows;
        const char* in_log;      // a text the log holds
        const char* in_listing;  // a text the listing holds
    };
    // The cases run in this order in one schema and one WORK library, so what a case makes stays
    // for the later ones and for the checks after the loop. The first one puts a semicolon inside
    // a quoted value and two statements in one execute. The second uses words PostgreSQL does not
    // have, top and mod; as 7 mod 4 is 3, its condition holds and top 1 leaves one row. In the
    // print case the null x has to appear as a dot.
    const Case cases[] = {
        {"pass-through",
         "proc sql;\n" + conn +
             "execute (create table src (a integer, b varchar(5), d date)) by tera;\n"
             "execute ( insert into src values (2, 'y;z', '1960-01-03'); insert into src values (1, 'x', null); ) by "
             "tera;\n"
             "create table work.got as select * from connection to tera (select a, b, d from src order by a;);\n"
             "*** end explicit pass-through;\n"
             "disconnect from tera;\nquit;\n",
         0, "got", "a b d", 2, "NOTE: Table WORK.GOT created, with 2 rows and 3 columns.", ""},
        {"target dialect",
         "proc sql;\n" + conn +
             "create table work.top as select * from connection to tera (select top 1 g from teraview where 7 mod 4 = "
             "3);\n"
             "execute( commit work; ) by tera;\nquit;\n",
         0, "top", "g", 1, "", ""},
        {"select from the library",
         "proc sql;\ncreate table work._indb_proxy1_ as select g, intnx('month', 0, sql_day) as day,"
         " 'sql_" +
             std::string(32, 'T') + "'n as t, x from td.teraview order by g, day;\nquit;\n",
         0, "_indb_proxy1_", "g day t x", 3, "", ""},
        {"print",
         "proc sql;\n" + conn +
             "create table work.p as select * from connection to tera (select g, x from teraview order by g, x nulls "
             "first);\nquit;\n"
             "title 'The %QOX_PUT% report';\nproc print data=work.p noobs; format _character_; id g; run;\n"
             "proc print noobs data=p; by g notsorted; run;\n",
         0, "p", "g x", 3, "5  title 'The %QOX_PUT% report';",
         "The %QOX_PUT% report\n\ng    x\na    .\na  2.5\nb  1.5\n"},
        {"unknown statement", "proc sql;\nselect * from nowhere;\nquit;\n", 1, nullptr, "", 0,
         "ERROR: the statement select * from nowhere is not one that PROC SQL runs in a sub-session", ""},
        {"unknown alias", "proc sql;\nexecute (select 1) by nobody;\nquit;\n", 1, nullptr, "", 0,
         "ERROR: no connection is named nobody", ""},
        {"failing statement", "proc sql;\n" + conn + "execute (select nosuch from nowhere) by tera;\nquit;\n", 1,
         nullptr, "", 0, "SQLSTATE 42P01", ""},
        {"bad password",
         "proc sql;\nconnect to teradata (server=vmdb user=" + vmdb::read_state("owner.user") +
             " password='no}such;''x');\nquit;\n",
         1, nullptr, "", 0, "cannot connect to the data source vmdb", ""},
        {"unbalanced", "proc sql;\nexecute (select 'x) by tera;\n", 1, nullptr, "", 0, "the program ends inside", ""},
        {"unknown interval",
         "proc sql;\ncreate table work.q as select intnx('fortnight', 0, sql_day) as d from td.teraview;\nquit;\n", 1,
         nullptr, "", 0, "intnx does not know the interval fortnight", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.program), c.completion) << th.log();
        const std::string log = th.log();
        if (*c.in_log) {
            EXPECT_NE(log.find(c.in_log), std::string::npos) << log;
        }
        if (*c.in_listing) {
            EXPECT_NE(listing_.find(c.in_listing), std::string::npos) << listing_;
        }
        // The owner's password is looked for after every case, including those whose connection or
        // statement fails, as error texts could quote the options.
        EXPECT_EQ(log.find(vmdb::owner_password()), std::string::npos);
        // This is the part of the wrong password before its semicolon, so a message that cut the
        // value there would be found as well.
        EXPECT_EQ(log.find("no}such"), std::string::npos);
        EXPECT_EQ(listing_.find(vmdb::owner_password()), std::string::npos);
        if (c.table) {
            vmtest::DataSetContents t = vmtest::read_library_data_set("", c.table);
            // A missing table ends the whole test and not just its case, so the cases after it are
            // not run.
            ASSERT_TRUE(t.found) << c.table;
            EXPECT_EQ(t.names(), c.names);
            EXPECT_EQ(t.rows(), c.rows);
        }
    }
    // the values of the pass-through and of the library read
    vmtest::DataSetContents got = vmtest::read_library_data_set("", "got");
    // The row with a = 1 was inserted second and comes first, which shows that the ORDER BY inside
    // the pass-through query is kept.
    EXPECT_EQ(got.num(0, "a"), 1);
    // The value arrives whole, so the semicolon between the quotes did not end the insert.
    EXPECT_EQ(got.text(1, "b"), "y;z");
    // Dates count days from 1 January 1960, so 3 January becomes 2.
    EXPECT_EQ(got.num(1, "d"), 2);
    EXPECT_TRUE(qm_abi::is_missing(got.num(0, "d")));
    vmtest::DataSetContents proxy = vmtest::read_library_data_set("", "_indb_proxy1_");
    ASSERT_EQ(proxy.rows(), 3u);
    EXPECT_EQ(proxy.text(0, "g"), "a");
    EXPECT_EQ(proxy.num(0, "day"), 0) << "January 1960";
    EXPECT_EQ(proxy.num(1, "day"), 31) << "February 1960";
    // Thirteen months after January 1960 is February 1961: 366 days of the leap year and 31 of
    // January make 397.
    EXPECT_EQ(proxy.num(2, "day"), 397) << "February 1961";
    EXPECT_EQ(proxy.num(2, "t"), 1);
}

// The echo: lines of kind "n", numbered, masked, with macro references as written;
// the program runs with them resolved.  Through the relay nothing reaches the log.
TEST_F(SubSessions, EchoRelayAndMacroVariables) {
    // The whole connection text, password included, is put in a macro variable, so an echo that
    // showed the resolved line would give the password away. The program refers to the name in
    // lower case.
    th.host().macro_variables()["INDCONN"] = connect_options();
    const std::string program =
        "%let table = src2;\nproc sql;\nconnect to teradata (&indconn);\n"
        "execute (create table &table (a integer)) by teradata;\n"
        "create table work.&table as select * from connection to teradata (select * from &table);\n"
        "quit;\nproc sql;\nconnect to teradata (password='" +
        std::string("%QOX_PUT%") + "');\nquit;\n";
    // The completion is 1 although the first step succeeds, because the second connection gives
    // nothing but a password.
    EXPECT_EQ(run(program, true), 1);
    EXPECT_TRUE(th.log().empty()) << th.log();
    std::vector<std::string> echo;
    bool note = false, error = false;
    for (const Line& l : relayed()) {
        // The search covers lines of every kind, not only the echo.
        EXPECT_EQ(l.text.find(vmdb::owner_password()), std::string::npos) << l.text;
        if (l.kind == 'n') echo.push_back(l.text);
        // The note names SRC2, so the program ran with &table resolved, while the echo checked
        // below still has the references as they were typed.
        note |= l.kind == 'N' && l.text.rfind("NOTE: Table WORK.SRC2 created", 0) == 0;
        error |= l.kind == 'E' && l.text.rfind("ERROR: ", 0) == 0;
    }
    EXPECT_TRUE(note);
    EXPECT_TRUE(error) << "the second connection has no server";
    // The program has nine lines, and each is echoed once, including those of the step that fails.
    // Index 7 is therefore the line numbered 8.
    ASSERT_EQ(echo.size(), 9u);
    EXPECT_EQ(echo[0], "    1  %let table = src2;");
    EXPECT_EQ(echo[2], "    3  connect to teradata (&indconn);");
    EXPECT_EQ(echo[7], "    8  connect to teradata (password='********');") << "masked, and % kept";
    // back on the log after 542 restored the routing
    EXPECT_EQ(run("proc sql;\nquit;\n"), 0);
    // The numbers start again at 1 in a new sub-session.
    EXPECT_NE(th.log().find("    1  proc sql;"), std::string::npos) << th.log();
    EXPECT_NE(vmtest::mask_step_times(th.log()).find("NOTE: Step 1 ended: #.## s elapsed, #.## s processor time."),
              std::string::npos)
        << th.log();
}

// The unnamed open: no library, no member, the sub-session at 560 gives the last
// table it created; freeing the sub-session keeps the table.
TEST_F(SubSessions, UnnamedOpenGivesTheLastTable) {
    void* h = nullptr;
    ASSERT_EQ(run("proc sql;\ncreate table work.first as select g from td.teraview;\n"
                  "create table work.second as select x from td.teraview;\nquit;\n",
                  false, &h),
              0)
        << th.log();
    ZTSDSOPEN o{};
    // Both names are fixed-width fields of 8 and 32 characters, and blanks rather than nulls mean
    // that no name is given. The sub-session is then the only thing that says what to open.
    std::memset(o.libref, ' ', 8);
    std::memset(o.member, ' ', 32);
    o.subsession = h;
    void* ds = nullptr;
    ASSERT_EQ(host_ds_open(&ds, &o), 0);
    std::vector<host::VariableInfo> vars = host::variables_of(static_cast<ZTSDSHANDLE*>(ds));
    ASSERT_EQ(vars.size(), 1u);
    // The two tables differ in their single column, g in the first and x in the second, so the
    // name alone tells which one was opened.
    EXPECT_EQ(vars[0].name, "x");
    // The data set is closed before the sub-session it was opened through is freed.
    host_ds_close(ds, 1);
    EXPECT_EQ(host_subsession_free(h), 0);
    EXPECT_TRUE(vmtest::read_library_data_set("", "second").found);
    // a sub-session that made no table, and a freed one, give nothing
    void* empty = nullptr;
    ASSERT_EQ(run("proc sql;\nquit;\n", false, &empty), 0);
    o.subsession = empty;
    EXPECT_LT(host_ds_open(&ds, &o), 0);
    EXPECT_EQ(host_subsession_free(empty), 0);
    // The second free must report an error through its result, so the host has to recognise a
    // handle that is no longer live.
    EXPECT_NE(host_subsession_free(empty), 0) << "freed once";
}

}  // namespace

namespace {

// A statement that fails ends the program: a wait for the views' lock that another
// session holds past QUERY_TIMEOUT= is an error, and the statements after it (here a
// table it would make) are not run.
TEST_F(SubSessions, AFailedStatementEndsTheProgram) {
    vmdb::Session holder(vmdb::connection_string("vmdb", false, schema_.name()));
    uint32_t status = 1;
    // An advisory lock of this kind belongs to the session and lasts until it is released or the
    // session ends, so holder keeps it for the whole run. Its key is a hash of the schema and the
    // view's name, and it blocks the program only because both sessions use the same schema and so
    // arrive at the same key.
    holder.query("select pg_advisory_lock(hashtextextended(current_schema() || ':' || 'elapsed_time', 0))", &status);
    ASSERT_EQ(status, 0u) << holder.diagnostics(holder.stmt);
    const int completion = run("proc sql; connect to teradata as tera (" + connect_options() +
                               " query_timeout=1);\n"
                               "execute ( locking view elapsed_time for exclusive ) by tera;\n"
                               "execute ( create table made (x integer) ) by tera;\n"
                               "disconnect from tera; quit;\n");
    EXPECT_EQ(completion, 1) << th.log();
    EXPECT_NE(th.log().find("the query timed out after 1 second"), std::string::npos) << th.log();
    EXPECT_NE(th.log().find("The statements after the error are not run."), std::string::npos) << th.log();
    // The check is made from the fixture's own session, which looks in the catalog for the table
    // the second execute would have made.
    EXPECT_EQ(s_->query("select count(*) from pg_tables where schemaname = current_schema() and tablename = 'made'"),
              "0\n");
}

// A key of the rows' order whose values the server takes for equal where the host
// holds them apart (a nondeterministic collation, a type with an equality of its own,
// directly or through a domain) refuses the read with the reason, since the server's
// groups of such a key are not the host's; a key of the system's own kind reads.
TEST_F(SubSessions, KeysTheServerComparesOtherwiseAreRefused) {
    // At this strength the collation ignores case, and being nondeterministic it makes abc and ABC
    // equal and not merely neighbours in the order.
    ASSERT_EQ(s_->exec("create collation nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false)"),
              0u);
    // The domain hides the type's name one level down, so a check of the column's declared type
    // alone would miss it.
    ASSERT_EQ(s_->exec("create domain ci_text as syslib.citext"), 0u);
    struct Case {
        const char* type;
        const char* reason;  // empty: the read succeeds
    };
    const Case cases[] = {
        {"varchar(4) collate nocase", "has the nondeterministic collation \"nocase\""},
        {"syslib.citext", "is of a type whose equality is its operator class citext_ops's"},
        {"ci_text", "is of a type whose equality is its operator class citext_ops's"},
        {"varchar(4) collate \"C\"", ""},
        {"text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // one table at a time
        s_->exec("drop table if exists keyed");
        ASSERT_EQ(s_->exec(std::string("create table keyed (g ") + c.type + ", x double precision)"), 0u);
        // The two keys differ only in case: one group to the server under the refused types, two
        // to the host.
        ASSERT_EQ(s_->exec("insert into keyed values ('abc', 1), ('ABC', 2)"), 0u);
        const int completion = run("proc sql;\ncreate table work.k as select g, x from td.keyed order by g;\nquit;\n");
        // The message must name the column and the table as well as the reason. In the accepted
        // cases both rows have to arrive, as they are two different keys there.
        if (*c.reason) {
            EXPECT_EQ(completion, 1) << th.log();
            EXPECT_NE(th.log().find(std::string("ERROR: the ORDER BY column g of TD.KEYED ") + c.reason),
                      std::string::npos)
                << th.log();
        } else {
            EXPECT_EQ(completion, 0) << th.log();
            EXPECT_EQ(vmtest::read_library_data_set("", "k").rows(), 2u);
        }
    }
}

}  // namespace
