// Journal helpers, the journal replay into a buffer and the available-memory query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/host_calls.h"
#include "frame/journal.h"
#include "frame/runtime.h"
#include "host/kernel_journal.h"
#include "support/test_host.h"

namespace {

// Drives a journal through a test host: text is put into it, replayed into a caller's buffer by
// qjjnltobuf, and lines that do not fit are expected at a routine instead. The two collect
// functions serve as that routine and append what they receive to the Lines passed as user data.
// Some tests swap slots in the host's function tables, or build a journal or kernel from a bare
// slot array, and file-level globals carry what the fakes saw back to the test. Swapped table
// slots are put back at the end of the test. The last test covers the available-memory query.
struct Lines {
    std::vector<std::string> text;
    std::vector<std::u16string> wide;
};

// The string is built from the count rather than up to a terminator, so a wrong count handed over
// by the replay shows as a wrong line.
int collect_text(void* data, const void* text, int64_t count, int64_t) {
    static_cast<Lines*>(data)->text.emplace_back(static_cast<const char*>(text), static_cast<size_t>(count));
    return 0;
}

// The count is in char16_t units here, while the capacity of a wide replay is given in bytes.
int collect_wide(void* data, const void* text, int64_t count, int64_t) {
    static_cast<Lines*>(data)->wide.emplace_back(static_cast<const char16_t*>(text), static_cast<size_t>(count));
    return 0;
}

// Each line is itself a format, so it must hold no percent sign. The last argument 0 sets no
// format length, so the whole text is taken. The caller owns the journal and has to pass it to
// destroy.
ZTSOBJECT* journal_with(std::initializer_list<const char16_t*> lines) {
    ZTSOBJECT* j = host_journal_create(0, 0);
    for (const char16_t* l : lines) EXPECT_EQ(journal_put(j, 0, l, 0), 0);
    return j;
}

// Slots are kept as untyped pointers, so the entry is cast back to its signature before the call.
// The journal must not be used afterwards, which is why the tests read its entries first.
void destroy(ZTSOBJECT* j) { reinterpret_cast<ZTSJCLEARFN>(j->fns[JOURNAL_SLOT_DESTROY])(j); }

// Buffers are filled with this before a replay, so that a write outside the room given is noticed;
// it occurs in none of the lines that are put.
constexpr char kGuard = '#';

TEST(Journal, WideLength) {
    EXPECT_EQ(get_wide_length(nullptr), 0);
    EXPECT_EQ(get_wide_length(u""), 0);
    EXPECT_EQ(get_wide_length(u"abc"), 3);
}

TEST(Journal, PutFormatsIntoTheJournal) {
    vmtest::TestHost th;
    ZTSOBJECT* j = host_journal_create(0, 0);
    ASSERT_NE(j, nullptr);
    // The 0 after the format is the format length, not a value; the values begin with 5. %S takes
    // a wide string and %s a narrow one, and both end up as wide text in the entry.
    EXPECT_EQ(journal_put(j, 2, u"n=%d %S|%s", 0, 5, u"wide", "narrow"), 0);
    EXPECT_EQ(journal_put(j, 1, u"cut here", 3), 0);  // a format length limits the text
    // 0x83bfc001 is above the largest int32_t, hence the unsigned literal and the cast. The entry
    // must show the same digits in upper-case hexadecimal.
    EXPECT_EQ(journal_put_code(j, 3, static_cast<int32_t>(0x83bfc001u), 1), 0);
    auto entries = host::journal_entries(j);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, 2);
    EXPECT_EQ(entries[0].second, u"n=5 wide|narrow");
    EXPECT_EQ(entries[1].second, u"cut");
    EXPECT_EQ(entries[2].first, 3);
    EXPECT_NE(entries[2].second.find(u"83BFC001"), std::u16string::npos);

    char16_t buffer[12];
    int64_t needed = 0;
    // All 12 units are text, with no terminator inside the capacity, and needed reports the full
    // length of the message rather than the length after the cut.
    EXPECT_EQ(kernel_format_message(j, static_cast<int32_t>(0x83bfc001u), buffer, 12, &needed), 0);
    EXPECT_EQ(needed, static_cast<int64_t>(entries[2].second.size()));
    EXPECT_EQ(std::u16string(buffer, 12), entries[2].second.substr(0, 12));  // cut to the capacity

    int64_t length = 0;
    // A null owner is accepted. %i takes the 3 and the %m adds nothing, so the result is three
    // blanks, "3", ")" and a blank: length 6.
    EXPECT_EQ(kernel_format_journal(nullptr, u"   %i) %m", 0, buffer, 12, &length, 3), 0);
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(length)), u"   3) ");
    destroy(j);
}

// A kernel of the test's own, reached through an owner record as the callers pass it.
void* const* g_owner_seen = nullptr;
// Answers with 7 and a length of 42, values the test can only get back if the call went through
// this function and both were handed on unchanged.
int owner_format(ZTSOBJECT*, void* const* owner_record, const char16_t*, int64_t, char16_t*, int64_t, int64_t* length,
                 va_list) {
    g_owner_seen = owner_record;
    EXPECT_EQ(owner_record[1], nullptr);
    *length = 42;
    return 7;
}

TEST(Journal, FormatJournalUsesTheOwnersKernel) {
    vmtest::TestHost th;
    // The other slots stay null, so formatting has to get by with the format slot alone.
    std::vector<void*> slots(KERNEL_SLOT_COUNT, nullptr);
    slots[KERNEL_SLOT_FORMAT] = reinterpret_cast<void*>(&owner_format);
    ZTSOBJECT kernel{slots.data()};
    void* record[6] = {};
    // The indexes are byte offsets divided by the pointer size of 8: 0x28 / 8 = 5 and 0x18 / 8 =
    // 3. So owner[3] leads to the record and record[5] to the kernel; the remaining entries stay
    // null, which owner_format checks for record[1].
    record[0x28 / 8] = &kernel;
    void* owner[4] = {};
    owner[0x18 / 8] = record;
    char16_t buffer[4];
    int64_t length = 0;
    EXPECT_EQ(kernel_format_journal(owner, u"x", 1, buffer, 4, &length), 7);
    EXPECT_EQ(length, 42);
    ASSERT_NE(g_owner_seen, nullptr);
}

TEST(Replay, TextModeCopiesLinesWithLineFeeds) {
    vmtest::TestHost th;
    ZTSOBJECT* j = journal_with({u"first", u"second line"});
    char buffer[64];
    std::memset(buffer, kGuard, sizeof buffer);
    // The length goes in as the capacity and comes out as the bytes written. Here 40 goes in and 6
    // + 12 = 18 comes out, each line counted with its line feed. The buffer is larger than the 40,
    // which leaves guard bytes to check behind it.
    int64_t length = 40;
    EXPECT_EQ(qjjnltobuf(j, buffer, &length, nullptr, nullptr, 0), 0);
    EXPECT_EQ(length, 18);
    EXPECT_EQ(std::string(buffer, 18), "first\nsecond line\n");
    EXPECT_EQ(buffer[18], '\0');  // the rest of the room is cleared
    EXPECT_EQ(buffer[40], kGuard);
    EXPECT_TRUE(host::journal_entries(j).empty()) << "the replay empties the journal";
    destroy(j);
}

TEST(Replay, TextModeNeverWritesPastTheCapacity) {
    vmtest::TestHost th;
    // At capacity 8 the two lines take 5 + 3 = 8 and fill the room exactly. At 7 the second line
    // finds only 2 bytes left and is not written in part. At 4 the first line is passed over, yet
    // the second is still tried, so a line that does not fit does not end the replay.
    struct Case {
        int64_t capacity;
        bool with_routine;
        std::string in_buffer;
        std::vector<std::string> routed;
    };
    // "abcd" needs 5 bytes with its line feed, "xy" 3.
    const Case cases[] = {
        {5, true, "abcd\n", {"xy"}},   {4, true, "xy\n", {"abcd"}},  // a later, shorter line still fits
        {8, true, "abcd\nxy\n", {}},   {7, false, "abcd\n", {}},     // no routine: the line is dropped
        {0, true, "", {"abcd", "xy"}},
    };
    for (const auto& c : cases) {
        ZTSOBJECT* j = journal_with({u"abcd", u"xy"});
        char buffer[32];
        std::memset(buffer, kGuard, sizeof buffer);
        Lines lines;
        int64_t length = c.capacity;
        EXPECT_EQ(qjjnltobuf(j, buffer, &length, c.with_routine ? &collect_text : nullptr, &lines, 0), 0);
        // Lines that went to the routine or were dropped do not count in the returned length.
        EXPECT_EQ(length, static_cast<int64_t>(c.in_buffer.size())) << c.capacity;
        EXPECT_EQ(std::string(buffer, c.in_buffer.size()), c.in_buffer);
        // The check starts at the capacity and not at the end of the text, because the unused room
        // in between is cleared and no longer holds the guard.
        for (size_t i = static_cast<size_t>(c.capacity); i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], kGuard) << "capacity " << c.capacity << " written at " << i;
        }
        EXPECT_EQ(lines.text, c.routed) << c.capacity;
        destroy(j);
    }
}

TEST(Replay, LongLinesAreCutTo999BytesForTheRoutine) {
    vmtest::TestHost th;
    std::u16string long_line(1500, u'x');
    ZTSOBJECT* j = journal_with({long_line.c_str()});
    Lines lines;
    // With a capacity of 0 no line can fit, so the null buffer is acceptable and the line must go
    // to the routine. It arrives there without a line feed, as 999 of its 1500 characters.
    int64_t length = 0;
    EXPECT_EQ(qjjnltobuf(j, nullptr, &length, &collect_text, &lines, 0), 0);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(lines.text.size(), 1u);
    EXPECT_EQ(lines.text[0], std::string(999, 'x'));
    destroy(j);
}

TEST(Replay, UnconvertibleCharactersKeepWhatWasConverted) {
    vmtest::TestHost th;
    // The euro sign has no byte in the target encoding and becomes a question mark, while U+00E9
    // becomes the single byte E9. The characters after the euro sign are still converted and the
    // replay still returns 0.
    ZTSOBJECT* j = journal_with({u"a\u20acb\u00e9"});
    char buffer[16] = {};
    int64_t length = sizeof buffer;
    EXPECT_EQ(qjjnltobuf(j, buffer, &length, nullptr, nullptr, 0), 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "a?b\xe9\n");
    destroy(j);
}

TEST(Replay, WideModeCountsBytesAgainstTheByteCapacity) {
    vmtest::TestHost th;
    // The first line leaves 18 - 8 = 10 bytes, just enough for the second. At 17 only 9 are left,
    // so "cde" goes to the routine whole and without its CR LF. At 7 even the first line is one
    // byte too long.
    struct Case {
        int64_t capacity;  // bytes
        std::u16string in_buffer;
        std::vector<std::u16string> routed;
    };
    // "ab" takes 8 bytes with CR LF, "cde" 10.
    const Case cases[] = {
        {18, u"ab\r\ncde\r\n", {}},
        {17, u"ab\r\n", {u"cde"}},
        {8, u"ab\r\n", {u"cde"}},
        {7, u"", {u"ab", u"cde"}},
    };
    for (const auto& c : cases) {
        ZTSOBJECT* j = journal_with({u"ab", u"cde"});
        char16_t buffer[16];
        for (auto& u : buffer) u = u'#';
        Lines lines;
        int64_t length = c.capacity;
        EXPECT_EQ(qjjnltobuf(j, buffer, &length, &collect_wide, &lines, 1), 0);
        // The returned length is in bytes as well, two for each unit.
        EXPECT_EQ(length, static_cast<int64_t>(2 * c.in_buffer.size())) << c.capacity;
        EXPECT_EQ(std::u16string(buffer, c.in_buffer.size()), c.in_buffer);
        // Rounding up skips a unit that lies partly inside the capacity. For 17 the check starts
        // at unit 9, since unit 8 covers bytes 16 and 17 and its first byte belongs to the room.
        for (size_t i = static_cast<size_t>(c.capacity + 1) / 2; i < 16; ++i) {
            ASSERT_EQ(buffer[i], u'#') << "capacity " << c.capacity << " written at unit " << i;
        }
        EXPECT_EQ(lines.wide, c.routed);
        destroy(j);
    }
}

// A journal of the test's own that records the sink it is handed.
ZTSJSINK g_sink_seen;
int g_sink_calls = 0;
// Status that fake_sink gives when it is handed a sink. It outlives a test, so each test that uses
// the fake sets it before the replay.
int g_sink_answer = 0;
int32_t g_transcoder_encoding = -1;
// The sink is copied by value so that the test can examine it after qjjnltobuf has returned. A
// call with a null sink answers 0 and leaves the globals alone, so they describe the call that
// carried a record.
int fake_sink(ZTSOBJECT*, int32_t option, int32_t, ZTSJSINK* sink, int64_t, int64_t, int64_t, int64_t, int64_t) {
    EXPECT_EQ(option, kJournalReplayOption);
    if (sink) {
        g_sink_seen = *sink;
        g_transcoder_encoding = sink->transcoder ? sink->transcoder->encoding : -1;  // gone after the replay
        ++g_sink_calls;
        return g_sink_answer;
    }
    return 0;
}
int fake_clear(ZTSOBJECT*) { return 0; }

TEST(Replay, SinkRecordIsFullySet) {
    vmtest::TestHost th;
    std::vector<void*> slots(16, nullptr);
    slots[JOURNAL_SLOT_SINK] = reinterpret_cast<void*>(&fake_sink);
    slots[JOURNAL_SLOT_CLEAR] = reinterpret_cast<void*>(&fake_clear);
    ZTSOBJECT journal{slots.data()};
    th.record()->nls->encoding_number = 61;  // the session's, told apart from the alternative 20
    // Bit 1 selects the wide mode, which uses the wide buffer and no transcoder. Bit 2 selects the
    // alternative encoding in text mode, and 0 stands for text in the session's encoding.
    for (uint32_t flags : {0u, 1u, 2u}) {
        // Overwrites the record of the previous round; without this, a round whose sink never
        // arrived would be checked against old but plausible values.
        std::memset(&g_sink_seen, 0xA5, sizeof g_sink_seen);
        g_sink_answer = 0;
        char buffer[8];
        int64_t length = sizeof buffer;
        int data = 0;
        EXPECT_EQ(qjjnltobuf(&journal, buffer, &length, &collect_text, &data, flags), 0);
        const ZTSJSINK& s = g_sink_seen;
        EXPECT_EQ(s.tag, kJournalSinkTag);
        EXPECT_EQ(s.pad04, 0u);
        EXPECT_EQ(s.pad08, 0u);
        ASSERT_NE(s.zero_a, nullptr);
        ASSERT_NE(s.zero_b, nullptr);
        EXPECT_EQ(s.zero_a(), 0);
        EXPECT_EQ(s.zero_b(), 0);
        EXPECT_EQ(s.pad20[0], 0u);
        EXPECT_EQ(s.pad20[1], 0u);
        EXPECT_EQ(s.bytes, &journal_copy_bytes);
        EXPECT_EQ(s.line, flags & 1 ? &journal_copy_wide : &journal_line_to_text);
        for (uint64_t p : s.pad40) EXPECT_EQ(p, 0u);
        EXPECT_EQ(s.user_line, &collect_text);
        EXPECT_EQ(s.user_data, &data);
        EXPECT_EQ(s.capacity, 8);
        EXPECT_EQ(s.written, 0);
        EXPECT_EQ(s.zero98, 0);
        EXPECT_EQ(s.pad9c, 0);
        if (flags & 1) {
            EXPECT_EQ(s.buffer, nullptr);
            EXPECT_EQ(s.wide_buffer, reinterpret_cast<char16_t*>(buffer));
            EXPECT_EQ(s.transcoder, nullptr);
        } else {
            EXPECT_EQ(s.buffer, buffer);
            EXPECT_EQ(s.wide_buffer, nullptr);
            // Only the pointer is compared with null. The transcoder has been given back by now,
            // so its encoding is taken from the global that fake_sink filled during the replay.
            ASSERT_NE(s.transcoder, nullptr);
            EXPECT_EQ(g_transcoder_encoding, flags & 2 ? kReplayAltEncoding : th.record()->nls->encoding_number);
        }
    }
    // a journal that cannot replay: 1, and the transcoder is given back (the leak
    // check of the sanitizer build sees it)
    g_sink_answer = -5;
    char buffer[8];
    int64_t length = sizeof buffer;
    EXPECT_EQ(qjjnltobuf(&journal, buffer, &length, nullptr, nullptr, 0), 1);
    // On failure the length keeps the capacity that was passed in, so it does not say how much was
    // written.
    EXPECT_EQ(length, 8);
}

int failing_resource(ZTSOBJECT*, const char16_t*, int64_t, int32_t, void*, int64_t*) { return -1; }
int nls_says_33(ZTSOBJECT*, int32_t* number) {
    *number = 33;
    return 0;
}
int failing_nls_encoding(ZTSOBJECT*, int32_t*) { return -1; }

TEST(Replay, SessionEncodingFromResourceElseObjectElseDefault) {
    vmtest::TestHost th;
    th.record()->nls->encoding_number = 61;
    auto& k = th.host().kernel_tables();
    // Both original entries are kept so that the tables can be put back after the loop.
    void* resource = k.kernel.data()[KERNEL_SLOT_NLS_RESOURCE];
    void* encoding = k.nls.data()[NLS_SLOT_ENCODING];
    std::vector<void*> slots(16, nullptr);
    slots[JOURNAL_SLOT_SINK] = reinterpret_cast<void*>(&fake_sink);
    slots[JOURNAL_SLOT_CLEAR] = reinterpret_cast<void*>(&fake_clear);
    ZTSOBJECT journal{slots.data()};
    // 61 can only come from the resource and 33 only from the encoding query. The first case
    // expects 61 although the query would also answer, which shows that the resource is asked
    // first.
    struct Case {
        void* resource;
        void* encoding;
        int32_t expected;
    };
    const Case cases[] = {
        {resource, reinterpret_cast<void*>(&nls_says_33), 61},
        {reinterpret_cast<void*>(&failing_resource), reinterpret_cast<void*>(&nls_says_33), 33},
        {reinterpret_cast<void*>(&failing_resource), reinterpret_cast<void*>(&failing_nls_encoding), kDefaultEncoding},
    };
    for (const auto& c : cases) {
        k.kernel.set(KERNEL_SLOT_NLS_RESOURCE, c.resource);
        k.nls.set(NLS_SLOT_ENCODING, c.encoding);
        g_sink_answer = 0;
        char buffer[4];
        int64_t length = sizeof buffer;
        EXPECT_EQ(qjjnltobuf(&journal, buffer, &length, nullptr, nullptr, 0), 0);
        EXPECT_EQ(g_transcoder_encoding, c.expected);
    }
    k.kernel.set(KERNEL_SLOT_NLS_RESOURCE, resource);
    k.nls.set(NLS_SLOT_ENCODING, encoding);
}

// Length query and converter that misbehave: the converted length is three bytes a
// unit, and the conversion fails, so the low bytes of the units are taken.
int long_length(ZTSOBJECT*, int32_t, const char16_t*, int64_t bytes, int32_t, int64_t* length) {
    *length = bytes / 2 * 3;
    return 0;
}
int failing_convert(ZTSTRANSCODER*, const char16_t*, int64_t, char*, int64_t, int64_t* length, int32_t) {
    *length = 0;
    return -1;
}

// For three units, 6 bytes, long_length reports 6 / 2 * 3 = 9 bytes, and the converter then fails.
// The fallback takes one low byte from each unit, so it must stop at the 3 units of the line and
// not at the 9 bytes announced.
TEST(Replay, FallbackReadsNoMoreUnitsThanTheLineHas) {
    vmtest::TestHost th;
    auto& k = th.host().kernel_tables();
    void* saved_length = k.nls.data()[NLS_SLOT_LENGTH];
    void* saved_convert = k.transcoder.data()[TRANSCODER_SLOT_CONVERT];
    k.nls.set(NLS_SLOT_LENGTH, reinterpret_cast<void*>(&long_length));
    k.transcoder.set(TRANSCODER_SLOT_CONVERT, reinterpret_cast<void*>(&failing_convert));

    // journal_line_to_text is called directly here, so the test fills in what the replay would
    // otherwise set. No routine is given, so the line has to fit in the buffer.
    ZTSJSINK sink{};
    sink.tag = kJournalSinkTag;
    char buffer[32];
    std::memset(buffer, kGuard, sizeof buffer);
    sink.buffer = buffer;
    sink.capacity = sizeof buffer;
    ZTSOBJECT* nls = static_cast<ZTSOBJECT*>(th.record()->kernel->fns[KERNEL_SLOT_NLS_OBJECT]);
    // The test obtained this transcoder itself and therefore has to destroy it, through the
    // transcoder's own slot, before it ends.
    sink.transcoder = reinterpret_cast<ZTSNLSTRANSCODERFN>(nls->fns[NLS_SLOT_TRANSCODER])(nls, 20, 0, 0);
    // exactly three units on the heap: reading a fourth is caught by the sanitizer
    std::vector<char16_t> line = {u'a', u'b', u'c'};
    EXPECT_EQ(journal_line_to_text(&sink, line.data(), 3, 0), 0);
    // Three bytes and the line feed, not the nine that the length query announced.
    EXPECT_EQ(sink.written, 4);
    EXPECT_EQ(std::string(buffer, 4), "abc\n");
    reinterpret_cast<ZTSTRDESTROYFN>(sink.transcoder->fns[TRANSCODER_SLOT_DESTROY])(sink.transcoder);

    k.nls.set(NLS_SLOT_LENGTH, saved_length);
    k.transcoder.set(TRANSCODER_SLOT_CONVERT, saved_convert);
}

TEST(Replay, CopyBytesFitsOrGoesToTheRoutine) {
    ZTSJSINK sink{};
    char buffer[6];
    std::memset(buffer, kGuard, sizeof buffer);
    Lines lines;
    sink.buffer = buffer;
    sink.capacity = 5;
    sink.user_line = &collect_text;
    sink.user_data = &lines;
    // Unlike the line functions, this one adds no line feed. After "abc" written is 3; "def" goes
    // to the routine and leaves it there, so "gh" still fits with 3 + 2 = 5.
    EXPECT_EQ(journal_copy_bytes(&sink, "abc", 3, 0), 0);
    EXPECT_EQ(journal_copy_bytes(&sink, "def", 3, 0), 0);  // 6 > 5
    EXPECT_EQ(journal_copy_bytes(&sink, "gh", 2, 0), 0);
    EXPECT_EQ(sink.written, 5);
    EXPECT_EQ(std::string(buffer, 6), "abcgh#");
    EXPECT_EQ(lines.text, std::vector<std::string>{"def"});
    // This sink has neither a wide buffer nor a transcoder; with a count of 0 both calls still
    // return 0 and leave written at 5.
    EXPECT_EQ(journal_copy_wide(&sink, u"x", 0, 0), 0);  // count 0: nothing
    EXPECT_EQ(journal_line_to_text(&sink, u"x", 0, 0), 0);
    EXPECT_EQ(sink.written, 5);
}

TEST(AvailableMemory, MinimumAndMaximum) {
    vmtest::TestHost th;
    auto& m = th.host().memory();
    // Set relative to what is already in use, so that exactly 5000 bytes are available.
    m.cap = m.in_use + 5000;
    // A 0 in either column means no limit on that side. With 6000 and 9000 the 5000 available are
    // under the maximum but short of the minimum, so the result is 0 and not a smaller amount.
    struct Case {
        double minimum, maximum;
        uint64_t bytes;
    };
    const Case cases[] = {
        {0, 0, 5000},                                    // no cap
        {0, 1000, 1000},                                 // capped at the maximum
        {0, 9000, 5000}, {4000, 0, 5000}, {6000, 0, 0},  // a minimum above the amount yields 0
        {6000, 9000, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so a result that was never stored fails.
        uint64_t bytes = 77;
        EXPECT_EQ(get_available_memory(&bytes, 0, c.minimum, c.maximum), 0);
        EXPECT_EQ(bytes, c.bytes) << c.minimum << " " << c.maximum;
    }
    // A cap of 0 means unlimited, not that nothing is left. The amount then depends on the
    // machine, so only a positive result is asked for.
    m.cap = 0;
    uint64_t bytes = 0;
    EXPECT_EQ(get_available_memory(&bytes, 0, 0, 0), 0);
    EXPECT_GT(bytes, 0u);
}

}  // namespace
