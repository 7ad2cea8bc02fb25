// The table services "qjedcm" on the live server: handles, execution, description,
// binding and fetching, statuses and diagnostic records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/pg_server.h"
#include "support/test_host.h"

namespace {

using vmdb::op;

// Two near misses must give null before the true name gives an extension: another name of the
// right length, and the right name with too short a length.
TEST(Extension, LoadsByNameAndOnlyByName) {
    vmtest::TestHost th;
    ZTSOBJECT* kernel = th.record()->kernel;
    // The slot holds a function pointer of another type, so the compiler cannot check the
    // signature named in this cast.
    auto load = reinterpret_cast<ZTSKLOADEXTFN>(kernel->fns[KERNEL_SLOT_LOAD_EXTENSION]);
    EXPECT_EQ(load(kernel, u"qjedcx", 6, nullptr), nullptr);
    // With a length of 5 the loader is asked for "qjedc", though the literal goes on to a sixth
    // letter.
    EXPECT_EQ(load(kernel, u"qjedcm", 5, nullptr), nullptr) << "the length counts";
    ZTSEXTENSION* ext = load(kernel, u"qjedcm", 6, nullptr);
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(ext->fns[ZTSEXT_SLOT_CREATE], nullptr);
    // The caller owns the loaded extension and gives it back through the extension's own release
    // function.
    ext->release(ext);
}

TEST(Handles, OperationsComeFromTheirOwnTableThenTheFallback) {
    // Declared before the session and so destroyed after it: the session's handles are gone before
    // the host is.
    vmtest::TestHost th;
    vmdb::Session s(vmdb::connection_string("vmdb"));
    // The checks below dereference the handles, so a failed connection has to end the test here.
    ASSERT_NE(s.stmt, nullptr);
    EXPECT_EQ(s.env->kind, QJTS_KIND_ENV);
    EXPECT_EQ(s.dbc->kind, QJTS_KIND_CONNECTION);
    EXPECT_EQ(s.stmt->kind, QJTS_KIND_STATEMENT);
    // freeing comes from the fallback table shared by every kind
    EXPECT_EQ(s.stmt->ops[QJTS_OP_FREE_HANDLE], nullptr);
    // The handle's own slot is null, yet the lookup finds a function. Callers must therefore go
    // through qjts_operation and not index ops themselves.
    EXPECT_NE(qjts_operation(s.stmt, QJTS_OP_FREE_HANDLE), nullptr);
    // a statement cannot connect, an environment cannot execute
    EXPECT_EQ(qjts_operation(s.stmt, QJTS_OP_DRIVER_CONNECT), nullptr);
    // Null is the answer for an operation that neither table has for this kind, so a caller must
    // test the result before calling it.
    EXPECT_EQ(qjts_operation(s.env, QJTS_OP_EXEC_DIRECT), nullptr);
    // an operation given the wrong kind answers "invalid handle"
    int32_t cols = 0;
    // The function is looked up on the statement but called with the connection. That passes by
    // the lookup, so the function itself has to check the kind of its handle.
    auto num_cols = op<qjts_num_result_cols_fn>(s.stmt, QJTS_OP_NUM_RESULT_COLS);
    EXPECT_EQ(num_cols(s.dbc, &cols), QJTS_INVALID_HANDLE);
    QJTSHANDLE* bad = nullptr;
    // Here the handle passed is right and the kind asked for is wrong: a statement cannot be
    // allocated directly under an environment.
    EXPECT_EQ(op<qjts_alloc_handle_fn>(s.env, QJTS_OP_ALLOC_HANDLE)(s.env, QJTS_KIND_STATEMENT, &bad),
              QJTS_INVALID_HANDLE);
}

// The handles are made step by step: extension, environment, connection, connect. A failed connect
// leaves the connection handle allocated, so its diagnostic record can be read and the handle must
// still be freed.
TEST(Connect, ABadPasswordFailsWithTheServersState) {
    vmtest::TestHost th;
    ZTSOBJECT* kernel = th.record()->kernel;
    auto load = reinterpret_cast<ZTSKLOADEXTFN>(kernel->fns[KERNEL_SLOT_LOAD_EXTENSION]);
    vmdb::state_dir();
    ZTSEXTENSION* ext = load(kernel, u"qjedcm", 6, nullptr);
    ASSERT_NE(ext, nullptr);
    QJTSHANDLE *env = nullptr, *dbc = nullptr;
    env = static_cast<QJTSHANDLE*>(reinterpret_cast<ZTSEXTCREATEFN>(ext->fns[ZTSEXT_SLOT_CREATE])(ext, nullptr));
    ASSERT_NE(env, nullptr);
    // The alternative kind must give a handle that works as a connection, since the driver connect
    // operation is looked up on it next.
    ASSERT_EQ(op<qjts_alloc_handle_fn>(env, QJTS_OP_ALLOC_HANDLE)(env, QJTS_KIND_CONNECTION_ALT, &dbc), 0u)
        << "the 3x kinds are accepted";
    // Braces quote a value in an ODBC connection string, so the blanks belong to the password.
    std::u16string cs = vmdb::wide("DSN=vmdb;UID=vm_owner;PWD={not the password};");
    char16_t out[1024];
    int32_t n = 0;
    uint32_t rc = op<qjts_driver_connect_fn>(dbc, QJTS_OP_DRIVER_CONNECT)(
        dbc, nullptr, cs.data(), static_cast<int32_t>(cs.size()), out, 1024, &n, 0);
    EXPECT_EQ(rc, QJTS_ERROR);
    // This second session connects properly and serves for its diagnostics helper, which reads the
    // records of whatever handle it is given, here one that the session does not own.
    vmdb::Session probe(vmdb::connection_string("vmdb"));
    std::string diag = probe.diagnostics(dbc);
    // The helper's text starts with the five-character SQLSTATE and a colon, hence six characters.
    EXPECT_EQ(diag.substr(0, 6), "08001:") << diag;
    // These are the server's own words, so the check relies on a server that reports in English.
    EXPECT_NE(diag.find("password authentication failed"), std::string::npos) << diag;
    // Handles are freed from the inside out, the connection before its environment and both before
    // the extension whose functions they use.
    op<qjts_free_handle_fn>(dbc, QJTS_OP_FREE_HANDLE)(dbc);
    op<qjts_free_handle_fn>(env, QJTS_OP_FREE_HANDLE)(env);
    ext->release(ext);
}

TEST(Info, ItemsAreWidenedToTheWidthAsked) {
    vmtest::TestHost th;
    vmdb::Session s(vmdb::connection_string("vmdb"));
    ASSERT_NE(s.stmt, nullptr);
    auto info = op<qjts_get_info_fn>(s.dbc, QJTS_OP_GET_INFO);
    char16_t text[1000];
    int32_t length = 0;
    // The buffer size goes in as bytes, 2000 for 1000 two-byte characters, but the length comes
    // back in characters, 8 for "vm_owner".
    ASSERT_EQ(info(s.dbc, 47, text, 2000, &length), 0u);
    EXPECT_EQ(vmdb::narrow(text, static_cast<size_t>(length)), "vm_owner") << "lengths are in characters";
    ASSERT_EQ(info(s.dbc, 16, text, 2000, &length), 0u);
    EXPECT_EQ(vmdb::narrow(text, static_cast<size_t>(length)), "vmdb");
    // 46 is a 16-bit item in ODBC; asked as 32 bits the upper half is not garbage
    uint32_t txn = 0xdeadbeef;
    // If only 16 bits were stored, a value of 2 would leave 0xdead0002 on a little-endian machine
    // and fail the upper bound of 4.
    ASSERT_EQ(info(s.dbc, 46, &txn, QJTS_IS_UINT32, nullptr), 0u);
    EXPECT_LE(txn, 4u);
    EXPECT_NE(txn, 0u) << "the server can run transactions";
    // Starting from all ones shows a store that is too narrow: any upper bits left set would put
    // the value above 65535.
    uint64_t wide = ~0ull;
    ASSERT_EQ(info(s.dbc, 30, &wide, QJTS_IS_UINT64, nullptr), 0u);
    EXPECT_GT(wide, 0u);
    EXPECT_LT(wide, 65536u);
    // A nonzero start makes the zero below prove that the call wrote the item.
    uint32_t formats = 7;
    EXPECT_EQ(info(s.dbc, QJTS_INFO_FORMATS, &formats, QJTS_IS_UINT32, nullptr), 0u);
    EXPECT_EQ(formats, 0u);
    // attributes 20020 and 20012 are kept
    EXPECT_EQ(op<qjts_set_attr_fn>(s.dbc, QJTS_OP_SET_CONNECT_ATTR)(s.dbc, QJTS_ATTR_DBMS, 1, QJTS_IS_UINT32), 0u);
    // The attribute's value is passed in the argument itself and not by address; the last argument
    // gives its type.
    EXPECT_EQ(op<qjts_set_attr_fn>(s.stmt, QJTS_OP_SET_STMT_ATTR)(s.stmt, QJTS_ATTR_ENCODING, 20, QJTS_IS_UINT32), 0u);
}

// A small table for the binding cases.
struct Rows {
    // The schema must stay declared before the session: the session's initializer uses its name,
    // and members are destroyed in reverse, so the session closes before the schema goes.
    vmdb::Schema schema;
    vmdb::Session s{vmdb::connection_string("vmdb", false, schema.name())};
    // Each row has its use: a short name, a null name with a note outside ASCII, and a null id
    // with a name that fills all six characters.
    Rows() {
        EXPECT_EQ(s.exec("create table t (id int, name varchar(6), note text)"), 0u) << s.diagnostics(s.stmt);
        // The escapes are UTF-8, two bytes for e-acute and three for the euro sign.
        EXPECT_EQ(
            s.exec(
                "insert into t values (1, 'ab', 'x'), (2, null, 'caf\xc3\xa9 \xe2\x82\xac'), (null, 'abcdef', null)"),
            0u)
            << s.diagnostics(s.stmt);
    }
};

TEST(Fetch, CharacterColumnsAreBlankFilledOrTerminatedAsAsked) {
    vmtest::TestHost th;
    Rows r;
    vmdb::Session& s = r.s;
    struct Case {
        uint64_t nul;
        const char* first;
    } cases[] = {{0, "ab    "}, {1, "ab\0\0\0\0"}};
    for (const Case& c : cases) {
        // Both passes share one statement, so the attribute is set each time rather than left from
        // the pass before.
        ASSERT_EQ(op<qjts_set_attr_fn>(s.stmt, QJTS_OP_SET_STMT_ATTR)(s.stmt, QJTS_ATTR_NUL_TERMINATE, c.nul, -5), 0u);
        // The row with the null id comes last, which fixes the order of names as 'ab', NULL,
        // 'abcdef'.
        ASSERT_EQ(s.exec("select name from t order by id nulls last"), 0u);
        // Six bytes for the column and one more, which is the terminator when nul is 1 and a guard
        // byte when it is 0.
        char buf[7];
        std::memset(buf, 'Z', sizeof buf);
        int64_t ind = 0;
        // the caller's buffer holds the column size and the terminator flag
        ASSERT_EQ(op<qjts_bind_col_fn>(s.stmt, QJTS_OP_BIND_COL)(s.stmt, 1, QJTS_BIND_CHAR, buf,
                                                                 static_cast<int64_t>(6 + c.nul), &ind),
                  0u);
        ASSERT_EQ(op<qjts_fetch_fn>(s.stmt, QJTS_OP_FETCH)(s.stmt), 0u);
        // Both sides are built with an explicit length because the second case holds NUL bytes, at
        // which a plain C string would end.
        EXPECT_EQ(std::string(buf, 6), std::string(c.first, 6)) << "nul=" << c.nul;
        EXPECT_EQ(buf[6], c.nul ? '\0' : 'Z') << "nothing is written past the bound size";
        // The indicator gives the length of the value itself, 2 for 'ab', and not the six bytes
        // filled.
        EXPECT_EQ(ind, 2);
        ASSERT_EQ(op<qjts_fetch_fn>(s.stmt, QJTS_OP_FETCH)(s.stmt), 0u);
        EXPECT_EQ(ind, -1) << "NULL";
        ASSERT_EQ(op<qjts_fetch_fn>(s.stmt, QJTS_OP_FETCH)(s.stmt), 0u);
        EXPECT_EQ(std::string(buf, 6), "abcdef");
        EXPECT_EQ(op<qjts_fetch_fn>(s.stmt, QJTS_OP_FETCH)(s.stmt), QJTS_NO_DATA);
    }
}

TEST(Fetch, TextArrivesInTheSessionEncoding) {
    vmtest::TestHost th;
    Rows r;
    vmdb::Session& s = r.s;
    ASSERT_EQ(s.exec("select note from t where id = 2"), 0u);
    char buf[16] = {};
    int64_t ind = 0;
    // Only 8 of the 16 bytes are bound. The note has six characters: six bytes in Latin-1 with '?'
    // for the euro sign, then two blanks of fill. In UTF-8 it would take nine bytes.
    ASSERT_EQ(op<qjts_bind_col_fn>(s.stmt, QJTS_OP_BIND_COL)(s.stmt, 1, QJTS_BIND_CHAR, buf, 8, &ind), 0u);
    ASSERT_EQ(op<qjts_fetch_fn>(s.stmt, QJTS_OP_FETCH)(s.stmt), 0u);
    // Latin-1 has e-acute; the euro sign is not in it
    EXPECT_EQ(std::string(buf, 8), "caf\xe9 ?  ");
}

TEST(Fetch, ANullWithoutIndicatorFailsWith22002) {
    vmtest::TestHost th;
    Rows r;
    vmdb::Session& s = r.s;
    struct Case {
        const char* sql;
        int32_t type;
    } cases[] = {{"select name from t where id = 2", QJTS_BIND_CHAR},
                 {"select id from t where id is null", QJTS_BIND_INT32}};
    for (const Case& c : cases) {
        ASSERT_EQ(s.exec(c.sql), 0u);
        char buf[8] = {};
        // The constant is a marker in place of an address, so it is cast to a pointer. The bind
        // succeeds, as nothing is known of the values yet.
        ASSERT_EQ(op<qjts_bind_col_fn>(s.stmt, QJTS_OP_BIND_COL)(
                      s.stmt, 1, c.type, buf, c.type == QJTS_BIND_INT32 ? 4 : 6,
                      reinterpret_cast<int64_t*>(static_cast<uintptr_t>(QJTS_NO_INDICATOR))),
                  0u);
        // Only the fetch meets the NULL, and with nowhere to report it the fetch must fail rather
        // than leave the buffer looking like a value.
        EXPECT_EQ(op<qjts_fetch_fn>(s.stmt, QJTS_OP_FETCH)(s.stmt), QJTS_ERROR) << c.sql;
        EXPECT_EQ(s.diagnostics(s.stmt).substr(0, 6), "22002:") << c.sql;
    }
}

TEST(Fetch, IntegersAndDescriptions) {
    vmtest::TestHost th;
    Rows r;
    vmdb::Session& s = r.s;
    ASSERT_EQ(s.exec("select id, name from t order by id"), 0u);
    int32_t cols = 0;
    // For a query only the return code of the row count is checked; the count itself is tested
    // after the update.
    int64_t rows = -2;
    ASSERT_EQ(op<qjts_num_result_cols_fn>(s.stmt, QJTS_OP_NUM_RESULT_COLS)(s.stmt, &cols), 0u);
    EXPECT_EQ(cols, 2);
    EXPECT_EQ(op<qjts_row_count_fn>(s.stmt, QJTS_OP_ROW_COUNT)(s.stmt, &rows), 0u);
    char16_t name[100];
    // The flags start at -1, so a nullable of 1 must have been written by the call.
    int32_t name_length = 0, type = 0, digits = -1, nullable = -1;
    int64_t size = 0;
    // Columns count from 1, so 2 is name, and its size of 6 comes from varchar(6).
    ASSERT_EQ(op<qjts_describe_col_fn>(s.stmt, QJTS_OP_DESCRIBE_COL)(s.stmt, 2, name, 100, &name_length, &type, &size,
                                                                     &digits, &nullable),
              0u);
    EXPECT_EQ(vmdb::narrow(name, static_cast<size_t>(name_length)), "name");
    EXPECT_EQ(size, 6);
    EXPECT_EQ(nullable, 1);
    int32_t id = 0;
    int64_t ind = 0;
    ASSERT_EQ(op<qjts_bind_col_fn>(s.stmt, QJTS_OP_BIND_COL)(s.stmt, 1, QJTS_BIND_INT32, &id, 4, &ind), 0u);
    ASSERT_EQ(op<qjts_fetch_fn>(s.stmt, QJTS_OP_FETCH)(s.stmt), 0u);
    EXPECT_EQ(id, 1);
    // For a fixed-size type the indicator is the number of bytes stored.
    EXPECT_EQ(ind, 4);
    EXPECT_EQ(op<qjts_bind_col_fn>(s.stmt, QJTS_OP_BIND_COL)(s.stmt, 2, 99, &id, 4, &ind), QJTS_ERROR)
        << "an unknown bind type";
    // a statement that changes rows gives their count
    ASSERT_EQ(s.exec("update t set note = 'y' where id is not null"), 0u);
    // Ids 1 and 2 match and the null id does not, giving 2. The update also ran while two rows of
    // the query were still unread.
    ASSERT_EQ(op<qjts_row_count_fn>(s.stmt, QJTS_OP_ROW_COUNT)(s.stmt, &rows), 0u);
    EXPECT_EQ(rows, 2);
    // ODBC 3 answers such an update with "no data"; callers here get plain success instead.
    ASSERT_EQ(s.exec("update t set note = 'y' where id = 42"), 0u) << "no rows changed is a success";
}

TEST(Diagnostics, AFailingStatementGivesItsStateAndCommitOutsideATransactionIsInformation) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    EXPECT_EQ(s.exec("select * from no_such_table"), QJTS_ERROR);
    int32_t n = 0;
    // Record 0 is the header, whose field 2 is the number of records; the messages start at record
    // 1.
    ASSERT_EQ(op<qjts_get_diag_field_fn>(s.stmt, QJTS_OP_GET_DIAG_FIELD)(s.stmt, 0, 2, &n, QJTS_IS_INT32, nullptr), 0u);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(s.diagnostics(s.stmt).substr(0, 6), "42P01:") << s.diagnostics(s.stmt);
    char16_t state[6], text[10];
    int32_t native = 0, length = 0;
    // Reading does not use up a record: record 1 is still there after the helper has read it. The
    // length returned is that of the whole text, so a caller can see how much was cut.
    EXPECT_EQ(op<qjts_get_diag_rec_fn>(s.stmt, QJTS_OP_GET_DIAG_REC)(s.stmt, 1, state, &native, text, 10, &length),
              QJTS_INFO)
        << "a text cut to the buffer";
    EXPECT_GT(length, 10);
    // "No data" past the last record is what ends a loop over the records.
    EXPECT_EQ(op<qjts_get_diag_rec_fn>(s.stmt, QJTS_OP_GET_DIAG_REC)(s.stmt, 2, state, &native, text, 10, &length),
              QJTS_NO_DATA);
    // The server only warns here, so the result is "success with information" and the warning
    // replaces the earlier error record.
    EXPECT_EQ(s.exec("commit work"), QJTS_INFO);
    EXPECT_NE(s.diagnostics(s.stmt).find("no transaction in progress"), std::string::npos) << s.diagnostics(s.stmt);
    // Ending a transaction through the connection handle, with none open, is plain success, unlike
    // the SQL commit above.
    EXPECT_EQ(op<qjts_end_tran_fn>(s.dbc, QJTS_OP_END_TRAN)(s.dbc, 0), 0u);
}

TEST(Roles, TheReaderCannotCreateTemporaryTables) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session owner(vmdb::connection_string("vmdb", false, schema.name()));
    // Only the role flag differs between the two sessions, so a refusal can come only from the
    // role.
    vmdb::Session reader(vmdb::connection_string("vmdb", true, schema.name()));
    EXPECT_EQ(owner.exec("create volatile table v1 as (select 1 as a) with data"), 0u) << owner.diagnostics(owner.stmt);
    // A second table name keeps a name clash from being the cause of the error.
    EXPECT_EQ(reader.exec("create volatile table v2 as (select 1 as a) with data"), QJTS_ERROR);
    EXPECT_EQ(reader.diagnostics(reader.stmt).substr(0, 6), "42501:") << reader.diagnostics(reader.stmt);
}

}  // namespace
