// The accumulation road on the live server: a schema of the test's own, the library
// td on it, programs run through the host, and a survey whose answers the test gives
// (the table's identity, the library's pass-through options, SQLGENERATION, the notes
// and whether QOX_PARSEDINTNX is published), so that the road runs on its own.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/abi/db_library.h"
#include "frame/calls.h"
#include "frame/runstate.h"
#include "host/database/engine.h"
#include "indb/accumulation.h"
#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace road {

// What the test's survey answers.
struct Answers {
    bool eligible = true;
    int udf = 0;  // 1: the function is published
    std::string sqlgeneration = "DBMS";
    bool source = false;  // the SOURCE note bit
    std::string schema;   // SCHEMA= of the library
    bool database = true;
    std::string engine = "TERADATA";
};
inline Answers& answers() {
    static Answers a;
    return a;
}

// Fills the set-up record as the survey does for an eligible TERADATA table, then
// settles the decision.
inline int decide(ZTSPROC* s) {
    const Answers& a = answers();
    ZSQLUSE& u = s->indb.use;
    u = ZSQLUSE{};
    u.data_set = s->ds[DS_DATA].handle;
    std::string libref(s->ds[DS_DATA].libref, 8);
    while (!libref.empty() && libref.back() == ' ') libref.pop_back();
    if (!host::db::is_database_library(libref)) {
        zsql_settle_decision(s, 0, -1);
        return 0;
    }
    u.result = a.eligible ? 1 : 0;
    u.sqlgeneration = a.sqlgeneration.c_str();
    u.source = a.source ? 1 : 0;
    u.must = a.sqlgeneration == "DBMUST" ? 1 : 0;
    u.database = a.database ? 1 : 0;
    std::snprintf(u.engine, sizeof u.engine, "%-8.8s", a.engine.c_str());
    u.engine_length = static_cast<int32_t>(a.engine.size());
    std::memcpy(u.libref, s->ds[DS_DATA].libref, 8);
    u.libref_length = 8;
    while (u.libref_length > 0 && u.libref[u.libref_length - 1] == ' ') --u.libref_length;
    u.member_length = s->ds[DS_DATA].member.length;
    std::memcpy(u.member, s->ds[DS_DATA].member.text, 32);
    const std::string display =
        "DATA=" + libref + "." + std::string(u.member, static_cast<size_t>(u.member_length > 0 ? u.member_length : 0));
    std::snprintf(u.display_name, sizeof u.display_name, "%s", display.c_str());
    u.schema = a.schema.c_str();
    u.schema_length = static_cast<int32_t>(a.schema.size());
    static ZSQLLIBREC rec;
    rec = ZSQLLIBREC{};
    std::memcpy(rec.libref, s->ds[DS_DATA].libref, 8);
    if (host::db::check_library(&rec) == 0) {
        u.passthrough = rec.passthrough;
        u.passthrough_length = rec.passthrough_length;
    }
    zsql_settle_decision(s, a.eligible ? 1 : 0, a.udf);
    return 0;
}

inline const ZTSDRIVERCALLS& calls() {
    static ZTSDRIVERCALLS c = [] {
        ZTSDRIVERCALLS d = default_driver_calls();
        d.zsql_decide_accumulation = &decide;
        return d;
    }();
    return c;
}
inline void step() { run_procedure_with(calls()); }

using vmtest::quoted;

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vmroad");
        vmtest::fs::create_directories(dir_ / "in");
        vmtest::fs::create_directories(dir_ / "work");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
        s_ = std::make_unique<vmdb::Session>(vmdb::connection_string("vmdb", false, schema_.name()));
        answers() = Answers{};
        answers().schema = schema_.name();
    }
    void TearDown() override {
        host::close_all_data_sets(false);
        host::db::release_database_libraries();
        s_.reset();
        vmtest::remove_folder(dir_);
    }
    // Runs a statement; success with information (a notice) counts as success.
    void exec(const std::string& sql) {
        const uint32_t r = s_->exec(sql);
        EXPECT_TRUE(r == 0u || r == 0x80fff801u) << sql << ": " << s_->diagnostics(s_->stmt);
    }
    std::string libname_statement() const {
        return "libname td teradata server=vmdb user=" + vmdb::read_state("owner.user") +
               " password=" + quoted(vmdb::owner_password()) + " schema=" + quoted(schema_.name()) + ";\n";
    }
    // Publishes QOX_PARSEDINTNX in the test's schema (the survey is told so).
    void publish_function() {
        exec("select syslib.qox_install_parsedintnx(" + quoted(schema_.name()) + ")");
        answers().udf = 1;
    }
    int run(const std::string& program) { return vmtest::run_program(th, libname_statement() + program, dir_, &step); }

    vmtest::TestHost th;
    vmdb::Schema schema_;
    std::unique_ptr<vmdb::Session> s_;
    vmtest::fs::path dir_;
};

}  // namespace road
