// Step start-up, settings and system options, the registry and callbacks.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "host/host.h"
#include "host/options.h"
#include "host/registry.h"
#include "host/text.h"

namespace host {

// One map serves the whole process: it is built at the first call, and callers get a reference to
// the map itself, so a change made through it is seen by all later callers.
std::map<int, int64_t>& session_items() {
    static std::map<int, int64_t> items;
    return items;
}

namespace {

// ---- step start-up ----
int svc_proc_begin(void*) { return 0; }
int svc_proc_start_query(void*, int64_t* value) {
    if (value) *value = 1;
    return 0;
}
int64_t svc_startup_a(int) { return 1; }
int64_t svc_startup_b(int) { return 2; }
int64_t svc_startup_c(int) { return 3; }

// ---- settings ----
const char* svc_get_setting(const char* name, int* length) {
    // Upper-cased first because find_setting compares names exactly as the table writes them.
    const std::optional<Setting> s = find_setting(upper(name ? name : ""));
    const std::string* text = s ? given_setting(*s) : nullptr;
    // A known setting that was not given is answered like an unknown name, with null and length 0;
    // its fallback is not reported. One given as empty text still returns a pointer, with length
    // 0.
    if (text == nullptr) {
        if (length) *length = 0;
        return nullptr;
    }
    if (length) *length = static_cast<int>(text->size());
    // The pointer leads into the settings store's own string, so it holds only until that setting
    // is next set or cleared.
    return text->c_str();
}

// A system option's text and number as the services answer them; -1 for an option
// number the host does not know.
int svc_get_system_option_text(int, int option, int, int, int, char** buffer, int* length, int, void*) {
    const std::optional<SystemOption> o = system_option_of_number(option);
    if (!o || !buffer || !*buffer || !length) return -1;
    const std::string& value = current().options().text(*o);
    // On entry *length is the room in the buffer, on return the bytes copied. With room for 8, an
    // 11-byte text is cut to 8 bytes and still returns 0. No terminator is written, so the caller
    // must go by *length.
    int n = std::min<int>(*length, static_cast<int>(value.size()));
    std::memcpy(*buffer, value.data(), static_cast<size_t>(n));
    *length = n;
    return 0;
}

int svc_get_system_option_number(int, int option, int, int, int, double* value, int, void*) {
    const std::optional<SystemOption> o = system_option_of_number(option);
    if (!o || !value) return -1;
    const std::optional<double> v = current().options().number(*o);
    // An option that is known but has no number fails like an unknown one, and *value is left as
    // it was.
    if (!v) return -1;
    *value = *v;
    return 0;
}

int svc_set_session_item(void*, int item, int64_t value) {
    session_items()[item] = value;
    return 0;
}

// ---- registry: lives for the whole session ----
int svc_registry_find(void*, int, const char* name, int length, void** entry, int* index) {
    if (!name) return -1;
    // A length of 0 or less means that the name ends at its null byte. The case is folded here
    // just as in svc_registry_publish, so both sides use the same key.
    std::string key = upper(std::string(name, length > 0 ? static_cast<size_t>(length) : std::strlen(name)));
    return current().registry().find(key, entry, index);
}

// The new entry has no name yet: the index handed back is what svc_registry_publish takes to name
// it. The destructor must be a closure record, as svc_make_callback gives, not a bare routine
// address.
int svc_registry_create(void*, int* index, void* object, void* destructor) {
    return current().registry().create(object, static_cast<ZTSCLOSURE*>(destructor), index);
}

int svc_registry_publish(void*, int, const char* name, int length, int index) {
    if (!name) return -1;
    return current().registry().publish(
        index, upper(std::string(name, length > 0 ? static_cast<size_t>(length) : std::strlen(name))));
}

int svc_registry_set_object(void*, int index, void* object) { return current().registry().set_object(index, object); }

int svc_registry_delete(void* session_object, int index) {
    // The entry's destructor is run with this session object, so a null one is replaced by the
    // host's own.
    return current().registry().remove(session_object ? session_object : current().session_object(), index);
}

// ---- callbacks: a closure is a small record whose first word is the routine ----
int svc_make_callback(void* routine, void** closure, void* owner, void* cookie) {
    // Checked before the registry is touched, so a refused call creates no closure.
    if (!routine || !closure) return -1;
    *closure = current().registry().make_closure(routine, owner, cookie);
    return 0;
}
int svc_release_callback(void* closure) {
    current().registry().release_closure(static_cast<ZTSCLOSURE*>(closure));
    return 0;
}

int svc_entry_service() { return 0; }

}  // namespace

// The services above are local to this file, so a new one can be reached from outside only once it
// is entered in the table here.
void install_core_services(ServiceTable& t) {
    QM_HOST_SET(t, host_proc_begin, &svc_proc_begin);
    QM_HOST_SET(t, host_proc_start_query, &svc_proc_start_query);
    QM_HOST_SET(t, host_startup_value_a, &svc_startup_a);
    QM_HOST_SET(t, host_startup_value_b, &svc_startup_b);
    QM_HOST_SET(t, host_startup_value_c, &svc_startup_c);
    QM_HOST_SET(t, host_get_setting, &svc_get_setting);
    QM_HOST_SET(t, host_get_system_option_text, &svc_get_system_option_text);
    QM_HOST_SET(t, host_get_system_option_number, &svc_get_system_option_number);
    QM_HOST_SET(t, host_set_session_item, &svc_set_session_item);
    QM_HOST_SET(t, host_registry_find, &svc_registry_find);
    QM_HOST_SET(t, host_registry_create, &svc_registry_create);
    QM_HOST_SET(t, host_registry_publish, &svc_registry_publish);
    QM_HOST_SET(t, host_registry_set_object, &svc_registry_set_object);
    QM_HOST_SET(t, host_registry_delete, &svc_registry_delete);
    QM_HOST_SET(t, host_make_callback, &svc_make_callback);
    QM_HOST_SET(t, host_release_callback, &svc_release_callback);
    QM_HOST_SET(t, host_entry_service, &svc_entry_service);
}

}  // namespace host
