// The reasons journal: reasons by catalogue code and by format text, the flush as one
// note with the reason or a note with the numbered list, suppression, the cut at the
// buffer's capacity, and the failures of its own set-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/kernel_journal.h"
#include "indb/diagnostics.h"
#include "indb/reasons.h"
#include "support/test_host.h"

namespace {

// Catalogue codes have the top bit set, so they are negative as int32_t and are written as
// unsigned values with a cast. None of them is 0, the code that asks for a flush.
constexpr int32_t kOption = static_cast<int32_t>(0x83bfc071u);
constexpr int32_t kObs = static_cast<int32_t>(0x83bfc072u);
constexpr int32_t kView = static_cast<int32_t>(0x83bfc079u);
constexpr const char* kDisplay = "DATA=TD.Sales";

// Splits at newlines and keeps empty lines in between, but a final newline adds no extra element:
// "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& log) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        out.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Leaves suppress out on purpose, because that field belongs to the caller and survives a flush.
// All the fields tested here are released or reset by it.
bool is_empty(const ZSQLWHY& w) {
    return !w.journal && !w.pool && !w.buffer && w.count == 0 && w.used == 0 && w.capacity == 0;
}

// A zeroed record is all a caller has to provide; the first reason creates what is needed. With a
// single reason the heading is in the singular and the reason is indented by six blanks, the same
// width as a number prefix such as "   1) ".
TEST(Reasons, OneReasonIsShownWithoutItsNumber) {
    vmtest::TestHost th;
    ZSQLWHY w{};
    EXPECT_EQ(zsqlwhy(&w, kOption, "DBCONDITION=", "x > 0"), 0);
    EXPECT_EQ(w.count, 1);
    th.clear_log();
    EXPECT_EQ(zsqlwhy_flush(&w, kDisplay), 0);
    const std::vector<std::string> lines = lines_of(th.log());
    ASSERT_GE(lines.size(), 2u) << th.log();
    EXPECT_EQ(lines[0], "NOTE: The data set DATA=TD.Sales is not processed in the database for the following reason:");
    EXPECT_EQ(lines[1], "      The option DBCONDITION=x > 0 is in effect.");
    EXPECT_TRUE(is_empty(w)) << "the flush releases journal, pool and buffer";
}

// Mixes reasons by code and by format text to show that both share one numbering, in the order of
// the calls. The doubled percent sign in the format comes out as a single one.
TEST(Reasons, SeveralReasonsAreNumberedInOrder) {
    vmtest::TestHost th;
    ZSQLWHY w{};
    // The argument travels through a variable argument list, where nothing converts it, so the
    // cast gives it the width the message's format reads.
    EXPECT_EQ(zsqlwhy(&w, kObs, "OBS=", static_cast<long long>(0)), 0);
    EXPECT_EQ(zsqlwhy_text(&w, u"The member %hs is %i%% ready.", "T", 50), 0);
    EXPECT_EQ(zsqlwhy(&w, kView), 0);
    th.clear_log();
    // Code 0 adds no reason but flushes, with the next argument as the name for the heading. A
    // null format does the same for zsqlwhy_text further down.
    EXPECT_EQ(zsqlwhy(&w, 0, kDisplay), 0);
    const std::vector<std::string> lines = lines_of(th.log());
    ASSERT_GE(lines.size(), 4u) << th.log();
    EXPECT_EQ(lines[0],
              "NOTE: The data set DATA=TD.Sales is not processed in the database for the following 3 reasons:");
    EXPECT_EQ(lines[1], "   1) The data set option OBS=0 is in effect.");
    EXPECT_EQ(lines[2], "   2) The member T is 50% ready.");
    EXPECT_EQ(lines[3], "   3) The member is a view of the host, not a database table.");
    EXPECT_TRUE(is_empty(w));
    // numbering starts again after a flush
    zsqlwhy(&w, kView);
    zsqlwhy_text(&w, u"second");
    th.clear_log();
    EXPECT_EQ(zsqlwhy_text(&w, nullptr, kDisplay), 0);
    EXPECT_NE(th.log().find("\n   1) The member is a view"), std::string::npos) << th.log();
    EXPECT_NE(th.log().find("\n   2) second"), std::string::npos) << th.log();
}

// A flush without reasons writes no heading at all. A suppressed one drops the reasons it holds
// but still releases everything, so the caller needs no separate clean-up.
TEST(Reasons, NothingOrSuppressedReportsNothing) {
    vmtest::TestHost th;
    ZSQLWHY w{};
    th.clear_log();
    EXPECT_EQ(zsqlwhy_flush(&w, kDisplay), 0);
    EXPECT_EQ(th.log(), "");
    EXPECT_TRUE(is_empty(w));

    zsqlwhy(&w, kView);
    zsqlwhy(&w, kView);
    w.suppress = 1;
    th.clear_log();
    EXPECT_EQ(zsqlwhy_flush(&w, kDisplay), 0);
    EXPECT_EQ(th.log(), "");
    EXPECT_TRUE(is_empty(w)) << "a suppressed flush still releases";
    EXPECT_EQ(w.suppress, 1) << "suppress stays as the caller set it";
    EXPECT_EQ(zsqlwhy(nullptr, kView), 1);
}

TEST(Reasons, LongReasonIsCutAtTheBuffer) {
    vmtest::TestHost th;
    ZSQLWHY w{};
    const std::string long_name(1200, 'n');
    zsqlwhy_text(&w, u"%hs", long_name.c_str());
    zsqlwhy(&w, kView);
    th.clear_log();
    zsqlwhy_flush(&w, kDisplay);
    const std::vector<std::string> lines = lines_of(th.log());
    ASSERT_GE(lines.size(), 3u);
    // The capacity of 1000 includes the prefix "   1) " of 6 characters, so 994 of the 1200
    // letters remain. The reason after it arrives whole, which shows that the cut does not spill
    // over.
    EXPECT_EQ(lines[1], "   1) " + std::string(static_cast<size_t>(kReasonCapacity) - 6, 'n'))
        << "prefix and reason together fill the 1000 characters";
    EXPECT_EQ(lines[2], "   2) The member is a view of the host, not a database table.");
}

// Each failure of the journal's own set-up loses the reason, answers 1 and says why
// in the kernel journal; the record recovers at the next reason.
TEST(Reasons, SetUpFailuresGoToTheKernelJournal) {
    vmtest::TestHost th;
    // Collects the messages of all rounds. Each round fails at one step only, so no single round
    // can show all the texts checked at the end.
    std::u16string seen;
    // the n-th allocation fails, for every allocation the set-up makes
    for (int n = 1; n <= 20; ++n) {
        ZSQLWHY w{};
        // The setting reads as which allocation fails and how many: "3:1" lets two succeed and
        // fails the third alone. It is cleared right after the call, so that the recovery below
        // runs with memory available.
        th.host().settings().set(host::Setting::MEMFAIL, std::to_string(n) + ":1");
        th.begin_step();
        const int rc = zsqlwhy(&w, kView);
        th.host().settings().clear(host::Setting::MEMFAIL);
        std::u16string entries;
        for (auto& e : host::journal_entries(kernel_own_journal())) entries += e.second + u"\n";
        // Success means that n lies beyond the last allocation of the set-up and every step has
        // had its failure. This ends the loop without a fixed count in the test; 20 is just an
        // upper bound.
        if (rc == 0) {
            // the set-up made fewer allocations than n
            zsqlwhy_flush(&w, kDisplay);
            th.end_step();
            break;
        }
        EXPECT_NE(entries.find(u"in zsqlwhy"), std::u16string::npos) << n;
        seen += entries;
        // Uses the same record without resetting it, so the failed set-up must have left it in a
        // state from which it can start again. Only this second reason is reported, as the first
        // was lost.
        zsqlwhy(&w, kView);
        th.clear_log();
        EXPECT_EQ(zsqlwhy_flush(&w, kDisplay), 0);
        EXPECT_NE(th.log().find("not a database table"), std::string::npos) << "recovered after failure " << n;
        th.end_step();
        // Emptied before the next round, so that the search for "in zsqlwhy" cannot be satisfied
        // by an entry of this one.
        reinterpret_cast<int (*)(ZTSOBJECT*)>(kernel_own_journal()->fns[JOURNAL_SLOT_CLEAR])(kernel_own_journal());
    }
    EXPECT_NE(seen.find(u"Failed to create memory pool in zsqlwhy"), std::u16string::npos);
    EXPECT_NE(seen.find(u"Failed to create journal in zsqlwhy"), std::u16string::npos);
    EXPECT_NE(seen.find(u"Not enough memory to allocate message buffer in zsqlwhy"), std::u16string::npos);
    EXPECT_NE(seen.find(u"ERROR: The kernel has no memory left for the request."), std::u16string::npos)
        << "the status";
}

}  // namespace
