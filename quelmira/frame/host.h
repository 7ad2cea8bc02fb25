// Calls into the host. Each host service (V, S) has one forwarding routine named
// host_...: it marks vector V as used and calls entry S of vector V's table with the
// arguments untouched. The routines are generated from host_services.def.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <utility>

#include "frame/records.h"

// Module globals, set once by mcn_main.
namespace qm {
struct ModuleGlobals {
    ZTSHOST* host = nullptr;
    void* cookie = nullptr;
    ZTSOBJECT* kernel = nullptr;
};
ModuleGlobals& globals();

inline ZTSHOST* host_record() { return globals().host; }

inline void* service_entry(int vector, int slot) {
    ZTSHOST* h = globals().host;
    h->used[vector] = 1;
    return h->vectors[vector][slot];
}

// Compile-time description of one service: its vector, slot and function type.
template <typename Tag> struct ServiceInfo;
}  // namespace qm

#define QM_HOST_SERVICE(name, V, S, R, PARAMS)                                    \
    using name##_fn = R PARAMS;                                                   \
    struct name##_tag {};                                                         \
    template <> struct qm::ServiceInfo<name##_tag> {                              \
        static constexpr int vector = V;                                          \
        static constexpr int slot = S;                                            \
        static constexpr const char* label = #name;                               \
        using type = name##_fn;                                                   \
    };                                                                            \
    template <typename... A>                                                      \
    inline R name(A&&... args) {                                                  \
        return reinterpret_cast<name##_fn*>(qm::service_entry(V, S))(std::forward<A>(args)...); \
    }
#include "frame/host_services.def"
#undef QM_HOST_SERVICE

// Number of services in the list.
namespace qm {
constexpr int service_count() {
    int n = 0;
#define QM_HOST_SERVICE(name, V, S, R, PARAMS) ++n;
#include "frame/host_services.def"
#undef QM_HOST_SERVICE
    return n;
}
}  // namespace qm
