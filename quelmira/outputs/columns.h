// The column-definition protocol shared by the output data sets, and the buffer
// blocks that the row writers keep for the step.
#pragma once
#include <cstdint>

#include "frame/abi/vardesc.h"
#include "frame/dsslot.h"
#include "frame/fields.h"

struct ZTSPROC;

namespace outputs {

// Catalogue of the column and data set labels.
constexpr int kLabels = 719;
// Message of a column the host refuses (data set name, column name).
constexpr int kColumnRefused = 4960;
// Message of a data set definition the host refuses (data set name).
constexpr int kDefinitionRefused = 4962;

// One definition in progress. begin() opens it; each column() adds one column;
// finish() sets the label and ends it. After a failure (ok() false) every later
// call does nothing: the data set keeps no columns or only those added so far,
// and it is never ended, so the host never writes it.
class Definition {
public:
    Definition(ZTSPROC* s, int slot_index);

    // host_ds_define_begin with the capacity and option value, the shortfall
    // check (unless `check_shortfall` is false: the closing check of the
    // definitions then has it), then the BY columns. False when the definition
    // cannot go on.
    bool begin(int capacity, int option, bool check_shortfall = true);

    // A new column: name (padded to 32), label text, type, length, bound buffer.
    void column(const char* name, int name_length, const char* label, int label_length, uint8_t type, int length,
                void* buffer);
    // The same with the label taken from message `label_number` of the labels
    // catalogue (no arguments).
    void column(const char* name, int label_number, uint8_t type, int length, void* buffer);
    // A column that starts from a prepared descriptor (name and label already set).
    void column(ZTSVARDESC& descriptor, void* buffer, int length);

    // The numeric ID column with the ID statement's format (0 decimals).
    void id_column(const char* name, int name_length, const char* label, int label_length, void* buffer);
    // The ID column or, without an ID statement, _TIMEID_ labelled by message
    // `timeid_label`.
    void time_column(int timeid_label, double* buffer);
    // The generated columns PERIOD1 .. PERIODcount of a transposed layout, bound to
    // row[0 ..]: labelled by message `plain_label` (j) or, when the periods are
    // dated, `dated_label` (j, the ID format, the date period j starts).
    void period_columns(int32_t count, double* row, int plain_label, int dated_label);

    // Data set label from message `label_number` with the DATA= name (0: none),
    // host_ds_define_end and the shortfall check.
    void finish(int label_number);

    bool ok() const { return ok_; }
    ZTSDSLOT* slot() const { return slot_; }

private:
    void add(ZTSVARDESC& d, void* buffer, int length);
    bool shortfall();
    void refused(int status);

    ZTSPROC* s_;
    ZTSDSLOT* slot_;
    int index_;
    bool ok_ = false;
};

// Label text of message `number` (blank-filled 256-character buffer); its length.
int label_text(char* buffer, int number);

// The capacity asked of the host for a data set with `own` columns besides the BY
// columns: 64-bit arithmetic, clamped to what the host takes.
int capacity(const ZTSPROC* s, int64_t own);
// True when the ID interval has seasons (the layouts then have a _SEASON_ column).
bool has_seasons(const ZTSPROC* s);
// The values of `generated` generated columns, from the procedure pool; null when
// memory runs short, counted as a failed allocation so that the definition stops
// at its shortfall check.
double* generated_row(ZTSPROC* s, int32_t generated);
// The number of PERIODj columns of an NPERIODS= value (negative: the last ones).
int32_t nperiods_count(int32_t nperiods);
// The generated column name `stem`j (at most 32 characters) into `out`; its length.
int generated_name(char* out, const char* stem, int j);
// The time column value of period j (from 0): its ID time, or j + 1 without an ID
// statement; missing when the group has no period times.
double period_time(const ZTSPROC* s, int32_t j);

// The position window of a transposed layout: with `nperiods` columns asked for
// (negative: the last ones) and `positions` values, the values first_position ..
// first_position + count - 1 go to the columns first_column .. first_column + count - 1.
struct Window {
    int32_t first_column;
    int32_t first_position;
    int32_t count;
};
Window nperiods_window(int32_t nperiods, int32_t positions);

// Name of the slot's option ("OUTSUM" ...), for messages (outputs/data_sets.cpp).
const char* option_name(int slot_index);

}  // namespace outputs
