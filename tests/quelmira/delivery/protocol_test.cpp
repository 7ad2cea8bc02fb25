// The protocol's helpers: count widths, series decimals and the status check.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include "delivery/protocol.h"
#include "frame/abi/missing.h"
#include "frame/runstate.h"
#include "host/host.h"
#include "support/test_host.h"

namespace {

TEST(Widths, ColumnWidthForCount) {
    const struct {
        int32_t count;
        int32_t width;
    } cases[] = {
        {-5, 4},    {0, 4},      {1, 4},         {9999, 4},        {10000, 5},
        {99999, 5}, {100000, 6}, {999999999, 9}, {1000000000, 10}, {std::numeric_limits<int32_t>::max(), 10},
    };
    for (const auto& c : cases) EXPECT_EQ(dlv::column_width_for_count(c.count), c.width) << c.count;
}

TEST(Widths, DecimalsForRange) {
    const double m = qm_abi::missing_value();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        std::vector<double> values;
        int32_t decimals;
    } cases[] = {
        {"a zero value", {0.0, 5.0}, 84},
        {"largest 1e10 or more", {1e10, 2.0}, 84},
        {"all missing", {m, m}, 84},
        {"no values", {}, 84},
        {"smallest at 0.001", {0.001, 5.0}, 84},
        {"largest 5", {5.0, 0.5}, 5},
        {"largest between 10 and 1e6", {12.0, 999999.0}, 4},
        {"largest 0.05", {0.05, 0.002}, 6},
        {"largest 0.005", {0.005, 0.002}, 7},
        {"largest 1e6", {1e6}, 3},
        {"largest 1e7", {1e7}, 2},
        {"largest 1e8", {1e8}, 1},
        {"largest 1e9", {-1e9}, 0},
        {"missing and infinite values are skipped", {m, inf, -inf, 5.0}, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dlv::decimals_for_range(static_cast<int32_t>(c.values.size()), c.values.data()), c.decimals)
            << c.what;
}

TEST(Status, LoggedOnlyStatusLeavesTheReturnCode) {
    vmtest::TestHost th;
    th.begin_step();
    dlv::report_delivery_status(DLV_STATUS_LOGGED_ONLY);
    EXPECT_EQ(th.host().step().max_status, 0);
    EXPECT_NE(th.log().find("NOTE: "), std::string::npos) << th.log();
    dlv::report_delivery_status(static_cast<int32_t>(0x8001F801u));
    EXPECT_EQ(th.host().step().max_status, 120);
    EXPECT_NE(th.log().find("ERROR: "), std::string::npos);
    th.end_step();
}

// Text items kept for the step: a host whose items are the texts asked for, so that
// every item handed out can be read back.
class KeptTexts : public ::testing::Test {
protected:
    static std::deque<std::string>& made() {
        static std::deque<std::string> texts;
        return texts;
    }
    static const std::string& text_of(void* item) { return *static_cast<const std::string*>(item); }
    void SetUp() override {
        made().clear();
        auto text_item = +[](const char* text, int length) -> void* {
            made().push_back(length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length)));
            return &made().back();
        };
        auto msg_item = +[](int catalogue, int number) -> void* {
            made().push_back("message " + std::to_string(catalogue) + "/" + std::to_string(number));
            return &made().back();
        };
        QM_HOST_SET(th.host().table(), host_output_text_item, text_item);
        QM_HOST_SET(th.host().table(), host_output_msg_item, msg_item);
        th.begin_step();
    }
    void TearDown() override { th.end_step(); }

    vmtest::TestHost th;
    std::unique_ptr<ZTSPROC> s = std::make_unique<ZTSPROC>();  // zero-filled, as a step starts
};

TEST_F(KeptTexts, ATextAskedAgainGetsTheSameItem) {
    char buffer[64] = "Nobs";
    void* first = dlv::literal(s.get(), buffer, -1);
    EXPECT_EQ(dlv::literal(s.get(), buffer, 4), first);
    EXPECT_EQ(made().size(), 1u);
    EXPECT_EQ(text_of(first), "Nobs");

    // new bytes where the text was: a new item
    std::memcpy(buffer, "Mean", 4);
    void* changed = dlv::literal(s.get(), buffer, 4);
    EXPECT_EQ(text_of(changed), "Mean");
    EXPECT_EQ(text_of(first), "Nobs") << "the first item keeps its text";
    // a shorter text at the same place
    EXPECT_EQ(text_of(dlv::literal(s.get(), buffer, 2)), "Me");

    // too long to keep: the host's item every time, and right
    const std::string longer(60, 'x');
    void* a = dlv::literal(s.get(), longer.c_str(), -1);
    void* b = dlv::literal(s.get(), longer.c_str(), -1);
    EXPECT_NE(a, b);
    EXPECT_EQ(text_of(b), longer);

    // a message's text is kept by its number; the same bytes under another kind are another text
    void* label = dlv::msg(s.get(), 5025);
    EXPECT_EQ(dlv::msg(s.get(), 5025), label);
    EXPECT_EQ(text_of(label), "message 719/5025");
    // a number that shares its slot does not confuse it
    EXPECT_EQ(text_of(dlv::msg(s.get(), 5025 + kDlvTextSlots)), "message 719/" + std::to_string(5025 + kDlvTextSlots));
    EXPECT_EQ(text_of(dlv::msg(s.get(), 5025)), "message 719/5025");
    ZTSDLVTEXT* slot = dlv::text_slot(s.get(), 5001, buffer, 4);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->item, nullptr) << "\"Mean\" was kept as itself, not as message 5001";

    // a new step asks the host again
    ZTSPROC next{};
    EXPECT_NE(dlv::msg(&next, 5025), label);
}

// More texts than the step keeps, asked for over and over from their own places:
// every item holds the text it was asked for.
TEST_F(KeptTexts, ManyTextsEachGetTheirOwn) {
    std::vector<std::string> texts;
    for (int k = 0; k < 300; ++k) texts.push_back("name" + std::to_string(k));
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < texts.size(); k += 1 + static_cast<size_t>(round)) {
            void* item = dlv::literal(s.get(), texts[k].c_str(), static_cast<int>(texts[k].size()));
            ASSERT_EQ(text_of(item), texts[k]) << round;
        }
    EXPECT_LT(made().size(), 3 * texts.size()) << "some were kept";
}

}  // namespace
