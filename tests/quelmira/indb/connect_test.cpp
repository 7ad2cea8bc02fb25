// The table-services client set up from the set-up record of a database input: the
// library's connection string, the database flag and the note bits of the set-up, the
// context text naming the data set, and a set-up record without a connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db_library.h"
#include "host/database/engine.h"
#include "indb/qjts.h"
#include "indb/setup_record.h"
#include "support/pg_server.h"
#include "support/test_host.h"

namespace {

// Drives zqjts_connect_zsqluse with a ZSQLUSE that setup_record builds from the connection of a
// library assigned on the test's server, then reads back the client record, its context text and
// the host's log. Each test makes the TestHost before the Library, so that the library is released
// while the host still exists. The client is ended with zqjtse after a failed connect as well as
// after a good one. Passwords must not show up in the log on either path.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Library {
    ZSQLLIBREC record{};
    Library() {
        std::string err, note;
        const host::db::OptionList options = {
            {"SERVER", "vmdb"}, {"USER", vmdb::read_state("owner.user")}, {"PASSWORD", vmdb::owner_password()}};
        EXPECT_TRUE(host::db::assign_database_library("td", "teradata", options, err, note)) << err;
        std::memcpy(record.libref, "TD      ", 8);
        // The record starts out zeroed, so the connection and length that setup_record reads can
        // only come from this call.
        EXPECT_EQ(host_check_library(nullptr, &record, nullptr), 0);
    }
    ~Library() { host::db::release_database_libraries(); }
};

// Takes over the connection as a pointer and a length, not as a copy, so the Library has to stay
// alive while the returned record is in use.
ZSQLUSE setup_record(const ZSQLLIBREC& lib) {
    ZSQLUSE u{};
    std::memcpy(u.libref, "TD      ", 8);
    // Counts TD alone; the six blanks that pad the libref to eight bytes are left out.
    u.libref_length = 2;
    std::strcpy(u.display_name, "DATA=TD.Sales");
    u.database = 1;
    u.connection = lib.connection;
    u.connection_length = lib.connection_length;
    return u;
}

TEST(Connect, FromTheSetUpRecord) {
    struct Case {
        // The two flags are expected back separately: trace in information and in the diagnostics
        // record, detail in detail. The row with trace 1 and detail 0 shows that the dialect note
        // in the log hangs on detail alone.
        uint8_t trace, detail;
    } cases[] = {{0, 0}, {1, 0}, {1, 1}};
    for (const Case& c : cases) {
        vmtest::TestHost th;
        Library lib;
        ZSQLUSE u = setup_record(lib.record);
        u.trace = c.trace;
        u.detail = c.detail;
        ZQJTS q;
        std::memset(&q, 0xA5, sizeof q);  // the routine clears the record itself
        th.clear_log();
        ASSERT_EQ(zqjts_connect_zsqluse(&q, &u, 0), 0) << th.log();
        EXPECT_EQ(q.connected, 1);
        EXPECT_EQ(q.dbms, 1);
        EXPECT_EQ(q.report_errors, 1);
        EXPECT_EQ(q.information, c.trace);
        EXPECT_EQ(q.detail, c.detail);
        EXPECT_EQ(q.diagnostics.report_information, c.trace);
        ASSERT_NE(q.context, nullptr);
        EXPECT_EQ(std::u16string(q.context), u" for DATA=TD.Sales") << "a copy that outlives the call";
        EXPECT_EQ(zqjtsq(&q, u"select 1", -1), 0);
        EXPECT_EQ(contains(th.log(), "The connection speaks the target dialect."), c.detail != 0) << th.log();
        EXPECT_FALSE(contains(th.log(), vmdb::owner_password())) << th.log();
        EXPECT_FALSE(contains(th.log(), "ERROR")) << th.log();
        EXPECT_EQ(zqjtse(&q), 0);
    }
}

TEST(Connect, FailuresNameTheLibraryOrTheDataSet) {
    vmtest::TestHost th;
    Library lib;
    // no connection string: nothing is set up
    ZSQLUSE none = setup_record(lib.record);
    none.connection = nullptr;
    none.connection_length = 0;
    ZQJTS q{};
    th.clear_log();
    EXPECT_EQ(zqjts_connect_zsqluse(&q, &none, 0), 1);
    EXPECT_TRUE(contains(th.log(), "ERROR: The library TD has no connection string for the table services."))
        << th.log();
    EXPECT_EQ(q.journal, nullptr);
    // Ending a client that never got a journal has to succeed too.
    EXPECT_EQ(zqjtse(&q), 0);

    // a connection the server refuses: the failure names the data set
    const std::u16string wrong = vmdb::wide("DSN={vmdb};UID={" + vmdb::read_state("owner.user") + "};PWD={wrong};");
    ZSQLUSE bad = setup_record(lib.record);
    // Only the password differs from a good connection, and it is the literal word that the log is
    // searched for below, so a logged connection string would fail the test.
    bad.connection = wrong.c_str();
    bad.connection_length = static_cast<int64_t>(wrong.size());
    th.clear_log();
    // Uses the same client record again after zqjtse, without clearing it in between.
    EXPECT_EQ(zqjts_connect_zsqluse(&q, &bad, 0), 1);
    EXPECT_EQ(q.connected, 0);
    ASSERT_NE(q.context, nullptr);
    EXPECT_EQ(std::u16string(q.context), u" for DATA=TD.Sales");
    EXPECT_TRUE(contains(th.log(), "ERROR")) << th.log();
    EXPECT_FALSE(contains(th.log(), "wrong")) << th.log();
    EXPECT_EQ(zqjtse(&q), 0);
}

TEST(Connect, DebugWordTracesTheSetUp) {
    vmtest::TestHost th;
    th.host().options().set(host::SystemOption::DEBUGWORDS, "zqjts");
    Library lib;
    ZSQLUSE u = setup_record(lib.record);
    ZQJTS q{};
    th.clear_log();
    ASSERT_EQ(zqjts_connect_zsqluse(&q, &u, 0), 0);
    // The set-up record leaves its trace flag at 0 here, so the 1 comes from the debug word.
    EXPECT_EQ(q.trace, 1);
    EXPECT_TRUE(contains(th.log(), "*** begin zqjtsi ***")) << th.log();
    EXPECT_FALSE(contains(th.log(), vmdb::owner_password())) << th.log();
    EXPECT_EQ(zqjtse(&q), 0);
}

}  // namespace
