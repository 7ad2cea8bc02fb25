// Texts of the kernel catalogue: UTF-16 formats of the kernel formatter (%S a UTF-16
// text, %s and %hs narrow texts, %*.*S with a length twice). Codes written to the
// log through zsql_message begin with their line-class directive; codes put into a
// journal are plain, the journal puts the word of the entry's level in front.
#include <cstdint>

#include "host/kernel_journal.h"

namespace host {

namespace {

// Keeps a constant table that pairs 32-bit codes with UTF-16 format texts, and finds the text for
// a given code. Nothing is formatted here: the lookup hands back the raw text with its directives,
// and whoever formats it must supply arguments that fit them. The table is fixed at compile time
// and is never written, so lookups share no changing state and need no set-up call before them.
// Adding a message means adding one row; the lookup itself does not change.
struct KernelText {
    // The key of the row, compared as a whole 32-bit value. Each code should stand in one row
    // only: the compiler does not object to a second row with the same code, but the lookup stops
    // at the first, so the later text would never be returned. The codes fall into ranges by their
    // upper digits, such as 0x83bfc... for the client, macro and survey texts and 0x82ffc... for
    // the diagnostics, and a new row belongs with its own group.
    uint32_t code;
    // Points to a string literal, which lasts as long as the program, so the table owns nothing
    // and nothing has to be freed. The u prefix is needed for the type to match. The directives
    // fix the order and types of the arguments: 0x83bfc1ba takes two ints, a UTF-16 text and an
    // int, while 0x83bfc1bb takes the int first and then the two ints and the text. Rewording a
    // message must keep that order, or the code that issues it has to change as well.
    const char16_t* text;
};

// Rows are grouped by subject, not sorted: the 0x83bfc1a4 group stands before 0x83bfc018. Where %S
// follows a word directly, as in "message journal%S.", the argument has to bring its own leading
// blank, as the text " for %s" does, and an empty argument leaves a clean sentence. Rows that
// begin with %*z, such as 0x83bfc0ff, take the line class as their first argument, before any
// name, so one text can be issued at different levels. %s and %S are not interchangeable, since
// they read narrow and UTF-16 characters.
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
    // generated-code texts and macro variables
    {0x83bfc018u, u"%2zThe macro variable %s cannot be read."},
    {0x83bfc019u, u"Out of memory while copying the macro variable %s."},
    {0x83bfc032u, u"%1zOut of memory while starting the list %*.*s."},
    {0x83bfc033u, u"%1zThe joined text would need %.3f GB; a text holds at most %.3f GB."},
    {0x83bfc034u, u"%1zOut of memory: %.2f GB could not be allocated."},
    {0x83bfc035u, u"%1zOut of memory: %.2f MB could not be allocated."},
    {0x83bfc036u, u"%1zOut of memory: %.2f KB could not be allocated."},
    {0x83bfc037u, u"%1zOut of memory: %lli bytes could not be allocated."},
    {0x83bfc038u, u"%1zThe pieces of %*.*s could not be joined."},
    {0x83bfc039u, u"%1zThere is no list to join."},
    // the reasons journal (display name, count)
    {0x83bfc064u, u"%3zThe data set %s is not processed in the database for the following reason:"},
    {0x83bfc065u, u"%3zThe data set %s is not processed in the database for the following %i reasons:"},
    // reasons of the eligibility survey: entries of the reasons journal, no line class
    {0x83bfc06eu, u"There is not enough memory to survey the data set."},
    {0x83bfc071u, u"The option %s%s is in effect."},
    {0x83bfc072u, u"The data set option %s%lli is in effect."},
    {0x83bfc078u, u"The library is made of more than one library."},
    {0x83bfc079u, u"The member is a view of the host, not a database table."},
    {0x83bfc07au, u"The engine %s is not one that can process the data set in the database (%s)."},
    {0x83bfc07bu, u"The data set has TYPE=%*.*s."},
    {0x83bfc07cu, u"The data set holds the variables _TYPE_ and _NAME_ of a special data set."},
    {0x83bfc07du, u"Data set options rename, drop or keep variables of the data set."},
    {0x83bfc07fu, u"A WHERE condition of the host applies to the data set."},
    {0x83bfc080u, u"VALIDVARNAME=%s is not supported with the %s engine."},
    {0x83bfc081u, u"The data set is read through a member-level lock or generation that the %s engine cannot pass on."},
    {0x83bfc083u, u"The data set has a setting (%i) that the %s engine cannot pass on."},
    {0x83bfc084u, u"The session encoding cannot be described."},
    {0x83bfc089u, u"The session locale cannot be determined."},
    {0x83bfc08bu, u"The library %s has no connection string."},
    {0x83bfc08du, u"The character variable %s has length %i, more than %i."},
    {0x83bfc08eu, u"The variable %s has a formatted width of %i, more than %i."},
    {0x83bfc08fu, u"The variable %s of database type %s cannot be formatted in the database."},
    {0x83bfc090u, u"The lengths of the variables add up to %i, more than %i."},
    {0x83bfc091u, u"The formatted widths of the variables add up to %i, more than %i."},
    {0x83bfc092u, u"The formatting function QOX_PUT is not published, and every variable needs it."},
    {0x83bfc093u, u"The formatting function QOX_PUT cannot format every variable, and every variable needs it."},
    {0x83bfc098u, u"The database types of the variables cannot be determined."},
    {0x83bfc099u, u"The published forms of the formatting function QOX_PUT cannot be determined."},
    {0x83bfc09bu, u"There is not enough memory for the query of the database types."},
    {0x83bfc09cu, u"There is not enough memory for the formatting checks."},
    // notes of the eligibility survey and of the finishing steps
    {0x83bfc0d2u, u"%3zThe data set %s is accumulated in the database."},
    {0x83bfc0d3u, u"%3zThe data set %s can be processed in the database, but the procedure accumulates it."},
    {0x83bfc0dcu, u"%1zThe member name %s is reserved for the tables of in-database processing."},
    {0x83bfc0ddu, u"%3zThe data set %s is not processed in the database: SQLGENERATION=%s."},
    {0x83bfc0deu, u"%3zThe data set %s is not a database table."},
    {0x83bfc0dfu, u"%3zSQLGENERATION=DBMUST: the data set must be processed in the database."},
    {0x83bfc0e0u, u"%3zThe data set %s is read through the %s engine."},
    {0x83bfc0e1u, u"%3zThe data set %s has TYPE=%*.*s."},
    {0x83bfc0e2u, u"%3zThe data set %s has no TYPE=."},
    {0x83bfc0e3u, u"%3zThe data set %s holds the variables _TYPE_ and _NAME_."},
    {0x83bfc0e4u, u"%3zA data set with the variables _TYPE_ and _NAME_ is treated as a special data set."},
    {0x83bfc0e5u, u"%3zThe data set %s is read under a member-level lock."},
    {0x83bfc0e6u, u"%3zThe data set %s is read under a record-level lock."},
    {0x83bfc0e7u, u"%3zThe data set %s is a generation of a generation group."},
    {0x83bfc0e8u, u"%3zThe data set %s has setting 76 = %i."},
    {0x83bfc0e9u, u"%3zThe data set %s has setting 77 = %i."},
    {0x83bfc0eau, u"%3zThe data set %s passed the checks of its options and properties."},
    {0x83bfc0ebu, u"%2zThe library %s cannot be checked."},
    {0x83bfc0edu, u"%1zSQLGENERATION=DBMUST, but the data set %s cannot be processed in the database."},
    {0x83bfc0eeu, u"%3zThe session encoding is of class 0 (unknown)."},
    {0x83bfc0efu, u"%3zThe session encoding is a single-byte encoding."},
    {0x83bfc0f0u, u"%3zThe session encoding is a double-byte encoding."},
    {0x83bfc0f1u, u"%3zThe session encoding is a multi-byte encoding."},
    {0x83bfc0f2u, u"%3zThe session encoding is a Unicode encoding."},
    {0x83bfc0f3u, u"%3zThe session encoding is of class 5 (mixed width)."},
    {0x83bfc0f4u, u"%3zThe session encoding is of an unknown class."},
    {0x83bfc0f5u, u"%3zEncoding %s (%s), standard name %s, character set %s, %s bytes per character."},
    {0x83bfc0f6u, u"%3zSession locale %*.*s."},
    {0x83bfc0f7u, u"%3zConnection string of %s: %*.*S"},
    {0x83bfc0f8u, u"%3zPass-through options of %s: %*.*s"},
    {0x83bfc0fbu, u"%1zThe query of %s cannot be converted to UTF-16: %*.*s"},
    {0x83bfc0feu, u"%3zQOX_PUT is published as %*.*s."},
    {0x83bfc0ffu, u"%*zThe formatting function QOX_PUT is not published."},
    {0x83bfc100u, u"%3zVariable %*.*s with format %*.*s: %*.*s"},
    {0x83bfc101u, u"%*zThe variable %s cannot be formatted with %s in the database: QOX_PUT is not published."},
    {0x83bfc102u, u"%*zThe variable %s cannot be formatted with %s in the database."},
    {0x83bfc103u, u"%*zThe database formatting function does not know the format %s."},
    {0x83bfc104u, u"%*zThe database formatting function cannot be called for the format %s."},
    {0x83bfc105u, u"%*zThe database formatting function failed for the format %s."},
    {0x83bfc106u, u"%3zSome variables are read as plain values, without their formats."},
    {0x83bfc107u, u"%2zNot every variable can be formatted in the database."},
    {0x83bfc108u, u"%3zThe variable %s of database type %s has no plain form."},
    {0x83bfc109u, u"%3zThe database answered: %s"},
    {0x83bfc10du, u"Out of memory while listing the engines that can process data in the database."},
    // the table-services client set up from the set-up record
    {0x83bfc1c7u, u"%1zThe library %*.*s has no connection string for the table services."},
    {0x83bfc1c8u, u" for %s"},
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
    // statuses of the kernel
    {0x803fc002u, u"The kernel has no memory left for the request."},
};

}  // namespace

// Returns the table's own pointer, not a copy, so the caller must not free it and may keep it for
// as long as it likes. The result is a format, not a finished message: 0x83bfc1b8 comes back with
// its %1z and %S still in it. The texts hold no NUL before their end, so the terminator marks the
// length.
const char16_t* kernel_catalogue_text(uint32_t code) {
    // Walks the rows from the top and stops at the first match, so the cost grows with the table
    // and an unknown code visits every row. A binary search would need the rows sorted by code
    // first, which their grouping by subject does not give.
    for (const KernelText& t : kTexts)
        if (t.code == code) return t.text;
    // A code without a row is an ordinary outcome and is answered with null instead of a
    // substitute text, so the caller has to test for it before using the result as a format.
    return nullptr;
}

}  // namespace host
