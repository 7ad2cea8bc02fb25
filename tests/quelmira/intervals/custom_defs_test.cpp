// Custom interval definitions: the INTERVALDS text, the entry of a descriptor, the
// session's interval store and the loading of period tables, with every failure
// status of the set-up and the load.
#include <vector>

#include "custom_support.h"

using namespace itest;

namespace {

std::string field(const char* p, int n) { return std::string(p, static_cast<size_t>(n)); }

std::vector<std::string> entries(const char* text) {
    std::vector<std::string> out;
    const char* cursor = nullptr;
    ZINTDSENT e{};
    while (zint_parse_intervalds(text, &e, &cursor) == 0)
        out.push_back(field(e.name, e.name_length) + "|" + field(e.libref, e.libref_length) + "|" +
                      field(e.member, e.member_length));
    EXPECT_EQ(cursor, nullptr);
    return out;
}

TEST(IntervaldsText, Entries) {
    using V = std::vector<std::string>;
    EXPECT_EQ(entries("(FY=MYLIB.FISCAL)"), V{"FY|MYLIB|FISCAL"});
    EXPECT_EQ(entries("FY=MYLIB.FISCAL"), V{"FY|MYLIB|FISCAL"});
    EXPECT_EQ(entries("(FY=MYLIB.FISCAL, WK = WEEKS)"), (V{"FY|MYLIB|FISCAL", "WK||WEEKS"}));
    EXPECT_EQ(entries("FY"), V{});
    EXPECT_EQ(entries("FY="), V{});
    EXPECT_EQ(entries(""), V{});
    EXPECT_EQ(entries("A=B=C"), V{"A||B"});
    EXPECT_EQ(entries("A=L.M.N"), V{"A|L|M.N"});
    EXPECT_EQ(entries("(A=L.M\n  B=L.N)"), (V{"A|L|M", "B|L|N"})) << "a list over several lines";
    const std::string long_name(40, 'N');
    const std::vector<std::string> cut = entries((long_name + "=L.M").c_str());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], std::string(32, 'N') + "|L|M");
    ZINTDSENT e{};
    const char* cursor = nullptr;
    const std::string text = "A=" + std::string(9, 'L') + "." + std::string(33, 'M');
    ASSERT_EQ(zint_parse_intervalds(text.c_str(), &e, &cursor), 0);
    EXPECT_TRUE(e.member_long) << "a token longer than its field is marked, never cut silently";
    EXPECT_FALSE(e.libref_long);
    EXPECT_EQ(e.libref_length, 9);
}

class CustomDefs : public CustomTest {
protected:
    void SetUp() override {
        CustomTest::SetUp();
        csv("fiscal", "begin\n0\n10\n20\n");
    }
    // The entry a descriptor finds, as "NAME|multiplier|shift-1" and the name after.
    std::string entry_of(const char* name, int32_t multiplier, int32_t shift) {
        ZINTSPEC d{};
        std::memcpy(d.name, name, std::strlen(name));
        d.name_length = static_cast<int16_t>(std::strlen(name));
        d.multiplier = multiplier;
        d.shift_minus_one = shift;
        ZINTDSENT e{};
        int32_t m = 0, h = 0;
        zint_custom_find_entry(&e, &d, &m, &h);
        return field(e.name, e.name_length) + "|" + std::to_string(m) + "|" + std::to_string(h) + "|" +
               field(d.name, d.name_length);
    }
    int32_t load(const char* name, ZINTCTAB** table) {
        ZINTSPEC d{};
        std::memcpy(d.name, name, std::strlen(name));
        d.name_length = static_cast<int16_t>(std::strlen(name));
        d.code = ZINT_CUSTOM;
        d.multiplier = 1;
        ZINTCUST c{d, nullptr};
        return zint_custom_load_table(&c, table);
    }
    int32_t load(const char* name) {
        ZINTCTAB* t = nullptr;
        int32_t st = load(name, &t);
        if (t) zint_custom_release_table(t);
        return st;
    }
    // The ERROR and WARNING lines of the log.
    std::vector<std::string> status_lines() {
        std::vector<std::string> out;
        std::string log = host_.log(), line;
        for (char ch : log + "\n") {
            if (ch == '\n') {
                if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0) out.push_back(line);
                line.clear();
            } else {
                line.push_back(ch);
            }
        }
        return out;
    }
};

TEST_F(CustomDefs, EntryOfADescriptor) {
    intervalds("(FY=CAL.FISCAL WK=CAL.WEEKS)");
    EXPECT_EQ(entry_of("fy3.2", 3, 1), "FY|3|1|FY3.2");
    EXPECT_EQ(entry_of("FY3", 3, 0), "FY|3|0|FY3");
    EXPECT_EQ(entry_of("FY.1", 1, 0), "FY|1|0|FY.1");
    EXPECT_EQ(entry_of("FY", 1, 0), "FY|1|0|FY");
    EXPECT_EQ(entry_of("FY4", 3, 0), "|-1|-1|FY4");
    EXPECT_EQ(entry_of("XY", 1, 0), "|-1|-1|XY");
    intervalds("(FY=CAL.FISCAL FY2=CAL.OTHER)");
    EXPECT_EQ(entry_of("FY2", 2, 0), "FY2|1|0|FY2") << "the whole name first";
    // every entry is seen, the 25th too; the setting itself stays as the host has it
    std::string text = "(";
    for (int i = 1; i <= 25; ++i) text += "e" + std::to_string(i) + "x=cal.fiscal ";
    text += ")";
    intervalds(text);
    EXPECT_EQ(entry_of("E25X", 1, 0), "E25X|1|0|E25X");
    EXPECT_EQ(host_.host().settings()[host::Setting::INTERVALDS].text, text);
}

TEST_F(CustomDefs, NamesAndParsingFollowTheStore) {
    csv("other", "begin\n0\n5\n");
    intervalds("(fy=cal.fiscal FY2=cal.other)");
    EXPECT_EQ(zint_custom_is_defined("fy", 2), 65) << "registered upper case, asked as written";
    EXPECT_EQ(zint_custom_is_defined("FY2", 3), 65);
    EXPECT_EQ(zint_custom_is_defined("FY3", 3), 0) << "only the whole name counts";
    EXPECT_EQ(zint_custom_is_defined("F", 1), 0);
    ZINTSPEC d{};
    ASSERT_EQ(zint_parse_name("FY2", -1, &d), ZINT_PARSE_OK);
    EXPECT_EQ(d.code, ZINT_CUSTOM);
    EXPECT_EQ(d.multiplier, 1) << "FY2 is its own definition";
    ZINTCUST c{d, nullptr};
    EXPECT_EQ(zint_custom_advance(&c, 2, 1), 5);
    if (c.table) zint_custom_release_table(c.table);
    ASSERT_EQ(zint_parse_name("fy3.2", -1, &d), ZINT_PARSE_OK);
    EXPECT_EQ(d.multiplier, 3);
    EXPECT_EQ(d.shift_minus_one, 1);
    EXPECT_EQ(d.kind, 'd');
    EXPECT_EQ(zint_parse_name("FY3.4", -1, &d), ZINT_PARSE_SHIFT);
    EXPECT_EQ(zint_parse_name("QQ", -1, &d), ZINT_PARSE_UNKNOWN);
}

TEST_F(CustomDefs, UnsetIntervaldsStillMakesTheStore) {
    EXPECT_EQ(zint_custom_is_defined("FY", 2), 0);
    ZINTEXT* x = nullptr;
    ASSERT_EQ(zint_custom_get_extension(&x), 0);
    ASSERT_NE(x, nullptr);
    EXPECT_NE(x->store, nullptr);
    EXPECT_NE(x->journal, nullptr);
    EXPECT_EQ(x->service_a, static_cast<ZTSSESSOBJ*>(host_.record()->session->session_object)->service_a);
    ZINTEXT* again = nullptr;
    ASSERT_EQ(zint_custom_get_extension(&again), 0);
    EXPECT_EQ(again, x) << "one store per session";
    EXPECT_EQ(host_.host().registry().live_entries(), 1);
    host_.host().end_program();
    EXPECT_EQ(host_.host().registry().live_entries(), 0) << "the program's end deletes it";
}

TEST_F(CustomDefs, TablesAreBuiltOnceAndKept) {
    intervalds("(FY=CAL.FISCAL)");
    const int64_t before = opens();
    ZINTSPEC d = custom("FY");  // parsing, default format and the proof load
    ZINTCUST c{d, nullptr};
    EXPECT_EQ(zint_custom_advance(&c, 12, 1), 20);
    if (c.table) zint_custom_release_table(c.table);
    ZINTSPEC d3 = custom("FY2");
    ZINTCUST c3{d3, nullptr};
    EXPECT_EQ(zint_custom_advance_end(&c3, 0, 0), 19);
    ZINTCTAB* table = c3.table;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows, 3) << "raw rows, whatever the multiplier";
    EXPECT_EQ(zint_custom_release_table(table), 0);
    EXPECT_EQ(zint_custom_release_table(table), 0) << "a repeated release is harmless";
    EXPECT_EQ(table->begin[2], 20) << "the store keeps the table until its end";
    EXPECT_EQ(opens() - before, 1) << "one read of the data set";
    // a change of INTERVALDS does not reach the store
    intervalds("(FY=CAL.NOSUCH NEW=CAL.FISCAL)");
    EXPECT_EQ(zint_custom_is_defined("NEW", 3), 0);
    EXPECT_EQ(load("FY"), 0);
    EXPECT_EQ(opens() - before, 1);
}

TEST_F(CustomDefs, StatusesByData) {
    csv("empty", "begin\n");
    csv("nobegin", "start\n1\n");
    csv("withend", "begin,end,other\n0,4,1\n5,9,1\n");
    intervalds("(E=CAL.EMPTY N=CAL.NOBEGIN W=CAL.WITHEND X=CAL.MISSING)");
    host_.clear_log();
    const int64_t before = opens();
    EXPECT_EQ(load("E"), kZintStRowsRefused);
    EXPECT_EQ(load("N"), kZintStRowsRefused);
    EXPECT_EQ(load("X"), kZintStRowsRefused) << "the data set is not there";
    EXPECT_EQ(opens() - before, 2) << "the missing data set is not opened";
    // refused once, for good: neither read again nor said again
    EXPECT_EQ(load("E"), kZintStRowsRefused);
    EXPECT_EQ(load("N"), kZintStRowsRefused);
    EXPECT_EQ(load("X"), kZintStRowsRefused);
    EXPECT_EQ(opens() - before, 2);
    const std::vector<std::string> lines = status_lines();
    ZINTCTAB* t = nullptr;
    ASSERT_EQ(load("W", &t), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->end, nullptr);
    EXPECT_EQ(t->season, nullptr);
    zint_custom_release_table(t);
    // one line each, naming the data set; no bare status text
    const std::vector<std::string> expected = {
        "ERROR: The interval data set CAL.EMPTY of the custom interval E cannot be used: it has no rows.",
        "ERROR: The interval data set CAL.NOBEGIN of the custom interval N cannot be used: it has no variable BEGIN.",
        "ERROR: The interval data set CAL.MISSING of the custom interval X cannot be used: the data set does not "
        "exist.",
    };
    EXPECT_EQ(lines, expected) << host_.log();

    // entries that name no data set are refused when used; the store stays
    for (const char* text : {"(A=L.)", "(A=LONGLIBRF.M)", "(A='in/a.csv' B=CAL.WITHEND)"}) {
        host_.host().end_program();
        auto& fresh = host_;
        fresh.host().settings().set(host::Setting::INTERVALDS, text);
        fresh.clear_log();
        EXPECT_EQ(zint_custom_is_defined("A", 1), 65) << text;
        EXPECT_EQ(fresh.host().registry().live_entries(), 1) << "the set-up succeeds";
        EXPECT_EQ(load("A"), kZintStRowsRefused) << text;
        EXPECT_EQ(load("A"), kZintStRowsRefused) << text;
        EXPECT_EQ(status_lines().size(), 1u) << fresh.log();
        EXPECT_NE(fresh.log().find("ERROR: The INTERVALDS entry A="), std::string::npos) << fresh.log();
    }
    EXPECT_EQ(load("B"), 0) << "the other entry works";
    {
        host_.host().end_program();
        auto& fresh = host_;
        fresh.host().settings().set(host::Setting::INTERVALDS, "(A=L." + std::string(33, 'M') + ")");
        fresh.clear_log();
        EXPECT_EQ(zint_custom_is_defined("A", 1), 65);
        EXPECT_EQ(load("A"), kZintStRowsRefused);
        EXPECT_NE(fresh.log().find("is refused: its member name is longer than 32"), std::string::npos) << fresh.log();
    }
}

// Host services replaced one at a time.
int32_t failing_build(ZINTSTORE*, ZINTSTBUILD*, ZTSCLOSURE*, void*, ZTSOBJECT*) { return -7; }
int32_t failing_look_up(ZINTSTORE*, const char16_t*, int32_t, int64_t, int64_t, ZINTSTNAMES*, void**, void**) {
    return -7;
}
int32_t negative_key(ZINTSTORE*, const char16_t*, int32_t, int64_t, int64_t, ZINTSTNAMES* r, void**, void**) {
    r->name_length = -1;
    return 0;
}
int32_t failing_get(ZINTSTORE*, const char16_t*, int32_t, ZINTCTAB**) { return -7; }
int32_t failing_register(ZINTSTORE*, const ZINTSTNAMES*) { return -7; }
ZTSEXTENSION* no_extension(ZTSOBJECT*, const char16_t*, int64_t, ZTSOBJECT*) { return nullptr; }
void* no_block(ZTSPOOL*, int64_t, int) { return nullptr; }
ZTSOBJECT* no_journal(int, int) { return nullptr; }
int g_reads = 0;
int failing_read(void*, int) { return ++g_reads > 1 ? -9 : 0; }

TEST_F(CustomDefs, StatusesByReplacedServices) {
    intervalds("(FY=CAL.FISCAL)");
    void** ops = host::interval_store_ops();
    struct OpCase {
        int slot;
        void* fn;
        int32_t status;
    };
    const OpCase cases[] = {
        {ZINTST_OP_BUILD, reinterpret_cast<void*>(&failing_build), kZintRefused},  // the journal holds 0
        {ZINTST_OP_LOOK_UP, reinterpret_cast<void*>(&failing_look_up), kZintRefused},
        {ZINTST_OP_LOOK_UP, reinterpret_cast<void*>(&negative_key), kZintRefused},
        {ZINTST_OP_GET_TABLE, reinterpret_cast<void*>(&failing_get), kZintRefused},
    };
    for (const OpCase& c : cases) {
        host_.host().end_program();
        auto& fresh = host_;
        fresh.host().settings().set(host::Setting::INTERVALDS, "(FY=CAL.FISCAL)");
        void* saved = ops[c.slot];
        ops[c.slot] = c.fn;
        EXPECT_EQ(load("FY"), c.status) << c.slot;
        ops[c.slot] = saved;
    }
    {
        host_.host().end_program();
        auto& fresh = host_;
        fresh.host().settings().set(host::Setting::INTERVALDS, "(FY=CAL.FISCAL)");
        void* saved = ops[ZINTST_OP_REGISTER];
        ops[ZINTST_OP_REGISTER] = reinterpret_cast<void*>(&failing_register);
        EXPECT_EQ(zint_custom_is_defined("FY", 2), 0) << "an entry the store refuses is not defined";
        ops[ZINTST_OP_REGISTER] = saved;
    }
    {
        // the extension is missing: the journal holds no status
        host_.host().end_program();
        auto& fresh = host_;
        void* saved = fresh.host().kernel_tables().kernel.data()[KERNEL_SLOT_LOAD_EXTENSION];
        fresh.host().kernel_tables().kernel.set(KERNEL_SLOT_LOAD_EXTENSION, reinterpret_cast<void*>(&no_extension));
        EXPECT_EQ(zint_custom_is_defined("FY", 2), kZintRefused);
        EXPECT_EQ(fresh.host().registry().live_entries(), 0);
        fresh.host().kernel_tables().kernel.set(KERNEL_SLOT_LOAD_EXTENSION, saved);
    }
    {
        host_.host().end_program();
        auto& fresh = host_;
        ZTSPOOLFNS fns = *fresh.record()->second_pool->fns;
        fns.alloc = &no_block;
        const ZTSPOOLFNS* saved = fresh.record()->second_pool->fns;
        fresh.record()->second_pool->fns = &fns;
        EXPECT_EQ(zint_custom_is_defined("FY", 2), kZintNoMemory);
        fresh.record()->second_pool->fns = saved;
    }
    {
        host_.host().end_program();
        auto& fresh = host_;
        void* saved = fresh.host().table().get(0, 410);
        QM_HOST_SET(fresh.host().table(), host_journal_create, &no_journal);
        EXPECT_EQ(zint_custom_is_defined("FY", 2), kZintNoMemory);
        EXPECT_EQ(fresh.host().registry().live_entries(), 0);
        fresh.host().table().set(0, 410, saved);
    }
    {
        // a failing row read ends the build with the read's status
        host_.host().end_program();
        auto& fresh = host_;
        fresh.host().settings().set(host::Setting::INTERVALDS, "(FY=CAL.FISCAL)");
        void* saved = fresh.host().table().get(203, 27);
        QM_HOST_SET(fresh.host().table(), host_ds_read_next, &failing_read);
        g_reads = 0;
        EXPECT_EQ(load("FY"), -9);
        fresh.host().table().set(203, 27, saved);
    }
}

// A table of the month starts of 2024 without END: MONTH on every complete period,
// and December is open.
TEST_F(CustomDefs, MonthStartsEqualMonth) {
    std::string text = "begin\n";
    for (unsigned m = 1; m <= 12; ++m) text += std::to_string(static_cast<int>(day(2024, m, 1))) + "\n";
    csv("months", text);
    intervalds("(MS=CAL.MONTHS)");
    ZINTSPEC d = custom("MS");
    ZINTSPEC month = spec("MONTH");
    EXPECT_EQ(zintck2(&d, day(2024, 1, 15), day(2024, 3, 15)), 2);
    EXPECT_EQ(zint_advance_aligned(&d, day(2024, 2, 10), 0, "E", nullptr), day(2024, 2, 29));
    EXPECT_EQ(letter(zint_advance_aligned(&d, day(2024, 12, 10), 0, "E", nullptr)), 'I');
    for (double x = day(2024, 1, 1); x < day(2024, 12, 1); x += 1) {
        ASSERT_EQ(zint_advance_aligned(&d, x, 0, "E", nullptr), zint_advance_aligned(&month, x, 0, "E", nullptr))
            << date_text(x);
        ASSERT_EQ(zintnx2(&d, x, 0), zintnx2(&month, x, 0)) << date_text(x);
    }
    EXPECT_EQ(zintnx2(&d, day(2025, 3, 1), 0), day(2024, 12, 1)) << "later values fall into December";
    EXPECT_EQ(zintck2(&d, day(2024, 12, 2), day(2026, 1, 1)), 0);
}

}  // namespace
