// Fixed-width text routines, search, integer formatting and special missing values.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "frame/runtime.h"
#include "frame/tree.h"
#include "support/test_host.h"

namespace {

using rtest::bits;

// Tables of small inputs are run through the text and number routines and compared with exact
// results. The routines take explicit lengths, so the cases stress blanks at the end, zero and
// negative lengths, null pointers and bytes above 127. Where a routine writes into a buffer, most
// tests first fill it with '#' and then check that the byte after the expected output is
// untouched. The tests that ignore case build a TestHost first, and one of them switches its
// session to a multi-byte encoding and back.
struct CompareCase {
    const char* a;
    int64_t la;
    const char* b;
    int64_t lb;
    int64_t expected;
};

// The sign gives the order and the size is the position, counted from 1, of the first difference,
// with the shorter text taken as padded with blanks. "AB" against "ABC" compares a blank with C at
// position 3, hence -3. A byte below blank reverses this, so the longer text can sort first.
TEST(ComparePadded, Table) {
    const CompareCase cases[] = {
        {"AB", 2, "AB  ", 4, 0},
        {"AB", 2, "ABC", 3, -3},
        {"ABC", 3, "AB", 2, 3},
        {"AB", 2, "A", 1, 2},
        {"ABD", 3, "ABC", 3, 3},
        {"ABC", 3, "ABD", 3, -3},
        {"AB\x01", 3, "AB", 2, -3},  // a longer, byte below blank: a sorts first
        {"AB", 2, "AB\x01", 3, 3},   // b longer, byte below blank: a sorts last
        {"AB  ", 4, "AB", 2, 0},
        {"\xff", 1, "a", 1, 1},    // bytes compare unsigned
        {nullptr, 5, "  ", 2, 0},  // null counts as length 0
        {nullptr, 0, "A", 1, -1},
        {"", 0, "", 0, 0},
        // past the first eight bytes, so the word-wise scan has to hand over exactly
        {"0123456789abcdeX", 16, "0123456789abcdeY", 16, -16},
        {"0123456789abZ", 13, "0123456789abc", 13, -13},
        {"01234567", 8, "01234567        x", 17, -17},
    };
    for (const auto& c : cases) {
        // A null text is replaced in the failure message, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(compare_padded(c.a, c.la, c.b, c.lb), c.expected) << (c.a ? c.a : "(null)") << " vs " << c.b;
    }
}

// The result has the same meaning as in the table above, with letters compared regardless of case.
// The blank padding still applies, so "abc" equals "ABC  ".
TEST(ComparePadded, NoCaseTable) {
    vmtest::TestHost th;
    const CompareCase cases[] = {
        {"abc", 3, "ABD", 3, -3},  {"abc", 3, "ABC  ", 5, 0},  {"abc", 3, "ABc", 3, 0},
        {"ab", 2, "ABc", 3, -3},    // b longer with a letter: a sorts first
        {"ab", 2, "AB\x01", 3, 3},  // b longer with a byte below blank
        {"abz", 3, "AB", 2, 3},    {"AB\x02", 3, "ab", 2, -3}, {"b", 1, "A", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_padded_nocase(c.a, c.la, c.b, c.lb, 0), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(ComparePadded, EqualNoCaseTable) {
    vmtest::TestHost th;
    // Here 1 means equal, the reverse of the comparisons, where equal is 0. Nothing is padded, so
    // one blank at the end is enough to make the texts differ.
    EXPECT_EQ(check_equal_nocase("abc", 3, "ABC", 3), 1);
    EXPECT_EQ(check_equal_nocase("abc", 3, "ABC ", 4), 0);  // lengths differ
    EXPECT_EQ(check_equal_nocase("abd", 3, "ABC", 3), 0);
    EXPECT_EQ(check_equal_nocase("", 0, "", 0), 1);
    EXPECT_EQ(check_equal_nocase("a_1", 3, "A_1", 3), 1);
}

TEST(ComparePadded, MultiByteSessionAsksTheHost) {
    vmtest::TestHost th;
    th.record()->nls->encoding->multibyte = 1;
    // The mark is cleared before each call, so a 1 afterwards can only come from that call.
    th.record()->used[4] = 0;
    const int64_t r = compare_padded_nocase("abc", 3, "ABD", 3, 0);
    // Only the sign is checked on the multi-byte path, not the position of the difference.
    EXPECT_LT(r, 0);
    EXPECT_EQ(th.record()->used[4], 1);
    th.record()->used[4] = 0;
    EXPECT_EQ(check_equal_nocase("abc", 3, "ABC", 3), 1);
    EXPECT_EQ(th.record()->used[4], 1);
    th.record()->nls->encoding->multibyte = 0;
}

TEST(Fields, CopyToField) {
    struct Case {
        const char* text;
        int64_t length;
        // A positive width is a field padded with blanks and without a terminator. A negative one
        // is a buffer of that many bytes including the terminator: -4 turns "hello" into "hel" and
        // a zero byte. The result counts the text bytes copied, not the padding or the terminator.
        int64_t width;
        const char* expected;  // bytes of the field, as many as the width (or capacity + 1)
        int64_t expected_bytes;
        int64_t result;
    };
    const Case cases[] = {
        {"hello", 5, -4, "hel\0", 4, 3}, {"hello", 5, 7, "hello  ", 7, 5}, {"hello", 5, 3, "hel", 3, 3},
        {"hi", 2, -6, "hi\0", 3, 2},     {nullptr, 5, 4, "    ", 4, 0},    {nullptr, 5, -4, "\0", 1, 0},
        {"abc", 0, 3, "   ", 3, 0},
    };
    for (const auto& c : cases) {
        char field[16];
        std::memset(field, '#', sizeof field);
        EXPECT_EQ(copy_to_field(c.text, c.length, field, c.width), c.result);
        // Both strings are built with a length, because the expected bytes can contain a zero byte
        // that would otherwise end the comparison early.
        EXPECT_EQ(std::string(field, static_cast<size_t>(c.expected_bytes)),
                  std::string(c.expected, static_cast<size_t>(c.expected_bytes)));
        // For "hi" with width -6 this is the byte after the terminator: the rest of such a buffer
        // is left alone, not filled.
        EXPECT_EQ(field[c.expected_bytes], '#') << "wrote past the field";
    }
}

TEST(Fields, CopyPadded) {
    char field[8];
    std::memset(field, '#', sizeof field);
    copy_padded("abc", 3, field, 5);
    EXPECT_EQ(std::string(field, 6), "abc  #");
    copy_padded("abcdefgh", 8, field, 5);
    EXPECT_EQ(std::string(field, 6), "abcde#");
    copy_padded("abc", 0, field, 5);
    EXPECT_EQ(std::string(field, 6), "     #");
    // overlapping source and field
    char buf[] = "xxabcdef";
    // The field starts two bytes before its source. The four bytes must be moved before the blanks
    // are written, since the padding at positions 4 and 5 lands on the source's own c and d.
    copy_padded(buf + 2, 4, buf, 6);
    EXPECT_EQ(std::string(buf, 8), "abcd  ef");
}

TEST(Fields, JoinPieces) {
    struct Case {
        // ~5 is -6: room for five text bytes and a terminator. A separator of -1 means none.
        int64_t width;
        int separator;
        std::vector<std::string> pieces;
        std::string expected;  // the whole field (width) or the text and its terminator
        int64_t result;
    };
    // Text is cut wherever the field ends, so width 3 keeps the separator, "ab.", with nothing of
    // the next piece. Empty pieces still get their separators: "", "x", "" joined by '-' give
    // "-x-".
    const Case cases[] = {
        {5, '.', {"ab", "cd"}, "ab.cd", 5},
        {4, '.', {"ab", "cd"}, "ab.c", 4},
        {3, '.', {"ab", "cd"}, "ab.", 3},
        {2, '.', {"ab", "cd"}, "ab", 2},
        {6, -1, {"ab", "cd"}, "abcd  ", 4},
        {3, -1, {"ab", "cd"}, "abc", 3},
        {10, ',', {"a", "b", "c"}, "a,b,c     ", 5},
        {~5, '.', {"ab", "cd"}, std::string("ab.cd\0", 6), 5},
        {~5, -1, {"abcdefg"}, std::string("abcde\0", 6), 5},
        {4, '.', {}, "    ", 0},
        {6, '-', {"", "x", ""}, "-x-   ", 3},
    };
    for (const auto& c : cases) {
        char field[16];
        std::memset(field, '#', sizeof field);
        // All three pairs are always passed; count tells the routine how many to use, and the
        // unused ones stay null and 0.
        const char* p[3] = {nullptr, nullptr, nullptr};
        int32_t n[3] = {0, 0, 0};
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            p[i] = c.pieces[i].data();
            n[i] = static_cast<int32_t>(c.pieces[i].size());
        }
        const int count = static_cast<int>(c.pieces.size());
        EXPECT_EQ(join_pieces(field, c.width, c.separator, count, p[0], n[0], p[1], n[1], p[2], n[2]), c.result)
            << c.expected;
        EXPECT_EQ(std::string(field, c.expected.size()), c.expected);
        // expected.size() includes the terminator in the ~5 cases, because those strings are built
        // with a length of 6.
        EXPECT_EQ(field[c.expected.size()], '#') << "wrote past the field";
    }
}

TEST(Fields, TrimmedLength) {
    std::string padded = "ab" + std::string(30, ' ');
    EXPECT_EQ(get_trimmed_length(padded.data(), 32), 2);
    EXPECT_EQ(get_trimmed_length(std::string(20, ' ').data(), 20), 0);
    // Only blanks at the end are dropped; the one between a and b counts, giving 3.
    EXPECT_EQ(get_trimmed_length("a b ", 4), 3);
    // The long run of blanks lies inside the text, so the x in the last byte keeps the full length
    // of 18.
    EXPECT_EQ(get_trimmed_length("abcdefghij       x", 18), 18);
    EXPECT_EQ(get_trimmed_length("abc", 0), 0);
    EXPECT_EQ(get_trimmed_length(nullptr, 5), 0);
    EXPECT_EQ(get_text_length("abc"), 3);
    EXPECT_EQ(get_text_length(nullptr), 0);
}

TEST(Fields, JustifyTable) {
    struct Case {
        const char* field;
        int mode;
        const char* expected;
        int32_t length;
        int32_t offset;
    };
    // Centring puts the odd blank on the right: 3 bytes in 10 leave 7, so the offset is 3 with 4
    // blanks behind. An unknown mode moves nothing but still reports length and offset, and an
    // all-blank field reports 0 for both.
    const Case cases[] = {
        {"abc       ", 'C', "   abc    ", 3, 3},
        {"abc       ", 'c', "   abc    ", 3, 3},
        {"abc       ", 'R', "       abc", 3, 7},
        {"   abc    ", 'L', "abc       ", 3, 0},
        {"   abc    ", 'l', "abc       ", 3, 0},
        {"  a b     ", 'r', "       a b", 3, 7},
        {"  ab  ", 'C', "  ab  ", 2, 2},
        {"ab     ", 'C', "  ab   ", 2, 2},
        {"  ab ", 'X', "  ab ", 2, 2},
        {"          ", 'C', "          ", 0, 0},
        {"abcdefghij", 'R', "abcdefghij", 10, 0},
    };
    for (const auto& c : cases) {
        std::string field = c.field;
        // The start value of -1 is in no expected result, so an output the routine failed to set
        // shows up.
        int32_t length = -1, offset = -1;
        justify_field(field.data(), static_cast<int32_t>(field.size()), c.mode, &length, &offset);
        EXPECT_EQ(field, c.expected) << "'" << c.field << "' mode " << static_cast<char>(c.mode);
        EXPECT_EQ(length, c.length) << c.field;
        EXPECT_EQ(offset, c.offset) << c.field;
    }
    std::string field = " x ";
    // Both outputs are optional; the field is still moved when they are null.
    justify_field(field.data(), 3, 'R', nullptr, nullptr);
    EXPECT_EQ(field, "  x");
}

TEST(Search, FindTable) {
    EXPECT_EQ(find_byte("abcabc", 6, 'c'), 2);
    EXPECT_EQ(find_byte("abcabc", 2, 'c'), -1);
    EXPECT_EQ(find_byte(nullptr, 6, 'c'), -1);
    // The byte is passed as an int, while the same byte in a signed char is negative, so the two
    // must be compared as unsigned.
    EXPECT_EQ(find_byte("a\xe9z", 3, 0xe9), 1);

    // This search is the inverse: it gives the position of the first byte that differs, or -1 when
    // all are equal.
    EXPECT_EQ(find_other_byte("   ", 3, ' '), -1);
    EXPECT_EQ(find_other_byte("  x", 3, ' '), 2);
    EXPECT_EQ(find_other_byte(nullptr, 3, ' '), -1);
    EXPECT_EQ(find_other_byte("\xff\xff", 2, 0xff), -1);

    struct Case {
        const char* text;
        int64_t length;
        const char* pattern;
        // A length of -1 means that the pattern is measured up to its terminator; with a null
        // pattern it counts as empty and is found at 0. The text always uses its given length, so
        // a zero byte inside it does not stop the search.
        int64_t pattern_length;
        int64_t expected;
    };
    const Case cases[] = {
        {"hello world", 11, "world", 5, 6},
        {"hello world", 11, "world", -1, 6},
        {"hello world", 10, "world", 5, -1},  // the match runs past the length
        {"aaab", 4, "ab", 2, 2},
        {"abc", 3, "abd", 3, -1},
        {"abc", 3, "abcd", 4, -1},
        {"abc", 3, "", 0, 0},
        {"abc", 3, nullptr, -1, 0},
        {"abc", 3, "c", -1, 2},
        {"", 0, "a", 1, -1},
        {"", 0, "", 0, -1},  // an empty text has no position, not even for an empty pattern
        {"a\0b", 3, "b", 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_text(c.text, c.length, c.pattern, c.pattern_length), c.expected)
            << c.text << " / " << (c.pattern ? c.pattern : "(null)");
    }
}

TEST(Search, ReplaceByteMatchesBytewise) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    // The counts lie on both sides of 64, so a replacement that works in blocks is checked with no
    // remainder, with one byte over and with one byte short.
    for (int64_t count : {0, 1, 7, 63, 64, 65, 200, 1000}) {
        // The eight bytes beyond count are filled too and can hold the byte to replace. The whole
        // buffers are compared, so a change past count is caught.
        std::vector<char> buffer(static_cast<size_t>(count) + 8);
        for (auto& c : buffer) c = static_cast<char>("ab\xe9 "[rng() % 4]);
        std::vector<char> expected = buffer;
        for (int64_t i = 0; i < count; ++i) {
            if (expected[static_cast<size_t>(i)] == '\xe9') expected[static_cast<size_t>(i)] = '_';
        }
        // The new byte comes before the old one in the argument list.
        replace_byte(buffer.data(), count, '_', 0xe9);
        EXPECT_EQ(buffer, expected) << count;
    }
    replace_byte(nullptr, 5, 'a', 'b');  // nothing to do
    char one[] = "b";
    replace_byte(one, -1, 'a', 'b');
    EXPECT_STREQ(one, "b");
}

TEST(Search, CheckAllBytes) {
    EXPECT_EQ(check_all_bytes(' ', "   ", 3), 1);
    EXPECT_EQ(check_all_bytes(' ', "  x", 3), 0);
    // With nothing to check the answer is 1, even though the text holds an x; a negative length
    // counts as nothing.
    EXPECT_EQ(check_all_bytes(' ', "x", 0), 1);
    EXPECT_EQ(check_all_bytes(' ', "x", -2), 1);
    EXPECT_EQ(check_all_bytes(0xff, "\xff\xff", 2), 1);
}

TEST(Numbers, FormatInt) {
    struct Case {
        int32_t value;
        const char* text;
    };
    const Case cases[] = {
        {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}, {0, "0"}, {-7, "-7"}, {12345, "12345"}, {-10, "-10"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        const int n = format_int(c.value, buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text);
        // No terminator is written, so the caller must use the returned length. The longest text
        // has 11 bytes, which leaves room for this check.
        EXPECT_EQ(buffer[n], '#');
    }
}

TEST(Numbers, MinMax) {
    EXPECT_EQ(get_max_int(4, 1016), 1016);
    EXPECT_EQ(get_max_int(-5, -9), -5);
    EXPECT_EQ(get_min_int(4, 1016), 4);
    EXPECT_EQ(get_min_int(INT_MIN, 0), INT_MIN);
}

TEST(Numbers, SpecialMissingTable) {
    struct Case {
        int character;
        // The values are NaNs, which never compare equal, so the test compares their bits. For
        // letters the third byte is the complement of the upper-case ASCII code: A is 0x41 and
        // gives 0xBE, Z is 0x5A and gives 0xA5. Characters with no value of their own, such as '['
        // just after Z, give the same bits as '.'.
        uint64_t bits;
    };
    const Case cases[] = {
        {'.', 0xFFFFD10000000000ull}, {'?', 0xFFFFD10000000000ull}, {' ', 0xFFFFD10000000000ull},
        {'_', 0xFFFFD20000000000ull}, {'-', 0xFFFFD20000000000ull}, {'A', 0xFFFFBE0000000000ull},
        {'a', 0xFFFFBE0000000000ull}, {'q', 0xFFFFAE0000000000ull}, {'Q', 0xFFFFAE0000000000ull},
        {'Z', 0xFFFFA50000000000ull}, {'z', 0xFFFFA50000000000ull}, {'[', 0xFFFFD10000000000ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(get_special_missing(c.character)), c.bits) << static_cast<char>(c.character);
    }
}

}  // namespace
