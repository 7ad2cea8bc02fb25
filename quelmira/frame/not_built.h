// Routines that a later stage of the procedure provides report themselves through
// the internal trace until then.
#pragma once
#include "frame/host_calls.h"

#define QM_NOT_BUILT(name) host_internal_error("%s: not built", name)
