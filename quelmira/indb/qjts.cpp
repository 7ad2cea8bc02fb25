// The table-services client over the host's "qjedcm" extension: every operation is
// one call through the extension's function table, checked at once; a failed call
// fills the client's diagnostics record from the handle's diagnostic records and
// reports it through the kernel journal. Connection texts are traced with their
// credentials masked; bound column lengths are refused beyond the 16-bit length.
#include "indb/qjts.h"

#include <cstring>
#include <string>

#include "frame/abi/credentials.h"
#include "frame/abi/interval_store.h"
#include "frame/host_calls.h"
#include "frame/journal.h"
#include "indb/debug_words.h"
#include "indb/diagnostics.h"
#include "indb/setup_record.h"

namespace {

// Tail for messages when the client has no context text. It starts with a blank because the
// message formats append it directly, as in "in zqjtsi%S".
constexpr char16_t kNoContext[] = u" for the SQL command";
// Names both the journal and the memory pool that zqjtsi creates for a client.
constexpr char16_t kClientName[] = u" for submitting SQL commands";
// Counts UTF-16 characters, not bytes. Where a byte count is wanted the code passes 2 *
// kTextCapacity, that is 2000.
constexpr int64_t kTextCapacity = 1000;
// Bounds the loop of zqjts_to_utf16. Each short answer doubles the room, so a text of n bytes is
// tried with 2n, 4n, 8n, 16n and 32n bytes before the conversion gives up.
constexpr int kAttempts = 5;

// Messages of the client and its diagnostics record.
constexpr int32_t kMsgDiagnosticsNoPool = static_cast<int32_t>(0x82ffc80cu);
constexpr int32_t kMsgDiagnosticsStatus = static_cast<int32_t>(0x82ffc9ccu);      // the status's own text
constexpr int32_t kMsgDiagnosticsNone = static_cast<int32_t>(0x82ffc9cdu);        // no records after an operation
constexpr int32_t kMsgDiagnosticsUnreadable = static_cast<int32_t>(0x82ffc9ceu);  // one record cannot be read
constexpr int32_t kMsgDiagnosticsRecord = static_cast<int32_t>(0x82ffc9cfu);      // text, SQLSTATE, record i of n
constexpr int32_t kMsgDiagnosticsNoBuffer = static_cast<int32_t>(0x82ffc9d0u);
constexpr int32_t kMsgNoConnectionString = static_cast<int32_t>(0x83bfc1c7u);
constexpr int32_t kMsgContextFor = static_cast<int32_t>(0x83bfc1c8u);  // " for <table>"
constexpr int32_t kMsgNoJournal = static_cast<int32_t>(0x83bfc014u);
constexpr int32_t kMsgNoPool = static_cast<int32_t>(0x83bfc00cu);
constexpr int32_t kMsgNoExtension = static_cast<int32_t>(0x83bfc00bu);
constexpr int32_t kMsgNoEnvironmentHandle = static_cast<int32_t>(0x83bfc1aeu);
constexpr int32_t kMsgNoConnectionHandle = static_cast<int32_t>(0x83bfc1afu);
constexpr int32_t kMsgNoStatementHandle = static_cast<int32_t>(0x83bfc1b0u);
constexpr int32_t kMsgDialectSpoken = static_cast<int32_t>(0x83bfc1a4u);
constexpr int32_t kMsgDialectNotSpoken = static_cast<int32_t>(0x83bfc1a5u);
constexpr int32_t kMsgDriverCommits = static_cast<int32_t>(0x83bfc1a6u);
constexpr int32_t kMsgDriverCannotCommit = static_cast<int32_t>(0x83bfc1a7u);
constexpr int32_t kMsgLongestStatement = static_cast<int32_t>(0x83bfc1a8u);
constexpr int32_t kMsgUserNameNoMemory = static_cast<int32_t>(0x83bfc1b1u);
constexpr int32_t kMsgDatabaseNameNoMemory = static_cast<int32_t>(0x83bfc1b2u);
constexpr int32_t kMsgDriverNameNoMemory = static_cast<int32_t>(0x83bfc1b3u);
constexpr int32_t kMsgNotConnected = static_cast<int32_t>(0x83bfc1b8u);
constexpr int32_t kMsgStatementSent = static_cast<int32_t>(0x83bfc1bau);
constexpr int32_t kMsgStatementFailed = static_cast<int32_t>(0x83bfc1bbu);
constexpr int32_t kMsgStatementRan = static_cast<int32_t>(0x83bfc1bcu);
constexpr int32_t kMsgNoColumnBuffer = static_cast<int32_t>(0x83bfc1c2u);
// Conversion of a text to UTF-16.
constexpr int32_t kMsgToUtf16GaveUp = static_cast<int32_t>(0x83bfc195u);
constexpr int32_t kMsgToUtf16NoMemory = static_cast<int32_t>(0x83bfc196u);
constexpr int32_t kMsgToUtf16Failed = static_cast<int32_t>(0x83bfc197u);

template <typename F>
F kernel_slot(ZTSOBJECT* kernel, int slot) {
    return reinterpret_cast<F>(kernel->fns[slot]);
}

// Keeps message arguments non-null: a client without a context, or whose context copy failed,
// still gives a readable sentence.
const char16_t* ctx(const ZQJTS* q) { return q->context ? q->context : kNoContext; }

template <typename F>
F operation(QJTSHANDLE* handle, int op) {
    return reinterpret_cast<F>(qjts_operation(handle, op));
}

// An operation's status: the client's own when the handle is missing or of the wrong
// kind, or when neither of its tables has the operation.
template <typename F, typename... A>
uint32_t call(QJTSHANDLE* handle, int32_t kind, int op, A... args) {
    // The kind is tested before the table lookup, so callers may pass a handle that was not
    // allocated and get a status that check can report. The arguments are deduced by value, so
    // results have to be passed as pointers.
    if (!qjts_kind_is(handle, kind)) return QJTS_INVALID_HANDLE;
    F fn = operation<F>(handle, op);
    if (!fn) return QJTS_NO_OPERATION;
    return fn(handle, args...);
}

// The description handed to the kernel is a zeroed block. The answer can be null, and both callers
// turn that into their out-of-memory answer 2.
ZTSOBJECT* create_pool(ZTSOBJECT* kernel, ZTSOBJECT* parent, const char16_t* name) {
    uint8_t description[64] = {};
    return kernel_slot<ZTSKCREATEPOOLFN>(kernel, KERNEL_SLOT_CREATE_POOL)(kernel, description, parent, name,
                                                                          get_wide_length(name));
}
// Takes a size in bytes, so callers double their character counts. The answer can be null and has
// to be tested.
void* pool_take(ZTSOBJECT* pool, int64_t bytes) {
    return reinterpret_cast<ZTSKPOOLALLOCFN>(pool->fns[KPOOL_SLOT_ALLOC])(pool, bytes, 0x2006);
}
// A null pool or block is ignored, which lets keep_item release its old copy without asking
// whether there was one.
void pool_give(ZTSOBJECT* pool, void* block) {
    if (pool && block) reinterpret_cast<ZTSKPOOLFREEFN>(pool->fns[KPOOL_SLOT_FREE])(pool, block);
}
void pool_destroy(ZTSOBJECT* pool) { reinterpret_cast<ZTSKPOOLDESTROYFN>(pool->fns[KPOOL_SLOT_DESTROY])(pool); }
const char16_t* pool_description(ZTSOBJECT* pool) {
    return reinterpret_cast<ZTSKPOOLDESCFN>(pool->fns[KPOOL_SLOT_DESCRIPTION])(pool);
}
void journal_destroy(ZTSOBJECT* journal) { reinterpret_cast<ZTSJCLEARFN>(journal->fns[JOURNAL_SLOT_DESTROY])(journal); }

void internal_error(const char* text) { host_internal_error("%s", text); }

// ---- the diagnostics record --------------------------------------------------------

void trace_m(ZQJTSM* m, const char* word, const char16_t* format) {
    // The test comes first so that a run without the debug word pays for nothing else. The formats
    // passed in carry one %S for the operation name, and "unknown" fills it until zqjtsm has
    // stored one.
    if (!zsql_test_debug_word(word)) return;
    ZTSOBJECT* journal = m->journal ? m->journal : kernel_own_journal();
    journal_put(journal, 0, format, 0, m->operation ? m->operation : u"unknown");
}

// Decides whether this record may flush and destroy its journal. The kernel's own journal, which
// setup_m borrows when none was given, answers false and so is left alone by zqjtsme.
bool own_journal(const ZQJTSM* m) { return m->journal && m->journal != kernel_own_journal(); }

// A flush that fails is reported through the host, not through the journal that could not be
// flushed.
void forward(ZTSOBJECT* journal) {
    int rc = zqjts_flush_journal(nullptr, journal, 1);
    if (rc != 0) host_report_status(0, rc);
}

void vjournal_message(ZQJTSM* m, int severity, int32_t code, va_list args) {
    ZTSOBJECT* journal = m->journal ? m->journal : kernel_own_journal();
    // A positive severity becomes journal level 4, zero level 2 and a negative one level 0. zqjtsm
    // uses the same 4 and 2 for its status text.
    const int32_t level = severity > 0 ? 4 : severity == 0 ? 2 : 0;
    int rc = reinterpret_cast<ZTSJPUTCODEFN>(journal->fns[JOURNAL_SLOT_PUT_CODE])(journal, level, code, args);
    // When the message itself cannot be put, the journal's return code is put in its place at
    // level 4, so the failure leaves a trace.
    if (rc != 0) journal_put_code(journal, 4, rc);
    // With keep_in_journal set, messages collect in the journal for its holder. The kernel's own
    // journal is not flushed from here either.
    if (!m->keep_in_journal && own_journal(m)) forward(journal);
}

// Gives the record a journal, a pool and a text buffer, each only when it is still missing, so
// zqjtsm can call this for each status. It answers 0, or 2 when the pool or the buffer cannot be
// had.
int setup_m(ZQJTSM* m) {
    trace_m(m, "-zqjtsmi", u"zqjtsmi: begin --- %S");
    int answer = 0;
    // A client set up by zqjtsi has already lent its own journal. Only a record used on its own
    // falls back to the kernel's journal.
    if (!m->journal) {
        m->journal = kernel_own_journal();
        trace_m(m, "-zqjtsmi", u"zqjtsmi: Using QJ global journal. %S");
    } else {
        trace_m(m, "-zqjtsmi", u"zqjtsmi: Already have a journal handle. %S");
    }
    if (!m->pool) {
        trace_m(m, "-zqjtsmi", u"zqjtsmi: Create QJ memory pool. %S");
        m->pool = create_pool(qm::globals().kernel, m->journal, u"zqjtsm");
        if (!m->pool) {
            journal_put_code(m->journal, 4, kMsgDiagnosticsNoPool, u" in zqjtsmi");
            answer = 2;
        } else {
            trace_m(m, "-zqjtsmi", u"zqjtsmi: Memory pool has been created. %S");
        }
    } else {
        trace_m(m, "-zqjtsmi", u"zqjtsmi: Memory pool has already been created. %S");
    }
    // The buffer lives in m->pool, which may be the client's pool. Whoever destroys that pool must
    // also forget the buffer, as zqjtse and zqjtsme do.
    if (answer == 0 && !m->buffer) {
        trace_m(m, "-zqjtsmi", u"zqjtsmi: Allocate buffer. %S");
        m->buffer = static_cast<char16_t*>(pool_take(m->pool, 2 * kTextCapacity));
        if (m->buffer) {
            // The capacity is kept in characters (1000) although the block was requested in bytes
            // (2000). The clamps in zqjtsm and read_records rely on that unit.
            m->capacity = kTextCapacity;
            trace_m(m, "-zqjtsmi", u"zqjtsmi: Buffer has been allocated. %S");
        } else {
            journal_put_code(m->journal, 4, kMsgDiagnosticsNoBuffer, static_cast<int>(2 * kTextCapacity));
            m->capacity = 0;
            answer = 2;
        }
    } else if (answer == 0) {
        trace_m(m, "-zqjtsmi", u"zqjtsmi: Buffer has already been allocated. %S");
    }
    trace_m(m, "-zqjtsmi", u"zqjtsmi: end ----- %S");
    return answer;
}

void journal_message(ZQJTSM* m, int severity, int32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    vjournal_message(m, severity, code, ap);
    va_end(ap);
}

// Asks the handle for its number of diagnostic records, then reads them one by one from 1 to that
// number. It uses m->buffer, m->state and m->operation, so setup_m must have succeeded and zqjtsm
// must have stored the operation name before.
void read_records(ZQJTSM* m, int32_t kind, QJTSHANDLE* handle, int severity) {
    int32_t count = 0;
    int32_t length = 0;
    uint32_t st = call<qjts_get_diag_field_fn>(handle, kind, QJTS_OP_GET_DIAG_FIELD, 0, 2, static_cast<void*>(&count),
                                               static_cast<int32_t>(QJTS_IS_INT32), &length);
    // A failed count and a count of zero are treated alike: one message says that there are no
    // records, and m->records keeps the 0 that zqjtsm gave it.
    if ((st != QJTS_OK && st != QJTS_INFO) || count == 0) {
        journal_message(m, severity, kMsgDiagnosticsNone, m->operation);
        return;
    }
    // Set before the loop, so the number also includes records that turn out to be unreadable.
    m->records = count;
    for (int32_t i = 1; i <= count; ++i) {
        int32_t native = 0;
        int32_t text_length = 0;
        st = call<qjts_get_diag_rec_fn>(handle, kind, QJTS_OP_GET_DIAG_REC, i, m->state, &native, m->buffer,
                                        static_cast<int32_t>(m->capacity), &text_length);
        // The state is later passed on as a terminated string. It is cut after its five characters
        // before the status is looked at.
        m->state[5] = 0;
        // An unreadable or empty record costs one message naming its number, and the loop goes on,
        // so one bad record does not hide those after it.
        if ((st != QJTS_OK && st != QJTS_INFO) || text_length < 1) {
            journal_message(m, severity, kMsgDiagnosticsUnreadable, i, m->operation);
            continue;
        }
        // The reported length can exceed the buffer. With a capacity of 1000, a text of 1500
        // characters is shown as 1000, which keeps the message from reading past the block.
        int shown = static_cast<int>(text_length < m->capacity ? text_length : m->capacity);
        journal_message(m, severity, kMsgDiagnosticsRecord, shown, shown, m->buffer,
                        static_cast<const char16_t*>(m->state), i, count, m->operation);
    }
}

// ---- the client --------------------------------------------------------------------

void trace_q(const ZQJTS* q, const char16_t* text) {
    // q->trace is refreshed from the debug word -zqjts at the start of zqjtsi. The later calls on
    // the same client use that stored answer and do not test the word again.
    if (q->trace) zsql_trace(text);
}

// Keeps the raw status in last_status and lets zqjtsm judge it. The answer is 0 for success, with
// or without information, 1 for a failed status, and 2 when the diagnostics record could not be
// set up, even if the operation itself succeeded. Callers therefore test for non-zero.
int check(ZQJTS* q, const char16_t* name, uint32_t status, int32_t kind, QJTSHANDLE* handle) {
    q->last_status = status;
    return zqjtsm(&q->diagnostics, name, status, kind, handle);
}

// A copy of the text buffer's first n characters from the client's pool, terminated.
char16_t* keep_text(ZQJTS* q, int64_t n) {
    // Two bytes per character plus two for the terminator: 5 characters take 12 bytes. The copy
    // belongs to the client's pool and goes with it unless keep_item releases it earlier.
    auto* copy = static_cast<char16_t*>(pool_take(q->pool, n * 2 + 2));
    if (copy) {
        std::memcpy(copy, q->text, static_cast<size_t>(n) * 2);
        copy[n] = 0;
    }
    return copy;
}

// Item read as text into the text buffer; its length in characters, -1 when it failed.
int32_t info_text(ZQJTS* q, int32_t item, const char16_t* name) {
    // Each call overwrites q->text, so a caller that needs the value longer must copy it before
    // asking for the next item, as keep_item does.
    int32_t length = 0;
    uint32_t st = call<qjts_get_info_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_GET_INFO, item,
                                         static_cast<void*>(q->text), static_cast<int32_t>(2 * kTextCapacity), &length);
    if (check(q, name, st, QJTS_KIND_CONNECTION, q->connection_handle) != 0) return -1;
    // The length comes from the driver and may be larger than the buffer. Cutting it to 1000 keeps
    // keep_text and the survey's output inside q->text.
    if (length > kTextCapacity) length = static_cast<int32_t>(kTextCapacity);
    q->text_length = length;
    return length;
}

// The indicator tells the driver how many bytes to write, so it must match T: QJTS_IS_UINT32 with
// a uint32_t, QJTS_IS_UINT64 with a uint64_t. The value is zeroed first, so a failed request
// leaves 0 behind if the driver wrote nothing.
template <typename T>
bool info_number(ZQJTS* q, int32_t item, int32_t indicator, const char16_t* name, T* value) {
    *value = 0;
    int32_t length = 0;
    uint32_t st = call<qjts_get_info_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_GET_INFO, item,
                                         static_cast<void*>(value), indicator, &length);
    return check(q, name, st, QJTS_KIND_CONNECTION, q->connection_handle) == 0;
}

// One of the three kept names: 0, or 2 when the pool cannot hold the copy.
int keep_item(ZQJTS* q, int32_t item, char16_t** copy, int64_t* length, int32_t memory_code) {
    // A second zqjtsi on the same client reads the names again. Releasing the old copy first keeps
    // the pool from growing with each call.
    pool_give(q->pool, *copy);
    *copy = nullptr;
    *length = 0;
    int32_t n = info_text(q, item, u"QJTSGetInfo");
    // A name that cannot be read or is empty is not an error here. The copy stays null with length
    // 0, and the connection remains usable.
    if (n < 1) return 0;
    *copy = keep_text(q, n);
    // Only a failed copy stops the setup. The code passed in says which of the three names was
    // lost.
    if (!*copy) {
        zsql_message_mem(memory_code, ctx(q));
        trace_q(q, u"*** zqjtsi out of memory ***");
        return 2;
    }
    *length = n;
    return 0;
}

// Lists the driver's and the data source's properties in q->journal. zqjtsi calls it only under
// trace, once the connection exists, and forwards the journal afterwards. It overwrites q->text,
// so it has to come after the kept names are copied.
void survey(ZQJTS* q) {
    struct TextItem {
        int32_t item;
        const char16_t* name;
        const char16_t* format;
    };
    static const TextItem kTexts[] = {
        {16, u"QJTSGetInfo DATABASE_NAME", u"Database name=%*.*S"},
        {47, u"QJTSGetInfo SCHEMA_NAME", u"Schema name=%*.*S"},
        {13, u"QJTSGetInfo SERVER_NAME", u"Server name=%*.*S"},
        {17, u"QJTSGetInfo", u"DBMS name=%*.*S"},
        {18, u"QJTSGetInfo", u"DBMS version=%*.*S"},
        {6, u"QJTSGetInfo", u"Driver name=%*.*S"},
        {7, u"QJTSGetInfo", u"Driver version=%*.*S"},
    };
    for (const TextItem& t : kTexts) {
        int32_t n = info_text(q, t.item, t.name);
        // A property that fails is left out, since check has already dealt with the status. An
        // empty one (n of 0) is still listed, with nothing after the equals sign.
        if (n >= 0) journal_put(q->journal, 1, t.format, 0, n, n, q->text);
    }
    struct NumberItem {
        int32_t item;
        const char16_t* name;
        const char16_t* format;
    };
    static const NumberItem kNumbers[] = {
        {108, u"QJTSGetInfo MAX_CHAR_LITERAL_LEN", u"MAX_CHAR_LITERAL_LEN=%llu"},
        {30, u"QJTSGetInfo MAX_COLUMN_NAME_LEN", u"MAX_COLUMN_NAME_LEN=%llu"},
        {97, u"QJTSGetInfo MAX_COLUMNS_IN_GROUP_BY", u"MAX_COLUMNS_IN_GROUP_BY=%llu"},
        {99, u"QJTSGetInfo MAX_COLUMNS_IN_ORDER_BY", u"MAX_COLUMNS_IN_ORDER_BY=%llu"},
        {100, u"QJTSGetInfo MAX_COLUMNS_IN_SELECT", u"MAX_COLUMNS_IN_SELECT=%llu"},
        {101, u"QJTSGetInfo MAX_COLUMNS_IN_TABLE", u"MAX_COLUMNS_IN_TABLE=%llu"},
        {0, u"QJTSGetInfo MAX_DRIVER_CONNECTIONS", u"MAX_DRIVER_CONNECTIONS=%llu"},
        {10005, u"QJTSGetInfo MAX_IDENTIFIER_LEN", u"MAX_IDENTIFIER_LEN=%llu"},
        {33, u"QJTSGetInfo MAX_PROCEDURE_NAME_LEN", u"MAX_PROCEDURE_NAME_LEN=%llu"},
        {104, u"QJTSGetInfo MAX_ROW_SIZE", u"MAX_ROW_SIZE=%lli"},
        {32, u"QJTSGetInfo MAX_SCHEMA_NAME_LEN", u"MAX_SCHEMA_NAME_LEN=%llu"},
        {35, u"QJTSGetInfo MAX_TABLE_NAME_LEN", u"MAX_TABLE_NAME_LEN=%llu"},
        {107, u"QJTSGetInfo MAX_USER_NAME_LEN", u"MAX_USER_NAME_LEN=%llu"},
        {20012, u"QJTSGetInfo QOX_FORMATS", u"QOX_FORMATS=%llu"},
    };
    for (const NumberItem& t : kNumbers) {
        // Item 104 is the one number fetched in 64 bits and printed as signed. The others are read
        // into 32 bits and widened, because %llu takes a 64-bit argument.
        if (t.item == 104) {
            uint64_t v = 0;
            if (info_number(q, t.item, QJTS_IS_UINT64, t.name, &v))
                journal_put(q->journal, 1, t.format, 0, static_cast<long long>(v));
        } else {
            uint32_t v = 0;
            if (info_number(q, t.item, QJTS_IS_UINT32, t.name, &v))
                journal_put(q->journal, 1, t.format, 0, static_cast<unsigned long long>(v));
        }
    }
    uint32_t txn = 0;
    if (info_number(q, 46, QJTS_IS_UINT32, u"QJTSGetInfo TXN_CAPABLE", &txn)) {
        static const char* const kNames[] = {"QJTS_TC_NONE", "QJTS_TC_DML", "QJTS_TC_ALL", "QJTS_TC_DDL_COMMIT",
                                             "QJTS_TC_DDL_IGNORE"};
        journal_put(q->journal, 1, u"TXN_CAPABLE=%s", 0, txn < 5 ? kNames[txn] : "???");
    }
}

// The connection string as the trace shows it: credentials masked.
std::string masked_connection(const ZQJTS* q, int64_t length) {
    // The masking works on narrow text, so the UTF-16 string is narrowed first, one character for
    // one. A character from 0x100 up becomes '?'. The result serves the trace only; the connect
    // call gets the original string.
    std::string narrow;
    narrow.reserve(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i) {
        const char16_t c = q->connection[i];
        narrow.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    }
    return qm::mask_credentials(narrow);
}

int bind_check_column(ZQJTS* q, int32_t column, const char* null_line, const char* range_line) {
    (void)null_line;
    // Columns count from 1: with 3 result columns, 1 to 3 pass, while 0 and 4 are refused. The
    // limit is the result_columns that zqjtsq stores, so a statement has to run before a column
    // can be bound.
    if (column < 1 || column > q->result_columns) {
        journal_put(q->journal ? q->journal : kernel_own_journal(), 4,
                    u"Trying to bind column number %i when the result set contains %i columns", 0, column,
                    q->result_columns);
        if (q->journal) forward(q->journal);
        host_log_line(range_line);
        return 1;
    }
    return 0;
}

// Fills the client's column fields (name length, type, size, digits, nullability) from the driver
// and leaves the column name in q->text. size_fits and both character binders read q->column_size
// from here, so it has to run first for the same column.
int describe(ZQJTS* q, int32_t column) {
    const int d = zsql_test_debug_word("zqjtsd");
    if (d) host_log_line("--- begin zqjtsd ---");
    q->column = column;
    q->text_length = static_cast<int32_t>(kTextCapacity);
    q->text_bytes = static_cast<int32_t>(2 * kTextCapacity);
    uint32_t st = call<qjts_describe_col_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_DESCRIBE_COL, column, q->text,
                                             static_cast<int32_t>(kTextCapacity), &q->name_length, &q->data_type,
                                             &q->column_size, &q->decimal_digits, &q->nullable);
    if (check(q, u"QJTSDescribeCol", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    // The driver gives the name length in characters; UTF-16 takes two bytes for each of them
    // here.
    q->name_bytes = 2 * q->name_length;
    if (d) {
        char* name = nullptr;
        int64_t bytes = 0;
        int rc = zqjts_from_utf16(q->text, q->name_length, qm::host_record()->default_pool, &name, &bytes);
        // Answers 0 and 4 are both taken as having delivered a name, which then goes back to the
        // default pool it came from. Any other answer only loses the trace line; the description
        // still counts as successful.
        if (rc == 0 || rc == 4) {
            host_log_line("zqjtsd: column=%i name=%*s type=%lli size=%lli", column, static_cast<int>(bytes), name,
                          static_cast<long long>(q->data_type), static_cast<long long>(q->column_size));
            pool_free(qm::host_record()->default_pool, name, -1);
        }
        host_log_line("--- end zqjtsd ---");
    }
    return 0;
}

// The column size as the bound length: a size beyond the 16-bit length is refused.
bool size_fits(ZQJTS* q) {
    // The largest size accepted is 65535 - 64 = 65471, which leaves space below the 16-bit limit.
    // 65472 is refused, and so is a negative size.
    if (q->column_size >= 0 && q->column_size <= 0xFFFF - 64) return true;
    journal_put(q->journal, 4, u"Column %i is %lli bytes long, more than a column buffer can hold", 0, q->column,
                static_cast<long long>(q->column_size));
    forward(q->journal);
    return false;
}

int64_t* indicator_or_none(int64_t* indicator) {
    // Without an indicator the driver gets the constant QJTS_NO_INDICATOR in pointer form. It is a
    // marker and not storage, so nothing here may read or write through it.
    return indicator ? indicator : reinterpret_cast<int64_t*>(static_cast<uintptr_t>(QJTS_NO_INDICATOR));
}

}  // namespace

// ---- diagnostics record ------------------------------------------------------------

int zqjtsm(ZQJTSM* m, const char16_t* operation_name, uint32_t status, int32_t kind, QJTSHANDLE* handle) {
    // Turns one operation's status into the client's answer and reports it. A status of QJTS_OK
    // adds no message, QJTS_INFO is reported at severity 0 and still answers 0, and any other
    // status answers 1.
    if (!m) {
        internal_error("NULL pointer to ZQJTSM structure in zqjtsmi");
        return 1;
    }
    // If the record cannot be set up, the status is not examined at all and the answer is 2.
    int answer = setup_m(m);
    if (answer == 0) {
        trace_m(m, "-zqjtsm", u"zqjtsm: begin ========= %S");
        // Only the pointer is kept, and later traces read it again, so the name must outlive the
        // record's use. The calls in this client pass string literals. It is stored before
        // read_records, which puts it into its messages.
        m->operation = operation_name;
        m->records = 0;
        if (status != QJTS_OK) {
            answer = status == QJTS_INFO ? 0 : 1;
            const int severity = status == QJTS_INFO ? 0 : 1;
            // Errors and information have separate switches, which zqjtsi copies from the client's
            // report_errors and information. They affect the reporting only, not the answer.
            const bool report = status == QJTS_INFO ? m->report_information : m->report_errors;
            // Keeping takes precedence over both switches: the records go into the journal in any
            // case, without the status's own text in front of them.
            if (m->keep_in_journal) {
                read_records(m, kind, handle, severity);
            } else if (report) {
                int64_t needed = 0;
                kernel_format_message(m->journal, static_cast<int32_t>(status), m->buffer, m->capacity, &needed);
                // The message may need more room than there is, so the end is limited to leave
                // space for the terminator. With a capacity of 1000, a need of 1200 ends at index
                // 999.
                const int64_t n = needed < m->capacity - 1 ? needed : m->capacity - 1;
                m->buffer[n] = 0;
                journal_put_code(m->journal, severity ? 4 : 2, kMsgDiagnosticsStatus,
                                 static_cast<const char16_t*>(m->buffer));
                read_records(m, kind, handle, severity);
            }
        }
    }
    // Runs after a clean status too, so anything else waiting in the record's journal is sent on
    // at this point.
    if (!m->keep_in_journal && own_journal(m)) forward(m->journal);
    trace_m(m, "-zqjtsm", u"zqjtsm: end =========== %S");
    return answer;
}

// Lets other code put a message through a record under the same severity and forwarding rules. The
// record needs no setup first, because without a journal the kernel's own is used.
void zqjts_journal_message(ZQJTSM* m, int severity, int32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    vjournal_message(m, severity, code, ap);
    va_end(ap);
}

void zqjtsme(ZQJTSM* m) {
    if (!m) {
        internal_error("NULL pointer to ZQJTSM structure in zqjtsme");
        return;
    }
    // The debug word is tested once, and the lambda below picks the journal anew on each call.
    // Traces written after m->journal is cleared therefore go to the kernel's own journal and not
    // to a destroyed one.
    const bool t = zsql_test_debug_word("-zqjtsme") != 0;
    auto trace = [&](const char16_t* text) {
        if (t)
            journal_put(m->journal ? m->journal : kernel_own_journal(), 0, text, 0,
                        m->operation ? m->operation : u"unknown");
    };
    trace(u"zqjtsm: begin --- %S");
    if (own_journal(m)) {
        trace(u"zqjtsm: Send journal to QOX log. %S");
        trace(u"zqjtsm: Destroy journal. %S");
        // What the journal still holds is sent before it is destroyed; in the other order those
        // messages would be lost.
        forward(m->journal);
        journal_destroy(m->journal);
    }
    // Cleared before the pool is handled, because the traces that follow look at this field to
    // choose their journal.
    m->journal = nullptr;
    // Destroys whatever pool the record still names. A pool shared with the client must have been
    // taken out beforehand, as zqjtse does, or it would be destroyed twice.
    if (m->pool) {
        trace(u"zqjtsm: Destroy memory pool. %S");
        pool_destroy(m->pool);
        m->pool = nullptr;
    }
    trace(u"zqjtsm: end ----- %S");
    // The last traces went to the kernel's own journal, which the other paths here do not flush,
    // so it is flushed when tracing is on.
    if (t) forward(kernel_own_journal());
    m->operation = nullptr;
    // The buffer was part of the pool. Clearing it together with the capacity makes a later
    // setup_m allocate a new one.
    m->buffer = nullptr;
    m->capacity = 0;
    m->records = 0;
}

// ---- connection and execution ------------------------------------------------------

int zqjts_connect_zsqluse(ZQJTS* q, const ZSQLUSE* use, int flags) {
    const bool trace = zsql_test_debug_word("-zqjts") != 0;
    // A null client is handed on so that zqjtsi reports it in its usual way.
    if (!q) return zqjtsi(q, flags);
    // The client starts from zero, and handles it held before are forgotten without being
    // released. One that is already in use has to go through zqjtse first. After the refusal below
    // it is still zeroed, so zqjtse can be called on it.
    std::memset(q, 0, sizeof *q);
    // The message names the libref even when use is null: the length is then 0 and the text empty.
    if (!use || !use->connection || use->connection_length <= 0) {
        const int n = use ? use->libref_length : 0;
        zsql_message(kMsgNoConnectionString, n, n, use ? use->libref : "");
        return 1;
    }
    constexpr int64_t kContextCapacity = 100;
    char16_t context[kContextCapacity];
    int64_t needed = 0;
    // The context only decorates messages. If it cannot be formatted it becomes an empty text and
    // the connection goes ahead.
    if (kernel_format_message(kernel_own_journal(), kMsgContextFor, context, kContextCapacity, &needed,
                              use->display_name) != 0)
        needed = 0;
    // The text is cut to 99 characters so that the terminator fits the array of 100.
    const int64_t context_length = needed < kContextCapacity - 1 ? needed : kContextCapacity - 1;
    context[context_length] = 0;
    // Points into this function's stack while zqjtsi runs, because the pool that will hold the
    // copy does not exist yet. It must not stay there after the return.
    q->context = context;
    // The connection string is borrowed, not copied, so the record behind use has to stay in place
    // as long as zqjtsi may be called for this client.
    q->connection = use->connection;
    q->connection_length = static_cast<int32_t>(use->connection_length);
    q->dbms = use->database ? 1 : 0;
    q->report_errors = 1;
    q->information = use->trace;
    q->detail = use->detail;
    q->trace = trace ? 1 : 0;
    const int answer = zqjtsi(q, flags);
    // the context outlives this call in the client's pool
    q->context = nullptr;
    // When zqjtsi fails early there is no pool. The context then stays null and ctx supplies its
    // general text.
    if (q->pool) {
        // One more character than the length, so the copy takes the terminator along. If the
        // allocation fails, the answer of zqjtsi is still returned unchanged.
        auto* copy = static_cast<char16_t*>(pool_take(q->pool, (context_length + 1) * 2));
        if (copy) {
            std::memcpy(copy, context, static_cast<size_t>(context_length + 1) * 2);
            q->context = copy;
        }
    }
    return answer;
}

// Builds the client in stages: journal, pool, extension, environment, connection handle,
// connection, statement handle. A stage that is already there is skipped, so a repeated call goes
// on where the client stands. A failure answers 1, or 2 for memory, and leaves the earlier stages
// in q for zqjtse to release.
int zqjtsi(ZQJTS* q, int /*flags*/) {
    if (!q) {
        journal_put(kernel_own_journal(), 4, u"NULL pointer to struct ZQJTS in zqjtsi%S", 0, kNoContext);
        return 1;
    }
    q->trace = zsql_test_debug_word("-zqjts") != 0;
    trace_q(q, u"*** begin zqjtsi ***");
    // Reduced to 0 or 1 because the binders add it to buffer sizes as a number of bytes.
    q->nul_terminate = q->nul_terminate ? 1 : 0;
    q->diagnostics.report_errors = q->report_errors;
    q->diagnostics.report_information = q->information;
    if (!q->kernel) q->kernel = qm::globals().kernel;
    ZTSOBJECT* kernel = q->kernel;

    if (!q->journal) {
        trace_q(q, u"zqjtsi: Create QJ journal.");
        ZTSJOURNALDESC description{1000, 0x10000, 0, nullptr, nullptr};
        q->journal = kernel_slot<ZTSKCREATEJOURNALFN>(kernel, KERNEL_SLOT_CREATE_JOURNAL)(
            kernel, &description, kernel_own_journal(), kClientName, get_wide_length(kClientName));
        if (!q->journal) {
            trace_q(q, u"*** zqjtsi cannot create journal ***");
            zsql_message(kMsgNoJournal, ctx(q));
            return 1;
        }
        trace_q(q, u"zqjtsi: Journal has been created.");
    } else {
        trace_q(q, u"zqjtsi: Already have a journal handle.");
    }
    // The diagnostics record borrows the client's journal, so driver messages and the client's own
    // come out in one sequence. zqjtse takes it back before destroying it.
    if (!q->diagnostics.journal) q->diagnostics.journal = q->journal;

    if (!q->pool) {
        trace_q(q, u"zqjtsi: Create QJ memory pool.");
        q->pool = create_pool(kernel, q->journal, kClientName);
        if (!q->pool) {
            zsql_message(kMsgNoPool, ctx(q));
            trace_q(q, u"*** zqjtsi out of memory ***");
            return 2;
        }
        trace_q(q, u"zqjtsi: Memory pool has been createed.");
    } else {
        trace_q(q, u"zqjtsi: Memory pool has already been createed.");
    }
    // The pool is shared in the same way, so the record's text buffer will be allocated from the
    // client's pool.
    if (!q->diagnostics.pool) q->diagnostics.pool = q->pool;

    if (!q->extension) {
        trace_q(q, u"zqjtsi: Load the QJTS extension.");
        // The 6 is the length of the name "qjedcm" and has to change with it.
        q->extension = kernel_slot<ZTSKLOADEXTFN>(kernel, KERNEL_SLOT_LOAD_EXTENSION)(kernel, u"qjedcm", 6, q->journal);
        if (!q->extension) {
            journal_put_code(q->journal, 4, kMsgNoExtension, u"QJTS", q->context ? q->context : u" in SQL command");
            // journal_put_code only places the message in the client's journal. It has to be sent
            // from here, since this path returns without going through check.
            forward(q->journal);
            return 1;
        }
        trace_q(q, u"zqjtsi: QJTS extension has been loaded.");
    } else {
        trace_q(q, u"zqjtsi: QJTS extension has already been loaded.");
    }

    if (!q->environment) {
        trace_q(q, u"zqjtsi: Allocate an environment handle.");
        auto create = reinterpret_cast<ZTSEXTCREATEFN>(q->extension->fns[ZTSEXT_SLOT_CREATE]);
        // An extension whose create slot is empty is treated like one that failed to create an
        // environment.
        q->environment = create ? static_cast<QJTSHANDLE*>(create(q->extension, q->journal)) : nullptr;
        if (!q->environment) {
            zsql_message(kMsgNoEnvironmentHandle, ctx(q));
            return 1;
        }
        trace_q(q, u"zqjtsi: Environment handle has been allocated.");
    } else {
        trace_q(q, u"zqjtsi: Environment handle has already been allocated.");
    }

    if (!q->connection_handle) {
        trace_q(q, u"zqjtsi: Allocate a connection handle.");
        uint32_t st = call<qjts_alloc_handle_fn>(q->environment, QJTS_KIND_ENV, QJTS_OP_ALLOC_HANDLE,
                                                 static_cast<int32_t>(QJTS_KIND_CONNECTION), &q->connection_handle);
        // The status and the handle are both tested, since neither alone proves that there is a
        // usable handle. The field is cleared on failure so that zqjtse does not try to free a
        // half-made one.
        if ((st != QJTS_OK && st != QJTS_INFO) || !q->connection_handle) {
            q->connection_handle = nullptr;
            zsql_message(kMsgNoConnectionHandle, ctx(q));
            return 1;
        }
        trace_q(q, u"zqjtsi: Connection handle has been allocated.");
    } else {
        trace_q(q, u"zqjtsi: Connection handle has already been allocated.");
    }

    // Without a connection string the setup ends here with success. The client has a connection
    // handle but is not connected, and zqjtsq refuses to run statements on it.
    if (!q->connection) {
        trace_q(q, u"zqjtsi: No connection string specified.");
        return 0;
    }
    if (q->connected) {
        trace_q(q, u"zqjtsi: Already connected.");
    } else {
        if (q->detail) zsql_message(q->dbms ? kMsgDialectSpoken : kMsgDialectNotSpoken);
        // The attribute is set while the handle is still unconnected, and a failure ends the setup
        // before any connection is tried.
        uint32_t st = call<qjts_set_attr_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_SET_CONNECT_ATTR,
                                             static_cast<int32_t>(QJTS_ATTR_DBMS), uint64_t{q->dbms ? 1u : 0u},
                                             static_cast<int32_t>(QJTS_IS_UINT32));
        if (check(q, u"QJTSSetConnectAttr", st, QJTS_KIND_CONNECTION, q->connection_handle) != 0) return 1;
        q->connected = 0;
        // A negative length means that the string is terminated and still has to be measured.
        if (q->connection_length < 0) q->connection_length = static_cast<int32_t>(get_wide_length(q->connection));
        if (q->trace) {
            std::string shown = masked_connection(q, q->connection_length);
            zsql_trace(u"zqjtsi: Connection string =  %*.*s", static_cast<int>(shown.size()),
                       static_cast<int>(shown.size()), shown.c_str());
        }
        // the completed string holds the password: it is never shown and is wiped
        static char16_t completed[1024];
        int32_t completed_length = 0;
        st = call<qjts_driver_connect_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_DRIVER_CONNECT,
                                          static_cast<void*>(nullptr), q->connection, q->connection_length, completed,
                                          1024, &completed_length, 0);
        // The wipe stands before the status is judged. The early return after a failed connect
        // would otherwise skip it.
        std::memset(completed, 0, sizeof completed);
        if (check(q, u"QJTSDriverConnect", st, QJTS_KIND_CONNECTION, q->connection_handle) != 0) return 1;
        trace_q(q, u"zqjtsi: Connection made.");
        // Set only once the connect has passed its check. zqjtsq requires it, and zqjtse
        // disconnects only when it is set.
        q->connected = 1;
    }

    if (!q->statement) {
        trace_q(q, u"zqjtsi: Allocate a statement handle.");
        uint32_t st = call<qjts_alloc_handle_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_ALLOC_HANDLE,
                                                 static_cast<int32_t>(QJTS_KIND_STATEMENT), &q->statement);
        if ((st != QJTS_OK && st != QJTS_INFO) || !q->statement) {
            q->statement = nullptr;
            zsql_message(kMsgNoStatementHandle, ctx(q));
            return 1;
        }
        trace_q(q, u"zqjtsi: Statement handle has been allocated.");
        // Zero means that the caller chose no encoding, so the session's own encoding number is
        // used.
        if (q->encoding_value == 0) q->encoding_value = static_cast<uint32_t>(qm::host_record()->nls->encoding_number);
        st = call<qjts_set_attr_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_SET_STMT_ATTR,
                                    static_cast<int32_t>(QJTS_ATTR_ENCODING), uint64_t{q->encoding_value},
                                    static_cast<int32_t>(QJTS_IS_UINT32));
        if (check(q, u"QJTSSetStmtAttr null termination", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
        // Tells the driver whether character values end with a NUL. zqjtsac and zqjtsbc bind one
        // byte more when the flag is 1, so both sides must agree.
        st = call<qjts_set_attr_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_SET_STMT_ATTR,
                                    static_cast<int32_t>(QJTS_ATTR_NUL_TERMINATE), uint64_t{q->nul_terminate},
                                    static_cast<int32_t>(QJTS_IS_UINT32));
        if (check(q, u"QJTSSetStmtAttr null termination", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    } else {
        trace_q(q, u"zqjtsi: Statement handle has already been allocated.");
    }

    // These three requests share q->text, so each name is copied into the pool before the next is
    // read. They are repeated on each call, even when the connection was already there.
    if (keep_item(q, 47, &q->user, &q->user_length, kMsgUserNameNoMemory) != 0) return 2;
    if (keep_item(q, 16, &q->database, &q->database_length, kMsgDatabaseNameNoMemory) != 0) return 2;
    if (keep_item(q, 6, &q->driver, &q->driver_length, kMsgDriverNameNoMemory) != 0) return 2;
    trace_q(q, u"zqjtsi: Is the driver or DBMS transaction capable?");
    uint32_t txn = 0;
    // Unlike the names above, this answer is required: without it zqjtse could not tell whether
    // there is a transaction to end.
    if (!info_number(q, 46, QJTS_IS_UINT32, u"QJTSGetInfo", &txn)) return 1;
    // Any capability other than 0 counts; the kind of support makes no difference to the client.
    q->transaction_capable = txn != 0;
    if (q->detail)
        zsql_message(q->transaction_capable ? kMsgDriverCommits : kMsgDriverCannotCommit, q->driver ? q->driver : u"");
    uint64_t longest = 0;
    if (info_number(q, 105, QJTS_IS_UINT64, u"QJTSGetInfo MAX_STATEMENT_LEN", &longest)) {
        q->max_statement_length = static_cast<int64_t>(longest);
        if (q->detail) zsql_message(kMsgLongestStatement, static_cast<unsigned long long>(longest));
    } else {
        // An unknown limit is stored as 0 and does not fail the setup.
        q->max_statement_length = 0;
    }
    if (q->trace) {
        // The survey only writes to the client's journal, so the forward after it is what brings
        // the list to the log.
        survey(q);
        forward(q->journal);
        trace_q(q, u"*** end zqjtsi ***");
    }
    return 0;
}

// Runs one statement and stores the number of result columns and the row count, which binding and
// fetching build on. It needs a client that zqjtsi has set up and connected.
int zqjtsq(ZQJTS* q, const char16_t* statement, int64_t length) {
    if (!q) {
        internal_error("NULL pointer to struct ZQJTS in zqjtsq");
        return 1;
    }
    if (!q->journal) {
        internal_error("No journal handle in zqjtsq");
        return 1;
    }
    trace_q(q, u"*** begin zqjtsq ***");
    // A negative length asks for the terminated statement to be measured.
    if (length < 0) length = get_wide_length(statement);
    const int n = static_cast<int>(length);
    if (q->detail) zsql_message(kMsgStatementSent, n, n, statement, n);
    if (!q->connected) {
        zsql_message(kMsgNotConnected, ctx(q));
        return 1;
    }
    trace_q(q, u"zqjtsq: Close statement cursor.");
    // One statement handle serves all statements of the client, so the cursor of the previous one
    // is closed before the next runs. The status is not looked at, because on the first run there
    // is no cursor to close.
    call<qjts_free_stmt_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_FREE_STMT, 0);
    // Messages left from earlier work are sent now, so they appear ahead of those this statement
    // causes.
    if (own_journal(&q->diagnostics)) {
        trace_q(q, u"zqjtsq: Send journal to QOX log.");
        forward(q->diagnostics.journal);
    }
    trace_q(q, u"zqjtsq: Execute direct.");
    uint32_t st = call<qjts_exec_direct_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_EXEC_DIRECT, statement, n);
    if (check(q, u"QJTSExecDirect", st, QJTS_KIND_STATEMENT, q->statement) != 0) {
        if (q->information) zsql_message(kMsgStatementFailed, n, n, n, statement);
        return 1;
    }
    if (q->information) zsql_message(kMsgStatementRan, q->context ? q->context : u"");
    // bind_check_column compares against this count, so it has to be read before a caller binds
    // columns.
    st = call<qjts_num_result_cols_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_NUM_RESULT_COLS, &q->result_columns);
    if (check(q, u"QJTSNumResultCols", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    st = call<qjts_row_count_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_ROW_COUNT, &q->row_count);
    if (check(q, u"QJTSRowCount", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    trace_q(q, u"*** end zqjtsq ***");
    return 0;
}

// Takes the client down in the reverse order of its making. Each part is tested and then cleared,
// so the call works on a client that zqjtsi left half built, and a second call finds nothing to
// release.
int zqjtse(ZQJTS* q) {
    if (!q) {
        journal_put(kernel_own_journal(), 4, u"NULL pointer to struct ZQJTS in zqjtse%S", 0, kNoContext);
        return 1;
    }
    trace_q(q, u"*** begin zqjtse ***");
    if (q->statement) {
        trace_q(q, u"zqjtse: Close statement cursor.");
        call<qjts_free_stmt_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_FREE_STMT, 0);
        trace_q(q, u"zqjtse: Free statement handle.");
        call<qjts_free_handle_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_FREE_HANDLE);
        q->statement = nullptr;
    }
    if (q->connection_handle && q->transaction_capable) {
        trace_q(q, u"zqjtse: End transaction.");
        // The transaction has to be ended while the connection still stands, so this comes before
        // the disconnect.
        uint32_t st = call<qjts_end_tran_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_END_TRAN, 0);
        // A failure here is reported but does not stop the teardown, since the remaining handles
        // still have to be released. The same holds for the disconnect below.
        check(q, u"QJTSEndTran", st, QJTS_KIND_CONNECTION, q->connection_handle);
        q->transaction_capable = 0;
    }
    if (q->connected) {
        trace_q(q, u"zqjtse: Disconnect.");
        uint32_t st = call<qjts_disconnect_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_DISCONNECT);
        check(q, u"QJTSDisconnect", st, QJTS_KIND_CONNECTION, q->connection_handle);
        q->connected = 0;
    }
    if (q->connection_handle) {
        trace_q(q, u"zqjtse: Free connection handle.");
        call<qjts_free_handle_fn>(q->connection_handle, QJTS_KIND_CONNECTION, QJTS_OP_FREE_HANDLE);
        q->connection_handle = nullptr;
    }
    if (q->environment) {
        trace_q(q, u"zqjtse: Free environment handle.");
        call<qjts_free_handle_fn>(q->environment, QJTS_KIND_ENV, QJTS_OP_FREE_HANDLE);
        q->environment = nullptr;
    }
    if (q->extension) {
        trace_q(q, u"zqjtse: Destroy QJTS.");
        // Released after the handles, because freeing them still calls operations of this
        // extension.
        q->extension->release(q->extension);
        q->extension = nullptr;
    }
    if (q->journal && q->journal != kernel_own_journal()) {
        // The record borrowed this journal. Without the reset, zqjtsme would flush and destroy it
        // a second time.
        if (q->diagnostics.journal == q->journal) q->diagnostics.journal = nullptr;
        trace_q(q, u"zqjtse: Send journal to QOX log.");
        forward(q->journal);
        trace_q(q, u"zqjtse: Destroy journal.");
        journal_destroy(q->journal);
    }
    q->journal = nullptr;
    if (q->pool) {
        // The same applies to a shared pool, and the record's text buffer goes with it because it
        // was allocated there.
        if (q->diagnostics.pool == q->pool) {
            q->diagnostics.pool = nullptr;
            q->diagnostics.buffer = nullptr;
        }
        trace_q(q, u"zqjtse: Destroy memory pool.");
        pool_destroy(q->pool);
        q->pool = nullptr;
    }
    // What is left in the record now is only what it did not share with the client, so it can
    // release that itself.
    zqjtsme(&q->diagnostics);
    q->kernel = nullptr;
    q->result_columns = 0;
    q->row_count = 0;
    // The three names were copies in the pool just destroyed, so the pointers must not be used any
    // more.
    q->user = q->database = q->driver = nullptr;
    q->user_length = q->database_length = q->driver_length = 0;
    q->max_statement_length = 0;
    trace_q(q, u"*** end zqjtse ***");
    return 0;
}

int zqjts_to_utf16(const char* text, int64_t length, ZTSOBJECT* pool, char16_t** out, int64_t* characters) {
    *out = nullptr;
    *characters = 0;
    // A negative length means terminated text, and a null text then counts as empty.
    if (length < 0) length = text ? static_cast<int64_t>(std::strlen(text)) : 0;
    // Messages quote at most the first 100 bytes of the text: one of 250 bytes is shown as 100
    // followed by "...".
    const int shown = static_cast<int>(length < 100 ? length : 100);
    const char* ending = shown < length ? "..." : ".";
    ZTSOBJECT* journal = kernel_own_journal();
    ZTSTSENV* env = qm::host_record()->ts_env;
    ZTSOBJECT* transcoder = env ? env->to_utf16 : nullptr;
    // Without a transcoder or a pool there is no message, only the failure answer, with *out null
    // and *characters 0.
    if (!transcoder || !pool) return kConvertFailed;
    struct {
        int32_t first = 1;
        uint8_t rest[60] = {};
    } options;
    auto convert = reinterpret_cast<ZTSTSCONVERTFN>(transcoder->fns[ZTSTS_SLOT_CONVERT]);
    // The first guess is two bytes for each input byte, which is exact when each byte stands for
    // one character.
    int64_t room = 2 * length;
    int result = kConvertDone;
    bool resized = false;
    int attempt = 1;
    for (; attempt <= kAttempts; ++attempt) {
        // An empty text still asks for 2 bytes, so the pool does not get a request for none.
        auto* block = static_cast<char16_t*>(pool_take(pool, room > 0 ? room : 2));
        if (!block) {
            journal_put_code(journal, 4, kMsgToUtf16NoMemory, static_cast<long long>(length),
                             static_cast<long long>(room), pool_description(pool), shown, shown, text, ending);
            return kConvertNoMemory;
        }
        int64_t needed = 0;
        int32_t rc = convert(transcoder, text, length, block, room, &needed, &options);
        // A substitution is a success with a remark. It is noted in the journal and remembered in
        // result, then the status is cleared so that the block is handled like any other. The
        // remark survives a second pass into a block of exact size.
        if (rc == kTsConvertSubstituted) {
            result = kConvertSubstituted;
            journal_put_code(journal, 3, rc);
            rc = 0;
        }
        // The block was too small: it is given back and the next attempt doubles the room.
        // Starting from 0 it goes to 2, since doubling 0 would not help.
        if (rc == kTsConvertShort) {
            pool_give(pool, block);
            room = room > 0 ? 2 * room : 2;
            continue;
        }
        if (rc == kTsConvertBad) {
            pool_give(pool, block);
            journal_put_code(journal, 4, rc);
            return kConvertFailed;
        }
        if (rc != 0) {
            pool_give(pool, block);
            journal_put_code(journal, 2, kMsgToUtf16Failed, pool_description(pool), shown, shown, text, ending);
            journal_put_code(journal, 2, rc);
            return kConvertOther;
        }
        // After the first success the text is converted again into a block of exactly the needed
        // size. Five UTF-8 bytes holding four characters start with 10 bytes of room, need 8, and
        // are redone with 8. Five plain ASCII bytes need all 10 and are kept at once. The flag
        // limits this to one repetition.
        if (!resized && needed != room) {
            resized = true;
            pool_give(pool, block);
            room = needed;
            continue;
        }
        *out = block;
        *characters = needed / 2;
        // The block now belongs to the caller, who returns it to the same pool. No terminator is
        // added here, so the character count has to travel with it.
        return result;
    }
    journal_put_code(journal, 4, kMsgToUtf16GaveUp, attempt, pool_description(pool), static_cast<long long>(length),
                     shown, shown, text, ending);
    return kConvertFailed;
}

// ---- results -----------------------------------------------------------------------

int zqjtsac(ZQJTS* q, int32_t column, char** buffer, uint16_t* length, int64_t* indicator) {
    // Binds a character column to a new buffer. The block comes from the client's pool and is gone
    // after zqjtse, so values must be used or copied before then.
    const int a = zsql_test_debug_word("zqjtsac");
    if (!q) {
        host_log_line("%1zNULL pointer to struct ZQJTS in zqjtsac");
        return 1;
    }
    if (a) host_log_line("+++ begin zqjtsac +++");
    if (bind_check_column(q, column, nullptr, "%1zColumn number out of range in zqjtsac")) return 1;
    if (describe(q, column) != 0) return 1;
    // Has to come before the narrowing to 16 bits below: a column of 70000 bytes would otherwise
    // be stored as 4464.
    if (!size_fits(q)) return 1;
    *length = static_cast<uint16_t>(q->column_size);
    // The allocation may be larger than the length reported: 20 bytes of data with the NUL flag
    // set and no padding word take 21, while *length stays 20. The debug word zqjts_pad adds its
    // number as extra bytes.
    const int64_t size = *length + q->nul_terminate + zsql_test_debug_word("zqjts_pad");
    *buffer = static_cast<char*>(pool_take(q->pool, size > 0 ? size : 1));
    if (!*buffer) {
        zsql_message_mem(kMsgNoColumnBuffer, static_cast<int>(size), ctx(q));
        return 2;
    }
    if (a > 2) host_log_line("zqjtsac: calling QJTSBindCol for column %i", column);
    uint32_t st = call<qjts_bind_col_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_BIND_COL, column,
                                         static_cast<int32_t>(QJTS_BIND_CHAR), static_cast<void*>(*buffer), size,
                                         indicator_or_none(indicator));
    // When the bind fails, *buffer still points to the block, which stays in the pool until that
    // is destroyed.
    if (check(q, u"QJTSBindCol", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    if (a) host_log_line("+++ end zqjtsac +++");
    return 0;
}

// Binds a character column to memory of the caller. The driver keeps the address, so the buffer
// and the indicator have to stay in place while rows are fetched.
int zqjtsbc(ZQJTS* q, int32_t column, char* buffer, int64_t size, int64_t* indicator) {
    const int a = zsql_test_debug_word("zqjtsbc");
    if (!q) {
        host_log_line("%1zNULL pointer to struct ZQJTS in zqjtsbc");
        return 1;
    }
    if (a) host_log_line("+++ begin zqjtsbc +++");
    if (bind_check_column(q, column, nullptr, "%1zColumn number out of range in zqjtsbc")) return 1;
    // Runs even when the caller gives a size, because it also checks the column with the driver
    // and refreshes the column fields in q.
    if (describe(q, column) != 0) return 1;
    // A size below 1 asks for the column's own size, which must pass the 16-bit test. A size given
    // by the caller is taken as it is.
    if (size < 1) {
        if (!size_fits(q)) return 1;
        size = q->column_size;
    }
    if (a > 2) host_log_line("zqjtsbc: calling QJTSBindCol for column %i", column);
    // the caller's buffer holds size + the NUL flag bytes
    uint32_t st = call<qjts_bind_col_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_BIND_COL, column,
                                         static_cast<int32_t>(QJTS_BIND_CHAR), static_cast<void*>(buffer),
                                         size + q->nul_terminate, indicator_or_none(indicator));
    if (check(q, u"QJTSBindCol", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    if (a) host_log_line("+++ end zqjtsbc +++");
    return 0;
}

// Binds a column to a 32-bit integer of the caller. The width is fixed at 4 bytes, so the column
// is not described first, and q's column fields keep the values of the last described column.
int zqjtsbi32(ZQJTS* q, int32_t column, int32_t* destination, int64_t* indicator) {
    const int a = zsql_test_debug_word("zqjtsbi32");
    if (!q) {
        host_log_line("%1zNULL pointer to struct ZQJTS in zqjtsbi32");
        return 1;
    }
    if (a) host_log_line("+++ begin zqjtsbi32 +++");
    if (bind_check_column(q, column, nullptr, "%1zColumn number out of range in zqjtsbi32")) return 1;
    if (a > 2) host_log_line("zqjtsbi32: calling QJTSBindCol for column %i", column);
    uint32_t st = call<qjts_bind_col_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_BIND_COL, column,
                                         static_cast<int32_t>(QJTS_BIND_INT32), static_cast<void*>(destination),
                                         int64_t{4}, indicator_or_none(indicator));
    if (check(q, u"QJTSBindCol", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    if (a) host_log_line("+++ end zqjtsbi32 +++");
    return 0;
}

// Moves to the next row, whose values arrive in the buffers bound before. The answer is 0 for a
// row, -1 at the end of the result, and 1 or 2 for a failure, so a loop has to tell the negative
// answer from the positive ones.
int zqjtsf(ZQJTS* q) {
    const int a = zsql_test_debug_word("zqjtsf");
    if (!q) {
        host_log_line("%1zNULL pointer to struct ZQJTS in zqjtsf");
        return 1;
    }
    if (a) host_log_line("=== begin zqjtsf ===");
    uint32_t st = call<qjts_fetch_fn>(q->statement, QJTS_KIND_STATEMENT, QJTS_OP_FETCH);
    // Stored by hand because the end of the data returns before check. zqjtsm would count that
    // status as an error and answer 1.
    q->last_status = st;
    if (st == QJTS_NO_DATA) return -1;
    if (check(q, u"QJTSFetch", st, QJTS_KIND_STATEMENT, q->statement) != 0) return 1;
    if (a) host_log_line("=== end zqjtsf ===");
    return 0;
}
