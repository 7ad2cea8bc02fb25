// The interval store of the extension "qjecintc": the INTERVALDS definitions of the
// session and the period tables built from them, one per definition, kept until the
// store's interface is released (at the end of the program).
//
// Names are registered upper-cased and looked up without regard to case.  A look-up
// resolves a name carrying a multiplier and a shift (FY3.2) to its definition by the
// module's own rule; the key is the definition's name, so every multiple of a
// definition shares the one table of raw rows.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/extensions.h"
#include "host/kernel_journal.h"
#include "host/log.h"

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
};

struct Table {
    ZINTCTAB head{};
    std::vector<double> begin, end, season;
};

struct Store {
    ZINTSTORE iface{};
    ZTSOBJECT* journal = nullptr;
    std::vector<Definition> definitions;
    std::map<std::u16string, std::unique_ptr<Table>> tables;
    std::u16string last_key;
};

Store* store_of(ZINTSTORE* s) { return reinterpret_cast<Store*>(s); }

int32_t table_release(ZINTCTAB*) { return 0; }  // the store frees its tables itself

void fail(Store* s, ZTSOBJECT* journal, int32_t status) { journal_set_status(journal ? journal : s->journal, status); }

int32_t store_register(ZINTSTORE* iface, const ZINTSTNAMES* r) {
    Store* s = store_of(iface);
    if (!s || !r) return kBadArgument;
    const std::u16string name = upper_text(r->name, r->name_length);
    if (name.empty() || r->member_length <= 0 || !r->member) {
        fail(s, nullptr, kRefused);
        return kRefused;
    }
    if (r->libref_length > ZINTST_LIBREF_MAX || r->member_length > ZINTST_MEMBER_MAX) {
        const bool libref = r->libref_length > ZINTST_LIBREF_MAX;
        log().line("ERROR: The INTERVALDS entry " + narrow(name) + " is refused: its " +
                   (libref ? "libref is longer than 8 characters." : "member name is longer than 32 characters."));
        fail(s, nullptr, kRefused);
        return kRefused;
    }
    Definition d;
    d.name = name;
    d.libref = upper_text(r->libref, r->libref_length);
    d.member = upper_text(r->member, r->member_length);
    s->definitions.push_back(std::move(d));
    return 0;
}

const Definition* find_definition(const Store* s, const std::u16string& name, int64_t multiplier,
                                  int64_t shift_minus_one) {
    for (const Definition& d : s->definitions)
        if (d.name == name) return &d;
    if (multiplier <= 0 || multiplier > INT32_MAX || shift_minus_one < INT32_MIN || shift_minus_one > INT32_MAX)
        return nullptr;
    for (const Definition& d : s->definitions) {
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

int32_t store_look_up(ZINTSTORE* iface, const char16_t* name, int32_t length, int64_t multiplier,
                      int64_t shift_minus_one, ZINTSTNAMES* result, void**, void**) {
    Store* s = store_of(iface);
    if (!s || !name || length <= 0 || !result) return kBadArgument;
    const Definition* d = find_definition(s, upper_text(name, length), multiplier, shift_minus_one);
    if (!d) {
        fail(s, nullptr, kRefused);
        return kRefused;
    }
    put_text(d->libref, result->libref, ZINTST_LIBREF_ROOM, &result->libref_length);
    put_text(d->member, result->member, ZINTST_MEMBER_ROOM, &result->member_length);
    if (!g_keep_tables) {
        result->name_length = 0;
        s->last_key.clear();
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
// the rows ascending and no two of them overlapping.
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

int32_t store_build(ZINTSTORE* iface, ZINTSTBUILD* request, ZTSCLOSURE* fetch, void* context, ZTSOBJECT* journal) {
    Store* s = store_of(iface);
    if (!s || !request || !fetch || !fetch->routine || request->rows < 0 || s->last_key.empty()) {
        if (s) fail(s, journal, kRefused);
        return kRefused;
    }
    auto t = std::make_unique<Table>();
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
    if (request->format_name && request->format_name_length > 0) {
        const int32_t n = request->format_name_length < 32 ? request->format_name_length : 32;
        std::memcpy(t->head.format_name, request->format_name, static_cast<size_t>(n) * sizeof(char16_t));
        t->head.format_name_length = n;
        t->head.format_width = request->format_width;
    }
    const int32_t rc = reinterpret_cast<ZINTSTFETCHFN>(fetch->routine)(context, request, &t->head);
    if (rc != 0) {
        fail(s, journal, rc);
        return rc;
    }
    if (t->head.rows < 0 || t->head.rows > request->rows) t->head.rows = request->rows;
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
    auto* s = new Store{};
    s->iface.release = &store_release;
    s->iface.ops = ops_table();
    s->journal = journal;
    return &s->iface;
}

void** interval_store_ops() { return ops_table(); }

void set_interval_store_keeps_tables(bool keep) { g_keep_tables = keep; }

}  // namespace host
