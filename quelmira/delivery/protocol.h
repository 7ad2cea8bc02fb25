// The output-object protocol: items, sends with their status check, and the
// sequences every table follows (factoid; data object published before its rows or
// accumulated over several calls).
//
// Every item array starts zeroed. A create or group open that fails leaves the
// object 0, and every later message of that object is skipped.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "frame/abi/dlvobj.h"

struct ZTSPROC;
struct ZTSDLVTEXT;
struct ZTSDLVSERIES;
struct ZTSSERIES;

namespace dlv {

// ---- items
ZDLVATTR int_item(uint16_t tag, int32_t v);
ZDLVATTR count_item(uint16_t tag, int32_t v);
ZDLVATTR double_item(uint16_t tag, double v);
ZDLVATTR bool_item(uint16_t tag, bool v);
ZDLVATTR object_item(uint16_t tag, void* object);
ZDLVATTR buffer_item(uint16_t tag, void* field);
ZDLVATTR cstring_item(uint16_t tag, const char* text, uint16_t length);
ZDLVATTR text_item(uint16_t tag, void* host_text);
ZDLVATTR refs_item(uint16_t tag, const ZDLVREF* refs, uint16_t count);
ZDLVATTR ref_out_item(uint16_t tag, ZDLVREF* slot);

// ---- host text items
void* msg(int number);                        // catalogue-719 message without arguments
void* literal(const char* text, int length);  // length -1: up to the NUL
void* literal(std::string_view text);
// The same, made once a step: a text asked for again (the same bytes, or the same
// message) gets the item made the first time.
void* msg(ZTSPROC* s, int number);
void* literal(ZTSPROC* s, const char* text, int length);
void* literal(ZTSPROC* s, std::string_view text);
// Where the step keeps the text item of `kind` (0: the text itself, else the number
// of the message formatted with it) for the text at this address with these bytes:
// holding the item when the step made it before, else keyed and emptied for the
// caller to fill. 0 when the text is too long to keep.
ZTSDLVTEXT* text_slot(ZTSPROC* s, int32_t kind, const char* text, size_t length);
// A text a table sends alike for every BY group: a literal, or (text null) the
// catalogue-719 message without arguments.
struct KeptText {
    const char* text;
    int message;
};
// The items of `texts` in `items` (one for each), made the first time the step asks
// for them and handed out again after; `items` is the step's.
void* const* kept_texts(void** items, std::span<const KeptText> texts);
// Where the step keeps the text items of this series (its items 0 until made), and
// the item of its name, made the first time.
ZTSDLVSERIES& series_texts(ZTSPROC* s, const ZTSSERIES& series);
void* series_name_text(ZTSPROC* s, const ZTSSERIES& series);

// ---- sends
// Reports a failed status: logged through the host; unless it is the logged-only
// status, return code 120 is reported to the host (the run state's own code stays).
void report_delivery_status(int32_t status);
// Sends a message (no array when there are no items) and checks its status.
int32_t send(ZDLVOBJ* object, int32_t number, std::vector<ZDLVATTR>& items);
int32_t send(ZDLVOBJ* object, int32_t number, ZDLVATTR* items, size_t count);
int32_t send(ZDLVOBJ* object, int32_t number);
// Calls the get or destroy slot of the object's class and checks its status.
int32_t call_slot(ZDLVOBJ* object, int32_t op, std::vector<ZDLVATTR>& items);
int32_t call_slot(ZDLVOBJ* object, int32_t op, ZDLVATTR* items, size_t count);
int32_t destroy(ZDLVOBJ* object);
// The object an item array's CREATED item received (0 when the send failed).
ZDLVOBJ* created(const std::vector<ZDLVATTR>& items, size_t index, int32_t status);
ZDLVOBJ* created(const ZDLVATTR& item, int32_t status);

// ---- widths and decimals
int32_t column_width_for_count(int32_t count);
int32_t decimals_for_range(int32_t count, const double* values);

// ---- factoids
ZDLVOBJ* create_factoid(ZTSPROC* s, std::string_view templ, std::string_view name, int label_message);
void entry_text(ZTSPROC* s, ZDLVOBJ* f, int label_message, const char* text, int length);
void entry_int(ZTSPROC* s, ZDLVOBJ* f, int label_message, int32_t v, uint16_t type);
void entry_double(ZTSPROC* s, ZDLVOBJ* f, int label_message, double v, const char* format, int format_length,
                  int width);
void factoid_property(ZTSPROC* s, ZDLVOBJ* f, const char* name, void* value_text);
// The same with the text items made already: the factoid's template, name and label
// (sent as LABEL and LABEL2), an entry's label and its format.
ZDLVOBJ* create_factoid(ZTSPROC* s, void* templ, void* name, void* label);
void entry_text(ZTSPROC* s, ZDLVOBJ* f, void* label, const char* text, int length);
void entry_text(ZDLVOBJ* f, void* label, void* value, int width);
void entry_int(ZDLVOBJ* f, void* label, int32_t v, uint16_t type);
void entry_double(ZDLVOBJ* f, void* label, double v, void* format, int width);
void factoid_property(ZDLVOBJ* f, void* name, void* value_text);
void close_factoid(ZDLVOBJ* f, ZDLVREF* ref);

// ---- data objects
struct Dynamic {
    const char* name;
    ZDLVATTR value;  // its VALUE item (tag set by publish)
};
Dynamic dyn_text(const char* name, const char* text, int length);
Dynamic dyn_int(const char* name, int32_t v);
Dynamic dyn_double(const char* name, double v);

// label: a host text item. row_count < 0: not sent.
ZDLVOBJ* create_data(ZTSPROC* s, std::string_view name, void* label, int32_t row_count, bool accumulate);
// The items of a column definition, NAME and LABEL (text items) first, into `out`
// (room for kColumnItems); their number. column_count and the others send these.
constexpr size_t kColumnItems = 6;
size_t count_column_items(ZDLVATTR* out, void* name, void* label, int32_t type, int32_t width, int32_t* field);
size_t statistic_column_items(ZDLVATTR* out, void* name, void* label, int32_t width, int32_t tag337, double* field);
size_t text_column_items(ZDLVATTR* out, void* name, void* label, char* field, int32_t length);
// The items of create_data's message into `out` (room for kCreateItems), the
// created object's item at kCreatedItem; their number.
constexpr size_t kCreateItems = 8, kCreatedItem = 2;
size_t create_data_items(ZDLVATTR* out, void* name, void* label, int32_t row_count, bool accumulate);
ZDLVOBJ* create_data(ZTSPROC* s, const ZDLVATTR* items, size_t count);
void column_count(ZDLVOBJ* d, const char* name, void* label, int32_t type, int32_t width, int32_t* field);
void column_statistic(ZDLVOBJ* d, const char* name, void* label, int32_t width, int32_t tag337, double* field);
void column_formatted(ZDLVOBJ* d, const char* name, void* label, const char* format, int format_length, int32_t width,
                      double* field);
void column_text(ZDLVOBJ* d, const char* name, void* label, char* field, int32_t length);
// Any other column: its items after NAME and LABEL, as the table gives them.
void column_items(ZDLVOBJ* d, const char* name, void* label, std::vector<ZDLVATTR> rest);
void end_columns(ZDLVOBJ* d);
// Sends a column definition made already (copied first: the host may write items).
void define_column(ZDLVOBJ* d, const ZDLVATTR* items, size_t count);
// Publishes with the template and the dynamic variables (hidden when given), and
// ref_out last when given; the handle (0 when the send failed or nothing was made).
uint64_t publish(ZTSPROC* s, ZDLVOBJ* d, std::string_view templ, std::initializer_list<Dynamic> dynamics,
                 ZDLVREF* ref_out = nullptr);
// The same with the template's and the dynamic variables' names as text items.
struct KeptDynamic {
    void* name;
    ZDLVATTR value;
};
uint64_t publish(ZTSPROC* s, ZDLVOBJ* d, void* templ, std::initializer_list<KeptDynamic> dynamics,
                 ZDLVREF* ref_out = nullptr);
// A graph data object's publish: the template, HIDDEN, the dynamic variables and
// ref_out (required); the slot is cleared first, so a failed publish leaves it 0.
uint64_t publish_graph_data(ZTSPROC* s, ZDLVOBJ* d, std::string_view templ, bool hidden,
                            const std::vector<Dynamic>& dynamics, ZDLVREF* ref_out);
// One graph: name and template literals, a label text item, the data references
// (count 1 or 2) and the named values in order.
void render_graph(ZTSPROC* s, std::string_view name, void* label, std::string_view templ, const ZDLVREF* refs,
                  uint16_t count, const std::vector<Dynamic>& values);
void add_row(ZDLVOBJ* d);
void close_data(ZDLVOBJ* d);
void release(ZTSPROC* s, uint64_t handle);

}  // namespace dlv
