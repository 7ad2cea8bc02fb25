// Single-byte national-language services of the session encoding (Latin-1 like).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/status.h"
#include "kernel_objects.h"

namespace host {

namespace {

// Single-byte text services that the host offers through a service table: upper-casing, name
// normalizing, number parsing, comparing, and encoding and locale lookup. install_nls_services at
// the end puts the functions into the table and registers the text of the one status code they
// return. Upper-casing and name normalizing go through the current session record's upcase table,
// whereas the caseless comparisons use the C library's toupper. The multi-byte entries treat each
// byte as one character.
int svc_upcase(char* text, int length) {
    if (!text) return -1;
    const uint8_t* table = current().record()->upcase;
    for (int i = 0; i < length; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
    return 0;
}

// Upper-cases a name, removes surrounding blanks and blank-pads it to 32 characters.
int svc_normalize_name(const char* text, int length, char* name32, int* name_length) {
    if (!text || !name32) return -1;
    int b = 0, e = length;
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    // Only the trimmed length counts against the limit: 40 bytes with three blanks at each end
    // leave 34, so 32 are kept and the return value is 1 for truncation. An all-blank text gives n
    // = 0, a blank name and 0.
    int n = e - b > 32 ? 32 : e - b;
    std::memset(name32, ' ', 32);
    const uint8_t* table = current().record()->upcase;
    for (int i = 0; i < n; ++i) name32[i] = static_cast<char>(table[static_cast<uint8_t>(text[b + i])]);
    if (name_length) *name_length = n;
    return e - b > 32 ? 1 : 0;
}

// Reads a decimal integer at the start of the text.
int svc_parse_number(const char* text, int length, int, int* used, double* value) {
    int i = 0;
    while (i < length && text[i] == ' ') ++i;
    int start = i;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int digits_start = i;
    // Summing in a double means a long run of digits loses precision instead of overflowing an
    // integer.
    double v = 0;
    while (i < length && std::isdigit(static_cast<unsigned char>(text[i]))) v = v * 10 + (text[i++] - '0');
    // A sign or blanks without a digit is a failure, and *value is left untouched.
    if (i == digits_start) {
        if (used) *used = 0;
        return -1;
    }
    if (used) *used = i;
    (void)start;
    if (value) *value = negative ? -v : v;
    return 0;
}

int svc_compare_bytes(const void* a, const void* b, int length) { return std::memcmp(a, b, length) != 0; }

// The shorter text is compared as if padded with blanks, so "AB" equals "ab  ". The order is that
// of the unsigned upper-cased bytes.
int compare_nocase(const char* a, int an, const char* b, int bn) {
    int n = an > bn ? an : bn;
    for (int i = 0; i < n; ++i) {
        int ca = std::toupper(i < an ? static_cast<unsigned char>(a[i]) : ' ');
        int cb = std::toupper(i < bn ? static_cast<unsigned char>(b[i]) : ' ');
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}
int svc_mb_compare_nocase(const char* a, int an, const char* b, int bn, int64_t) {
    return compare_nocase(a, an, b, bn);
}
int svc_mb_equal_nocase(const char* a, int an, const char* b, int bn) { return compare_nocase(a, an, b, bn) == 0; }
int svc_mb_scan_begin(void*, int, int, const char*, int, int) { return 0; }
int svc_mb_is_char_start(void*, int) { return 1; }

// *length is the buffer's capacity on entry and the name's length on success; no terminating NUL
// is written.
int svc_get_encoding_name(int encoding, int, char* buffer, int* length) {
    const char* name = encoding == 20 ? "latin1" : encoding == 29 ? "wlatin1" : encoding == 62 ? "utf-8" : nullptr;
    if (!name || !buffer || !length) return -1;
    int n = static_cast<int>(std::strlen(name));
    if (n > *length) return -1;
    std::memcpy(buffer, name, n);
    *length = n;
    return 0;
}

using LocaleRecord = ZTSLOCALEREC;

// The session locale: the setting LOCALE, en_US when it is not set; a name that is
// not language_TERRITORY (two lower-case and two upper-case letters) is an error.
int svc_get_locale(void*, void** record) {
    // One record is shared by every call, so a later successful call overwrites what an earlier
    // caller's pointer shows.
    static LocaleRecord locale{};
    if (!record) return -1;
    const std::string name = text_setting(Setting::LOCALE);
    ZTSOBJECT* kernel = current().record()->kernel;
    auto* nls = static_cast<ZTSOBJECT*>(kernel->fns[KERNEL_SLOT_NLS_OBJECT]);
    auto make = reinterpret_cast<ZTSNLSLOCALEFN>(nls->fns[NLS_SLOT_CREATE_LOCALE]);
    const ZTSLOCALE* l = make(nls, name.data(), static_cast<int64_t>(name.size()));
    if (l == nullptr) return static_cast<int>(0x80000840u);
    // Clearing first keeps the tail of a longer earlier name from remaining behind a shorter one.
    locale = LocaleRecord{};
    std::memcpy(locale.name, l->name, static_cast<size_t>(l->length));
    locale.length = l->length;
    *record = &locale;
    return 0;
}

}  // namespace

void install_nls_services(ServiceTable& t) {
    // The code must stay equal to the one svc_get_locale returns, or that failure loses its text.
    define_status_text(0x80000840u,
                       "The setting LOCALE is not a locale the host knows (language_TERRITORY, as en_US).");
    QM_HOST_SET(t, host_upcase, &svc_upcase);
    QM_HOST_SET(t, host_normalize_name, &svc_normalize_name);
    QM_HOST_SET(t, host_parse_number, &svc_parse_number);
    QM_HOST_SET(t, host_compare_bytes, &svc_compare_bytes);
    QM_HOST_SET(t, host_mb_compare_nocase, &svc_mb_compare_nocase);
    QM_HOST_SET(t, host_mb_equal_nocase, &svc_mb_equal_nocase);
    QM_HOST_SET(t, host_mb_scan_begin, &svc_mb_scan_begin);
    QM_HOST_SET(t, host_mb_is_char_start, &svc_mb_is_char_start);
    QM_HOST_SET(t, host_get_encoding_name, &svc_get_encoding_name);
    QM_HOST_SET(t, host_get_locale, &svc_get_locale);
}

}  // namespace host
