// Texts of the kernel catalogue: UTF-16 formats of the kernel formatter (%S a UTF-16
// text, %s and %hs narrow texts, %*.*S with a length twice). Codes written to the
// log through zsql_message begin with their line-class directive; codes put into a
// journal are plain, the journal puts the word of the entry's level in front.
#include <cstdint>

#include "host/kernel_journal.h"

namespace host {

namespace {

struct KernelText {
    uint32_t code;
    const char16_t* text;
};

const KernelText kTexts[] = {
    // the table-services client (arguments: its context text, UTF-16)
    {0x83bfc00bu, u"Cannot load the %S extension%S."},
    {0x83bfc00cu, u"%1zOut of memory while creating the memory pool%S."},
    {0x83bfc014u, u"%1zCannot create the message journal%S."},
    {0x83bfc1a4u, u"%3zThe connection speaks the target dialect."},
    {0x83bfc1a5u, u"%3zThe connection does not speak the target dialect."},
    {0x83bfc1a6u, u"%3zThe driver %S can commit transactions."},
    {0x83bfc1a7u, u"%3zThe driver %S cannot commit transactions."},
    {0x83bfc1a8u, u"%3zThe longest statement the driver takes has %llu characters (0: no limit)."},
    {0x83bfc1aeu, u"%1zCannot allocate an environment handle%S."},
    {0x83bfc1afu, u"%1zCannot allocate a connection handle%S."},
    {0x83bfc1b0u, u"%1zCannot allocate a statement handle%S."},
    {0x83bfc1b1u, u"Out of memory while keeping the user name%S."},
    {0x83bfc1b2u, u"Out of memory while keeping the database name%S."},
    {0x83bfc1b3u, u"Out of memory while keeping the driver name%S."},
    {0x83bfc1b8u, u"%1zNot connected to the database%S."},
    {0x83bfc1bau, u"%3zStatement sent to the database: %*.*S (%i characters)."},
    {0x83bfc1bbu, u"%1zThe statement of %i characters failed: %*.*S"},
    {0x83bfc1bcu, u"%3zThe statement ran%S."},
    {0x83bfc1c2u, u"Out of memory: no column buffer of %i bytes%S."},
    // conversions between the session encoding and UTF-16
    {0x83bfc190u, u"Conversion from UTF-16 gave up after %i attempts on %lli characters: %*.*S%hs"},
    {0x83bfc191u, u"Out of memory converting %lli characters (%lli bytes) from UTF-16: %*.*S%hs"},
    {0x83bfc192u, u"Cannot convert from UTF-16: %*.*S%hs"},
    {0x83bfc195u, u"Conversion to UTF-16 gave up after %i attempts (pool %S) on %lli characters: %*.*hs%hs"},
    {0x83bfc196u, u"Out of memory converting %lli characters (%lli bytes) to UTF-16 in pool %S: %*.*hs%hs"},
    {0x83bfc197u, u"Cannot convert to UTF-16 in pool %S: %*.*hs%hs"},
    // diagnostics of the table services
    {0x82ffc80cu, u"Cannot create the diagnostics memory pool%S."},
    {0x82ffc9ccu, u"%S"},
    {0x82ffc9cdu, u"No diagnostic records after %S."},
    {0x82ffc9ceu, u"Diagnostic record %i after %S cannot be read."},
    {0x82ffc9cfu, u"%*.*S SQLSTATE %.5S (record %i of %i after %S)."},
    {0x82ffc9d0u, u"Cannot allocate the diagnostics buffer of %i bytes."},
    // statuses of the table services
    {0x80fff801u, u"The operation succeeded with information."},
    {0x80fff802u, u"The operation failed."},
    {0x80fff803u, u"The handle is missing or of the wrong kind."},
    {0x80fff804u, u"No more data."},
    {0x80fff8b7u, u"The table services do not offer the operation."},
};

}  // namespace

const char16_t* kernel_catalogue_text(uint32_t code) {
    for (const KernelText& t : kTexts)
        if (t.code == code) return t.text;
    return nullptr;
}

}  // namespace host
