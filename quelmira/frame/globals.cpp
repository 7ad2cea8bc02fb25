// The module globals: the host's service record and cookie. The loadable module's
// entry point sets them; the host sets its own copy of the analysis library's.
#include "frame/host_calls.h"

namespace qm {
ModuleGlobals& globals() {
    static ModuleGlobals g;
    return g;
}
}  // namespace qm
