// The second phase of the eligibility survey: the database type of every column,
// from a HELP TABLE program run on an empty copy of the table or else from the column
// dictionary, and the probes that the published formatting function can apply each
// variable's format inside the database (zsqlput builds them). Also the table of the
// database type codes: a type the procedure cannot take from the database is
// unsupported; a plain type may be read as its value when no formatting function serves.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/abi/credentials.h"
#include "frame/abi/dshandle.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/journal.h"
#include "indb/code_text.h"
#include "indb/debug_words.h"
#include "indb/diagnostics.h"
#include "indb/qjts.h"
#include "indb/reasons.h"
#include "indb/setup_record.h"
#include "indb/submit.h"
#include "indb/survey.h"
#include "indb/survey_detail.h"

namespace {

// One-letter codes are padded with a blank, because the lookup compares exactly two bytes: "D "
// matches, "D" alone would not. DATE, TIME and TIMESTAMP carry neither mark: they are accepted,
// but a variable of such a type depends on the formatting function. CLOB carries both, and the
// unsupported mark decides, since the column loop refuses it before a probe could use the plain
// one.
const ZSQLDBTYPE kTypes[] = {
    {"AT", "TIME", 0, 0},
    {"BF", "BYTE", 1, 0},
    {"BO", "BLOB", 1, 0},
    {"BV", "VARBYTE", 1, 0},
    {"CF", "CHAR", 0, 1},
    {"CV", "VARCHAR", 0, 1},
    {"CO", "CLOB", 1, 1},
    {"D ", "DECIMAL", 0, 1},
    {"DA", "DATE", 0, 0},
    {"DH", "INTERVAL DAY TO HOUR", 1, 0},
    {"DM", "INTERVAL DAY TO MINUTE", 1, 0},
    {"DS", "INTERVAL DAY TO SECOND", 1, 0},
    {"DY", "INTERVAL DAY", 1, 0},
    {"F ", "FLOAT", 0, 1},
    {"GF", "GRAPHIC", 1, 0},
    {"GV", "VARGRAPHIC", 1, 0},
    {"HM", "INTERVAL HOUR TO MINUTE", 1, 0},
    {"HR", "INTERVAL HOUR", 1, 0},
    {"HS", "INTERVAL HOUR TO SECOND", 1, 0},
    {"I ", "INTEGER", 0, 1},
    {"I1", "BYTEINT", 0, 1},
    {"I2", "SMALLINT", 0, 1},
    {"MI", "INTERVAL MINUTE", 1, 0},
    {"MO", "INTERVAL MONTH", 1, 0},
    {"MS", "INTERVAL MINUTE TO SECOND", 1, 0},
    {"SC", "INTERVAL SECOND", 1, 0},
    {"SZ", "TIMESTAMP WITH TIME ZONE", 1, 0},
    {"TS", "TIMESTAMP", 0, 0},
    {"TZ", "TIME WITH TIME ZONE", 1, 0},
    {"UT", "UDT", 1, 0},
    {"YM", "INTERVAL YEAR TO MONTH", 1, 0},
    {"YR", "INTERVAL YEAR", 1, 0},
};

}  // namespace

// Reads two bytes of code and needs no terminator, so the unterminated two-byte type of a row can
// be passed directly. Null means the code is not in the table, which the column loop treats as a
// refusal of its own, apart from an unsupported type.
const ZSQLDBTYPE* zsql_dbms_type(const char* code) {
    if (code == nullptr) return nullptr;
    for (const ZSQLDBTYPE& t : kTypes)
        if (std::memcmp(t.code, code, 2) == 0) return &t;
    return nullptr;
}

namespace {

// The codes marked as reasons go to zsqlwhy, and one reason is enough to make the survey refuse
// the database, because the result is taken from the count of reasons. The others are notes for
// the log and leave the result alone; kNoMemoryStatus is put into a journal.
enum : uint32_t {
    kDictionaryQueryFailed = 0x83bfc098u,  // reason
    kNoMemoryForQuery = 0x83bfc09bu,       // reason
    kPutNotAccessible = 0x83bfc099u,       // reason
    kProbeNoMemory = 0x83bfc09cu,          // reason
    kCharTooLong = 0x83bfc08du,            // reason
    kWidthTooLong = 0x83bfc08eu,           // reason
    kNotFormattable = 0x83bfc08fu,         // reason
    kLengthSum = 0x83bfc090u,              // reason
    kWidthSum = 0x83bfc091u,               // reason
    kAllOrNothingNoPut = 0x83bfc092u,      // reason
    kAllOrNothingFailed = 0x83bfc093u,     // reason
    kQueryTranscodeFailed = 0x83bfc0fbu,
    kSpecificName = 0x83bfc0feu,
    kNoSpecificName = 0x83bfc0ffu,
    kProbeShown = 0x83bfc100u,
    kNoPutForVariable = 0x83bfc101u,
    kProbeFailed = 0x83bfc102u,
    kUnknownFormat = 0x83bfc103u,
    kNoSuchSignature = 0x83bfc104u,
    kErrorInFunction = 0x83bfc105u,
    kPlainFallback = 0x83bfc106u,
    kAllOrNothingNote = 0x83bfc107u,
    kNotFormattableNote = 0x83bfc108u,
    kJournalText = 0x83bfc109u,
    kNoMemoryStatus = 0x803fc002u,
};
// The codes lie above 0x7fffffff, so they are kept unsigned and turned into the negative 32-bit
// numbers that the message and reason calls are given.
inline int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Bound for the length of a character variable and for a formatted width, tested one by one: 256
// passes, 257 is refused.
constexpr int kLimit = 256;
// Bound for two separate sums over the variables, the lengths and the doubled formatted widths.
// Eight variables of width 128 give 8 * 2 * 128 = 2048 and pass; one more variable refuses.
constexpr int kSumLimit = 2048;
// Type name of a column that no row described or whose code is unknown, so that messages have a
// text to print instead of a null pointer.
const char kNullType[] = "??? NULL DBMS data type ???";

// What the phase knows about each variable of the data set (by variable number).
struct Column {
    // Set by the first row that resolves to this variable; a second row for the same number is
    // then a name problem.
    uint8_t seen;
    // Copied from the type table, 0 for an unknown type. It decides whether a failed probe may
    // fall back to the value itself.
    uint8_t plain;
    // Points to constant text, so nobody frees it.
    const char* type_name;
};

// One row of the type answer, from _SQLTYP_ or the dictionary.
struct TypeRow {
    std::string name;
    bool name_null = false;
    // Two bytes without a terminator: print it with an explicit length of 2.
    char type[2] = {' ', ' '};
    bool type_null = false;
    // These tell a missing number from a real 0; the number beside a false mark is 0.
    bool has_length = false, has_total = false, has_fraction = false;
    int32_t length = 0, total = 0, fraction = 0;
};

// Gives a UTF-16 copy back to the client's pool.
void give_wide(ZTSOBJECT* pool, char16_t* block) {
    // Does nothing for a null block, so it can be called after a conversion that produced no text.
    if (pool && block) reinterpret_cast<ZTSKPOOLFREEFN>(pool->fns[KPOOL_SLOT_FREE])(pool, block);
}

// Counts back over blanks and null bytes and leaves the text as it is. "ID  " with n = 4 gives 2;
// a name of blanks gives 0, which the column loop then sees as an empty name.
int trimmed(const char* p, int n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

// The walk stops at the end of the shorter text, and the last comparison is true just when both
// end there, so "EN" does not equal "EN_US". The casts keep toupper defined for bytes above 127.
bool equal_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// For texts that reach the log. The program that is submitted needs the real options and does not
// use this.
std::string masked_passthrough(const ZSQLUSE* u) {
    return qm::mask_credentials(std::string_view(u->passthrough ? u->passthrough : "",
                                                 u->passthrough ? static_cast<size_t>(u->passthrough_length) : 0));
}

// The HELP TABLE program with the given pass-through options.
ZSQLLIST* help_table_list(const ZSQLUSE* u, const std::string& options) {
    // Built once with the real options to be run, and again with masked ones when it has to be
    // shown. The layout marks balance: each piece that goes deeper is matched by a later closing
    // piece that goes shallower, so the listing ends at the level it began. The caller owns the
    // list; null means it could not be made.
    ZSQLLIST* l = zsql_list_new("HELP TABLE using PROC SQL", -1);
    if (l == nullptr) return nullptr;
    zsql_list_add(l, "proc sql; ", -1, 0x20000);
    zsql_list_add(l, "connect to teradata( ", -1, 0x20000);
    zsql_list_add(l, options.data(), static_cast<int32_t>(options.size()), 0);
    zsql_list_add(l, "); ", -1, 0x15000);
    zsql_list_add(l, "execute ( ", -1, 0x20000);
    // A volatile table belongs to the database session, so HELP TABLE must come through the same
    // connection. "with no data" takes over the column definitions without copying rows.
    zsql_list_add(l, "create volatile table _QOX_TEMP_ as ( ", -1, 0x20000);
    zsql_list_add(l, "select top 1 * from ", -1, 0);
    sqldsopts(l, u, 0);
    zsql_list_add(l, ") with no data ", -1, 0x14000);
    zsql_list_add(l, ") by teradata; ", -1, 0x14000);
    // Ends the transaction that holds the table definition before the next request. The definition
    // of a volatile table outlives the commit, and as the table has no rows, nothing is lost by
    // it.
    zsql_list_add(l, "execute( commit work; ) by teradata;", -1, 0x10000);
    zsql_list_add(l, "create table work._SQLTYP_ as select * from connection to teradata (", -1, 0x20000);
    zsql_list_add(l, "help table _QOX_TEMP_ ", -1, 0);
    zsql_list_add(l, ");", -1, 0x14000);
    zsql_list_add(l, "execute( commit work; ) by teradata;", -1, 0x10000);
    zsql_list_add(l, "quit;", -1, 0x14000);
    return l;
}

// The HELP TABLE answer in WORK._SQLTYP_, opened and bound.
struct HelpTable {
    ZTSDSCTL control{};
    void* handle = nullptr;
    void* record = nullptr;
    // The read calls store each row straight into these members, so the object must stay at its
    // address from open to close.
    char type[2];
    char name[32];
    double length = 0, total = 0, fraction = 0;

    // 0, or the status of the call that failed (the table is then closed).
    int open(ZSQLUSE* u) {
        // Opens the table, prepares it, binds five columns to the members and closes the read
        // record. Each step runs just when the ones before it gave 0, so the first failing status
        // is the one reported and returned.
        ZTSDSOPEN o{};
        std::memcpy(o.libref, "WORK    ", 8);
        o.session = qm::host_record()->session;
        o.member_length = 8;
        std::memset(o.member, ' ', sizeof o.member);
        std::memcpy(o.member, "_SQLTYP_", 8);
        std::memcpy(o.member_type, "DATA    ", 8);
        o.open_flags = 0x2000001;
        o.field96 = -1;
        o.field104 = 1;
        o.subsession = qm::host_record()->session;
        int rc = host_ds_open(&handle, &o);
        // A null handle with status 0 is turned into -1, so the caller's test for nonzero still
        // sends it to the dictionary.
        if (rc != 0 || handle == nullptr) return rc != 0 ? rc : -1;
        int columns = 0;
        rc = host_ds_variable_count(handle, &columns);
        if (rc == 0 && u->details)
            host_log_line("%3zHELP TABLE output from PROC SQL has %li columns", static_cast<long>(columns));
        if (rc == 0) rc = host_ds_read_prepare(handle);
        if (rc == 0) rc = host_ds_read_record_create(handle, 5, &record);
        // The columns are bound by their position in the HELP TABLE answer: 1 name, 2 type, 7
        // length, 8 total digits, 9 fractional digits. This relies on the program creating
        // _SQLTYP_ with "select *"; a chosen column list there would shift the numbers.
        if (rc == 0) rc = host_ds_read_bind(record, 2, 0, type, 2, 8, 0, 0);
        if (rc == 0) rc = host_ds_read_bind(record, 1, 0, name, 32, 8, 0, 0);
        if (rc == 0) rc = host_ds_read_bind(record, 7, 0, &length, 8, 8, 0, 0);
        if (rc == 0) rc = host_ds_read_bind(record, 8, 0, &total, 8, 8, 0, 0);
        if (rc == 0) rc = host_ds_read_bind(record, 9, 0, &fraction, 8, 8, 0, 0);
        if (rc == 0) rc = host_ds_read_record_end(record);
        if (rc == 0) rc = host_ds_read_prepare(handle);
        if (rc != 0) {
            host_report_status(0, rc);
            close();
            return rc;
        }
        // The control is filled in last, after the bindings succeeded; next() works through it and
        // so must not be called when open() failed.
        control.handle = static_cast<ZTSDSHANDLE*>(handle);
        control.record = static_cast<ZTSDSREC*>(record);
        return 0;
    }
    void close() {
        // Clearing the handle makes a second call do nothing.
        if (handle) host_ds_close(handle, 1);
        handle = nullptr;
    }
    // 1 with a row, 0 at the end.
    int next(TypeRow& r) {
        // The buffers are blanked before each row, so nothing of the previous row's name or type
        // can remain in them.
        std::memset(type, ' ', sizeof type);
        std::memset(name, ' ', sizeof name);
        length = total = fraction = 0;
        zds_advance(&control);
        if (control.handle->status != 0 || zds_fill(control.record) != 0) return 0;
        r = TypeRow{};
        r.name.assign(name, static_cast<size_t>(trimmed(name, 32)));
        std::memcpy(r.type, type, 2);
        // Both bytes must be blank for the type to count as missing; "D " or "F " with one blank
        // is a real code.
        r.type_null = type[0] == ' ' && type[1] == ' ';
        // The test for a missing value comes before the conversion, because a missing number has
        // no integer to convert to; it gives a false mark and 0.
        auto take = [](double v, bool& has, int32_t& out) {
            has = zsql_is_missing(v) == 0;
            out = has ? static_cast<int32_t>(v) : 0;
        };
        take(length, r.has_length, r.length);
        take(total, r.has_total, r.total);
        take(fraction, r.has_fraction, r.fraction);
        return 1;
    }
};

// The dictionary query, executed and bound.
struct Dictionary {
    char type[2 + 1];
    // The indicators are set by each fetch: a negative one means NULL. For the name, one that is
    // not negative also gives the length of the value.
    int64_t type_indicator = 0;
    // Not a buffer of this object but a pointer set through zqjtsac, so next() copies the name out
    // for each row.
    char* name = nullptr;
    uint16_t name_length = 0;
    int64_t name_indicator = 0;
    // In the order length, total digits, fractional digits, matching the indicators below and
    // result columns 3 to 5.
    int32_t values[3] = {};
    int64_t indicators[3] = {};

    // 1 when the rows can be fetched; else a reason was added.
    int run(ZSQLUSE* u, ZQJTS* q) {
        // Builds the query, joins it, converts it to UTF-16, executes it and binds the result
        // columns. Each failure gives back the blocks held at that point and adds a reason, so a 0
        // from here also refuses the database.
        ZSQLLIST* l = zsql_list_new("Check DBMS types", -1);
        if (l != nullptr) {
            zsql_list_add(l, " select ", -1, 0x120000);
            static const char* const kColumns[] = {"ColumnType", "ColumnName", "ColumnLength", "DecimalTotalDigits",
                                                   "DecimalFractionalDigits"};
            for (int i = 0; i < 5; ++i) {
                if (i > 0) zsql_list_add(l, ", ", -1, 0);
                // 9 is identifier plus trailing trim, which gives "ColumnType" in double quotes.
                // The 5 used for the schema and table below is literal plus trailing trim: a name
                // a'b followed by blanks becomes 'a''b'.
                zsql_list_add(l, kColumns[i], -1, 9);
            }
            zsql_list_add(l, " from DBC.Columns where DatabaseName=", -1, 0);
            const char* schema = nullptr;
            int32_t schema_length = 0;
            // The joined text is converted as a whole from the session encoding, so the schema
            // name must be brought into that encoding first, or a name with other than ASCII
            // characters would not match.
            zsql_session_name(u->pool, u->schema ? u->schema : "", u->schema_length, &schema, &schema_length);
            zsql_list_add(l, schema, schema_length, 5);
            zsql_list_add(l, " and TableName=", -1, 0);
            zsql_list_add(l, u->member, u->member_length, 5);
            // Keeps the rows in table order, so the column number in the notes counts along the
            // table's own columns.
            zsql_list_add(l, " order by ColumnId", -1, 0);
        }
        char* text = nullptr;
        int32_t length = 0;
        // The null test comes first, as zcatp is also given the list to destroy. With neither KEEP
        // nor REUSE in the flags, the list is gone after this call whether or not it was listed.
        if (l == nullptr ||
            zcatp(&l, u->pool, &text, &length, u->detail ? static_cast<uint32_t>(ZCATP_LIST) : 0u) != 0 ||
            text == nullptr) {
            host_note_memory_shortfall(0);
            zsqlwhy(&u->why, code(kNoMemoryForQuery));
            return 0;
        }
        char16_t* wide = nullptr;
        int64_t characters = 0;
        const int status = zqjts_to_utf16(text, length, q->pool, &wide, &characters);
        if (status == kConvertNoMemory) {
            host_note_memory_shortfall(0);
            zsqlwhy(&u->why, code(kNoMemoryForQuery));
            zsql_free_block(u->pool, text);
            return 0;
        }
        // Statuses up to kConvertSubstituted go on, so a text in which characters were substituted
        // is still sent; anything above ends the query with a message that shows the text.
        if (status > kConvertSubstituted) {
            zsql_message(code(kQueryTranscodeFailed), u->display_name, static_cast<int>(length),
                         static_cast<int>(length), text);
            zsqlwhy(&u->why, code(kDictionaryQueryFailed));
            zsql_free_block(u->pool, text);
            return 0;
        }
        // The UTF-16 copy is all that is needed from here. It is given back right after the
        // execution, before the result is looked at, so the failing path has nothing left to free.
        zsql_free_block(u->pool, text);
        const int rc = zqjtsq(q, wide, characters);
        give_wide(q->pool, wide);
        if (rc != 0) {
            zsqlwhy_text(&u->why, u"SQL failed to determine DBMS data types of the variables.");
            return 0;
        }
        // The numbers follow the order of kColumns, so a change of that list must be made here
        // too. Binding happens once, before the first fetch.
        if (zqjtsbc(q, 1, type, 2, &type_indicator) != 0 || zqjtsac(q, 2, &name, &name_length, &name_indicator) != 0 ||
            zqjtsbi32(q, 3, &values[0], &indicators[0]) != 0 || zqjtsbi32(q, 4, &values[1], &indicators[1]) != 0 ||
            zqjtsbi32(q, 5, &values[2], &indicators[2]) != 0) {
            zsqlwhy(&u->why, code(kDictionaryQueryFailed));
            return 0;
        }
        return 1;
    }
    int next(ZQJTS* q, TypeRow& r) {
        // Blanked because a NULL type may leave the buffer as the last row filled it.
        type[0] = type[1] = ' ';
        if (zqjtsf(q) != 0) return 0;
        r = TypeRow{};
        r.name_null = name_indicator < 0 || name == nullptr;
        // The indicator is the length of the value but is capped at name_length: an indicator of
        // 40 with a name_length of 30 takes 30 bytes, and trailing blanks are then dropped.
        if (!r.name_null)
            r.name.assign(name,
                          static_cast<size_t>(trimmed(
                              name, static_cast<int>(name_indicator < name_length ? name_indicator : name_length))));
        r.type_null = type_indicator < 0;
        std::memcpy(r.type, type, 2);
        r.has_length = indicators[0] >= 0;
        r.has_total = indicators[1] >= 0;
        r.has_fraction = indicators[2] >= 0;
        r.length = r.has_length ? values[0] : 0;
        r.total = r.has_total ? values[1] : 0;
        r.fraction = r.has_fraction ? values[2] : 0;
        return 1;
    }
};

// Working state of one run: the connection, what the rows said about each variable, and the marks
// that end the run before the probes. The column loop fills columns; the formatting checks read
// it.
struct Phase {
    ZSQLUSE* u;
    ZQJTS q{};
    // Pool memory with count + 1 entries, indexed by variable number from 1. Entry 0 is spare and
    // serves numbers out of range.
    Column* columns = nullptr;
    int32_t count = 0;
    bool name_problem = false;
    bool type_problem = false;

    // The column loop over rows from either source. `dictionary` says which texts the
    // notes use.
    template <typename Next>
    void column_loop(Next next, bool dictionary) {
        // Resolves each row to a variable of the data set by its name and records type and plain
        // mark under the variable's number. Problems add a reason and set a mark, but the loop
        // mostly goes on, so one survey can report several columns; a missing type is what ends it
        // early.
        TypeRow r;
        // k counts rows from 0, including those that are skipped below.
        for (int k = 0; next(r); ++k) {
            if (dictionary && r.name_null) {
                zsqlwhy_text(&u->why, u"The name of column %i is NULL in DBC.Columns.", k);
                r.name = "??? NULL Column Name ???";
                name_problem = true;
            } else if (r.name.empty()) {
                zsqlwhy_text(&u->why, u"The name of column %i is blank in HELP TABLE.", k);
                r.name = "??? Blank Column Name ???";
                name_problem = true;
            }
            const int n = static_cast<int>(r.name.size());
            // A missing type ends the loop without a reason or a problem mark of its own, so the
            // probes can still run. The columns not reached keep plain 0 and the null type name,
            // which means that they cannot fall back to their plain value.
            if (r.type_null) {
                if (u->explain) {
                    if (dictionary) {
                        host_log_line("%3zThe variable %*s has a NULL data type in DBC.Columns.", n, r.name.c_str());
                        host_log_line(
                            "%3zNULL column data types in DBC.Columns usually indicate that the object in question is "
                            "a DBMS view rather than a table. If the data set %s is not a DBMS view, something may be "
                            "wrong.",
                            u->display_name);
                        host_log_line(
                            "%3zThe procedure cannot check for unsupported DBMS types and implicit conversion problems "
                            "in %s because of one or more columns with a NULL DBMS data type.",
                            u->display_name);
                    } else {
                        host_log_line("%3zThe variable %*s has a blank data type in HELP TABLE.", n, r.name.c_str());
                        host_log_line(
                            "%3zThe procedure cannot check for unsupported DBMS types and implicit conversion problems "
                            "in %s because of one or more columns with a blank or NULL DBMS data type.",
                            u->display_name);
                    }
                }
                break;
            }
            if (u->debug) {
                host_log_block_text("%ncolumn=%i", k);
                host_log_block_text("%nname chars=%i", n);
                host_log_block_text("%nname=%*s", n, r.name.c_str());
                host_log_block_text("%ntype chars=%i", 2);
                host_log_block_text("%ntype=%*s", 2, r.type);
                host_log_block_text("%nlength=%i", static_cast<int>(r.length));
                host_log_block_text("%ntotal digits=%i", static_cast<int>(r.total));
                host_log_block_text("%nfract digits=%i", static_cast<int>(r.fraction));
                host_log_end_block(0);
            }
            int number = 0;
            // The table can have columns that the data set does not show; those are skipped. The
            // range test also guards the index into columns.
            if (host_ds_find_variable(u->data_set, r.name.data(), n, &number, 0) != 0 || number < 1 || number > count) {
                if (u->details) host_log_line("%3zThe variable %*v has been dropped.", n, r.name.c_str());
                continue;
            }
            Column& c = columns[number];
            // Two database names that differ just in case can resolve to one variable. Which of
            // them is meant cannot be told, so the name problem ends the run after the loop.
            if (c.seen) {
                host_log_line(
                    "%2zThe variable name %*s occurs more than once in the data set %s, possibly because of "
                    "case-sensitive DBMS names.",
                    n, r.name.c_str(), u->display_name);
                name_problem = true;
            }
            const ZSQLDBTYPE* t = zsql_dbms_type(r.type);
            const char* type_name = t ? t->name : "?";
            if (u->details) {
                // A DECIMAL with 10 digits, 2 of them fractional, prints as (10,2); with a
                // fraction of 0 it prints as (10). The total digits go before the length, so a
                // CHAR without total digits prints its length.
                if (r.has_fraction && r.fraction >= 1)
                    host_log_line("%3zThe variable %*v has a DBMS data type of %*s=%s(%i,%i).", n, r.name.c_str(), 2,
                                  r.type, type_name, static_cast<int>(r.total), static_cast<int>(r.fraction));
                else if (r.has_total || r.has_length)
                    host_log_line("%3zThe variable %*v has a DBMS data type of %*s=%s(%i).", n, r.name.c_str(), 2,
                                  r.type, type_name, static_cast<int>(r.has_total ? r.total : r.length));
                else
                    host_log_line("%3zThe variable %*v has a DBMS data type of %*s=%s.", n, r.name.c_str(), 2, r.type,
                                  type_name);
            }
            c.seen = 1;
            c.type_name = t ? t->name : kNullType;
            c.plain = t ? t->plain : 0;
            if (t != nullptr && t->unsupported) {
                zsqlwhy_text(&u->why, u"The variable %.*hS has an unsupported DBMS data type of %.*hS=%hs.", n,
                             r.name.c_str(), 2, r.type, t->name);
                type_problem = true;
            } else if (t == nullptr) {
                zsqlwhy_text(&u->why, u"The variable %.*hS has an unrecognized DBMS data type of %.*hS.", n,
                             r.name.c_str(), 2, r.type);
                type_problem = true;
            }
        }
    }

    // Types from the HELP TABLE program; false when the dictionary must answer.
    bool types_from_help_table() {
        // The real options, needed to connect. The program built from them is joined without the
        // listing flag; what the log shows comes from a second list with masked options.
        const std::string options(u->passthrough ? u->passthrough : "",
                                  u->passthrough ? static_cast<size_t>(u->passthrough_length) : 0);
        ZSQLLIST* l = help_table_list(u, options);
        char* program = nullptr;
        int32_t length = 0;
        if (l == nullptr || zcatp(&l, u->pool, &program, &length, 0) != 0 || program == nullptr) {
            zsqlwhy_text(&u->why, u"Not enough memory to build the HELP TABLE program.");
            // True is returned although there are no types: it keeps run() from asking the
            // dictionary, and this mark then ends the run.
            throw_out = true;
            return true;
        }
        const std::string masked = masked_passthrough(u);
        if (u->debug && u->detail) {
            // the listing shows the pass-through options masked
            ZSQLLIST* shown = help_table_list(u, masked);
            char* text = nullptr;
            int32_t n = 0;
            if (shown != nullptr && zcatp(&shown, u->pool, &text, &n, ZCATP_LIST) == 0 && text)
                zsql_free_block(u->pool, text);
        }
        const int completion = zsql_submit_code(program, length, 0);
        zsql_free_block(u->pool, program);
        // A failed submit adds no reason, so the survey can still succeed with the dictionary's
        // answer.
        if (completion != 0) {
            ZSQLLIST* shown = help_table_list(u, masked);
            char* text = nullptr;
            int32_t n = 0;
            if (shown != nullptr && zcatp(&shown, u->pool, &text, &n, 0) == 0 && text) {
                // the dictionary answers instead: a note, not an error
                host_log_line(
                    "%3zHELP DATA with PROC SQL failed, so the dictionary gives the column types. The QOX statements "
                    "were:%n%*s",
                    static_cast<int>(n), text);
                zsql_free_block(u->pool, text);
            }
            return false;
        }
        HelpTable t;
        // An output table that cannot be opened or bound is treated like a failed program: the
        // dictionary answers.
        if (t.open(u) != 0) return false;
        column_loop([&](TypeRow& r) { return t.next(r); }, false);
        t.close();
        return true;
    }

    bool throw_out = false;

    void formatting_checks();
    int run();
};

// First counts the QOX_PUT functions in reach, then has the database run one small select per
// variable and sorts a failure by the text in the journal. A variable ends up formatted by the
// function, marked with flag 0x2000 to be read as its plain value, or as a reason to refuse. With
// u->formatting set, the plain fallback is closed and one failure refuses the whole table.
void Phase::formatting_checks() {
    q.context = u" for determining whether QOX_PUT is accessible";
    char* specific = nullptr;
    uint16_t specific_length = 0;
    int64_t specific_indicator = 0;
    // The probes call the function without a database name, and the server looks for such a name
    // in the default database and in SYSLIB, so these two are searched.
    if (zqjtsq(&q,
               u"select distinct specificname from dbc.functions where (upper(functionname)='QOX_PUT') and "
               u"(upper(databasename)=upper(DATABASE) or upper(databasename)='SYSLIB');",
               -1) != 0 ||
        zqjtsac(&q, 1, &specific, &specific_length, &specific_indicator) != 0) {
        zsqlwhy(&u->why, code(kPutNotAccessible));
        return;
    }
    int names = 0;
    while (zqjtsf(&q) == 0) {
        // A bound on the listing: the 101st row stops the loop. Later steps need to know just
        // whether names is above 0.
        if (names == 100) {
            host_log_line("%3zEnough specific names for QOX_PUT already.");
            break;
        }
        ++names;
        if (u->details && specific) {
            // The indicator is used as length when it lies from 0 up to below specific_length;
            // otherwise the full length is taken and trimmed.
            const int n = trimmed(specific, specific_indicator >= 0 && specific_indicator < specific_length
                                                ? static_cast<int>(specific_indicator)
                                                : specific_length);
            zsql_message(code(kSpecificName), n, n, specific);
        }
    }
    // No function found does not end the method: the variables are still walked, because some may
    // be readable without it.
    if (names == 0 && u->trace) zsql_message(code(kNoSpecificName), u->formatting ? 2 : 3);

    q.context = u" for validating formats using QOX_PUT";
    // 64-bit sums, so many long variables cannot overflow them before the limits are tested.
    int64_t length_sum = 0, width_sum = 0;
    bool too_long = false, broken = false, plain_fallback = false;
    for (int32_t i = 0; i < u->variable_count; ++i) {
        // An entry of the list may be negative; its absolute value is the variable number.
        const int32_t number = u->variables[i] < 0 ? -u->variables[i] : u->variables[i];
        void* info = nullptr;
        if (host_get_variable_info(u->second, number, &info) != 0 || info == nullptr) continue;
        auto* d = static_cast<ZTSVARDESC*>(info);
        const Column& c = columns[number >= 0 && number <= count ? number : 0];
        // 1 where a failed probe leads to a refusal, 3 where the variable can still be read as its
        // plain value; passed to the messages about that failure.
        const int level = u->formatting || !c.plain ? 1 : 3;
        // Added before the probe is built, so variables that are later read plain or skipped count
        // toward the sums as well.
        length_sum += d->length;
        width_sum += 2 * static_cast<int64_t>(d->formatted_width);
        char* probe = nullptr;
        int64_t probe_length = 0;
        // Besides the probe text this fills u->put_name, u->put_format and u->put_format_name,
        // which the tests and messages below read; they hold until the next call.
        const int put = zsqlput(u, u->second, number, &probe, &probe_length, 1);
        if (put == 1016) {
            zsqlwhy(&u->why, code(kProbeNoMemory));
            if (u->details)
                journal_put_code(q.diagnostics.journal ? q.diagnostics.journal : q.journal, 4, code(kNoMemoryStatus));
            break;
        }
        if (put != 0) continue;
        const bool character = d->type == VARTYPE_CHARACTER;
        bool failed = false;
        // A format $ or $CHAR that is at least as wide as the value would not change it, so the
        // plain column is used and no function is needed. Length 10 with $CHAR10. takes this way;
        // $CHAR5. would cut the value and goes on to the probe.
        if (character && d->formatted_width >= d->length2 &&
            (equal_nocase(u->put_format_name, "$") || equal_nocase(u->put_format_name, "$CHAR"))) {
            d->flags |= 0x2000;
        } else if ((character && d->length2 > kLimit) || d->formatted_width > kLimit) {
            // The two limits are tested apart, so a variable that breaks both gets two reasons.
            if (character && d->length2 > kLimit)
                zsqlwhy(&u->why, code(kCharTooLong), u->put_name, static_cast<int>(d->length2), kLimit);
            if (d->formatted_width > kLimit)
                zsqlwhy(&u->why, code(kWidthTooLong), u->put_name, static_cast<int>(d->formatted_width), kLimit);
            too_long = true;
        } else if (names > 0) {
            // Reached just when the function exists and the sizes fit; it counts the probes that
            // are tried, not those that succeed.
            ++u->put_uses;
            if (u->details)
                zsql_message(code(kProbeShown), u->put_name_length, u->put_name_length, u->put_name,
                             u->put_format_length, u->put_format_length, u->put_format, static_cast<int>(probe_length),
                             static_cast<int>(probe_length), probe);
            char16_t* wide = nullptr;
            int64_t characters = 0;
            const int status = zqjts_to_utf16(probe, probe_length, q.pool, &wide, &characters);
            if (status == kConvertNoMemory) {
                zsqlwhy(&u->why, code(kProbeNoMemory));
                if (u->details)
                    journal_put_code(q.diagnostics.journal ? q.diagnostics.journal : q.journal, 4,
                                     code(kNoMemoryStatus));
                zsql_free_block(u->pool, probe);
                break;
            }
            // Held just around this query, so that its error text stays in the journal to be read
            // back below. It must be reset at once, or later queries on this connection would keep
            // theirs too.
            q.diagnostics.keep_in_journal = 1;
            // A probe that cannot be converted is not sent and counts as failed.
            const int rc = status > kConvertSubstituted ? 1 : zqjtsq(&q, wide, characters);
            q.diagnostics.keep_in_journal = 0;
            give_wide(q.pool, wide);
            if (rc != 0) {
                failed = true;
                zsql_message(code(kProbeFailed), level, u->put_name, u->put_format);
                char text[1000];
                // On entry the room in text, on return the number of characters, which is why it
                // and not a terminator gives the length of the string below.
                int64_t got = sizeof text;
                ZTSOBJECT* journal = q.diagnostics.journal ? q.diagnostics.journal : q.journal;
                const int jr = qjjnltobuf(journal, text, &got, nullptr, nullptr, 0);
                if (jr != 0) {
                    host_log_line("%1zqjjnltobuf failed in zsqluse");
                    journal_put_code(kernel_own_journal(), 4, jr);
                    broken = true;
                    // The break skips the release at the end of the loop, so the probe is given
                    // back here.
                    zsql_free_block(u->pool, probe);
                    break;
                }
                const std::string j(text, static_cast<size_t>(got < 0 ? 0 : got));
                // The journal text is shown with trace on, and also where the message cannot
                // explain the failure by itself: an error inside the function or a text that
                // matches none of the patterns.
                bool shown = u->trace != 0;
                if (j.find("SQLSTATE 22023") != std::string::npos) {
                    zsql_message(code(kUnknownFormat), level, u->put_format);
                } else if (j.find("does not match a Defined Type") != std::string::npos ||
                           j.find("expected something between '(' and") != std::string::npos ||
                           j.find("between the word 'qox_put' and '('") != std::string::npos) {
                    zsql_message(code(kNoSuchSignature), level, u->put_format);
                } else if (j.find("General error in UDF") != std::string::npos) {
                    zsql_message(code(kErrorInFunction), level, u->put_format);
                    shown = true;
                } else {
                    shown = true;
                }
                if (shown) zsql_message(code(kJournalText), j.c_str());
            }
        } else {
            zsql_message(code(kNoPutForVariable), level, u->put_name, u->put_format);
            failed = true;
        }
        // Three outcomes: with u->formatting the whole table is refused after the loop; a plain
        // type gets flag 0x2000, which makes later zsqlput calls write the bare column; any other
        // type adds a reason for this variable.
        if (failed) {
            if (u->formatting) {
                broken = true;
                u->explain = 1;
            } else if (c.plain) {
                d->flags |= 0x2000;
                plain_fallback = true;
            } else {
                const char* type_name = c.type_name ? c.type_name : kNullType;
                if (u->trace) zsql_message(code(kNotFormattableNote), u->put_name, type_name);
                zsqlwhy(&u->why, code(kNotFormattable), u->put_name, type_name);
            }
        }
        zsql_free_block(u->pool, probe);
    }
    // Nine character variables of length 256 each pass the single limit but sum to 2304, which is
    // over 2048 and refuses.
    if (length_sum > kSumLimit) {
        zsqlwhy(&u->why, code(kLengthSum), static_cast<int>(length_sum), kSumLimit);
        too_long = true;
    }
    if (width_sum > kSumLimit) {
        zsqlwhy(&u->why, code(kWidthSum), static_cast<int>(width_sum), kSumLimit);
        too_long = true;
    }
    // One reason for the table as a whole, chosen by whether a function was found at all. The note
    // about the plain fallback below is left out when a size limit has already refused the table.
    if (broken) {
        if (u->formatting && !too_long) zsql_message(code(kAllOrNothingNote), u->display_name);
        zsqlwhy(&u->why, code(names > 0 ? kAllOrNothingFailed : kAllOrNothingNoPut));
    } else if (plain_fallback && !too_long) {
        zsql_message(code(kPlainFallback), u->display_name);
    }
}

// Connects, gets the types from HELP TABLE or else the dictionary, and probes the formats when
// names and types gave no problem. It returns 0 on each path; the outcome is in the reasons of
// u->why, which second_phase counts.
int Phase::run() {
    if (zqjts_connect_zsqluse(&q, u, 0) != 0) {
        zsqlwhy_text(&u->why, u"Failed to connect to the DBMS via QJTS.");
        return 0;
    }
    host_ds_variable_count(u->data_set, &count);
    if (count < 0) count = 0;
    columns = static_cast<Column*>(zsql_pool_alloc_zero(u->pool, static_cast<int64_t>(sizeof(Column)) * (count + 1)));
    if (columns == nullptr || host_get_memory_shortfall() > 0) {
        host_note_memory_shortfall(0);
        zsqlwhy_text(&u->why, u"Not enough memory to determine DBMS data types of the variables.");
        return 0;
    }
    // The zeroed block leaves null type names, which the messages could not print; entry 0 is
    // included because it can be read too.
    for (int32_t i = 0; i <= count; ++i) columns[i].type_name = kNullType;
    bool dictionary = false;
    if (!types_from_help_table()) {
        dictionary = true;
        Dictionary dict;
        if (!dict.run(u, &q)) return 0;
        column_loop([&](TypeRow& r) { return dict.next(&q, r); }, true);
    }
    // Each of these marks was set together with a reason or stands for an ambiguous name, so the
    // probes are not worth running.
    if (throw_out || name_problem || type_problem) return 0;
    // The old connection still has result columns bound to members of dict, which went out of
    // scope with the block above. It is ended, cleared to the empty state that a connect starts
    // from, and made anew before the probes fetch through it.
    if (dictionary) {
        zqjtse(&q);
        std::memset(&q, 0, sizeof q);
        if (zqjts_connect_zsqluse(&q, u, 0) != 0) {
            zsqlwhy_text(&u->why, u"Failed to reconnect to the DBMS via QJTS.");
            return 0;
        }
    }
    if (u->variable_count > 0 && u->variables != nullptr) {
        // a variable the database cannot format refuses the road, and the procedure then
        // accumulates the data itself: its error lines explain that and do not fail the
        // step, unless the database must accumulate
        zsql_errors_uncounted(u->must == 0);
        formatting_checks();
        // The setting outlasts the method, so counting must be turned on again, or later errors of
        // the step would not count.
        zsql_errors_uncounted(false);
    }
    return 0;
}

}  // namespace

namespace zsql_survey {

// The null pointer left behind makes a second call do nothing; variable_count keeps its value, so
// test the pointer to learn whether there is a list.
void release_variable_list(ZSQLUSE* u) {
    if (u->variables != nullptr) host_free_variable_list(u->second, 70, u->variables, u->variable_count);
    u->variables = nullptr;
}

// Runs the phase, then ends the connection and releases the variable list on whatever path the run
// took. The answer is 1 just when u->why holds no reason at all, so a reason added earlier to the
// same record refuses as well.
int second_phase(ZSQLUSE* u) {
    Phase p;
    p.u = u;
    p.run();
    zqjtse(&p.q);
    release_variable_list(u);
    u->result = u->why.count == 0 ? 1 : 0;
    return u->result;
}

}  // namespace zsql_survey

// Writes the SQL for one variable's formatted value, and with bit 1 of mode a complete select that
// can be run as a probe. Answers 0, 9999 for a bad argument, 1012 without variable information,
// 1016 without memory. The text comes from use->pool and the caller gives it back; the put_ fields
// of use are overwritten by each call.
int zsqlput(ZSQLUSE* use, void* handle, int32_t variable, char** text, int64_t* length, int mode) {
    if (use == nullptr) {
        host_internal_error("%1zZSQLUSE pointer is NULL in zsqlput");
        return 9999;
    }
    if (handle == nullptr) {
        host_internal_error("%1zfileid is NULL in zsqlput");
        return 9999;
    }
    if (variable < 1) {
        host_internal_error("%1zvarnum=%i is nonpositive in zsqlput", variable);
        return 9999;
    }
    if (text) *text = nullptr;
    if (length) *length = 0;
    // qox_puti takes the locale and encoding as two more arguments; the shorter qox_put is used
    // just for EN_US together with wlatin1.
    const bool puti = !(equal_nocase(use->locale, "EN_US") && equal_nocase(use->encoding, "wlatin1"));
    void* info = nullptr;
    const int status = host_get_variable_info(handle, variable, &info);
    if (status != 0) host_report_status(0, status);
    // A positive status is reported but does not stop the work as long as there is a descriptor.
    if (status < 0 || info == nullptr) return 1012;
    const auto* d = static_cast<const ZTSVARDESC*>(info);
    // Held between 0 and the size of the field, so the copy and its terminator fit.
    int n = d->name_length < 0                    ? 0
            : d->name_length > ZSQLUSE_NAME_CHARS ? static_cast<int>(ZSQLUSE_NAME_CHARS)
                                                  : d->name_length;
    std::memcpy(use->put_name, d->name, static_cast<size_t>(n));
    use->put_name[n] = '\0';
    use->put_name_length = n;
    // Without a format the name is empty, and the text built below is just the width, such as
    // "8.".
    const char* fname = d->format_id == FORMAT_ID_NONE
                            ? ""
                            : host_get_format_name(qm::host_record()->session->session_object, d->format_id);
    int fn = fname ? static_cast<int>(strnlen(fname, ZSQLUSE_NAME_CHARS)) : 0;
    fn = trimmed(fname ? fname : "", fn);
    std::memcpy(use->put_format_name, fname ? fname : "", static_cast<size_t>(fn));
    use->put_format_name[fn] = '\0';
    use->put_format_name_length = fn;
    char format[ZSQLUSE_FORMAT_CHARS + 1];
    const int width = d->formatted_width;
    // COMMA with width 10 and 2 decimals gives "COMMA10.2", with 0 decimals "COMMA10."; the point
    // is part of the format text in both.
    int f = d->format_decimals != 0 ? std::snprintf(format, sizeof format, "%s%d.%d", use->put_format_name, width,
                                                    static_cast<int>(d->format_decimals))
                                    : std::snprintf(format, sizeof format, "%s%d.", use->put_format_name, width);
    if (f < 0) f = 0;
    // snprintf answers the length the full text would have had, so a cut text must be capped to
    // what is in the buffer.
    if (f > ZSQLUSE_FORMAT_CHARS) f = ZSQLUSE_FORMAT_CHARS;
    std::memcpy(use->put_format, format, static_cast<size_t>(f));
    use->put_format[f] = '\0';
    use->put_format_length = f;

    ZSQLLIST* l = zsql_list_new("QOX_PUT call for SQL", -1);
    if (l == nullptr) {
        host_note_memory_shortfall(0);
        return 1016;
    }
    if (mode & 1) zsql_list_add(l, "select top 1 ", -1, 0);
    // The mark set by the formatting checks: the bare column in double quotes. Otherwise a
    // variable x with COMMA10.2 gives cast( qox_put("x", 'COMMA10.2') as char(10) ), so the result
    // has exactly the formatted width.
    if (d->flags & 0x2000) {
        zsql_list_add(l, use->put_name, n, 9);
    } else {
        zsql_list_add(l, " cast( ", -1, 0);
        zsql_list_add(l, puti ? "qox_puti(" : "qox_put(", -1, 0);
        zsql_list_add(l, use->put_name, n, 9);
        zsql_list_add(l, ", ", -1, 0);
        zsql_list_add(l, use->put_format, f, 5);
        if (puti) {
            zsql_list_add(l, ", ", -1, 0);
            zsql_list_add(l, use->locale, use->locale_length, 5);
            zsql_list_add(l, ", ", -1, 0);
            zsql_list_add(l, use->encoding, use->encoding_length, 5);
        }
        zsql_list_add(l, ")", -1, 0);
        zsql_list_add(l, " as char(", -1, 0);
        zsql_list_add_int(l, width);
        zsql_list_add(l, ") )", -1, 0);
    }
    // Works on a copy of the record in which just the schema is replaced, so use keeps its own
    // UTF-8 name for later calls.
    if (mode & 1) {
        // the probe goes to the table services, whose texts are in the session encoding
        ZSQLUSE named = *use;
        zsql_session_name(use->pool, use->schema ? use->schema : "", use->schema_length, &named.schema,
                          &named.schema_length);
        zsql_list_add(l, " from ", -1, 0);
        sqldsopts(l, &named, 0);
    }
    char* joined = nullptr;
    int32_t joined_length = 0;
    // Flags 0 destroy the list here, so it needs no release on either path.
    if (zcatp(&l, use->pool, &joined, &joined_length, 0) != 0) {
        host_note_memory_shortfall(0);
        return 1016;
    }
    if (text) *text = joined;
    if (length) *length = joined_length;
    return 0;
}
