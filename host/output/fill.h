// The calls that fill an object (its lines, properties, columns and rows) applied to
// it: by the thread that builds the store (the output's thread) as they come, or,
// kept in the object as recorded, by the worker that renders it.
#pragma once

#include "host/output/call_records.h"
#include "host/output/objects.h"

namespace host::out {

class Items;
class Spent;
struct StepOutput;

// Whether a call fills an object (a line, properties, a column, the end of the
// columns, a row, the close of a data object).
bool fills_object(Rec what);
// Such a call applied to o, its parts taken from `parts`; st is null away from the
// step's store (a worker rendering a batch): its rows then stay in memory.
void apply_content(Object& o, const RecHead& h, const Items& it, const char* bytes, Spent& parts, StepOutput* st);
// An object's deferred calls applied to it, its parts taken from `parts`; st is null
// away from the step's store (a worker rendering a batch).
void apply_deferred(Object& o, Spent& parts, StepOutput* st);

}  // namespace host::out
