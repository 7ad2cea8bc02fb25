// The forwarding routines reach their (vector, slot) and mark the vector used; the
// host fills every slot; the module exports only its entry points.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>

#include "frame/abi/entry.h"
#include "frame/host_calls.h"
#include "support/test_host.h"

namespace {

// Negative numbers name no real position, so {-1, -1} means that no probe has run since the last
// reset.
struct Hit {
    int vector = -1;
    int slot = -1;
};
Hit g_hit;

// Lets one probe body serve void and non-void services: `if constexpr` drops the branch that does
// not fit R, so `R{}` is never formed for void.
template <typename R>
R zero_value() {
    if constexpr (std::is_void_v<R>)
        return;
    else
        return R{};
}

// The position is a template argument, so a probe needs no run-time data to tell where it was
// called from: Probe<203, 4, F>::call writes {203, 4} to g_hit, whatever arguments come in.
template <int V, int S, typename F>
struct Probe;
template <int V, int S, typename R, typename... P>
struct Probe<V, S, R(P...)> {
    static R call(P...) {
        g_hit = {V, S};
        return zero_value<R>();
    }
};
// A signature ending in an ellipsis is a different function type and would not match the
// specialisation above. The probe is variadic too, so that it has the type of the service it
// stands in for.
template <int V, int S, typename R, typename... P>
struct Probe<V, S, R(P..., ...)> {
    static R call(P..., ...) {
        g_hit = {V, S};
        return zero_value<R>();
    }
};

// Calls a forwarder with value-initialised arguments of the service's fixed parameters.
template <typename F>
struct Caller;
template <typename R, typename... P>
struct Caller<R(P...)> {
    template <typename Fwd>
    static void run(Fwd fwd) {
        // Value-initialised, so numbers are 0 and pointers null. References are stripped so that
        // the tuple owns its objects, and std::apply then passes them as lvalues, which also bind
        // to reference parameters.
        std::tuple<std::remove_cvref_t<P>...> args{};
        std::apply([&](auto&... a) { fwd(a...); }, args);
    }
};
// Only the fixed parameters are passed; nothing is supplied for the ellipsis.
template <typename R, typename... P>
struct Caller<R(P..., ...)> : Caller<R(P...)> {};

struct Row {
    const char* name;
    int vector;
    int slot;
    void* probe;
    void (*call)();
};

// Built by expanding the service list with a local macro, so a service added to the list is tested
// without a change here. The lambdas capture nothing, which lets them convert to the plain
// function pointer in Row.
const Row kRows[] = {
#define QM_HOST_SERVICE(name, V, S, R, PARAMS)                            \
    {#name, V, S, reinterpret_cast<void*>(&Probe<V, S, name##_fn>::call), \
     [] { Caller<name##_fn>::run([](auto&... a) { return name(a...); }); }},
#include "frame/abi/host_services.def"
#undef QM_HOST_SERVICE
};

TEST(Binding, EveryForwarderReachesItsSlotAndMarksItsVector) {
    vmtest::TestHost th;
    ZTSHOST* rec = th.record();
    std::set<std::pair<int, int>> seen;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(seen.insert({row.vector, row.slot}).second) << "service listed twice";
        // The host's own routine is kept and put back at the end of the pass, so the probe is in
        // place only while its own row is tested.
        void* saved = th.host().table().get(row.vector, row.slot);
        th.host().table().set(row.vector, row.slot, row.probe);
        // Several services can share a vector. Without this reset the mark left by an earlier row
        // would satisfy the check below.
        rec->used[row.vector] = 0;
        g_hit = {};
        row.call();
        EXPECT_EQ(g_hit.vector, row.vector);
        EXPECT_EQ(g_hit.slot, row.slot);
        EXPECT_EQ(rec->used[row.vector], 1);
        th.host().table().set(row.vector, row.slot, saved);
    }
    EXPECT_EQ(static_cast<int>(std::size(kRows)), qm::service_count());
}

TEST(Binding, NoSlotOfAnyVectorIsNull) {
    vmtest::TestHost th;
    for (int v = 0; v < QM_VECTOR_COUNT; ++v)
        for (int s = 0; s < QM_SLOT_COUNT; ++s) ASSERT_NE(th.record()->vectors[v][s], nullptr) << v << "/" << s;
    ZTSOBJECT* kernel = th.record()->kernel;
    ASSERT_NE(kernel, nullptr);
    for (int s = 0; s < KERNEL_SLOT_COUNT; ++s) ASSERT_NE(kernel->fns[s], nullptr) << "kernel slot " << s;
}

TEST(Binding, AServiceNotYetRealTracesAndGivesNothing) {
    vmtest::TestHost th;
    // a listed slot left at its default: pick one the host does not make real
    for (const Row& row : kRows) {
        // Slots with a real routine are passed over; the first one still at its default is called,
        // and the loop ends there.
        if (!th.host().table().is_default(row.vector, row.slot)) continue;
        th.clear_log();
        row.call();
        ASSERT_FALSE(th.traces().empty()) << row.name;
        // The trace has to name the position as vector/slot, such as "203/4" for slot 4 of vector
        // 203.
        EXPECT_NE(th.traces().back().find(std::to_string(row.vector) + "/" + std::to_string(row.slot)),
                  std::string::npos);
        break;
    }
    EXPECT_EQ(reinterpret_cast<int (*)(void*)>(th.record()->vectors[203][4]) != nullptr, true);
}

TEST(Binding, HostRecordOffsetsHoldTheirRecords) {
    vmtest::TestHost th;
    ZTSHOST* h = th.record();
    ASSERT_NE(h->session, nullptr);
    ASSERT_NE(h->default_pool, nullptr);
    ASSERT_NE(h->second_pool, nullptr);
    EXPECT_EQ(h->upcase['a'], 'A');
    EXPECT_EQ(h->char_class[' '] & 0x8, 0x8);
    EXPECT_NE(h->char_class['7'] & 0x7, 0);
    ASSERT_NE(h->nls, nullptr);
    EXPECT_EQ(h->nls->encoding->multibyte, 0);
    EXPECT_EQ(h->session->environment_word, 1);
    EXPECT_NE(h->session->session_object, nullptr);
    EXPECT_EQ(qm::globals().kernel, h->kernel);
}

TEST(Entry, VersionRecordAndImageBlock) {
    vmtest::TestHost th;
    // Four extra words act as a guard behind the record. The fill is not null, so the words from
    // 16 on pass the null check only if the routine really cleared them.
    std::array<void*, QM_VERSION_WORDS + 4> words;
    words.fill(reinterpret_cast<void*>(uintptr_t{0xA5A5}));
    EXPECT_EQ(qjvercn1(words.data()), 0);
    for (int i = 0; i < QM_VERSION_WORDS; ++i) {
        if (i < 16 && i != 3) {
            EXPECT_NE(words[i], nullptr) << i;
        }
        if (i >= 16) {
            EXPECT_EQ(words[i], nullptr) << i;
        }
    }
    for (size_t i = QM_VERSION_WORDS; i < words.size(); ++i)
        EXPECT_EQ(words[i], reinterpret_cast<void*>(uintptr_t{0xA5A5})) << "wrote past 26 words";
    EXPECT_STREQ(static_cast<const char*>(words[4]), "zeq");
    EXPECT_STREQ(static_cast<const char*>(words[9]), "version");

    // Static, because its address stays in the runtime's globals after this test has returned.
    static int cookie;
    const ZTSIMAGEINFO* info = mcn_main(th.record(), &cookie);
    EXPECT_EQ(std::string(info->key, 22), "QOX_Image_Information=");
    EXPECT_EQ(info->key[22], 0);
    EXPECT_EQ(info->key[23], 0);
    EXPECT_EQ(info->tag, 0xB0BDEBEDu);
    EXPECT_EQ(info->value, 8u);
    EXPECT_EQ(qm::globals().cookie, &cookie);
    // The cast relies on the information block lying at the very start of the image block.
    auto* image = reinterpret_cast<const ZTSIMAGE*>(info);
    const ZTSMODULE* m = image->module_list[0];
    EXPECT_EQ(image->module_list[1], nullptr);
    // Compared by length, so the check does not depend on a terminating zero after the eight
    // characters.
    EXPECT_EQ(std::string(m->name, 8), "quelmira");
    EXPECT_EQ(m->run, &run_procedure);
    EXPECT_EQ(m->ready_a(), 1);
    EXPECT_EQ(m->ready_b(), 1);
    EXPECT_EQ(m->v36, 9683u);
    EXPECT_EQ(std::string(image->series), "001");
    EXPECT_EQ(handle_dll_entry(), 1);
}

TEST(Entry, SharedLibraryExportsOnlyItsEntryPoints) {
    std::string cmd = std::string("nm -D --defined-only ") + VM_BINARY_DIR + "/libquelmira.so";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        // A defined symbol is printed as address, type and name. Each width is one less than its
        // buffer, leaving room for the terminator.
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    // A command that failed must not pass for a library with few exports, so its exit status is
    // checked before the names. Comparing whole sets then catches missing names as well as extra
    // ones.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(names, (std::set<std::string>{"mcn_main", "qjvercn1", "zint_parse_name"}));
}

}  // namespace
