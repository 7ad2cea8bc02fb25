/*
 * Checks how a decomposition record is created, sized, grown and destroyed, and which settings it
 * refuses. Creation validates the settings, normalises them, derives the component and
 * Hodrick-Prescott sets and allocates just the arrays those sets need; computing may later enlarge
 * the arrays. The tests look at the record's fields and non-null array pointers, and compare the
 * host's memory counters before and after. Failures are made by telling the host which allocation
 * request to refuse, so those tests depend on the order record first, then arrays.
 */
#include <string>

#include "decomp_driver_util.h"
#include "host/host.h"

using dtest::M;
using dtest::miss;
using dtest::settings;

namespace {

class DecompCreate : public dtest::DecompHost {};

// Names of the arrays a record holds.
std::string arrays_of(const ZTSDECOMP* d) {
    // Lists the non-null pointers in the fixed order of this table, so the expected strings in the
    // tests have to keep that order too.
    std::string s;
    const struct {
        const double* a;
        const char* name;
    } all[] = {{d->tcc, "TCC"}, {d->sic, "SIC"}, {d->sc, "SC"},      {d->scstd, "SCSTD"},
               {d->tcs, "TCS"}, {d->ic, "IC"},   {d->sa, "SA"},      {d->pcsa, "PCSA"},
               {d->tc, "TC"},   {d->cc, "CC"},   {d->hp_work, "HP"}, {d->log_work, "LOG"}};
    for (const auto& x : all)
        if (x.a) s += std::string(s.empty() ? "" : " ") + x.name;
    return s;
}

}  // namespace

TEST_F(DecompCreate, RefusedSettings) {
    struct Case {
        const char* name;
        ZTSDECOMPOPT o;
        int s, result;
    };
    // These two helpers change a field after settings() has built an otherwise valid record, so
    // that the refusal can be put down to that field alone.
    auto with_kind = [](uint8_t kind) {
        auto o = settings(DECOMP_MODE_ADD, {DECOMP_TCC});
        o.ma_kind = kind;
        return o;
    };
    auto with_count = [](ZTSDECOMPOPT o, int count) {
        o.candidate_count = count;
        return o;
    };
    // Each row breaks one rule and expects that rule's own code. The LAMBDA row lies only about
    // 1e-9 above 1e6, which shows that the limit is sharp; 1e6 itself is accepted in
    // DefaultsAndNormalisedSettings. The candidate rows share -8 for a repeat, a value out of
    // range and too large a count.
    const std::vector<Case> cases = {
        {"season below 0", settings(DECOMP_MODE_NONE, {DECOMP_TC}), -1, -2},
        {"season 1 with a mode", settings(DECOMP_MODE_ADD, {DECOMP_TCC}), 1, -2},
        {"moving-average kind 3", with_kind(3), 4, -3},
        {"unknown mode", settings(5, {DECOMP_TCC}), 4, -4},
        {"NONE with SCSTD", settings(DECOMP_MODE_NONE, {DECOMP_SCSTD}), 4, -5},
        {"LAMBDA above 1e6", settings(DECOMP_MODE_ADD, {DECOMP_TC}, 1e6 * (1 + 1e-15)), 4, -7},
        {"LAMBDA below 0", settings(DECOMP_MODE_ADD, {DECOMP_CC}, -1.0), 4, -7},
        {"repeated candidate", settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 1}), 4, -8},
        {"candidate outside 1..4", settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 7}), 4, -8},
        {"candidate count above 6", with_count(settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 2}), 7), 4, -8},
        {"unknown criterion", settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 2}, 5), 4, -9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = th_.host().memory().in_use;
        // Starting from a non-null pointer proves that a refusal writes null to the output instead
        // of leaving it as it was.
        ZTSDECOMP* d = reinterpret_cast<ZTSDECOMP*>(&d_);  // any non-null value
        EXPECT_EQ(create_decomposition(pool_, 10, 0, c.s, &c.o, &d), c.result);
        EXPECT_EQ(d, nullptr);
        // A refusal must not keep any memory, since the caller gets no record to destroy.
        EXPECT_EQ(th_.host().memory().in_use, before);
    }
    ZTSDECOMP* d = nullptr;
    // Null settings are legal and stand for the defaults, so -99 here comes from the missing pool,
    // and on the next line from the missing output pointer.
    EXPECT_EQ(create_decomposition(nullptr, 10, 0, 4, nullptr, &d), -99);
    EXPECT_EQ(create_decomposition(pool_, 10, 0, 4, nullptr, nullptr), -99);
}

// Component set, Hodrick-Prescott set and arrays from the requested components.
TEST_F(DecompCreate, ComponentSetsAndArrays) {
    struct Case {
        std::vector<int> components;
        int set, hp;
        const char* arrays;
        uint8_t mode = DECOMP_MODE_ADD;
    };
    // A single component selects a narrow set, 11 to 16. Some pairs still fit one, such as SC with
    // IC in 15, while the other pairs shown fall back to 10, which forms the general components
    // together. SCSTD gets an array only on request, even in set 10. The second number is 21 for
    // TC, 22 for CC, 20 for both and 99 for neither. LOG appears for LOGADD, and for AUTO, where
    // the candidate list may include it.
    const std::vector<Case> cases = {
        {{DECOMP_ORIGINAL}, 16, 99, "TCC SC SA"},
        {{DECOMP_TCC}, 11, 99, "TCC"},
        {{DECOMP_SIC}, 12, 99, "TCC SIC SC"},
        {{DECOMP_SC}, 13, 99, "TCC SIC SC"},
        {{DECOMP_SCSTD}, 13, 99, "TCC SIC SC SCSTD"},
        {{DECOMP_TCS}, 14, 99, "TCC SC TCS"},
        {{DECOMP_IC}, 15, 99, "TCC SC IC"},
        {{DECOMP_SA}, 16, 99, "TCC SC SA"},
        {{DECOMP_PCSA}, 16, 99, "TCC SC SA PCSA"},
        {{DECOMP_TC}, 16, 21, "TCC SC SA TC HP"},
        {{DECOMP_CC}, 16, 22, "TCC SC SA CC HP"},
        {{DECOMP_TC, DECOMP_CC}, 16, 20, "TCC SC SA TC CC HP"},
        {{DECOMP_TCC, DECOMP_SC}, 13, 99, "TCC SIC SC"},
        {{DECOMP_SC, DECOMP_IC}, 15, 99, "TCC SC IC"},
        {{DECOMP_SC, DECOMP_TCS}, 14, 99, "TCC SC TCS"},
        {{DECOMP_TCS, DECOMP_IC}, 10, 99, "TCC SIC SC TCS IC SA PCSA"},
        {{DECOMP_PCSA, DECOMP_SCSTD}, 10, 99, "TCC SIC SC SCSTD TCS IC SA PCSA"},
        {{DECOMP_SA, DECOMP_SCSTD}, 10, 99, "TCC SIC SC SCSTD TCS IC SA PCSA"},
        {{DECOMP_SIC, DECOMP_TCS}, 10, 99, "TCC SIC SC TCS IC SA PCSA"},
        {{DECOMP_SIC, DECOMP_PCSA}, 10, 99, "TCC SIC SC TCS IC SA PCSA"},
        {{DECOMP_IC, DECOMP_SA}, 10, 99, "TCC SIC SC TCS IC SA PCSA"},
        {{DECOMP_IC, DECOMP_PCSA}, 10, 99, "TCC SIC SC TCS IC SA PCSA"},
        {{DECOMP_TCC}, 10, 99, "TCC SIC SC TCS IC SA PCSA LOG", DECOMP_MODE_AUTO},
        {{DECOMP_TCC}, 11, 99, "TCC LOG", DECOMP_MODE_LOGADD},
        {{DECOMP_TC}, 99, 21, "TC HP", DECOMP_MODE_NONE},
        {{DECOMP_ORIGINAL}, 99, 99, "", DECOMP_MODE_NONE},
    };
    for (const auto& c : cases) {
        // The candidate list goes along with each mode, but the table shows it having no effect on
        // the mode unless that is AUTO.
        const auto o = settings(c.mode, c.components, M, {1, 2});
        ASSERT_EQ(create(&o, 4, 10), 0);
        // Has to come after creation, because the trace text is read from the new record.
        SCOPED_TRACE(arrays_of(d_));
        EXPECT_EQ(d_->component_set, c.set);
        EXPECT_EQ(d_->hp_set, c.hp);
        EXPECT_EQ(arrays_of(d_), c.arrays);
        EXPECT_EQ(d_->capacity, 10);
        // Without a Hodrick-Prescott split LAMBDA stays missing; the default is filled in only
        // when TC or CC is asked for.
        if (c.hp == 99) {
            EXPECT_TRUE(miss(d_->lambda));
        } else {
            EXPECT_EQ(d_->lambda, 1600.0);  // missing LAMBDA gives 1600
        }
    }
}

TEST_F(DecompCreate, DefaultsAndNormalisedSettings) {
    // No settings, or settings without the given flag: MULTORADD, criterion IC, the
    // components ORIGINAL, TCC, SC, IC and SA, no Hodrick-Prescott split.
    ZTSDECOMPOPT ungiven = settings(DECOMP_MODE_ADD, {DECOMP_TC});
    // Clearing the flag must make creation ignore the ADD mode and the TC request above, so both
    // passes of the loop expect the same defaults.
    ungiven.given = 0;
    for (const ZTSDECOMPOPT* o :
         {static_cast<const ZTSDECOMPOPT*>(nullptr), static_cast<const ZTSDECOMPOPT*>(&ungiven)}) {
        ASSERT_EQ(create(o, 12), 0);
        EXPECT_EQ(d_->mode, DECOMP_MODE_MULTORADD);
        EXPECT_EQ(d_->settings.criterion, DECOMP_CRITERION_IC);
        // The full candidate list is filled in although the mode is MULTORADD and not AUTO.
        EXPECT_EQ(d_->settings.candidate_count, 4);
        EXPECT_EQ(d_->component_set, 10);
        EXPECT_EQ(d_->hp_set, DECOMP_HP_NONE);
        // No series length was passed, so the sets are already decided while the arrays wait for
        // the first computation.
        EXPECT_EQ(d_->capacity, 0);
        EXPECT_EQ(arrays_of(d_), "");
    }

    // A zero in mode, moving-average kind or criterion means "not chosen" and is replaced by the
    // default. LAMBDA differs: 0 is a real value there, and only a missing one gives 1600.
    auto o = settings(0, {DECOMP_TC}, 0.0);
    o.ma_kind = 0;
    o.criterion = 0;
    ASSERT_EQ(create(&o, 12), 0);
    EXPECT_EQ(d_->mode, DECOMP_MODE_MULTORADD);
    EXPECT_EQ(d_->ma_kind, 1);
    EXPECT_EQ(d_->settings.criterion, 1);
    EXPECT_EQ(d_->lambda, 0.0);  // LAMBDA 0 is accepted

    o = settings(DECOMP_MODE_ADD, {DECOMP_TC}, 1e6);
    o.ma_kind = 2;
    EXPECT_EQ(create(&o, 12), 0);
    EXPECT_EQ(d_->ma_kind, 2);
    EXPECT_EQ(d_->lambda, 1e6);

    // NONE needs no season.
    o = settings(DECOMP_MODE_NONE, {DECOMP_CC});
    // Seasons 0 and 1 both pass because NONE forms no seasonal part. ADD refuses a season of 1,
    // and a negative season is refused even with NONE.
    EXPECT_EQ(create(&o, 0), 0);
    EXPECT_EQ(create(&o, 1), 0);
}

TEST_F(DecompCreate, CandidateLists) {
    struct Case {
        std::vector<uint8_t> given;
        uint8_t mode;
        std::vector<uint8_t> candidates;
    };
    // The list is a set: it is stored in ascending order whatever order was given. An empty list
    // stands for all four candidates, and a single one leaves nothing to choose, so the record
    // takes that mode and is no longer AUTO.
    const std::vector<Case> cases = {
        {{1, 2}, DECOMP_MODE_AUTO, {1, 2}},
        {{2, 1}, DECOMP_MODE_AUTO, {1, 2}},  // MODE=(MULT ADD) is MODE=(ADD MULT)
        {{4, 3, 1}, DECOMP_MODE_AUTO, {1, 3, 4}},
        {{}, DECOMP_MODE_AUTO, {1, 2, 3, 4}},
        {{3}, DECOMP_MODE_LOGADD, {3}},  // one candidate is that mode
    };
    for (const auto& c : cases) {
        const auto o = settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, c.given);
        ASSERT_EQ(create(&o, 4), 0);
        EXPECT_EQ(d_->mode, c.mode);
        // Asserted, not just expected, because the loop below indexes by the expected length.
        ASSERT_EQ(d_->settings.candidate_count, static_cast<int>(c.candidates.size()));
        for (size_t i = 0; i < c.candidates.size(); ++i) EXPECT_EQ(d_->settings.candidates[i], c.candidates[i]);
    }
}

// Memory: a missing record, arrays that cannot be had at creation, and arrays that
// cannot grow for a longer series.
TEST_F(DecompCreate, MemoryShortfalls) {
    auto& mem = th_.host().memory();
    const auto o = settings(DECOMP_MODE_ADD, {DECOMP_SA, DECOMP_TC});
    // Taken before the first creation, so that each later comparison shows whether a failed or
    // destroyed record gave everything back.
    const int64_t before = mem.in_use;

    mem.fail_from = mem.allocations;  // the record itself
    mem.fail_count = 1;
    ZTSDECOMP* d = nullptr;
    EXPECT_EQ(create_decomposition(pool_, 10, 0, 4, &o, &d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_GT(mem.noted, 0);

    mem.noted = 0;
    // Counted from the next request: +0 is the record, +1 the first array, +2 the second. The
    // failure thus hits a half-built record, and fail_count is still 1 from above.
    mem.fail_from = mem.allocations + 2;  // the second array
    EXPECT_EQ(create_decomposition(pool_, 10, 0, 4, &o, &d), -1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(mem.noted, 80);  // one array of 10 doubles
    // The record and the first array had been allocated by then and must both be released.
    EXPECT_EQ(mem.in_use, before);

    // -1 switches the failures off, so that this creation succeeds.
    mem.fail_from = -1;
    ASSERT_EQ(create(&o, 4, 10), 0);
    std::vector<double> y(40, 1.0);
    // The arrays hold 10 values and the series has 40, so computing has to allocate again and the
    // first request fails. The shortfall is one array of 40 doubles, 40 * 8 = 320 bytes.
    mem.fail_from = mem.allocations;
    mem.fail_count = 1;
    EXPECT_EQ(compute_decomposition(d_, y.data(), nullptr, nullptr, 40), -1);
    EXPECT_EQ(d_->shortfall, 320);
    mem.fail_from = -1;
    // The record outlives the failed growth and is still the caller's to destroy. Destroying takes
    // the address of the pointer and sets it to null, which is what makes the second call below
    // harmless.
    destroy_decomposition(&d_);
    EXPECT_EQ(d_, nullptr);
    EXPECT_EQ(mem.in_use, before);
    destroy_decomposition(&d_);  // a null record does nothing
    destroy_decomposition(nullptr);
    free_decomposition_arrays(nullptr);
    EXPECT_EQ(allocate_decomposition_arrays(nullptr, 4), -99);
}

// A longer series reallocates; a shorter one reuses the arrays and records its length.
TEST_F(DecompCreate, ArraysGrowButNeverShrink) {
    const auto o = settings(DECOMP_MODE_ADD, {DECOMP_SA});
    ASSERT_EQ(create(&o, 4, 8), 0);
    std::vector<double> y(30);
    for (int i = 0; i < 30; ++i) y[i] = 10 + i % 4 + 0.1 * i;
    EXPECT_EQ(compute_decomposition(d_, y.data(), nullptr, nullptr, 30), 0);
    EXPECT_EQ(d_->capacity, 30);
    EXPECT_EQ(d_->n, 30);
    // Kept to show that the shorter run works in the same memory: the pointer stays equal,
    // capacity stays 30 and only n drops to 12. Readers of the arrays must therefore go by n and
    // not by capacity.
    const double* sa = d_->sa;
    EXPECT_EQ(compute_decomposition(d_, y.data(), nullptr, nullptr, 12), 0);
    EXPECT_EQ(d_->capacity, 30);
    EXPECT_EQ(d_->n, 12);
    EXPECT_EQ(d_->sa, sa);
    // A null series, a length of 0 and a null record are each refused with -99, while the two null
    // pointers after the series are accepted in the calls above.
    EXPECT_EQ(compute_decomposition(d_, nullptr, nullptr, nullptr, 12), -99);
    EXPECT_EQ(compute_decomposition(d_, y.data(), nullptr, nullptr, 0), -99);
    EXPECT_EQ(compute_decomposition(nullptr, y.data(), nullptr, nullptr, 12), -99);
}
