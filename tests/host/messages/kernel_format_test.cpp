// The kernel's formatter directives, its locales and encoding descriptions, and the
// session locale of host_get_locale.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "host/database/text.h"
#include "kernel_objects.h"
#include "support/test_host.h"

namespace {

using FormatTextFn = int (*)(ZTSOBJECT*, const char16_t*, int64_t, char16_t*, int64_t, int64_t*, va_list);

std::string kernel_format(ZTSOBJECT* journal, const char16_t* format, ...) {
    // The routine is reached through the journal's table of functions, whose entries have no type
    // of their own; the cast must match its real signature.
    auto fn = reinterpret_cast<FormatTextFn>(journal->fns[JOURNAL_SLOT_FORMAT_TEXT]);
    char16_t buffer[256] = {0};
    int64_t needed = 0;
    va_list ap;
    va_start(ap, format);
    // The routine takes the length of the format in 16-bit units, so they are counted up to the
    // terminator.
    int64_t n = 0;
    while (format[n]) ++n;
    fn(journal, format, n, buffer, 256, &needed, ap);
    va_end(ap);
    // needed can exceed the buffer, so no more than 255 units are converted.
    return host::db::utf16_to_utf8(buffer, static_cast<size_t>(needed < 256 ? needed : 255));
}

TEST(KernelFormatter, Directives) {
    vmtest::TestHost th;
    ZTSOBJECT* kernel = th.record()->kernel;
    auto* journal = static_cast<ZTSOBJECT*>(kernel->fns[KERNEL_SLOT_JOURNAL]);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(kernel_format(journal, u"[%*.*s]", 1, 6, " "), "[      ]") << "pads to the precision";
    EXPECT_EQ(kernel_format(journal, u"[%*.*s]", 1, 2, "abcdef"), "[ab]");
    const char field[3] = {'x', 'y', 'z'};  // not terminated: the precision bounds the read
    // The h makes the argument a string of single bytes, with S as with s.
    EXPECT_EQ(kernel_format(journal, u"[%.*hS][%hs]", 3, field, "narrow"), "[xyz][narrow]");
    // Without the h, %S reads 16-bit characters, and the precision counts characters: 2 gives wi.
    EXPECT_EQ(kernel_format(journal, u"[%.*S]", 2, u"wide"), "[wi]");
    // The first value is 2^64 - 1, which would print as -1 if it were read as signed.
    EXPECT_EQ(kernel_format(journal, u"%llu %lli", 18446744073709551615ull, -5ll), "18446744073709551615 -5");
    // %m adds nothing. %*z takes the 3 from its argument and writes it into the text as %3z, while
    // %2z is copied unchanged.
    EXPECT_EQ(kernel_format(journal, u"%m%*zkept %2z", 3), "%3zkept %2z") << "line classes stay directives";
}

TEST(KernelNls, LocalesAndEncodingDescriptions) {
    vmtest::TestHost th;
    ZTSOBJECT* kernel = th.record()->kernel;
    auto* nls = static_cast<ZTSOBJECT*>(kernel->fns[KERNEL_SLOT_NLS_OBJECT]);
    auto make = reinterpret_cast<ZTSNLSLOCALEFN>(nls->fns[NLS_SLOT_CREATE_LOCALE]);
    const ZTSLOCALE* en = make(nls, "en_US", 5);
    ASSERT_NE(en, nullptr);
    EXPECT_STREQ(en->name, "en_US");
    // Compares the pointers: asking twice for a name gives the same object, not an equal copy.
    EXPECT_EQ(make(nls, "en_US", 5), en) << "one object per locale";
    // Refused are the empty name, a language alone, the wrong case, a hyphen for the underscore
    // and a plain word.
    for (const char* bad : {"", "en", "EN_us", "en-US", "english"})
        EXPECT_EQ(make(nls, bad, static_cast<int64_t>(std::char_traits<char>::length(bad))), nullptr) << bad;

    auto describe = reinterpret_cast<ZTSKENCODINGDESCFN>(kernel->fns[KERNEL_SLOT_ENCODING_DESCRIPTION]);
    ZTSENCODINGDESC d{};
    ASSERT_EQ(describe(kernel, 20, &d), 0);
    EXPECT_EQ(d.encoding_class, 1);
    EXPECT_STREQ(d.texts[0], "latin1");
    EXPECT_STREQ(d.texts[2], "ISO-8859-1");
    ASSERT_EQ(describe(kernel, 29, &d), 0);
    EXPECT_STREQ(d.texts[2], "windows-1252");
    // An encoding without a description is refused with a status other than 0.
    EXPECT_NE(describe(kernel, 62, &d), 0);
}

TEST(KernelNls, SessionLocaleFollowsTheSetting) {
    vmtest::TestHost th;
    // Mirrors the record that host_get_locale hands out, so the order and size of the fields must
    // match it. The name is taken by its length and not by a terminator.
    struct LocaleRecord {
        int32_t tag;
        char name[8];
        int32_t length;
    };
    auto locale = [&]() {
        void* record = nullptr;
        int status = host_get_locale(nullptr, &record);
        // A failure comes back as a text that matches no locale, so the comparison fails and a
        // null record is not read.
        if (status != 0 || record == nullptr) return std::string("error");
        const auto* r = static_cast<const LocaleRecord*>(record);
        return std::string(r->name, static_cast<size_t>(r->length));
    };
    EXPECT_EQ(locale(), "en_US");
    th.host().settings().set(host::Setting::LOCALE, "de_DE");
    EXPECT_EQ(locale(), "de_DE");
    // A language name is not of the form de_DE and is refused, not translated.
    th.host().settings().set(host::Setting::LOCALE, "German");
    void* record = nullptr;
    EXPECT_LT(host_get_locale(nullptr, &record), 0) << "an error status (bit 31)";
    th.host().settings().clear(host::Setting::LOCALE);
}

}  // namespace
