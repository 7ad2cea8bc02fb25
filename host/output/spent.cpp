// The objects the output's thread builds the store from: on the output's thread, or
// on the step's thread once the relay is drained.
#include "host/output/spent.h"

#include <cassert>

#include "host/output/step.h"

namespace host::out {

// Safe on the step's thread only once the relay is drained (Relay::drain waits for
// the output's own thread first).
Spent& spent() {
    assert(may_build());
    static Spent s;
    return s;
}

}  // namespace host::out
