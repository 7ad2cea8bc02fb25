// The column-definition protocol shared by the output data sets, and the buffer
// blocks that the row writers keep for the step.
#pragma once
#include <cstdint>

#include "frame/dsslot.h"
#include "frame/fields.h"
#include "frame/vardesc.h"

struct ZTSPROC;

namespace outputs {

// Catalogue of the column and data set labels.
constexpr int kLabels = 719;
// Message of a column the host refuses (data set name, column name).
constexpr int kColumnRefused = 4960;
// Message of an output data set that this release does not produce (option name).
constexpr int kNotProduced = 4961;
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
    // check, then the BY columns. False when the definition cannot go on.
    bool begin(int capacity, int option);

    // A new column: name (padded to 32), label text, type, length, bound buffer.
    void column(const char* name, int name_length, const char* label, int label_length, uint8_t type,
                int length, void* buffer);
    // The same with the label taken from message `label_number` of the labels
    // catalogue (no arguments).
    void column(const char* name, int label_number, uint8_t type, int length, void* buffer);
    // A column that starts from a prepared descriptor (name and label already set).
    void column(ZTSVARDESC& descriptor, void* buffer, int length);

    // The numeric ID column with the ID statement's format (0 decimals).
    void id_column(const char* name, int name_length, const char* label, int label_length, void* buffer);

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

// The position window of a transposed layout: with `nperiods` columns asked for
// (negative: the last ones) and `positions` values, the values first_position ..
// first_position + count - 1 go to the columns first_column .. first_column + count - 1.
struct Window {
    int32_t first_column;
    int32_t first_position;
    int32_t count;
};
Window nperiods_window(int32_t nperiods, int32_t positions);

// Name of the slot's option ("OUTSUM" ...), for messages.
const char* option_name(int slot_index);

}  // namespace outputs
