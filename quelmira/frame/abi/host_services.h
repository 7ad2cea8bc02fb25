// The host services as both sides see them: one function type and one compile-time
// description (vector, slot, type) per service of host_services.def. The host fills
// its service table through these types (QM_HOST_SET checks every implementation
// against them); the module's forwarders, which only the module includes, are in
// frame/host_calls.h.
#pragma once
#include <cstdint>

#include "records.h"

namespace qm {
// Compile-time description of one service: its vector, slot and function type.
template <typename Tag>
struct ServiceInfo;
}  // namespace qm

#define QM_HOST_SERVICE(name, V, S, R, PARAMS)      \
    using name##_fn = R PARAMS;                     \
    struct name##_tag {};                           \
    template <>                                     \
    struct qm::ServiceInfo<name##_tag> {            \
        static constexpr int vector = V;            \
        static constexpr int slot = S;              \
        static constexpr const char* label = #name; \
        using type = name##_fn;                     \
    };
#include "host_services.def"
#undef QM_HOST_SERVICE

// Number of services in the list.
namespace qm {
constexpr int service_count() {
    int n = 0;
#define QM_HOST_SERVICE(name, V, S, R, PARAMS) ++n;
#include "host_services.def"
#undef QM_HOST_SERVICE
    return n;
}
}  // namespace qm
