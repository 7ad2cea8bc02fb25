// Custom interval definitions: the INTERVALDS text, the session's interval store
// (extension "qjecintc", kept in the registry entry "_ZQJECINTC_"), and the loading
// of a definition's period table, built by the store from the rows read here.
#include "intervals/custom.h"

#include <cstring>

#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "intervals/zint_util.h"

namespace {

constexpr char kRegistryName[] = "_ZQJECINTC_";
// Must equal the number of characters in kRegistryName without its terminator, since the registry
// calls are given name and length separately.
constexpr int32_t kRegistryNameLength = 11;

// The unsigned comparison keeps bytes above 127 from turning negative and counting as blanks. The
// terminating zero is a delimiter too, so a scan has to test for it first.
bool is_delimiter(char c) {
    // blanks (line ends of a list that spans lines among them), parentheses, comma, equals
    return static_cast<unsigned char>(c) <= ' ' || c == '(' || c == ')' || c == ',' || c == '=';
}

void* session_object() { return qm::host_record()->session->session_object; }

const ZTSREGTABLE* registry_table() {
    return static_cast<const ZTSREGTABLE*>(static_cast<ZTSSESSOBJ*>(session_object())->registry);
}

// A private, upper-cased copy of the INTERVALDS setting; null when there is none.
char* setting_copy() {
    int length = 0;
    const char* text = host_get_setting("INTERVALDS", &length);
    if (text == nullptr) return nullptr;
    if (length <= 0) length = static_cast<int>(std::strlen(text));
    // The caller owns the copy and frees it with delete[]. The extra byte holds the terminator at
    // which zint_parse_intervalds stops.
    auto* copy = new char[static_cast<size_t>(length) + 1];
    std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = 0;
    host_upcase(copy, length);
    return copy;
}

// Session encoding <-> UTF-16 through the standing transcoders.
int32_t to_utf16(const char* text, int32_t length, char16_t* target, int32_t room, int32_t* units) {
    *units = 0;
    // Room and result are counted in UTF-16 units while the converter counts bytes, hence the
    // doubling and halving. A conversion that had to substitute characters counts as success;
    // after any other failure *units stays 0, which callers use as their sign that there is no
    // text.
    ZTSTSENV* env = qm::host_record()->ts_env;
    if (env == nullptr || env->to_utf16 == nullptr) return kTsConvertBad;
    int64_t bytes = 0;
    auto convert = reinterpret_cast<ZTSTSCONVERTFN>(env->to_utf16->fns[ZTSTS_SLOT_CONVERT]);
    int32_t rc = convert(env->to_utf16, text, length, target, int64_t{room} * 2, &bytes, nullptr);
    if (rc == 0 || rc == kTsConvertSubstituted) *units = static_cast<int32_t>(bytes / 2);
    return rc == kTsConvertSubstituted ? 0 : rc;
}

// The status a failed extension, interface or build leaves in the journal.
int32_t journal_status(ZTSOBJECT* journal) {
    // Called only after something has failed, so a recorded status of zero is turned into
    // kZintRefused rather than passed on as success. The marker is checked before the journal's
    // own function is called.
    auto* head = reinterpret_cast<ZTSJOURNALHEAD*>(journal);
    if (head == nullptr || head->marker != kJournalValidMarker || head->last_status == nullptr)
        return kZintNoJournalStatus;
    int32_t status = 0;
    if (head->last_status(journal, &status) != 0) return kZintNoJournalStatus;
    return status != 0 ? status : kZintRefused;
}

// The slots are untyped, so F has to be the function type that belongs to the slot; the cast hides
// a mismatch from the compiler.
template <typename F>
F op(ZINTSTORE* store, int slot) {
    return reinterpret_cast<F>(store->ops[slot]);
}

// Registers every INTERVALDS entry with a new store.  An entry that cannot be
// registered is left out (the store says why); the others are registered.
int32_t register_definitions(ZINTEXT* x) {
    char* text = setting_copy();
    // No setting, or an empty one, is not an error: the store then simply has no definitions.
    // Deleting a null pointer does nothing.
    if (text == nullptr || text[0] == 0) {
        delete[] text;
        return 0;
    }
    const char* cursor = nullptr;
    ZINTDSENT e{};
    while (zint_parse_intervalds(text, &e, &cursor) == 0) {
        char16_t name[ZINTST_NAME_ROOM], libref[ZINTST_LIBREF_ROOM], member[ZINTST_MEMBER_ROOM];
        ZINTSTNAMES r{};
        r.name = name;
        r.libref = libref;
        r.member = member;
        // The parsed fields are padded with blanks and not terminated, so their lengths go along.
        // If a conversion fails, its length stays 0.
        to_utf16(e.name, e.name_length, name, ZINTST_NAME_ROOM, &r.name_length);
        if (e.libref_length > 0) to_utf16(e.libref, e.libref_length, libref, ZINTST_LIBREF_ROOM, &r.libref_length);
        to_utf16(e.member, e.member_length, member, ZINTST_MEMBER_ROOM, &r.member_length);
        // The parser cuts a long libref or member to its field and sets a flag. A length beyond
        // the buffer's room carries that flag on, so the cut text does not pass for the full name.
        if (e.libref_long) r.libref_length = ZINTST_LIBREF_ROOM + 1;
        if (e.member_long) r.member_length = ZINTST_MEMBER_ROOM + 1;
        // an entry that names no data set is refused by the store when it is used; the
        // other entries work meanwhile
        if (r.name_length > 0) op<ZINTSTREGISTERFN>(x->store, ZINTST_OP_REGISTER)(x->store, &r);
    }
    delete[] text;
    return 0;
}

// The store's set-up after a failure: the registry entry goes, and with it (through
// its destructor) everything the record holds.
void discard_store() {
    void* object = nullptr;
    int index = -1;
    // The index is looked up again because the caller does not hand it over. Once the entry is
    // deleted the ZINTEXT record is gone too, so the caller must not touch it afterwards.
    int32_t rc = host_registry_find(session_object(), 2, kRegistryName, kRegistryNameLength, &object, &index);
    if (rc == 0) rc = host_registry_delete(session_object(), index);
    if (rc != 0) host_report_status(0, rc);
}

}  // namespace

// The reverse of to_utf16: units are doubled into source bytes, while room and *length are bytes
// of session text. The target is not terminated, and *length stays 0 on failure.
int32_t zint_session_from_utf16(const char16_t* text, int32_t units, char* target, int32_t room, int32_t* length) {
    *length = 0;
    ZTSTSENV* env = qm::host_record()->ts_env;
    if (env == nullptr || env->from_utf16 == nullptr) return kTsConvertBad;
    int64_t bytes = 0;
    auto convert = reinterpret_cast<ZTSTSCONVERTFN>(env->from_utf16->fns[ZTSTS_SLOT_CONVERT]);
    int32_t rc = convert(env->from_utf16, text, int64_t{units} * 2, target, room, &bytes, nullptr);
    if (rc == 0 || rc == kTsConvertSubstituted) *length = static_cast<int32_t>(bytes);
    return rc == kTsConvertSubstituted ? 0 : rc;
}

// Takes one pair, interval name and data set, from the text on each call. A null *cursor starts at
// the beginning; on success it is left behind the pair. At the end the result is 1 and the cursor
// goes back to null, so calling again would start over. In "(ABC=LIB.DAYS, X=Y)" the first call
// gives ABC, LIB and DAYS, the second X and Y with no libref. A last name without a data set
// yields no entry.
int32_t zint_parse_intervalds(const char* text, ZINTDSENT* entry, const char** cursor) {
    if (text == nullptr || entry == nullptr || cursor == nullptr) return 1;
    const char* p = *cursor ? *cursor : text;
    auto token = [&p](const char*& begin, int64_t& length) {
        while (*p && is_delimiter(*p)) ++p;
        if (*p == 0) return false;
        begin = p;
        while (*p && !is_delimiter(*p)) ++p;
        length = p - begin;
        return true;
    };
    const char* name = nullptr;
    int64_t name_length = 0;
    if (!token(name, name_length)) {
        *cursor = nullptr;
        return 1;
    }
    const char* ds = nullptr;
    int64_t ds_length = 0;
    if (!token(ds, ds_length)) {
        *cursor = nullptr;
        return 1;
    }
    copy_padded(name, name_length, entry->name, 32);
    // The stored length is limited to the field; name_long records that the real name was longer,
    // so lookups can skip it instead of matching the cut form.
    entry->name_length = static_cast<int16_t>(name_length > 32 ? 32 : name_length);
    entry->name_long = name_length > 32;
    // A dot is not a delimiter, so libref and member arrive as one token. For "LIB.DAYS" the dot
    // is at 3, and the member starts at 4 with length 8 - 3 - 1 = 4.
    const int64_t dot = find_byte(ds, ds_length, '.');
    const char* member = ds;
    int64_t member_length = ds_length;
    if (dot >= 0) {
        copy_padded(ds, dot, entry->libref, 32);
        entry->libref_long = dot > 32;
        entry->libref_length = static_cast<int16_t>(get_trimmed_length(entry->libref, 32));
        member = ds + dot + 1;
        member_length = ds_length - dot - 1;
    } else {
        std::memset(entry->libref, ' ', 32);
        entry->libref_length = 0;
        entry->libref_long = 0;
    }
    copy_padded(member, member_length, entry->member, 32);
    entry->member_long = member_length > 32;
    entry->member_length = static_cast<int16_t>(get_trimmed_length(entry->member, 32));
    *cursor = p;
    return 0;
}

// Finds the setting's entry for a descriptor. The return value is the caller's own `entry` in
// every case, so success has to be read from *multiplier: -1 means nothing matched and the entry
// is blank, 1 with shift 0 is an exact name, and other values come from the suffix match. The name
// inside `d` is upper-cased in place, to match the upper-cased setting.
ZINTDSENT* zint_custom_find_entry(ZINTDSENT* entry, ZINTSPEC* d, int32_t* multiplier, int32_t* shift) {
    *multiplier = -1;
    *shift = -1;
    std::memset(entry, 0, sizeof *entry);
    std::memset(entry->name, ' ', 32);
    std::memset(entry->libref, ' ', 32);
    std::memset(entry->member, ' ', 32);
    char* text = setting_copy();
    if (text == nullptr) return entry;
    const int32_t n = d->name_length < 0 ? 0 : (d->name_length > 21 ? 21 : d->name_length);
    host_upcase(d->name, n);

    ZINTDSENT e{};
    const char* cursor = nullptr;
    bool found = false;
    // exact names first, over every entry
    while (!found && zint_parse_intervalds(text, &e, &cursor) == 0) {
        // The lengths are compared as well as the text, so a match has to cover the whole name.
        if (!e.name_long && compare_padded(e.name, e.name_length, d->name, n) == 0 && e.name_length == n) {
            *entry = e;
            *multiplier = 1;
            *shift = 0;
            found = true;
        }
    }
    cursor = nullptr;
    // The second pass starts from the beginning again and runs only when no exact name was found,
    // so an exact entry late in the list wins over an earlier suffix match. It also needs a
    // positive multiplier in the descriptor.
    while (!found && d->multiplier > 0 && zint_parse_intervalds(text, &e, &cursor) == 0) {
        int32_t m = 0, h = 0;
        if (!e.name_long &&
            zint_abi::suffix_match(e.name, e.name_length, d->name, n, d->multiplier, d->shift_minus_one, &m, &h)) {
            *entry = e;
            *multiplier = m;
            *shift = h;
            found = true;
        }
    }
    delete[] text;
    return entry;
}

// Gives the session's single ZINTEXT record, building it on first use and keeping it in the
// registry. The registry entry owns the record, so callers do not free it. On failure *out stays
// null.
int32_t zint_custom_get_extension(ZINTEXT** out) {
    *out = nullptr;
    void* so = session_object();
    void* object = nullptr;
    int index = -1;
    // An entry that exists but holds no object does not count as found; the code below then fills
    // that entry instead of making another.
    if (host_registry_find(so, 2, kRegistryName, kRegistryNameLength, &object, &index) == 0) {
        if (void* o = registry_entry_object(registry_table(), index)) {
            *out = static_cast<ZINTEXT*>(o);
            return 0;
        }
    }
    ZTSPOOL* pool = qm::host_record()->second_pool;
    auto* x = pool ? static_cast<ZINTEXT*>(pool_alloc(pool, sizeof(ZINTEXT), 0x2006)) : nullptr;
    if (x == nullptr) return kZintNoMemory;
    std::memset(x, 0, sizeof *x);

    // Looking again decides between the two ways to attach the record: a new entry with the
    // release callback as its destructor, or an existing entry that only needs its object set.
    int32_t rc = host_registry_find(so, 2, kRegistryName, kRegistryNameLength, &object, &index);
    if (rc == kZintRegistryAbsent) {
        void* closure = nullptr;
        rc = host_make_callback(reinterpret_cast<void*>(&zint_custom_release_extension), &closure, so,
                                qm::globals().cookie);
        if (rc == 0) {
            rc = host_registry_create(so, &index, x, closure);
            // No entry took over the callback, so it has to be released here.
            if (rc != 0) host_release_callback(closure);
        }
        if (rc == 0) rc = host_registry_publish(so, 1, kRegistryName, kRegistryNameLength, index);
        if (rc != 0 && index >= 0 && closure != nullptr) {
            // the entry exists but has no name: its destructor gives the record back
            host_registry_delete(so, index);
            return rc;
        }
    } else if (rc == 0) {
        rc = host_registry_set_object(so, index, x);
    }
    // Journal, extension and store do not exist yet, so the memory block is all there is to give
    // back.
    if (rc != 0) {
        pool->fns->free(pool, x, -1, 4);
        return rc;
    }

    // From here on the registry entry owns the record, so a failure is undone by discard_store and
    // not by freeing it directly. Each step runs only if the ones before it succeeded; the journal
    // comes first because loading the extension and creating the store both write their failure to
    // it.
    int32_t status = 0;
    x->journal = host_journal_create(0, 0);
    if (x->journal == nullptr) status = kZintNoMemory;
    if (status == 0) {
        auto* sso = static_cast<ZTSSESSOBJ*>(so);
        x->service_a = sso->service_a;
        x->service_b = sso->service_b;
        // A service the session lacks leaves its value fields at zero from the memset above.
        if (auto* a = static_cast<ZTSSESSSVC*>(x->service_a)) {
            x->service_a64 = a->value64;
            x->service_a32 = a->value32;
        }
        if (auto* b = static_cast<ZTSSESSSVC*>(x->service_b)) {
            x->service_b64 = b->value64;
            x->service_b32 = b->value32;
        }
        ZTSOBJECT* kernel = qm::host_record()->kernel;
        auto load = reinterpret_cast<ZTSKLOADEXTFN>(kernel->fns[KERNEL_SLOT_LOAD_EXTENSION]);
        x->extension = load(kernel, u"qjecintc", 8, x->journal);
        if (x->extension == nullptr) status = journal_status(x->journal);
    }
    if (status == 0) {
        auto create = reinterpret_cast<ZTSEXTCREATEFN>(x->extension->fns[ZTSEXT_SLOT_CREATE]);
        x->store = static_cast<ZINTSTORE*>(create(x->extension, x->journal));
        if (x->store == nullptr) status = journal_status(x->journal);
    }
    // Definitions are registered before the record is handed out, so the first caller already sees
    // a filled store.
    if (status == 0) status = register_definitions(x);
    if (status != 0) {
        discard_store();
        return status;
    }
    *out = x;
    return 0;
}

// Destructor of the registry entry. It goes backwards through the set-up: the store, the extension
// that created it, the journal, then the memory, which must return to the pool it came from. The
// null checks let it clear a record whose set-up stopped halfway.
void zint_custom_release_extension(void* /*session_object*/, int32_t index) {
    auto* x = static_cast<ZINTEXT*>(registry_entry_object(registry_table(), index));
    if (x == nullptr) return;
    if (x->store) {
        x->store->release(x->store);
        x->store = nullptr;
    }
    if (x->extension) {
        x->extension->release(x->extension);
        x->extension = nullptr;
    }
    if (x->journal) reinterpret_cast<ZTSJOURNALHEAD*>(x->journal)->release(x->journal);
    x->journal = nullptr;
    ZTSPOOL* pool = qm::host_record()->second_pool;
    pool->fns->free(pool, x, -1, 4);
}

// Gives 65 for a registered name, 0 for an unknown or unusable one, and a negative status when the
// store cannot be had. Positive failure codes become -1 so that they are not taken for a "yes".
int32_t zint_custom_is_defined(const char* name, int32_t length) {
    ZINTEXT* x = nullptr;
    int32_t rc = zint_custom_get_extension(&x);
    if (rc != 0) return rc < 0 ? rc : -1;
    char16_t wide[ZINTST_NAME_ROOM];
    int32_t units = 0;
    if (name == nullptr || length <= 0 || to_utf16(name, length, wide, ZINTST_NAME_ROOM, &units) != 0 || units <= 0)
        return 0;
    int64_t info[6] = {};
    return op<ZINTSTISREGFN>(x->store, ZINTST_OP_IS_REGISTERED)(x->store, wide, units, info) == 0 ? 65 : 0;
}

// Called by the store, through the callback made in zint_custom_load_table, to fill the table's
// arrays. One call reads all the rows, up to request->rows, and not just a single one.
int32_t zint_custom_fetch_row(void* context, ZINTSTBUILD* request, ZINTCTAB* table) {
    auto* r = static_cast<ZINTREAD*>(context);
    int32_t i = 0;
    r->status = 0;
    for (;; ++i) {
        // The data set read writes straight into these three fields. Resetting them for each row
        // keeps a variable that is not bound, such as an absent END, at missing.
        r->begin = r->end = r->season = zint::missing();
        int32_t status;
        // A data set that was not opened reads as one without rows, so the store gets an empty
        // table and can refuse it.
        if (r->control.handle == nullptr) {
            status = ZDS_END;
        } else {
            zds_advance(&r->control);
            status = r->control.handle->status;
            if (status == 0) status = zds_fill(r->record);
        }
        // The row limit is tested after the read, so one row more than asked for is attempted.
        // With rows = 3 the fourth pass stores nothing, but r->status then tells whether the data
        // ended there or went on.
        if (status != 0 || i == request->rows) {
            r->status = status;
            break;
        }
        table->begin[i] = r->begin;
        if ((request->flags & ZINTST_HAS_END) && table->end) table->end[i] = r->end;
        if ((request->flags & ZINTST_HAS_SEASON) && table->season) table->season[i] = r->season;
    }
    table->rows = i;
    // Only a negative status is a failed read. The rows stored before it are still counted in
    // table->rows.
    return r->status < 0 ? kZintReadFailed : 0;
}

namespace {

// Opens a data set by libref and member for reading BEGIN, END and SEASON.
// 0, or the failing status; `begin_info` receives BEGIN's variable descriptor.
int32_t open_for_reading(const char* libref, int32_t libref_length, const char* member, int32_t member_length,
                         ZINTREAD* r, ZTSVARDESC** begin_info) {
    // Handle and record are put into `r` as soon as they exist, so after a failure the caller can
    // release whatever was opened with zint_custom_close, and must do so. A handle that is still
    // null tells it that the open itself failed.
    std::memset(r, 0, sizeof *r);
    ZTSDSOPEN o{};
    std::memset(o.libref, ' ', sizeof o.libref);
    std::memset(o.member, ' ', sizeof o.member);
    if (libref_length > 0) std::memcpy(o.libref, libref, static_cast<size_t>(libref_length > 8 ? 8 : libref_length));
    if (member_length > 0) std::memcpy(o.member, member, static_cast<size_t>(member_length > 32 ? 32 : member_length));
    o.member_length = static_cast<int16_t>(member_length > 32 ? 32 : member_length);
    o.open_flags = 0x4000001;
    o.field96 = -1;
    o.field104 = 1;
    void* handle = nullptr;
    int32_t rc = host_ds_open(&handle, &o);
    // Only negative host statuses are failures here; positive ones let the open go on.
    if (rc < 0) return rc;
    if (handle == nullptr) return kZintRefused;
    r->control.handle = static_cast<ZTSDSHANDLE*>(handle);
    void* record = nullptr;
    rc = host_ds_read_record_create(handle, 3, &record);
    if (rc < 0) return rc;
    r->record = static_cast<ZTSDSREC*>(record);
    r->control.record = r->record;
    int number = 0;
    rc = host_ds_find_variable(handle, "BEGIN", 5, &number, 0);
    void* info = nullptr;
    if (rc >= 0) rc = host_get_variable_info(handle, number, &info);
    // Binding hands over the address of a field in `r`, so the structure must stay where it is,
    // neither moved nor copied for reading, until it is closed.
    if (rc >= 0) rc = host_ds_read_bind(record, number, 0, &r->begin, 8, 8, 0, 0);
    if (rc < 0) return rc;
    r->begin_variable = number;
    if (begin_info) *begin_info = static_cast<ZTSVARDESC*>(info);
    // END and SEASON are optional: each flag is set only if the variable was both found and bound,
    // and a failure here does not fail the open.
    if (host_ds_find_variable(handle, "END", 3, &number, 0) >= 0 &&
        host_ds_read_bind(record, number, 0, &r->end, 8, 8, 0, 0) >= 0)
        r->has_end = 1;
    if (host_ds_find_variable(handle, "SEASON", 6, &number, 0) >= 0 &&
        host_ds_read_bind(record, number, 0, &r->season, 8, 8, 0, 0) >= 0)
        r->has_season = 1;
    host_ds_read_prepare(handle);
    host_ds_read_record_end(record);
    return 0;
}

// Attribute 3 is asked for first, and attribute 2 only when that fails or is not positive. If both
// calls fail the count is 0.
int64_t row_count(void* handle) {
    int64_t rows = 0;
    if (host_ds_attribute(handle, 3, &rows) < 0 || rows <= 0) {
        rows = 0;
        if (host_ds_attribute(handle, 2, &rows) < 0) rows = 0;
    }
    return rows;
}

}  // namespace

// Releases the record before the handle it was created on. Clearing both pointers makes a second
// call do nothing, and the tests let it finish an open that got only part of the way.
void zint_custom_close(ZINTREAD* r) {
    if (r->record) host_ds_release_aux(r->record);
    if (r->control.handle) host_ds_close(r->control.handle, 0);
    r->record = nullptr;
    r->control.handle = nullptr;
}

// Opens an entry from zint_custom_find_entry for reading without the store. On success the caller
// closes `r`; on -1 nothing is left open.
int32_t zint_custom_open_entry(const ZINTDSENT* e, ZINTREAD* r) {
    // a libref or member that was longer than the data set names allow opens nothing
    if (e->member_length <= 0 || e->libref_long || e->member_long || e->libref_length > 8) {
        std::memset(r, 0, sizeof *r);
        return -1;
    }
    if (open_for_reading(e->libref, e->libref_length, e->member, e->member_length, r, nullptr) != 0) {
        zint_custom_close(r);
        return -1;
    }
    r->rows = row_count(r->control.handle);
    return 0;
}

// Gets the period table of a custom interval, building it on first use: look up the definition,
// ask the store for its table, and otherwise read the data set and let the store build one. A
// result of 0 with a null *table means that no definition matches, so callers must test both.
int32_t zint_custom_load_table(ZINTCUST* c, ZINTCTAB** table) {
    *table = nullptr;
    ZINTEXT* x = nullptr;
    int32_t status = zint_custom_get_extension(&x);
    if (status != 0) return status < 0 ? status : -1;

    char16_t name[22];
    int32_t units = 0;
    const int32_t n = c->spec.name_length < 0 ? 0 : (c->spec.name_length > 21 ? 21 : c->spec.name_length);
    to_utf16(c->spec.name, n, name, 22, &units);
    char16_t key[ZINTST_NAME_ROOM], libref[ZINTST_LIBREF_ROOM], member[ZINTST_MEMBER_ROOM];
    ZINTSTNAMES found{};
    found.name = key;
    // The starting value -1 separates a lookup that filled in nothing, which is refused below,
    // from a length of 0, which means there is no such definition.
    found.name_length = -1;
    found.libref = libref;
    found.member = member;
    void* out_a = nullptr;
    void* out_b = nullptr;
    int32_t rc = op<ZINTSTLOOKUPFN>(x->store, ZINTST_OP_LOOK_UP)(x->store, name, units, c->spec.multiplier,
                                                                 c->spec.shift_minus_one, &found, &out_a, &out_b);
    if (rc == kZintStRowsRefused) return rc;  // refused before, and said so then
    if (rc == 0 && found.name_length == 0) return 0;
    if (rc != 0 || found.name_length < 0) return kZintRefused;
    ZINTCTAB* t = nullptr;
    // The table is kept under the key the lookup returned, not under the name that was asked for;
    // the same key is used again after the build.
    if (op<ZINTSTGETFN>(x->store, ZINTST_OP_GET_TABLE)(x->store, key, found.name_length, &t) != 0) return kZintRefused;
    if (t) {
        *table = t;
        return 0;
    }

    // build the table from the data set
    char lib8[8], mem32[32];
    int32_t lib_length = 0, mem_length = 0;
    // The store keeps names in UTF-16, while the data set calls take session text. An absent
    // libref leaves the length at 0 and the field blank when the data set is opened.
    if (found.libref_length > 0) zint_session_from_utf16(libref, found.libref_length, lib8, 8, &lib_length);
    if (found.member_length > 0) zint_session_from_utf16(member, found.member_length, mem32, 32, &mem_length);
    ZINTREAD r{};
    ZTSVARDESC* info = nullptr;
    status = open_for_reading(lib8, lib_length, mem32, mem_length, &r, &info);
    ZINTSTBUILD request{};
    char16_t format[32];
    // A data set that cannot be opened, lacks BEGIN or has no rows still goes to the
    // store, which refuses the definition for good (the host's open has said why it
    // failed; the store names the rest), so that it is neither read again nor read
    // directly.
    if (status != 0) {
        request.flags = r.control.handle == nullptr ? ZINTST_NOT_OPENED : ZINTST_NO_BEGIN;
        status = 0;
    } else {
        r.rows = row_count(r.control.handle);
    }
    if (status == 0) {
        // Flags already set mean that the open failed, and they must reach the store unchanged.
        // Only a data set opened in full reports its optional columns.
        if (request.flags == 0)
            request.flags = (r.has_end ? ZINTST_HAS_END : 0u) | (r.has_season ? ZINTST_HAS_SEASON : 0u);
        // This count is also the limit at which zint_custom_fetch_row stops storing.
        request.rows = r.rows > 0 ? static_cast<int32_t>(r.rows) : 0;
        request.libref = libref;
        request.libref_length = found.libref_length;
        request.member = member;
        request.member_length = found.member_length;
        if (info && info->format_name && info->format_name_length > 0) {
            int32_t fu = 0;
            to_utf16(info->format_name, info->format_name_length > 32 ? 32 : info->format_name_length, format, 32, &fu);
            if (fu > 0) {
                request.format_name = format;
                request.format_name_length = fu;
                // A width of 0 in the variable's descriptor is passed on as -1.
                request.format_width = request.format_width2 = info->format_width != 0 ? info->format_width : -1;
            }
        }
        void* closure = nullptr;
        host_make_callback(reinterpret_cast<void*>(&zint_custom_fetch_row), &closure, session_object(),
                           qm::globals().cookie);
        // `r` is the context that comes back to zint_custom_fetch_row, and it lives on this stack
        // frame, so all the reading has to happen within this call. The callback is released right
        // afterwards.
        rc = op<ZINTSTBUILDFN>(x->store, ZINTST_OP_BUILD)(x->store, &request, static_cast<ZTSCLOSURE*>(closure), &r,
                                                          x->journal);
        host_release_callback(closure);
        if (rc != 0) status = journal_status(x->journal);
        // A read error replaces the journal's status, since it is the cause of the failed build.
        if (r.status < 0) status = r.status;
    }
    if (status == 0) {
        // The build call does not hand back the table, so it is fetched by key. No table after a
        // successful build counts as refused.
        if (op<ZINTSTGETFN>(x->store, ZINTST_OP_GET_TABLE)(x->store, key, found.name_length, &t) != 0 || t == nullptr)
            status = kZintRefused;
        else
            *table = t;
    }
    // Refused rows are returned to the caller without a report from here. The close that follows
    // runs on every path that tried to open the data set, including those where the open failed.
    if (status != 0 && status != kZintStRowsRefused) host_report_status(0, status);
    zint_custom_close(&r);
    return status;
}

// The table carries its own release function. A null table, or one without that function, is
// treated as nothing to release and gives 0.
int32_t zint_custom_release_table(ZINTCTAB* table) {
    if (table == nullptr || table->release == nullptr) return 0;
    return table->release(table);
}

// Writes the data set name as libref.member and returns its length, or 0 when there is none. The
// 42 bytes asked for are 8 for the libref, the dot, 32 for the member and the terminator.
int32_t zint_custom_data_set_name(const ZINTSPEC* interval, char* out, int32_t room) {
    if (out == nullptr || room < 42) return 0;
    out[0] = 0;
    if (interval == nullptr) return 0;
    // Works on a copy because the search upper-cases the name in the descriptor it is given.
    ZINTSPEC d = *interval;
    ZINTDSENT e{};
    int32_t m = -1, h = -1;
    zint_custom_find_entry(&e, &d, &m, &h);
    if (m < 0 || e.member_length <= 0) return 0;
    int32_t n = 0;
    const int32_t lib = e.libref_length > 0 ? (e.libref_length > 8 ? 8 : e.libref_length) : 0;
    if (lib > 0) {
        std::memcpy(out, e.libref, static_cast<size_t>(lib));
        n = lib;
    } else {
        // An entry without a libref is named under WORK: member DAYS gives "WORK.DAYS" and a
        // result of 9.
        std::memcpy(out, "WORK", 4);
        n = 4;
    }
    out[n++] = '.';
    std::memcpy(out + n, e.member, static_cast<size_t>(e.member_length));
    n += e.member_length;
    out[n] = 0;
    return n;
}
