// Settings of the in-database road: the note bits from the system options, the
// system option readers, and the LIBNAME and data set options of a database input
// (the USER -> DATABASE -> SCHEMA chains and SQLGENERATION on a real TERADATA library;
// missing records, engines and type mismatches on records of the test's own).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "db_library.h"
#include "frame/abi/dshandle.h"
#include "host/database/engine.h"
#include "host/dataset/datasets.h"
#include "host/host.h"
#include "indb/options.h"
#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

// Checks how the option routines pick a value and what they report when they cannot. The
// FakeOptions tests hang hand-filled option arrays on a FakeInput and replace the host's attribute
// call with fake_attribute; the LibraryOptions tests open member t of a library on the test's
// server. A request is answered with a state: 0 for no value, 1 for a default or a value borrowed
// from another option, 2 for one the user gave, 3 for SQLGENERATION found outside the option
// arrays. Internal errors are looked up in the host's traces, and dumps and listings in its log.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string traces_of(const vmtest::TestHost& th) {
    std::string all;
    for (const std::string& t : th.traces()) all += t + "\n";
    return all;
}

TEST(Options, NoteBitsFromTheSystemOptions) {
    struct Case {
        const char* trace;       // SQL_IP_TRACE; null: not set
        const char* generation;  // SQLGENERATION; null: not set (NONE)
        const char* msglevel;    // MSGLEVEL; null: not set (N)
        const char* debug;       // debug words
        int bits;
    } cases[] = {
        {"NOTE SOURCE", nullptr, nullptr, nullptr, 7},
        {"(NOTE)", "NONE", "N", nullptr, 3},
        {"SOURCE", nullptr, nullptr, nullptr, 4},
        {"ALL", nullptr, nullptr, nullptr, -1},
        {"NOTE ALL", nullptr, nullptr, nullptr, -1},
        {"note", nullptr, nullptr, nullptr, 0},  // the words are upper case
        {"", "DBMS", "I", nullptr, 1},
        {nullptr, "DBMUST", "I", nullptr, 1},
        {nullptr, "", "I", nullptr, 1},
        {nullptr, nullptr, "I", nullptr, 0},  // SQLGENERATION is NONE until set
        {nullptr, "NONE", "I", nullptr, 0},
        {nullptr, "DBMS", "N", nullptr, 0},
        {nullptr, "DBMS", nullptr, nullptr, 0},
        {"NOTE", "DBMS", "I", "sqlnotes=12", 12},
        {nullptr, nullptr, nullptr, "sqlnotes", 1},
    };
    for (const Case& c : cases) {
        vmtest::TestHost th;
        auto& o = th.host().options();
        if (c.trace) o.set(host::SystemOption::SQL_IP_TRACE, c.trace);
        if (c.generation) o.set(host::SystemOption::SQLGENERATION, c.generation);
        if (c.msglevel) o.set(host::SystemOption::MSGLEVEL, c.msglevel);
        if (c.debug) o.set(host::SystemOption::DEBUGWORDS, c.debug);
        // Cleared after the options are set, so that the check for warnings covers the call of
        // zsqlnote alone.
        th.clear_log();
        EXPECT_EQ(zsqlnote(), c.bits) << (c.trace ? c.trace : "-") << " / " << (c.generation ? c.generation : "-")
                                      << " / " << (c.msglevel ? c.msglevel : "-");
        EXPECT_FALSE(contains(th.log(), "WARNING")) << th.log();
    }
}

TEST(Options, NoteTraceShowsTheValuesRead) {
    vmtest::TestHost th;
    th.host().options().set(host::SystemOption::DEBUGWORDS, "zsqlnote");
    th.host().options().set(host::SystemOption::SQL_IP_TRACE, "NOTE");
    th.host().options().set(host::SystemOption::SQLGENERATION, "DBMS");
    th.clear_log();
    EXPECT_EQ(zsqlnote(), 3);
    // One unbroken search text, so the order of the lines is checked as well. MSGLEVEL was not set
    // here and is traced with its default N.
    EXPECT_TRUE(contains(th.log(), "SQL_IP_TRACE=NOTE\nSQLGENERATION=DBMS\nMSGLEVEL=N\nzsqlnote=3\n")) << th.log();
}

TEST(Options, SystemOptionReaders) {
    vmtest::TestHost th;
    th.host().options().set(host::SystemOption::MSGLEVEL, "I");
    char buffer[16];
    // The fill holds no zero byte, so the string comparison below can only succeed if the reader
    // wrote the terminator itself.
    std::memset(buffer, '#', sizeof buffer);
    // A size passed as its complement asks for a terminated text, a plain size for a blank-padded
    // field.
    EXPECT_EQ(zsql_get_text_option(4291, buffer, ~8, "N"), 1);
    EXPECT_STREQ(buffer, "I");
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(zsql_get_text_option(4291, buffer, 8, "N"), 1);
    // A padded field has no terminator, so the buffer cannot be compared as a string here.
    EXPECT_EQ(buffer[0], 'I');
    th.host().options().set(host::SystemOption::SQLGENERATION, "DBMUST");
    // The terminator comes on top of the size: ~4 yields the four letters DBMU and a zero in the
    // fifth byte. A buffer must therefore be one byte longer than the size whose complement is
    // passed.
    EXPECT_EQ(zsql_get_text_option(4549, buffer, ~4, ""), 4) << "cut to the size";
    EXPECT_STREQ(buffer, "DBMU");
    // an option the host cannot read: the default, reported
    th.clear_log();
    EXPECT_EQ(zsql_get_text_option(1, buffer, ~8, "dflt"), 4);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_TRUE(contains(th.log(), "ERROR: ")) << th.log();
    // The answer is the length of the text without its padding: 4 for dflt, although eight bytes
    // are filled.
    EXPECT_EQ(zsql_get_text_option(1, buffer, 8, "dflt"), 4);
    EXPECT_EQ(std::string(buffer, 8), "dflt    ") << "blank-padded without the complement";

    // The 5 is only a fallback for an option that cannot be read; this one can, so the host's own
    // 1 is returned.
    EXPECT_EQ(zsql_get_num_option(4207, 5), 1) << "the host's default";
    th.host().options().set(host::SystemOption::DBFORMATS, "0");
    EXPECT_EQ(zsql_get_num_option(4207, 5), 0);
    // Option 1 cannot be read as a number either, which is when the caller's 5 is used.
    EXPECT_EQ(zsql_get_num_option(1, 5), 5);
}

// ---- options on records of the test's own ---------------------------------------

// A data set handle with its engine, library and open records, and the attributes
// the option routines read.
struct FakeInput {
    // Has to stay the first member: fake_attribute is handed the address of the handle and casts
    // it back to the whole FakeInput.
    ZTSDSHANDLE handle{};
    ZSQLDBIXOE dbixoe{};
    ZSQLLIBSTR libstr{};
    ZSQLOPENSTR openstr{};
    ZSQLOPTIONS lib{};
    ZSQLOPTIONS dso{};
    ZSQLOPTITEM lib_engine[40]{};
    ZSQLOPTITEM lib_portable[34]{};
    ZSQLOPTITEM dso_engine[56]{};
    ZSQLOPTITEM dso_portable[32]{};
    const char* engine = "TERADATA";  // null: attribute 16 cannot be read
    int32_t sqlgeneration = 0;
    // Only has to be different from null for the pool_id check. It points at this object and not
    // at a pool, so nothing may be allocated from it.
    ZTSPOOL* pool_marker = reinterpret_cast<ZTSPOOL*>(this);

    // Links the records as an open data set would have them. The pointers lead to members of this
    // same object, so a FakeInput must not be copied: the copy would go on using the first one's
    // records.
    FakeInput() {
        handle.engine = &dbixoe;
        handle.library = &libstr;
        handle.open = &openstr;
        dbixoe.pool_id = pool_marker;
        std::memcpy(dbixoe.engine, "TERADATA", 8);
        libstr.options = &lib;
        openstr.options = &dso;
        // The counts 39, 34, 55 and 32 are the ones the listing test at the end adds up for a
        // library on the server. The two engine arrays are declared one element longer than their
        // count.
        lib = {lib_engine, 39, 0, lib_portable, 34, 0};
        dso = {dso_engine, 55, 0, dso_portable, 32, 0};
    }
    // The name is held in two places, the attribute and the engine record, and both change
    // together. Eight bytes are copied, so a shorter name must be padded with blanks. A null makes
    // only the attribute unreadable; the record keeps its old name.
    void set_engine(const char* name8) {
        engine = name8;
        if (name8) std::memcpy(dbixoe.engine, name8, 8);
    }
};
static_assert(offsetof(FakeInput, handle) == 0);

// Stands in for the host's attribute call. Attribute 16 gives eight bytes of engine name without a
// terminator, and 136 the four bytes of sqlgeneration. Other ids, and 16 while engine is null,
// fail with -1.
int fake_attribute(void* handle, int id, void* value) {
    auto* f = static_cast<FakeInput*>(handle);
    if (id == 16 && f->engine) {
        std::memcpy(value, f->engine, 8);
        return 0;
    }
    if (id == 136) {
        std::memcpy(value, &f->sqlgeneration, 4);
        return 0;
    }
    return -1;
}

struct Value {
    ZSQLOPTVALUE record{};
    std::string text;
};

// Stores the pointers to the aliases and the value without copying them, so both must outlive the
// item.
void fill(ZSQLOPTITEM& item, const char* const* aliases, int16_t count, int32_t type, bool by_user,
          const ZSQLOPTVALUE* value, int32_t category = ZSQLOPT_SINGLE_VALUED) {
    item.alias_count = count;
    item.aliases = aliases;
    item.category = category;
    item.type = type;
    // Set in both cases: with by_user false the item counts as set by default. A test that needs
    // an unset item has to clear this field afterwards.
    item.set = 1;
    item.set_by_user = by_user ? 1 : 0;
    item.value = value;
}

class FakeOptions : public ::testing::Test {
protected:
    // One hook serves every FakeInput, also those the tests make locally, because it finds its
    // data through the handle it is given.
    void SetUp() override { QM_HOST_SET(th.host().table(), host_ds_attribute, &fake_attribute); }
    vmtest::TestHost th;
    FakeInput in;
};

TEST_F(FakeOptions, MissingRecordsAndEnginesAreInternalErrors) {
    const char* const user_alias[] = {"USER"};
    ZSQLOPTVALUE user_value{2, 0, "me"};
    fill(in.lib_engine[0], user_alias, 1, ZSQLOPT_TYPE_TEXT, true, &user_value);
    const ZSQLOPTITEM* item = nullptr;
    // A complete record is served first, which shows that the request reaches lib_engine[0] before
    // the cases below take the records apart one at a time.
    ASSERT_EQ(zsqloption(&in.handle, ZSQLOPT_ENGINE | ZSQLOPT_LIB | ZSQLOPT_TEXT | ZSQLOPT_USER, &item), 2);
    EXPECT_EQ(item, &in.lib_engine[0]);

    struct Case {
        const char* what;
        // Removes or changes one thing in a fresh FakeInput, so a case cannot be affected by the
        // one before it.
        void (*spoil)(FakeInput&);
        // A request without a ZSQLOPT_ENGINE option is a plain index into the portable array. The
        // last row asks for 40 where dso_portable has 32 elements.
        uint32_t request;
        const char* error;  // null: state 0 without an error
    } cases[] = {
        {"no engine name", [](FakeInput& f) { f.engine = nullptr; }, ZSQLOPT_LIB | ZSQLOPT_USER,
         "zsqlopt - engine not setup for LIBNAME  option 1001"},
        {"engine not listed", [](FakeInput& f) { f.set_engine("SQLITE  "); }, ZSQLOPT_LIB | ZSQLOPT_USER,
         "zsqlopt - option 1001 not supported for SQLITE"},
        {"MODE of another engine", [](FakeInput& f) { f.set_engine("ORACLE  "); }, ZSQLOPT_LIB | ZSQLOPT_MODE, nullptr},
        {"no engine record", [](FakeInput& f) { f.handle.engine = nullptr; }, ZSQLOPT_DSO | ZSQLOPT_USER,
         "zsqlopt - DBIXOE pointer is NULL for Data Set  option 1001"},
        {"no pool", [](FakeInput& f) { f.dbixoe.pool_id = nullptr; }, ZSQLOPT_LIB | ZSQLOPT_USER,
         "zsqlopt - pool_id is NULL for LIBNAME  option 1001"},
        {"no library record", [](FakeInput& f) { f.handle.library = nullptr; }, ZSQLOPT_LIB | ZSQLOPT_USER,
         "zsqlopt - LIBSTR pointer is NULL for LIBNAME  option 1001"},
        {"no LIBNAME options", [](FakeInput& f) { f.libstr.options = nullptr; }, ZSQLOPT_LIB | ZSQLOPT_USER,
         "zsqlopt - LIBNAME options pointer is NULL for LIBNAME  option 1001"},
        {"no open record", [](FakeInput& f) { f.handle.open = nullptr; }, ZSQLOPT_DSO | 9,
         "zsqlopt - OPENSTR pointer is NULL for Data Set  option 9"},
        {"no data set options", [](FakeInput& f) { f.openstr.options = nullptr; }, ZSQLOPT_DSO | 9,
         "zsqlopt - data set options pointer is NULL for Data Set  option 9"},
        {"neither kind", [](FakeInput&) {}, 9,
         "zsqlopt - neither ZSQLOPT_DSO nor ZSQLOPT_LIB was specified for Homeless  option 9"},
        {"no array", [](FakeInput& f) { f.dso.portable = nullptr; }, ZSQLOPT_DSO | 9,
         "zsqlopt - option array pointer is NULL for Data Set  option 9"},
        {"index past the array", [](FakeInput&) {}, ZSQLOPT_DSO | 40,
         "zsqlopt - option 40 is beyond the option array for Data Set  option 40"},
    };
    for (const Case& c : cases) {
        FakeInput f;
        c.spoil(f);
        // The host keeps the traces of earlier cases, so only those added after this point belong
        // to the current one.
        const size_t before = th.traces().size();
        // A pointer that is neither null nor valid: the null found after the call must have been
        // written by zsqloption.
        const ZSQLOPTITEM* got = reinterpret_cast<const ZSQLOPTITEM*>(1);
        // No item is filled in f, so state 0 alone proves little; the trace tells which check
        // stopped the request.
        EXPECT_EQ(zsqloption(&f.handle, c.request, &got), 0) << c.what;
        EXPECT_EQ(got, nullptr) << c.what;
        std::string added;
        for (size_t i = before; i < th.traces().size(); ++i) added += th.traces()[i] + "\n";
        if (c.error) {
            EXPECT_TRUE(contains(added, c.error)) << c.what << ": " << added;
        } else {
            // MODE asked of another engine is an ordinary no and leaves no trace, while USER asked
            // of an engine that is not listed is an error.
            EXPECT_EQ(added, "") << c.what;
        }
    }
    // zsqlopt keeps its default when the request cannot be served
    FakeInput f;
    f.set_engine("ORACLE  ");
    const char* text = nullptr;
    int32_t length = -1;
    // The caller's default comes back together with its own length, 4 for none, in place of the -1
    // set before the call.
    EXPECT_EQ(zsqlopt(&f.handle, ZSQLOPT_ACCOUNT, nullptr, &text, &length, "none"), 0);
    EXPECT_STREQ(text, "none");
    EXPECT_EQ(length, 4);
}

TEST_F(FakeOptions, TypeChecksAndTheItemDump) {
    const char* const count_alias[] = {"DBCOMMIT", nullptr};
    const char* const secret_alias[] = {"PASSWORD", "PWD"};
    const char* const flag_alias[] = {"DBFORCE"};
    ZSQLOPTVALUE count{1000, 0, nullptr};
    // The length is the nine characters of the text. The dump further down shows this number but
    // not the value.
    ZSQLOPTVALUE secret{9, 0, "s3cr%t;pw"};
    ZSQLOPTVALUE yes{3, 0, "YES"};
    ZSQLOPTVALUE empty{0, 0, ""};
    fill(in.dso_portable[3], count_alias, 2, ZSQLOPT_TYPE_INTEGER, true, &count);
    fill(in.lib_engine[1], secret_alias, 2, ZSQLOPT_TYPE_TEXT, true, &secret);
    fill(in.dso_portable[8], flag_alias, 1, ZSQLOPT_TYPE_YES_NO, false, &yes, ZSQLOPT_VALIDATE_VALUE);
    fill(in.dso_portable[9], flag_alias, 1, ZSQLOPT_TYPE_TEXT, true, &empty);
    // Type 7 is not one the routines know, so this item leads to their message for an unknown
    // type.
    fill(in.dso_portable[10], flag_alias, 1, 7, true, &yes);

    // a text request for an integer item: internal error, dump, state without item
    th.clear_log();
    const char* text = "keep";
    int32_t length = 4;
    // State 2 still says that the user set the item, although its type does not fit and the text
    // stays at the default. A caller therefore cannot take the state alone as proof that it got
    // the user's value.
    EXPECT_EQ(zsqlopt(&in.handle, ZSQLOPT_DSO | 3, nullptr, &text, &length, "keep"), 2);
    EXPECT_STREQ(text, "keep");
    EXPECT_TRUE(contains(traces_of(th),
                         "zsqloption - a text option was requested, but the optcode is for an integer "
                         "option with type=4 for Data Set  option 3"))
        << traces_of(th);
    EXPECT_TRUE(contains(th.log(),
                         "=============================================\nData Set Option 3\n"
                         "------ alias 1: DBCOMMIT\n------ alias 2: ???\n--- category=1\n--- type=4\n"
                         "--- set by user\n--- single valued\n--- integer value=1000\n"))
        << th.log();
    // the integer is served to an integer request
    const ZSQLOPTITEM* item = nullptr;
    EXPECT_EQ(zsqloption(&in.handle, ZSQLOPT_DSO | ZSQLOPT_INTEGER | 3, &item), 2);
    EXPECT_EQ(item, &in.dso_portable[3]);
    // an integer request for a yes/no item, and for an unknown type
    th.clear_log();
    // The state again describes the item, 1 for set by default, while the item pointer is null
    // because of the type. The message counts a yes/no item, type -1, as a text option.
    EXPECT_EQ(zsqloption(&in.handle, ZSQLOPT_DSO | ZSQLOPT_INTEGER | 8, &item), 1);
    EXPECT_EQ(item, nullptr);
    EXPECT_TRUE(contains(traces_of(th),
                         "an integer option was requested, but the optcode is for a text option with "
                         "type=-1 for Data Set  option 8"));
    EXPECT_TRUE(contains(th.log(), "--- set by default\n--- validate value\n--- yes/no length=3 value=YES\n"))
        << th.log();
    EXPECT_EQ(zsqloption(&in.handle, ZSQLOPT_DSO | ZSQLOPT_TEXT | 10, &item), 2);
    EXPECT_EQ(item, nullptr);
    EXPECT_TRUE(contains(traces_of(th), "but the optcode is for an unknown type=7 for Data Set  option 10"));
    EXPECT_TRUE(contains(th.log(), "--- unknown type=7\n")) << th.log();
    // an empty text does not count; only a user's value with the user-only flag
    EXPECT_EQ(zsqloption(&in.handle, ZSQLOPT_DSO | ZSQLOPT_TEXT | 9, &item), 0);
    // Item 8 holds YES by default only, so the user-only flag turns its state 1 into 0.
    EXPECT_EQ(zsqloption(&in.handle, ZSQLOPT_DSO | ZSQLOPT_USER_ONLY | 8, &item), 0);
    // The request names no type, so the yes/no item is handed out without a type check.
    EXPECT_EQ(zsqloption(&in.handle, ZSQLOPT_DSO | 8, &item), 1);
    EXPECT_EQ(item, &in.dso_portable[8]);

    // a credential is dumped masked
    th.clear_log();
    zsqlopt_dump_item("LIBNAME ", 1006, &in.lib_engine[1]);
    // The mask is eight stars for a value of nine characters, so it does not follow the length
    // printed beside it.
    EXPECT_TRUE(contains(th.log(), "--- text length=9 value=********")) << th.log();
    // Searches for the first four characters only, so that a partly printed password is found too.
    EXPECT_FALSE(contains(th.log(), "s3cr")) << th.log();
    // items that end the dump early
    ZSQLOPTITEM bare{};
    th.clear_log();
    zsqlopt_dump_item("", 5, &bare);
    EXPECT_TRUE(contains(th.log(), "Option 5\n------ no aliases\n")) << th.log();
    ZSQLOPTITEM other{};
    fill(other, flag_alias, 1, ZSQLOPT_TYPE_TEXT, false, nullptr, 0);
    // Undoes what fill has set. With category 0 as well, the dump has to stop at not applicable,
    // before it comes to the null value.
    other.set = 0;
    th.clear_log();
    zsqlopt_dump_item("", 6, &other);
    EXPECT_TRUE(contains(th.log(), "--- not set by user or by default\n--- not applicable\n")) << th.log();
    // Filled again, now as a set item of the normal category, so that the dump gets as far as the
    // null value pointer.
    fill(other, flag_alias, 1, ZSQLOPT_TYPE_TEXT, false, nullptr);
    th.clear_log();
    zsqlopt_dump_item("", 6, &other);
    EXPECT_TRUE(contains(th.log(), "--- single valued\n--- option value pointer is NULL\n")) << th.log();
}

TEST_F(FakeOptions, SqlgenerationFromTheAttributeOrTheSystemOption) {
    struct Case {
        // A known attribute value goes before the system option: 0x8000 gives NONE although the
        // option says DBMS, and 0x4000 gives ALL although it says NONE. With 0 the option decides.
        int32_t attribute;
        // Not compared as a whole word: xxxS is answered with DBMS, dbmust in small letters with
        // DBMUST, and Z with NONE.
        const char* option;  // null: not set
        const char* word;
    } cases[] = {
        {0x8000, "DBMS", "NONE"}, {0x1000, nullptr, "DBMS"}, {0x2000, nullptr, "DBMUST"},
        {1, nullptr, "DBMUST"},   {0x4000, "NONE", "ALL"},   {0, "DBMUST", "DBMUST"},
        {0, "DBMS", "DBMS"},      {0, "xxxS", "DBMS"},       {0, "dbmust", "DBMUST"},
        {0, "ALL", "ALL"},        {0, "", "NONE"},           {0, nullptr, "NONE"},
        {0, "Z", "NONE"},         {77, "ALL", "ALL"},
    };
    for (const Case& c : cases) {
        in.sqlgeneration = c.attribute;
        // All cases share one host, so without this the DBMS of the first row would still be set
        // for the second, which wants the option unset.
        th.host().options().clear(host::SystemOption::SQLGENERATION);
        if (c.option) th.host().options().set(host::SystemOption::SQLGENERATION, c.option);
        const char* text = nullptr;
        int32_t length = 0;
        // State 3 is expected in each row, whether the attribute or the system option decided, and
        // also where the word is NONE.
        EXPECT_EQ(zsqlopt(&in.handle, ZSQLOPT_SQLGENERATION, nullptr, &text, &length, nullptr), 3);
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.word)
            << c.attribute << " " << (c.option ? c.option : "<unset>");
    }
}

TEST_F(FakeOptions, ListingOfMissingRecords) {
    struct Case {
        void (*spoil)(FakeInput&);
        const char* line;
        // Without the engine record, the pool or the open record the listing stops after the
        // message. Where only one set of options is missing, the other sections still follow, and
        // with them the closing line.
        bool goes_on;
    } cases[] = {
        {[](FakeInput& f) { f.handle.engine = nullptr; }, "--- DBIXOE pointer is NULL", false},
        {[](FakeInput& f) { f.dbixoe.pool_id = nullptr; }, "--- pool_id is NULL", false},
        {[](FakeInput& f) { f.handle.open = nullptr; }, "--- OPENSTR pointer is NULL", false},
        {[](FakeInput& f) { f.openstr.options = nullptr; }, "--- data set options pointer is NULL", true},
        {[](FakeInput& f) { f.handle.library = nullptr; }, "--- LIBSTR pointer is NULL", true},
        {[](FakeInput& f) { f.libstr.options = nullptr; }, "--- LIBNAME options pointer is NULL", true},
        {[](FakeInput& f) { f.lib.engine = nullptr; },
         "*** Access engine specific LIBNAME options ***\n--- option array pointer is NULL", true},
    };
    for (const Case& c : cases) {
        FakeInput f;
        c.spoil(f);
        th.clear_log();
        zsqlopt_all(&f.handle);
        const std::string heading = "******  LIBNAME and data set options ******\n";
        // A message that starts with --- has to come directly after the main heading. The last row
        // brings the heading of its own section, recognised by the leading ***, and is searched
        // for as it stands.
        EXPECT_TRUE(contains(th.log(), std::string(c.line).rfind("***", 0) == 0 ? c.line : heading + c.line))
            << th.log();
        EXPECT_EQ(contains(th.log(), "****** End of LIBNAME and data set options ******"), c.goes_on) << c.line;
    }
    th.clear_log();
    zsqlopt_all(nullptr);
    EXPECT_TRUE(contains(th.log(), "--- fileid is NULL")) << th.log();
}

// ---- options on a real TERADATA library --------------------------------------------

class LibraryOptions : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vmoptions");
        vmtest::fs::create_directories(dir_ / "work");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
        // Creates the member t in the schema of this test, which is why the tests have to name
        // that schema in some option before they can open t.
        vmdb::Session s(vmdb::connection_string("vmdb", false, schema_.name()));
        ASSERT_EQ(s.exec("create table t (x integer)"), 0u);
        pool_ = host_pool_create(0, 1024, 0);
    }
    void TearDown() override {
        host_pool_destroy(pool_);
        // The data sets are closed before the libraries they were opened through are released, and
        // the folder goes last because the work library was set up in it.
        host::close_all_data_sets(false);
        host::db::release_database_libraries();
        vmtest::remove_folder(dir_);
    }
    // A library with USER=, PASSWORD=, SERVER= and the given options; the member t.
    ZTSDSHANDLE* open(const host::db::OptionList& lib_options, const host::DataSetOptions& o = {}) {
        // Lets a test open the library several times with different options. Data sets still open
        // from an earlier call must be closed first, and their handles are not to be used
        // afterwards.
        host::db::release_database_libraries();
        host::db::OptionList all = {
            {"SERVER", "vmdb"}, {"USER", vmdb::read_state("owner.user")}, {"PASSWORD", vmdb::owner_password()}};
        all.insert(all.end(), lib_options.begin(), lib_options.end());
        std::string err, note;
        EXPECT_TRUE(host::db::assign_database_library("td", "teradata", all, err, note)) << err;
        ZTSDSHANDLE* h = host::open_input("td", "t", o, err);
        // This check does not end the test, so the callers assert on the returned handle
        // themselves.
        EXPECT_NE(h, nullptr) << err;
        return h;
    }
    struct Answer {
        int state;
        std::string text;
    };
    // Copies the answer into a string, so that it can still be compared after the data set is
    // closed.
    Answer ask(ZTSDSHANDLE* h, uint32_t request, bool with_pool = true) {
        const char* text = nullptr;
        int32_t length = 0;
        const int state = zsqlopt(h, request, with_pool ? pool_ : nullptr, &text, &length, "");
        if (with_pool && length > 0) {
            EXPECT_EQ(text[length], '\0') << "a terminated copy";
        }
        return {state, text ? std::string(text, static_cast<size_t>(length)) : "<null>"};
    }

    vmtest::TestHost th;
    vmdb::Schema schema_;
    vmtest::fs::path dir_;
    ZTSPOOL* pool_ = nullptr;
};

TEST_F(LibraryOptions, UserDatabaseSchemaChains) {
    const std::string user = vmdb::read_state("owner.user");
    const std::string schema = schema_.name();
    struct Case {
        const char* what;
        host::db::OptionList lib;
        bool schema_as_data_set_option;
        // State 2 marks a value from the option itself, 1 one borrowed along the chain. With USER=
        // and SCHEMA= alone, DATABASE answers with the user and state 1; with DATABASE= naming the
        // schema and no SCHEMA=, the schema is that name with state 1.
        Answer user, database, schema;
    } cases[] = {
        {"USER= only", {{"SCHEMA", schema}}, false, {2, user}, {1, user}, {2, schema}},
        {"DATABASE=", {{"DATABASE", "db1"}, {"SCHEMA", schema}}, false, {2, user}, {2, "db1"}, {2, schema}},
        {"SCHEMA= as data set option", {{"DATABASE", "db1"}}, true, {2, user}, {2, "db1"}, {2, schema}},
        {"DATABASE= names the schema", {{"DATABASE", schema}}, false, {2, user}, {2, schema}, {1, schema}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::DataSetOptions o;
        // Given here, SCHEMA= reaches the open call and not the library; the expected state is 2
        // either way.
        if (c.schema_as_data_set_option) o.engine_options = {{"SCHEMA", schema}};
        ZTSDSHANDLE* h = open(c.lib, o);
        ASSERT_NE(h, nullptr);
        Answer u = ask(h, ZSQLOPT_USER), d = ask(h, ZSQLOPT_DATABASE), s = ask(h, ZSQLOPT_SCHEMA);
        EXPECT_EQ(u.state, c.user.state);
        EXPECT_EQ(u.text, c.user.text);
        EXPECT_EQ(d.state, c.database.state);
        EXPECT_EQ(d.text, c.database.text);
        EXPECT_EQ(s.state, c.schema.state);
        EXPECT_EQ(s.text, c.schema.text);
        host::close_all_data_sets(false);
    }
    // The internal errors of the request routines start with this text, so all the chains must
    // have been walked without one.
    EXPECT_EQ(traces_of(th).find("zsqlopt -"), std::string::npos) << traces_of(th);
}

TEST_F(LibraryOptions, SchemaFallsBackOnDatabaseThenUser) {
    // without SCHEMA= the member is read from the user's own schema; the chain is
    // what matters here, so the table need not be found through it
    const std::string user = vmdb::read_state("owner.user");
    host::DataSetOptions o;
    o.engine_options = {{"SCHEMA", schema_.name()}};
    // The table is in the schema of this test and not in db1, so it is found through the data set
    // option although DATABASE= says otherwise.
    ZTSDSHANDLE* h = open({{"DATABASE", "db1"}, {"MODE", "ANSI"}, {"ACCOUNT", "acct"}}, o);
    ASSERT_NE(h, nullptr);
    // the data set option wins; the engine-specific LIBNAME request alone finds none
    EXPECT_EQ(ask(h, ZSQLOPT_ENGINE | ZSQLOPT_LIB | ZSQLOPT_SCHEMA).state, 0);
    EXPECT_EQ(ask(h, ZSQLOPT_ENGINE | ZSQLOPT_DSO | ZSQLOPT_SCHEMA).text, schema_.name());
    EXPECT_EQ(ask(h, ZSQLOPT_ENGINE | ZSQLOPT_LIB | ZSQLOPT_MODE).text, "ANSI");
    EXPECT_EQ(ask(h, ZSQLOPT_ENGINE | ZSQLOPT_LIB | ZSQLOPT_ACCOUNT).text, "acct");
    EXPECT_EQ(ask(h, ZSQLOPT_ENGINE | ZSQLOPT_LIB | ZSQLOPT_SERVER).text, "vmdb");
    // without a pool the text is the host's own
    const char* text = nullptr;
    int32_t length = 0;
    EXPECT_EQ(zsqlopt(h, ZSQLOPT_DATABASE, nullptr, &text, &length, nullptr), 2);
    // Compares the two addresses, not the characters: without a pool no copy is made, so the text
    // lasts no longer than the library's options.
    EXPECT_EQ(h->library->options->engine[ZSQL_TD_LIB_DATABASE].value->text, text);
    EXPECT_EQ(length, 3);
    // portable options: set by default, set by the user, and the user-only flag
    EXPECT_EQ(ask(h, ZSQLOPT_LIB | ZSQL_LIB_PRESERVE_COL_NAMES).state, 1);
    EXPECT_EQ(ask(h, ZSQLOPT_LIB | ZSQL_LIB_PRESERVE_COL_NAMES).text, "YES");
    // YES is there by default only, so the user-only flag makes the option count as not given.
    EXPECT_EQ(ask(h, ZSQLOPT_LIB | ZSQLOPT_USER_ONLY | ZSQL_LIB_PRESERVE_COL_NAMES).state, 0);
    EXPECT_EQ(ask(h, ZSQLOPT_DSO | ZSQL_DSO_DBCONDITION).state, 0);
    host::close_all_data_sets(false);

    host::DataSetOptions cond;
    cond.engine_options = {{"DBCONDITION", "x > 0"}, {"SQLGENERATION", "DBMUST"}};
    h = open({{"SCHEMA", schema_.name()}}, cond);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ask(h, ZSQLOPT_DSO | ZSQL_DSO_DBCONDITION).state, 2);
    EXPECT_EQ(ask(h, ZSQLOPT_DSO | ZSQL_DSO_DBCONDITION).text, "x > 0");
    EXPECT_EQ(ask(h, ZSQLOPT_SQLGENERATION).text, "DBMUST") << "the data set option";
    EXPECT_EQ(ask(h, ZSQLOPT_DATABASE).text, user) << "DATABASE= not given: the USER= value";
    EXPECT_EQ(ask(h, ZSQLOPT_DATABASE).state, 1);
    host::close_all_data_sets(false);

    h = open({{"SCHEMA", schema_.name()}, {"SQLGENERATION", "DBMS"}});
    ASSERT_NE(h, nullptr);
    // Set to another word than the LIBNAME option, so that the answer shows which of the two was
    // used.
    th.host().options().set(host::SystemOption::SQLGENERATION, "NONE");
    EXPECT_EQ(ask(h, ZSQLOPT_SQLGENERATION).text, "DBMS") << "the LIBNAME option before the system option";
}

TEST_F(LibraryOptions, ListingOfEveryOptionMasksThePassword) {
    ZTSDSHANDLE* h = open({{"SCHEMA", schema_.name()}, {"DBCONINIT", "select 1"}});
    ASSERT_NE(h, nullptr);
    th.clear_log();
    zsqlopt_all(h);
    const std::string log = th.log();
    for (const char* heading :
         {"******  LIBNAME and data set options ******", "*** Portable LIBNAME options ***",
          "*** Access engine specific LIBNAME options ***", "*** Portable data set options ***",
          "*** Access engine specific data set options ***", "****** End of LIBNAME and data set options ******"})
        EXPECT_TRUE(contains(log, heading)) << heading;
    EXPECT_TRUE(contains(log,
                         "\nOption 8\n------ alias 1: DBCONINIT\n--- category=1\n--- type=2\n--- set by user\n"
                         "--- single valued\n--- text length=8 value=select 1\n"))
        << log;
    EXPECT_TRUE(contains(log, "------ alias 1: PASSWORD\n------ alias 2: PWD\n")) << log;
    EXPECT_TRUE(contains(log, "value=********")) << log;
    EXPECT_FALSE(contains(log, vmdb::owner_password())) << "no password in the listing";
    // every item of the four sections: 34 + 39 + 32 + 55
    size_t items = 0;
    // The line break before the word and the capital letter keep the section headings out of the
    // count, since those speak of options inside a line.
    for (size_t at = log.find("\nOption "); at != std::string::npos; at = log.find("\nOption ", at + 1)) ++items;
    // 160 items in all, set or not, so an option without a value has to be listed as well.
    EXPECT_EQ(items, 34u + 39u + 32u + 55u);
}

}  // namespace
