// The first phase of the eligibility survey (identity, SQLGENERATION, the option
// survey, the library, the data set's properties, encoding and locale, connection
// texts), the two end-of-set-up reports and the small services of the survey. The
// second phase (column types and formatting-function probes) is in column_types.cpp.
#include "indb/survey.h"

#include <cctype>
#include <cstring>
#include <string>

#include "frame/abi/credentials.h"
#include "frame/abi/db_library.h"
#include "frame/abi/dshandle.h"
#include "frame/host_calls.h"
#include "frame/journal.h"
#include "indb/code_text.h"
#include "indb/debug_words.h"
#include "indb/diagnostics.h"
#include "indb/options.h"
#include "indb/reasons.h"
#include "indb/setup_record.h"
#include "indb/submit.h"
#include "indb/survey_detail.h"

namespace {

using namespace zsql_survey;

// Catalogue codes of the first phase and the end-of-set-up reports.
enum : uint32_t {
    // These values reach zsql_message or zsql_message_mem through code(); the reasons further down
    // go to zsqlwhy instead, so a code moved between the two groups also changes what its use does
    // to eligibility.
    kFinishedInDatabase = 0x83bfc0d2u,
    kExplainedNoReason = 0x83bfc0d3u,
    kReservedMember = 0x83bfc0dcu,
    kGenerationNone = 0x83bfc0ddu,
    kNotDatabaseTable = 0x83bfc0deu,
    kGenerationMust = 0x83bfc0dfu,
    kEngineOfTable = 0x83bfc0e0u,
    kTypeGiven = 0x83bfc0e1u,
    kTypeEmpty = 0x83bfc0e2u,
    kTypeAndName = 0x83bfc0e3u,
    kTypeAndNameNote = 0x83bfc0e4u,
    kAttribute52Bit1000 = 0x83bfc0e5u,
    kAttribute52Bit2000 = 0x83bfc0e6u,
    kAttribute52Bit4000 = 0x83bfc0e7u,
    kAttribute76 = 0x83bfc0e8u,
    kAttribute77 = 0x83bfc0e9u,
    kConnectionNext = 0x83bfc0eau,
    kLibraryFailed = 0x83bfc0ebu,
    kMustStops = 0x83bfc0edu,
    // First of six consecutive codes: check_encoding_and_locale adds the encoding class 0 to 5, so
    // class 5 gives 0x83bfc0f3, the value just below kEncodingOther. The codes in between must
    // stay reserved for this.
    kEncodingClass0 = 0x83bfc0eeu,
    kEncodingOther = 0x83bfc0f4u,
    kEncodingTexts = 0x83bfc0f5u,
    kLocaleNote = 0x83bfc0f6u,
    kConnectionString = 0x83bfc0f7u,
    kPassThrough = 0x83bfc0f8u,
    kEngineListFailed = 0x83bfc10du,
    // reasons
    kOptionReason = 0x83bfc071u,
    // Shared by OBS= and FIRSTOBS=; the option's name is passed as an argument along with its
    // value.
    kWindowReason = 0x83bfc072u,
    kNoPoolReason = 0x83bfc06eu,
    kConcatenatedReason = 0x83bfc078u,
    kViewReason = 0x83bfc079u,
    kEngineReason = 0x83bfc07au,
    kTypeReason = 0x83bfc07bu,
    kTypeNameReason = 0x83bfc07cu,
    kVariableListReason = 0x83bfc07du,
    kAttribute134Reason = 0x83bfc07fu,
    kValidVarNameReason = 0x83bfc080u,
    kAttribute52Reason = 0x83bfc081u,
    kAttribute77Reason = 0x83bfc083u,
    // Used for two separate failures: the kernel's encoding description and the lookup of the
    // encoding name.
    kEncodingReason = 0x83bfc084u,
    kLocaleReason = 0x83bfc089u,
    kNoConnectionReason = 0x83bfc08bu,
};

// The catalogue codes have their top bit set and do not fit a positive int32_t, so they travel as
// negative numbers with the same bits: 0x83bfc0d2 becomes -2084585262.
inline int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// Length of a fixed field without its trailing blanks (and NULs).
int trimmed(const char* p, int n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    // A field of blanks only gives 0, and blanks inside the text are kept because the scan runs
    // from the end and stops at the first other character.
    return n;
}

// Blank-padded comparison ignoring case.
bool same_padded(const char* a, int an, const char* b) {
    // Only b has to be terminated; a is read up to an, so fixed host fields can be passed as they
    // are.
    const int bn = static_cast<int>(std::strlen(b));
    const int n = an > bn ? an : bn;
    for (int i = 0; i < n; ++i) {
        // The shorter text is read as if blanks followed it, so "v6" with length 2 or "V6  " with
        // length 4 both equal "V6". The cast to unsigned char is needed because toupper is
        // undefined for negative values.
        const int ca = std::toupper(static_cast<unsigned char>(i < an ? a[i] : ' '));
        const int cb = std::toupper(static_cast<unsigned char>(i < bn ? b[i] : ' '));
        if (ca != cb) return false;
    }
    return true;
}

// ---- the option survey --------------------------------------------------------

enum class Keep { None, User, Database, Schema };
// Decides when a value that is set counts against the data set: Never only reports it, Set objects
// to whatever it is, and the others object by its first letter, whatever its case.
enum class Rule { Never, Set, BeginsS, BeginsN, BeginsY };

// One option of the survey. The codes are asked in order and the first one that answers as set
// ends the chain, so their order is the precedence among the places an option can come from.
struct OptionRow {
    const char* name;
    uint32_t codes[3];  // 0 ends the chain
    bool traced;        // notes with trace, else with details
    Keep keep;
    Rule rule;
};

// Row order matters: USER= must come before DATABASE= and DATABASE= before SCHEMA=, because
// survey_options fills a missing value from the field an earlier row has stored. The rows also fix
// the order of the notes in the log.
const OptionRow kOptions[] = {
    {"SERVER=", {0x6003ec, 0, 0}, true, Keep::None, Rule::Never},
    {"USER=", {0x6003e9, 0, 0}, true, Keep::User, Rule::Never},
    {"ACCOUNT=", {0x6003ef, 0, 0}, true, Keep::None, Rule::Never},
    {"DATABASE=", {0x6003ea, 0, 0}, true, Keep::Database, Rule::Never},
    {"SCHEMA=", {0x5003eb, 0x6003eb, 0}, true, Keep::Schema, Rule::Never},
    {"DBQOXLABEL=", {0x900019, 0x20001a, 0}, false, Keep::None, Rule::Never},
    {"DBCONDITION=", {0x100009, 0, 0}, false, Keep::None, Rule::Set},
    {"DBFORCE=", {0x900008, 0x100008, 0}, false, Keep::None, Rule::Never},
    {"DBTYPE=", {0x100004, 0, 0}, false, Keep::None, Rule::Set},
    {"DBNULL=", {0x100005, 0, 0}, false, Keep::None, Rule::Set},
    {"NULLCHAR=", {0x900006, 0x100006, 0}, false, Keep::None, Rule::Never},
    {"NULLCHARVAL=", {0x900007, 0, 0}, false, Keep::None, Rule::Never},
    {"DBGEN_NAME=", {0x90000e, 0xa00011, 0x200011}, false, Keep::None, Rule::BeginsS},
    {"PRESERVE_COL_NAMES=", {0x900011, 0xa00000, 0x200000}, false, Keep::None, Rule::BeginsN},
    {"PRESERVE_TAB_NAMES=", {0x900012, 0xa0000b, 0x20000b}, false, Keep::None, Rule::BeginsN},
    {"PRESERVE_NAMES=", {0xa00013, 0x200013, 0}, false, Keep::None, Rule::BeginsN},
    {"CONNECTION=", {0xa00002, 0x200002, 0}, false, Keep::None, Rule::Never},
    {"CONNECTION_GROUP=", {0xa00005, 0x200005, 0}, false, Keep::None, Rule::Set},
    {"DBMSTEMP=", {0xa0001e, 0x20001e, 0}, false, Keep::None, Rule::BeginsY},
    {"DBCONINIT=", {0x200008, 0, 0}, false, Keep::None, Rule::Set},
    {"DBCONTERM=", {0x200009, 0, 0}, false, Keep::None, Rule::Set},
    {"MODE=", {0x6003ed, 0, 0}, false, Keep::None, Rule::Never},
};

bool gives_reason(Rule rule, const char* value, int32_t length) {
    // An empty or null value gives 0, which matches none of the letter rules; "no" gives 'N', so
    // PRESERVE_NAMES=no is a reason.
    const int first = length > 0 && value ? std::toupper(static_cast<unsigned char>(value[0])) : 0;
    switch (rule) {
        case Rule::Never:
            return false;
        case Rule::Set:
            // An option that is set but empty still counts here, since survey_options asks only
            // about codes that are set.
            return true;
        case Rule::BeginsS:
            return first == 'S';
        case Rule::BeginsN:
            return first == 'N';
        case Rule::BeginsY:
            return first == 'Y';
    }
    return false;
}

// The note of one asked code.
void option_note(const char* name, int state, bool data_set_option, const char* value, int32_t length) {
    // The tests run from the specific states to the general one: a state that is neither default,
    // user nor unset prints the bare value with no word on where it came from.
    if (state == ZSQLOPT_BY_DEFAULT)
        host_log_block_text("%-2n%s%*s was set by default.", name, static_cast<int>(length), value);
    else if (state == ZSQLOPT_BY_USER)
        host_log_block_text(data_set_option ? "%-2n%s%*s was set by the user as a data set option."
                                            : "%-2n%s%*s was set by the user as a LIBNAME option.",
                            name, static_cast<int>(length), value);
    else if (state != ZSQLOPT_NOT_SET)
        host_log_block_text("%-2n%s%*s", name, static_cast<int>(length), value);
    else
        host_log_block_text(data_set_option ? "%-2n%s was not specified as a data set option."
                                            : "%-2n%s was not specified as a LIBNAME option.",
                            name);
}

// Stores the pointer, not a copy. The text comes from the record's pool, or is another field's
// pointer when a default is applied, so it is valid only until zsql_release_use destroys the pool
// and clears these fields.
void keep_value(ZSQLUSE* u, Keep keep, const char* value, int32_t length) {
    switch (keep) {
        case Keep::User:
            u->user = value;
            u->user_length = length;
            break;
        case Keep::Database:
            u->database_name = value;
            u->database_length = length;
            break;
        case Keep::Schema:
            u->schema = value;
            u->schema_length = length;
            break;
        case Keep::None:
            break;
    }
}

// Asks zsqlopt for each row's codes, writes a note for each code asked, journals a reason where
// the row's rule objects, and keeps the USER=, DATABASE= and SCHEMA= values in the record. The
// caller must have created the pool and opened the log block before, as the notes are block text.
void survey_options(ZSQLUSE* u) {
    for (const OptionRow& row : kOptions) {
        const bool shown = row.traced ? u->trace != 0 : u->details != 0;
        const char* value = nullptr;
        int32_t length = 0;
        for (uint32_t c : row.codes) {
            if (c == 0) break;
            const bool dso = (c & ZSQLOPT_DSO) != 0;
            const char* v = nullptr;
            int32_t n = 0;
            const int state = zsqlopt(u->data_set, c, u->pool, &v, &n, nullptr);
            // A set option may come back without text; its length is then forced to 0 so that the
            // note and the reason text do not read through a null pointer.
            if (state != ZSQLOPT_NOT_SET && v == nullptr) n = 0;
            if (shown) option_note(row.name, state, dso, v ? v : "", n);
            // Not set here only means that the next code is tried; a row whose codes are all unset
            // gives no reason and leaves value null.
            if (state == ZSQLOPT_NOT_SET) continue;
            value = v;
            length = n;
            if (gives_reason(row.rule, v, n)) {
                // The text is built from pointer and length so that the reason gets a terminated
                // string of exactly n characters; zsqlwhy is called while it is still alive.
                std::string text(v ? v : "", static_cast<size_t>(n));
                zsqlwhy(&u->why, code(kOptionReason), row.name, text.c_str());
            }
            // The first set code wins. If SCHEMA= answers to 0x5003eb, then 0x6003eb is neither
            // asked nor noted.
            break;
        }
        // A null value leaves the field as it was, so the defaults below can still fill it.
        if (value != nullptr) keep_value(u, row.keep, value, length);
        // DATABASE= defaults to USER=, SCHEMA= to DATABASE=
        if (row.keep == Keep::Database && u->database_length == 0 && u->user_length > 0) {
            // The length test relies on the record having been cleared before use. With only
            // USER=ann given, DATABASE= becomes ann here, and on the next row SCHEMA= takes ann
            // from DATABASE=.
            keep_value(u, Keep::Database, u->user, u->user_length);
            if (shown)
                host_log_block_text("%-2n%s%*s was set by default based on %s.", row.name,
                                    static_cast<int>(u->user_length), u->user, "USER=");
        }
        if (row.keep == Keep::Schema && u->schema_length == 0 && u->database_length > 0) {
            // Sees the DATABASE= value after its own default was applied, so USER= can reach
            // SCHEMA= in two steps. Both fields then share one pointer.
            keep_value(u, Keep::Schema, u->database_name, u->database_length);
            if (shown)
                host_log_block_text("%-2n%s%*s was set by default based on %s.", row.name,
                                    static_cast<int>(u->database_length), u->database_name, "DATABASE=");
        }
    }
}

// The self-test of the debug word zsqlopt_test: USER=, DATABASE= and SCHEMA= through
// the pool and without it.
void test_zsqlopt(ZSQLUSE* u) {
    // The requests are the named ones of zsqlopt rather than the row codes used by survey_options,
    // so this exercises another way into the same service. Nothing found here is stored in the
    // record.
    static const struct {
        uint32_t request;
        const char* name;
    } kAsked[] = {{ZSQLOPT_USER, "USER="}, {ZSQLOPT_DATABASE, "DATABASE="}, {ZSQLOPT_SCHEMA, "SCHEMA="}};
    for (int round = 0; round < 2; ++round) {
        host_log_block_text(round == 0 ? "%3zTesting zsqlopt with memory pool:"
                                       : "%3zTesting zsqlopt without memory pool:");
        for (const auto& a : kAsked) {
            const char* v = nullptr;
            int32_t n = 0;
            // Round 0 passes the pool and round 1 a null pool; the two listings should be
            // comparable line by line.
            const int state = zsqlopt(u->data_set, a.request, round == 0 ? u->pool : nullptr, &v, &n, nullptr);
            if (v == nullptr) n = 0;
            if (state == ZSQLOPT_BY_USER)
                host_log_block_text("%-2n%s%*s was set by the user.", a.name, static_cast<int>(n), v ? v : "");
            else if (state == ZSQLOPT_BY_DEFAULT)
                host_log_block_text("%-2n%s%*s was set by default.", a.name, static_cast<int>(n), v ? v : "");
            else if (state != ZSQLOPT_NOT_SET)
                host_log_block_text("%-2n%s%*s", a.name, static_cast<int>(n), v ? v : "");
            else
                host_log_block_text("%-2n%s was not specified.", a.name);
        }
        // Ends the block once per round, so each heading starts a listing of its own.
        host_log_end_block(0);
    }
}

// ---- the data set's identity and properties -------------------------------------

void read_identity(ZSQLUSE* u) {
    // Prefilled with blanks so that the field stays blank-padded even if the host writes fewer
    // than 8 characters; first_phase hands all 8 to the library check.
    char libref[8];
    std::memset(libref, ' ', sizeof libref);
    host_ds_attribute(u->data_set, 11, libref);
    std::memcpy(u->libref, libref, sizeof libref);
    u->libref_length = trimmed(libref, 8);
    // Attribute 12 comes as a 2-byte length followed by up to 32 characters. The length is copied
    // out with memcpy and then held to 0 to 32, so a length of 40 is read as 32 and never reaches
    // past the buffer.
    char member[2 + 32] = {};
    host_ds_attribute(u->data_set, 12, member);
    int16_t n = 0;
    std::memcpy(&n, member, 2);
    if (n < 0) n = 0;
    if (n > 32) n = 32;
    // Trailing blanks are dropped from the count, and only that many characters are copied. The
    // member field has no terminator, so readers must use member_length.
    u->member_length = static_cast<int16_t>(trimmed(member + 2, n));
    std::memcpy(u->member, member + 2, static_cast<size_t>(u->member_length));
    // Without an open block the descriptor copy keeps its zeros, and the later test for a view
    // then simply does not match.
    if (const uint8_t* block = zsql_get_handle_block(u->data_set))
        std::memcpy(u->descriptor, block, sizeof u->descriptor);
}

// Needs read_identity to have run. For libref WORK, member CARS and attribute 46 DATA it gives
// "WORK.CARS.DATA" and "DATA=WORK.CARS"; with a blank attribute the period left at the end is
// removed, giving "WORK.CARS".
void name_data_set(ZSQLUSE* u) {
    char kind[9] = {};
    std::memset(kind, ' ', 8);
    host_ds_attribute(u->data_set, 46, kind);
    std::string q(u->libref, static_cast<size_t>(u->libref_length));
    q += '.';
    q.append(u->member, static_cast<size_t>(u->member_length));
    // Taken before the attribute is appended, so the name used in messages has two parts only.
    std::string display = "DATA=" + q;
    q += '.';
    q.append(kind, static_cast<size_t>(trimmed(kind, 8)));
    while (!q.empty() && q.back() == '.') q.pop_back();
    std::snprintf(u->qualified_name, sizeof u->qualified_name, "%s", q.c_str());
    std::snprintf(u->display_name, sizeof u->display_name, "%s", display.c_str());
}

// Step 17-18: the member type and the engine list.
void check_member_and_engine(ZSQLUSE* u) {
    // Compares all 8 characters including the blanks, inside the descriptor copy that
    // read_identity made. Being a view is journaled, and the engine check still follows.
    if (std::memcmp(u->descriptor + ZSQLUSE_MEMBER_TYPE_AT, "VIEW    ", 8) == 0) zsqlwhy(&u->why, code(kViewReason));
    // When the caller's flags lack ZSQLUSE_TERADATA no engine qualifies: the list of valid engines
    // stays empty and even a TERADATA table gets the engine reason.
    const char* valid = (u->flags & ZSQLUSE_TERADATA) ? "TERADATA" : nullptr;
    if (valid != nullptr && same_padded(u->engine, u->engine_length, valid)) return;
    ZSQLLIST* list = zsql_list_new("List of valid engines", -1);
    if (valid != nullptr) zsql_list_add(list, valid, -1, 0);
    char* joined = nullptr;
    int32_t length = 0;
    if (list == nullptr || zcatp(&list, u->pool, &joined, &length, 0) != 0) {
        zsql_message_mem(code(kEngineListFailed));
        return;
    }
    zsqlwhy(&u->why, code(kEngineReason), u->engine, joined ? joined : "");
    // The joined text was allocated from the record's pool and is given back only after zsqlwhy
    // has used it.
    if (joined) zsql_free_block(u->pool, joined);
}

// Runs only for data sets whose database attribute is nonzero, as first_phase has left before this
// otherwise.
void check_type_and_variables(ZSQLUSE* u) {
    // zsql_finish_not_indb stops the procedure for DBMUST only when this is set as well as must.
    u->database = 1;
    char type[8];
    std::memset(type, ' ', sizeof type);
    host_ds_attribute(u->data_set, 13, type);
    const int n = trimmed(type, 8);
    std::memcpy(u->type, type, static_cast<size_t>(n));
    u->type[n] = '\0';
    if (u->details) {
        if (n > 0)
            zsql_message(code(kTypeGiven), u->display_name, n, n, u->type);
        else
            zsql_message(code(kTypeEmpty), u->display_name);
    }
    // Any nonblank TYPE= is a reason by itself; the search for _TYPE_ and _NAME_ is made only when
    // TYPE= is blank.
    if (n > 0) {
        zsqlwhy(&u->why, code(kTypeReason), n, n, u->type);
    } else {
        int t = 0, m = 0;
        // Both variables must be present, 0 meaning found. One of them alone is accepted.
        if (host_ds_find_variable(u->data_set, "_TYPE_", 6, &t, 0) == 0 &&
            host_ds_find_variable(u->data_set, "_NAME_", 6, &m, 0) == 0) {
            if (u->trace) zsql_message(code(kTypeAndName), u->display_name);
            zsql_message(code(kTypeAndNameNote), u->display_name);
            zsqlwhy(&u->why, code(kTypeNameReason));
            // Turns on the explanation even if the caller's notes did not ask for it, so
            // zsql_finish_not_indb does not suppress the reasons on that account.
            u->explain = 1;
        }
    }
    int count = 0, flag = 0;
    int* list = nullptr;
    // Asks the second handle, which first_phase has set to the data set when the caller gave none.
    // The list belongs to the host and must be given back through release_variable_list; if the
    // call fails, count and list keep their cleared values.
    if (host_ds_variable_list(u->second, &count, &list, &flag, 0, 0, 0, 70) == 0) {
        if (flag) zsqlwhy(&u->why, code(kVariableListReason));
        u->variable_count = count;
        u->variables = list;
    }
}

int32_t int_attribute(void* handle, int id) {
    int32_t v = 0;
    host_ds_attribute(handle, id, &v);
    return v;
}

// Each test journals its own reason and none returns early, so a data set with several obstacles
// gets them all listed.
void check_attributes(ZSQLUSE* u) {
    if (int_attribute(u->data_set, 134) != 0) zsqlwhy(&u->why, code(kAttribute134Reason));
    // Both start at -1, which passes the tests below if the host leaves them untouched. OBS=0 is
    // already a window and gives a reason, while FIRSTOBS=1 means the data set from its start and
    // does not.
    int64_t obs = -1, firstobs = -1;
    host_ds_attribute(u->data_set, 41, &obs);
    host_ds_attribute(u->data_set, 42, &firstobs);
    if (obs >= 0) zsqlwhy(&u->why, code(kWindowReason), "OBS=", static_cast<long long>(obs));
    if (firstobs > 1) zsqlwhy(&u->why, code(kWindowReason), "FIRSTOBS=", static_cast<long long>(firstobs));
    char vvn[33] = {};
    // The buffer has room for 32 characters and the terminator. An empty answer skips the
    // comparison, and case does not matter, so "upcase" is caught too.
    const int n = zsql_get_text_option(ZSQL_OPTION_VALIDVARNAME, vvn, ~32, "");
    if (n > 0 && (same_padded(vvn, n, "V6") || same_padded(vvn, n, "UPCASE")))
        zsqlwhy(&u->why, code(kValidVarNameReason), vvn, u->engine);
    // Any nonzero value is one reason; the three bits only choose which trace notes explain it,
    // and several can print together.
    const int32_t a52 = int_attribute(u->data_set, 52);
    if (a52 != 0) {
        if (u->trace) {
            if (a52 & 0x1000) zsql_message(code(kAttribute52Bit1000), u->display_name);
            if (a52 & 0x2000) zsql_message(code(kAttribute52Bit2000), u->display_name);
            if (a52 & 0x4000) zsql_message(code(kAttribute52Bit4000), u->display_name);
        }
        zsqlwhy(&u->why, code(kAttribute52Reason), u->engine);
    }
    const int32_t a76 = int_attribute(u->data_set, 76);
    if (a76 != 0) {
        if (u->details) zsql_message(code(kAttribute76), u->display_name, a76);
        // Read only when attribute 76 is nonzero, and only attribute 77 decides: 76 alone is noted
        // but gives no reason.
        const int32_t a77 = int_attribute(u->data_set, 77);
        if (u->details) zsql_message(code(kAttribute77), u->display_name, a77);
        if (a77 != 0) zsqlwhy(&u->why, code(kAttribute77Reason), a77, u->engine);
    }
}

void check_encoding_and_locale(ZSQLUSE* u) {
    ZTSHOST* h = qm::host_record();
    // The thread's environment record takes precedence; the session's encoding number is the
    // fallback when there is none.
    const int32_t number = h->ts_env ? h->ts_env->encoding_number : session_encoding_number();
    ZTSOBJECT* kernel = qm::globals().kernel;
    ZTSENCODINGDESC d{};
    // Starts as a failure, so that a missing kernel takes the same path as a failed description
    // call: the status is journaled and the encoding reason added.
    int status = -1;
    if (kernel != nullptr)
        status =
            reinterpret_cast<ZTSKENCODINGDESCFN>(kernel->fns[KERNEL_SLOT_ENCODING_DESCRIPTION])(kernel, number, &d);
    if (status != 0) {
        journal_put_code(kernel_own_journal(), 4, status);
        zsqlwhy(&u->why, code(kEncodingReason));
    } else if (u->trace) {
        const uint32_t c = d.encoding_class >= 0 && d.encoding_class <= 5
                               ? kEncodingClass0 + static_cast<uint32_t>(d.encoding_class)
                               : kEncodingOther;
        zsql_message(code(c), u->display_name);
        // Any of the description texts may be null; the message gets an empty string for those.
        auto t = [&](int i) { return d.texts[i] ? d.texts[i] : ""; };
        zsql_message(code(kEncodingTexts), t(0), t(1), t(2), t(3), t(4));
    }
    char name[ZSQLUSE_ENCODING_CHARS + 1] = {};
    // Passes the room in the buffer in and takes the length of the name out. It is held to 0 to 12
    // afterwards, because the copy and the terminator depend on it.
    int length = ZSQLUSE_ENCODING_CHARS;
    const int rc = host_get_encoding_name(number, 2, name, &length);
    if (rc < 0) {
        zsqlwhy(&u->why, code(kEncodingReason));
    } else {
        if (length < 0) length = 0;
        if (length > ZSQLUSE_ENCODING_CHARS) length = ZSQLUSE_ENCODING_CHARS;
        std::memcpy(u->encoding, name, static_cast<size_t>(length));
        u->encoding[length] = '\0';
        u->encoding_length = length;
    }
    void* record = nullptr;
    // A null record counts as failure as well, since the name is read from it below.
    if (host_get_locale(h->session->session_object, &record) < 0 || record == nullptr) {
        zsqlwhy(&u->why, code(kLocaleReason));
        return;
    }
    const auto* l = static_cast<const ZTSLOCALEREC*>(record);
    // At most 8 characters of the locale name are taken, though the field has room for more: a
    // length of 12 is cut to 8 and -1 becomes 0. The trace note still shows the length as the host
    // gave it.
    int n = l->length < 0 ? 0 : l->length > 8 ? 8 : l->length;
    std::memcpy(u->locale, l->name, static_cast<size_t>(n));
    u->locale[n] = '\0';
    u->locale_length = n;
    if (u->trace) {
        host_log_line("%3zSession encoding=%s, locale=%s.", u->encoding, u->locale);
        zsql_message(code(kLocaleNote), n, n, u->locale, l->tag, l->length);
    }
}

// Step 30: the library's connection texts.
bool take_connection(ZSQLUSE* u, const ZSQLLIBREC& rec) {
    // Without a connection string the generated code could not reach the database, so this ends
    // eligibility even when every earlier check passed.
    if (rec.connection_length <= 0 || rec.connection == nullptr) {
        std::string libref(u->libref, static_cast<size_t>(u->libref_length));
        zsqlwhy(&u->why, code(kNoConnectionReason), libref.c_str());
        return false;
    }
    // Pointers are stored, not the text, so the host's strings must outlive the local library
    // record they were read from.
    u->connection = rec.connection;
    u->connection_length = rec.connection_length;
    u->passthrough = rec.passthrough;
    u->passthrough_length = rec.passthrough_length;
    if (zsql_test_debug_word("-zsql_connect")) {
        char* narrow = nullptr;
        int64_t bytes = 0;
        std::string shown;
        if (zqjts_from_utf16(rec.connection, rec.connection_length, qm::host_record()->default_pool, &narrow, &bytes) <=
                4 &&
            narrow != nullptr) {
            // The connection string can carry a password, so it is masked before it is printed. If
            // the conversion fails, shown stays empty and the message prints no string rather than
            // the unmasked one.
            shown = qm::mask_credentials(std::string_view(narrow, static_cast<size_t>(bytes)));
            pool_free(qm::host_record()->default_pool, narrow);
        }
        // the message takes the string as UTF-16; masked, every byte stands for itself
        const std::u16string wide(shown.begin(), shown.end());
        const int sn = static_cast<int>(wide.size());
        zsql_message(code(kConnectionString), u->display_name, sn, sn, wide.c_str());
        const std::string pt = qm::mask_credentials(std::string_view(
            rec.passthrough ? rec.passthrough : "", rec.passthrough ? static_cast<size_t>(rec.passthrough_length) : 0));
        const int pn = static_cast<int>(pt.size());
        zsql_message(code(kPassThrough), u->display_name, pn, pn, pt.c_str());
    }
    return true;
}

int end_survey(ZSQLUSE* u) {
    // Shared exit of the first phase; reasons already journaled stay in the record for
    // zsql_finish_not_indb to report.
    u->result = 0;
    return 0;
}

// The first phase: 1 when the second phase is to run, else 0 with the result set.
int first_phase(ZSQLUSE* u, uint32_t flags) {
    // The notes word and the debug word are read first because nearly everything below tests the
    // trace and details flags derived from them.
    const int notes = zsqlnote();
    u->debug = zsql_test_debug_word("-zsqluse1");
    if (u->second == nullptr) u->second = u->data_set;
    u->flags = flags;
    u->result = 1;
    u->explain = (notes & ZSQLNOTE_EXPLAIN) ? 1 : 0;
    u->trace = (notes & ZSQLNOTE_TRACE) ? 1 : 0;
    u->source = (notes & ZSQLNOTE_SOURCE) ? 1 : 0;
    u->detail = (notes & ZSQLNOTE_DETAIL) ? 1 : 0;
    u->details = u->detail || u->debug >= 2 ? 1 : 0;

    read_identity(u);
    if (same_padded(u->member, u->member_length, "_ZSQL_") || same_padded(u->member, u->member_length, "_MKXPX_")) {
        std::string m(u->member, static_cast<size_t>(u->member_length));
        zsql_message(code(kReservedMember), m.c_str());
        // A reserved member name raises a status, but the survey itself goes on.
        host_set_status(2000, 0);
    }
    name_data_set(u);

    u->database_attribute = int_attribute(u->data_set, 128);
    const void* info = nullptr;
    host_ds_attribute(u->data_set, 127, &info);
    u->engine_info = static_cast<const ZSQLENGINEINFO*>(info);
    char engine[8];
    std::memset(engine, ' ', sizeof engine);
    host_ds_attribute(u->data_set, 16, engine);
    std::memcpy(u->engine, engine, 8);
    u->engine[8] = '\0';
    u->engine_length = trimmed(engine, 8);
    // The second terminator cuts the trailing blanks: "ABC     " is stored as "ABC" with length 3.
    u->engine[u->engine_length] = '\0';
    if (u->trace) zsql_message(code(kEngineOfTable), u->display_name, u->engine);

    // Tested before any option is asked, so an ordinary data set leaves with little work. not_indb
    // also keeps zsql_finish_not_indb from explaining what was never a candidate.
    if (u->database_attribute == 0) {
        if (u->trace) zsql_message(code(kNotDatabaseTable), u->display_name);
        u->not_indb = 1;
        return end_survey(u);
    }
    u->formatting = zsql_get_num_option(ZSQL_OPTION_FORMATTING, 1.0) != 0.0 ? 1 : 0;
    if (zsql_test_debug_word("zsqlopt_all")) zsqlopt_all(u->data_set);
    const char* generation = nullptr;
    int32_t generation_length = 0;
    // Asked without a pool, as the record's pool may not exist yet; it is created further down,
    // once the data set is known to need it.
    zsqlopt(u->data_set, ZSQLOPT_SQLGENERATION, nullptr, &generation, &generation_length, nullptr);
    u->sqlgeneration = generation;
    if (generation == nullptr) generation_length = 0;
    const char* g = generation ? generation : "";
    if (generation_length > 0 && std::toupper(static_cast<unsigned char>(g[0])) == 'N') {
        if (u->trace) {
            std::string value(g, static_cast<size_t>(generation_length));
            zsql_message(code(kGenerationNone), u->display_name, value.c_str());
        }
        u->not_indb = 1;
        return end_survey(u);
    }
    // The fourth letter tells DBMUST from the other values: DBMUST has 'U' there and DBMS has 'S',
    // while ALL is too short and is excluded by the length test.
    if (generation_length >= 4 && std::toupper(static_cast<unsigned char>(g[3])) == 'U') {
        u->must = 1;
        if (u->details) zsql_message(code(kGenerationMust), u->display_name);
    }
    // the option notes are block text: the block is open whenever any of them may print
    const bool block = u->trace || u->details;
    if (block) host_log_set_block(0, -1);
    if (u->trace) {
        host_log_block_text("%3zThe following options pertain to in-database computation for the data set %s:",
                            u->display_name);
        host_log_block_text("%-2n%s%*s", "SQLGENERATION=", static_cast<int>(generation_length), g);
    }
    if (u->pool == nullptr) {
        u->pool = host_pool_create(0, 1024, 0);
        if (u->pool == nullptr) {
            host_note_memory_shortfall(0);
            zsqlwhy(&u->why, code(kNoPoolReason));
            // This early exit has to close the block itself, or later log lines would still be
            // written as part of it.
            if (block) {
                host_log_end_block(0);
                host_log_set_block(0, 0);
            }
            return end_survey(u);
        }
    }
    // An exact comparison that does not look at the flags: the option survey runs for any TERADATA
    // table, and whether the engine qualifies is judged later in check_member_and_engine.
    const bool teradata = u->engine_length == 8 && std::memcmp(u->engine, "TERADATA", 8) == 0;
    if (teradata) survey_options(u);
    if (block) {
        host_log_end_block(0);
        host_log_set_block(0, 0);
    }
    if (teradata && zsql_test_debug_word("zsqlopt_test")) test_zsqlopt(u);

    ZSQLLIBREC rec{};
    // The libref goes in with its blank padding, all 8 characters; the host fills in the rest of
    // the record, which is used again in take_connection.
    std::memcpy(rec.libref, u->libref, 8);
    ZTSHOST* h = qm::host_record();
    const int status = host_check_library(h->session->session_object, &rec, h->session);
    if (status != 0) {
        host_report_status(0, status);
        std::string libref(u->libref, static_cast<size_t>(u->libref_length));
        zsql_message(code(kLibraryFailed), libref.c_str());
        // Only a negative status ends the survey. A positive one is reported and the checks
        // continue with what the record holds.
        if (status < 0) return end_survey(u);
    }
    // A concatenation has no single connection to use, so the remaining checks are skipped and
    // this is the last reason given.
    if (rec.library_count > 1) {
        zsqlwhy(&u->why, code(kConcatenatedReason));
        return end_survey(u);
    }
    // the reports connect as the library does
    if (u->passthrough == nullptr) {
        u->passthrough = rec.passthrough;
        u->passthrough_length = rec.passthrough_length;
    }
    // Runs before the eligibility checks, so the reports asked for appear even when the data set
    // is then turned down.
    zsql_print_info_reports(u);
    check_member_and_engine(u);
    check_type_and_variables(u);
    check_attributes(u);
    check_encoding_and_locale(u);
    // Decided only after all four checks, so the user sees every reason together. Reasons from the
    // option survey count here too.
    if (u->why.count > 0) return end_survey(u);
    if (u->trace) zsql_message(code(kConnectionNext), u->display_name);
    host_ds_attribute(u->data_set, 88, nullptr);
    u->attribute65 = int_attribute(u->data_set, 65);
    if (u->attribute65 < 1) u->attribute65 = 32;
    u->attribute28 = 0;
    if (!take_connection(u, rec)) return end_survey(u);
    return 1;
}

}  // namespace

// Runs the two phases in turn and gives the second one's answer. The record must have been cleared
// and its data_set filled in; a null record is an internal error, while a null data set quietly
// gives 0.
int zsqluse1(ZSQLUSE* use, uint32_t flags) {
    if (use == nullptr) {
        host_internal_error("%s", "zsqluse1: pointer to ZSQLUSE structure is NULL");
        return 0;
    }
    if (use->data_set == nullptr) return 0;
    if (first_phase(use, flags) == 0) {
        // Only the variable list is given back here. The pool stays, because the finish functions
        // still use the record; zsql_release_use destroys it.
        zsql_survey::release_variable_list(use);
        return 0;
    }
    return zsql_survey::second_phase(use);
}

// Closes a data set that the database accumulated. The record is not released here, so its pool
// and variable list stay valid until zsql_release_use is called.
void zsql_finish_indb(ZSQLUSE* use) {
    if (use == nullptr || use->data_set == nullptr) return;
    // Set before the closing zsqlwhy call, since a data set that was accumulated in the database
    // has no reasons to report.
    use->why.suppress = 1;
    zsqlwhy(&use->why, 0, use->display_name);
    int count = 0;
    host_ds_variable_count(use->data_set, &count);
    host_ds_read_prepare(use->data_set);
    zsql_message(code(kFinishedInDatabase), use->display_name);
}

// Closes a data set that stays in the procedure and releases the record on both paths, so the
// option values must not be used afterwards. With DBMUST on a database table it ends in an error
// status instead of falling back.
void zsql_finish_not_indb(ZSQLUSE* use) {
    if (use == nullptr || use->data_set == nullptr) return;
    use->result = 0;
    if (use->must && use->database) {
        // the reasons, then the stop: nothing says the procedure accumulates it
        zsqlwhy(&use->why, 0, use->display_name);
        zsql_message(code(kMustStops), use->display_name);
        host_set_status(1012, 0);
        zsql_release_use(use);
        return;
    }
    const bool none =
        use->sqlgeneration != nullptr && std::toupper(static_cast<unsigned char>(use->sqlgeneration[0])) == 'N';
    // Silence unless an explanation was asked for and makes sense: with SQLGENERATION=NONE or an
    // ordinary data set the user has nothing to be told. The DBMUST path above does not consult
    // this.
    if (!use->explain || none || use->not_indb)
        use->why.suppress = 1;
    else if (use->why.count == 0)
        zsql_message(code(kExplainedNoReason), use->display_name);
    zsqlwhy(&use->why, 0, use->display_name);
    zsql_release_use(use);
}

// The fields cleared below point into the pool, so they must not survive it. Setting pool to null
// keeps a second call from destroying it twice.
void zsql_release_use(ZSQLUSE* use) {
    if (use == nullptr) return;
    zsql_survey::release_variable_list(use);
    if (use->pool != nullptr) host_pool_destroy(use->pool);
    use->pool = nullptr;
    use->user = use->database_name = use->schema = nullptr;
    use->user_length = use->database_length = use->schema_length = 0;
}

// ---- small services ----------------------------------------------------------

int zsql_release_block(ZTSPOOL* allocator, void* block) {
    // Differs from zsql_free_block only in the size argument it passes on; both ignore a null
    // allocator or block and answer 0.
    if (allocator && block) allocator->fns->free(allocator, block, -1, POOL_FREE);
    return 0;
}

int zsql_free_block(ZTSPOOL* allocator, void* block) {
    if (allocator && block) allocator->fns->free(allocator, block, 0, POOL_FREE);
    return 0;
}

// A null pool gives null, the same as a failed allocation may, so callers need a single test.
void* zsql_pool_alloc(ZTSPOOL* pool, int64_t size) { return pool ? pool_alloc(pool, size, 0x2000) : nullptr; }

void* zsql_pool_alloc_zero(ZTSPOOL* pool, int64_t size) { return pool ? pool_alloc(pool, size, 0x2002) : nullptr; }

// True when all exponent bits are set, which in IEEE doubles means a NaN or an infinity: 1.0 has
// 0x3ff there and gives 0. The sign does not matter, and memcpy reads the bits without breaking
// the aliasing rules.
int zsql_is_missing(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull ? 1 : 0;
}

// The pointer belongs to the handle and is not to be freed; it can be null for a handle without an
// open block, which read_identity checks.
const uint8_t* zsql_get_handle_block(const void* handle) {
    return handle ? static_cast<const ZTSDSHANDLE*>(handle)->open_block : nullptr;
}
