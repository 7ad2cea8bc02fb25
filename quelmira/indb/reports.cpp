// The check that functions the procedure needs are published in the database, and the
// information reports the debug words ask for: small programs that copy a dictionary
// answer into a work table and print it.
#include <cstring>
#include <string>

#include "frame/host_calls.h"
#include "indb/code_text.h"
#include "indb/debug_words.h"
#include "indb/diagnostics.h"
#include "indb/qjts.h"
#include "indb/setup_record.h"
#include "indb/submit.h"
#include "indb/survey.h"

namespace {

// Asks the database's dictionary about functions in two ways. The check connects a client of its
// own, joins query fragments into a list, and run_query turns that list into UTF-16 and executes
// it; the caller then binds columns and fetches rows, in that order, and the client is closed at
// the end. The reports use no client: they join a program text that connects, copies a query's
// answer into a work table and prints it, and submit that text to the host. Both ways depend on
// the list being joined into one block, which is given back to the host's second pool after use.
void give_wide(ZTSOBJECT* pool, char16_t* block) {
    if (pool && block) reinterpret_cast<ZTSKPOOLFREEFN>(pool->fns[KPOOL_SLOT_FREE])(pool, block);
}

// Joins a query list, transcodes and executes it: 1 when its rows can be bound.
int run_query(ZQJTS* q, ZSQLLIST** list, uint32_t join_flags) {
    char* text = nullptr;
    int32_t length = 0;
    if (*list == nullptr || zcatp(list, nullptr, &text, &length, join_flags) != 0 || text == nullptr) return 0;
    char16_t* wide = nullptr;
    int64_t characters = 0;
    const int status = zqjts_to_utf16(text, length, q->pool, &wide, &characters);
    // The joined text is finished with once the UTF-16 copy has been attempted, so it is freed
    // before the status is examined, on success and failure alike.
    pool_free(qm::host_record()->second_pool, text);
    // The shortfall is noted as two bytes for each byte of the session text, so a text of 500
    // bytes is noted as 1000.
    if (status == kConvertNoMemory) host_note_memory_shortfall(2 * static_cast<int64_t>(length));
    // A conversion that had to substitute characters is still executed; statuses above that one
    // give up.
    if (status > kConvertSubstituted) return 0;
    const int rc = zqjtsq(q, wide, characters);
    give_wide(q->pool, wide);
    return rc == 0 ? 1 : 0;
}

// Counts commas and adds one, so "'A','B','C'" gives 3 and an empty text gives 1. A comma inside a
// quoted name would be counted as a separator too.
int name_count(const char* names) {
    int n = 1;
    for (const char* p = names; *p; ++p)
        if (*p == ',') ++n;
    return n;
}

// Takes off trailing blanks and NULs, as fixed-width column values carry them: "ABC  " with length
// 5 gives 3, and a value of blanks alone gives 0. Blanks inside the name stay.
int trimmed(const char* p, int n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

const char16_t kUdfExplanation[] =
    u"The acronym \"UDF\" means a User-Defined Function that runs in the DBMS as part of an SQL query. Some QOX "
    u"procedures use UDFs for in-database computation. The UDFs used by QOX are normally \"published\" (that is, "
    u"installed on the DBMS server) when the the QOX product that does in-database computation is installed. However, "
    u"something has gone wrong, and some UDF either was not published properly or has subsequently been dropped.";

// The per-name query of the check: each name with "Yes" when it is published. True
// when the query ran.
bool check_individually(ZSQLUSE* u, ZQJTS* q, const char* names, int level) {
    ZSQLLIST* l = zsql_list_new("Check UDFs individually", -1);
    if (l == nullptr) return false;
    zsql_list_add(l, "select all_names.functionname, ", -1, 0x20000);
    zsql_list_add(l, "(case when published_names.functionname is not null then 'Yes' else 'No' end) as yes_or_no ", -1,
                  0x40000);
    zsql_list_add(l, "from (", -1, 0x20000);
    const char* p = names;
    for (bool first = true; *p; first = false) {
        // Cuts the list at the next comma, or at the terminator for the last name. The names keep
        // their own quotes, because they are placed in the SQL as literals: "'A','B'" becomes two
        // selects joined by a union, one casting 'A' and one casting 'B'.
        const char* e = std::strchr(p, ',');
        const int32_t n = static_cast<int32_t>(e ? e - p : static_cast<int64_t>(std::strlen(p)));
        if (!first) zsql_list_add(l, " union ", -1, 0x42000);
        zsql_list_add(l, "select cast( ", -1, 0);
        zsql_list_add(l, p, n, 0);
        // No column of dbc.dbcinfov is selected; the table with its infokey condition merely
        // supplies a row to carry the literal.
        zsql_list_add(l, " as varchar(30)) as functionname from dbc.dbcinfov where infokey='Release'", -1, 0);
        p = e ? e + 1 : p + n;
    }
    // The outer join keeps a requested name that has no match. Its published side is then null,
    // which the case expression above turns into "No"; an inner join would lose exactly the names
    // being looked for.
    zsql_list_add(l, ") as all_names left outer join (", -1, 0x24000);
    zsql_list_add(l, "select distinct functionname from dbc.functions where functionname in (", -1, 0x20000);
    zsql_list_add(l, names, -1, 0);
    zsql_list_add(l, ") and (databasename=DATABASE or databasename='SYSLIB')", -1, 0x4000);
    zsql_list_add(l, ") as published_names on all_names.functionname=published_names.functionname order by 1", -1,
                  0x4000);
    if (!run_query(q, &l, u->detail ? static_cast<uint32_t>(ZCATP_LIST) : 0u)) return false;
    char* name = nullptr;
    uint16_t name_length = 0;
    int64_t name_indicator = 0;
    char* answer = nullptr;
    uint16_t answer_length = 0;
    int64_t answer_indicator = 0;
    // Both columns must be bound before the first fetch, which fills the same two buffers again
    // for every row. The buffers come from the client's pool and are not freed here; they go when
    // the caller closes the client.
    if (zqjtsac(q, 1, &name, &name_length, &name_indicator) != 0 ||
        zqjtsac(q, 2, &answer, &answer_length, &answer_indicator) != 0)
        return false;
    // Any nonzero answer ends the loop, whether the rows ran out or a fetch failed. The result
    // stays true in both cases, because it tells only that the query ran and the columns were
    // bound.
    while (zqjtsf(q) == 0) {
        // A negative indicator marks a null value, for which the buffer is not read and the name
        // is printed empty.
        const int n = name && name_indicator >= 0 ? trimmed(name, name_length) : 0;
        // The length test comes before the comparison so that three bytes are there to compare.
        // "No" fails on its length, or on its first byte if it arrives padded; a null answer also
        // counts as not published.
        const bool yes = answer && answer_indicator >= 0 && answer_length >= 3 && std::memcmp(answer, "Yes", 3) == 0;
        if (!yes)
            zsql_trace(u"%*zThe UDF %.*hs has not been published.", level, n, name ? name : "");
        else if (u->trace)
            zsql_trace(u"%3zThe UDF %.*hs has been published.", n, name);
    }
    return true;
}

}  // namespace

// Answers the number of missing functions, 0 when all are published, or -1 when that could not be
// found out. The names are a comma-separated list of quoted SQL literals, used unchanged in the
// queries and messages; they are compared with upper-cased function names, so they should be in
// upper case.
int zsql_check_udfs(ZSQLUSE* u, const char* names, uint32_t flags) {
    if (u == nullptr || names == nullptr) return -1;
    // With both flags set the note level wins; with neither, the level is 1.
    const int level = (flags & kUdfNoteLevel) ? 3 : (flags & kUdfWarningLevel) ? 2 : 1;
    ZQJTS q{};
    q.context = u" for checking UDFs";
    // Stays -1 through a failed connection, query, binding or fetch, so a caller can tell
    // "unknown" from "none missing".
    int answer = -1;
    if (zqjts_connect_zsqluse(&q, u, 0) == 0) {
        ZSQLLIST* l = zsql_list_new("Check UDFs", -1);
        // The distinct makes rows comparable with names: a function present both in the current
        // database and in SYSLIB, or there with several signatures, comes back as one row.
        zsql_list_add(l, "select distinct functionname from dbc.functions where upper(functionname) in (", -1, 0);
        zsql_list_add(l, names, -1, 0);
        zsql_list_add(l, ") and (databasename=DATABASE or databasename='SYSLIB');", -1, 0);
        char* column = nullptr;
        uint16_t column_length = 0;
        int64_t indicator = 0;
        // The condition order matters, as a column can be bound only after the statement has run.
        // The bound value is never read; the rows are simply counted.
        if (run_query(&q, &l, u->detail ? static_cast<uint32_t>(ZCATP_LIST) : 0u) &&
            zqjtsac(&q, 1, &column, &column_length, &indicator) == 0) {
            int rows = 0;
            int rc;
            while ((rc = zqjtsf(&q)) == 0) ++rows;
            const int count = name_count(names);
            // Only a clean end of rows gives a usable count. After a failed fetch the rows seen so
            // far would make published functions look missing, so the answer stays -1.
            if (rc == -1) {
                // With 3 names and 2 rows one function is missing; with more rows than names the
                // difference is held at 0 instead of going negative.
                const int missing = count - rows < 0 ? 0 : count - rows;
                answer = missing;
                if (missing == 0) {
                    if (u->detail)
                        host_log_line(
                            "%3zAll of the following %i UDFs that are required by the procedure have been published: "
                            "%s.",
                            count, names);
                } else {
                    // The flag is read before the branches below set it, so the explanation is
                    // printed here only if the record already had it set on entry.
                    if (u->explain) zsql_trace(u"%*z%S", level, kUdfExplanation);
                    // One missing name out of one would also satisfy the "none" test below, so
                    // this case comes first to get the singular wording.
                    if (count == 1) {
                        zsql_trace(
                            u"%*zThe following QOX-supplied UDF that is used by the procedure has not been published: "
                            u"%hs.",
                            level, names);
                        u->explain = 1;
                    } else if (missing == count) {
                        zsql_trace(
                            u"%*zNone of the following QOX-supplied %i UDFs that are used by the procedure have been "
                            u"published: %hs.",
                            level, count, names);
                        u->explain = 1;
                    } else {
                        zsql_trace(
                            u"%*z%i of the following %i QOX-supplied UDFs that are used by the procedure have not been "
                            u"published: %hs.",
                            level, missing, count, names);
                        // The same client can be used again because the counting query has been
                        // fetched to its end. The count alone does not tell which names are
                        // missing, so this second query names them.
                        if (check_individually(u, &q, names, level)) u->explain = 1;
                    }
                }
            }
        }
    }
    // Reached on every path after the argument check, including a failed connection; it also
    // releases the column buffers bound above.
    zqjtse(&q);
    return answer;
}

namespace {

// Shared by the QOX_PUT report and the report on all functions, which differ in the condition
// appended. The aliases are used again in the conditions, in the ordering and in the id and by
// statements of the print steps, so renaming one means changing all of those.
const char kFunctionQuery[] =
    "select \"DatabaseName\" as \"Database\", \"FunctionName\" as \"Function\", \"SpecificName\", "
    "\"FunctionType\" as \"FuncType\", "
    "case \"CharacterType\" when 1 then 'Latin' when 2 then 'Unicode' when 3 then 'KanjiSJIS' when 4 then 'Graphic' "
    "when 5 then 'Kanji1' when 0 then 'Other' else 'Unknown' end as \"CharType\", "
    "\"ExecProtectionMode\" as \"Protect\", \"RoutineKind\", \"ParameterStyle\" as \"ParamStyle\", "
    "\"NumParameters\" as \"NumberParams\", \"MaxOutParameters\" as \"MaxOutParams\", \"NullCall\" "
    "from dbc.functions ";
const char kFunctionCondition[] =
    "where upper(\"Database\") in (DATABASE, 'SYSLIB') and \"Function\" like '%QOX_PUT%' ";
// Unlike the condition above, this one does not restrict the database, so matching functions are
// listed wherever they are installed.
const char kAllCondition[] = "where \"Function\" like '%QOX_%' ";
// Ordering by database first keeps its rows together. The print steps use "by Database notsorted",
// which starts a new group whenever the value changes, so scattered rows would split a database
// into several groups.
const char kFunctionOrder[] = "order by \"Database\", \"Function\", \"SpecificName\"";

// Joins the database, the function's dictionary entry and its fields, with DBC.UdfInfo restricting
// the entries to functions. The row number counts the parameters from 1 within a database and
// function name, following the order of FieldId. The type codes are two characters wide, so
// one-letter codes such as 'D ' and 'I ' need their trailing blank. The condition and ordering are
// already included, so the caller appends just the closing text.
const char kParameterQuery[] =
    "select d.DatabaseNameI as \"Database\", t.TVMNameI as \"Function\", f.FieldName as \"Parameter\", "
    "row_number() over(partition by \"Database\", \"Function\" order by f.\"FieldId\") as \"ParmNo\", "
    "case f.FieldType when 'AT' then 'TIME' when 'BF' then 'BYTE' when 'BO' then 'BLOB' when 'BV' then 'VARBYTE' "
    "when 'CF' then 'CHAR' when 'CV' then 'VARCHAR' when 'CO' then 'CLOB' when 'D ' then 'DECIMAL' "
    "when 'DA' then 'DATE' when 'DH' then 'INTERVAL DAY TO HOUR' when 'DM' then 'INTERVAL DAY TO MINUTE' "
    "when 'DS' then 'INTERVAL DAY TO SECOND' when 'DY' then 'INTERVAL DAY' when 'F ' then 'FLOAT' "
    "when 'GF' then 'GRAPHIC' when 'GV' then 'VARGRAPHIC' when 'HM' then 'INTERVAL HOUR TO MINUTE' "
    "when 'HR' then 'INTERVAL HOUR' when 'HS' then 'INTERVAL HOUR TO SECOND' when 'I ' then 'INTEGER' "
    "when 'I1' then 'BYTEINT' when 'I2' then 'SMALLINT' when 'MI' then 'INTERVAL MINUTE' "
    "when 'MO' then 'INTERVAL MONTH' when 'MS' then 'INTERVAL MINUTE TO SECOND' when 'SC' then 'INTERVAL SECOND' "
    "when 'SZ' then 'TIMESTAMP WITH TIME ZONE' when 'TS' then 'TIMESTAMP' when 'TZ' then 'TIME WITH TIME ZONE' "
    "when 'UT' then 'UDT Type' when 'YM' then 'INTERVAL YEAR TO MONTH' when 'YR' then 'INTERVAL YEAR' "
    "else '?' end as \"DataType\", f.MaxLength, "
    "case f.\"CharacterType\" when 1 then 'Latin' when 2 then 'Unicode' when 3 then 'KanjiSJIS' when 4 then 'Graphic' "
    "when 5 then 'Kanji1' when 0 then 'Other' else 'Unknown' end as \"CharType\", "
    "case f.CollationFlag when 'A' then 'ASCII' when 'E' then 'EBCDIC' when 'H' then 'Host' "
    "when 'M' then 'Multinational' when 'J' then 'JIS_Col' when 'D' then 'Default (Client)' else 'Unknown' end "
    "as \"Collation\", "
    "case f.SPParameterType when 'I' then 'In' when 'O' then 'Out' when 'B' then 'In/Out' when 'R' then 'Result' "
    "when 'S' then 'Self as Result' else 'In?' end as \"In-Out\" "
    "from DBC.Dbase d, DBC.UdfInfo u, DBC.TVM t, DBC.TVFields f "
    "where d.DatabaseId = t.DatabaseId and t.TVMId = u.FunctionId and t.TVMId = f.TableId "
    "and upper(\"Database\") in (DATABASE, 'SYSLIB') and \"Function\" like '%QOX_PUT%' "
    "order by \"Database\", \"Function\", f.FieldId";

// Ends the query, then closes the parenthesis that report_head left open and with it the create
// table statement. The text starting with "***" is a comment statement that runs to its semicolon.
const char kQueryEnd[] = "  ;  ); *** end explicit pass-through;     execute( commit work; ) by teradata;  quit; ";

// Joins and submits one report program; false when the join failed (no report follows).
bool submit_report(ZSQLLIST* l) {
    char* text = nullptr;
    int32_t length = 0;
    if (l == nullptr || zcatp(&l, nullptr, &text, &length, 0) != 0) return false;
    // An empty join result submits nothing but still counts as success, so the reports after it go
    // ahead.
    if (text != nullptr) {
        zsql_submit_code(text, length, 1);
        pool_free(qm::host_record()->second_pool, text);
    }
    return true;
}

// Stops right after the opening parenthesis of the pass-through query. The caller must append the
// query, the closing parenthesis and the end of the procedure, or the submitted program is
// incomplete.
ZSQLLIST* report_head(const char* list_name, const char* connection, int32_t connection_length, const char* table) {
    ZSQLLIST* l = zsql_list_new(list_name, -1);
    if (l == nullptr) return nullptr;
    zsql_list_add(l, "proc sql; connect to teradata( ", -1, 0);
    zsql_list_add(l, connection, connection_length, 0);
    zsql_list_add(l, " ); create table work.", -1, 0);
    zsql_list_add(l, table, -1, 0);
    zsql_list_add(l, " as select * from connection to teradata (", -1, 0);
    return l;
}

// A HELP report: USER=, DATABASE= or the member, quoted as a name.
bool help_report(const char* list_name, const char* connection, int32_t connection_length, const char* table,
                 const char* help, const char* name, int32_t name_length, const char* title, const char* print) {
    ZSQLLIST* l = report_head(list_name, connection, connection_length, table);
    zsql_list_add(l, help, -1, 0);
    zsql_list_add(l, name, name_length, 9);
    zsql_list_add(l, "); execute( commit work; ) by teradata; quit;", -1, 0);
    // The title has to stand before the print step, since it applies to output produced after it.
    zsql_list_add(l, title, -1, 0);
    zsql_list_add(l, print, -1, 0);
    return submit_report(l);
}

}  // namespace

void zsql_print_info_reports(ZSQLUSE* u) {
    if (u == nullptr) return;
    const bool user = zsql_test_debug_word("sql_user") != 0;
    const bool database = zsql_test_debug_word("sql_database") != 0;
    const bool table = zsql_test_debug_word("sql_table") != 0;
    const int put = zsql_test_debug_word("qox_put");
    // A qox_put value above 1 asks for the argument report as well: 1 prints the functions, 2
    // prints the functions and their parameters.
    const bool put_args = zsql_test_debug_word("qox_put_args") != 0 || put > 1;
    const bool all = zsql_test_debug_word("qox_all") != 0;
    // Leaving before the macro variable is fetched means there is nothing to free.
    if (!user && !database && !table && put == 0 && !put_args && !all) return;

    char* macro = nullptr;
    int32_t macro_length = 0;
    const int got = zsql_get_macro_var("indconn", &macro, &macro_length);
    // This status abandons the reports altogether. Other nonzero statuses carry on with the set-up
    // record's own connection text.
    if (got == 1016) return;
    const char* connection = u->passthrough ? u->passthrough : "";
    // Without a pass-through text the length is 0, not -1, so the empty text is added with an
    // explicit length.
    int32_t connection_length = u->passthrough ? u->passthrough_length : 0;
    if (got == 0 && macro != nullptr) {
        // The macro text is placed between the parentheses of the connect statement. An unbalanced
        // quote or parenthesis, or a bare semicolon, would end that statement early and change how
        // the rest of the program is read. A refused text leaves the set-up record's connection in
        // place, and the reports still run.
        if (zsql_option_text_is_safe(macro, macro_length)) {
            connection = macro;
            connection_length = macro_length;
        } else {
            host_internal_error("%s",
                                "zsql_print_info_reports: the macro variable indconn is refused (unbalanced quotes, "
                                "parentheses or braces, or a \";\" outside quotes); the library's options connect");
        }
    }
    // Links the reports: once one cannot be joined, the later ones are skipped. A report that was
    // not asked for, or that lacks a user or database name, leaves the flag true.
    bool ok = true;
    if (ok && user && u->user_length > 0)
        ok = help_report("zsql user information", connection, connection_length, "_sql_user_", "help user ", u->user,
                         u->user_length, "title 'Information for SQL USER'; ",
                         "proc print data=work._sql_user_ noobs; format _character_; run;");
    if (ok && database && u->database_length > 0)
        ok = help_report("zsql database information", connection, connection_length, "_sql_database_", "help database ",
                         u->database_name, u->database_length, "title 'Information for SQL DATABASE'; ",
                         "proc print data=work._sql_database_ noobs; format _character_; run;");
    if (ok && table)
        ok = help_report("zsql data information", connection, connection_length, "_sql_table_", "help table ",
                         u->member, u->member_length, "title 'Information for SQL Table'; ",
                         "proc print data=work._sql_table_ noobs; format _character_; run;");
    if (ok && put != 0) {
        ZSQLLIST* l = report_head("zsql data information", connection, connection_length, "_qox_put_");
        zsql_list_add(l, kFunctionQuery, -1, 0);
        zsql_list_add(l, kFunctionCondition, -1, 0);
        zsql_list_add(l, kFunctionOrder, -1, 0);
        zsql_list_add(l, kQueryEnd, -1, 0);
        zsql_list_add(l, "title 'Information for QOX_PUT UDFs'; ", -1, 0);
        zsql_list_add(
            l,
            " proc print data=work._qox_put_ noobs;     format _character_;     id Function SpecificName;     "
            "by Database notsorted;  run; ",
            -1, 0);
        ok = submit_report(l);
    }
    if (ok && put_args) {
        ZSQLLIST* l = report_head("zsql data information", connection, connection_length, "_qox_put_args_");
        zsql_list_add(l, kParameterQuery, -1, 0);
        zsql_list_add(l, kQueryEnd, -1, 0);
        zsql_list_add(l, " title 'Information for QOX_PUT Arguments'; ", -1, 0);
        zsql_list_add(l,
                      " proc print noobs data=work._qox_put_args_;    format _character_;    id Function Parameter;    "
                      "by Database notsorted;  run; ",
                      -1, 0);
        ok = submit_report(l);
    }
    if (ok && all) {
        // the same checked connection text as the other reports
        ZSQLLIST* l = report_head("zsql data information", connection, connection_length, "_qox_all_");
        zsql_list_add(l, kFunctionQuery, -1, 0);
        zsql_list_add(l, kAllCondition, -1, 0);
        zsql_list_add(l, kFunctionOrder, -1, 0);
        zsql_list_add(l, kQueryEnd, -1, 0);
        zsql_list_add(l, "title 'Information for All QOX UDFs'; ", -1, 0);
        zsql_list_add(
            l,
            " proc print data=work._qox_all_ noobs;     format _character_;     id Function SpecificName;     "
            "by Database notsorted;  run; ",
            -1, 0);
        // The result is dropped because no report follows this one.
        submit_report(l);
    }
    // Freed only here because the connection pointer may refer to this block, and the reports
    // above read it. A refused macro text is released here too.
    if (macro != nullptr) pool_free(qm::host_record()->default_pool, macro);
}
