// Note bits, system options and the LIBNAME and data set options of a database input.
#include "indb/options.h"

#include <cstring>
#include <string>
#include <string_view>

#include "frame/abi/credentials.h"
#include "frame/abi/dshandle.h"
#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "indb/debug_words.h"

namespace {

constexpr int kAttrEngine = 16;
constexpr int kAttrSqlgeneration = 136;
constexpr int kSqlgenerationCapacity = 4096;
constexpr int kShortOptionCapacity = 32;

void* log_session() {
    ZTSHOST* h = qm::host_record();
    return h->session ? h->session->session_object : nullptr;
}

// Plain substring search, with case significant and no word boundaries: "NOTE" is found inside
// "NOTES". A negative length counts as an empty text.
bool contains(const char* text, int length, const char* word) {
    const std::string_view t(text, static_cast<size_t>(length > 0 ? length : 0));
    return t.find(word) != std::string_view::npos;
}

// Scratch bytes of the host's arena, given back when the object goes.
class Scratch {
public:
    explicit Scratch(int64_t bytes) {
        arena_ = qm::host_record()->scratch_arena;
        if (arena_) {
            // The mark is taken before the bytes, so that releasing back to it in the destructor
            // gives up this block and whatever was taken from the arena after it. Objects must
            // therefore go in the reverse order of their making, as locals do.
            mark_ = arena_->mark(arena_);
            block_ = static_cast<char*>(arena_->take(arena_, bytes));
        }
        // Without an arena, or when the arena has no room, the bytes come from a string the object
        // owns. Only these are sure to start as zeros.
        if (!block_) {
            own_.assign(static_cast<size_t>(bytes), '\0');
            block_ = own_.data();
        }
    }
    ~Scratch() {
        if (arena_) arena_->release(arena_, mark_);
    }
    // A copy would release the same arena mark a second time.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    char* data() { return block_; }

private:
    ZTSARENA* arena_ = nullptr;
    int64_t mark_ = 0;
    char* block_ = nullptr;
    std::string own_;
};

// Serves only the wording of messages and dumps; a request with neither flag is called "Homeless"
// there.
const char* prefix_of(uint32_t request) {
    if (request & ZSQLOPT_DSO) return "Data Set ";
    if (request & ZSQLOPT_LIB) return "LIBNAME ";
    return "Homeless ";
}

bool is_text_type(int32_t type) {
    return type == ZSQLOPT_TYPE_TEXT || type == ZSQLOPT_TYPE_QUOTED_TEXT || type == ZSQLOPT_TYPE_YES_NO;
}
bool is_integer_type(int32_t type) { return type == ZSQLOPT_TYPE_INTEGER || type == ZSQLOPT_TYPE_SIGNED; }

// One alias that names a secret is enough to mark the whole item, since the same option can be
// known under several names.
bool is_credential(const ZSQLOPTITEM* item) {
    for (int i = 0; i < item->alias_count; ++i)
        if (item->aliases && item->aliases[i] && qm::mask_detail::is_secret_key(item->aliases[i])) return true;
    return false;
}

// The engine's index for a request (-1: none). The MODE and ACCOUNT requests of an
// engine other than TERADATA answer -2, which is not reported.
int32_t index_of(const ZSQLENGINE* engine, uint32_t request) {
    const uint32_t code = request & ZSQLOPT_INDEX_MASK;
    // Engine names are eight bytes padded with blanks and have no terminator, so they are compared
    // by length.
    const bool teradata = std::memcmp(engine->name, "TERADATA", 8) == 0;
    switch (code) {
        case ZSQLOPT_USER:
            return engine->index[ZSQLENGINE_USER];
        case ZSQLOPT_PASSWORD:
            return engine->index[ZSQLENGINE_PASSWORD];
        case ZSQLOPT_SERVER:
            return engine->index[ZSQLENGINE_SERVER];
        case ZSQLOPT_DATABASE:
            return engine->index[ZSQLENGINE_DATABASE];
        case ZSQLOPT_SCHEMA:
            // SCHEMA= can stand at different positions in the data set array and the LIBNAME
            // array, so the request's flag picks the index.
            return engine->index[(request & ZSQLOPT_DSO) ? ZSQLENGINE_SCHEMA_DSO : ZSQLENGINE_SCHEMA_LIB];
        case ZSQLOPT_MODE:
            return teradata ? engine->index[ZSQLENGINE_MODE] : -2;
        case ZSQLOPT_ACCOUNT:
            return teradata ? engine->index[ZSQLENGINE_ACCOUNT] : -2;
        default:
            // Codes without a case of their own are already positions in the option array and are
            // used as they are.
            return static_cast<int32_t>(code);
    }
}

void dump_items(const ZSQLOPTIONS* options, bool engine, int32_t count) {
    if (!options) return;
    const ZSQLOPTITEM* array = engine ? options->engine : options->portable;
    if (!array) {
        host_log_line("--- option array pointer is NULL");
        return;
    }
    const int32_t have = engine ? options->engine_count : options->portable_count;
    // The engine table may expect more items than the library or data set really carries; the
    // smaller count keeps the loop inside the array.
    if (count > have) count = have;
    for (int32_t i = 0; i < count; ++i) zsqlopt_dump_item("", i, &array[i]);
}

// A found item's text into the outputs: a terminated copy in the pool, or the host's.
void hand_over(const ZSQLOPTITEM* item, ZTSPOOL* pool, const char** text, int32_t* length) {
    const int32_t n = item->value->length;
    // The length is set even when the copy below cannot be allocated, so a caller that passes a
    // pool has to test the text pointer and not the length.
    if (length) *length = n;
    if (!text) return;
    // Without a pool the caller gets the host's own pointer. It must not free it, and should rely
    // on the length, as no terminator is added.
    if (!pool) {
        *text = item->value->text;
        return;
    }
    char* copy = static_cast<char*>(pool_alloc(pool, static_cast<int64_t>(n) + 1, 0x2000));
    if (copy) {
        std::memcpy(copy, item->value->text, static_cast<size_t>(n));
        copy[n] = '\0';
    }
    *text = copy;
}

// The chains of USER=, DATABASE= and SCHEMA=: SCHEMA= falls back on DATABASE=,
// DATABASE= on USER=; a value found further down answers "set by default".
constexpr uint32_t kEngineLibText = ZSQLOPT_ENGINE | ZSQLOPT_LIB | ZSQLOPT_TEXT;
constexpr uint32_t kEngineDsoText = ZSQLOPT_ENGINE | ZSQLOPT_DSO | ZSQLOPT_TEXT;

// Last link of the chains: it asks for the LIBNAME option only and keeps the state of that lookup.
int user_chain(void* data_set, const ZSQLOPTITEM** item) {
    return zsqloption(data_set, kEngineLibText | ZSQLOPT_USER, item);
}
int database_chain(void* data_set, const ZSQLOPTITEM** item) {
    int state = zsqloption(data_set, kEngineLibText | ZSQLOPT_DATABASE, item);
    // The item, not the state, tells whether something was found, because zsqloption can answer a
    // "set" state with no item when the type is wrong.
    if (!*item) {
        user_chain(data_set, item);
        if (*item) state = ZSQLOPT_BY_DEFAULT;
    }
    return state;
}
int schema_chain(void* data_set, const ZSQLOPTITEM** item) {
    int state = zsqloption(data_set, kEngineDsoText | ZSQLOPT_SCHEMA, item);
    // The data set option wins over the LIBNAME option. A value from either keeps its own state;
    // only one borrowed from DATABASE= or USER= is turned into "set by default".
    if (!*item) state = zsqloption(data_set, kEngineLibText | ZSQLOPT_SCHEMA, item);
    if (!*item) {
        database_chain(data_set, item);
        if (*item) state = ZSQLOPT_BY_DEFAULT;
    }
    return state;
}

}  // namespace

// Each row pairs an eight-byte name with numbers in the order of the ZSQLENGINE_* constants. Most
// are positions in the option arrays, but the row also holds the item counts used by zsqlopt_all.
// A new row must keep that order and pad its name with blanks. TERADATA alone has values other
// than -1 in the last two places.
const ZSQLENGINE zsql_engines[kZsqlEngineCount] = {
    {{'T', 'E', 'R', 'A', 'D', 'A', 'T', 'A'}, {0, 1, 2, 4, 24, 1, 39, 55, 18, 3}},
    {{'D', 'B', '2', ' ', ' ', ' ', ' ', ' '}, {0, 1, 36, 2, 10, 0, 57, 44, -1, -1}},
    {{'O', 'R', 'A', 'C', 'L', 'E', ' ', ' '}, {0, 1, 2, 8, 8, 1, 28, 39, -1, -1}},
    {{'Q', 'O', 'X', 'I', 'O', 'A', 'S', 'T'}, {0, 1, 40, 41, 10, 0, 44, 32, -1, -1}},
    {{'A', 'S', 'T', 'E', 'R', ' ', ' ', ' '}, {0, 1, 40, 41, 10, 0, 44, 32, -1, -1}},
    {{'Q', 'O', 'X', 'I', 'O', 'N', 'Z', 'A'}, {0, 1, 4, 3, 10, 0, 27, 17, -1, -1}},
    {{'N', 'E', 'T', 'E', 'Z', 'Z', 'A', ' '}, {0, 1, 4, 3, 10, 0, 27, 17, -1, -1}},
    {{'G', 'R', 'E', 'E', 'N', 'P', 'L', 'M'}, {0, 1, 32, 7, 10, 0, 38, 37, -1, -1}},
};

// The name must have eight readable bytes, in upper case and padded with blanks as in the table;
// "DB2" with a terminator right after it does not match.
const ZSQLENGINE* zsql_find_engine(const char* name8) {
    if (!name8) return nullptr;
    for (const ZSQLENGINE& e : zsql_engines)
        if (std::memcmp(e.name, name8, 8) == 0) return &e;
    return nullptr;
}

int zsql_get_text_option(int option, char* buffer, int size, const char* default_text) {
    // The sign of size selects the form of the result. A positive size fills a field without a
    // terminator. A complemented one asks for a terminator after that many characters: ~32 is -33,
    // gives a capacity of 32, and needs a buffer of 33 bytes.
    const bool terminated = size < 0;
    const int capacity = terminated ? ~size : size;
    char* field = buffer;
    int length = capacity;
    const int status = host_get_system_option_text(0, option, 0, 0, 0, &field, &length, 0, log_session());
    if (status != 0) host_report_status(0, status);
    // Only a negative status replaces the value by the default. A positive one has been reported
    // above, and the text that came with it is still used.
    if (status < 0) {
        const int64_t n = default_text ? static_cast<int64_t>(std::strlen(default_text)) : 0;
        copy_to_field(default_text, n, buffer, size);
        // The default may be longer than the buffer; the length returned is the part that fits.
        return static_cast<int>(n < capacity ? n : capacity);
    }
    if (length < 0) length = 0;
    if (length > capacity) length = capacity;
    if (terminated) buffer[length] = '\0';
    return length;
}

double zsql_get_num_option(int option, double default_value) {
    double value = default_value;
    const int status = host_get_system_option_number(0, option, 0, 0, 0, &value, 0, log_session());
    if (status != 0) host_report_status(0, status);
    // The default is returned explicitly, in case the failed call has changed the variable.
    return status < 0 ? default_value : value;
}

// Puts the note bits together from the debug words and three system options. The first debug word
// only switches on the trace lines of this function; the second one, when not 0, is itself the
// answer and the options are not read.
int zsqlnote() {
    const int t = zsql_test_debug_word("-zsqlnote");
    const int v = zsql_test_debug_word("-sqlnotes");
    // A word given as "=0" looks the same as a missing one, so the system options decide then.
    if (v != 0) return v;
    char trace[kShortOptionCapacity + 1];
    const int trace_length = zsql_get_text_option(ZSQL_OPTION_SQL_IP_TRACE, trace, ~kShortOptionCapacity, "");
    if (t) host_log_line("SQL_IP_TRACE=%*s", trace_length, trace);
    int bits = 0;
    if (contains(trace, trace_length, "ALL")) {
        // All bits on, which makes the other two options irrelevant; they are not even read.
        bits = -1;
    } else {
        Scratch scratch(kSqlgenerationCapacity + 1);
        char* generation = scratch.data();
        const int generation_length =
            zsql_get_text_option(ZSQL_OPTION_SQLGENERATION, generation, ~kSqlgenerationCapacity, "");
        if (t) host_log_line("SQLGENERATION=%*s", generation_length, generation);
        char level[kShortOptionCapacity + 1];
        // When the option cannot be read, "N" stands in for it, which keeps the explain bit off
        // unless the trace option holds NOTE.
        const int level_length = zsql_get_text_option(ZSQL_OPTION_MSGLEVEL, level, ~kShortOptionCapacity, "N");
        if (t) host_log_line("MSGLEVEL=%*s", level_length, level);
        const bool note = contains(trace, trace_length, "NOTE");
        const uint8_t* up = qm::host_record()->upcase;
        const char first = generation_length > 0 ? static_cast<char>(up[static_cast<uint8_t>(generation[0])]) : '\0';
        const char msglevel = level_length > 0 ? static_cast<char>(up[static_cast<uint8_t>(level[0])]) : '\0';
        if ((first != 'N' && msglevel == 'I') || note) bits |= ZSQLNOTE_EXPLAIN;
        if (note) bits |= ZSQLNOTE_TRACE;
        if (contains(trace, trace_length, "SOURCE")) bits |= ZSQLNOTE_SOURCE;
    }
    if (t) host_log_line("zsqlnote=%i", bits);
    return bits;
}

// Walks from the handle to the engine, then to the LIBNAME or data set options, then to one item,
// and checks each pointer on the way. A missing structure is reported as an internal error; an
// option that is simply not set is answered quietly. The item is handed out only when it is set
// and of the wanted type.
int zsqloption(void* data_set, uint32_t request, const ZSQLOPTITEM** item_out) {
    if (item_out) *item_out = nullptr;
    const char* prefix = prefix_of(request);
    const int code = static_cast<int>(request & ZSQLOPT_INDEX_MASK);
    auto* handle = static_cast<ZTSDSHANDLE*>(data_set);
    char engine_name[8];
    if (!handle || host_ds_attribute(handle, kAttrEngine, engine_name) != 0) {
        host_internal_error("%1zzsqlopt - engine not setup for %s option %i", prefix, code);
        return ZSQLOPT_NOT_SET;
    }
    const ZSQLENGINE* engine = zsql_find_engine(engine_name);
    if (!engine) {
        host_internal_error("%1zzsqlopt - option %i not supported for %.8s", code, engine_name);
        return ZSQLOPT_NOT_SET;
    }
    const int32_t index = index_of(engine, request);
    // An option this engine does not have by design is quietly "not set", while an index of -1
    // below is reported as a wrong request.
    if (index == -2) return ZSQLOPT_NOT_SET;
    if (index < 0) {
        host_internal_error("%1zzsqlopt - option %i not supported for %.8s", code, engine_name);
        return ZSQLOPT_NOT_SET;
    }
    if (!handle->engine) {
        host_internal_error("%1zzsqlopt - DBIXOE pointer is NULL for %s option %i", prefix, code);
        return ZSQLOPT_NOT_SET;
    }
    if (!handle->engine->pool_id) {
        host_internal_error("%1zzsqlopt - pool_id is NULL for %s option %i", prefix, code);
        return ZSQLOPT_NOT_SET;
    }
    const ZSQLOPTIONS* options = nullptr;
    if (request & ZSQLOPT_LIB) {
        if (!handle->library) {
            host_internal_error("%1zzsqlopt - LIBSTR pointer is NULL for %s option %i", prefix, code);
            return ZSQLOPT_NOT_SET;
        }
        options = handle->library->options;
        if (!options) {
            host_internal_error("%1zzsqlopt - LIBNAME options pointer is NULL for %s option %i", prefix, code);
            return ZSQLOPT_NOT_SET;
        }
    } else if (request & ZSQLOPT_DSO) {
        if (!handle->open) {
            host_internal_error("%1zzsqlopt - OPENSTR pointer is NULL for %s option %i", prefix, code);
            return ZSQLOPT_NOT_SET;
        }
        options = handle->open->options;
        if (!options) {
            host_internal_error("%1zzsqlopt - data set options pointer is NULL for %s option %i", prefix, code);
            return ZSQLOPT_NOT_SET;
        }
    } else {
        host_internal_error("%1zzsqlopt - neither ZSQLOPT_DSO nor ZSQLOPT_LIB was specified for %s option %i", prefix,
                            code);
        return ZSQLOPT_NOT_SET;
    }
    const bool engine_array = (request & ZSQLOPT_ENGINE) != 0;
    const ZSQLOPTITEM* array = engine_array ? options->engine : options->portable;
    if (!array) {
        host_internal_error("%1zzsqlopt - option array pointer is NULL for %s option %i", prefix, code);
        return ZSQLOPT_NOT_SET;
    }
    // The index comes from the engine table or straight from the request, so it is checked against
    // the real length of the chosen array before it is used.
    if (index >= (engine_array ? options->engine_count : options->portable_count)) {
        host_internal_error("%1zzsqlopt - option %i is beyond the option array for %s option %i", index, prefix, code);
        return ZSQLOPT_NOT_SET;
    }
    const ZSQLOPTITEM* item = &array[index];
    if (!item->set) return ZSQLOPT_NOT_SET;
    // Callers can ask for values the user gave, in which case a default counts as not set.
    if ((request & ZSQLOPT_USER_ONLY) && !item->set_by_user) return ZSQLOPT_NOT_SET;
    const int state = item->set_by_user ? ZSQLOPT_BY_USER : ZSQLOPT_BY_DEFAULT;
    const long type = item->type;
    const bool text_wanted = (request & ZSQLOPT_TEXT) != 0;
    // An empty text counts as not set, which lets the chains go on to the next option. An item
    // without a value record is treated the same way.
    if (text_wanted && is_text_type(item->type) && (!item->value || item->value->length == 0)) return ZSQLOPT_NOT_SET;
    // When both type flags are given, text takes precedence; with neither, the type is not checked
    // at all.
    if ((text_wanted && !is_text_type(item->type)) ||
        (!text_wanted && (request & ZSQLOPT_INTEGER) && !is_integer_type(item->type))) {
        const char* found = is_integer_type(item->type) ? "an integer option with "
                            : is_text_type(item->type)  ? "a text option with "
                                                        : "an unknown ";
        host_internal_error("zsqloption - %s option was requested, but the optcode is for %stype=%li for %s option %i",
                            text_wanted ? "a text" : "an integer", found, type, prefix, code);
        zsqlopt_dump_item(prefix, code, item);
        // The item stays null although the state says "set", so callers must test the item before
        // they use a value.
        return state;
    }
    if (item_out) *item_out = item;
    return state;
}

int zsqlopt(void* data_set, uint32_t request, ZTSPOOL* pool, const char** text, int32_t* length,
            const char* default_text) {
    // The default goes in first, so that each path that finds nothing leaves it in place.
    if (text) *text = default_text;
    if (length) *length = default_text ? static_cast<int32_t>(std::strlen(default_text)) : 0;
    const uint32_t code = request & ZSQLOPT_INDEX_MASK;
    // Only a bare code with no flags follows the chains of USER=, DATABASE= and SCHEMA=. A request
    // with flags is looked up exactly where they say.
    const bool plain = (request & ~ZSQLOPT_INDEX_MASK) == 0;

    if (code == ZSQLOPT_SQLGENERATION) {
        int32_t setting = 0;
        // A failed attribute call counts as 0, which no case below handles, so the system option
        // is consulted.
        if (!data_set || host_ds_attribute(data_set, kAttrSqlgeneration, &setting) != 0) setting = 0;
        const char* word;
        switch (setting) {
            case 0x8000:
                word = "NONE";
                break;
            case 0x1000:
                word = "DBMS";
                break;
            case 0x2000:
            case 1:
                word = "DBMUST";
                break;
            case 0x4000:
                word = "ALL";
                break;
            default: {
                Scratch scratch(kSqlgenerationCapacity);
                char* s = scratch.data();
                // The positive size fills the field without a terminator, and the default of four
                // blanks covers both characters looked at below. Blanks lead to "NONE".
                zsql_get_text_option(ZSQL_OPTION_SQLGENERATION, s, kSqlgenerationCapacity, "    ");
                const uint8_t* up = qm::host_record()->upcase;
                const char c0 = static_cast<char>(up[static_cast<uint8_t>(s[0])]);
                const char c3 = static_cast<char>(up[static_cast<uint8_t>(s[3])]);
                // The first and fourth characters are enough to tell the words apart: "DBMS" has S
                // in fourth place and "DBMUST" has U, while "NONE" and "ALL" are known by their
                // first letter. Anything else counts as "NONE".
                word = c0 == 'N' ? "NONE" : c3 == 'S' ? "DBMS" : c3 == 'U' ? "DBMUST" : c0 == 'A' ? "ALL" : "NONE";
            }
        }
        // The word is a string literal even when a pool was passed, so the caller must not free or
        // change it.
        if (text) *text = word;
        if (length) *length = static_cast<int32_t>(std::strlen(word));
        return ZSQLOPT_PRODUCED;
    }

    const ZSQLOPTITEM* item = nullptr;
    int state;
    if (plain && code == ZSQLOPT_USER)
        state = user_chain(data_set, &item);
    else if (plain && code == ZSQLOPT_DATABASE)
        state = database_chain(data_set, &item);
    else if (plain && code == ZSQLOPT_SCHEMA)
        state = schema_chain(data_set, &item);
    else
        state = zsqloption(data_set, request | ZSQLOPT_TEXT, &item);
    // Without an item the default set at the start remains, even if the state says the option is
    // set.
    if (item && item->value) hand_over(item, pool, text, length);
    return state;
}

void zsqlopt_dump_item(const char* prefix, int32_t request, const ZSQLOPTITEM* item) {
    host_log_line("%n%n=============================================%n%sOption %i", prefix ? prefix : "",
                  static_cast<int>(request));
    // An item without aliases is taken as an unused place in the array, and the rest of it is not
    // dumped.
    if (!item || item->alias_count <= 0) {
        host_log_line("------ no aliases");
        return;
    }
    for (int i = 0; i < item->alias_count; ++i) {
        const char* alias = item->aliases ? item->aliases[i] : nullptr;
        host_log_line("------ alias %i: %s", i + 1, alias ? alias : "???");
    }
    host_log_line("--- category=%li", static_cast<long>(item->category));
    host_log_line("--- type=%li", static_cast<long>(item->type));
    if (item->set_by_user)
        host_log_line("--- set by user");
    else if (item->set)
        host_log_line("--- set by default");
    else
        host_log_line("--- not set by user or by default");
    // An item in neither category does not apply, so its value is not looked at.
    if (item->category & ZSQLOPT_SINGLE_VALUED) {
        host_log_line("--- single valued");
    } else if (item->category & ZSQLOPT_VALIDATE_VALUE) {
        host_log_line("--- validate value");
    } else {
        host_log_line("--- not applicable");
        return;
    }
    if (!item->value) {
        host_log_line("--- option value pointer is NULL");
        return;
    }
    if (is_text_type(item->type)) {
        const char* kind = item->type == ZSQLOPT_TYPE_YES_NO ? "yes/no" : "text";
        // A missing text is shown with length 0, whatever length the record gives.
        const int n = item->value->text ? item->value->length : 0;
        // Passwords and the like must not reach the log, so a fixed mask of eight characters is
        // printed in place of the value.
        if (is_credential(item))
            host_log_line("--- %s length=%i value=%*s", kind, n, 8, qm::kMaskedValue);
        else
            host_log_line("--- %s length=%i value=%*s", kind, n, n, item->value->text ? item->value->text : "");
    } else if (is_integer_type(item->type)) {
        // Integer options keep their number in the field that holds the length for text options.
        host_log_line("--- integer value=%i", static_cast<int>(item->value->length));
    } else {
        host_log_line("--- unknown type=%li", static_cast<long>(item->type));
    }
}

void zsqlopt_all(void* data_set) {
    host_log_line("%n******  LIBNAME and data set options ******");
    auto* handle = static_cast<ZTSDSHANDLE*>(data_set);
    if (!handle) {
        host_log_line("--- fileid is NULL");
        return;
    }
    if (!handle->engine) {
        host_log_line("--- DBIXOE pointer is NULL");
        return;
    }
    if (!handle->engine->pool_id) {
        host_log_line("--- pool_id is NULL");
        return;
    }
    // Without the open structure the dump ends here, whereas missing data set options, a missing
    // library or missing LIBNAME options are only noted and the rest is still listed.
    if (!handle->open) {
        host_log_line("--- OPENSTR pointer is NULL");
        return;
    }
    const ZSQLOPTIONS* dso = handle->open->options;
    if (!dso) host_log_line("--- data set options pointer is NULL");
    const ZSQLOPTIONS* lib = nullptr;
    if (!handle->library)
        host_log_line("--- LIBSTR pointer is NULL");
    else if (!(lib = handle->library->options))
        host_log_line("--- LIBNAME options pointer is NULL");
    const ZSQLENGINE* engine = zsql_find_engine(handle->engine->engine);
    // For an engine that is not in the table the counts are 0, so the engine-specific sections
    // list no items.
    const int32_t lib_count = engine ? engine->index[ZSQLENGINE_LIB_COUNT] : 0;
    const int32_t dso_count = engine ? engine->index[ZSQLENGINE_DSO_COUNT] : 0;
    host_log_line("%n*** Portable LIBNAME options ***");
    // The options may be null at this point; dump_items then prints nothing under the heading.
    dump_items(lib, false, ZSQL_PORTABLE_LIBNAME_ITEMS);
    host_log_line("%n*** Access engine specific LIBNAME options ***");
    dump_items(lib, true, lib_count);
    host_log_line("%n*** Portable data set options ***");
    dump_items(dso, false, ZSQL_PORTABLE_DSO_ITEMS);
    host_log_line("%n*** Access engine specific data set options ***");
    dump_items(dso, true, dso_count);
    host_log_line("%n****** End of LIBNAME and data set options ******%n");
}
