// The list of PRINT= and plot requests (frame/abi/plot_requests.def): every row has
// its switch bit, its own request byte and, when it can be dropped, its message; no
// two rows share one; every option has one ALL and one NONE; and what the readers do
// with the list (ALL, BASIC, NONE, the graphics switch, the drops) on a run state.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/abi/grammar_names.h"
#include "frame/abi/parse_result.h"
#include "frame/plot_requests.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/issued.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

using requests::InAll;
using requests::Need;
using requests::Option;
using requests::PlotRequest;
using requests::Role;

// Checks the table of requests, then the functions that act on it. A Step sets switch bits in a
// statement and copies them into the request bytes of a run state; a function under test changes
// those bytes, and on() reads them back as the names of the rows that are set. Tests that expect
// messages clear the issued ones first and compare the numbers in order. The lookup here finds a
// message of group 719 in the host's catalog, and a null result means there is none.
const host::catalog::Message* message(int number) { return host::catalog::host_catalog().find(719, number); }

// The offset of the row's byte in the request bytes.
std::ptrdiff_t offset_of(const PlotRequest& q) {
    // The object only supplies addresses: the member's address less that of the object is the
    // offset, and no request value is read.
    static requests::Request r{};
    return reinterpret_cast<const unsigned char*>(&(r.*q.byte)) - reinterpret_cast<const unsigned char*>(&r);
}

TEST(PlotRequests, EveryRowHasItsBitByteAndMessage) {
    for (const PlotRequest& q : requests::kPlotRequests) {
        SCOPED_TRACE(q.name);
        // the bit is a switch bit of the grammar, named after the row
        EXPECT_GT(q.bit, 0);
        EXPECT_LT(q.bit, kSwitchBits);
        const char* bit_name = qm::grammar::switch_name(q.bit);
        ASSERT_NE(bit_name, nullptr);
        std::string expected = q.name;
        // Turns a request name into the form of a switch name, as in PLOTS=ACF to PLOTS_ACF. Each
        // name therefore has to contain an equals sign.
        expected[expected.find('=')] = '_';
        EXPECT_EQ(std::string(bit_name), expected);
        ASSERT_NE(q.byte, nullptr);
        // a request that can be dropped says so by name
        if (q.need == Need::Nothing) {
            EXPECT_EQ(q.message, 0);
        } else {
            ASSERT_NE(message(q.message), nullptr) << q.message;
            EXPECT_EQ(message(q.message)->severity, 'W');
            EXPECT_EQ(message(q.message)->text, std::string(q.name) + " is ignored.");
        }
        // Rows for a whole option, such as ALL and NONE, carry none of the attributes of an item.
        // ALL does not include them, BASIC does not include them, and no missing need can drop
        // them.
        if (q.role != Role::Item) {
            EXPECT_EQ(q.all, InAll::No);
            EXPECT_FALSE(q.basic);
            EXPECT_EQ(q.need, Need::Nothing);
        }
        if (q.basic) {
            EXPECT_EQ(q.option, Option::PLOTS);
        }
        if (q.group != 0) {
            EXPECT_TRUE(q.option == Option::PLOTS || q.option == Option::THUMBPLOTS);
        }
    }
}

TEST(PlotRequests, NoTwoRowsShareABitByteOrMessage) {
    std::set<int> bits, messages;
    std::set<std::ptrdiff_t> bytes;
    std::set<std::string> names;
    // Holds option and role for rows that are not items, so an option cannot have two ALL rows or
    // two NONE rows; the loop further down checks that neither is absent.
    std::set<std::pair<Option, Role>> group_roles;
    std::set<std::pair<Option, int>> thumbnail_groups;
    for (const PlotRequest& q : requests::kPlotRequests) {
        SCOPED_TRACE(q.name);
        EXPECT_TRUE(bits.insert(q.bit).second);
        EXPECT_TRUE(bytes.insert(offset_of(q)).second);
        EXPECT_TRUE(names.insert(q.name).second);
        // Number 0 means that the row has no message. Many rows may have it, so it is left out of
        // the uniqueness check.
        if (q.message) {
            EXPECT_TRUE(messages.insert(q.message).second);
        }
        if (q.role != Role::Item) {
            EXPECT_TRUE(group_roles.insert({q.option, q.role}).second);
        }
        // Among thumbnail items the group number must be unique, whereas rows of PLOTS are not
        // held to that.
        if (q.option == Option::THUMBPLOTS && q.role == Role::Item) {
            EXPECT_TRUE(thumbnail_groups.insert({q.option, q.group}).second);
        }
    }
    // every option has its ALL and its NONE
    for (Option o : {Option::PRINT, Option::PLOTS, Option::THUMBPLOTS, Option::CROSSPLOTS, Option::VECTORPLOTS,
                     Option::BYVECTORPLOTS, Option::COUNTPLOTS}) {
        EXPECT_TRUE(group_roles.count({o, Role::All})) << static_cast<int>(o);
        EXPECT_TRUE(group_roles.count({o, Role::None})) << static_cast<int>(o);
    }
    // the rows stand in the order of their bytes
    std::ptrdiff_t last = -1;
    for (const PlotRequest& q : requests::kPlotRequests) {
        EXPECT_GT(offset_of(q), last) << q.name;
        last = offset_of(q);
    }
}

// A run state whose statement sets the given switch bits.
struct Step {
    std::unique_ptr<ZTSPROC> s = std::make_unique<ZTSPROC>();
    ZTSOPTS opts{};
    ZTSSTMT stmt{};
    ZTSCTX ctx{};
    // The run state points to ctx, ctx to stmt and stmt to opts, all of them members, so a Step
    // must stay where it was built. The clearing comes first because it would wipe the link to
    // ctx, and the copy comes last because it needs the links and the bits in place.
    explicit Step(std::initializer_list<int> bits) {
        std::memset(s.get(), 0, sizeof(ZTSPROC));
        stmt.main = &opts;
        for (int b : bits) set_stmt_bit(&stmt, b);
        ctx.stmt = &stmt;
        s->ctx = &ctx;
        requests::copy_request_bits(s.get());
    }
};

// Includes the rows for ALL, BASIC and NONE, so the expected sets have to name these as well.
std::set<std::string> on(const ZTSPROC* s) {
    std::set<std::string> names;
    for (const PlotRequest& q : requests::kPlotRequests)
        if (s->req.*q.byte) names.insert(q.name);
    return names;
}

TEST(PlotRequests, AllAndBasicSetTheirItems) {
    // ALL and BASIC are separate choices, neither containing the other: without a season, BASIC
    // still sets CYCLES, CORR and DECOMP, which ALL leaves out, and ALL sets ACF and others that
    // BASIC does not. The row for the group stays set next to its items. In the last case
    // COUNTPLOTS=VALUES stays alone, since the ALL of another option does not touch it.
    struct Case {
        std::initializer_list<int> bits;
        bool seasonal;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {{SW_PRINT_ALL}, false, {"PRINT=ALL", "PRINT=SUMMARY", "PRINT=DESCSTATS"}},
        {{SW_PLOTS_BASIC},
         false,
         {"PLOTS=BASIC", "PLOTS=SERIES", "PLOTS=HISTOGRAM", "PLOTS=CYCLES", "PLOTS=CORR", "PLOTS=DECOMP"}},
        {{SW_PLOTS_ALL},
         false,
         {"PLOTS=ALL", "PLOTS=SERIES", "PLOTS=HISTOGRAM", "PLOTS=ACF", "PLOTS=PACF", "PLOTS=IACF", "PLOTS=WN",
          "PLOTS=SSA", "PLOTS=PERIODOGRAM", "PLOTS=SPECTRUM"}},
        {{SW_THUMBPLOTS_ALL},
         true,
         {"THUMBPLOTS=ALL", "THUMBPLOTS=SERIES", "THUMBPLOTS=ACF", "THUMBPLOTS=PACF", "THUMBPLOTS=IACF",
          "THUMBPLOTS=WN", "THUMBPLOTS=SA", "THUMBPLOTS=PCSA", "THUMBPLOTS=TCC", "THUMBPLOTS=SIC", "THUMBPLOTS=SC",
          "THUMBPLOTS=TCS", "THUMBPLOTS=IC", "THUMBPLOTS=TC", "THUMBPLOTS=CC"}},
        {{SW_CROSSPLOTS_ALL, SW_COUNTPLOTS_VALUES},
         true,
         {"CROSSPLOTS=ALL", "CROSSPLOTS=SERIES", "CROSSPLOTS=CCF", "COUNTPLOTS=VALUES"}},
    };
    for (const Case& c : cases) {
        Step step(c.bits);
        requests::expand_request_groups(step.s.get(), c.seasonal);
        EXPECT_EQ(on(step.s.get()), c.expected);
    }
}

TEST(PlotRequests, GraphicsOffClearsEveryPlotButNotPrint) {
    Step step({SW_PLOTS_ALL, SW_PLOTS_RESIDUAL, SW_THUMBPLOTS_SERIES, SW_CROSSPLOTS_CCF, SW_VECTORPLOTS_SCALED,
               SW_BYVECTORPLOTS_SERIES, SW_COUNTPLOTS_ALL, SW_PRINT_SUMMARY});
    EXPECT_FALSE(requests::no_plot_requests(step.s.get()));
    requests::clear_plot_requests(step.s.get());
    EXPECT_EQ(on(step.s.get()),
              (std::set<std::string>{"PRINT=SUMMARY", "PLOTS=NONE", "THUMBPLOTS=NONE", "CROSSPLOTS=NONE",
                                     "VECTORPLOTS=NONE", "BYVECTORPLOTS=NONE", "COUNTPLOTS=NONE"}));
    // The NONE bytes are set at this point, so they do not count as requests.
    EXPECT_TRUE(requests::no_plot_requests(step.s.get()));
    EXPECT_FALSE(requests::no_requests(step.s.get()));
    // PRINT=SUMMARY is still set here, yet no_requests now answers true: the NONE of PRINT
    // outweighs its items.
    step.s->req.print_none = 1;
    EXPECT_TRUE(requests::no_requests(step.s.get()));
}

TEST(PlotRequests, DropsTheRequestsOfOneNeedWithTheirMessagesInOrder) {
    vmtest::TestHost th;
    // A need names what a request depends on, and dropping it removes just the requests that
    // depend on it. Decomp takes out four of the seven with a message each, while PLOTS=SERIES,
    // which depends on none of the three, is left in every case.
    struct Case {
        Need need;
        std::vector<int> messages;
        std::set<std::string> left;
    };
    const Case cases[] = {
        {Need::Decomp, {3030, 3049, 3051, 3068}, {"PRINT=TRENDS", "PLOTS=SERIES", "CROSSPLOTS=CCF"}},
        {Need::Cross,
         {3075},
         {"PRINT=TRENDS", "PRINT=DECOMP", "PLOTS=SERIES", "PLOTS=CYCLES", "PLOTS=SA", "THUMBPLOTS=CC"}},
        {Need::Trends,
         {3013},
         {"PRINT=DECOMP", "PLOTS=SERIES", "PLOTS=CYCLES", "PLOTS=SA", "THUMBPLOTS=CC", "CROSSPLOTS=CCF"}},
    };
    for (const Case& c : cases) {
        // The bits are given out of table order on purpose of the check: the expected messages
        // ascend, so their order does not follow the order of this list.
        Step step({SW_THUMBPLOTS_CC, SW_PLOTS_SA, SW_PRINT_TRENDS, SW_PLOTS_CYCLES, SW_PRINT_DECOMP, SW_PLOTS_SERIES,
                   SW_CROSSPLOTS_CCF});
        // The need must be reported before the drop and no longer after it, so the query and the
        // drop agree on which rows belong to it.
        EXPECT_TRUE(requests::any_request(step.s.get(), c.need));
        host::clear_issued_messages();
        requests::drop_requests(step.s.get(), c.need);
        EXPECT_EQ(vmtest::message_numbers(), c.messages);
        EXPECT_FALSE(requests::any_request(step.s.get(), c.need));
        EXPECT_EQ(on(step.s.get()), c.left);
    }
}

TEST(PlotRequests, NoneClearsTheItemsOfItsOptionWithANote) {
    vmtest::TestHost th;
    const std::set<std::string> others_none = {"THUMBPLOTS=NONE", "CROSSPLOTS=NONE", "VECTORPLOTS=NONE",
                                               "BYVECTORPLOTS=NONE", "COUNTPLOTS=NONE"};
    // Adds the NONE of the five other plot options, which each of these cases ends with, so a case
    // names only what differs.
    auto with = [&](std::set<std::string> names) {
        names.insert(others_none.begin(), others_none.end());
        return names;
    };
    // PLOTS=NONE reaches beyond its own option: with a PLOTS and a THUMBPLOTS item set, both are
    // cleared and two notes appear. COUNTPLOTS=NONE clears only its own item, gives one note and
    // leaves PLOTS=ACF alone. An option that merely has no items becomes NONE without a note.
    struct Case {
        std::initializer_list<int> bits;
        std::vector<int> notes;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        // nothing asked: every plot option is NONE
        {{}, {}, with({"PLOTS=NONE"})},
        {{SW_PLOTS_SERIES}, {}, with({"PLOTS=SERIES"})},
        // PLOTS=NONE clears the items of every plot option
        {{SW_PLOTS_NONE, SW_PLOTS_SERIES, SW_THUMBPLOTS_SERIES}, {1100, 1100}, with({"PLOTS=NONE"})},
        {{SW_COUNTPLOTS_NONE, SW_COUNTPLOTS_COUNTS, SW_PLOTS_ACF}, {1100}, with({"PLOTS=ACF"})},
    };
    for (const Case& c : cases) {
        Step step(c.bits);
        host::clear_issued_messages();
        requests::resolve_plot_requests(step.s.get());
        EXPECT_EQ(vmtest::message_numbers(), c.notes);
        EXPECT_EQ(on(step.s.get()), c.expected);
    }
}

TEST(PlotRequests, SeasonIndexRequests) {
    const std::pair<int, bool> cases[] = {
        {SW_PRINT_DECOMP, true}, {SW_PRINT_SSA, true},      {SW_PLOTS_SSA, true},  {SW_PLOTS_CYCLES, true},
        {SW_PLOTS_SA, false},    {SW_PRINT_SEASONS, false}, {SW_PLOTS_ACF, false}, {SW_THUMBPLOTS_SA, false},
    };
    for (const auto& [bit, needed] : cases) {
        // One bit for each Step, so the answer depends on that single request. SSA needs the index
        // both printed and plotted, whereas SA does not, neither as a plot nor as a thumbnail.
        Step step({bit});
        EXPECT_EQ(requests::season_index_requested(step.s.get()), needed) << qm::grammar::switch_name(bit);
    }
}

}  // namespace
