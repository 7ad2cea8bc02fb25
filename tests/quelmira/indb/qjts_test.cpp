// The module's table-services client on the live server: connection, execution,
// binding and fetching, the check after every operation with its diagnostic records,
// the forwarding of journals to the log and the conversions to and from UTF-16.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/abi/interval_store.h"
#include "frame/journal.h"
#include "host/kernel_journal.h"
#include "host/options.h"
#include "indb/diagnostics.h"
#include "indb/qjts.h"
#include "support/pg_server.h"
#include "support/test_host.h"

namespace {

// A client record on a connection string of the fixture.
struct Client {
    // The record's connection pointer refers to this string's own characters, so the string has to
    // outlive every use of q. It is declared first and is therefore built before q is filled and
    // destroyed after it.
    std::u16string connection;
    ZQJTS q{};
    // An empty string becomes a null connection pointer, which is how a test asks for a record
    // that never connects. The length of -1 goes with text that ends in a NUL, as c_str() gives
    // it. The record is zeroed before any field is set, so everything a test does not set starts
    // as null or 0.
    explicit Client(const std::string& cs = "", bool report = true) : connection(vmdb::wide(cs)) {
        std::memset(&q, 0, sizeof q);
        q.connection = connection.empty() ? nullptr : connection.c_str();
        q.connection_length = -1;
        q.report_errors = report ? 1 : 0;
    }
    // Runs also for records a test has already closed or that failed half way through their
    // set-up, so zqjtse has to accept being called again on the same record.
    ~Client() { zqjtse(&q); }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Follows one client through its whole life: connect, query, bind, fetch to the end, close, and
// connect again. The order matters, because the binds need the column descriptions of a statement
// that has run, and the fetch fills the variables bound before it.
TEST(Client, ConnectsQueriesBindsAndFetches) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    {
        // A session of its own creates the table and is gone at the end of the block, before the
        // client under test connects. Both connection strings name the same schema, so the client
        // finds t without qualifying it.
        vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
        ASSERT_EQ(s.exec("create table t (id integer, name char(6), note varchar(20))"), 0u);
        ASSERT_EQ(s.exec("insert into t values (1, 'ab', 'x'), (2, NULL, 'longer note'), (3, 'abcdef', NULL)"), 0u);
    }
    Client c(vmdb::connection_string("vmdb", false, schema.name()));
    ASSERT_EQ(zqjtsi(&c.q, 0), 0) << th.log();
    EXPECT_EQ(c.q.connected, 1);
    EXPECT_EQ(c.q.transaction_capable, 1);
    ASSERT_NE(c.q.database, nullptr);
    EXPECT_EQ(vmdb::narrow(c.q.database, static_cast<size_t>(c.q.database_length)), "vmdb");
    EXPECT_EQ(vmdb::narrow(c.q.user, static_cast<size_t>(c.q.user_length)), vmdb::read_state("owner.user"));

    // A length of -1 leaves the end of the statement to its NUL. The last query of this test
    // passes 8 instead, the exact number of characters in "select 1".
    ASSERT_EQ(zqjtsq(&c.q, u"select id, name, note from t order by id", -1), 0) << th.log();
    EXPECT_EQ(c.q.result_columns, 3);
    int32_t id = 0;
    int64_t id_ind = 0, name_ind = 0, note_ind = 0;
    char* name = nullptr;
    uint16_t name_length = 0;
    char note[21 + 1];
    ASSERT_EQ(zqjtsbi32(&c.q, 1, &id, &id_ind), 0);
    // Here the client supplies the buffer and hands back its address and size, 6 for char(6). The
    // two other binds write into variables of the test, which must stay in place until the last
    // fetch.
    ASSERT_EQ(zqjtsac(&c.q, 2, &name, &name_length, &name_ind), 0);
    EXPECT_EQ(name_length, 6);
    // After the bind the record's text holds the name of the column just described. It is read by
    // its length, before the next call can replace it.
    EXPECT_EQ(vmdb::narrow(c.q.text, static_cast<size_t>(c.q.name_length)), "name");
    // A size of 0 asks for the column's own width, 20 for varchar(20). The array has 22 bytes, so
    // that width fits with room to spare.
    ASSERT_EQ(zqjtsbc(&c.q, 3, note, 0, &note_ind), 0);  // the column size
    struct Row {
        int32_t id;
        std::string name;  // "<null>" for NULL
        std::string note;
    };
    std::vector<Row> rows;
    int rc;
    // Each successful fetch answers 0 and overwrites the same bound variables, so a row has to be
    // copied out before the next call. Any other answer ends the loop, and the check after it
    // tells the end of the rows, -1, from a failure.
    while ((rc = zqjtsf(&c.q)) == 0) {
        // A negative indicator means NULL, and the buffer is then not read at all. Otherwise the
        // strings are built with explicit lengths of 6 and 20, because the values are blank-filled
        // and carry no NUL to stop at.
        rows.push_back(
            {id, name_ind < 0 ? "<null>" : std::string(name, 6), note_ind < 0 ? "<null>" : std::string(note, 20)});
    }
    EXPECT_EQ(rc, -1) << "the end of the rows";
    ASSERT_EQ(rows.size(), 3u);
    // without the NUL flag, character columns come blank-filled to the bound size
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[0].name, "ab    ");
    EXPECT_EQ(rows[0].note, "x                   ");
    EXPECT_EQ(rows[1].name, "<null>");
    EXPECT_EQ(rows[2].name, "abcdef");
    EXPECT_EQ(rows[2].note, "<null>");
    EXPECT_EQ(zqjtsf(&c.q), -1) << "after the end, again the end";
    EXPECT_FALSE(contains(th.log(), "ERROR")) << th.log();
    // Closing has to reset the fields as well as release what they point to: the second zqjtsi
    // below starts from this same record and would otherwise take stale pointers for a finished
    // set-up.
    EXPECT_EQ(zqjtse(&c.q), 0);
    EXPECT_EQ(c.q.connected, 0);
    EXPECT_EQ(c.q.pool, nullptr);
    EXPECT_EQ(c.q.journal, nullptr);
    // the record can connect again after the close
    ASSERT_EQ(zqjtsi(&c.q, 0), 0);
    EXPECT_EQ(zqjtsq(&c.q, u"select 1", 8), 0);
}

// A statement on a missing table has to answer 1, log the general error and then the server's own
// record, and leave the status and the state in the client. The log is cleared after connecting,
// so what is found there belongs to the statement.
TEST(Client, AFailingStatementLogsItsStatusAndRecord) {
    vmtest::TestHost th;
    Client c(vmdb::connection_string("vmdb"));
    ASSERT_EQ(zqjtsi(&c.q, 0), 0);
    th.clear_log();
    EXPECT_EQ(zqjtsq(&c.q, u"select * from no_such_table", -1), 1);
    const std::string log = th.log();
    EXPECT_TRUE(contains(log, "ERROR: The operation failed.")) << log;
    EXPECT_TRUE(contains(log, "SQLSTATE 42P01 (record 1 of 1 after QJTSExecDirect).")) << log;
    EXPECT_TRUE(contains(log, "no_such_table")) << log;
    EXPECT_EQ(c.q.diagnostics.records, 1);
    EXPECT_EQ(std::u16string(c.q.diagnostics.state), u"42P01");
    // The status kept is that of the failed execution. It does not block the client, as the
    // statement below runs without a new connection.
    EXPECT_EQ(c.q.last_status, QJTS_ERROR);
    // the next statement runs on the same client
    EXPECT_EQ(zqjtsq(&c.q, u"select 1", -1), 0);
}

// A warning from the server must not turn success into failure: zqjtsq answers 0 in both cases.
// Only the information flag decides whether the note and its SQLSTATE 25P01 appear in the log.
TEST(Client, InformationIsSuccessAndWrittenOnlyWhenAsked) {
    struct Case {
        bool information;
        bool written;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& k : cases) {
        vmtest::TestHost th;
        Client c(vmdb::connection_string("vmdb"));
        // Set before zqjtsi, so the flag already holds during the connection. Notes written while
        // connecting are removed by the clear_log that follows.
        c.q.information = k.information;
        ASSERT_EQ(zqjtsi(&c.q, 0), 0);
        th.clear_log();
        // commit outside a transaction: the server warns
        EXPECT_EQ(zqjtsq(&c.q, u"commit", -1), 0) << th.log();
        EXPECT_EQ(c.q.last_status, 0u) << "the last operation checked is the row count";
        const std::string log = th.log();
        EXPECT_EQ(contains(log, "NOTE: The operation succeeded with information."), k.written) << log;
        EXPECT_EQ(contains(log, "SQLSTATE 25P01"), k.written) << log;
        EXPECT_FALSE(contains(log, "ERROR")) << log;
    }
}

// Setting up without a connection string is a success that stops early: there is a connection
// handle but no statement handle. The missing connection is reported by the first statement.
// Closing such a record works, while a null record is answered with 1.
TEST(Client, WithoutConnectionStringNothingRuns) {
    vmtest::TestHost th;
    Client c;
    EXPECT_EQ(zqjtsi(&c.q, 0), 0);
    EXPECT_NE(c.q.connection_handle, nullptr);
    EXPECT_EQ(c.q.statement, nullptr);
    EXPECT_EQ(zqjtsq(&c.q, u"select 1", -1), 1);
    EXPECT_TRUE(contains(th.log(), "ERROR: Not connected to the database for the SQL command.")) << th.log();
    EXPECT_EQ(zqjtse(&c.q), 0);
    EXPECT_EQ(zqjtse(nullptr), 1);
}

// Turns on the trace words together with information and detail, then takes the client through a
// repeated set-up, a bind, a fetch and a failing statement, so that each of these leaves its lines
// in one log.
TEST(Client, TraceMasksThePasswordAndSurveysTheConnection) {
    vmtest::TestHost th;
    th.host().options().set(host::SystemOption::DEBUGWORDS, "zqjts zqjtsm zqjtsmi zqjtsme zqjtsac=3 zqjtsd zqjtsf");
    Client c(vmdb::connection_string("vmdb"));
    c.q.information = 1;
    c.q.detail = 1;
    ASSERT_EQ(zqjtsi(&c.q, 0), 0);
    // The second call finds pool, connection and statement handle in place and keeps them. The
    // lines with "already" in the list below come from this call.
    ASSERT_EQ(zqjtsi(&c.q, 0), 0) << "a second call resumes";
    ASSERT_EQ(zqjtsq(&c.q, u"select 'v' as c1", -1), 0);
    char* buffer = nullptr;
    uint16_t length = 0;
    ASSERT_EQ(zqjtsac(&c.q, 1, &buffer, &length, nullptr), 0);
    ASSERT_EQ(zqjtsf(&c.q), 0);
    EXPECT_EQ(zqjtsq(&c.q, u"select * from no_such_table", -1), 1);
    zqjtse(&c.q);
    // Read after zqjtse, because the closing trace line is among the expected ones. The failing
    // statement is quoted with its length: "select * from no_such_table" has 27 characters.
    const std::string log = th.log();
    for (const char* expected :
         {"*** begin zqjtsi ***", "zqjtsi: Memory pool has been createed.",
          "zqjtsi: Memory pool has already been createed.", "zqjtsi: Already connected.",
          "zqjtsi: Statement handle has already been allocated.", "PWD=********", "Database name=vmdb",
          "DBMS name=PostgreSQL", "TXN_CAPABLE=QJTS_TC_", "MAX_ROW_SIZE=", "zqjtsm: end =========== QJTSExecDirect",
          "zqjtsd: column=1 name=c1", "zqjtsac: calling QJTSBindCol for column 1",
          "=== end zqjtsf ===", "*** end zqjtse ***", "NOTE: The statement ran.",
          "The statement of 27 characters failed: select * from no_such_table", "NOTE: The driver"}) {
        EXPECT_TRUE(contains(log, expected)) << expected << "\n" << log;
    }
    // The search covers the whole log, traces and connection survey included. The masked PWD entry
    // in the list above shows that the connection string really was traced, so this check does not
    // pass merely because nothing was written.
    EXPECT_FALSE(contains(log, vmdb::owner_password())) << "the password reached the log";
}

// Columns count from 1, so with four columns 0 and 5 are the nearest numbers outside the range on
// either side. All three ways of binding must refuse them with an error that names the routine.
TEST(Client, ColumnNumbersOutOfRangeAreRefused) {
    vmtest::TestHost th;
    Client c(vmdb::connection_string("vmdb"));
    ASSERT_EQ(zqjtsi(&c.q, 0), 0);
    ASSERT_EQ(zqjtsq(&c.q, u"select 1, 2, 3, 4", -1), 0);
    char* buffer = nullptr;
    uint16_t length = 0;
    char mine[8];
    int32_t number = 0;
    for (int column : {0, 5}) {
        // Cleared for each column number, so the messages found below cannot be left over from the
        // round before.
        th.clear_log();
        EXPECT_EQ(zqjtsac(&c.q, column, &buffer, &length, nullptr), 1);
        EXPECT_EQ(zqjtsbc(&c.q, column, mine, 4, nullptr), 1);
        EXPECT_EQ(zqjtsbi32(&c.q, column, &number, nullptr), 1);
        const std::string log = th.log();
        for (const char* routine : {"zqjtsac", "zqjtsbc", "zqjtsbi32"})
            EXPECT_TRUE(contains(log, std::string("ERROR: Column number out of range in ") + routine)) << log;
        EXPECT_TRUE(contains(
            log, "Trying to bind column number " + std::to_string(column) + " when the result set contains 4 columns"))
            << log;
    }
}

// The buffer zqjtsac allocates can be wider than the column, by the pad from the debug words and
// by one byte for the NUL flag. The length it reports stays 3 in each case, so the test looks at
// the bytes behind the value directly.
TEST(Client, PadAndNulFlagWidenTheAllocatedBuffer) {
    struct Case {
        const char* words;
        uint8_t nul;
        const char* expected;  // the bytes after the value's 3 columns
    } cases[] = {
        {"", 0, ""},
        {"zqjts_pad=4", 0, "    "},
        {"zqjts_pad=4", 1, "\0\0\0\0\0"},
    };
    for (const Case& k : cases) {
        vmtest::TestHost th;
        th.host().options().set(host::SystemOption::DEBUGWORDS, k.words);
        Client c(vmdb::connection_string("vmdb"));
        c.q.nul_terminate = k.nul;
        ASSERT_EQ(zqjtsi(&c.q, 0), 0);
        ASSERT_EQ(zqjtsq(&c.q, u"select cast('ab' as char(3))", -1), 0);
        char* buffer = nullptr;
        uint16_t length = 0;
        ASSERT_EQ(zqjtsac(&c.q, 1, &buffer, &length, nullptr), 0);
        ASSERT_EQ(zqjtsf(&c.q), 0);
        EXPECT_EQ(length, 3);
        // Counts the bytes to inspect after the value. A pad of 4 with the NUL flag gives 4 + 1 =
        // 5, the pad alone gives 4, and with neither there are 0 and nothing beyond the value is
        // read.
        const size_t extra = std::strlen(k.words) ? 4u + k.nul : k.nul;
        std::string tail(buffer + 3, extra);
        EXPECT_EQ(std::string(buffer, 3), k.nul ? std::string("ab ") : std::string("ab "));
        // The expected bytes are taken by count. As a plain C string the five NULs would end at
        // once and compare as empty.
        EXPECT_EQ(tail, std::string(k.expected, extra)) << k.words << " nul " << int(k.nul);
    }
}

// With keep_in_journal set, a failing statement still answers 1, but its messages stay in the
// client's journal for the caller to read. This suits a probe whose failure is an ordinary answer
// and should not show in the log.
TEST(Client, KeptInJournalAFailureWritesNothing) {
    vmtest::TestHost th;
    Client c(vmdb::connection_string("vmdb"));
    ASSERT_EQ(zqjtsi(&c.q, 0), 0);
    c.q.diagnostics.keep_in_journal = 1;
    th.clear_log();
    EXPECT_EQ(zqjtsq(&c.q, u"select syslib.qox_put(1, 'NOSUCHFMT.')", -1), 1);
    EXPECT_EQ(th.log(), "") << "a probe writes nothing";
    char text[1000];
    // On the way in this is the capacity of the buffer, on the way out the number of bytes
    // written. The text is therefore cut to it below instead of relying on a NUL.
    int64_t length = sizeof text;
    ASSERT_EQ(qjjnltobuf(c.q.journal, text, &length, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(contains(std::string(text, static_cast<size_t>(length)), "SQLSTATE 22023"))
        << std::string(text, static_cast<size_t>(length));
}

// Takes the place of the kernel's loader and answers null, as for an extension that cannot be
// found. Its signature has to match the slot, since the table holds untyped pointers and the cast
// hides any difference.
ZTSEXTENSION* no_extension(ZTSOBJECT*, const char16_t*, int64_t, ZTSOBJECT*) { return nullptr; }

TEST(Client, AFailedExtensionLoadStopsTheSetUp) {
    vmtest::TestHost th;
    auto& kernel = th.host().kernel_tables().kernel;
    // The real loader is kept and put back after the close, so that the rest of the test runs on a
    // complete kernel table.
    void* saved = kernel.data()[KERNEL_SLOT_LOAD_EXTENSION];
    kernel.set(KERNEL_SLOT_LOAD_EXTENSION, reinterpret_cast<void*>(&no_extension));
    Client c(vmdb::connection_string("vmdb"));
    EXPECT_EQ(zqjtsi(&c.q, 0), 1);
    EXPECT_EQ(c.q.extension, nullptr);
    // The set-up stopped half way, so this close has to cope with a record that has no extension.
    EXPECT_EQ(zqjtse(&c.q), 0);
    kernel.set(KERNEL_SLOT_LOAD_EXTENSION, saved);
    EXPECT_TRUE(contains(th.log(), "ERROR: Cannot load the QJTS extension in SQL command.")) << th.log();
}

// The set-up allocates for the journal first and for the pool second, and the two failures have
// different answers, 1 and 2. A change in that order would make these cases fail.
TEST(Client, PoolAndJournalShortfalls) {
    struct Case {
        int64_t failing;  // the allocation that fails, counted from the set-up
        int answer;
        const char* text;
    } cases[] = {
        {0, 1, "ERROR: Cannot create the message journal for the SQL command."},
        {1, 2, "ERROR: Out of memory while creating the memory pool for the SQL command."},
    };
    for (const Case& k : cases) {
        vmtest::TestHost th;
        Client c(vmdb::connection_string("vmdb"));
        host::MemoryState& m = th.host().memory();
        // Counts from the allocations made so far, read right before the call. If 40 have been
        // made, failing = 1 sets 41, which lets the journal through and hits the pool. Just one
        // allocation fails, so writing the message still has memory.
        m.fail_from = m.allocations + k.failing;
        m.fail_count = 1;
        EXPECT_EQ(zqjtsi(&c.q, 0), k.answer);
        // Switched off before the log is read, so that no later allocation in the test is
        // affected.
        m.fail_from = -1;
        EXPECT_TRUE(contains(th.log(), k.text)) << th.log();
    }
}

// ---- the check after an operation, on a handle of the test's own -----------------

int32_t g_records = 0;
// Answers the current g_records whichever field is asked for, so it serves only for the record
// count.
uint32_t fake_diag_field(QJTSHANDLE*, int32_t, int32_t, void* value, int32_t, int32_t*) {
    *static_cast<int32_t*>(value) = g_records;
    return 0;
}
// Makes each record recognisable by its number: record 2 gives the state HY002 and the text
// "message 2". One digit is built from the number, so this works for records 1 to 9. The length
// reported is that of the full text in characters, while the copy is limited to the capacity and
// doubled because it counts bytes.
uint32_t fake_diag_rec(QJTSHANDLE*, int32_t record, char16_t* state, int32_t*, char16_t* text, int32_t capacity,
                       int32_t* length) {
    std::memcpy(state, u"HY00", 8);
    state[4] = static_cast<char16_t>(u'0' + record);
    std::u16string t = u"message " + std::u16string(1, static_cast<char16_t>(u'0' + record));
    std::memcpy(text, t.data(), 2 * std::min<size_t>(t.size(), static_cast<size_t>(capacity)));
    *length = static_cast<int32_t>(t.size());
    return 0;
}

// Drives zqjtsm directly with chosen statuses and record counts. The answer depends on the status
// alone: with reporting off an error still answers 1, and only its lines are missing. A plain
// success writes nothing even when a record is available.
TEST(Check, DiagnosticRecordsOfAFailingHandle) {
    // Only the two diagnostic slots are filled and the others stay null, so the check may call
    // nothing else on this handle.
    void* ops[QJTS_OP_COUNT] = {};
    ops[QJTS_OP_GET_DIAG_FIELD] = reinterpret_cast<void*>(&fake_diag_field);
    ops[QJTS_OP_GET_DIAG_REC] = reinterpret_cast<void*>(&fake_diag_rec);
    QJTSHANDLE handle{QJTS_KIND_STATEMENT, 0, ops, nullptr};
    struct Case {
        int32_t records;
        uint32_t status;
        uint8_t report;
        int answer;
        std::vector<std::string> lines;
    } cases[] = {
        {2,
         QJTS_ERROR,
         1,
         1,
         {"ERROR: The operation failed.", "ERROR: message 1 SQLSTATE HY001 (record 1 of 2 after QJTSFetch).",
          "ERROR: message 2 SQLSTATE HY002 (record 2 of 2 after QJTSFetch)."}},
        {0, QJTS_ERROR, 1, 1, {"ERROR: The operation failed.", "ERROR: No diagnostic records after QJTSFetch."}},
        {1, QJTS_INFO, 1, 0, {"NOTE: The operation succeeded with information.", "NOTE: message 1 SQLSTATE HY001"}},
        {1, QJTS_INFO, 0, 0, {}},
        {1, QJTS_ERROR, 0, 1, {}},
        {1, 0, 1, 0, {}},
        {1, QJTS_NO_OPERATION, 1, 1, {"ERROR: The table services do not offer the operation."}},
    };
    for (const Case& k : cases) {
        vmtest::TestHost th;
        ZQJTS q{};
        std::memset(&q, 0, sizeof q);
        q.report_errors = k.report;
        q.information = k.report;
        ASSERT_EQ(zqjtsi(&q, 0), 0);  // journal, pool and handles without connecting
        g_records = k.records;
        th.clear_log();
        EXPECT_EQ(zqjtsm(&q.diagnostics, u"QJTSFetch", k.status, QJTS_KIND_STATEMENT, &handle), k.answer);
        const std::string log = th.log();
        for (const std::string& line : k.lines) EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        // The loop above passes trivially for an empty list, so silence needs a check of its own.
        if (k.lines.empty()) {
            EXPECT_EQ(log, "");
        }
        zqjtse(&q);
    }
    vmtest::TestHost th;
    // Without a diagnostics record there is nowhere to report to, so the call answers 1 and leaves
    // a trace in the host. A fresh host makes sure that the trace comes from this call.
    EXPECT_EQ(zqjtsm(nullptr, u"x", 0, 3, nullptr), 1);
    EXPECT_FALSE(th.traces().empty()) << "an internal error";
}

// ---- forwarding journals and converting -------------------------------------------

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// Each case puts one entry into the journal and compares all the lines the flush writes. With
// flags 9 the word before the colon is replaced by the one for the level, from 2 for NOTE to 4 for
// ERROR; with flags 1 the text stays as it is. A run of eight \5 characters starts a new page and
// prints no line.
TEST(Forward, EntriesBecomeLogLines) {
    vmtest::TestHost th;
    ZTSOBJECT* j = host_journal_create(0, 0);
    struct Case {
        int32_t level;
        std::u16string text;
        uint32_t flags;
        std::vector<std::string> lines;
        int pages;
    } cases[] = {
        {4, u"Word: the message", 9, {"ERROR: the message"}, 0},
        {3, u"Word: the message", 9, {"WARNING: the message"}, 0},
        {2, u"Word: the message", 9, {"NOTE: the message"}, 0},
        {1, u"Word: the message", 9, {"Word: the message"}, 0},
        {4, u"no colon here", 9, {"no colon here"}, 0},
        {4, u"Word: ", 9, {}, 0},
        {4, u"Word: the message", 1, {"Word: the message"}, 0},
        {0, u"before" + repeat(u'\5', 8), 1, {}, 1},
        {0,
         u"\u00e9t\u00e9 " + repeat(u'\u00fc', 8996),
         1,
         {"\xe9t\xe9 " + std::string(8180 - 4, '\xfc'), std::string(9000 - 8180, '\xfc')},
         0},
        {0, repeat(u'a', 20000), 1, {std::string(8180, 'a'), std::string(8180, 'a'), std::string(3640, 'a')}, 0},
        {0, u"\u20ac", 1, {"?"}, 0},
    };
    for (const Case& k : cases) {
        th.clear_log();
        const int pages = host::log().page_count();
        // The text goes in as an argument with its length, so a percent sign in it would not be
        // read as a format. The long cases are split at 8180 characters: 20000 gives 8180, 8180
        // and 3640, and 9000 gives 8180 and 820.
        journal_put(j, k.level, u"%.*S", 0, static_cast<int>(k.text.size()), k.text.c_str());
        EXPECT_EQ(zqjts_flush_journal(nullptr, j, k.flags), 0);
        std::vector<std::string> lines;
        std::string log = th.log();
        size_t at = 0;
        // Splits the log into lines, so that the comparison also catches a missing, an extra or a
        // wrongly cut line. A final newline adds no empty line.
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            lines.push_back(log.substr(at, end - at));
            at = end + 1;
        }
        EXPECT_EQ(lines, k.lines) << "level " << k.level << " flags " << k.flags;
        EXPECT_EQ(host::log().page_count() - pages, k.pages);
        EXPECT_TRUE(host::journal_entries(j).empty()) << "the journal is emptied";
    }
    EXPECT_EQ(zqjts_flush_journal(nullptr, j, 1), 0) << "an empty journal";
    // This journal was created by the test and belongs to no client, so nothing else releases it.
    reinterpret_cast<ZTSJCLEARFN>(j->fns[JOURNAL_SLOT_DESTROY])(j);
}

// The text passed after a code is appended to the catalogue's sentence, which is how the same
// message ends in "for the SQL command" elsewhere. Code 0, an empty trace and a null trace are all
// accepted and answer 0.
TEST(Messages, CatalogueTextsAndTracesReachTheLog) {
    vmtest::TestHost th;
    EXPECT_EQ(zsql_message(static_cast<int32_t>(0x83bfc1b8u), u" for the test"), 0);
    EXPECT_EQ(zsql_message(0), 0);
    EXPECT_EQ(zsql_trace(u"short %i", 5), 0);
    EXPECT_EQ(zsql_trace(u""), 0);
    EXPECT_EQ(zsql_trace(nullptr), 0);
    // longer than the stack buffer: formatted again into a grown one
    std::u16string long_format = repeat(u'x', 150) + u"%i";
    EXPECT_EQ(zsql_trace(long_format.c_str(), 7), 0);
    zsql_message_mem(static_cast<int32_t>(0x83bfc1c2u), 64, u" for the test");
    // outside text is an argument, never the format
    EXPECT_EQ(zsql_trace(u"%hs", "'%QOX_PUT%'"), 0);
    const std::string log = th.log();
    for (const char* expected :
         {"ERROR: Not connected to the database for the test.\n", "short 5\n",
          "ERROR: Out of memory: no column buffer of 64 bytes for the test.\n", "NOTE: At least ", "'%QOX_PUT%'\n"})
        EXPECT_TRUE(contains(log, expected)) << expected << "\n" << log;
    EXPECT_TRUE(contains(log, std::string(150, 'x') + "7\n")) << log;
}

// A transcoder of the test's own: answers a fixed status.
int32_t g_answer = 0;
// Converts nothing and reports 0 bytes with the answer in g_answer, so each failure path can be
// reached without finding input that provokes it.
int32_t fixed_convert(ZTSOBJECT*, const void*, int64_t, void*, int64_t, int64_t* bytes, void*) {
    *bytes = 0;
    return g_answer;
}

// The first half converts with the real transcoders, the second half with failing ones. The wide
// result lies in the client's pool and goes with it, while the narrow results come from the
// default pool and are freed one by one.
TEST(Convert, ToAndFromUtf16) {
    vmtest::TestHost th;
    ZQJTS q{};
    std::memset(&q, 0, sizeof q);
    ASSERT_EQ(zqjtsi(&q, 0), 0);
    std::string sixty(60, 'm');
    char16_t* wide = nullptr;
    int64_t characters = 0;
    EXPECT_EQ(zqjts_to_utf16(sixty.c_str(), -1, q.pool, &wide, &characters), 0);
    EXPECT_EQ(characters, 60);
    EXPECT_EQ(std::u16string(wide, 60), repeat(u'm', 60));
    char* narrow = nullptr;
    int64_t bytes = 0;
    EXPECT_EQ(zqjts_from_utf16(u"caf\u00e9", -1, th.record()->default_pool, &narrow, &bytes), 0);
    EXPECT_EQ(std::string(narrow, static_cast<size_t>(bytes)), "caf\xe9");
    pool_free(th.record()->default_pool, narrow, -1);
    // The euro sign has no place in the session's encoding and becomes a question mark. The answer
    // 4 reports that, but the result is still delivered and still has to be freed.
    EXPECT_EQ(zqjts_from_utf16(u"\u20ac1", -1, th.record()->default_pool, &narrow, &bytes), 4) << "substituted";
    EXPECT_EQ(std::string(narrow, static_cast<size_t>(bytes)), "?1");
    pool_free(th.record()->default_pool, narrow, -1);

    // failing transcoders: the message shows the first 100 characters and "..."
    ZTSTSENV* env = th.record()->ts_env;
    void* fns[8] = {};
    fns[ZTSTS_SLOT_CONVERT] = reinterpret_cast<void*>(&fixed_convert);
    ZTSOBJECT failing{fns};
    ZTSOBJECT* saved_to = env->to_utf16;
    ZTSOBJECT* saved_from = env->from_utf16;
    // Both directions share the failing transcoder. The environment belongs to the host, so the
    // saved pointers are put back before the client is closed.
    env->to_utf16 = &failing;
    env->from_utf16 = &failing;
    std::string three_hundred(300, 'z');
    struct Case {
        int32_t answer;
        int status;
    } cases[] = {{kTsConvertBad, 1012}, {0x12345, 9999}, {kTsConvertShort, 1012}};
    for (const Case& k : cases) {
        g_answer = k.answer;
        ZTSOBJECT* journal = kernel_own_journal();
        // Emptied for each case, so the entries gathered below come from this round's conversion
        // to UTF-16 alone. The conversion back runs after they have been collected.
        reinterpret_cast<ZTSJCLEARFN>(journal->fns[JOURNAL_SLOT_CLEAR])(journal);
        EXPECT_EQ(zqjts_to_utf16(three_hundred.c_str(), 300, q.pool, &wide, &characters), k.status);
        EXPECT_EQ(wide, nullptr);
        std::u16string all;
        for (auto& e : host::journal_entries(journal)) all += e.second + u"\n";
        if (k.status == 9999) {
            EXPECT_NE(all.find(repeat(u'z', 100) + u"..."), std::u16string::npos);
        }
        // A transcoder that keeps answering that the buffer is too short must not be retried for
        // ever. The conversion gives up after 6 attempts and says so.
        if (k.answer == kTsConvertShort) {
            EXPECT_NE(all.find(u"after 6 attempts"), std::u16string::npos);
        }
        std::u16string wide_text = repeat(u'z', 300);
        EXPECT_EQ(zqjts_from_utf16(wide_text.c_str(), 300, th.record()->default_pool, &narrow, &bytes), k.status);
        EXPECT_EQ(narrow, nullptr);
    }
    env->to_utf16 = saved_to;
    env->from_utf16 = saved_from;
    zqjtse(&q);
}

}  // namespace
