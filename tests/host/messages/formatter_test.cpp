// The host formatter: printf conversions, host directives, missing values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/abi/missing.h"
#include "host/formats/hooks.h"
#include "host/messages/formatter.h"

namespace {

using host::fmt::Arg;
using host::fmt::ArgKind;

// The source checks the kind of each argument, so the cases state it: I(7) does not satisfy a
// directive that reads a long.
Arg I(int v) { return Arg::of_int(v); }
Arg L(long long v) { return Arg::of_long(v); }
Arg D(double v) { return Arg::of_double(v); }
Arg P(const void* v) { return Arg::of_pointer(v); }

struct Case {
    const char* format;
    std::vector<Arg> args;
    const char* expected;
};

// Besides giving the text, it checks that the format took exactly the arguments supplied: none of
// the wrong kind, none lacking and none left over.
std::string run(const char* format, std::vector<Arg> args, host::fmt::Result* out = nullptr) {
    host::fmt::VectorSource src(std::move(args));
    host::fmt::Result r = host::fmt::format(format, src);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(src.problems().empty()) << format << ": " << src.problems().front();
    EXPECT_EQ(src.remaining(), 0u) << format;
    if (out) *out = r;
    return r.text;
}

TEST(Formatter, PrintfAndHostDirectives) {
    // The bytes after the blanks show a read that goes too far: a width of 5 must give SALES and
    // nothing of xyz.
    static const char name[] = "SALES   xyz";
    static const char fileref[] = "MYXML   ";
    // In %*s the argument is a count of bytes to take, not a padding width: 5 gives SALES, 0 gives
    // nothing and -1 takes the text up to its terminator. %*v also drops trailing blanks, so 8
    // bytes of fileref give MYXML. %hd keeps the low 16 bits: 70000 - 65536 = 4464. %-2n starts a
    // new line indented by two blanks.
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"100%%", {}, "100%"},
        {"%d|%i|%5d|%-5d|%05d", {I(-7), I(42), I(3), I(3), I(3)}, "-7|42|    3|3    |00003"},
        {"%x %X %o", {I(255), I(255), I(8)}, "ff FF 10"},
        {"%li %ld %lld", {L(5000000000LL), L(-1), L(1LL << 40)}, "5000000000 -1 1099511627776"},
        {"%lu", {L(-1)}, "18446744073709551615"},
        {"%hd", {I(70000)}, "4464"},
        {"%c%c", {I('o'), I('k')}, "ok"},
        {"%g %f %.2f %e", {D(0.5), D(1.25), D(2.345), D(1500.0)}, "0.5 1.250000 2.35 1.500000e+03"},
        {"%*g|%-*g", {I(8), D(1.5), I(6), D(2.0)}, "     1.5|2     "},
        {"%5.3f|%20g", {D(3.14159), D(1e-3)}, "3.142|               0.001"},
        {"%s and %s", {P("this"), P("that")}, "this and that"},
        {"[%8s][%-8s][%.3s]", {P("abc"), P("abc"), P("abcdef")}, "[     abc][abc     ][abc]"},
        {"%*s!", {I(5), P(name)}, "SALES!"},
        {"%*s!", {I(-1), P("whole")}, "whole!"},
        {"%*s!", {I(0), P(name)}, "!"},
        {"%*.*s|", {I(6), I(2), P("abcdef")}, "    ab|"},
        {"%.*s|", {I(3), P("abcdef")}, "abc|"},
        {"%*v.", {I(8), P(fileref)}, "MYXML."},
        {"%*v.", {I(5), P(name)}, "SALES."},
        {"a%nb", {}, "a\nb"},
        {"a%-2nb", {}, "a\n  b"},
        {"%1zbad", {}, "ERROR: bad"},
        {"%2zcareful", {}, "WARNING: careful"},
        {"%3zfyi", {}, "NOTE: fyi"},
        {"%*zlevel", {I(2)}, "WARNING: level"},
        {"%*zplain", {I(0)}, "plain"},
        {"   %i) %m", {I(3)}, "   3) "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.format, c.args), c.expected) << "format: " << c.format;
    }
}

TEST(Formatter, PrecisionBoundsTheRead) {
    // Not terminated: the precision is the only bound (the sanitizers see an over-read).
    const char field[4] = {'a', 'b', 'c', 'd'};
    // The second directive takes two characters and right-aligns them in five, which gives three
    // blanks and ab.
    EXPECT_EQ(run("%.*s|%*.*s|", {I(4), P(field), I(5), I(2), P(field)}), "abcd|   ab|");
}

TEST(Formatter, LineClassOnlyCountsAtTheStart) {
    host::fmt::Result r;
    run("%1zfailed", {}, &r);
    EXPECT_EQ(r.line_class, 1);
    run("%3znote", {}, &r);
    EXPECT_EQ(r.line_class, 3);
    // Away from the start %2z still writes its prefix but leaves the class at 0. The two blanks
    // before "later" are the one that ends the prefix and the one in the format.
    run("text %2z later", {}, &r);
    EXPECT_EQ(r.line_class, 0);
    EXPECT_EQ(r.text, "text WARNING:  later");
    // The class can also come from an argument, here 1.
    run("%*zx", {I(1)}, &r);
    EXPECT_EQ(r.line_class, 1);
}

TEST(Formatter, MissingValuesPrintAsDotOrLetter) {
    const double dot = qm_abi::missing_value();
    // The width still applies to a missing value and the precision does not: %8.2f gives seven
    // blanks and a dot. A special missing value prints as its letter, in upper case even when made
    // from 'm'. The directives with .$ take a format number before the value, and that argument is
    // consumed for a missing value too.
    const Case cases[] = {
        {"%g", {D(dot)}, "."},
        {"%f", {D(dot)}, "."},
        {"%8.2f|", {D(dot)}, "       .|"},
        {"%-4g|", {D(dot)}, ".   |"},
        {"%*g|", {I(3), D(dot)}, "  .|"},
        {"%g %g %g",
         {D(qm_abi::special_missing('A')), D(qm_abi::special_missing('Z')), D(qm_abi::special_missing('_'))},
         "A Z _"},
        {"%e", {D(qm_abi::special_missing('m'))}, "M"},
        {"%.$f", {I(5), D(dot)}, "."},
        {"%*.$f|", {I(6), I(5), D(qm_abi::special_missing('B'))}, "     B|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.format, c.args), c.expected) << "format: " << c.format;
    }
    // An ordinary NaN is not a missing value.
    EXPECT_EQ(run("%g", {D(std::nan(""))}), "nan");
}

TEST(Formatter, MissingValueBitPatterns) {
    struct Bits {
        std::uint64_t bits;
        char letter;
    };
    // For a letter or the dot, the byte after FFFF is the complement of its ASCII code: A is 0x41,
    // and 0xFF - 0x41 = 0xBE; the dot is 0x2E and gives 0xD1. The underscore does not follow this
    // and has 0xD2. A zero byte there also reads as a dot. The last three patterns, an ordinary
    // NaN and 1.0 among them, are not missing values and give 0.
    const Bits table[] = {
        {0xFFFFD10000000000ull, '.'}, {0xFFFFD20000000000ull, '_'}, {0xFFFFBE0000000000ull, 'A'},
        {0xFFFFBD0000000000ull, 'B'}, {0xFFFFA50000000000ull, 'Z'}, {0xFFFF000000000000ull, '.'},
        {0xFFFE000000000000ull, 0},   {0x7FF8000000000000ull, 0},   {0x3FF0000000000000ull, 0},
    };
    for (const Bits& b : table) {
        // bit_cast hands over the exact pattern, which is what tells one NaN from another.
        EXPECT_EQ(qm_abi::missing_letter(std::bit_cast<double>(b.bits)), b.letter) << std::hex << b.bits;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(qm_abi::special_missing('A')), 0xFFFFBE0000000000ull);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(qm_abi::special_missing('Z')), 0xFFFFA50000000000ull);
    // A character that names no special missing value falls back to the pattern of the dot.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(qm_abi::special_missing('?')), 0xFFFFD10000000000ull);
}

TEST(Formatter, HostFormatDirectivesGoThroughTheHooks) {
    struct Seen {
        int id = 0, width = 0;
        double v = 0;
        std::string text;
    };
    // Static, so that the lambdas below can fill it without a capture.
    static Seen seen;
    // The hooks are shared by the whole process, so they are put back before the defaults are
    // checked and before other tests run. The checks in between are EXPECTs, which do not leave
    // the function and skip that.
    auto saved_number = host::format_number_hook;
    auto saved_text = host::format_text_hook;
    host::format_number_hook = [](int id, int width, double v) {
        seen = {id, width, v, {}};
        return std::string("N") + std::to_string(id) + "w" + std::to_string(width);
    };
    host::format_text_hook = [](int id, int width, std::string_view text) {
        seen = {id, width, 0, std::string(text)};
        return "T" + std::to_string(id) + ":" + std::string(text);
    };
    // %.$f takes the format number and then the value, and the hook gets a width of 0. With %*.$f
    // the width comes first: 9, 3, 1.0 calls the hook with format 3 and width 9.
    EXPECT_EQ(run("<%.$f>", {I(7), D(21915.0)}), "<N7w0>");
    EXPECT_EQ(seen.v, 21915.0);
    EXPECT_EQ(run("<%*.$f>", {I(9), I(3), D(1.0)}), "<N3w9>");
    EXPECT_EQ(seen.width, 9);
    // The order is format number, length, text. The text is cut to its length before the hook sees
    // it, so the hook gets ab and not abcd.
    EXPECT_EQ(run("<%.$*s>", {I(4), I(2), P("abcd")}), "<T4:ab>");
    EXPECT_EQ(seen.text, "ab");
    host::format_number_hook = saved_number;
    host::format_text_hook = saved_text;

    // The defaults: BEST-like numbers, texts as they stand.
    EXPECT_EQ(run("<%.$f>", {I(0), D(1.5)}), "<1.5>");
    // The default right-aligns the number in the width: 42 in 6 gives four blanks and 42.
    EXPECT_EQ(run("<%*.$f>", {I(6), I(0), D(42.0)}), "<    42>");
    EXPECT_EQ(run("<%.$*s>", {I(0), I(3), P("xyz")}), "<xyz>");
}

TEST(Formatter, BestText) {
    struct B {
        double v;
        int width;
        const char* expected;
    };
    // The width limits the whole text, point and sign included: 1/3 in 12 is "0." and ten digits,
    // in 5 it is 0.333. A number too long for its width goes to exponent form and may lose digits,
    // as 123456 in 4 becomes 1E5. When even that does not fit, as for 12345 in 1, the result is a
    // star. Negative zero prints without its sign.
    const B table[] = {
        {0.0, 12, "0"},          {-0.0, 12, "0"},
        {42.0, 12, "42"},        {-17.0, 4, "-17"},
        {1.5, 12, "1.5"},        {1.0 / 3.0, 12, "0.3333333333"},
        {1.0 / 3.0, 5, "0.333"}, {123456789.0, 12, "123456789"},
        {1e15, 12, "1E15"},      {1.25e-7, 12, "1.25E-7"},
        {123456.0, 4, "1E5"},    {-2.5, 12, "-2.5"},
        {12345.0, 1, "*"},
    };
    for (const B& b : table) {
        EXPECT_EQ(host::best_text(b.v, b.width, false), b.expected) << b.v << " w" << b.width;
        EXPECT_LE(host::best_text(b.v, b.width, false).size(), static_cast<std::size_t>(b.width));
    }
    // The third argument asks for padding on the left up to the width; with false the text comes
    // back as short as it is.
    EXPECT_EQ(host::best_text(2.0, 5, true), "    2");
}

TEST(Formatter, UnknownDirectivesAreReportedAndCopied) {
    // Some of these end in the middle of a directive, others join parts that do not go together.
    // format and signature must refuse the same ones, each with a reason.
    const char* bad[] = {"%y", "%5", "abc %", "%Lf", "%.$d", "%.$*f", "%ls"};
    for (const char* f : bad) {
        host::fmt::VectorSource src({});
        host::fmt::Result r = host::fmt::format(f, src);
        EXPECT_FALSE(r.ok) << f;
        EXPECT_FALSE(r.error.empty()) << f;
        std::string err;
        EXPECT_FALSE(host::fmt::signature(f, &err).has_value()) << f;
        EXPECT_FALSE(err.empty()) << f;
    }
    host::fmt::VectorSource src({I(1)});
    host::fmt::Result r = host::fmt::format("a %y b %d", src);
    // The unknown directive is copied as it stands and takes no argument, so the 1 is still there
    // for %d.
    EXPECT_EQ(r.text, "a %y b 1");
}

TEST(Formatter, SignatureListsTheArguments) {
    struct S {
        const char* format;
        const char* signature;
    };
    // One letter for each argument in the order of the list: i int, l long, d double, p pointer.
    // In "%#3d %d %#1*s" the first directive names argument 3, %d takes argument 1, and the last
    // takes its count from 1 and its text from 2, which gives ipi. %u is a pointer here, not an
    // unsigned int.
    const S table[] = {
        {"no arguments %% %n %-2n %3z %m", ""},
        {"%d %i %c %x", "iiii"},
        {"%u %8b %7o %o %p", "pppip"},
        {"%#3d %d %#1*s", "ipi"},
        {"%li %ld %lld %lu", "llll"},
        {"%g %f %.2e %lf", "dddd"},
        {"%s %p", "pp"},
        {"%*s %*v", "ipip"},
        {"%*.*s %.*s", "iipip"},
        {"%*g %-*d", "idii"},
        {"%*z", "i"},
        {"%.$f %*.$f %.$*s", "idiidiip"},
    };
    for (const S& s : table) {
        auto sig = host::fmt::signature(s.format);
        ASSERT_TRUE(sig.has_value()) << s.format;
        EXPECT_EQ(host::fmt::signature_text(*sig), s.signature) << s.format;
    }
}

TEST(Formatter, VectorSourceNotesKindMismatches) {
    // The format asks for int, long and double but gets int and double. The double in second place
    // is a mismatch, and %g then finds nothing left.
    host::fmt::VectorSource src({I(1), D(2.0)});
    host::fmt::format("%d %li %g", src);
    ASSERT_EQ(src.problems().size(), 2u);
    EXPECT_NE(src.problems()[0].find("argument 2"), std::string::npos);
    EXPECT_NE(src.problems()[1].find("none left"), std::string::npos);
}

// Through a real va_list, as the services read their arguments.
std::string via_va(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    host::fmt::Result r = host::fmt::vformat(format, ap);
    va_end(ap);
    return r.text;
}

TEST(Formatter, ReadsAVaList) {
    // A va_list carries no types, so the arguments must be passed exactly as the directives read
    // them: 7LL for %li, 0.25 for %g, and the format number 0 before 3.0.
    EXPECT_EQ(via_va("%*s=%li (%g) %.$f", 3, "abcdef", 7LL, 0.25, 0, 3.0), "abc=7 (0.25) 3");
    EXPECT_EQ(via_va("%3z%d series", 4), "NOTE: 4 series");
    // Arguments named by position do not move the sequential count, so the plain %d still takes
    // the first one, 5. A va_list can only be read forwards, so the 5 has to be passed over to
    // reach "x".
    EXPECT_EQ(via_va("%#2s %#1d %d", 5, "x"), "x 5 5");
}

// The directives of generated statements: names with a 16-bit length, fixed fields,
// bytes in hexadecimal, pointers, arguments by position mixed with sequential ones,
// and the padding of %*.*s.
TEST(Formatter, DirectivesOfGeneratedCode) {
    // %u reads this layout: the length decides how many characters are printed, so a length of 0
    // prints nothing although text holds an x.
    struct Name {
        int16_t length;
        char text[32];
    };
    static const Name day{3, "day"}, none{0, "x"};
    static const unsigned char days_off[7] = {0x00, 0xff, 0x10, 0x01, 0x02, 0x7f, 0x80};
    static const char engine[] = "TERADATAxyz";
    // %7o turns seven bytes into fourteen hexadecimal digits, while a plain %o prints an int in
    // octal. %#2*s takes its count from argument 2 and its text from argument 3. In %*.*s a
    // precision above the width pads on the right: 1, 3 and "ab" give "ab" and one blank. A
    // precision of 0 does not cut the text: 1, 0 and a blank still give the blank.
    const Case cases[] = {
        {"\"%u\"", {P(&day)}, "\"day\""},
        {"[%u]", {P(&none)}, "[]"},
        {"%8b|", {P(engine)}, "TERADATA|"},
        {"'%7o'xb", {P(days_off)}, "'00ff1001027f80'xb"},
        {"%o", {I(8)}, "10"},
        {"_%p_", {P(reinterpret_cast<const void*>(std::uintptr_t{0xabc12}))}, "_abc12_"},
        {"%#2d %#1d %d %d", {I(1), I(2)}, "2 1 1 2"},
        {"qox_parsedintnx(%d,%d,%d,%d,%d,'%7o'xb,'%*s',\"%u\",0) as sql_%#9u",
         {I(1), I(10), I(2), I(0), I(5), P(days_off), I(5), P("MONTHxx"), P(&day)},
         "qox_parsedintnx(1,10,2,0,5,'00ff1001027f80'xb,'MONTH',\"day\",0) as sql_day"},
        {"\"%#1u\" >= %#6s'%#2*s' and \"%#1u\" <= %#6s'%#4*s'",
         {P(&day), I(4), P("2021xx"), I(4), P("2022"), P("date ")},
         "\"day\" >= date '2021' and \"day\" <= date '2022'"},
        {"%#2*s|%#1d", {I(7), I(2), P("abc")}, "ab|7"},
        {"[%*.*s]", {I(1), I(6), P(" ")}, "[      ]"},
        {"[%*.*s]", {I(1), I(3), P("ab")}, "[ab ]"},
        {"[%*.*s]", {I(1), I(0), P(" ")}, "[ ]"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.format, c.args), c.expected) << "format: " << c.format;
}

}  // namespace
