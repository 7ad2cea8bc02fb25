// Data set services: opening, attributes, variables, reading with BY groups,
// positioning, defining and writing outputs.
//
// Attributes (host_ds_attribute; "counted" means a 16-bit length and the text):
//   2, 3   observation count, 64-bit (rows in the FIRSTOBS=/OBS= window; rows written
//          so far for an output)
//   11     library reference, 8 characters blank-padded
//   12     member name, counted, 32 characters (a database table's as stored)
//   13     TYPE=, 8 characters (always blank)
//   14     label, counted, 256 characters
//   16     engine name, 8 characters: "CSV"
//   17     observation numbers reported by the host: int32, always 1
//   22     sets the label of an output from a counted text (LABEL= of the
//          output's options wins)
//   23     int32: 1 when the data set can be read as the procedure reads inputs
//   33     accepted and ignored
//   35     int32 flag, always 0 (the observation count is exact)
//   41     OBS=, 64-bit: the last row read
//   42     FIRSTOBS=, 64-bit
//   81     display name LIB.MEMBER, counted, 256 characters
//   136    SQLGENERATION setting: int32 0 (not set)
// Any other id gives a negative status and leaves the value as it was.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dshandle.h"
#include "host/dataset/dataset.h"
#include "host/dataset/datasets.h"
#include "host/formats/catalogue.h"
#include "host/formats/numbers.h"
#include "host/host.h"
#include "host/log.h"
#include "host/status.h"
#include "host/text.h"
#include "vardesc.h"

namespace host {

using namespace host::ds;

namespace {

// Null until tell_by_groups_to installs it, and tested before the call, so BY groups are still
// processed and logged when nobody listens. The second argument, first, is the length of the part
// of heading that covers the first BY variable.
void (*g_by_group)(const std::string& heading, size_t first) = nullptr;
void (*g_by_groups_end)() = nullptr;
// Asked by svc_open alone, for an open record that gives a sub-session but neither library nor
// member.
std::string (*g_last_table)(void* subsession) = nullptr;

// The BY group that starts at the data set's group start: each BY variable's name
// and its formatted value, as the heading of its output shows it, or as a message
// names it (a text value quoted, its control bytes shown). With first, the bytes
// that name the first BY variable and its value.
std::string by_group_heading(const DataSet* ds, bool quoted = false, size_t* first = nullptr) {
    std::string heading;
    for (const DataSet::ByKey& k : ds->by) {
        std::string value;
        if (ds->is_numeric(k.var)) {
            // k.var counts among the data set's visible variables, so it goes through visible to
            // reach the table's own variable; names, num_value and char_value take k.var as it is.
            const Variable& v = ds->table->variables[static_cast<size_t>(ds->visible[static_cast<size_t>(k.var)])];
            // A numeric variable without a format of its own is shown with BEST12.
            value = formatted_number(v.format.empty() ? "BEST12." : v.format, 0, ds->num_value(k.var, ds->group_start));
            // The heading keeps the formatted number exactly as the formatter returned it; blanks
            // around it are dropped only for the message form.
            if (quoted) value = std::string(trim(value));
        } else {
            value = std::string(trim_end(ds->char_value(k.var, ds->group_start)));
            if (quoted) value = quoted_text(value);
        }
        if (!heading.empty()) heading += " ";
        heading += ds->names[static_cast<size_t>(k.var)] + "=" + value;
        // Comparing addresses finds the first key even if the same variable is listed twice. With
        // Sex=F followed by a second key, first is 5, the length of "Sex=F" without the blank that
        // follows.
        if (first && &k == &ds->by.front()) *first = heading.size();
    }
    return heading;
}

// The output delivery learns where each BY group starts, so its output gets a
// section headed by the group's BY values; the log, so that the messages given
// while a group is processed are followed by a line naming it.
int svc_next_by_group(void* input) {
    DataSet* ds = data_set_of(input);
    // Taken before the move, so the three tests are made once and the same answer guards the log
    // calls on both sides of next_by_group.
    const bool grouped = ds && !ds->output && !ds->by.empty();
    // The previous group is ended before next_by_group runs, so that a message given while moving
    // on is not put down to the group just finished.
    if (grouped) log().end_group();
    int r = next_by_group(ds);
    if (grouped) {
        // Only a positive result means that a group was found and that group_start may be used for
        // its heading. Zero or a negative status goes to the other branch, which tells the
        // listener that the groups are over.
        if (r > 0) {
            size_t first = 0;
            const std::string heading = by_group_heading(ds, false, &first);
            if (g_by_group) g_by_group(heading, first);
            // The heading is built a second time in its quoted form for the log; the form given to
            // the output is not fit for a message, since its text values may hold control bytes.
            const std::string named = by_group_heading(ds, true);
            log().begin_group(named);
            note_by_values_back(ds, named);
        } else if (g_by_groups_end) {
            g_by_groups_end();
        }
    }
    return r;
}

// Gives the caller an array of the variable numbers, 1 to n: three variables give 1, 2, 3. An
// output counts the columns defined so far, which is none before svc_define_begin has attached a
// record. The data set remembers the array, and it is given back through svc_free_variable_list.
int svc_variable_list(void* handle, int* count, int** list, int* flag, int, int, int, int) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr || count == nullptr || list == nullptr) return kStatusBadHandle;
    int n = ds->output ? (ds->record ? static_cast<int>(ds->record->columns.size()) : 0)
                       : static_cast<int>(ds->names.size());
    // Room for at least one number is asked for even when there are no variables, because calloc
    // with a size of zero may return null and the caller could not tell that from a failure.
    int* l = static_cast<int*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(int)));
    for (int i = 0; i < n; ++i) l[i] = i + 1;
    // svc_free_variable_list frees only pointers it finds here, so a list that is not recorded
    // could not be given back.
    ds->lists.push_back(l);
    *count = n;
    *list = l;
    // set when RENAME= renamed a variable of a database input
    if (flag) *flag = ds->engine && !ds->options.rename.empty() ? 1 : 0;
    return 0;
}

// The list must come from svc_variable_list on this same handle. It is looked up by address before
// it is freed, so a foreign pointer, or one already given back, ends in kStatusBadRequest instead
// of reaching free.
int svc_free_variable_list(void* handle, int, int* list, int) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr) return kStatusBadHandle;
    for (auto it = ds->lists.begin(); it != ds->lists.end(); ++it)
        if (*it == list) {
            std::free(list);
            // The entry goes together with the memory; left behind, it would let a second call
            // free the same address again. The return that follows also matters, since erase makes
            // the iterator invalid.
            ds->lists.erase(it);
            return 0;
        }
    return kStatusBadRequest;
}

int svc_after_write(void* handle) {
    DataSet* ds = data_set_of(handle);
    // An input has no row to commit, so its handle is refused like an unknown one.
    if (ds == nullptr || !ds->output) return kStatusBadHandle;
    return commit_row(ds);
}

int svc_close(void* handle, int) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr) return kStatusBadHandle;
    // The local variable ds does not hide the namespace here: a name before :: is looked up only
    // among namespaces and types.
    ds::close(ds, false);
    return 0;
}

int svc_observation_number(void* query) {
    auto* q = static_cast<ZTSDSQUERY*>(query);
    if (q == nullptr) return kStatusBadRequest;
    DataSet* ds = data_set_of(q->handle);
    if (ds == nullptr || ds->output) return kStatusBadHandle;
    if (q->item != ZDS_QUERY_OBS_NUMBER) return kStatusBadRequest;
    // The rows must be there before current and next are read below.
    if (!ensure_rows(ds)) return kStatusOpenFailed;
    // current is zero-based and negative when no row is current. With current at 4 the answer is
    // 5; with no current row, next is given without adding one.
    q->value = ds->current >= 0 ? ds->current + 1 : ds->next;
    return 0;
}

int svc_position(void* control) { return control ? position(static_cast<ZTSDSCTL*>(control)) : kStatusBadHandle; }

// Accepts either a single read record or a data set handle. The pointer is tried as a record
// first; if it is none, it is taken as a handle and all the read records of that data set are
// released.
int svc_release_aux(void* p) {
    if (ReadRecord* r = read_record_of(p)) {
        DataSet* ds = r->ds;
        // The record leaves the registry while it still exists; the erase below destroys it, and a
        // registered pointer to it would then dangle.
        unregister_read_record(r);
        if (ds)
            for (auto it = ds->read_records.begin(); it != ds->read_records.end(); ++it)
                if (it->get() == r) {
                    // read_records owns the record, so this destroys it. Neither r nor the
                    // iterator may be used afterwards, hence the break.
                    ds->read_records.erase(it);
                    break;
                }
        return 0;
    }
    DataSet* ds = data_set_of(p);
    if (ds == nullptr) return kStatusBadHandle;
    // All records are unregistered first, since clear destroys them.
    for (auto& r : ds->read_records) unregister_read_record(r.get());
    ds->read_records.clear();
    return 0;
}

int svc_advance(void* slot) { return slot ? advance(static_cast<ZTSDSCTL*>(slot)) : kStatusBadHandle; }

int svc_read_next(void* record, int) {
    ReadRecord* r = read_record_of(record);
    return r ? read_next(r) : kStatusBadHandle;
}

int svc_write_next(void* record, int) {
    OutputRecord* r = output_record_of(record);
    return r ? write_next(r) : kStatusBadHandle;
}

int svc_write_rows(void* record, void* handle_field, int count, int sources, const void* list) {
    // The caller's pointer is only used after output_record_of has found it; otherwise the call
    // ends with kStatusBadHandle, as in svc_write_next.
    OutputRecord* r = output_record_of(record);
    return r ? write_rows(r, static_cast<ZTSDSHANDLE**>(handle_field), count, sources,
                          static_cast<const ZTSROWSOURCE*>(list))
             : kStatusBadHandle;
}

int svc_read_rows(void* control, int max_rows, int sinks, const void* list, int* status) {
    return read_rows(static_cast<ZTSDSCTL*>(control), max_rows, sinks, static_cast<const ZTSROWSINK*>(list), status);
}

int svc_attribute(void* handle, int id, void* value) {
    DataSet* ds = data_set_of(handle);
    return ds ? attribute(ds, id, value) : kStatusBadHandle;
}

// The text of a fixed-width field without the blanks and null bytes that pad its end: an 8-byte
// field holding "SALES" and three blanks gives "SALES". Leading and inner blanks stay. A field of
// padding alone gives an empty string, which svc_open takes as not given.
std::string field_text(const char* p, size_t n) {
    std::string s(p, n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Opens an input from the names in an open record. The handle is set to null before anything can
// fail, so that after an error the caller holds no stale one. Each failure past the argument check
// gives its message here and returns kStatusOpenFailed.
int svc_open(void** handle, void* open_record) {
    if (handle == nullptr || open_record == nullptr) return kStatusBadRequest;
    *handle = nullptr;
    const auto* o = static_cast<const ZTSDSOPEN*>(open_record);
    std::string lib = field_text(o->libref, 8);
    int n = o->member_length;
    // A length outside 0 to 32 means the whole field is read: both -1 and 40 become 32, and
    // field_text then cuts the padding. A length of 0 is kept and gives an empty member name.
    if (n < 0 || n > 32) n = 32;
    std::string member = field_text(o->member, static_cast<size_t>(n));
    if (member.empty() && lib.empty() && o->subsession != nullptr) {
        // an open record naming no member asks for the last table a sub-session created
        if (g_last_table) member = g_last_table(o->subsession);
        // Also reached when no callback is installed, as member is then still empty.
        if (member.empty()) {
            message_open_failed("WORK", "the sub-session created no table");
            return kStatusOpenFailed;
        }
    }
    // Left for this test are records with a library but no member, and those with neither a member
    // nor a sub-session.
    if (member.empty()) {
        message_open_failed(lib.empty() ? std::string("WORK") : upper(lib), "the open record names no member");
        return kStatusOpenFailed;
    }
    std::string err;
    ZTSDSHANDLE* h = open_input(lib, member, DataSetOptions{}, err);
    if (h == nullptr) {
        // WORK is filled in for the message only; open_input was given the empty library name as
        // it stands.
        std::string name = upper((lib.empty() ? std::string("WORK") : lib) + "." + member);
        message_open_failed(name, err);
        return kStatusOpenFailed;
    }
    *handle = h;
    // Counted after the open has succeeded, so refused opens do not show in the figure.
    ++current().input_opens();
    return 0;
}

// The same count as svc_variable_list gives, without allocating a list.
int svc_variable_count(void* handle, int* count) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr || count == nullptr) return kStatusBadHandle;
    *count = ds->output ? (ds->record ? static_cast<int>(ds->record->columns.size()) : 0)
                        : static_cast<int>(ds->names.size());
    return 0;
}

int svc_find_variable(void* handle, const char* name, int length, int* number, int) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr || name == nullptr) return kStatusBadHandle;
    // A negative length means that name ends with a null byte; otherwise exactly length characters
    // are compared and no terminator is needed.
    int v = ds->find(std::string_view(name, length < 0 ? std::strlen(name) : static_cast<size_t>(length)));
    if (v < 0) return kStatusNoVariable;
    // find gives a zero-based index, while callers use numbers from 1. number may be null when the
    // caller only asks whether the variable exists.
    if (number) *number = v + 1;
    return 0;
}

// The slot is simply the variable's number, so binding by name and finding by name give the same
// answer and the same statuses.
int svc_bind_by_name(void* handle, const char* name, int length, int* slot, int zero) {
    return svc_find_variable(handle, name, length, slot, zero);
}

int svc_read_bind(void* record, int variable, int, void* buffer, int length, int, int, int) {
    ReadRecord* r = read_record_of(record);
    if (r == nullptr || r->ds == nullptr) return kStatusBadHandle;
    // A missing buffer or a length below 1 is answered with kStatusNoVariable too, not with a
    // status of its own.
    if (variable < 1 || variable > static_cast<int>(r->ds->names.size()) || buffer == nullptr || length < 1)
        return kStatusNoVariable;
    // The binding keeps the caller's pointer, not a copy of the buffer, so the buffer must stay
    // valid for as long as the record is read through. The variable is stored zero-based.
    r->bindings.push_back({variable - 1, static_cast<uint8_t*>(buffer), length});
    return 0;
}

// The bindings were stored as svc_read_bind received them, so nothing is left to complete; the
// call only checks the record.
int svc_read_record_end(void* record) { return read_record_of(record) ? 0 : kStatusBadHandle; }

int svc_read_prepare(void* handle) {
    DataSet* ds = data_set_of(handle);
    return ds && !ds->output ? 0 : kStatusBadHandle;
}

// Makes an empty read record for an input; svc_read_bind then adds its bindings. The data set owns
// the record, and the caller holds a plain pointer that is good until svc_release_aux or until the
// data set lets it go.
int svc_read_record_create(void* handle, int variables, void** record) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr || ds->output || record == nullptr) return kStatusBadHandle;
    auto r = std::make_unique<ReadRecord>();
    r->ds = ds;
    r->capacity = variables;
    r->head.host_object = r.get();
    // Without this, read_record_of would not know the pointer given to the caller.
    register_read_record(r.get());
    *record = r.get();
    // Comes last because r is null after the move. The record itself does not change its address,
    // so the pointers taken from it above stay good.
    ds->read_records.push_back(std::move(r));
    return 0;
}

int svc_variable_init(void* descriptor) {
    if (descriptor == nullptr) return kStatusBadRequest;
    auto* d = static_cast<ZTSVARDESC*>(descriptor);
    std::memset(d, 0, sizeof *d);
    // Set after the clearing, which would otherwise overwrite it. svc_load_variable_formats
    // compares against this value to tell that a format was not found.
    d->format_id = FORMAT_ID_NONE;
    return 0;
}

// Adds input variables, given by their numbers from 1, as columns of an output record. It stops at
// the first bad number or refused column; the columns added before that stay in the record.
int svc_copy_by_variables(void* list, void* input, const int* variables, int count, int) {
    OutputRecord* r = output_record_of(list);
    DataSet* in = data_set_of(input);
    if (r == nullptr || in == nullptr || in->output) return kStatusBadHandle;
    r->by_source = in;
    for (int k = 0; k < count; ++k) {
        int v = variables[k];
        if (v < 1 || v > static_cast<int>(in->descs.size())) return kStatusNoVariable;
        const ZTSVARDESC& d = in->descs[static_cast<size_t>(v - 1)];
        // No buffer is given: the column records instead which variable of by_source it stands
        // for.
        int32_t st = add_column(r, &d, nullptr, d.length);
        if (st != 0) return st;
        // Relies on add_column putting a new column at the end when it returns 0.
        r->columns.back().by_var = v - 1;
    }
    return 0;
}

int svc_variable_add(void* list, void* descriptor, int, void* buffer, int length, int, int) {
    OutputRecord* r = output_record_of(list);
    if (r == nullptr) return kStatusBadHandle;
    return add_column(r, static_cast<const ZTSVARDESC*>(descriptor), buffer, length);
}

int svc_define_end(void* list) {
    OutputRecord* r = output_record_of(list);
    return r ? define_end(r) : kStatusBadHandle;
}

// Starts the definition of an output's columns. The handle may be null, which gives a record
// attached to no data set; a handle that is given must be that of an output not yet defined, so a
// second definition is refused.
int svc_define_begin(void* handle, int variables, int, void** list) {
    if (list == nullptr) return kStatusBadRequest;
    *list = nullptr;
    DataSet* ds = nullptr;
    if (handle != nullptr) {
        ds = data_set_of(handle);
        if (ds == nullptr || !ds->output || ds->record) return kStatusBadHandle;
    }
    auto* r = new OutputRecord();
    r->ds = ds;
    // The caller's figure is kept in full, even where the room reserved below is cut: for 100000
    // variables, capacity is 100000 and the reserve 65536.
    r->capacity = variables;
    if (variables > 0) {
        // the record is sized for its columns once (at most a generous bound: the
        // capacity is a caller's upper limit)
        r->columns.reserve(static_cast<size_t>(std::min(variables, 1 << 16)));
        r->index.reserve(static_cast<size_t>(std::min(variables, 1 << 16)));
    }
    r->head.host_object = r;
    register_output_record(r);
    // From here the data set owns the record. Without a data set no owner is set here, and the
    // record is reachable through the registry only.
    if (ds) ds->record.reset(r);
    ensure_step_cleanup();
    *list = r;
    return 0;
}

// Hands out a pointer into the data set's own descriptors. The caller must not free it, and it is
// good only while the data set is open.
int svc_get_variable_info(void* data_set, int variable, void** descriptor) {
    DataSet* ds = data_set_of(data_set);
    if (ds == nullptr || ds->output || descriptor == nullptr) return kStatusBadHandle;
    if (variable < 1 || variable > static_cast<int>(ds->descs.size())) return kStatusNoVariable;
    *descriptor = &ds->descs[static_cast<size_t>(variable - 1)];
    return 0;
}

int svc_io_status(void* record, int status, int mode) {
    DataSet* ds = data_set_of(record);
    // A pointer that is no data set handle is no error here: the caller's status comes back
    // unchanged.
    if (ds == nullptr) return status;
    return io_status(ds, status, mode);
}

// Drops the BY variables set before and makes room for count new ones. The list stays empty until
// svc_set_by_variables fills it, and while it is empty svc_next_by_group announces no groups.
int svc_set_by_count(void* handle, int count) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr || ds->output || count < 0) return kStatusBadHandle;
    ds->by.clear();
    ds->by.reserve(static_cast<size_t>(count));
    return 0;
}

int svc_set_by_variables(void* handle, int count, const int* variables) {
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr || ds->output) return kStatusBadHandle;
    // The keys are gathered apart, so a bad number leaves the data set's BY list as it was.
    std::vector<DataSet::ByKey> keys;
    for (int k = 0; k < count; ++k) {
        if (variables[k] < 1 || variables[k] > static_cast<int>(ds->names.size())) return kStatusNoVariable;
        keys.push_back({variables[k] - 1, false});
    }
    // a declared BY list groups by value changes, as the table was made
    ds->by = std::move(keys);
    ds->notsorted = true;
    return 0;
}

// The formats of an input's variables were looked up when it was opened: a warning
// when one of them is not in the catalogue.
int svc_load_variable_formats(void*, void* data_set, int, const int* variables, int count) {
    DataSet* d = data_set_of(data_set);
    if (d == nullptr || d->output) return kFormatBadRequest;
    // A missing format is noted and the loop goes on, so a bad variable number later in the list
    // still wins with kFormatBadRequest.
    int status = 0;
    for (int k = 0; k < count; ++k) {
        // A null list reads as variable 0, which the next test refuses; with a count of 0 it does
        // no harm.
        int v = variables ? variables[k] : 0;
        if (v < 1 || v > static_cast<int>(d->descs.size())) return kFormatBadRequest;
        const ZTSVARDESC& desc = d->descs[static_cast<size_t>(v - 1)];
        // The variable names a format, yet no id was found for it. A variable without a format
        // name also passes with FORMAT_ID_NONE.
        if (desc.format_name_length > 0 && desc.format_id == FORMAT_ID_NONE) status = kFormatNotAvailable;
    }
    return status;
}

}  // namespace

// Replaces both callbacks at once; null for either one turns that notice off.
void tell_by_groups_to(void (*group)(const std::string& heading, size_t first), void (*end)()) {
    g_by_group = group;
    g_by_groups_end = end;
}

void ask_last_tables_of(std::string (*last_table)(void* subsession)) { g_last_table = last_table; }

// Registers the texts of the statuses returned above, then enters the services in the table. A
// service added to this part needs its line here, or the table will not lead to it.
void install_datasets_services(ServiceTable& t) {
    define_status_text(static_cast<uint32_t>(kStatusBadHandle), "The data set handle or record is not valid.");
    define_status_text(static_cast<uint32_t>(kStatusNoVariable), "The variable is not in the data set.");
    define_status_text(static_cast<uint32_t>(kStatusBadColumn), "The column cannot be added to the data set.");
    define_status_text(static_cast<uint32_t>(kStatusDuplicateColumn),
                       "The data set already has a column of that name.");
    define_status_text(static_cast<uint32_t>(kStatusWriteFailed), "A row could not be written to the data set.");
    define_status_text(static_cast<uint32_t>(kStatusNotDefined), "The columns of the data set are not defined yet.");
    define_status_text(static_cast<uint32_t>(kStatusByOrder), "The input data set is not in BY order.");
    define_status_text(static_cast<uint32_t>(kStatusBadRequest), "The data set request is not valid.");
    define_status_text(static_cast<uint32_t>(kStatusCreateFailed), "The data set cannot be created.");
    define_status_text(static_cast<uint32_t>(kStatusOpenFailed), "The data set cannot be opened.");
    define_status_text(static_cast<uint32_t>(kStatusCapacity),
                       "The data set has more columns than its definition allows.");
    define_status_text(static_cast<uint32_t>(kStatusEnd), "The end of the data set was reached.");

    QM_HOST_SET(t, host_load_variable_formats, &svc_load_variable_formats);
    QM_HOST_SET(t, host_ds_next_by_group, &svc_next_by_group);
    QM_HOST_SET(t, host_ds_variable_list, &svc_variable_list);
    QM_HOST_SET(t, host_free_variable_list, &svc_free_variable_list);
    QM_HOST_SET(t, host_ds_after_write, &svc_after_write);
    QM_HOST_SET(t, host_ds_close, &svc_close);
    QM_HOST_SET(t, host_ds_observation_number, &svc_observation_number);
    QM_HOST_SET(t, host_ds_position, &svc_position);
    QM_HOST_SET(t, host_ds_release_aux, &svc_release_aux);
    QM_HOST_SET(t, host_ds_advance, &svc_advance);
    QM_HOST_SET(t, host_ds_read_next, &svc_read_next);
    QM_HOST_SET(t, host_ds_write_next, &svc_write_next);
    QM_HOST_SET(t, host_ds_write_rows, &svc_write_rows);
    QM_HOST_SET(t, host_ds_read_rows, &svc_read_rows);
    QM_HOST_SET(t, host_ds_attribute, &svc_attribute);
    QM_HOST_SET(t, host_ds_open, &svc_open);
    QM_HOST_SET(t, host_ds_variable_count, &svc_variable_count);
    QM_HOST_SET(t, host_ds_find_variable, &svc_find_variable);
    QM_HOST_SET(t, host_ds_read_bind, &svc_read_bind);
    QM_HOST_SET(t, host_ds_read_record_end, &svc_read_record_end);
    QM_HOST_SET(t, host_ds_read_record_create, &svc_read_record_create);
    QM_HOST_SET(t, host_ds_read_prepare, &svc_read_prepare);
    QM_HOST_SET(t, host_ds_variable_init, &svc_variable_init);
    QM_HOST_SET(t, host_ds_copy_by_variables, &svc_copy_by_variables);
    QM_HOST_SET(t, host_ds_variable_add, &svc_variable_add);
    QM_HOST_SET(t, host_ds_define_end, &svc_define_end);
    QM_HOST_SET(t, host_ds_define_begin, &svc_define_begin);
    QM_HOST_SET(t, host_ds_bind_by_name, &svc_bind_by_name);
    QM_HOST_SET(t, host_get_variable_info, &svc_get_variable_info);
    QM_HOST_SET(t, host_io_status, &svc_io_status);
    QM_HOST_SET(t, host_ds_set_by_count, &svc_set_by_count);
    QM_HOST_SET(t, host_ds_set_by_variables, &svc_set_by_variables);
}

}  // namespace host
