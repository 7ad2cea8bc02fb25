// OUT= repeats input variables: the BY variables, the ID variable (or TIME) and the
// analysis variables. Two of them with one name cannot both be columns; such a
// step is stopped before OUT= is defined, so that no OUT= without that column is
// ever written.
#include <cstdint>
#include <vector>

#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/abi/vardesc.h"
#include "outputs/columns.h"
#include "outputs/definers.h"

namespace {

struct Name {
    const char* text;
    int length;
};

int trimmed(const char* text, int length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

bool same(const Name& a, const Name& b) {
    if (a.length != b.length) return false;
    const uint8_t* up = qm::host_record()->upcase;
    for (int i = 0; i < a.length; ++i)
        if (up[static_cast<uint8_t>(a.text[i])] != up[static_cast<uint8_t>(b.text[i])]) return false;
    return true;
}

Name variable_name(ZTSPROC* s, int number) {
    void* d = nullptr;
    if (host_get_variable_info(s->ds[DS_DATA].handle, number, &d) < 0 || d == nullptr) return {"", 0};
    auto* v = static_cast<const ZTSVARDESC*>(d);
    return {v->name, v->name ? trimmed(v->name, v->name_length) : 0};
}

}  // namespace

bool out_column_names_clash(ZTSPROC* s) {
    ZTSDSLOT& out = s->ds[DS_OUT];
    if (out.handle == nullptr) return false;
    std::vector<Name> names;
    for (int32_t k = 0; k < s->nby && s->by_vars; ++k) names.push_back(variable_name(s, s->by_vars[k]));
    if (s->id.id_given && s->group.id_variable >= 1)
        names.push_back(variable_name(s, s->group.id_variable));
    else
        names.push_back({"TIME", 4});
    for (int32_t j = 0; j < s->nseries; ++j)
        names.push_back({s->series[j].name.text, trimmed(s->series[j].name.text, s->series[j].name.length)});
    for (size_t i = 1; i < names.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (names[i].length > 0 && same(names[i], names[k])) {
                const ZTSLABEL& n = out.display_name;
                host_message(outputs::kLabels, outputs::kColumnRefused, names[i].length, names[i].text,
                             static_cast<int>(n.length < 0 ? 0 : (n.length > 256 ? 256 : n.length)), n.text);
                raise_rc(s, 1012);
                s->stop = 1;
                return true;
            }
    return false;
}
