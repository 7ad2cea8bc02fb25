// The pool's names as the database reader still spells them: the pool itself is in
// host/threads/workers.h.
#pragma once

#include "host/threads/workers.h"

namespace host::ds {

using threads::set_thread_count;
using threads::thread_count;

}  // namespace host::ds
