// The option items of the TERADATA engine: where each LIBNAME and data set option sits
// in the records the in-database survey reads.
#include <algorithm>
#include <cstring>

#include "host/database/engine_parts.h"

namespace host::db::parts {

namespace {

// One table drives the handling of options: each row ties a name, and an alias if it has one, to a
// slot in one of four item arrays. A caller looks a row up with find_option and hands it to put on
// an OptionArrays built for the same kind, LIBNAME or data set. The constructor walks the same
// rows to prepare the items and apply defaults, so a new row needs no other code here. Values live
// in the object, and the record only points at them.
const OptionDef kOptions[] = {
    {{"USER", nullptr}, kEngineLib, ZSQL_TD_LIB_USER, kText, nullptr},
    {{"PASSWORD", "PWD"}, kEngineLib, ZSQL_TD_LIB_PASSWORD, kText, nullptr},
    {{"SERVER", nullptr}, kEngineLib, ZSQL_TD_LIB_SERVER, kText, nullptr},
    {{"ACCOUNT", nullptr}, kEngineLib, ZSQL_TD_LIB_ACCOUNT, kText, nullptr},
    {{"DATABASE", nullptr}, kEngineLib, ZSQL_TD_LIB_DATABASE, kText, nullptr},
    {{"MODE", nullptr}, kEngineLib, ZSQL_TD_LIB_MODE, kText, nullptr},
    {{"SCHEMA", nullptr}, kEngineLib, ZSQL_TD_LIB_SCHEMA, kText, nullptr},
    {{"PRESERVE_COL_NAMES", nullptr}, kPortableLib, ZSQL_LIB_PRESERVE_COL_NAMES, kYesNo, "YES"},
    {{"CONNECTION", nullptr}, kPortableLib, ZSQL_LIB_CONNECTION, kText, "SHAREDREAD"},
    {{"CONNECTION_GROUP", nullptr}, kPortableLib, ZSQL_LIB_CONNECTION_GROUP, kText, nullptr},
    {{"DBCONINIT", nullptr}, kPortableLib, ZSQL_LIB_DBCONINIT, kText, nullptr},
    {{"DBCONTERM", nullptr}, kPortableLib, ZSQL_LIB_DBCONTERM, kText, nullptr},
    {{"PRESERVE_TAB_NAMES", nullptr}, kPortableLib, ZSQL_LIB_PRESERVE_TAB_NAMES, kYesNo, "YES"},
    {{"DBGEN_NAME", nullptr}, kPortableLib, ZSQL_LIB_DBGEN_NAME, kText, "DBMS"},
    {{"PRESERVE_NAMES", nullptr}, kPortableLib, ZSQL_LIB_PRESERVE_NAMES, kYesNo, "YES"},
    {{"DBQOXLABEL", nullptr}, kPortableLib, ZSQL_LIB_DBQOXLABEL, kYesNo, nullptr},
    {{"DBMSTEMP", nullptr}, kPortableLib, ZSQL_LIB_DBMSTEMP, kYesNo, "NO"},
    {{"SCHEMA", nullptr}, kEngineDso, ZSQL_TD_DSO_SCHEMA, kText, nullptr},
    {{"DBTYPE", nullptr}, kPortableDso, ZSQL_DSO_DBTYPE, kText, nullptr},
    {{"DBNULL", nullptr}, kPortableDso, ZSQL_DSO_DBNULL, kText, nullptr},
    {{"NULLCHAR", nullptr}, kPortableDso, ZSQL_DSO_NULLCHAR, kText, nullptr},
    {{"NULLCHARVAL", nullptr}, kPortableDso, ZSQL_DSO_NULLCHARVAL, kText, nullptr},
    {{"DBFORCE", nullptr}, kPortableDso, ZSQL_DSO_DBFORCE, kYesNo, nullptr},
    {{"DBCONDITION", nullptr}, kPortableDso, ZSQL_DSO_DBCONDITION, kText, nullptr},
    {{"DBGEN_NAME", nullptr}, kPortableDso, ZSQL_DSO_DBGEN_NAME, kText, nullptr},
    {{"PRESERVE_COL_NAMES", nullptr}, kPortableDso, ZSQL_DSO_PRESERVE_COL_NAMES, kYesNo, nullptr},
    {{"PRESERVE_TAB_NAMES", nullptr}, kPortableDso, ZSQL_DSO_PRESERVE_TAB_NAMES, kYesNo, nullptr},
    {{"DBQOXLABEL", nullptr}, kPortableDso, ZSQL_DSO_DBQOXLABEL, kYesNo, nullptr},
};

}  // namespace

// The comparison is exact, so the name must already be in upper case. SCHEMA has a row of each
// kind, and data_set decides which one is found. The result points into the static table and is
// never freed.
const OptionDef* find_option(const std::string& name, bool data_set) {
    for (const OptionDef& d : kOptions) {
        bool dso = d.array == kEngineDso || d.array == kPortableDso;
        if (dso != data_set) continue;
        for (const char* n : d.names)
            if (n != nullptr && name == n) return &d;
    }
    return nullptr;
}

// The vectors get their full size here and are not resized later, which keeps the addresses stored
// in record_ valid. Slots without a row stay zeroed.
OptionArrays::OptionArrays(bool data_set)
    : engine_(static_cast<size_t>(data_set ? ZSQL_TERADATA_DSO_ITEMS : ZSQL_TERADATA_LIBNAME_ITEMS)),
      portable_(static_cast<size_t>(data_set ? ZSQL_PORTABLE_DSO_ITEMS : ZSQL_PORTABLE_LIBNAME_ITEMS)) {
    for (const OptionDef& d : kOptions) {
        bool dso = d.array == kEngineDso || d.array == kPortableDso;
        if (dso != data_set) continue;
        ZSQLOPTITEM& it = item(d);
        // PASSWORD, with PWD beside it, counts 2; USER counts 1.
        it.alias_count = static_cast<int16_t>(d.names[1] ? 2 : 1);
        it.aliases = d.names;
        it.category = ZSQLOPT_SINGLE_VALUED;
        it.type = d.type;
        // PRESERVE_COL_NAMES, for example, starts with set 1, set_by_user 0 and the value YES.
        if (d.default_value) put(d, d.default_value, false);
    }
    record_.engine = engine_.data();
    record_.engine_count = static_cast<int32_t>(engine_.size());
    record_.portable = portable_.data();
    record_.portable_count = static_cast<int32_t>(portable_.size());
}

OptionArrays::~OptionArrays() {
    // Replaced values are still in the deque, so they are overwritten too.
    for (std::string& t : texts_) std::fill(t.begin(), t.end(), '\0');
}

void OptionArrays::put(const OptionDef& d, const std::string& value, bool by_user) {
    // A deque leaves its elements in place when it grows, so earlier items keep valid pointers,
    // even to short texts held inside the string object. A second put for an option appends again
    // and repoints the item: the last value wins.
    texts_.push_back(value);
    ZSQLOPTVALUE v{};
    v.length = static_cast<int32_t>(texts_.back().size());
    v.text = texts_.back().data();
    values_.push_back(v);
    ZSQLOPTITEM& it = item(d);
    it.set = 1;
    it.set_by_user = by_user ? 1 : 0;
    it.value = &values_.back();
}

ZSQLOPTITEM& OptionArrays::item(const OptionDef& d) {
    // The slot is used unchecked, so the row must be of the kind this object was built for.
    auto& a = d.array == kEngineLib || d.array == kEngineDso ? engine_ : portable_;
    return a[static_cast<size_t>(d.slot)];
}

// The field gets no terminator: with width 8, ABC is followed by five blanks, TERADATA fills it
// exactly, and a longer text is cut.
void put_padded(char* field, size_t width, const std::string& text) {
    size_t n = std::min(width, text.size());
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', width - n);
}

}  // namespace host::db::parts
