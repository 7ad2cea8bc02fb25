// The interval store of the extension "qjecintc": the INTERVALDS definitions of the
// session and the period tables built from them, one per definition, kept until the
// store's interface is released (at the end of the program).
//
// Names are registered upper-cased and looked up without regard to case.  A look-up
// resolves a name carrying a multiplier and a shift (FY3.2) to its definition by the
// module's own rule; the key is the definition's name, so every multiple of a
// definition shares the one table of raw rows.
//
// The store accepts only rows that can be taken in their order: a numeric BEGIN
// (and END and SEASON) column, BEGIN present and increasing from row to row, END
// present and not before its row's BEGIN, no period reaching into the next one, and
// SEASON missing or a whole number from 1 to 10000.  A definition whose data set
// cannot be had or holds other rows is refused with one ERROR naming the data set
// (and the row), and stays refused: later look-ups fail at once, without a word.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/calendar.h"
#include "host/database/engine.h"
#include "host/dataset/dataset.h"
#include "host/dataset/datasets.h"
#include "host/extensions.h"
#include "host/kernel_journal.h"
#include "host/log.h"
#include "host/status.h"
#include "host/text.h"

namespace host {

namespace {

constexpr int32_t kRefused = static_cast<int32_t>(0x8001c80bu);
constexpr int32_t kBadArgument = static_cast<int32_t>(0x803fe002u);
constexpr int32_t kNotRegistered = 1;

bool g_keep_tables = true;

char16_t upper_unit(char16_t u) {
    if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) return static_cast<char16_t>(u - 0x20);
    return u;
}

std::u16string upper_text(const char16_t* p, int32_t n) {
    std::u16string s;
    for (int32_t i = 0; p && i < n; ++i) s.push_back(upper_unit(p[i]));
    return s;
}

std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t u : s) out.push_back(u < 0x100 ? static_cast<char>(u) : '?');
    return out;
}

struct Definition {
    std::u16string name, libref, member;
    std::string invalid;   // why the entry names no data set; empty when it does
    bool refused = false;  // said so once; never loaded again
};

struct Table {
    ZINTCTAB head{};
    std::vector<double> begin, end, season;
    std::string state;  // the data set's files when the table was built (data_set_state)
};

struct Store {
    ZINTSTORE iface{};
    ZTSOBJECT* journal = nullptr;
    std::vector<Definition> definitions;
    std::map<std::u16string, std::unique_ptr<Table>> tables;
    // tables whose data set changed since: never used again, kept while the module
    // may still hold them
    std::vector<std::unique_ptr<Table>> retired;
    std::u16string last_key;
    Definition* last = nullptr;  // the definition of last_key
};

Store* store_of(ZINTSTORE* s) { return reinterpret_cast<Store*>(s); }

int32_t table_release(ZINTCTAB*) { return 0; }  // the store frees its tables itself

void fail(Store* s, ZTSOBJECT* journal, int32_t status) { journal_set_status(journal ? journal : s->journal, status); }

// A member name: letters, digits and underscores, not beginning with a digit.
bool is_member_name(const std::u16string& m) {
    if (m.empty()) return false;
    for (size_t i = 0; i < m.size(); ++i) {
        const char16_t u = m[i];
        const bool letter = (u >= u'A' && u <= u'Z') || u == u'_';
        const bool digit = u >= u'0' && u <= u'9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

int32_t store_register(ZINTSTORE* iface, const ZINTSTNAMES* r) {
    Store* s = store_of(iface);
    if (!s || !r) return kBadArgument;
    const std::u16string name = upper_text(r->name, r->name_length);
    if (name.empty() || (r->member_length > 0 && !r->member)) {
        fail(s, nullptr, kRefused);
        return kRefused;
    }
    // An entry that cannot name a data set is kept, so that its name is still known,
    // and refused with its reason when the interval is first used; the other entries
    // work meanwhile.
    Definition d;
    d.name = name;
    d.libref = upper_text(r->libref, r->libref_length < ZINTST_LIBREF_ROOM ? r->libref_length : ZINTST_LIBREF_ROOM);
    d.member = upper_text(r->member, r->member_length < ZINTST_MEMBER_ROOM ? r->member_length : ZINTST_MEMBER_ROOM);
    std::string err;
    if (r->libref_length > ZINTST_LIBREF_MAX)
        d.invalid = "its libref is longer than 8 characters.";
    else if (r->member_length > ZINTST_MEMBER_MAX)
        d.invalid = "its member name is longer than 32 characters.";
    else if (!d.libref.empty() && !check_library_name(narrow(d.libref), err))
        d.invalid = "its libref is not a name; an entry is name=libref.member, naming a data set of a library.";
    else if (d.member.empty())
        d.invalid = "it names no member; an entry is name=libref.member, naming a data set of a library.";
    else if (!is_member_name(d.member))
        d.invalid = "its member is not a name; an entry is name=libref.member, naming a data set of a library.";
    s->definitions.push_back(std::move(d));
    return 0;
}

Definition* find_definition(Store* s, const std::u16string& name, int64_t multiplier, int64_t shift_minus_one) {
    for (Definition& d : s->definitions)
        if (d.name == name) return &d;
    if (multiplier <= 0 || multiplier > INT32_MAX || shift_minus_one < INT32_MIN || shift_minus_one > INT32_MAX)
        return nullptr;
    for (Definition& d : s->definitions) {
        int32_t m = 0, h = 0;
        if (zint_abi::suffix_match(d.name.data(), static_cast<int32_t>(d.name.size()), name.data(),
                                   static_cast<int32_t>(name.size()), static_cast<int32_t>(multiplier),
                                   static_cast<int32_t>(shift_minus_one), &m, &h))
            return &d;
    }
    return nullptr;
}

void put_text(const std::u16string& text, char16_t* buffer, int32_t room, int32_t* length) {
    const int32_t n = static_cast<int32_t>(text.size()) < room ? static_cast<int32_t>(text.size()) : room;
    if (buffer && n > 0) std::memcpy(buffer, text.data(), static_cast<size_t>(n) * sizeof(char16_t));
    *length = buffer ? n : 0;
}

std::string data_set_name(const Definition& d) {
    return (d.libref.empty() ? std::string("WORK") : narrow(d.libref)) + "." + narrow(d.member);
}

// The state of the definition's data set's files (empty for a database's table).
std::string definition_state(const Definition& d) {
    const std::string lib = d.libref.empty() ? std::string("WORK") : narrow(d.libref);
    return db::is_database_library(lib) ? std::string() : data_set_state(lib, narrow(d.member));
}

void refuse(const Definition& d, const std::string& why) {
    log().line("ERROR: The interval data set " + data_set_name(d) + " of the custom interval " + narrow(d.name) +
               " cannot be used: " + why);
}

// Whether the definition's library is assigned and its data set there; else says
// which of them is not, once.
bool data_set_available(const Definition& d) {
    const std::string lib = d.libref.empty() ? std::string("WORK") : narrow(d.libref);
    if (db::is_database_library(lib)) return true;  // the open decides
    if (library_path(lib).empty()) {
        refuse(d, "the library " + lib + " is not assigned.");
        return false;
    }
    if (!data_set_exists(lib, narrow(d.member))) {
        refuse(d, "the data set does not exist.");
        return false;
    }
    return true;
}

int32_t store_look_up(ZINTSTORE* iface, const char16_t* name, int32_t length, int64_t multiplier,
                      int64_t shift_minus_one, ZINTSTNAMES* result, void**, void**) {
    Store* s = store_of(iface);
    if (!s || !name || length <= 0 || !result) return kBadArgument;
    Definition* d = find_definition(s, upper_text(name, length), multiplier, shift_minus_one);
    if (!d) {
        fail(s, nullptr, kRefused);
        return kRefused;
    }
    if (!d->refused && !d->invalid.empty()) {
        const std::string written = d->libref.empty() ? narrow(d->member) : narrow(d->libref) + "." + narrow(d->member);
        log().line("ERROR: The INTERVALDS entry " + narrow(d->name) + "=" + written + " is refused: " + d->invalid);
        d->refused = true;
    }
    // a table is the data set as it was when it was built: one written since (by an
    // earlier step's OUT=, say) is read again
    if (auto it = s->tables.find(d->name); it != s->tables.end() && it->second->state != definition_state(*d)) {
        s->retired.push_back(std::move(it->second));
        s->tables.erase(it);
    }
    if (!d->refused && s->tables.find(d->name) == s->tables.end() && !data_set_available(*d)) d->refused = true;
    if (d->refused) {
        fail(s, nullptr, kZintStRowsRefused);
        return kZintStRowsRefused;
    }
    s->last = d;
    put_text(d->libref, result->libref, ZINTST_LIBREF_ROOM, &result->libref_length);
    put_text(d->member, result->member, ZINTST_MEMBER_ROOM, &result->member_length);
    if (!g_keep_tables) {
        result->name_length = 0;
        s->last_key.clear();
        s->last = nullptr;
        return 0;
    }
    put_text(d->name, result->name, ZINTST_NAME_ROOM, &result->name_length);
    s->last_key = d->name;
    return 0;
}

int32_t store_get_table(ZINTSTORE* iface, const char16_t* key, int32_t length, ZINTCTAB** table) {
    Store* s = store_of(iface);
    if (!s || !table || (length > 0 && !key) || length < 0) return kBadArgument;
    *table = nullptr;
    auto it = s->tables.find(std::u16string(key ? key : u"", static_cast<size_t>(length)));
    if (it != s->tables.end()) *table = &it->second->head;
    return 0;
}

bool missing(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 48) == 0xFFFF || std::isnan(v);
}

// Whether the rows can be searched by bisection: every BEGIN (and END) present,
// the rows ascending and no two of them overlapping.  (The build refuses other
// rows; a table built without that check, by a test, may still hold them.)
bool ascending(const Table& t, int32_t n) {
    for (int32_t r = 0; r < n; ++r) {
        const double b = t.head.begin[r];
        if (missing(b)) return false;
        if (t.head.end) {
            const double e = t.head.end[r];
            if (missing(e) || e < b) return false;
            if (r + 1 < n && !(e < t.head.begin[r + 1])) return false;
        } else if (r + 1 < n && !(b < t.head.begin[r + 1])) {
            return false;
        }
    }
    return true;
}

// A value of the data set as a message shows it: in ISO form when BEGIN's format is
// a date or datetime format and the value has that form, else as a number.
std::string shown(double v, const std::string& format) {
    if (missing(v)) return "missing";
    std::string f;
    for (char c : format) f.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
    std::string text;
    if (f.find("DT") != std::string::npos || f.find("DATETIME") != std::string::npos)
        text = ds::iso_datetime_text(v);
    else if (f.find("DA") != std::string::npos || f.find("YY") != std::string::npos)
        text = ds::iso_date_text(v);
    if (!text.empty()) return text;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Why a character column cannot be BEGIN, END or SEASON: the first cell that is not
// a date, a datetime or a number.
std::string character_column(const ds::DataSet& ds, int var, const std::string& name) {
    std::string why = "its column " + name + " is character";
    const std::string& because =
        ds.table->variables[static_cast<size_t>(ds.visible[static_cast<size_t>(var)])].character_because;
    if (!because.empty()) return why + ": " + because + ".";
    for (int64_t row = ds.first; row < ds.end; ++row) {
        double value = 0;
        char kind = 0;
        const std::string_view cell = ds.char_value(var, row);
        if (!ds::parse_numeric_cell(cell, value, kind))
            return why + ": row " + std::to_string(row - ds.first + 1) + " holds " + quoted_text(cell) +
                   ", which is neither a date, a datetime nor a number.";
    }
    return why + " (so its metadata declares it); it must be numeric.";
}

// The columns of the data set behind the fetch context, before any row is fetched:
// empty when they can be used, else why not.
std::string check_columns(const ZINTSTBUILD& request, void* context) {
    if (request.flags & ZINTST_NO_BEGIN) return "it has no variable BEGIN.";
    if (request.rows <= 0) return "it has no rows.";
    // the fetch context starts with the read state, whose first word is the data set
    const ds::DataSet* ds = context ? ds::data_set_of(*static_cast<void**>(context)) : nullptr;
    if (ds == nullptr || ds->output) return {};
    const char* const names[] = {"BEGIN", "END", "SEASON"};
    for (const char* name : names) {
        const int var = ds->find(name);
        if (var >= 0 && !ds->is_numeric(var)) return character_column(*ds, var, name);
    }
    return {};
}

// The rows as the table holds them: empty when they can be taken in their order,
// else the first row that cannot, and why.
std::string check_rows(const Table& t, const std::string& format) {
    const double* b = t.head.begin;
    const double* e = t.head.end;
    const double* season = t.head.season;
    for (int32_t r = 0; r < t.head.rows; ++r) {
        const std::string row = "row " + std::to_string(r + 1);
        if (missing(b[r])) return row + " has no BEGIN value.";
        if (e && missing(e[r])) return row + " has no END value.";
        if (e && e[r] < b[r])
            return row + " ends (END " + shown(e[r], format) + ") before it begins (BEGIN " + shown(b[r], format) +
                   ").";
        if (r > 0 && !(b[r] > b[r - 1]))
            return row + " has BEGIN " + shown(b[r], format) + ", not after the BEGIN " + shown(b[r - 1], format) +
                   " of row " + std::to_string(r) + "; the rows must be in ascending order of BEGIN.";
        if (r > 0 && e && !(b[r] > e[r - 1]))
            return row + " begins (BEGIN " + shown(b[r], format) + ") within the period of row " + std::to_string(r) +
                   ", which ends at " + shown(e[r - 1], format) + "; periods must not overlap.";
        if (season && !missing(season[r])) {
            const double v = season[r];
            if (!(v >= 1 && v <= 10000 && v == std::floor(v))) {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.15g", v);
                return row + " has SEASON " + buf + "; a season is a whole number from 1 to 10000.";
            }
        }
    }
    return {};
}

int32_t store_build(ZINTSTORE* iface, ZINTSTBUILD* request, ZTSCLOSURE* fetch, void* context, ZTSOBJECT* journal) {
    Store* s = store_of(iface);
    if (!s || !request || !fetch || !fetch->routine || request->rows < 0 || s->last_key.empty() || !s->last) {
        if (s) fail(s, journal, kRefused);
        return kRefused;
    }
    Definition& d = *s->last;
    auto refused = [&](const std::string& why) {
        if (!why.empty()) refuse(d, why);
        d.refused = true;
        fail(s, journal, kZintStRowsRefused);
        return kZintStRowsRefused;
    };
    if (request->flags & ZINTST_NOT_OPENED) return refused("");
    const std::string columns = check_columns(*request, context);
    if (!columns.empty()) return refused(columns);
    auto t = std::make_unique<Table>();
    t->state = definition_state(d);
    const auto rows = static_cast<size_t>(request->rows);
    t->begin.assign(rows, 0.0);
    t->head.begin = t->begin.data();
    if (request->flags & ZINTST_HAS_END) {
        t->end.assign(rows, 0.0);
        t->head.end = t->end.data();
    }
    if (request->flags & ZINTST_HAS_SEASON) {
        t->season.assign(rows, 0.0);
        t->head.season = t->season.data();
    }
    t->head.release = &table_release;
    t->head.store_data = s;
    std::string format;
    if (request->format_name && request->format_name_length > 0) {
        const int32_t n = request->format_name_length < 32 ? request->format_name_length : 32;
        std::memcpy(t->head.format_name, request->format_name, static_cast<size_t>(n) * sizeof(char16_t));
        t->head.format_name_length = n;
        t->head.format_width = request->format_width;
        format = narrow(std::u16string(request->format_name, static_cast<size_t>(n)));
    }
    const int32_t rc = reinterpret_cast<ZINTSTFETCHFN>(fetch->routine)(context, request, &t->head);
    if (rc != 0) {
        fail(s, journal, rc);
        return rc;
    }
    if (t->head.rows < 0 || t->head.rows > request->rows) t->head.rows = request->rows;
    if (t->head.rows == 0) return refused("it has no rows.");
    const std::string why = check_rows(*t, format);
    if (!why.empty()) return refused(why);
    t->head.ascending = ascending(*t, t->head.rows) ? 1 : 0;
    s->tables[s->last_key] = std::move(t);
    return 0;
}

int32_t store_is_registered(ZINTSTORE* iface, const char16_t* name, int32_t length, int64_t*) {
    Store* s = store_of(iface);
    if (!s || !name || length <= 0) return kNotRegistered;
    const std::u16string wanted = upper_text(name, length);
    for (const Definition& d : s->definitions)
        if (d.name == wanted) return 0;
    return kNotRegistered;
}

int32_t store_release(ZINTSTORE* iface) {
    delete store_of(iface);
    return 0;
}

void** ops_table() {
    static void* ops[ZINTST_OP_COUNT] = {};
    static bool filled = false;
    if (!filled) {
        ops[ZINTST_OP_BUILD] = reinterpret_cast<void*>(&store_build);
        ops[ZINTST_OP_GET_TABLE] = reinterpret_cast<void*>(&store_get_table);
        ops[ZINTST_OP_REGISTER] = reinterpret_cast<void*>(&store_register);
        ops[ZINTST_OP_LOOK_UP] = reinterpret_cast<void*>(&store_look_up);
        ops[ZINTST_OP_IS_REGISTERED] = reinterpret_cast<void*>(&store_is_registered);
        filled = true;
    }
    return ops;
}

}  // namespace

void* make_interval_store(ZTSEXTENSION*, ZTSOBJECT* journal) {
    define_status_text(static_cast<uint32_t>(kZintStRowsRefused),
                       "The data set of a custom interval was refused; the log says why.");
    auto* s = new Store{};
    s->iface.release = &store_release;
    s->iface.ops = ops_table();
    s->journal = journal;
    return &s->iface;
}

void** interval_store_ops() { return ops_table(); }

void set_interval_store_keeps_tables(bool keep) { g_keep_tables = keep; }

}  // namespace host
