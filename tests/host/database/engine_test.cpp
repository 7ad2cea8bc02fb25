// The TERADATA library engine on the live server: LIBNAME and its option records,
// member reads (types, formats, names, NULLs, BY order, DBCONDITION=, SCHEMA=),
// data set attributes, host_check_library, refusals, and whole programs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db_library.h"
#include "frame/abi/missing.h"
#include "frame/calls.h"
#include "host/database/engine.h"
#include "host/threads/workers.h"
#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

using vmtest::quoted;

std::string field(const char* p, size_t n) {
    std::string s(p, n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vmengine");
        vmtest::fs::create_directories(dir_ / "in");
        vmtest::fs::create_directories(dir_ / "work");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
        s_ = std::make_unique<vmdb::Session>(vmdb::connection_string("vmdb", false, schema_.name()));
    }
    void TearDown() override {
        host::close_all_data_sets(false);
        host::db::release_database_libraries();
        s_.reset();
        vmtest::remove_folder(dir_);
    }

    void exec(const std::string& sql) { ASSERT_EQ(s_->exec(sql), 0u) << sql << ": " << s_->diagnostics(s_->stmt); }
    // The rows of a query as the lines of a CSV file.
    std::string csv_rows(const std::string& query) {
        std::string rows = s_->query(query);
        for (char& c : rows)
            if (c == '|') c = ',';
        return rows;
    }
    // A table of two rows, a function writes() that writes to the table journal, and
    // functions their owner marks stable that call volatile ones: sneaky() calls
    // writes(), setting() set_config(), nap() pg_sleep().
    void base_and_journal() {
        exec("create table base (x integer)");
        exec("insert into base values (1), (2)");
        exec("create table journal (n integer)");
        exec(
            "create function writes() returns boolean language sql as $$ insert into journal values (5); select true "
            "$$");
        exec("create function sneaky() returns boolean language plpgsql stable as $$ begin return writes(); end $$");
        exec(
            "create function setting(n text, v text, l boolean) returns text language sql stable as $$ select "
            "set_config(n, v, l) $$");
        exec(
            "create function nap(s float8) returns boolean language sql stable as $$ select pg_sleep(s) is not null "
            "$$");
    }

    // The options of a LIBNAME statement for the owner and the test's schema.
    host::db::OptionList owner_options(const host::db::OptionList& more = {}) {
        host::db::OptionList o = {{"SERVER", "vmdb"},
                                  {"USER", vmdb::read_state("owner.user")},
                                  {"PASSWORD", vmdb::owner_password()},
                                  {"SCHEMA", schema_.name()}};
        o.insert(o.end(), more.begin(), more.end());
        return o;
    }
    std::string libname_statement(const std::string& more = "") {
        return "libname td teradata server=vmdb user=" + vmdb::read_state("owner.user") +
               " password=" + quoted(vmdb::owner_password()) + " schema=" + quoted(schema_.name()) + " " + more + ";\n";
    }
    void assign(const host::db::OptionList& more = {}) {
        std::string err, note;
        ASSERT_TRUE(host::db::assign_database_library("td", "teradata", owner_options(more), err, note)) << err;
        EXPECT_EQ(note.find(vmdb::owner_password()), std::string::npos);
    }
    ZTSDSHANDLE* open(const std::string& member, const host::DataSetOptions& o = {}) {
        std::string err;
        ZTSDSHANDLE* h = host::open_input("td", member, o, err);
        EXPECT_NE(h, nullptr) << err;
        return h;
    }

    vmtest::TestHost th;
    vmdb::Schema schema_;
    std::unique_ptr<vmdb::Session> s_;
    vmtest::fs::path dir_;
};

// Every type the engine maps: the variable's kind, length and format, and the values.
TEST_F(Engine, ColumnTypesBecomeVariables) {
    exec(
        "create table \"Kinds\" (i2 smallint, i4 integer, i8 bigint, r real, d double precision, n numeric(7,2),"
        " n0 numeric(5), dt date, ts timestamp, tz timestamptz, tm time, iv interval, c char(4), v varchar(6),"
        " t text, b boolean, \"MixedCase\" integer)");
    exec(
        "insert into \"Kinds\" values (-3, 40000, 9000000000, 1.5, 2.25, 12345.67, 99999, '1960-01-02',"
        " '1960-01-01 00:01:00', '1960-01-01 01:00:00+01', '01:02:03', '2 hours', 'ab', 'xyz', 'long text', true, 7)");
    exec(
        "insert into \"Kinds\" values (null, null, null, null, null, null, null, null, null, null, null, null,"
        " null, null, null, null, null)");
    assign();
    ZTSDSHANDLE* h = open("kinds");  // any case
    ASSERT_NE(h, nullptr);
    std::vector<host::VariableInfo> vars = host::variables_of(h);
    struct Want {
        const char* name;
        bool numeric;
        int length;
        const char* format;
        double value;
        const char* text;
    };
    const Want want[] = {
        {"i2", true, 8, "", -3, ""},
        {"i4", true, 8, "", 40000, ""},
        {"i8", true, 8, "", 9e9, ""},
        {"r", true, 8, "", 1.5, ""},
        {"d", true, 8, "", 2.25, ""},
        {"n", true, 8, "F9.2", 12345.67, ""},
        {"n0", true, 8, "F6.", 99999, ""},
        {"dt", true, 8, "DATE9.", 1, ""},
        {"ts", true, 8, "DATETIME19.", 60, ""},
        {"tz", true, 8, "DATETIME19.", 0, ""},
        {"tm", true, 8, "TIME8.", 3723, ""},
        {"iv", true, 8, "TIME8.", 7200, ""},
        {"c", false, 4, "$CHAR4.", 0, "ab"},
        {"v", false, 6, "$6.", 0, "xyz"},
        {"t", false, 1024, "$1024.", 0, "long text"},
        {"b", false, 1024, "$1024.", 0, "true"},
        {"MixedCase", true, 8, "", 7, ""},
    };
    ASSERT_EQ(vars.size(), std::size(want));
    vmtest::DataSetContents rows = vmtest::read_data_set(h);
    ASSERT_EQ(rows.rows(), 2u);
    for (size_t j = 0; j < vars.size(); ++j) {
        SCOPED_TRACE(want[j].name);
        EXPECT_EQ(vars[j].name, want[j].name);
        EXPECT_EQ(vars[j].numeric, want[j].numeric);
        EXPECT_EQ(vars[j].length, want[j].length);
        EXPECT_EQ(vars[j].format, want[j].format);
        if (want[j].numeric) {
            EXPECT_DOUBLE_EQ(rows.num(0, want[j].name), want[j].value);
            EXPECT_TRUE(qm_abi::is_missing(rows.num(1, want[j].name))) << "NULL is a missing value";
        } else {
            EXPECT_EQ(rows.text(0, want[j].name), want[j].text);
            EXPECT_EQ(rows.text(1, want[j].name), "");
        }
    }
}

// Refusals at open: names equal ignoring case, a value longer than its variable, an
// unknown member, and an output to the library.
TEST_F(Engine, MembersThatCannotBeReadAndOutputsAreRefused) {
    exec("create table twins (\"a\" integer, \"A\" integer)");
    exec("create table longer (t text)");
    exec("insert into longer values (repeat('x', 1025))");
    exec("create table fits (t text)");
    exec("insert into fits values (repeat('y', 1024))");
    assign();
    struct Case {
        const char* member;
        const char* says;
    } cases[] = {
        {"twins", "have the same name ignoring case"},
        {"longer", "column t of member LONGER is longer than 1024 characters"},
        {"nosuch", "no table or view nosuch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        std::string err;
        EXPECT_EQ(host::open_input("td", c.member, {}, err), nullptr);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    ZTSDSHANDLE* h = open("fits");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vmtest::read_data_set(h).text(0, "t").size(), 1024u);
    std::string err;
    EXPECT_EQ(host::create_output("td", "out", {}, err), nullptr);
    EXPECT_NE(err.find("read-only"), std::string::npos) << err;
    // the temporary files of the reads are gone
    for (const auto& e : vmtest::fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".dbread"), std::string::npos) << e.path();
}

// The logs the driver writes for the process under Debian's odbcinst.ini (CommLog)
// are gone once its connections are.
TEST_F(Engine, DriverLogsAreNotLeft) {
    exec("create table t (x integer)");
    exec("insert into t values (1)");
    assign();
    ZTSDSHANDLE* h = open("t");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vmtest::read_data_set(h).rows(), 1u);
    host::close_all_data_sets(false);
    host::db::release_database_libraries();
    s_.reset();
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string tail = std::string(user->pw_name) + std::to_string(::getpid()) + ".log";
    for (const auto& e : vmtest::fs::directory_iterator("/tmp")) {
        const std::string name = e.path().filename().string();
        const bool ours = name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
        EXPECT_FALSE(ours && (name.rfind("psqlodbc_", 0) == 0 || name.rfind("mylog_", 0) == 0)) << name;
    }
}

// Views are members of type DATA; SCHEMA= of the data set reads another schema;
// DBCONDITION= filters on the server.
TEST_F(Engine, ViewsOtherSchemasAndConditions) {
    vmdb::Schema other;
    {
        vmdb::Session o(vmdb::connection_string("vmdb", false, other.name()));
        ASSERT_EQ(o.exec("create table elsewhere (x integer)"), 0u);
        ASSERT_EQ(o.exec("insert into elsewhere values (5), (6)"), 0u);
    }
    exec("create table base (x integer, g varchar(3))");
    exec("insert into base values (1, 'a'), (2, 'b'), (3, 'a')");
    exec("create view \"Only_A\" as select x from base where g = 'a'");
    assign();
    ZTSDSHANDLE* v = open("only_a");
    ASSERT_NE(v, nullptr);
    char type[8];
    host_ds_attribute(v, 46, type);
    EXPECT_EQ(field(type, 8), "DATA");
    EXPECT_EQ(vmtest::read_data_set(v).rows(), 2u);

    host::DataSetOptions o;
    o.engine_options = {{"SCHEMA", other.name()}};
    ZTSDSHANDLE* e = open("ELSEWHERE", o);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vmtest::read_data_set(e).rows(), 2u);

    host::DataSetOptions c;
    c.engine_options = {{"DBCONDITION", "g = 'a' and x > 1"}};
    ZTSDSHANDLE* f = open("base", c);
    ASSERT_NE(f, nullptr);
    vmtest::DataSetContents rows = vmtest::read_data_set(f);
    ASSERT_EQ(rows.rows(), 1u);
    EXPECT_EQ(rows.num(0, "x"), 3);
}

// The rows of a database input are fetched at their first use, not at the open: what
// the table holds then, in the BY order attached meanwhile, through FIRSTOBS=. An
// empty member says so at the open; a fetch that fails later is an error of the
// input, never an input without rows.
TEST_F(Engine, RowsAreFetchedAtTheirFirstUse) {
    exec("create table later (k integer, x integer)");
    exec("insert into later values (2, 1), (1, 2), (2, 3)");
    exec("create table gone (x integer)");
    exec("insert into gone values (1)");
    exec("create table nothing (x integer)");
    assign();
    host::DataSetOptions o;
    o.firstobs = 2;
    ZTSDSHANDLE* h = open("later", o);
    ASSERT_NE(h, nullptr);
    std::string err;
    ASSERT_TRUE(host::attach_by(h, {{"k", false}}, false, err)) << err;
    exec("insert into later values (1, 4)");
    vmtest::DataSetContents rows = vmtest::read_data_set(h);
    // k 1: x 2, 4 (stored order); k 2: x 1, 3; the first row skipped
    ASSERT_EQ(rows.rows(), 3u);
    EXPECT_EQ(rows.num(0, "x"), 4);
    EXPECT_EQ(rows.num(1, "x"), 1);
    EXPECT_EQ(rows.num(2, "x"), 3);
    EXPECT_EQ(vmtest::count_messages(900, 15), 0);

    ZTSDSHANDLE* n = open("nothing");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(vmtest::count_messages(900, 15), 1) << "the open says the member has no rows";
    EXPECT_EQ(vmtest::read_data_set(n).rows(), 0u);

    ZTSDSHANDLE* g = open("gone");
    ASSERT_NE(g, nullptr);
    exec("drop table gone");
    int64_t count = 0;
    EXPECT_NE(host_ds_attribute(g, 2, &count), 0) << "the row count needs the rows";
    EXPECT_EQ(vmtest::count_messages(900, 1), 1) << th.log();
    EXPECT_NE(th.log().find("The data set TD.GONE cannot be opened"), std::string::npos) << th.log();
    EXPECT_FALSE(vmtest::read_data_set(g).found) << "and stays without rows";
}

// The option items: every LIBNAME and data set option in its slot, set by the user
// (state 2); the defaults set by default (state 1); the other slots empty.
TEST_F(Engine, OptionItemsSitInTheirSlots) {
    exec("create table t (x integer)");
    assign({{"ACCOUNT", "acct"},
            {"DATABASE", "db1"},
            {"MODE", "ANSI"},
            {"CONNECTION_GROUP", "grp"},
            {"DBCONINIT", "select 1"},
            {"DBCONTERM", "select 2"},
            {"DBGEN_NAME", "STANDARD"},
            {"DBQOXLABEL", "yes"},
            {"PRESERVE_NAMES", "no"}});
    host::DataSetOptions o;
    o.engine_options = {{"DBTYPE", "(x='int')"},      {"DBNULL", "(x=yes)"},
                        {"NULLCHAR", "NO"},           {"NULLCHARVAL", "?"},
                        {"DBFORCE", "YES"},           {"DBCONDITION", "x > 0"},
                        {"DBGEN_NAME", "DBMS"},       {"PRESERVE_COL_NAMES", "YES"},
                        {"PRESERVE_TAB_NAMES", "NO"}, {"DBQOXLABEL", "NO"},
                        {"SCHEMA", schema_.name()}};
    ZTSDSHANDLE* h = open("t", o);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->engine, nullptr);
    EXPECT_NE(h->engine->pool_id, nullptr);
    EXPECT_EQ(field(h->engine->engine, 8), "TERADATA");
    ASSERT_NE(h->library, nullptr);
    EXPECT_EQ(field(h->library->libref, 8), "TD");
    const ZSQLOPTIONS* lib = h->library->options;
    const ZSQLOPTIONS* dso = h->open->options;
    ASSERT_NE(lib, nullptr);
    ASSERT_NE(dso, nullptr);
    EXPECT_EQ(lib->engine_count, ZSQL_TERADATA_LIBNAME_ITEMS);
    EXPECT_EQ(lib->portable_count, ZSQL_PORTABLE_LIBNAME_ITEMS);
    EXPECT_EQ(dso->engine_count, ZSQL_TERADATA_DSO_ITEMS);
    EXPECT_EQ(dso->portable_count, ZSQL_PORTABLE_DSO_ITEMS);

    struct Slot {
        const ZSQLOPTITEM* array;
        int slot;
        const char* name;
        int state;  // 1 default, 2 user
        std::string value;
        int32_t type;
    };
    const Slot slots[] = {
        {lib->engine, ZSQL_TD_LIB_USER, "USER", 2, vmdb::read_state("owner.user"), ZSQLOPT_TYPE_TEXT},
        {lib->engine, ZSQL_TD_LIB_PASSWORD, "PASSWORD", 2, vmdb::owner_password(), ZSQLOPT_TYPE_TEXT},
        {lib->engine, ZSQL_TD_LIB_SERVER, "SERVER", 2, "vmdb", ZSQLOPT_TYPE_TEXT},
        {lib->engine, ZSQL_TD_LIB_ACCOUNT, "ACCOUNT", 2, "acct", ZSQLOPT_TYPE_TEXT},
        {lib->engine, ZSQL_TD_LIB_DATABASE, "DATABASE", 2, "db1", ZSQLOPT_TYPE_TEXT},
        {lib->engine, ZSQL_TD_LIB_MODE, "MODE", 2, "ANSI", ZSQLOPT_TYPE_TEXT},
        {lib->engine, ZSQL_TD_LIB_SCHEMA, "SCHEMA", 2, schema_.name(), ZSQLOPT_TYPE_TEXT},
        {lib->portable, ZSQL_LIB_PRESERVE_COL_NAMES, "PRESERVE_COL_NAMES", 1, "YES", ZSQLOPT_TYPE_YES_NO},
        {lib->portable, ZSQL_LIB_CONNECTION, "CONNECTION", 1, "SHAREDREAD", ZSQLOPT_TYPE_TEXT},
        {lib->portable, ZSQL_LIB_CONNECTION_GROUP, "CONNECTION_GROUP", 2, "grp", ZSQLOPT_TYPE_TEXT},
        {lib->portable, ZSQL_LIB_DBCONINIT, "DBCONINIT", 2, "select 1", ZSQLOPT_TYPE_TEXT},
        {lib->portable, ZSQL_LIB_DBCONTERM, "DBCONTERM", 2, "select 2", ZSQLOPT_TYPE_TEXT},
        {lib->portable, ZSQL_LIB_PRESERVE_TAB_NAMES, "PRESERVE_TAB_NAMES", 1, "YES", ZSQLOPT_TYPE_YES_NO},
        {lib->portable, ZSQL_LIB_DBGEN_NAME, "DBGEN_NAME", 2, "STANDARD", ZSQLOPT_TYPE_TEXT},
        {lib->portable, ZSQL_LIB_PRESERVE_NAMES, "PRESERVE_NAMES", 2, "NO", ZSQLOPT_TYPE_YES_NO},
        {lib->portable, ZSQL_LIB_DBQOXLABEL, "DBQOXLABEL", 2, "YES", ZSQLOPT_TYPE_YES_NO},
        {lib->portable, ZSQL_LIB_DBMSTEMP, "DBMSTEMP", 1, "NO", ZSQLOPT_TYPE_YES_NO},
        {dso->engine, ZSQL_TD_DSO_SCHEMA, "SCHEMA", 2, schema_.name(), ZSQLOPT_TYPE_TEXT},
        {dso->portable, ZSQL_DSO_DBTYPE, "DBTYPE", 2, "(x='int')", ZSQLOPT_TYPE_TEXT},
        {dso->portable, ZSQL_DSO_DBNULL, "DBNULL", 2, "(x=yes)", ZSQLOPT_TYPE_TEXT},
        {dso->portable, ZSQL_DSO_NULLCHAR, "NULLCHAR", 2, "NO", ZSQLOPT_TYPE_TEXT},
        {dso->portable, ZSQL_DSO_NULLCHARVAL, "NULLCHARVAL", 2, "?", ZSQLOPT_TYPE_TEXT},
        {dso->portable, ZSQL_DSO_DBFORCE, "DBFORCE", 2, "YES", ZSQLOPT_TYPE_YES_NO},
        {dso->portable, ZSQL_DSO_DBCONDITION, "DBCONDITION", 2, "x > 0", ZSQLOPT_TYPE_TEXT},
        {dso->portable, ZSQL_DSO_DBGEN_NAME, "DBGEN_NAME", 2, "DBMS", ZSQLOPT_TYPE_TEXT},
        {dso->portable, ZSQL_DSO_PRESERVE_COL_NAMES, "PRESERVE_COL_NAMES", 2, "YES", ZSQLOPT_TYPE_YES_NO},
        {dso->portable, ZSQL_DSO_PRESERVE_TAB_NAMES, "PRESERVE_TAB_NAMES", 2, "NO", ZSQLOPT_TYPE_YES_NO},
        {dso->portable, ZSQL_DSO_DBQOXLABEL, "DBQOXLABEL", 2, "NO", ZSQLOPT_TYPE_YES_NO},
    };
    for (const Slot& s : slots) {
        SCOPED_TRACE(std::string(s.name) + " in slot " + std::to_string(s.slot));
        const ZSQLOPTITEM& it = s.array[s.slot];
        ASSERT_GE(it.alias_count, 1);
        EXPECT_STREQ(it.aliases[0], s.name);
        EXPECT_EQ(it.type, s.type);
        EXPECT_EQ(it.category & ZSQLOPT_SINGLE_VALUED, ZSQLOPT_SINGLE_VALUED);
        EXPECT_EQ(it.set, 1);
        EXPECT_EQ(it.set_by_user, s.state == 2 ? 1 : 0);
        ASSERT_NE(it.value, nullptr);
        EXPECT_EQ(std::string(it.value->text, static_cast<size_t>(it.value->length)), s.value);
    }
    EXPECT_EQ(lib->engine[ZSQL_TD_LIB_PASSWORD].alias_count, 2);
    EXPECT_STREQ(lib->engine[ZSQL_TD_LIB_PASSWORD].aliases[1], "PWD");
    // a free slot holds an empty item
    for (const ZSQLOPTITEM* free_item : {&lib->engine[5], &lib->portable[1], &dso->engine[0], &dso->portable[0]}) {
        EXPECT_EQ(free_item->alias_count, 0);
        EXPECT_EQ(free_item->set, 0);
        EXPECT_EQ(free_item->value, nullptr);
    }
}

// Data set attributes of a database input and of a CSV input.
TEST_F(Engine, AttributesOfBothEngines) {
    exec("create table t (x integer)");
    exec("insert into t values (1), (2), (3)");
    vmtest::write_csv(dir_, "c", "x\n1\n2\n");
    assign({{"SQLGENERATION", "DBMS"}});
    ZTSDSHANDLE* td = open("t");
    host::DataSetOptions typed;
    typed.engine_options = {{"TYPE", "CORR"}, {"SQLGENERATION", "NONE"}};
    typed.obs = 2;
    typed.obs_given = true;
    ZTSDSHANDLE* td2 = open("t", typed);
    std::string err;
    ZTSDSHANDLE* csv = host::open_input("work", "c", {}, err);
    ASSERT_NE(td, nullptr);
    ASSERT_NE(td2, nullptr);
    ASSERT_NE(csv, nullptr) << err;

    auto text = [](ZTSDSHANDLE* h, int id) {
        char b[8];
        EXPECT_EQ(host_ds_attribute(h, id, b), 0);
        return field(b, 8);
    };
    auto i32 = [](ZTSDSHANDLE* h, int id) {
        int32_t v = -99;
        EXPECT_EQ(host_ds_attribute(h, id, &v), 0) << id;
        return v;
    };
    auto i64 = [](ZTSDSHANDLE* h, int id) {
        int64_t v = -99;
        EXPECT_EQ(host_ds_attribute(h, id, &v), 0) << id;
        return v;
    };
    EXPECT_EQ(text(td, 16), "TERADATA");
    EXPECT_EQ(text(csv, 16), "CSV");
    EXPECT_EQ(i32(td, 128), 1);
    EXPECT_EQ(i32(csv, 128), 0);
    EXPECT_EQ(text(td, 46), "DATA");
    EXPECT_EQ(text(td, 13), "");
    EXPECT_EQ(text(td2, 13), "CORR");
    EXPECT_EQ(i32(td, 23), 1);
    EXPECT_EQ(i64(td, 2), 3);
    EXPECT_EQ(i64(td, 3), 3);
    EXPECT_EQ(i64(td2, 3), 2);
    EXPECT_EQ(i64(td, 41), -1) << "OBS= not given";
    EXPECT_EQ(i64(td, 42), -1) << "FIRSTOBS= not given";
    EXPECT_EQ(i64(csv, 41), -1);
    EXPECT_EQ(i64(td2, 41), 2);
    EXPECT_EQ(i32(td, 136), 0x1000) << "the LIBNAME option";
    EXPECT_EQ(i32(td2, 136), 0x8000) << "the data set option wins";
    EXPECT_EQ(i32(csv, 136), 0);
    for (int id : {28, 52, 65, 76, 77, 134}) EXPECT_EQ(i32(td, id), 0) << id;
    int32_t work_table = 0x40000000;
    EXPECT_EQ(host_ds_attribute(td, 33, &work_table), 0);
    EXPECT_EQ(host_ds_attribute(td, 88, nullptr), 0);
    const ZSQLENGINEINFO* info = nullptr;
    EXPECT_EQ(host_ds_attribute(td, 127, &info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(field(info->engine, 8), "TERADATA");
    EXPECT_EQ(field(info->dbms_name, 32), "PostgreSQL");
    EXPECT_EQ(field(info->data_source, 32), "vmdb");
    // the open record's first 80 bytes at byte 120, CSV too
    for (ZTSDSHANDLE* h : {td, csv}) {
        ZTSDSOPEN o{};
        std::memcpy(&o, h->open_block, sizeof h->open_block);
        EXPECT_EQ(field(o.member_type, 8), "DATA");
    }
    ZTSDSOPEN o{};
    std::memcpy(&o, td->open_block, sizeof td->open_block);
    EXPECT_EQ(field(o.libref, 8), "TD");
    EXPECT_EQ(field(o.member, static_cast<size_t>(o.member_length)), "T");
    EXPECT_EQ(csv->engine, nullptr);
    // the variable list's flag: RENAME= renamed a variable of a database input
    host::DataSetOptions renamed;
    renamed.rename = {{"x", "y"}};
    ZTSDSHANDLE* td3 = open("t", renamed);
    ZTSDSHANDLE* csv2 = host::open_input("work", "c", renamed, err);
    ASSERT_NE(td3, nullptr);
    ASSERT_NE(csv2, nullptr);
    for (auto [h, want] : {std::pair{td, 0}, std::pair{td3, 1}, std::pair{csv2, 0}}) {
        int count = 0, flag = -1;
        int* list = nullptr;
        ASSERT_EQ(host_ds_variable_list(h, &count, &list, &flag, 0, 0, 0, 70), 0);
        EXPECT_EQ(flag, want);
        host_free_variable_list(h, 70, list, count);
    }
}

// host_check_library: one library, a connection string that connects through the
// table services, pass-through options with the quotes doubled; a folder library
// has no connection; an unknown libref fails.
TEST_F(Engine, CheckLibraryGivesTheConnection) {
    assign();
    ZSQLLIBREC rec{};
    std::memcpy(rec.libref, "TD      ", 8);
    ASSERT_EQ(host_check_library(nullptr, &rec, nullptr), 0);
    EXPECT_EQ(rec.library_count, 1);
    ASSERT_GT(rec.connection_length, 0);
    std::string conn = vmdb::narrow(rec.connection, static_cast<size_t>(rec.connection_length));
    EXPECT_EQ(conn.rfind("DSN={vmdb};UID={" + vmdb::read_state("owner.user") +
                             "};PWD=" + vmdb::odbc_braced(vmdb::owner_password()) + ";",
                         0),
              0u);
    EXPECT_NE(conn.find("set search_path to " + vmdb::sql_quoted(schema_.name()) + ", syslib"), std::string::npos);
    {
        vmdb::Session through(conn);
        EXPECT_EQ(through.query("select count(*) from pg_namespace where nspname = current_schema() and nspname = '" +
                                schema_.name() + "'"),
                  "1\n");
    }
    std::string pt(rec.passthrough, static_cast<size_t>(rec.passthrough_length));
    EXPECT_EQ(pt, "SERVER='vmdb' USER=" + quoted(vmdb::read_state("owner.user")) +
                      " PASSWORD=" + quoted(vmdb::owner_password()) + " SCHEMA=" + quoted(schema_.name()));

    ZSQLLIBREC work{};
    std::memcpy(work.libref, "WORK    ", 8);
    EXPECT_EQ(host_check_library(nullptr, &work, nullptr), 0);
    EXPECT_EQ(work.library_count, 1);
    EXPECT_EQ(work.connection_length, 0);
    ZSQLLIBREC none{};
    std::memcpy(none.libref, "NOSUCH  ", 8);
    EXPECT_LT(host_check_library(nullptr, &none, nullptr), 0);
}

// LIBNAME statements: refused options, a failed connection naming the library, the
// note masked; engine options on a CSV input refused by name.
TEST_F(Engine, LibnameStatements) {
    struct Case {
        std::string program;
        int status;
        const char* says;
    };
    const std::string user = vmdb::read_state("owner.user");
    const Case cases[] = {
        {libname_statement(), 0, "NOTE: Library TD refers to the TERADATA database: SERVER='vmdb'"},
        {libname_statement("port=5432"), 1, "PORT= is not an option of the TERADATA engine"},
        {libname_statement("nosuch=1"), 1, "NOSUCH= is not a LIBNAME option of the TERADATA engine"},
        {libname_statement("dbmstemp=maybe"), 1, "DBMSTEMP= takes YES or NO"},
        {libname_statement("sqlgeneration=sometimes"), 1, "SQLGENERATION=sometimes is not NONE, DBMS, DBMUST or ALL"},
        {"libname td teradata server=vmdb user=" + user + " password='wrong}'';x';\n", 1,
         "The library TD cannot connect to the data source vmdb: SQLSTATE"},
        {"libname td teradata server='vm;db' user=" + user + ";\n", 1, "cannot hold the characters"},
        // a message quoting the program's text where a password stands: broken statements
        {"libname td teradata server=vmdb user=" + user + " password='wrong}x;\nrun;\n", 1,
         "quoted string is not closed at \"********\""},
        {"libname td teradata server=vmdb user=" + user + " pwd=wrong}'x;\nrun;\n", 1,
         "takes options written as name=value; \"********\" is not one"},
        {"libname td teradata server=vmdb user=" + user + " PW = \"wrong}\"\"x;\n", 1,
         "quoted string is not closed at \"********\""},
        {"libname td teradata;\n", 1, "needs SERVER="},
        {"libname td oracle server=vmdb;\n", 1, "The engine oracle of library TD is not known"},
        {libname_statement("dbconinit='select nosuch()'"), 1, "DBCONINIT= of library TD failed: SQLSTATE 42883"},
        {"proc velmoranth data=work.c(dbcondition='x>1'); run;\n", 1,
         "DBCONDITION= applies to database libraries only"},
        {libname_statement() + "proc velmoranth data=td.c(sqlgeneration=bogus); run;\n", 1,
         "the data set option SQLGENERATION=bogus is not NONE, DBMS, DBMUST or ALL"},
        {"proc velmoranth data=work.c(sqlgeneration=Sometimes); run;\n", 1,
         "the data set option SQLGENERATION=Sometimes is not NONE, DBMS, DBMUST or ALL"},
    };
    vmtest::write_csv(dir_ / "in", "c", "x\n1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        vmtest::write_csv(dir_ / "work", "c", "x\n1\n");
        int rc = vmtest::run_program(th, c.program, dir_, [] { run_procedure_with(default_driver_calls()); });
        std::string log = th.log();
        EXPECT_EQ(rc, c.status) << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_EQ(log.find(vmdb::owner_password()), std::string::npos);
        EXPECT_EQ(log.find("wrong}"), std::string::npos) << "a password never reaches the log";
        if (c.status == 0) {
            EXPECT_NE(log.find(" PASSWORD='********' SCHEMA="), std::string::npos) << log;
        }
    }
}

// A whole program: a table with character and numeric BY variables, missing values
// and DBCONDITION= writes the same OUT= as the same rows read from a CSV file.
TEST_F(Engine, WholeProgramMatchesTheSameRowsFromAFile) {
    exec("create table sales (region varchar(8), store integer, day date, units double precision)");
    std::string csv = "region,store,day,units\n";
    const char* regions[] = {"b", "a", "", "B"};
    int n = 0;
    std::string values;
    for (const char* r : regions)
        for (int store : {2, 1, -1})
            for (int d = 0; d < 6; ++d) {
                ++n;
                std::string st = store < 0 ? "null" : std::to_string(store);
                std::string units = n % 7 == 0 ? "null" : std::to_string(n * 3 % 11);
                std::string day = "date '2021-01-01' + " + std::to_string(d * 9);
                std::string reg = *r ? "'" + std::string(r) + "'" : "null";
                values +=
                    std::string(values.empty() ? "" : ", ") + "(" + reg + ", " + st + ", " + day + ", " + units + ")";
            }
    exec("insert into sales values " + values);
    // the rows the condition keeps, as the server orders them by the host's rules
    csv += csv_rows(
        "select coalesce(region, ''), coalesce(store::text, '.'), to_char(day, 'YYYY-MM-DD'), coalesce(units::text, "
        "'.')"
        " from sales where units is distinct from 5 order by region collate \"C\" nulls first, store nulls first, day");
    vmtest::write_csv(dir_ / "in", "sales", csv);

    const std::string step = " id day interval=month accumulate=total; var units; by region store; run;\n";
    int rc = vmtest::run_program(
        th,
        libname_statement() +
            "proc velmoranth data=td.sales(sqlgeneration=none dbcondition='units is distinct from 5')"
            " out=work.from_db;" +
            step + "proc velmoranth data=in.sales out=work.from_file;" + step,
        dir_, [] { run_procedure_with(default_driver_calls()); });
    EXPECT_EQ(rc, 0) << th.log();
    vmtest::DataSetContents a = vmtest::read_data_set_file(dir_ / "work" / "from_db.csv");
    vmtest::DataSetContents b = vmtest::read_data_set_file(dir_ / "work" / "from_file.csv");
    ASSERT_TRUE(a.found);
    ASSERT_TRUE(b.found);
    EXPECT_EQ(a.names(), b.names());
    ASSERT_EQ(a.rows(), b.rows());
    EXPECT_GT(a.rows(), 20u);
    for (size_t r = 0; r < a.rows(); ++r) {
        EXPECT_EQ(a.texts[r], b.texts[r]) << r;
        for (size_t j = 0; j < a.numbers[r].size(); ++j)
            EXPECT_EQ(std::memcmp(&a.numbers[r][j], &b.numbers[r][j], 8), 0) << r << "/" << j;
    }
    EXPECT_EQ(th.log().find(vmdb::owner_password()), std::string::npos);
}

// OPTIONS takes a word list.
TEST_F(Engine, OptionsTakeAWordList) {
    EXPECT_EQ(vmtest::run_program(th, "options sql_ip_trace=(NOTE SOURCE) msglevel=i;\n", dir_, nullptr), 0)
        << th.log();
    EXPECT_EQ(th.host().options().text(host::SystemOption::SQL_IP_TRACE), "NOTE SOURCE");
    // option values are the same in any case
    EXPECT_EQ(vmtest::run_program(th, "options sql_ip_trace=(note Source) validvarname=any;\n", dir_, nullptr), 0)
        << th.log();
    EXPECT_EQ(th.host().options().text(host::SystemOption::SQL_IP_TRACE), "NOTE SOURCE");
    EXPECT_EQ(th.host().options().text(host::SystemOption::VALIDVARNAME), "ANY");
    EXPECT_EQ(vmtest::run_program(th, "options sql_ip_trace=(NOTE 'x');\n", dir_, nullptr), 1);
}

}  // namespace

namespace {

void step_default() { run_procedure_with(default_driver_calls()); }

// DBCONDITION= is one condition: a text that could end the statement, hide the rest
// of it or leave its parentheses is refused naming the option; a ";" is refused even
// in a literal or a quoted name, where chr(59) and a Unicode escape stand for it. The
// attacks found on the server among them: a name holding "$" and a letter beyond
// ASCII taken for a dollar quote, with a second statement or leaving the parentheses.
// The victim table is there after each.
TEST_F(Engine, ConditionIsOneCondition) {
    exec("create table victim (g varchar(8), \"we;ird\" integer, x integer)");
    exec("insert into victim values ('a;b', 1, 1), ('it''s', 2, 2), ('c', 3, 3)");
    vmtest::write_csv(dir_ / "in", "c", "x\n1\n");
    struct Case {
        const char* condition;  // as written in the program, quotes doubled
        const char* says;       // null: accepted
        size_t rows;
    };
    const Case cases[] = {
        {"1=1; drop table victim; select 1", "a \";\"", 0},
        {"exists (select 1 as \xC3\xA9$a$) ; set transaction read write ; drop table victim ; select 1 from (select 1 "
         "as \xC3\xA9$a$) s where true",
         "a \";\"", 0},
        {"exists (select 1 as \xC3\xA9$a$) or true) or (exists (select 1 as \xC3\xA9$a$)",
         "a character other than ASCII outside quotes", 0},
        {"exists (select 1 as a$b$) or true) or (exists (select 1 as a$b$)", "a \"$\" outside quotes", 0},
        {"1=1 -- and g = ''x''", "a comment \"--\"", 0},
        {"1=1 /* x */", "a comment \"/*\"", 0},
        {"g = E''\\'''' or true; drop table victim", "a \";\"", 0},
        {"g = ''a;b''", "a \";\"", 0},
        {"\"we;ird\" > 1", "a \";\"", 0},
        {"g = $q$x$q$", "a \"$\" outside quotes", 0},
        {"g = ''a", "a string is not closed", 0},
        {"1=1) or (1=1", "a \")\" without its \"(\"", 0},
        {"g = ''a'' || chr(59) || ''b''", nullptr, 1},
        {"g = ''it''''s'' or g = e''c''", nullptr, 2},
        {"U&\"we\\003Bird\" > 1 and g <> ''--''", nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        const int rc = vmtest::run_program(th,
                                           libname_statement() +
                                               "proc velmoranth data=td.victim(sqlgeneration=none dbcondition='" +
                                               c.condition + "') out=work.o; var x; run;\n",
                                           dir_, &step_default);
        const std::string log = th.log();
        if (c.says) {
            EXPECT_EQ(rc, 1) << log;
            EXPECT_NE(log.find("DBCONDITION= takes one SQL condition, and its text holds " + std::string(c.says)),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(rc, 0) << log;
            EXPECT_EQ(vmtest::read_data_set_file(dir_ / "work" / "o.csv").rows(), c.rows) << log;
        }
        EXPECT_EQ(s_->query("select count(*) from victim"), "3\n") << "the table is still there";
        host::db::release_database_libraries();
    }
}

// The library reads on a read-only connection: a condition calling a function that
// writes (through one its owner marks stable, which the server does not check) fails
// on the server and writes nothing; DBCONINIT= and DBCONTERM= run as given, before
// and after.
TEST_F(Engine, LibraryConnectionIsReadOnly) {
    base_and_journal();
    const int rc = vmtest::run_program(
        th,
        libname_statement("dbconinit='insert into journal values (1)' dbconterm='insert into journal values (9)'") +
            "proc velmoranth data=td.base(dbcondition='sneaky()') out=work.o; run;\n",
        dir_, &step_default);
    EXPECT_EQ(rc, 1) << th.log();
    EXPECT_NE(th.log().find("SQLSTATE 25006"), std::string::npos) << th.log();
    host::db::release_database_libraries();
    EXPECT_EQ(s_->query("select n from journal order by n"), "1\n9\n");
    // a pass-through connection, the in-database road's, still writes
    {
        std::string err;
        std::unique_ptr<host::db::PassThrough> p = host::db::PassThrough::connect(owner_options(), err);
        ASSERT_NE(p, nullptr) << err;
        EXPECT_TRUE(p->execute("insert into journal values (3)", err)) << err;
    }
    EXPECT_EQ(s_->query("select count(*) from journal"), "3\n");
}

// A server's message is masked only where a password stands: one holding an odd
// number of quotes (the column "x"y") is shown as the server gave it.
TEST_F(Engine, ServerMessageWithAnOddNumberOfQuotesIsShown) {
    base_and_journal();
    const int rc = vmtest::run_program(
        th, libname_statement() + "proc velmoranth data=td.base(dbcondition='\"x\"\"y\" is null') out=work.o; run;\n",
        dir_, &step_default);
    const std::string log = th.log();
    EXPECT_EQ(rc, 1) << log;
    EXPECT_NE(log.find("the query of member BASE failed: SQLSTATE 42703: ERROR: column \"x\"y\" does not exist"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("failed: ********"), std::string::npos) << log;
    EXPECT_EQ(log.find(vmdb::owner_password()), std::string::npos) << log;
    EXPECT_NE(log.find(" PASSWORD='********' SCHEMA="), std::string::npos) << log;
    host::db::release_database_libraries();
}

// A condition calls only functions the server marks immutable or stable, as the
// read's search path finds them: a volatile one is refused naming it, however it is
// written (plain, qualified, quoted, with Unicode escapes, in a sub-select, as a
// column of a row), a user's function made without a volatility is volatile, and one
// volatile overload among stable ones refuses the name. Immutable and stable
// functions, the keyword forms the catalogue does not hold and type modifiers are the
// server's; a function's name in a literal calls nothing.
TEST_F(Engine, ConditionsCallOnlyFunctionsMarkedImmutableOrStable) {
    base_and_journal();
    exec("create function mixed(integer) returns boolean language sql stable as 'select true'");
    exec("create function mixed(text) returns boolean language sql as 'select true'");
    exec("create function row_check(base) returns boolean language sql as 'select true'");
    exec("create function steady(integer) returns boolean language sql immutable as 'select $1 > 0'");
    struct Case {
        const char* condition;  // as written in the program, quotes doubled
        const char* refused;    // the function named; null: taken
    };
    const Case cases[] = {
        {"pg_terminate_backend(pg_backend_pid()) or true", "pg_terminate_backend"},
        {"pg_catalog.pg_terminate_backend(0) or true", "pg_catalog.pg_terminate_backend"},
        {"\"pg_terminate_backend\" (0) or true", "\"pg_terminate_backend\""},
        {"PG_CATALOG . Pg_Terminate_Backend(0) or true", "PG_CATALOG . Pg_Terminate_Backend"},
        {"U&\"pg_\\0074erminate_backend\"(0) or true", "U&\"pg_\\0074erminate_backend\""},
        {"x in (select x from base where pg_logical_emit_message(false, ''p'', ''m'') is not null)",
         "pg_logical_emit_message"},
        {"random() < 2", "random"},
        {"clock_timestamp() is not null", "clock_timestamp"},
        {"writes()", "writes"},
        {"mixed(1)", "mixed"},
        {"base.row_check", "base.row_check"},
        {"x::numeric(10,2) > 0 and steady(x)", nullptr},
        {"abs(x) > 0 and now() is not null and length(current_setting(''search_path'')) > 0", nullptr},
        {"coalesce(nullif(x, 7), 0) > 0 and greatest(x, 1) > 0 and extract(year from current_date) > 2000", nullptr},
        {"sneaky()", nullptr},
        {"''random()'' <> ''clock_timestamp()''", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        const int rc = vmtest::run_program(th,
                                           libname_statement() + "proc velmoranth data=td.base(dbcondition='" +
                                               c.condition + "') out=work.o; var x; run;\n",
                                           dir_, &step_default);
        const std::string log = th.log();
        if (c.refused) {
            EXPECT_EQ(rc, 1) << log;
            EXPECT_NE(log.find("DBCONDITION= calls the function " + std::string(c.refused) +
                               ", which the server marks volatile"),
                      std::string::npos)
                << log;
        } else if (std::string(c.condition).rfind("sneaky", 0) == 0) {
            // the owner's promise: taken, and the read-only transaction stops the write
            EXPECT_EQ(rc, 1) << log;
            EXPECT_NE(log.find("SQLSTATE 25006"), std::string::npos) << log;
        } else {
            EXPECT_EQ(rc, 0) << log;
            EXPECT_EQ(vmtest::read_data_set_file(dir_ / "work" / "o.csv").rows(), 2u) << log;
        }
    }
    // a function of the session's own temporary schema, which DBCONINIT= made
    const int rc = vmtest::run_program(
        th,
        libname_statement("dbconinit='create function pg_temp.tv() returns boolean language sql as ''select true'''") +
            "proc velmoranth data=td.base(dbcondition='pg_temp.tv()') out=work.o; var x; run;\n",
        dir_, &step_default);
    EXPECT_EQ(rc, 1) << th.log();
    EXPECT_NE(th.log().find("DBCONDITION= calls the function pg_temp.tv, which the server marks volatile"),
              std::string::npos)
        << th.log();
    EXPECT_EQ(s_->query("select count(*) from journal"), "0\n");
    EXPECT_EQ(s_->query("select count(*) from pg_stat_activity where pid <> pg_backend_pid() and state is not null and"
                        " backend_type = 'client backend' and query like '%pg_terminate%'"),
              "0\n");
}

// The in-database road's lock lives on its pass-through connection: a read of the
// library, which ends by releasing the advisory locks of the library's connection,
// leaves it held; it goes with its connection. A lock DBCONINIT= took is the library
// connection's own, and its reads keep it.
TEST_F(Engine, TheRoadsLockOutlivesTheLibrarysReads) {
    base_and_journal();
    assign();
    const std::string held =
        "select count(*) from pg_catalog.pg_locks l, (select hashtextextended(" + vmtest::quoted(schema_.name()) +
        " || ':elapsed_time,teraview', 0) k) q where l.locktype = 'advisory' and l.granted and l.objsubid = 1 and"
        " l.classid::int8 = (q.k >> 32) & 4294967295 and l.objid::int8 = q.k & 4294967295";
    {
        std::string err;
        std::unique_ptr<host::db::PassThrough> p = host::db::PassThrough::connect(owner_options(), err);
        ASSERT_NE(p, nullptr) << err;
        ASSERT_TRUE(p->execute("locking view teraview for exclusive locking view elapsed_time for exclusive", err))
            << err;
        EXPECT_EQ(s_->query(held), "1\n");
        host::DataSetOptions o;
        o.engine_options = {{"DBCONDITION", "x > 0"}};
        vmtest::DataSetContents read = vmtest::read_data_set(open("base", o));
        EXPECT_EQ(read.rows(), 2u);
        host::close_all_data_sets(false);
        EXPECT_EQ(s_->query(held), "1\n") << "the road's lock is held after the read";
    }
    // (the server ends the connection's backend a moment after it is closed)
    std::string after = s_->query(held);
    for (int wait = 0; wait < 100 && after != "0\n"; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = s_->query(held);
    }
    EXPECT_EQ(after, "0\n");

    host::db::release_database_libraries();
    const std::string key = std::to_string(std::hash<std::string>()(schema_.name()) % 1000000000);
    assign({{"DBCONINIT", "select pg_advisory_lock(" + key + ")"}});
    host::DataSetOptions o;
    o.engine_options = {{"DBCONDITION", "x > 0"}};
    EXPECT_EQ(vmtest::read_data_set(open("base", o)).rows(), 2u);
    host::close_all_data_sets(false);
    EXPECT_EQ(s_->query("select count(*) from pg_catalog.pg_locks where locktype = 'advisory' and granted and"
                        " objsubid = 1 and classid = 0 and objid::int8 = " +
                        key),
              "1\n");
}

// Nothing a condition does to the session's settings outlives its read (through
// functions marked stable that do what volatile ones do): after a read whose
// condition turns the session read-write by default, lifts the statement timeout and
// empties the search path, a condition's function that writes is found
// on the library's path and refused (25006), a condition that sleeps past
// QUERY_TIMEOUT= is stopped, and a condition cannot turn its own transaction
// read-write. The journal stays empty.
TEST_F(Engine, SettingsAConditionChangesEndWithItsRead) {
    base_and_journal();
    const int rc = vmtest::run_program(
        th,
        libname_statement("query_timeout=1") +
            "proc velmoranth data=td.base(dbcondition='setting(''default_transaction_read_only'', ''off'', false) "
            "< ''x'' and setting(''statement_timeout'', ''0'', false) < ''x'' and setting(''search_path'', "
            "''pg_catalog'', false) < ''x''') out=work.first; var x; run;\n"
            "proc velmoranth data=td.base(dbcondition='sneaky()') out=work.second; run;\n"
            "proc velmoranth data=td.base(dbcondition='nap(3)') out=work.third; run;\n"
            "proc velmoranth data=td.base(dbcondition='setting(''transaction_read_only'', ''off'', true) < ''x'' "
            "and sneaky()') out=work.fourth; run;\n",
        dir_, &step_default);
    const std::string log = th.log();
    EXPECT_EQ(rc, 1) << log;
    EXPECT_EQ(vmtest::read_data_set_file(dir_ / "work" / "first.csv").rows(), 2u) << log;
    EXPECT_NE(log.find("SQLSTATE 25006"), std::string::npos) << log;
    EXPECT_NE(log.find("the query timed out after 1 second (QUERY_TIMEOUT=1 of library TD)"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot set transaction read-write mode"), std::string::npos) << log;
    for (const char* out : {"second", "third", "fourth"})
        EXPECT_FALSE(vmtest::read_data_set_file(dir_ / "work" / (std::string(out) + ".csv")).found) << out;
    host::db::release_database_libraries();
    EXPECT_EQ(s_->query("select count(*) from journal"), "0\n");
}

// SCHEMA= and DATABASE= reach the server only as names: texts that would end a
// statement in a connection string's settings run nothing at LIBNAME or at a read,
// and a schema whose name holds ";", "}", "," and a quote is read.
TEST_F(Engine, SchemaAndDatabaseAreOnlyNames) {
    // the victim in a schema whose name needs no quotes
    const std::string victims = "vmvictims" + std::to_string(::getpid());
    exec("create schema " + victims);
    exec("create table " + victims + ".victim (x integer)");
    exec("insert into " + victims + ".victim values (1)");
    const std::string user = vmdb::read_state("owner.user");
    const std::string login =
        "libname td teradata server=vmdb user=" + user + " password=" + quoted(vmdb::owner_password());
    const std::string attacks[] = {
        " schema='x;drop table " + victims + ".victim;select \"';\n",
        " database='x;create table " + victims + ".made (x integer)';\n",
        " schema='x}\";drop table " + victims + ".victim;select \"{';\n",
    };
    for (const std::string& a : attacks) {
        SCOPED_TRACE(a);
        vmtest::run_program(th, login + a + "proc velmoranth data=td.victim out=work.o; run;\n", dir_, &step_default);
        host::close_all_data_sets(false);
        host::db::release_database_libraries();
        EXPECT_EQ(s_->query("select count(*) from " + victims + ".victim"), "1\n") << th.log();
        EXPECT_EQ(s_->query("select count(*) from pg_tables where tablename = 'made'"), "0\n") << th.log();
    }
    const std::string name = "vm;}\",{" + std::to_string(::getpid());
    exec("create schema " + vmdb::sql_quoted(name));
    exec("create table " + vmdb::sql_quoted(name) + ".t (x integer)");
    exec("insert into " + vmdb::sql_quoted(name) + ".t values (4), (5)");
    const int rc = vmtest::run_program(
        th, login + " schema=" + quoted(name) + ";\nproc velmoranth data=td.t out=work.o; var x; run;\n", dir_,
        &step_default);
    EXPECT_EQ(rc, 0) << th.log();
    EXPECT_EQ(vmtest::read_data_set_file(dir_ / "work" / "o.csv").rows(), 2u) << th.log();
    host::close_all_data_sets(false);
    host::db::release_database_libraries();
    exec("drop table " + vmdb::sql_quoted(name) + ".t");
    exec("drop schema " + vmdb::sql_quoted(name));
    exec("drop table " + victims + ".victim");
    exec("drop schema " + victims);
}

}  // namespace

namespace {

// A server that takes connections and never says a word, on a port of its own.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            ADD_FAILURE() << "no silent server: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) == 1) {
                    int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) held_.push_back(c);
                }
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : held_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// The data sources of the test server and "vmsilent" on the silent server, for as long
// as the object lives.
class SilentSource {
public:
    SilentSource(const vmtest::fs::path& dir, int port) {
        const char* was = std::getenv("ODBCINI");
        previous_ = was ? was : "";
        path_ = (dir / "odbc.ini").string();
        std::ofstream(path_) << vmdb::read_state("odbc.ini") << "\n[vmsilent]\nDriver = PostgreSQL Unicode\n"
                             << "Servername = 127.0.0.1\nPort = " << port << "\nDatabase = vmdb\nSSLmode = disable\n";
        setenv("ODBCINI", path_.c_str(), 1);
    }
    ~SilentSource() { setenv("ODBCINI", previous_.c_str(), 1); }
    SilentSource(const SilentSource&) = delete;
    SilentSource& operator=(const SilentSource&) = delete;

private:
    std::string path_, previous_;
};

// A server that never answers: the login gives up after LOGIN_TIMEOUT= (or the host
// setting) and says so naming the library; a query that runs longer than
// QUERY_TIMEOUT= is stopped, and the error says which library's limit it was.
TEST_F(Engine, TimeoutsEndWaitsForTheServer) {
    SilentServer silent;
    SilentSource source(dir_, silent.port());
    const std::string user = vmdb::read_state("owner.user");
    struct Case {
        std::string option;   // of LIBNAME
        std::string setting;  // the host's LOGIN_TIMEOUT, empty: none
        int seconds;
    };
    // (the driver waits at least 2 seconds whatever the limit)
    const Case cases[] = {{"login_timeout=2", "", 2}, {"", "3", 3}, {"login_timeout=2", "20", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " / " + c.setting);
        if (c.setting.empty())
            th.host().settings().clear(host::Setting::LOGIN_TIMEOUT);
        else
            th.host().settings().set(host::Setting::LOGIN_TIMEOUT, c.setting);
        const auto start = std::chrono::steady_clock::now();
        const int rc = vmtest::run_program(
            th, "libname td teradata server=vmsilent user=" + user + " password='x' " + c.option + ";\n", dir_,
            nullptr);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(rc, 1) << th.log();
        EXPECT_NE(th.log().find("The library TD cannot connect to the data source vmsilent: the login timed out "
                                "after " +
                                std::to_string(c.seconds) + (c.seconds == 1 ? " second" : " seconds") +
                                " (LOGIN_TIMEOUT=" + std::to_string(c.seconds) + ")"),
                  std::string::npos)
            << th.log();
        EXPECT_LT(waited, 2.0 * c.seconds) << "the login gave up in time";
    }
    th.host().settings().clear(host::Setting::LOGIN_TIMEOUT);

    exec("create table slow (x integer)");
    exec("insert into slow values (1)");
    exec("create function nap(s float8) returns boolean language sql stable as $$ select pg_sleep(s) is not null $$");
    const int rc = vmtest::run_program(th,
                                       libname_statement("query_timeout=1") +
                                           "proc velmoranth data=td.slow(dbcondition='nap(3)')"
                                           " out=work.o; run;\n",
                                       dir_, &step_default);
    EXPECT_EQ(rc, 1) << th.log();
    EXPECT_NE(th.log().find("the query timed out after 1 second (QUERY_TIMEOUT=1 of library TD)"), std::string::npos)
        << th.log();

    struct Refused {
        std::string program;
        const char* says;
    } refused[] = {
        {libname_statement("login_timeout='-1'"), "LOGIN_TIMEOUT= of library TD takes a whole number of seconds"},
        {libname_statement("query_timeout=soon"), "QUERY_TIMEOUT= of library TD takes a whole number of seconds"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(vmtest::run_program(th, r.program, dir_, nullptr), 1);
        EXPECT_NE(th.log().find(r.says), std::string::npos) << th.log();
    }
    th.host().settings().set(host::Setting::QUERY_TIMEOUT, "1.5");
    EXPECT_EQ(vmtest::run_program(th, libname_statement(), dir_, nullptr), 1);
    EXPECT_NE(th.log().find("The host setting QUERY_TIMEOUT=1.5 is not a whole number of seconds"), std::string::npos)
        << th.log();
    th.host().settings().clear(host::Setting::QUERY_TIMEOUT);
}

// A schema whose name holds braces and ";" is escaped in the connection text: the library
// reads it, and the connection it gives the module connects with it first on the path.
TEST_F(Engine, SchemaNamesWithBracesConnect) {
    const std::string name = "vm};{" + std::to_string(::getpid()) + "}";
    exec("create schema " + vmdb::sql_quoted(name));
    exec("create table " + vmdb::sql_quoted(name) + ".t (x integer)");
    exec("insert into " + vmdb::sql_quoted(name) + ".t values (4)");
    std::string err, note;
    host::db::OptionList o = owner_options();
    o.back().second = name;
    const bool assigned = host::db::assign_database_library("td", "teradata", o, err, note);
    EXPECT_TRUE(assigned) << err;
    if (assigned) {
        ZTSDSHANDLE* h = open("t");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(vmtest::read_data_set(h).num(0, "x"), 4);
        ZSQLLIBREC rec{};
        std::memcpy(rec.libref, "TD      ", 8);
        ASSERT_EQ(host_check_library(nullptr, &rec, nullptr), 0);
        vmdb::Session through(vmdb::narrow(rec.connection, static_cast<size_t>(rec.connection_length)));
        EXPECT_EQ(through.query("select current_schema()"), name + "\n");
    }
    host::close_all_data_sets(false);
    host::db::release_database_libraries();
    exec("drop table " + vmdb::sql_quoted(name) + ".t");
    exec("drop schema " + vmdb::sql_quoted(name));
}

}  // namespace

namespace {

// The in-database road writes stored names into the program it hands the host: a
// name holding a macro reference reaches the server as stored, and the road gives
// what the procedure gives from the same rows in a file.
TEST_F(Engine, StoredNamesAreNotMacroResolved) {
    exec("create table amp (day date, \"a&sysdate\" double precision)");
    exec("insert into amp values (date '2021-01-05', 1), (date '2021-01-20', 2), (date '2021-02-03', 4)");
    vmtest::write_csv(dir_ / "in", "amp", "day,a&sysdate\n2021-01-05,1\n2021-01-20,2\n2021-02-03,4\n");
    const std::string step = " id day interval=month accumulate=total; var 'a&sysdate'n; run;\n";
    const int rc = vmtest::run_program(th,
                                       libname_statement() + "options validvarname=any;\n%let sysdate = ZZZ;\n" +
                                           "proc velmoranth data=td.amp(sqlgeneration=dbmust) out=work.from_db;" +
                                           step + "proc velmoranth data=in.amp out=work.from_file;" + step,
                                       dir_, &step_default);
    EXPECT_EQ(rc, 0) << th.log();
    EXPECT_NE(th.log().find("\"a&sysdate\""), std::string::npos) << th.log();
    vmtest::DataSetContents a = vmtest::read_data_set_file(dir_ / "work" / "from_db.csv");
    vmtest::DataSetContents b = vmtest::read_data_set_file(dir_ / "work" / "from_file.csv");
    ASSERT_TRUE(a.found);
    ASSERT_TRUE(b.found);
    EXPECT_EQ(a.names(), b.names());
    ASSERT_EQ(a.rows(), 2u);
    ASSERT_EQ(b.rows(), 2u);
    EXPECT_EQ(a.num(0, "a&sysdate"), 3);
    EXPECT_EQ(a.num(1, "a&sysdate"), 4);
    EXPECT_EQ(b.num(1, "a&sysdate"), 4);
}

}  // namespace

// A large table is read over several connections at once, each a range of its blocks,
// and its rows come in the order one query gives them: the BY keys as the host orders
// them (texts blank-padded by code point, a null text the empty one; missing numbers,
// not-a-number and the infinities among them, first, or last when descending; zero
// and minus zero equal), ties in the stored order, each number the same double
// whatever its form on the server. The same rows as the read on the library's
// connection alone (one thread), under a condition too, also one an index in the
// other order serves, and without BY the stored order.
TEST_F(Engine, LargeTablesAreReadInSlicesInTheSameOrder) {
    exec("create table big (k text, v double precision, x integer, pad text)");
    exec(
        "insert into big select (array[null, '', 'a', 'a ', 'B', 'z', U&'\\00E9', U&'\\00FF', U&'\\00C0'])"
        "[1 + (i::int8 * 7919) % 9], (array[null, '-0', '0', '-2.5', '3', '1e300', 'NaN', 'Infinity', '-Infinity', "
        "'5e-324', '0.1', '-1.2345678901234567e+20', '1e-05']::float8[])[1 + (i::int8 * 104729) % 13], i,"
        " repeat('p', 120) from generate_series(1, 60000) i");
    ASSERT_GE(std::stoi(s_->query("select pg_relation_size('big') / 8192")), 512) << "room for two slices at least";
    exec("create index big_x on big (x desc)");
    exec("analyze big");
    assign();
    struct Case {
        const char* condition;
        bool by;
        const char* order;
    };
    // the host's order: blank-padded texts, a null text the empty one; not-a-number
    // and the infinities missing as a null is
    const char* const kHostOrder =
        "rtrim(coalesce(k, ''), ' ') collate \"C\", case when v in ('NaN', 'Infinity', '-Infinity') then null else "
        "v end desc nulls last, ctid";
    const Case cases[] = {
        {"", true, kHostOrder},
        {"x % 5 <> 0 and k is distinct from 'z'", true, kHostOrder},
        {"", false, "ctid"},
        {"x < 4000", false, "ctid"},
        {"x < 4000", true, kHostOrder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.condition) + (c.by ? " by k descending v" : ""));
        std::string expected =
            s_->query(std::string("select x from big") + (*c.condition ? std::string(" where ") + c.condition : "") +
                      " order by " + c.order);
        vmtest::DataSetContents read[2];
        for (int threads : {4, 1}) {
            host::threads::set_thread_count(threads);
            host::DataSetOptions o;
            if (*c.condition) o.engine_options = {{"DBCONDITION", c.condition}};
            ZTSDSHANDLE* h = open("big", o);
            ASSERT_NE(h, nullptr);
            std::string err;
            if (c.by) {
                ASSERT_TRUE(host::attach_by(h, {{"k", false}, {"v", true}}, false, err)) << err;
            }
            read[threads == 1] = vmtest::read_data_set(h);
            EXPECT_EQ(host::db::last_read_connections() > 1, threads > 1) << host::db::last_read_connections();
            host::close_all_data_sets(false);
        }
        host::threads::set_thread_count(0);
        // the first row out of place, rather than a difference of the whole texts
        std::string got;
        for (size_t r = 0; r < read[0].rows(); ++r) got += std::to_string(static_cast<int>(read[0].num(r, "x"))) + "\n";
        const auto [at, _] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_TRUE(got == expected) << "from line " << std::count(got.begin(), at, '\n') + 1;
        ASSERT_EQ(read[0].rows(), read[1].rows());
        for (size_t r = 0; r < read[0].rows(); ++r) {
            ASSERT_EQ(read[0].texts[r], read[1].texts[r]) << r;
            for (size_t j = 0; j < read[0].numbers[r].size(); ++j)
                ASSERT_EQ(std::memcmp(&read[0].numbers[r][j], &read[1].numbers[r][j], 8), 0) << r << "/" << j;
        }
    }
}

// The stored order of a table whose rows several relations hold: the table's own rows
// first, then range partitions in the order of their bounds (the default partition
// last), list partitions and inheritance children by name, sub-partitions the same way
// within their parent, each in block order. Read without BY and by k (ties in that
// order), at THREADS=1 and 3, the same rows; the procedure reads the partitioned table
// by k in time order although its 2023 partition was made before its 2022 one.
TEST_F(Engine, PartitionsAndChildrenKeepTheStoredOrder) {
    exec("create table part (k text, t date, x integer) partition by range (t)");
    exec("create table a2023 partition of part for values from ('2023-01-01') to ('2024-01-01')");
    exec("create table b2022 partition of part for values from ('2022-01-01') to ('2023-01-01')");
    exec("create table aa_rest partition of part default");
    exec("create table c2024 partition of part for values from ('2024-01-01') to ('2025-01-01') partition by list (k)");
    exec("create table z_east partition of c2024 for values in ('east')");
    exec("create table m_west partition of c2024 for values in ('west', 'north')");
    // rows of each year in time order, the later years first, k alternating
    std::string values;
    int x = 0;
    for (const char* year : {"2030", "2024", "2023", "2022"})
        for (int d = 0; d < 40; ++d, ++x)
            values += std::string(values.empty() ? "" : ", ") + "('" +
                      (d % 3 == 0   ? "east"
                       : d % 3 == 1 ? "west"
                                    : "north") +
                      "', date '" + year + "-01-01' + " + std::to_string(d * 7) + ", " + std::to_string(x) + ")";
    exec("insert into part values " + values);
    // an inheritance parent large enough to be read in slices, children made out of
    // their names' order
    exec("create table inh (k text, t date, x integer, pad text)");
    exec(
        "insert into inh select (array['east', 'west'])[1 + i % 2], date '2000-01-01' + i, i, repeat('p', 120)"
        " from generate_series(1, 50000) i");
    exec("create table inh_b () inherits (inh)");
    exec("create table inh_a () inherits (inh)");
    exec(
        "insert into inh_b select (array['east', 'west'])[1 + i % 2], date '2200-01-01' + i, 100000 + i, ''"
        " from generate_series(1, 300) i");
    exec(
        "insert into inh_a select (array['east', 'west'])[1 + i % 2], date '2100-01-01' + i, 200000 + i, ''"
        " from generate_series(1, 300) i");
    exec("analyze inh");
    ASSERT_GE(std::stoi(s_->query("select pg_relation_size('inh') / 8192")), 512) << "room for two slices at least";
    assign();
    struct Case {
        const char* member;
        std::vector<const char*> relations;  // in the stored order
    };
    const Case cases[] = {{"part", {"b2022", "a2023", "m_west", "z_east", "aa_rest"}},
                          {"inh", {"inh", "inh_a", "inh_b"}}};
    for (const Case& c : cases) {
        // the rows (k, x) in the stored order, and by k with ties in it
        std::vector<std::pair<std::string, int>> stored;
        for (const char* r : c.relations) {
            std::string rows = s_->query(std::string("select k, x from only ") + r + " order by ctid");
            for (size_t at = 0; at < rows.size();) {
                const size_t bar = rows.find('|', at), end = rows.find('\n', at);
                stored.emplace_back(rows.substr(at, bar - at), std::stoi(rows.substr(bar + 1, end - bar - 1)));
                at = end + 1;
            }
        }
        std::vector<std::pair<std::string, int>> by_k = stored;
        std::stable_sort(by_k.begin(), by_k.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (bool by : {false, true}) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE(std::string(c.member) + (by ? " by k" : "") + ", THREADS=" + std::to_string(threads));
                host::threads::set_thread_count(threads);
                ZTSDSHANDLE* h = open(c.member);
                ASSERT_NE(h, nullptr);
                std::string err;
                if (by) {
                    ASSERT_TRUE(host::attach_by(h, {{"k", false}}, false, err)) << err;
                }
                vmtest::DataSetContents read = vmtest::read_data_set(h);
                host::close_all_data_sets(false);
                const auto& expected = by ? by_k : stored;
                ASSERT_EQ(read.rows(), expected.size());
                size_t wrong = 0;
                while (wrong < expected.size() && read.text(wrong, "k") == expected[wrong].first &&
                       static_cast<int>(read.num(wrong, "x")) == expected[wrong].second)
                    ++wrong;
                EXPECT_EQ(wrong, expected.size()) << "the first row out of place";
            }
        }
    }
    host::threads::set_thread_count(0);
    host::db::release_database_libraries();
    const int rc = vmtest::run_program(th,
                                       libname_statement() +
                                           "proc velmoranth data=td.part(sqlgeneration=none) out=work.o; id t "
                                           "interval=year accumulate=total; var x; by k; run;\n",
                                       dir_, &step_default);
    EXPECT_EQ(rc, 0) << th.log();
    vmtest::DataSetContents out = vmtest::read_data_set_file(dir_ / "work" / "o.csv");
    EXPECT_EQ(out.rows(), 3u * 9u) << th.log();
}

namespace {

// BY values the host holds equal or missing while the server holds them apart (a null
// text and '', trailing blanks; not-a-number and the infinities among the missing
// numbers) group as they do when the same rows come from a file; values no double
// holds in columns the step does not use (dates and timestamps at infinity, a decimal
// of 1e400) are read as missing, a WARNING counting them for each column.
TEST_F(Engine, EdgeValuesReadAsOnTheCsvRoad) {
    exec(
        "create table edges (g varchar(8), n double precision, day date, units double precision,"
        " open_end date, stamp timestamp, huge numeric)");
    const char* groups[] = {"null", "''", "' '", "'x'", "'x '", "'xa'", "'X'"};
    const char* numbers[] = {"null", "'NaN'", "'Infinity'", "'-Infinity'", "1", "-2"};
    std::string values;
    int k = 0;
    for (const char* g : groups)
        for (const char* n : numbers)
            for (int d = 0; d < 3; ++d, ++k)
                values += std::string(values.empty() ? "" : ", ") + "(" + g + ", " + n + ", date '2021-01-01' + " +
                          std::to_string(k * 3) + ", " + std::to_string(k % 5) + ", " +
                          (k % 4 == 0 ? "'infinity'" : "null") + ", " + (k % 6 == 0 ? "'-infinity'" : "null") + ", " +
                          (k % 9 == 0 ? "1e400" : "null") + ")";
    exec("insert into edges values " + values);
    // the rows as a file holds them, in the host's BY order (the days grow with the
    // stored order, also within the groups the host merges)
    const std::string rows = csv_rows(
        "select rtrim(coalesce(g, ''), ' '), case when n is null or n in ('NaN', 'Infinity', '-Infinity') then '.'"
        " else n::text end, to_char(day, 'YYYY-MM-DD'), units from edges order by rpad(coalesce(g, ''), 8) collate"
        " \"C\", case when n in ('NaN', 'Infinity', '-Infinity') then null else n end nulls first, day, ctid");
    vmtest::write_csv(dir_ / "in", "edges", "g,n,day,units\n" + rows);
    const std::string step = " id day interval=month accumulate=total; var units; by g n; run;\n";
    const int rc = vmtest::run_program(th,
                                       libname_statement() +
                                           "proc velmoranth data=td.edges(sqlgeneration=none) out=work.from_db;" +
                                           step + "proc velmoranth data=in.edges out=work.from_file;" + step,
                                       dir_, &step_default);
    const std::string log = th.log();
    EXPECT_EQ(rc, 0) << log;
    vmtest::DataSetContents a = vmtest::read_data_set_file(dir_ / "work" / "from_db.csv");
    vmtest::DataSetContents b = vmtest::read_data_set_file(dir_ / "work" / "from_file.csv");
    ASSERT_TRUE(a.found) << log;
    ASSERT_TRUE(b.found) << log;
    ASSERT_EQ(a.rows(), b.rows());
    for (size_t r = 0; r < a.rows(); ++r) {
        EXPECT_EQ(a.texts[r], b.texts[r]) << r;
        for (size_t j = 0; j < a.numbers[r].size(); ++j)
            EXPECT_EQ(std::memcmp(&a.numbers[r][j], &b.numbers[r][j], 8), 0) << r << "/" << j;
    }
    for (const char* says :
         {"WARNING: 63 values of column n of member EDGES are infinite, not a number or beyond the range of a double",
          "WARNING: 32 values of column open_end of member EDGES are",
          "WARNING: 21 values of column stamp of member EDGES are",
          "WARNING: 14 values of column huge of member EDGES are"})
        EXPECT_NE(log.find(says), std::string::npos) << says << "\n" << log;
}

}  // namespace

namespace {

// Characters the session encoding lacks: in a BY variable an error names the member,
// the column and the first row, and nothing is written (two such values would make
// one group); in another variable each becomes "?" and a WARNING counts the values.
TEST_F(Engine, CharactersTheSessionLacks) {
    exec("create table stores (store varchar(4), note varchar(4), day date, units double precision)");
    exec(
        "insert into stores values ('a', 'x', date '2021-01-01', 1), (U&'\\20B9', U&'\\20B9', date '2021-01-02', 2),"
        " (U&'\\20BD', U&'\\20BD!', date '2021-01-03', 4)");
    const std::string step = " id day interval=month accumulate=total; var units;";
    const int rc = vmtest::run_program(
        th,
        libname_statement() + "proc velmoranth data=td.stores(sqlgeneration=none) out=work.by_store;" + step +
            " by store; run;\nproc velmoranth data=td.stores(sqlgeneration=none) out=work.all;" + step + " run;\n",
        dir_, &step_default);
    const std::string log = th.log();
    EXPECT_EQ(rc, 1) << log;
    EXPECT_NE(log.find("the BY variable store of member STORES holds in row 2 a character the session encoding lacks"),
              std::string::npos)
        << log;
    EXPECT_FALSE(vmtest::read_data_set_file(dir_ / "work" / "by_store.csv").found);
    EXPECT_NE(log.find("WARNING: 2 values of column note of member STORES hold characters the session encoding "
                       "lacks, each read as \"?\"."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARNING: 2 values of column store of member STORES hold"), std::string::npos) << log;
    vmtest::DataSetContents all = vmtest::read_data_set_file(dir_ / "work" / "all.csv");
    ASSERT_TRUE(all.found) << log;
    EXPECT_EQ(all.num(0, "units"), 7);
}

}  // namespace

namespace {

// A large table's values at their edges read in slices as on the library's
// connection alone: numbers (not-a-number and the infinities of float8 and real, a
// decimal beyond a double, minus zero, the extremes of bigint), dates and timestamps
// (infinite, before Christ, the last day the server keeps), texts (trailing blanks,
// a null, single bytes of the session's letters, the separators of the rows' cells, a
// character beyond 16 bits the session lacks). The same bits and texts, the same
// WARNINGs and messages; also when one text reads as UTF-8 (the rows then go through
// a file, whose opening looks at its texts as on one connection).
TEST_F(Engine, EdgeValuesReadInSlicesAsOnOneConnection) {
    exec(
        "create table wide (x integer, f float8, r real, n numeric, i bigint, d date, ts timestamp,"
        " t varchar(6), pad text)");
    exec(
        "insert into wide select i, (array[null, 'NaN', 'Infinity', '-Infinity', '-0', '1.7976931348623157e308',"
        " '0.1']::float8[])[1 + i % 7], (array[null, 'NaN', '-Infinity', '3.4028235e38', '1e-45', '0.1']::real[])"
        "[1 + i % 6], (array[null, 'NaN', '1e400', '-1e400', '0.1000000000000000055511151231257827',"
        " '123456789012345678901234567890']::numeric[])[1 + i % 6], (array[null, 9223372036854775807,"
        " -9223372036854775808, 0]::int8[])[1 + i % 4], (array[null, 'infinity', '-infinity', '4713-01-01 BC',"
        " '5874897-12-31', '1960-01-01', '0001-01-01']::date[])[1 + i % 7], (array[null, 'infinity', '-infinity',"
        " '4713-01-01 00:00:00 BC', '294276-12-31 23:59:59.999999', '1960-01-01']::timestamp[])[1 + i % 6],"
        " (array[null, '', ' ', 'a  ', U&'\\00E9t\\00E9', E'x;3:\\n,', U&'\\+01F600y', 'zz'])[1 + i % 8], repeat('p', "
        "120)"
        " from generate_series(1, 40000) i");
    ASSERT_GE(std::stoi(s_->query("select pg_relation_size('wide') / 8192")), 512) << "room for two slices at least";
    exec("analyze wide");
    assign();
    for (const bool utf8_text : {false, true}) {
        SCOPED_TRACE(utf8_text ? "a text that reads as UTF-8" : "single-byte texts");
        // bytes C3 A9 in the session's encoding: a UTF-8 sequence
        if (utf8_text) exec("update wide set t = U&'\\00C3\\00A9' where x = 20000");
        vmtest::DataSetContents read[2];
        std::string said[2];
        for (int threads : {4, 1}) {
            host::threads::set_thread_count(threads);
            const size_t from = th.log().size();
            ZTSDSHANDLE* h = open("wide");
            ASSERT_NE(h, nullptr);
            read[threads == 1] = vmtest::read_data_set(h);
            EXPECT_EQ(host::db::last_read_connections() > 1, threads > 1) << host::db::last_read_connections();
            host::close_all_data_sets(false);
            said[threads == 1] = th.log().substr(from);
        }
        host::threads::set_thread_count(0);
        EXPECT_EQ(said[0], said[1]);
        EXPECT_NE(said[0].find("of column t of member WIDE hold characters the session encoding lacks"),
                  std::string::npos)
            << said[0];
        for (const char* column : {"f", "r", "n", "d", "ts"})
            EXPECT_NE(said[0].find(std::string("of column ") + column + " of member WIDE are infinite"),
                      std::string::npos)
                << column << "\n"
                << said[0];
        ASSERT_EQ(read[0].rows(), 40000u);
        ASSERT_EQ(read[0].rows(), read[1].rows());
        for (size_t r = 0; r < read[0].rows(); ++r) {
            ASSERT_EQ(read[0].texts[r], read[1].texts[r]) << r;
            for (size_t j = 0; j < read[0].numbers[r].size(); ++j)
                ASSERT_EQ(std::memcmp(&read[0].numbers[r][j], &read[1].numbers[r][j], 8), 0) << r << "/" << j;
        }
    }
}

}  // namespace
