// Calls into the host, for the module only. Each host service (V, S) has one
// forwarder named host_...: it marks vector V as used and calls entry S of vector V's
// table. The forwarders are generated from
// frame/abi/host_services.def; the service types they call through are in
// frame/abi/host_services.h, which the host shares.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <utility>

#include "frame/abi/host_services.h"
#include "frame/abi/records.h"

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

// A forwarder per service, typed by the service's function type: the fixed
// parameters are the service's own, so an argument that does not fit (a 64-bit
// length into an int) is converted, and reported by the compiler, at the call
// site. The arguments of a variadic service's "..." are passed on untouched.
template <int V, int S, typename F>
struct Forwarder;

template <int V, int S, typename R, typename... P>
struct Forwarder<V, S, R(P...)> {
    R operator()(P... args) const { return reinterpret_cast<R (*)(P...)>(service_entry(V, S))(args...); }
};

template <int V, int S, typename R, typename... P>
struct Forwarder<V, S, R(P..., ...)> {
    template <typename... A>
    R operator()(P... args, A&&... rest) const {
        return reinterpret_cast<R (*)(P..., ...)>(service_entry(V, S))(args..., std::forward<A>(rest)...);
    }
};
}  // namespace qm

#define QM_HOST_SERVICE(name, V, S, R, PARAMS) inline constexpr qm::Forwarder<V, S, name##_fn> name{};
#include "frame/abi/host_services.def"
#undef QM_HOST_SERVICE
