// Calls into the host, for the module only. Each host service (V, S) has one
// forwarding routine named host_...: it marks vector V as used and calls entry S of
// vector V's table with the arguments untouched. The routines are generated from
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
}  // namespace qm

#define QM_HOST_SERVICE(name, V, S, R, PARAMS)                                    \
    template <typename... A>                                                      \
    inline R name(A&&... args) {                                                  \
        return reinterpret_cast<name##_fn*>(qm::service_entry(V, S))(std::forward<A>(args)...); \
    }
#include "frame/abi/host_services.def"
#undef QM_HOST_SERVICE
