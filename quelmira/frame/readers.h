// Access to the parse result for the statement readers.
#pragma once
#include <cmath>
#include <cstdint>

#include "frame/abi/grammar_names.h"
#include "frame/abi/parse_result.h"
#include "frame/runstate.h"

namespace qm {

// The main block and switch bits of the step's parse result; an empty result when
// the host delivered none.
const ZTSSTMT* statement(const ZTSPROC* s);
inline const ZTSSLOT& main_slot(const ZTSPROC* s, int n) { return statement(s)->main->slot[n]; }
inline bool bit(const ZTSPROC* s, int n) { return stmt_bit(statement(s), n); }

inline bool given(const ZTSSLOT& sl) { return sl.kind != SLOT_ABSENT; }
inline bool is_value(const ZTSSLOT& sl) { return sl.kind == SLOT_VALUE; }
inline bool is_list(const ZTSSLOT& sl) { return sl.kind == SLOT_LIST; }
// Numbers and keyword codes are doubles read back by truncation.
inline int32_t code(const ZTSSLOT& sl) { return static_cast<int32_t>(std::trunc(sl.value.number)); }
inline double number(const ZTSSLOT& sl) { return sl.value.number; }
inline int32_t list_count(const ZTSSLOT& sl) { return is_list(sl) ? sl.value.count : 0; }

// A 32-bit signed value of a slot, capped at 2147483647.
inline int32_t capped(double v) { return v > 2147483647.0 ? 2147483647 : static_cast<int32_t>(std::trunc(v)); }

double missing_value();

}  // namespace qm
