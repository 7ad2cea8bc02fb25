// Texts of generated code: the growable buffer, the piece list with its trimming,
// quoting, joining and listing, the qualified name of the input table, the copy of a
// macro variable and the check of option texts put into generated code.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/options.h"
#include "indb/code_text.h"
#include "indb/setup_record.h"
#include "support/test_host.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds the string from the stored length, not from a terminator, and gives an empty string for a
// buffer that has no block yet.
std::string text_of(const ZSQLBUF& b) { return b.text ? std::string(b.text, b.length) : std::string(); }

// A pool that has no memory to give.
void* no_alloc(ZTSPOOL*, int64_t, int) { return nullptr; }
// Has nothing to do, since no_alloc never hands out a block.
void no_free(ZTSPOOL*, void*, int64_t, int) {}
const ZTSPOOLFNS kEmptyFns{&no_alloc, &no_free};
// Put in place of a host pool, or passed to zcatp as the allocator, to make the next request for
// memory fail.
ZTSPOOL empty_pool{&kEmptyFns};

// Joins a list (destroying it) and gives the text.
std::string join(ZSQLLIST*& list) {
    char* text = nullptr;
    // Preset to -1, so that the call has to write the length.
    int32_t length = -1;
    // The list goes in by address because zcatp sets the caller's pointer to null when it destroys
    // the list.
    EXPECT_EQ(zcatp(&list, nullptr, &text, &length, 0), 0);
    EXPECT_EQ(list, nullptr) << "the list is destroyed without keep or reuse";
    // The marker keeps a null text apart from an empty one, which tests of empty lists depend on.
    std::string out = text ? std::string(text, static_cast<size_t>(length)) : "<null>";
    if (text) {
        // The text carries a terminator that the length does not count.
        EXPECT_EQ(text[length], '\0');
        // With no allocator given, the joined text comes from second_pool and has to go back
        // there.
        pool_free(qm::host_record()->second_pool, text);
    }
    return out;
}

TEST(CodeText, DecimalTextOfIntegers) {
    struct Case {
        int32_t value;
        const char* text;
    } cases[] = {
        {0, "0"}, {7, "7"}, {-40, "-40"}, {1234567, "1234567"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        // Eleven bytes are just enough for "-2147483648", the longest result, with no room for a
        // terminator.
        char out[11];
        std::memset(out, '#', sizeof out);
        const int n = zsql_format_int(c.value, out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.text);
        // For the smallest integer n is 11 and out[n] would lie past the array, so the check is
        // left out there.
        if (n < 11) {
            EXPECT_EQ(out[n], '#') << "no terminator is written";
        }
    }
}

TEST(CodeText, BufferAppendsBytesAndTexts) {
    vmtest::TestHost th;
    ZSQLBUF b{};
    zsql_buf_append(&b, "abc", 3);
    // Null or empty input adds nothing and does not count as a failure, as the text and the failed
    // flag show further down.
    zsql_buf_append(&b, nullptr, 5);
    zsql_buf_append(&b, "zzz", 0);
    zsql_buf_append_str(&b, nullptr);
    zsql_buf_append_str(&b, "");
    EXPECT_EQ(text_of(b), "abc");
    EXPECT_EQ(b.capacity, 3u) << "a block of exactly the length needed";
    zsql_buf_append_str(&b, " def");
    // The star gives the number of bytes to take, not a minimum width as in printf: 2 with "xyz"
    // yields "xy".
    zsql_buf_printf(&b, " %*s=%i;", 2, "xyz", -5);
    EXPECT_EQ(text_of(b), "abc def xy=-5;");
    EXPECT_EQ(b.failed, 0);
}

TEST(CodeText, FormattedAppendGrowsInDoublingPasses) {
    vmtest::TestHost th;
    const std::string long_text(600, 'q');
    ZSQLBUF b{};
    // 600 characters fit neither 256 nor 512 bytes, so the third pass with 1024 is the one that
    // succeeds.
    zsql_buf_printf(&b, "%*s", static_cast<int>(long_text.size()), long_text.c_str());
    EXPECT_EQ(text_of(b), long_text);
    // room of 256, then 512, then 1024 bytes: the block is the text's length + 1024 + 2
    EXPECT_EQ(b.capacity, 1026u);
    // with room enough the text goes in place
    zsql_buf_printf(&b, "<%s>", "end");
    // The text is now 605 bytes long and the block has 1026, so the capacity must stay the same.
    EXPECT_EQ(text_of(b), long_text + "<end>");
    EXPECT_EQ(b.capacity, 1026u);
    // a template longer than 256 bytes sets the size of a pass
    const std::string tmpl(300, 't');
    ZSQLBUF c{};
    // The first pass has room for 300 bytes, the template's own length, which is just too little.
    // Doubling gives 600, and with 2 more the block is 602.
    zsql_buf_printf(&c, tmpl.c_str());
    EXPECT_EQ(text_of(c), tmpl);
    // a text as long as the room does not fit beside the formatter's control byte
    EXPECT_EQ(c.capacity, 602u);
    // a percent sign in an argument is data
    ZSQLBUF d{};
    // The argument has its own percent sequences. They must come out as they went in, because only
    // the template is read for formats.
    zsql_buf_printf(&d, "%*s", 5, "a%s%n");
    EXPECT_EQ(text_of(d), "a%s%n");
}

TEST(CodeText, BufferThatCannotGrowFailsAndTakesNothingMore) {
    vmtest::TestHost th;
    {
        ZSQLBUF b{};
        zsql_buf_append_str(&b, "select");
        // more than 2^31 - 1 bytes in all: refused before anything is read
        zsql_buf_append(&b, "x", INT64_C(0x80000000));
        // A refused append marks the buffer as failed but leaves its text. Later appends are
        // ignored, so a caller can append many times and look at the flag once at the end.
        EXPECT_EQ(b.failed, 1);
        zsql_buf_append_str(&b, " more");
        zsql_buf_printf(&b, "%s", " and more");
        EXPECT_EQ(text_of(b), "select");
    }
    {
        ZTSHOST* h = th.record();
        ZTSPOOL* saved = h->default_pool;
        // Growth takes its memory from default_pool, so swapping the pool makes both kinds of
        // append fail. The real pool goes back before the checks, so nothing else runs without
        // memory.
        h->default_pool = &empty_pool;
        ZSQLBUF b{};
        zsql_buf_append_str(&b, "select");
        ZSQLBUF c{};
        zsql_buf_printf(&c, "%s", "select");
        h->default_pool = saved;
        EXPECT_EQ(b.failed, 1);
        EXPECT_EQ(b.length, 0u);
        EXPECT_EQ(c.failed, 1);
        EXPECT_EQ(c.length, 0u);
    }
}

TEST(CodeText, PiecesAreTrimmedAndQuoted) {
    vmtest::TestHost th;
    // Trimming comes before quoting: "  x'y  " is cut to x'y and then becomes 'x''y'. With both
    // quoting flags set, the literal form wins. A length of -1 means up to the terminator. Text
    // that is empty, or empty after trimming, gives no piece at all rather than a pair of quotes.
    struct Case {
        const char* text;
        int32_t length;
        int32_t flags;
        const char* piece;  // null: no piece
    } cases[] = {
        {"it's", -1, ZSQLP_LITERAL, "'it''s'"},
        {"it's", -1, ZSQLP_IDENTIFIER, "\"it's\""},
        {"a\"b\"", -1, ZSQLP_IDENTIFIER, "\"a\"\"b\"\"\""},
        {"a\"b'", -1, ZSQLP_LITERAL | ZSQLP_IDENTIFIER, "'a\"b'''"},
        {"''", -1, ZSQLP_LITERAL, "''''''"},
        {"  ab c  ", -1, ZSQLP_TRIM, "ab c"},
        {"  ab c  ", -1, ZSQLP_TRIM_TRAILING, "  ab c"},
        {"  x'y  ", -1, ZSQLP_TRIM | ZSQLP_LITERAL, "'x''y'"},
        {"abcdef", 3, 0, "abc"},
        {"select ", -1, ZSQLP_BREAK_AFTER, "select "},
        {"", -1, ZSQLP_LITERAL, nullptr},
        {"   ", -1, ZSQLP_TRIM | ZSQLP_IDENTIFIER, nullptr},
        {"abc", 0, 0, nullptr},
        {nullptr, 3, 0, nullptr},
    };
    for (const Case& c : cases) {
        ZSQLLIST* list = zsql_list_new("case", -1);
        ASSERT_NE(list, nullptr);
        zsql_list_add(list, c.text, c.length, c.flags);
        SCOPED_TRACE(c.text ? c.text : "<null>");
        if (c.piece) {
            ASSERT_NE(list->head, nullptr);
            // Head and tail are the same piece, so one call adds exactly one.
            EXPECT_EQ(list->head, list->tail);
            EXPECT_EQ(list->head->flags, c.flags) << "the flags are kept as given";
            EXPECT_EQ(std::string(list->head->text(), static_cast<size_t>(list->head->length)), c.piece);
            EXPECT_EQ(join(list), c.piece);
        } else {
            EXPECT_EQ(list->head, nullptr) << "no piece without text";
            EXPECT_EQ(join(list), "<null>") << "an empty list joins to a null text";
        }
    }
    zsql_list_add(nullptr, "x", 1, 0);  // a null list takes nothing
}

// In a multi-byte encoding only quote bytes that start a character are doubled.
int g_not_start = -1;
// Stands in for the host routine and reports one chosen position as not starting a character.
// Positions start at 0, so the initial -1 marks none.
int start_unless_marked(void*, int position) { return position == g_not_start ? 0 : 1; }

TEST(CodeText, QuotingInAMultiByteEncodingDoublesOnlyCharacterStarts) {
    vmtest::TestHost th;
    QM_HOST_SET(th.host().table(), host_mb_is_char_start, &start_unless_marked);
    ZTSENCODING* encoding = th.record()->nls->encoding;
    // The encoding record belongs to the host, so its flag is saved here and put back once the
    // multi-byte part is done.
    const uint8_t saved = encoding->multibyte;
    encoding->multibyte = 1;
    // In a'''b the quotes are at positions 1, 2 and 3. With 2 marked, two of them are doubled and
    // one is copied, which makes 5 quotes between a and b.
    g_not_start = 2;  // the second quote is the trailing byte of a character
    ZSQLLIST* list = zsql_list_new("mb", -1);
    zsql_list_add(list, "a'''b", -1, ZSQLP_LITERAL);
    EXPECT_EQ(join(list), "'a'''''b'");
    encoding->multibyte = saved;
    list = zsql_list_new("sb", -1);
    zsql_list_add(list, "a'''b", -1, ZSQLP_LITERAL);
    EXPECT_EQ(join(list), "'a''''''b'") << "single-byte: every quote byte is doubled";
}

TEST(CodeText, JoiningKeepsReusesOrDestroysTheList) {
    vmtest::TestHost th;
    ZSQLLIST* list = zsql_list_new("Check DBMS types", -1);
    ASSERT_NE(list, nullptr);
    zsql_list_add(list, " select ", -1, 0);
    zsql_list_add(list, "ColumnType", -1, ZSQLP_TRIM | ZSQLP_IDENTIFIER);
    zsql_list_add(list, " from DBC.Columns where TableName=", -1, 0);
    zsql_list_add(list, "T'1", -1, ZSQLP_LITERAL);
    // Integers are added as decimal text without a blank, so -12 directly follows the closing
    // quote in the wanted text.
    zsql_list_add_int(list, -12);
    const std::string want = " select \"ColumnType\" from DBC.Columns where TableName='T''1'-12";

    char* text = nullptr;
    int32_t length = 0;
    // KEEP leaves the list and its pieces as they were, which the second join relies on to give
    // the same text.
    ASSERT_EQ(zcatp(&list, nullptr, &text, &length, ZCATP_KEEP), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), want);
    ASSERT_NE(list, nullptr);
    pool_free(th.record()->second_pool, text);
    // kept: the same pieces join again, into the caller's allocator
    ASSERT_EQ(zcatp(&list, th.record()->default_pool, &text, &length, ZCATP_REUSE), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), want);
    // This text came from the allocator passed to the join, so it is freed there and not in
    // second_pool.
    pool_free(th.record()->default_pool, text);
    // reused: empty, and takes new pieces
    ASSERT_NE(list, nullptr);
    // REUSE drops the pieces but keeps the list itself, ready for new ones.
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    zsql_list_add(list, "help table ", -1, 0);
    zsql_list_add(list, "t", -1, ZSQLP_IDENTIFIER);
    EXPECT_EQ(join(list), "help table \"t\"");
}

TEST(CodeText, JoinFailuresReportBySizeAndName) {
    vmtest::TestHost th;
    // a null list: out of memory for 0 bytes, and no list
    {
        ZSQLLIST* none = nullptr;
        // Starts with a pointer that is not null and a length of 5, so the checks show that a
        // failed join clears both outputs.
        char* text = reinterpret_cast<char*>(1);
        int32_t length = 5;
        th.clear_log();
        EXPECT_EQ(zcatp(&none, nullptr, &text, &length, 0), 1016);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(contains(th.log(), "ERROR: Out of memory: 0 bytes could not be allocated.")) << th.log();
        EXPECT_TRUE(contains(th.log(), "ERROR: There is no list to join.")) << th.log();
        // Outputs and list may be null, and the result is the same error code.
        EXPECT_EQ(zcatp(nullptr, nullptr, nullptr, nullptr, 0), 1016);
    }
    // an allocator without memory: the size class of the request, then the list's name
    struct Case {
        // The request has one byte more than the pieces, for the terminator: 10 gives 11 bytes,
        // and 2047 gives 2048, which is shown as 2.00 KB. In the megabyte case the extra byte
        // disappears in the rounding.
        size_t bytes;
        const char* size_text;
    } cases[] = {
        {10, "11 bytes could not be allocated."},
        {2047, "2.00 KB could not be allocated."},
        {3 * 1024 * 1024, "3.00 MB could not be allocated."},
    };
    for (const Case& c : cases) {
        // The list and its piece come from the normal pool, so the failure is limited to the
        // memory for the joined text.
        ZSQLLIST* list = zsql_list_new("HELP TABLE using PROC SQL", -1);
        const std::string piece(c.bytes, 'x');
        zsql_list_add(list, piece.c_str(), static_cast<int32_t>(piece.size()), 0);
        th.clear_log();
        char* text = nullptr;
        int32_t length = 0;
        EXPECT_EQ(zcatp(&list, &empty_pool, &text, &length, 0), 1016);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(list, nullptr) << "the list is disposed of after a failure too";
        EXPECT_TRUE(contains(th.log(), std::string("ERROR: Out of memory: ") + c.size_text)) << th.log();
        EXPECT_TRUE(contains(th.log(), "ERROR: The pieces of HELP TABLE using PROC SQL could not be joined."))
            << th.log();
    }
    // more than a gigabyte asked of an allocator without memory (a piece of the test's own)
    {
        ZSQLLIST* list = zsql_list_new("big", -1);
        // The piece claims more than 2^30 bytes but has no text behind it. That works because the
        // allocation fails before anything is copied.
        ZSQLPIECE piece{list, nullptr, 0, (1 << 30) + 5};
        list->head = list->tail = &piece;
        th.clear_log();
        char* text = nullptr;
        int32_t length = 0;
        // KEEP matters here: without it the join would dispose of a piece that lives on the stack.
        EXPECT_EQ(zcatp(&list, &empty_pool, &text, &length, ZCATP_KEEP), 1016);
        EXPECT_TRUE(contains(th.log(), "ERROR: Out of memory: 1.00 GB could not be allocated.")) << th.log();
        EXPECT_TRUE(contains(th.log(), "ERROR: The pieces of big could not be joined.")) << th.log();
        // The piece is unlinked before the last join, which then destroys an empty list and
        // reports success.
        list->head = list->tail = nullptr;
        EXPECT_EQ(zcatp(&list, nullptr, &text, &length, 0), 0);
    }
    // a join longer than a text can be: refused before any allocation
    {
        ZSQLLIST* list = zsql_list_new("huge", -1);
        ZSQLPIECE pieces[2] = {};
        // The two lengths add up to 2^31, one more than an int32_t can hold. No allocator is
        // given, so the refusal comes from the length check and not from a lack of memory. Need
        // and limit both print as 2.000 GB because they differ by so few bytes.
        pieces[0] = {list, &pieces[1], 0, INT32_MAX};
        pieces[1] = {list, nullptr, 0, 1};
        list->head = &pieces[0];
        list->tail = &pieces[1];
        th.clear_log();
        char* text = nullptr;
        int32_t length = 0;
        // Kept for the same reason as before: the pieces are in a local array and must be unlinked
        // first.
        EXPECT_EQ(zcatp(&list, nullptr, &text, &length, ZCATP_KEEP), 1016);
        EXPECT_TRUE(contains(th.log(), "ERROR: The joined text would need 2.000 GB; a text holds at most 2.000 GB."))
            << th.log();
        EXPECT_TRUE(contains(th.log(), "ERROR: The pieces of huge could not be joined.")) << th.log();
        list->head = list->tail = nullptr;
        EXPECT_EQ(zcatp(&list, nullptr, &text, &length, 0), 0);
    }
}

TEST(CodeText, ListCreationWithoutMemoryIsReportedOnceAtTheJoin) {
    vmtest::TestHost th;
    ZTSHOST* h = th.record();
    ZTSPOOL* saved = h->second_pool;
    // A new list is allocated from second_pool. The empty pool is in place just for the creation,
    // so nothing after it lacks memory.
    h->second_pool = &empty_pool;
    th.clear_log();
    ZSQLLIST* list = zsql_list_new("Check UDFs", 10);
    h->second_pool = saved;
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(contains(th.log(), "ERROR: Out of memory while starting the list Check UDFs.")) << th.log();
    // Callers need no null check of their own: adding to a missing list does nothing, and the join
    // then returns the error.
    zsql_list_add(list, "x", 1, 0);
    EXPECT_EQ(zcatp(&list, nullptr, nullptr, nullptr, 0), 1016);
}

// The listing: indentation of three columns per level, at most ten levels; a level
// below 1 ends the line; a blank that begins a new line is dropped; pieces are data.
TEST(CodeText, ListingIndentsByLevel) {
    vmtest::TestHost th;
    ZSQLLIST* list = zsql_list_new("HELP TABLE using PROC SQL", -1);
    // The first piece is printed at level 1, three columns in. The two DEEPER_AFTER flags bring
    // the connect options to level 3, and the closing bracket goes back to 2. The final "quit;"
    // goes up two more levels to 0, so it starts in column one, and so does the piece after it.
    zsql_list_add(list, "proc sql; ", -1, ZSQLP_DEEPER_AFTER);
    zsql_list_add(list, "connect to teradata( ", -1, ZSQLP_DEEPER_AFTER);
    // The password holds a percent sign, so a listing that used the text as a format would garble
    // it. In the listing it must be masked, while the joined text has to keep it.
    zsql_list_add(list, "SERVER='vmdb' USER='me' PASSWORD='s%ecret'", -1, 0);
    zsql_list_add(list, " );", -1, ZSQLP_SHALLOWER_BEFORE);
    zsql_list_add(list, "select 100%s", -1, ZSQLP_BREAK_BEFORE);
    zsql_list_add(list, "quit;", -1, ZSQLP_SHALLOWER_BEFORE | ZSQLP_TWO_LEVELS | ZSQLP_BREAK_AFTER);
    zsql_list_add(list, "after", -1, 0);
    th.clear_log();
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(zcatp(&list, nullptr, &text, &length, ZCATP_LIST | ZCATP_KEEP), 0);
    const std::string log = th.log();
    const std::string want =
        "HELP TABLE using PROC SQL\n"
        "   proc sql; \n"
        "      connect to teradata( \n"
        "         SERVER='vmdb' USER='me' PASSWORD='********'\n"
        "      );\n"
        "      select 100%s\n"
        "quit;\n"
        "after\n";
    EXPECT_TRUE(contains(log, want)) << log;
    EXPECT_FALSE(contains(log, "s%ecret")) << "the password is masked in the listing";
    EXPECT_TRUE(contains(std::string(text, static_cast<size_t>(length)), "PASSWORD='s%ecret'"))
        << "the joined text keeps it";
    // The join that lists also returns a text, which the caller has to free like any other.
    pool_free(th.record()->second_pool, text);
    ASSERT_EQ(zcatp(&list, nullptr, &text, &length, 0), 0);
    pool_free(th.record()->second_pool, text);

    // twelve levels deep: the indentation stops at ten
    list = zsql_list_new("", 0);
    // Twelve levels would mean more than 30 columns. The listing must stop at 10 * 3 = 30, for the
    // last bracket as well as for the x.
    for (int i = 0; i < 12; ++i) zsql_list_add(list, "(", 1, ZSQLP_DEEPER_AFTER);
    zsql_list_add(list, "x", 1, 0);
    th.clear_log();
    ASSERT_EQ(zcatp(&list, nullptr, &text, &length, ZCATP_LIST), 0);
    pool_free(th.record()->second_pool, text);
    EXPECT_TRUE(contains(th.log(), "\n" + std::string(30, ' ') + "(\n" + std::string(30, ' ') + "x")) << th.log();
    EXPECT_FALSE(contains(th.log(), std::string(33, ' '))) << th.log();

    // a list printed without a list
    th.clear_log();
    ZSQLLIST* none = nullptr;
    // Asking for a listing of a null list prints a notice and still returns the code of a failed
    // join.
    EXPECT_EQ(zcatp(&none, nullptr, &text, &length, ZCATP_LIST), 1016);
    EXPECT_TRUE(contains(th.log(), "No list to print")) << th.log();
}

// Semicolons and brackets count only outside quotes, so 'a;b)c' is accepted while a bare semicolon
// is refused. A quote or bracket left open is refused, and so is a closing one that has no opening
// one before it.
TEST(CodeText, OptionTextsFitForGeneratedCode) {
    struct Case {
        const char* text;
        int safe;
    } cases[] = {
        {"", 1},
        {"SERVER='vmdb' USER='me'", 1},
        {"PASSWORD='a;b)c'", 1},
        {"PASSWORD=\"it\"\"s\"", 1},
        {"MODE=(ANSI) {fastload}", 1},
        {"a; b", 0},
        {"x) ; proc print; run; (", 0},
        {"USER='me", 0},
        {"(a", 0},
        {"a)", 0},
        {"{a", 0},
        {"a}", 0},
        {"\"a", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(zsql_option_text_is_safe(c.text, -1), c.safe) << c.text;
    // The semicolon is the third byte, outside the length of 2, so it must not be looked at.
    EXPECT_EQ(zsql_option_text_is_safe("ab;", 2), 1) << "only the given length counts";
}

// Builds the table record that sqldsopts reads. The schema is stored as a pointer, so its text
// must live as long as the record. The libref and member name are copied and have to fit their
// fields.
ZSQLUSE table_record(bool database, const char* libref, const char* schema, const char* member) {
    ZSQLUSE u{};
    u.database = database ? 1 : 0;
    const size_t libref_length = std::strlen(libref);
    // The libref field is filled with blanks and has its own length, so a short name is followed
    // by blanks and not by a terminator.
    std::memset(u.libref, ' ', sizeof u.libref);
    std::memcpy(u.libref, libref, libref_length);
    u.libref_length = static_cast<int32_t>(libref_length);
    u.schema = schema;
    u.schema_length = static_cast<int32_t>(std::strlen(schema));
    u.member_length = static_cast<int16_t>(std::strlen(member));
    std::memcpy(u.member, member, static_cast<size_t>(u.member_length));
    return u;
}

TEST(CodeText, QualifiedNameOfTheInputTable) {
    vmtest::TestHost th;
    // A database table is qualified by its schema and any other table by its libref, in which case
    // the schema is ignored. If the qualifier is empty, its dot goes too. Quotes inside either
    // part are doubled, as in "my""s".
    struct Case {
        bool database;
        const char* libref;
        const char* schema;
        const char* member;
        const char* name;
    } cases[] = {
        {true, "TD", "sales", "Orders", "\"sales\".\"Orders\""},
        {true, "TD", "my\"s", "a \"b", "\"my\"\"s\".\"a \"\"b\""},
        {true, "TD", "", "Orders", "\"Orders\""},
        {false, "WORK", "ignored", "T", "\"WORK\".\"T\""},
        {false, "", "", "T", "\"T\""},
    };
    for (const Case& c : cases) {
        ZSQLUSE u = table_record(c.database, c.libref, c.schema, c.member);
        ZSQLLIST* list = zsql_list_new("name", -1);
        sqldsopts(list, &u, 0x20000);
        EXPECT_EQ(join(list), c.name);
    }
}

TEST(CodeText, DebugWordAddsTheCheckedMacroOptions) {
    vmtest::TestHost th;
    // The option text names the routine, which makes it look for a macro variable called
    // sqldsopts_ plus the member name.
    th.host().options().set(host::SystemOption::DEBUGWORDS, "sqldsopts");
    ZSQLUSE u = table_record(true, "TD", "s", "Orders");
    // An accepted value is added after the name as {option ...}. A refused one is reported and
    // left out, and the plain table name is still produced. An empty value adds nothing, while a
    // missing variable also gives a warning.
    struct Case {
        const char* value;  // null: no macro variable
        const char* name;
        bool refused;
    } cases[] = {
        {"fastexport=yes", "\"s\".\"Orders\"{option fastexport=yes}", false},
        {"", "\"s\".\"Orders\"", false},
        {nullptr, "\"s\".\"Orders\"", false},
        {"x}; drop table t; {", "\"s\".\"Orders\"", true},
        {"a='b", "\"s\".\"Orders\"", true},
    };
    for (const Case& c : cases) {
        // Removes the value of the case before, which the case without a variable would otherwise
        // still find.
        th.host().macro_variables().erase("SQLDSOPTS_ORDERS");
        if (c.value) th.host().macro_variables()["SQLDSOPTS_ORDERS"] = c.value;
        th.clear_log();
        ZSQLLIST* list = zsql_list_new("name", -1);
        sqldsopts(list, &u, 0);
        EXPECT_EQ(join(list), c.name) << (c.value ? c.value : "<none>");
        EXPECT_EQ(contains(th.log(), "is not used"), c.refused) << th.log();
        if (!c.value) {
            EXPECT_TRUE(contains(th.log(), "WARNING: The macro variable sqldsopts_Orders cannot be read.")) << th.log();
        }
    }
    th.host().options().set(host::SystemOption::DEBUGWORDS, "");
    // The value is one that was accepted above, so its absence from the name can only be due to
    // the cleared option.
    th.host().macro_variables()["SQLDSOPTS_ORDERS"] = "fastexport=yes";
    ZSQLLIST* list = zsql_list_new("name", -1);
    sqldsopts(list, &u, 0);
    EXPECT_EQ(join(list), "\"s\".\"Orders\"") << "only with the debug word";
}

// Plays a host that has no memory for the value: the result -3 must lead to the out-of-memory code
// and message.
int no_memory_for_value(void*, const char*, int, char**, int*, int, int) { return -3; }

TEST(CodeText, MacroVariableCopies) {
    vmtest::TestHost th;
    th.host().macro_variables()["INDCONN"] = "server=vmdb user=me";
    char* copy = nullptr;
    int32_t length = 0;
    // The variable is stored under an upper-case name and asked for in lower case, so the lookup
    // does not depend on case.
    ASSERT_EQ(zsql_get_macro_var("indconn", &copy, &length), 0);
    EXPECT_EQ(length, 19);
    EXPECT_STREQ(copy, "server=vmdb user=me");
    // The copy belongs to the caller and goes back to default_pool.
    pool_free(th.record()->default_pool, copy);

    th.host().macro_variables()["EMPTY"] = "";
    ASSERT_EQ(zsql_get_macro_var("empty", &copy, &length), 0);
    EXPECT_EQ(length, 0);
    // An empty value still gives a real copy, not null, and it has to be freed as well.
    EXPECT_STREQ(copy, "");
    pool_free(th.record()->default_pool, copy);

    th.clear_log();
    // A missing variable returns 1012 with a warning and no copy, which keeps it apart from the
    // 1016 for lack of memory below.
    EXPECT_EQ(zsql_get_macro_var("nosuch", &copy, &length), 1012);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(contains(th.log(), "WARNING: The macro variable nosuch cannot be read.")) << th.log();

    // Installed last, because from here on each lookup through this host would fail.
    QM_HOST_SET(th.host().table(), host_get_session_variable, &no_memory_for_value);
    th.clear_log();
    EXPECT_EQ(zsql_get_macro_var("indconn", &copy, &length), 1016);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(contains(th.log(), "ERROR: Out of memory while copying the macro variable indconn.")) << th.log();
    EXPECT_TRUE(contains(th.log(), "of memory are available.")) << th.log();
}

}  // namespace

namespace {

// The program listing: line by line as data, the connect options masked.
TEST(CodeText, ProgramListingIsDataAndMasked) {
    vmtest::TestHost th;
    // The password contains a percent sign, a semicolon and a closing bracket. The masking has to
    // run to the closing quote, since stopping at one of them would show the rest.
    const std::string program =
        "proc sql; \n"
        "   connect to TERADATA as tera (SERVER='vmdb' USER='me' PASSWORD='p%n;)x'); \n"
        "   select \"a%sb\" from x.teraview order by \"a%sb\"; \n"
        "quit; \n";
    th.clear_log();
    zsql_log_program("DEBUG: Equivalent PROC SQL query for accumulation operation:", program.data(),
                     static_cast<int64_t>(program.size()));
    // The whole log is compared, so it was cleared just before the call. The blank at the end of
    // each program line is gone, and %s in a column name is printed as it stands.
    EXPECT_EQ(th.log(),
              "DEBUG: Equivalent PROC SQL query for accumulation operation:\n"
              "proc sql;\n"
              "   connect to TERADATA as tera (SERVER='vmdb' USER='me' PASSWORD='********');\n"
              "   select \"a%sb\" from x.teraview order by \"a%sb\";\n"
              "quit;\n");
}

}  // namespace
