// The output-object protocol (protocol.h).
#include "delivery/protocol.h"

#include <cmath>
#include <cstring>

#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "frame/statements.h"

namespace dlv {

namespace {

// Value-initialised, so the value bytes a builder leaves unset are zero. object_item(tag, nullptr)
// therefore reads back as a null pointer if the receiver writes nothing into it, which created()
// and publish_items() depend on.
ZDLVATTR item(uint16_t tag, uint16_t type) {
    ZDLVATTR a{};
    a.tag = tag;
    a.type = type;
    return a;
}

// Copied as bytes because the offset differs by item type: plain pointers start at value byte 0,
// while counted items keep their pointer at byte 8, behind the count.
void put_ptr(ZDLVATTR& a, size_t offset, const void* p) { std::memcpy(a.value.bytes + offset, &p, sizeof p); }

}  // namespace

ZDLVATTR int_item(uint16_t tag, int32_t v) {
    ZDLVATTR a = item(tag, DLVTYPE_INT);
    a.value.i32 = v;
    return a;
}
// Same payload as int_item; the type code alone tells the receiver that the number is a count.
ZDLVATTR count_item(uint16_t tag, int32_t v) {
    ZDLVATTR a = item(tag, DLVTYPE_COUNT);
    a.value.i32 = v;
    return a;
}
ZDLVATTR double_item(uint16_t tag, double v) {
    ZDLVATTR a = item(tag, DLVTYPE_DOUBLE);
    a.value.f64 = v;
    return a;
}
// Unlike the integer items, the flag does not start at the first value byte: it is a 32-bit 0 or 1
// in the upper half of the first eight bytes.
ZDLVATTR bool_item(uint16_t tag, bool v) {
    ZDLVATTR a = item(tag, DLVTYPE_BOOL);
    int32_t x = v ? 1 : 0;
    std::memcpy(a.value.bytes + 4, &x, 4);  // byte 12 of the item
    return a;
}
ZDLVATTR object_item(uint16_t tag, void* object) {
    ZDLVATTR a = item(tag, DLVTYPE_OBJECT);
    put_ptr(a, 0, object);
    return a;
}
ZDLVATTR buffer_item(uint16_t tag, void* field) {
    ZDLVATTR a = item(tag, DLVTYPE_BUFFER);
    put_ptr(a, 0, field);
    return a;
}
// Only the address of the text is stored, so the characters must stay in place until the message
// has been sent. The length travels in 16 bits, which limits it to 65535.
ZDLVATTR cstring_item(uint16_t tag, const char* text, uint16_t length) {
    ZDLVATTR a = item(tag, DLVTYPE_CSTRING);
    std::memcpy(a.value.bytes + 2, &length, 2);  // byte 10
    put_ptr(a, 8, text);                         // byte 16
    return a;
}
ZDLVATTR text_item(uint16_t tag, void* host_text) {
    ZDLVATTR a = item(tag, DLVTYPE_HSTRING);
    put_ptr(a, 0, host_text);
    return a;
}
// Laid out like a C string item, with the count in value bytes 2 and 3 and the pointer at byte 8.
// The array is borrowed, not copied, so it has to outlive the send.
ZDLVATTR refs_item(uint16_t tag, const ZDLVREF* refs, uint16_t count) {
    ZDLVATTR a = item(tag, DLVTYPE_REF_ARRAY);
    std::memcpy(a.value.bytes + 2, &count, 2);
    put_ptr(a, 8, refs);
    return a;
}
// Carries the address of the caller's slot instead of a value, so the slot must still exist when
// the message is sent.
ZDLVATTR ref_out_item(uint16_t tag, ZDLVREF* slot) {
    ZDLVATTR a = item(tag, DLVTYPE_REF_OUT);
    put_ptr(a, 0, slot);
    return a;
}

void* msg(int number) { return host_output_msg_item(719, number); }
// Asks the host for a text item on each call. The overloads that take the procedure state go
// through its slots first and repeat the request only when no slot matches.
void* literal(const char* text, int length) { return host_output_text_item(text, length); }
void* literal(std::string_view text) { return host_output_text_item(text.data(), static_cast<int>(text.size())); }

// Finds the slot of a text, or claims one for it. A slot returned with a null item is newly
// claimed and the caller has to fill it, since an empty item marks the slot as free for the next
// search. Null means the text cannot be kept (no state, no text, or more bytes than a slot holds)
// and the caller must do without one.
ZTSDLVTEXT* text_slot(ZTSPROC* s, int32_t kind, const char* text, size_t length) {
    if (!s || !text || length > sizeof(ZTSDLVTEXT::bytes)) return nullptr;
    // by the address (most texts come again from where they came the first time),
    // the bytes compared in case they changed there; four slots from the hash's
    static_assert(kDlvTextSlots == 64, "the first slot is the top 6 bits of the hash");
    // The kind is mixed into the address, so the same characters asked for under two kinds tend to
    // start at different slots; the comparison below keeps them apart even when they meet.
    const uint64_t a = reinterpret_cast<uintptr_t>(text) ^ static_cast<uint32_t>(kind);
    // Multiplicative hashing: the product's top bits depend on all lower address bits, and a shift
    // by 58 leaves a number from 0 to 63.
    const size_t first = static_cast<size_t>((a * 0x9E3779B97F4A7C15ull) >> 58);
    ZTSDLVTEXT* free_slot = nullptr;
    for (size_t k = 0; k < 4; ++k) {
        // The search wraps at the end of the table: a first slot of 62 looks at 62, 63, 0 and 1.
        ZTSDLVTEXT& slot = s->dlv.texts[(first + k) % kDlvTextSlots];
        // A free slot does not end the search, because a match may sit further along. The first
        // free one is remembered for the claim below.
        if (!slot.item) {
            if (!free_slot) free_slot = &slot;
            continue;
        }
        if (slot.address == text && slot.kind == kind && slot.length == static_cast<int32_t>(length) &&
            std::memcmp(slot.bytes, text, length) == 0)
            return &slot;
    }
    // With all four slots taken by other texts, the first is overwritten. The search length stays
    // fixed at four and the displaced text is simply asked for again later.
    ZTSDLVTEXT& slot = free_slot ? *free_slot : s->dlv.texts[first];
    slot.address = text;
    slot.kind = kind;
    slot.length = static_cast<int32_t>(length);
    std::memcpy(slot.bytes, text, length);
    // Cleared so that the caller does not take the displaced text's item for its own.
    slot.item = nullptr;
    return &slot;
}

void* literal(ZTSPROC* s, const char* text, int length) {
    // A negative length means a zero-terminated text. A null text counts as length 0 here, and
    // text_slot then refuses it, so the call falls through to the unkept form with the length as
    // given.
    const size_t n = !text ? 0 : length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    ZTSDLVTEXT* slot = text_slot(s, 0, text, n);
    if (!slot) return literal(text, length);
    if (!slot->item) slot->item = literal(text, static_cast<int>(n));
    return slot->item;
}
void* literal(ZTSPROC* s, std::string_view text) { return literal(s, text.data(), static_cast<int>(text.size())); }

void* msg(ZTSPROC* s, int number) {
    if (!s) return msg(number);
    // One possible slot per message, picked by the remainder: with 64 slots, message 2090 goes to
    // slot 42, and so does 2154. Two such messages replace each other, which costs a repeated
    // request but gives no wrong text, because the number is compared too.
    ZTSDLVMSG& slot = s->dlv.messages[static_cast<uint32_t>(number) % kDlvTextSlots];
    if (slot.item && slot.number == number) return slot.item;
    void* item = msg(number);
    slot.number = number;
    slot.item = item;
    return item;
}

ZTSDLVSERIES& series_texts(ZTSPROC* s, const ZTSSERIES& series) {
    // Dividing the address by the record size gives neighbouring series in an array neighbouring
    // slots, so they collide only when they lie a multiple of kDlvSeriesSlots apart.
    ZTSDLVSERIES& k = s->dlv.kept.series[(reinterpret_cast<uintptr_t>(&series) / sizeof series) % kDlvSeriesSlots];
    // A slot held by another series, or one whose name or label length differs, starts over with
    // its three text items null, so that they are made again on demand. The returned reference
    // describes this series only until another one mapped to the same slot is asked for.
    if (k.series != &series || k.name_length != series.name.length || k.label_length != series.label.length)
        k = {&series, series.name.length, series.label.length, nullptr, nullptr, nullptr};
    return k;
}

void* series_name_text(ZTSPROC* s, const ZTSSERIES& series) {
    // Made on first use and then kept in the series' slot, which is why the unkept literal() is
    // enough here.
    ZTSDLVSERIES& k = series_texts(s, series);
    if (!k.name) k.name = literal(series.name.text, series.name.length);
    return k.name;
}

void* const* kept_texts(void** items, std::span<const KeptText> texts) {
    // The first item stands for the whole array: it is null before the first call and set
    // afterwards. The array must therefore start zeroed, have room for all the texts, and be used
    // with the same list each time.
    if (texts.empty() || items[0]) return items;
    // An entry with characters is sent as a literal; one without is taken from its message number.
    for (size_t k = 0; k < texts.size(); ++k)
        items[k] = texts[k].text ? literal(texts[k].text, -1) : msg(texts[k].message);
    return items;
}

// ---------------------------------------------------------------------------
// Sends

void report_delivery_status(int32_t status) {
    // The status is reported in either case; the host's own status is set only for those that
    // dlv_status_logged_only does not exempt.
    host_report_status(0, status);
    if (dlv_status_logged_only(status)) return;
    host_set_status(120, 0);
}

namespace {
// Reports a failure and hands the status back unchanged, so callers can still test it. Zero and
// positive results pass without a report.
int32_t checked(int32_t status) {
    if (status < 0) report_delivery_status(status);
    return status;
}
}  // namespace

// A null object is a quiet success with status 0. Code that goes on after a failed create, or runs
// without a manager, can thus send without testing first. The items are not const because the
// receiver may write results into them, such as the created object.
int32_t send(ZDLVOBJ* object, int32_t number, ZDLVATTR* items, size_t count) {
    if (!object) return 0;
    return checked(invoke_method(object, nullptr, number, static_cast<int64_t>(count), count ? items : nullptr));
}

int32_t send(ZDLVOBJ* object, int32_t number, std::vector<ZDLVATTR>& items) {
    return send(object, number, items.data(), items.size());
}

int32_t send(ZDLVOBJ* object, int32_t number) { return send(object, number, nullptr, 0); }

namespace {
// The items of one message, on the stack.
template <size_t N>
struct ItemList {
    ZDLVATTR items[N];
    size_t count = 0;
    // Neither this nor add() checks the capacity, so N must cover the first items plus whatever is
    // added later.
    ItemList(std::initializer_list<ZDLVATTR> first) {
        for (const ZDLVATTR& a : first) items[count++] = a;
    }
    void add(const ZDLVATTR& a) { items[count++] = a; }
    int32_t send_to(ZDLVOBJ* object, int32_t number) { return send(object, number, items, count); }
};
}  // namespace

// Calls one of the two operations the class record holds directly instead of going through
// invoke_method. Any op other than DLVOP_GET selects the destroy operation. An object without a
// class gives 0, while a class without the function is reported as DLV_NO_METHOD.
int32_t call_slot(ZDLVOBJ* object, int32_t op, ZDLVATTR* items, size_t count) {
    if (!object || !object->cls) return 0;
    const ZDLVCLASS* cls = object->cls;
    const ZDLVOPREC* rec = op == DLVOP_GET ? cls->get_op : cls->destroy_op;
    void* context = op == DLVOP_GET ? cls->get_context : cls->destroy_context;
    if (!rec || !rec->function) return checked(DLV_NO_METHOD);
    return checked(
        rec->function(object, context, rec->operation, static_cast<int64_t>(count), count ? items : nullptr));
}

int32_t call_slot(ZDLVOBJ* object, int32_t op, std::vector<ZDLVATTR>& items) {
    return call_slot(object, op, items.data(), items.size());
}

int32_t destroy(ZDLVOBJ* object) { return call_slot(object, DLVOP_DESTROY, nullptr, 0); }

// Reads the object pointer the receiver left in the CREATED item. With no manager the send returns
// 0 and the item keeps its null, so the result is null there as well as after a failure.
ZDLVOBJ* created(const ZDLVATTR& item, int32_t status) {
    if (status < 0) return nullptr;
    ZDLVOBJ* o = nullptr;
    std::memcpy(&o, item.value.bytes, sizeof o);
    return o;
}

ZDLVOBJ* created(const std::vector<ZDLVATTR>& items, size_t index, int32_t status) {
    return created(items[index], status);
}

// ---------------------------------------------------------------------------
// Widths and decimals

int32_t column_width_for_count(int32_t count) {
    // the digits of count, at least 4; int32 has at most 10
    int32_t digits = 4;
    // 12345 passes 10000 but not 100000 and gets width 5. The limit is 64-bit because it reaches
    // 10000000000 when the count has ten digits, beyond the int32 range. Negative counts keep the
    // width of 4.
    for (int64_t limit = 10000; digits < 10 && count >= limit; limit *= 10) ++digits;
    return digits;
}

// Chooses decimals from the largest and smallest absolute values, ignoring non-finite ones. The
// starting bounds are the smallest normal and the largest finite double, so ordinary values
// replace both. For 0.5 and 250 the largest is 250, which gives 4; for 0.002 and 0.05 it is 0.05,
// which gives 6.
int32_t decimals_for_range(int32_t count, const double* values) {
    double largest = 2.2250738585072014e-308;
    double smallest = 1.7976931348623157e308;
    for (int32_t i = 0; i < count; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &values[i], 8);
        if (((bits >> 52) & 0x7FF) == 0x7FF) continue;  // missing, NaN or infinite
        const double a = std::fabs(values[i]);
        if (a > largest) largest = a;
        if (a < smallest) smallest = a;
    }
    // A single zero makes the smallest value 0 and so selects 84 for the whole range, whatever the
    // other values are.
    if (largest >= 1e10 || smallest <= 0.001) return 84;
    if (largest >= 1e9) return 0;
    if (largest >= 1e8) return 1;
    if (largest >= 1e7) return 2;
    if (largest >= 1e6) return 3;
    if (largest >= 10) return 4;
    if (largest >= 0.1) return 5;
    if (largest >= 0.01) return 6;
    if (largest >= 0.001) return 7;
    // Reached only when no finite value was found: otherwise the smallest is above 0.001 here, the
    // largest is at least that, and one of the tests above has returned.
    return 84;
}

// ---------------------------------------------------------------------------
// Factoids

ZDLVOBJ* create_factoid(ZTSPROC* s, void* templ, void* name, void* label) {
    // The CREATED item has to stay third, because it is read back by index 2 after the send. The
    // same label goes out under both label tags.
    ItemList<8> it = {
        cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "factoid", 7),
        object_item(DLVATTR_CREATED, nullptr), int_item(DLVATTR_TAG148, -1),
        text_item(DLVATTR_TEMPLATE, templ),    text_item(DLVATTR_NAME, name),
        text_item(DLVATTR_LABEL, label),       text_item(DLVATTR_LABEL2, label),
    };
    const int32_t status = it.send_to(s->dlv.manager, DLVMSG_CREATE);
    return created(it.items[2], status);
}

ZDLVOBJ* create_factoid(ZTSPROC* s, std::string_view templ, std::string_view name, int label_message) {
    return create_factoid(s, literal(s, templ), literal(s, name), msg(s, label_message));
}

void entry_text(ZDLVOBJ* f, void* label, void* value, int width) {
    // The null test lets a caller add entries without checking whether the factoid was created.
    if (!f) return;
    ItemList<3> it = {
        text_item(DLVATTR_LABEL, label),
        text_item(DLVATTR_VALUE, value),
        int_item(DLVATTR_WIDTH, width),
    };
    it.send_to(f, DLVMSG_ADD_ENTRY);
}

void entry_text(ZTSPROC* s, ZDLVOBJ* f, void* label, const char* text, int length) {
    // The length doubles as the entry's width, so it must be the real one: literal() would accept
    // a negative length, but WIDTH would receive it as it stands. Testing f first avoids asking
    // the host for texts that nobody would use.
    if (f) entry_text(f, label, literal(s, text, length), length);
}

void entry_text(ZTSPROC* s, ZDLVOBJ* f, int label_message, const char* text, int length) {
    if (f) entry_text(s, f, msg(s, label_message), text, length);
}

void entry_int(ZDLVOBJ* f, void* label, int32_t v, uint16_t type) {
    if (!f) return;
    ItemList<2> it = {
        text_item(DLVATTR_LABEL, label),
        type == DLVTYPE_COUNT ? count_item(DLVATTR_VALUE, v) : int_item(DLVATTR_VALUE, v),
    };
    it.send_to(f, DLVMSG_ADD_ENTRY);
}

void entry_int(ZTSPROC* s, ZDLVOBJ* f, int label_message, int32_t v, uint16_t type) {
    if (f) entry_int(f, msg(s, label_message), v, type);
}

void entry_double(ZDLVOBJ* f, void* label, double v, void* format, int width) {
    if (!f) return;
    // Four places for three items: the last is kept for the width, which is left out when
    // negative.
    ItemList<4> it = {
        text_item(DLVATTR_LABEL, label),
        double_item(DLVATTR_VALUE, v),
        text_item(DLVATTR_FORMAT, format),
    };
    if (width >= 0) it.add(int_item(DLVATTR_WIDTH, width));
    it.send_to(f, DLVMSG_ADD_ENTRY);
}

void entry_double(ZTSPROC* s, ZDLVOBJ* f, int label_message, double v, const char* format, int format_length,
                  int width) {
    if (f) entry_double(f, msg(s, label_message), v, literal(s, format, format_length), width);
}

void factoid_property(ZDLVOBJ* f, void* name, void* value_text) {
    if (!f) return;
    ItemList<2> it = {
        text_item(DLVATTR_PROPERTY, name),
        text_item(DLVATTR_VALUE, value_text),
    };
    it.send_to(f, DLVMSG_ADD_PROPERTY);
}

void factoid_property(ZTSPROC* s, ZDLVOBJ* f, const char* name, void* value_text) {
    if (f) factoid_property(f, literal(s, name, -1), value_text);
}

// With a null factoid *ref is left untouched, so a caller that reads it afterwards must set it
// beforehand.
void close_factoid(ZDLVOBJ* f, ZDLVREF* ref) {
    if (!f) return;
    ZDLVATTR it = ref_out_item(DLVATTR_REF_OUT, ref);
    send(f, DLVMSG_CLOSE, &it, 1);
}

// ---------------------------------------------------------------------------
// Data objects

Dynamic dyn_text(const char* name, const char* text, int length) {
    // The name is held as a plain pointer and turned into a text item only at publishing or
    // rendering, so it must live until then; string literals do.
    return {name, text_item(DLVATTR_VALUE, literal(text, length))};
}
Dynamic dyn_int(const char* name, int32_t v) { return {name, int_item(DLVATTR_VALUE, v)}; }
Dynamic dyn_double(const char* name, double v) { return {name, double_item(DLVATTR_VALUE, v)}; }

// Fills `out`, which needs room for up to eight items, and returns the number written. The
// optional items come after CREATED, so its position does not depend on them. A negative row count
// is left out, while 0 is sent.
size_t create_data_items(ZDLVATTR* out, void* name, void* label, int32_t row_count, bool accumulate) {
    size_t n = 0;
    out[n++] = cstring_item(DLVATTR_CLASS, "wex", 3);
    out[n++] = cstring_item(DLVATTR_KIND, "data", 4);
    out[n++] = object_item(DLVATTR_CREATED, nullptr);
    out[n++] = int_item(DLVATTR_TAG148, -1);
    if (accumulate) out[n++] = int_item(DLVATTR_ACCUMULATE, 1);
    out[n++] = text_item(DLVATTR_NAME, name);
    out[n++] = text_item(DLVATTR_LABEL, label);
    if (row_count >= 0) out[n++] = int_item(DLVATTR_ROW_COUNT, row_count);
    return n;
}

ZDLVOBJ* create_data(ZTSPROC* s, const ZDLVATTR* items, size_t count) {
    // Sent from a copy because the created object is written into the items; the caller's prepared
    // list stays as it was and can be used for the next object. The count must not exceed
    // kCreateItems.
    ZDLVATTR it[kCreateItems];
    std::memcpy(it, items, count * sizeof *it);
    const int32_t status = send(s->dlv.manager, DLVMSG_CREATE, it, count);
    return created(it[kCreatedItem], status);
}

ZDLVOBJ* create_data(ZTSPROC* s, std::string_view name, void* label, int32_t row_count, bool accumulate) {
    ZDLVATTR it[kCreateItems];
    const size_t n = create_data_items(it, literal(name), label, row_count, accumulate);
    const int32_t status = send(s->dlv.manager, DLVMSG_CREATE, it, n);
    return created(it[kCreatedItem], status);
}

namespace {
// A column's items: NAME and LABEL, then the items given.
size_t column_with(ZDLVATTR* out, void* name, void* label, std::initializer_list<ZDLVATTR> rest) {
    size_t n = 0;
    out[n++] = text_item(DLVATTR_NAME, name);
    out[n++] = text_item(DLVATTR_LABEL, label);
    for (const ZDLVATTR& a : rest) out[n++] = a;
    return n;
}
}  // namespace

// Binds the column to the caller's variable by address. add_row() sends no values of its own, so
// the variable must stay in place while rows are added and hold the row's value before each call.
size_t count_column_items(ZDLVATTR* out, void* name, void* label, int32_t type, int32_t width, int32_t* field) {
    return column_with(out, name, label,
                       {int_item(DLVATTR_COLUMN_TYPE, type), int_item(DLVATTR_WIDTH, width),
                        int_item(DLVATTR_DECIMALS, 0), buffer_item(DLVATTR_BUFFER, field)});
}

size_t statistic_column_items(ZDLVATTR* out, void* name, void* label, int32_t width, int32_t tag337, double* field) {
    return column_with(out, name, label,
                       {int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE), int_item(DLVATTR_WIDTH, width),
                        int_item(DLVATTR_TAG337, tag337), buffer_item(DLVATTR_BUFFER, field)});
}

size_t text_column_items(ZDLVATTR* out, void* name, void* label, char* field, int32_t length) {
    return column_with(out, name, label,
                       {buffer_item(DLVATTR_BUFFER, field), int_item(DLVATTR_LENGTH, length),
                        int_item(DLVATTR_COLUMN_TYPE, DLVCOL_TEXT)});
}

void define_column(ZDLVOBJ* d, const ZDLVATTR* items, size_t count) {
    if (!d) return;
    // As in create_data, a copy is sent so that a prepared column list can be used again. It takes
    // at most kColumnItems items.
    ZDLVATTR it[kColumnItems];
    std::memcpy(it, items, count * sizeof *it);
    send(d, DLVMSG_DEFINE_COLUMN, it, count);
}

// For columns whose extra items fit none of the fixed forms; the vector sets no limit on their
// number.
void column_items(ZDLVOBJ* d, const char* name, void* label, std::vector<ZDLVATTR> rest) {
    if (!d) return;
    std::vector<ZDLVATTR> it = {
        text_item(DLVATTR_NAME, literal(name, -1)),
        text_item(DLVATTR_LABEL, label),
    };
    it.insert(it.end(), rest.begin(), rest.end());
    send(d, DLVMSG_DEFINE_COLUMN, it);
}

void column_count(ZDLVOBJ* d, const char* name, void* label, int32_t type, int32_t width, int32_t* field) {
    if (!d) return;
    ZDLVATTR it[kColumnItems];
    // The items are written into the array while the arguments are evaluated, so they are complete
    // before send() starts, and the returned count is the number to send.
    send(d, DLVMSG_DEFINE_COLUMN, it, count_column_items(it, literal(name, -1), label, type, width, field));
}

void column_statistic(ZDLVOBJ* d, const char* name, void* label, int32_t width, int32_t tag337, double* field) {
    if (!d) return;
    ZDLVATTR it[kColumnItems];
    send(d, DLVMSG_DEFINE_COLUMN, it, statistic_column_items(it, literal(name, -1), label, width, tag337, field));
}

void column_formatted(ZDLVOBJ* d, const char* name, void* label, const char* format, int format_length, int32_t width,
                      double* field) {
    if (!d) return;
    const ZDLVATTR type = int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE), buffer = buffer_item(DLVATTR_BUFFER, field);
    const ZDLVATTR fmt = text_item(DLVATTR_FORMAT, literal(format, format_length));
    ZDLVATTR it[kColumnItems];
    void* name_text = literal(name, -1);
    // A negative width leaves the WIDTH item out.
    const size_t n = width >= 0 ? column_with(it, name_text, label, {type, fmt, int_item(DLVATTR_WIDTH, width), buffer})
                                : column_with(it, name_text, label, {type, fmt, buffer});
    send(d, DLVMSG_DEFINE_COLUMN, it, n);
}

void column_text(ZDLVOBJ* d, const char* name, void* label, char* field, int32_t length) {
    if (!d) return;
    ZDLVATTR it[kColumnItems];
    send(d, DLVMSG_DEFINE_COLUMN, it, text_column_items(it, literal(name, -1), label, field, length));
}

void end_columns(ZDLVOBJ* d) { send(d, DLVMSG_END_COLUMNS); }

namespace {
uint64_t publish_items(ZTSPROC* s, ZDLVOBJ* d, void* templ, int hidden, const KeptDynamic* dynamics, size_t count,
                       ZDLVREF* ref_out) {
    if (!d) return 0;
    // on the stack unless the dynamic variables are many
    constexpr size_t kOnStack = 48;
    // Five covers the handle, data object, template, hidden flag and reference; each dynamic
    // variable adds a name and a value. Up to 21 variables (47 items) fit on the stack, while 22
    // need 49 and go to the vector.
    const size_t needed = 5 + 2 * count;
    ZDLVATTR few[kOnStack];
    std::vector<ZDLVATTR> many(needed > kOnStack ? needed : 0);
    ZDLVATTR* it = needed > kOnStack ? many.data() : few;
    size_t n = 0;
    // Must stay first: the published handle is read back from it[0].
    it[n++] = object_item(DLVATTR_HANDLE, nullptr);
    it[n++] = object_item(DLVATTR_DATA_OBJECT, d);
    it[n++] = text_item(DLVATTR_TEMPLATE, templ);
    // Three states: a negative value leaves the item out, while 0 and 1 send the flag explicitly.
    if (hidden >= 0) it[n++] = bool_item(DLVATTR_HIDDEN, hidden != 0);
    for (size_t k = 0; k < count; ++k) {
        it[n++] = text_item(DLVATTR_PROPERTY, dynamics[k].name);
        it[n++] = dynamics[k].value;
    }
    if (ref_out) it[n++] = ref_out_item(DLVATTR_REF_OUT, ref_out);
    // a failed publish leaves the handle item as it was sent: 0
    send(s->dlv.manager, DLVMSG_PUBLISH, it, n);
    uint64_t h;
    std::memcpy(&h, it[0].value.bytes, 8);
    return h;
}

// The dynamic variables with their names as text items.
uint64_t publish_named(ZTSPROC* s, ZDLVOBJ* d, std::string_view templ, int hidden, const Dynamic* dynamics,
                       size_t count, ZDLVREF* ref_out) {
    if (!d) return 0;
    constexpr size_t kOnStack = 24;
    KeptDynamic few[kOnStack];
    std::vector<KeptDynamic> many(count > kOnStack ? count : 0);
    KeptDynamic* named = count > kOnStack ? many.data() : few;
    // the template's text first, then the names in order, as they were always asked for
    void* templ_item = literal(s, templ);
    // Names go through the kept slots, as the same few names recur from one object to the next.
    for (size_t k = 0; k < count; ++k) named[k] = {literal(s, dynamics[k].name, -1), dynamics[k].value};
    return publish_items(s, d, templ_item, hidden, named, count, ref_out);
}
}  // namespace

uint64_t publish(ZTSPROC* s, ZDLVOBJ* d, std::string_view templ, std::initializer_list<Dynamic> dynamics,
                 ZDLVREF* ref_out) {
    return publish_named(s, d, templ, -1, dynamics.begin(), dynamics.size(), ref_out);
}

uint64_t publish(ZTSPROC* s, ZDLVOBJ* d, void* templ, std::initializer_list<KeptDynamic> dynamics, ZDLVREF* ref_out) {
    // For callers that already hold the template and names as text items; no text is looked up
    // here.
    return publish_items(s, d, templ, -1, dynamics.begin(), dynamics.size(), ref_out);
}

uint64_t publish_graph_data(ZTSPROC* s, ZDLVOBJ* d, std::string_view templ, bool hidden,
                            const std::vector<Dynamic>& dynamics, ZDLVREF* ref_out) {
    // Cleared before anything else, so that the reference reads 0 when there is no data object and
    // publishing stops early.
    if (ref_out) *ref_out = 0;
    return publish_named(s, d, templ, hidden ? 1 : 0, dynamics.data(), dynamics.size(), ref_out);
}

void render_graph(ZTSPROC* s, std::string_view name, void* label, std::string_view templ, const ZDLVREF* refs,
                  uint16_t count, const std::vector<Dynamic>& values) {
    // Tested here although send() accepts a null object, because the texts below would otherwise
    // be requested for nothing.
    if (!s->dlv.manager) return;
    std::vector<ZDLVATTR> it = {
        text_item(DLVATTR_NAME, literal(name)),
        text_item(DLVATTR_LABEL, label),
        text_item(DLVATTR_TEMPLATE, literal(templ)),
        refs_item(DLVATTR_DATA_REFS, refs, count),
    };
    for (const Dynamic& v : values) {
        it.push_back(text_item(DLVATTR_PROPERTY, literal(v.name, -1)));
        it.push_back(v.value);
    }
    send(s->dlv.manager, DLVMSG_RENDER_GRAPH, it);
}

void add_row(ZDLVOBJ* d) { send(d, DLVMSG_ADD_ROW); }
void close_data(ZDLVOBJ* d) { send(d, DLVMSG_CLOSE); }

// Ends what publish() began. A handle of 0, as a failed publish returns, is ignored, so the result
// can be passed on without a test.
void release(ZTSPROC* s, uint64_t handle) {
    if (handle == 0) return;
    ZDLVATTR it = object_item(DLVATTR_HANDLE, reinterpret_cast<void*>(handle));
    send(s->dlv.manager, DLVMSG_RELEASE, &it, 1);
}

}  // namespace dlv
